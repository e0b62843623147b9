// The helper library of the 1500TV family ("AverHelper1500.so", the HelperDll of the
// 1500TV and miniHW sections): the AVER_ functions the device class calls, each with the
// card's capture filter (the tuner for AVER_SetFrequency) as its first argument. It
// drives the simulated card through ISimCardDriver and records every call on the card.
#include "aver_common.h"

using namespace aver;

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

// Tunes the card whose tuner is given; *tuned 1 when a station is on the frequency.
PEL_EXPORT int AVER_SetFrequency(IUnknown* tuner, unsigned long hz, int* tuned) {
  CDriver c(tuner);
  if (!c.d) return c.missing;
  if (!tuned) return 5;
  char call[96];
  std::snprintf(call, sizeof call, "AVER_SetFrequency(%lu)", hz);
  c.d->RecordCall(call);
  if (hz > 0x7FFFFFFFul || FAILED(c.d->TuneFrequency(static_cast<LONG>(hz)))) {
    *tuned = 0;
    return 1;
  }
  *tuned = c.d->SignalPresent() ? 1 : 0;
  return 0;
}

PEL_EXPORT int AVER_Is3DYCGRAvailable(IUnknown* filter, int* available) {
  CDriver c(filter);
  if (!c.d) return c.missing;
  if (!available) return 5;
  *available = 1;
  return 0;
}

PEL_AVER_VALUE(3DYC, "3DYC", 1)
PEL_AVER_VALUE(GhostReducer, "GhostReducer", 0)
PEL_AVER_VALUE(StreamType, "StreamType", 2)
PEL_AVER_VALUE(GOPStructure, "GOPStructure", 15)
PEL_AVER_VALUE(VideoBitRate, "VideoBitRate", 6000)
PEL_AVER_VALUE(AudioSampleRate, "AudioSampleRate", 48000)
PEL_AVER_VALUE(AudioMode, "AudioMode", 0)
PEL_AVER_VALUE(ClosedGOP, "ClosedGOP", 0)
PEL_AVER_VALUE(AudioBitRate, "AudioBitRate", 384)
PEL_AVER_VALUE(TVSystem, "TVSystem", 2)
PEL_AVER_VALUE(Volume, "Volume", 0)
PEL_AVER_VALUE(Balance, "Balance", 0)
PEL_AVER_VALUE(Bass, "Bass", 0)
PEL_AVER_VALUE(Treble, "Treble", 0)
PEL_AVER_VALUE(AudioCaptureBitPerSample, "AudioCaptureBitPerSample", 16)
PEL_AVER_VALUE(AudioCaptureSampleRate, "AudioCaptureSampleRate", 48000)

PEL_EXPORT int AVER_SetVideoResolution(IUnknown* filter, int width, int height) {
  return CDriver(filter).SetResolution(width, height);
}
PEL_EXPORT int AVER_GetVideoResolution(IUnknown* filter, int* width, int* height) {
  return CDriver(filter).GetResolution(width, height);
}

// The firmware of the simulated encoder is always loaded.
PEL_EXPORT int AVER_IsFWComplete(IUnknown* filter, int* done) {
  CDriver c(filter);
  if (!c.d) return c.missing;
  if (!done) return 5;
  c.d->RecordCall("AVER_IsFWComplete()");
  *done = 1;
  return 0;
}

PEL_EXPORT int AVER_GetMPEGParam(IUnknown* filter, MpegParam* block) { return GetMpeg(filter, block); }
PEL_EXPORT int AVER_SetMPEGParam(IUnknown* filter, MpegParam block) { return SetMpeg(filter, block); }

// How often the calls without a filter came (for the tests of the loaders).
PEL_EXPORT int PelAverCallCount(const char* function) {
  std::lock_guard l(g_m);
  if (function && std::strcmp(function, "AVER_HWInit") == 0) return g_initCalls;
  if (function && std::strcmp(function, "AVER_SetCardBusBridgeReg") == 0) return g_bridgeCalls;
  return -1;
}
