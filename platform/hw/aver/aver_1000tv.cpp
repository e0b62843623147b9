// The helper library of the 1000TV ("AverHelper1000.so"): its functions take no filter.
// AVER_HWInit finds the card itself, as a driver finds its board: the first video input
// device of the system device enumerator whose device path is a 1000TV's; the process
// must have the simulated cards registered by then. AVER_SetGhostReducer and
// AVER_SetYCSeparation answer non-zero on success; the rest 0.
#include "aver_common.h"

#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/win/ascii.h"

using namespace aver;

namespace {

IUnknown* g_card = nullptr;  // the bound capture filter, referenced

IUnknown* Card() {
  std::lock_guard l(g_m);
  return g_card;
}

// The capture filter of the first 1000TV in the video input category, or null.
IUnknown* FindCard() {
  ICreateDevEnum* devices = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                                   reinterpret_cast<void**>(&devices))))
    return nullptr;
  IUnknown* found = nullptr;
  IEnumMoniker* e = nullptr;
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) == S_OK && e) {
    IMoniker* m = nullptr;
    ULONG got = 0;
    while (!found && e->Next(1, &m, &got) == S_OK && m) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag))) && bag) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(u"DevicePath", &v, nullptr)) && v.vt == VT_BSTR &&
            pel::AsciiUpper(pel::BstrView(v.bstrVal)).find("SUBSYS_10001048") != std::string::npos)
          m->BindToObject(nullptr, nullptr, IUnknown::kIid, reinterpret_cast<void**>(&found));
        VariantClear(&v);
        bag->Release();
      }
      m->Release();
    }
    e->Release();
  }
  devices->Release();
  return found;
}

}  // namespace

PEL_EXPORT int AVER_HWInit() {
  IUnknown* card = FindCard();
  std::lock_guard l(g_m);
  ++g_initCalls;
  if (g_card) g_card->Release();
  g_card = card;
  return card ? 0 : 1;
}
PEL_EXPORT int AVER_Free() {
  std::lock_guard l(g_m);
  if (g_card) g_card->Release();
  g_card = nullptr;
  return 0;
}

#define PEL_AVER_VALUE_CARD(Name, key, fallback)                                                         \
  PEL_EXPORT int AVER_Set##Name(int value) { return CDriver(Card()).Set("AVER_Set" #Name, key, value); } \
  PEL_EXPORT int AVER_Get##Name(int* value) { return CDriver(Card()).Get("AVER_Get" #Name, key, value, fallback); }

PEL_AVER_VALUE_CARD(TVSystem, "TVSystem", 2)
PEL_AVER_VALUE_CARD(StreamType, "StreamType", 2)
PEL_AVER_VALUE_CARD(GOPStructure, "GOPStructure", 15)
PEL_AVER_VALUE_CARD(VideoBitRate, "VideoBitRate", 6000)
PEL_AVER_VALUE_CARD(AudioSampleRate, "AudioSampleRate", 48000)
PEL_AVER_VALUE_CARD(AudioMode, "AudioMode", 0)
PEL_AVER_VALUE_CARD(AudioBitRate, "AudioBitRate", 384)
PEL_AVER_VALUE_CARD(ClosedGOP, "ClosedGOP", 0)
PEL_AVER_VALUE_CARD(AudioCRC, "AudioCRC", 0)
PEL_AVER_VALUE_CARD(PreFilter, "PreFilter", 0)

PEL_EXPORT int AVER_SetVideoResolution(int width, int height) {
  return CDriver(Card()).SetResolution(width, height);
}
PEL_EXPORT int AVER_GetVideoResolution(int* width, int* height) {
  return CDriver(Card()).GetResolution(width, height);
}

// Non-zero on success.
PEL_EXPORT int AVER_SetGhostReducer(int on) {
  if (on != 0 && on != 1) return 0;
  return CDriver(Card()).Set("AVER_SetGhostReducer", "GhostReducer", on) == 0 ? 1 : 0;
}
PEL_EXPORT int AVER_SetYCSeparation(int mode) {
  if (mode < 0 || mode > 3) return 0;
  return CDriver(Card()).Set("AVER_SetYCSeparation", "YCSeparation", mode) == 0 ? 1 : 0;
}

// Fine tuning in kHz: non-zero when tuned; *signal tells whether a station is there.
PEL_EXPORT int AVER_SetFreq(unsigned long khz, int* signal) {
  CDriver c(Card());
  if (!c.d || !signal) return 0;
  c.d->RecordCall(("AVER_SetFreq(" + std::to_string(khz) + ")").c_str());
  if (khz > 0x7FFFFFFFul / 1000 || FAILED(c.d->TuneFrequency(static_cast<LONG>(khz * 1000)))) {
    *signal = 0;
    return 0;
  }
  *signal = c.d->SignalPresent() ? 1 : 0;
  return 1;
}
PEL_EXPORT int AVER_IsSignalPresent(int* present) {
  CDriver c(Card());
  if (!c.d) return c.missing;
  if (!present) return 5;
  *present = c.d->SignalPresent() ? 1 : 0;
  return 0;
}

PEL_EXPORT int AVER_GetMPEGParam(MpegParam* block) { return GetMpeg(Card(), block); }
PEL_EXPORT int AVER_SetMPEGParam(MpegParam block) { return SetMpeg(Card(), block); }

PEL_EXPORT int PelAverCallCount(const char* function) {
  std::lock_guard l(g_m);
  if (function && std::strcmp(function, "AVER_HWInit") == 0) return g_initCalls;
  return -1;
}
