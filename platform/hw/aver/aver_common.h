// What the helper-library plug-ins of the simulated cards share: reaching the card
// behind a filter through ISimCardDriver, recording calls on it and keeping values.
// Results of the functions: 0 success; 2 no filter; 3 a filter that is not a simulated
// card's; 5 a null out-pointer.
#pragma once

#include "platform/hw/sim_driver.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace aver {

using pel::hw::ISimCardDriver;

// Calls that reach no card (the ones without a filter) are counted here.
inline std::mutex g_m;
inline int g_initCalls = 0, g_bridgeCalls = 0;

struct CDriver {
  explicit CDriver(IUnknown* filter) {
    if (filter) filter->QueryInterface(ISimCardDriver::kIid, reinterpret_cast<void**>(&d));
    missing = filter ? 3 : 2;
  }
  ~CDriver() {
    if (d) d->Release();
  }
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;
  int Set(const char* function, const char* name, long value) {
    if (!d) return missing;
    char call[128];
    std::snprintf(call, sizeof call, "%s(%ld)", function, value);
    d->RecordCall(call);
    d->SetValue(name, static_cast<LONG>(value));
    return 0;
  }
  int Get(const char* function, const char* name, int* out, long fallback) {
    if (!d) return missing;
    if (!out) return 5;
    LONG v = static_cast<LONG>(fallback);
    d->GetValue(name, &v);
    *out = static_cast<int>(v);
    d->RecordCall((std::string(function) + "()").c_str());
    return 0;
  }
  // The encoder's picture size: 16..720 by 16..576, 720x480 until set.
  int SetResolution(int width, int height) {
    if (!d) return missing;
    if (width < 16 || width > 720 || height < 16 || height > 576) return 1;
    char call[96];
    std::snprintf(call, sizeof call, "AVER_SetVideoResolution(%d, %d)", width, height);
    d->RecordCall(call);
    d->SetValue("VideoWidth", width);
    d->SetValue("VideoHeight", height);
    return 0;
  }
  int GetResolution(int* width, int* height) {
    if (!d) return missing;
    if (!width || !height) return 5;
    LONG w = 720, h = 480;
    d->GetValue("VideoWidth", &w);
    d->GetValue("VideoHeight", &h);
    *width = static_cast<int>(w), *height = static_cast<int>(h);
    return 0;
  }
  ISimCardDriver* d = nullptr;
  int missing;
};

// The 13 values of the encoder's MPEG parameters, passed by value to the setter.
struct MpegParam {
  int value[13];
};
inline constexpr int kDefaultMpeg[13] = {2, 0, 384, 0, 6000, 8000, 0, 15, 3, 720, 480, 48000, 1};

inline int GetMpeg(IUnknown* filter, MpegParam* block) {
  CDriver c(filter);
  if (!c.d) return c.missing;
  if (!block) return 5;
  for (int i = 0; i < 13; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "MPEG%d", i);
    LONG v = kDefaultMpeg[i];
    c.d->GetValue(key, &v);
    block->value[i] = static_cast<int>(v);
  }
  c.d->RecordCall("AVER_GetMPEGParam()");
  return 0;
}
inline int SetMpeg(IUnknown* filter, MpegParam block) {
  CDriver c(filter);
  if (!c.d) return c.missing;
  std::string call = "AVER_SetMPEGParam(";
  for (int i = 0; i < 13; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "MPEG%d", i);
    c.d->SetValue(key, block.value[i]);
    call += (i ? ", " : "") + std::to_string(block.value[i]);
  }
  c.d->RecordCall((call + ")").c_str());
  return 0;
}

}  // namespace aver

#define PEL_EXPORT extern "C" __attribute__((visibility("default")))

// A setter and a getter of one value on the card; the getter answers the default until set.
#define PEL_AVER_VALUE(Name, key, fallback)                                                     \
  PEL_EXPORT int AVER_Set##Name(IUnknown* filter, int value) {                                  \
    return CDriver(filter).Set("AVER_Set" #Name, key, value);                                   \
  }                                                                                             \
  PEL_EXPORT int AVER_Get##Name(IUnknown* filter, int* value) {                                 \
    return CDriver(filter).Get("AVER_Get" #Name, key, value, fallback);                         \
  }

