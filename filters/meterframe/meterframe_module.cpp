// The meterframe in-process module: the capture fractal's class object and registration
// (merit MERIT_DO_NOT_USE: created by class identifier only).
#include "filters/meterframe/capture_fractal.h"
#include "filters/module/filter_module.h"

#include <array>

namespace {

// "any subtype" is the null subtype of the registration.
const AMOVIESETUP_MEDIATYPE kVideo{&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudio{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Video In", 1, &kVideo},
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Audio In", 1, &kAudio},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Video Out", 1, &kVideo},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Audio Out", 1, &kAudio},
};
const AMOVIESETUP_FILTER kSetup{&CLSID_CaptureFractal, kCaptureFractalName, 0x200000, 4, kPins};
const std::array<CFactoryTemplate, 1> kTemplates = {
    CFactoryTemplate{kCaptureFractalName, &CLSID_CaptureFractal, CCaptureFractalFilter::CreateInstance, nullptr,
                     &kSetup}};

}  // namespace

PEL_FILTER_MODULE_EXPORTS(kTemplates)
