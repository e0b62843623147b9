// The helper library of the M111 ("AverHelperM111.so"): AVER_HWInit with the address of
// a board code (4), AVER_HWFree, and setters and getters that take the capture filter
// first, as the 1500TV family's.
#include "aver_common.h"

using namespace aver;

inline int g_boardCode = 0;

PEL_EXPORT int AVER_HWInit(const int* boardCode) {
  std::lock_guard l(g_m);
  ++g_initCalls;
  g_boardCode = boardCode ? *boardCode : 0;
  return g_boardCode == 4 ? 0 : 1;  // another board is not this library's
}
PEL_EXPORT int AVER_HWFree() { return 0; }

PEL_AVER_VALUE(StreamType, "StreamType", 4)
PEL_AVER_VALUE(VideoBitRate, "VideoBitRate", 6000)
PEL_AVER_VALUE(YCSeparation, "YCSeparation", 0)
PEL_AVER_VALUE(GhostReducer, "GhostReducer", 0)
PEL_AVER_VALUE(AudioSyncWithMPEGVideo, "AudioSyncWithMPEGVideo", 0)

PEL_EXPORT int AVER_SetVideoResolution(IUnknown* filter, int width, int height) {
  return CDriver(filter).SetResolution(width, height);
}
PEL_EXPORT int AVER_GetVideoResolution(IUnknown* filter, int* width, int* height) {
  return CDriver(filter).GetResolution(width, height);
}

PEL_EXPORT int AVER_GetMPEGParam(IUnknown* filter, MpegParam* block) { return GetMpeg(filter, block); }
PEL_EXPORT int AVER_SetMPEGParam(IUnknown* filter, MpegParam block) { return SetMpeg(filter, block); }

PEL_EXPORT int PelAverCallCount(const char* function) {
  std::lock_guard l(g_m);
  if (function && std::strcmp(function, "AVER_HWInit") == 0) return g_initCalls;
  return -1;
}
