// The psjoin in-process module: the Multiplexer2 filter's class object and registration
// (merit MERIT_DO_NOT_USE: created by class identifier only).
#include "filters/multipin/filter_module.h"
#include "filters/psjoin/mux2_filter.h"

namespace {

const pelfilters::FilterClass kClasses[] = {
    {&CLSID_MpegMux2Filter,
     kMpegMux2FilterName,
     0x200000,
     {{u"Input", FALSE, u"Video In", {REGPINTYPES{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}}},
      {u"Input", FALSE, u"Audio In", {REGPINTYPES{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}}},
      {u"Output", TRUE, u"Stream Out", {REGPINTYPES{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}}}},
     &CMpegMux2Filter::CreateInstance},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
  return pelfilters::GetClassObject(kClasses, clsid, iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return pelfilters::CanUnloadNow(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  try {
    return pelfilters::RegisterServer(kClasses, reinterpret_cast<const void*>(&DllGetClassObject));
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  try {
    return pelfilters::UnregisterServer(kClasses);
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
