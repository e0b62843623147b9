// The helper library of the mini ("AverHelperMini.so"): AVER_HWInit and the bus-bridge
// calls without arguments, AVER_SetFrequency with tuner and capture filter,
// AVER_SetFMFrequency with the tuner, the audio mode on the capture filter, and the
// remote control read one key at a time.
#include "aver_common.h"

#include <deque>

using namespace aver;

inline std::deque<unsigned char> g_remote;  // keys pressed, oldest first

PEL_EXPORT int AVER_HWInit() {
  std::lock_guard l(g_m);
  ++g_initCalls;
  return 0;
}
PEL_EXPORT int AVER_Free() { return 0; }
PEL_EXPORT int AVER_SetCardBusBridgeReg() {
  std::lock_guard l(g_m);
  ++g_bridgeCalls;
  return 0;
}
PEL_EXPORT int AVER_ReSetCardBusBridgeReg() { return 0; }

namespace {

// Tunes through the tuner: 0 tuned, 1 no channel on the frequency; *out gets whether a
// station is there.
int Tune(const char* function, IUnknown* tuner, unsigned long hz, int* out) {
  CDriver c(tuner);
  if (!c.d) return c.missing;
  if (!out) return 5;
  char call[96];
  std::snprintf(call, sizeof call, "%s(%lu)", function, hz);
  c.d->RecordCall(call);
  if (hz > 0x7FFFFFFFul || FAILED(c.d->TuneFrequency(static_cast<LONG>(hz)))) {
    *out = 0;
    return 1;
  }
  *out = c.d->SignalPresent() ? 1 : 0;
  return 0;
}

}  // namespace

PEL_EXPORT int AVER_SetFrequency(IUnknown* tuner, IUnknown* capture, unsigned long hz, int* tuned) {
  if (!capture) return 2;
  return Tune("AVER_SetFrequency", tuner, hz, tuned);
}
// The tuner must be in FM mode; *signal tells whether a station is on the frequency.
PEL_EXPORT int AVER_SetFMFrequency(IUnknown* tuner, unsigned long hz, int* signal) {
  return Tune("AVER_SetFMFrequency", tuner, hz, signal);
}

PEL_AVER_VALUE(AudioMode, "AudioMode", 0)

// The next key of the remote control, 0 when none is waiting.
PEL_EXPORT int AVER_GetRemoteData(unsigned char* key) {
  if (!key) return -1;
  std::lock_guard l(g_m);
  *key = 0;
  if (!g_remote.empty()) {
    *key = g_remote.front();
    g_remote.pop_front();
  }
  return 0;
}

// Presses a key of the simulated remote control (for tests and the demo).
PEL_EXPORT int PelAverPressRemote(int code) {
  if (code < 0 || code > 255) return 1;
  std::lock_guard l(g_m);
  if (g_remote.size() >= 64) return 1;
  g_remote.push_back(static_cast<unsigned char>(code));
  return 0;
}

PEL_EXPORT int PelAverCallCount(const char* function) {
  std::lock_guard l(g_m);
  if (function && std::strcmp(function, "AVER_HWInit") == 0) return g_initCalls;
  if (function && std::strcmp(function, "AVER_SetCardBusBridgeReg") == 0) return g_bridgeCalls;
  return -1;
}
