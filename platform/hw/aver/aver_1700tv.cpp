// The helper library of the 1700TV ("AverHelper1700.so"): AVER_HWInit receives the
// address of the device's capture-filter reference and every later call acts on the
// filter found there; the calls themselves take no filter.
#include "aver_common.h"

using namespace aver;

namespace {

IUnknown* const* g_captureRef = nullptr;  // the device's reference, read at each call

IUnknown* Capture() {
  std::lock_guard l(g_m);
  return g_captureRef ? *g_captureRef : nullptr;
}

}  // namespace

PEL_EXPORT int AVER_HWInit(IUnknown* const* captureRef) {
  std::lock_guard l(g_m);
  ++g_initCalls;
  g_captureRef = captureRef;
  return captureRef ? 0 : 1;
}
PEL_EXPORT int AVER_Free() {
  std::lock_guard l(g_m);
  g_captureRef = nullptr;
  return 0;
}

// A setter and a getter of one value on the card behind the stored reference.
#define PEL_AVER_VALUE_NOFILTER(Name, key, fallback)                                        \
  PEL_EXPORT int AVER_Set##Name(int value) { return CDriver(Capture()).Set("AVER_Set" #Name, key, value); } \
  PEL_EXPORT int AVER_Get##Name(int* value) {                                                \
    return CDriver(Capture()).Get("AVER_Get" #Name, key, value, fallback);                   \
  }

PEL_AVER_VALUE_NOFILTER(TVSystem, "TVSystem", 2)
PEL_AVER_VALUE_NOFILTER(StreamType, "StreamType", 2)
PEL_AVER_VALUE_NOFILTER(VideoBitRate, "VideoBitRate", 4000)
PEL_AVER_VALUE_NOFILTER(AudioSampleRate, "AudioSampleRate", 48000)
PEL_AVER_VALUE_NOFILTER(AudioSampleBit, "AudioSampleBit", 16)
PEL_AVER_VALUE_NOFILTER(AudioMode, "AudioMode", 2)
PEL_AVER_VALUE_NOFILTER(YCSeparation, "YCSeparation", 0)
PEL_AVER_VALUE_NOFILTER(GhostReducer, "GhostReducer", 0)

PEL_EXPORT int AVER_SetVideoResolution(int width, int height) {
  return CDriver(Capture()).SetResolution(width, height);
}
PEL_EXPORT int AVER_GetVideoResolution(int* width, int* height) {
  return CDriver(Capture()).GetResolution(width, height);
}

// Fine tuning in kHz: non-zero when tuned; *signal tells whether a station is there.
PEL_EXPORT int AVER_SetFreq(unsigned long khz, int* signal) {
  CDriver c(Capture());
  if (!c.d || !signal) return 0;
  char call[96];
  std::snprintf(call, sizeof call, "AVER_SetFreq(%lu)", khz);
  c.d->RecordCall(call);
  if (khz > 0x7FFFFFFFul / 1000 || FAILED(c.d->TuneFrequency(static_cast<LONG>(khz * 1000)))) {
    *signal = 0;
    return 0;
  }
  *signal = c.d->SignalPresent() ? 1 : 0;
  return 1;
}

PEL_EXPORT int PelAverCallCount(const char* function) {
  std::lock_guard l(g_m);
  if (function && std::strcmp(function, "AVER_HWInit") == 0) return g_initCalls;
  return -1;
}
