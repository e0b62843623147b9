// A helper library for the 1500TV family that the tests install instead of the simulated
// card's: AVER_HWInit answers 1 twice and then 6 (busy, busy, ready), and AVER_SetVolume
// is missing. Every call is appended to a log that FlakyCalls gives out.
#include <cstring>
#include <mutex>
#include <string>

#define FLAKY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_m;
std::string g_calls;
int g_inits = 0;
void Record(const std::string& call) {
  std::lock_guard l(g_m);
  g_calls += call + "\n";
}
}  // namespace

FLAKY_EXPORT int AVER_SetCardBusBridgeReg() {
  Record("AVER_SetCardBusBridgeReg()");
  return 0;
}
FLAKY_EXPORT int AVER_ReSetCardBusBridgeReg() {
  Record("AVER_ReSetCardBusBridgeReg()");
  return 0;
}
FLAKY_EXPORT int AVER_HWInit() {
  int n = 0;
  {
    std::lock_guard l(g_m);
    n = ++g_inits;
  }
  const int answer = n <= 2 ? 1 : 6;
  Record("AVER_HWInit() = " + std::to_string(answer));
  return answer;
}
FLAKY_EXPORT int AVER_SetAudioCaptureBitPerSample(void*, int bits) {
  Record("AVER_SetAudioCaptureBitPerSample(" + std::to_string(bits) + ")");
  return 0;
}
FLAKY_EXPORT int AVER_SetAudioCaptureSampleRate(void*, int rate) {
  Record("AVER_SetAudioCaptureSampleRate(" + std::to_string(rate) + ")");
  return 0;
}
// The calls so far, one a line; the text stays valid until the next call.
FLAKY_EXPORT const char* FlakyCalls() {
  static std::string copy;
  std::lock_guard l(g_m);
  copy = g_calls;
  return copy.c_str();
}
