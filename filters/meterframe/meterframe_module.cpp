// The meterframe in-process module: the capture fractal's class object and registration
// (merit MERIT_DO_NOT_USE: created by class identifier only).
#include "filters/meterframe/capture_fractal.h"
#include "filters/multipin/filter_module.h"

namespace {

// "any subtype" is the null subtype of the registration.
const pelfilters::FilterClass kClasses[] = {
    {&CLSID_CaptureFractal,
     kCaptureFractalName,
     0x200000,
     {{u"Input", FALSE, u"Video In", {REGPINTYPES{&MEDIATYPE_Video, &GUID_NULL}}},
      {u"Input", FALSE, u"Audio In", {REGPINTYPES{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}}},
      {u"Output", TRUE, u"Video Out", {REGPINTYPES{&MEDIATYPE_Video, &GUID_NULL}}},
      {u"Output", TRUE, u"Audio Out", {REGPINTYPES{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}}}},
     &CCaptureFractalFilter::CreateInstance},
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
