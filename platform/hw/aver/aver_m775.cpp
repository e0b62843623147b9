// The helper library of the M775 ("AverHelperM775.so"): AVER_HWInit with the address of
// a board code (9), AVER_Free, and the MPEG parameters on the capture filter.
#include "aver_common.h"

using namespace aver;

PEL_EXPORT int AVER_HWInit(const int* boardCode) {
  std::lock_guard l(g_m);
  ++g_initCalls;
  return boardCode && *boardCode == 9 ? 0 : 1;  // another board is not this library's
}
PEL_EXPORT int AVER_Free() { return 0; }

PEL_EXPORT int AVER_GetMPEGParam(IUnknown* filter, MpegParam* block) { return GetMpeg(filter, block); }
PEL_EXPORT int AVER_SetMPEGParam(IUnknown* filter, MpegParam block) { return SetMpeg(filter, block); }

PEL_EXPORT int PelAverCallCount(const char* function) {
  std::lock_guard l(g_m);
  if (function && std::strcmp(function, "AVER_HWInit") == 0) return g_initCalls;
  return -1;
}
