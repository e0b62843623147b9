// The psjoin in-process module: the Multiplexer2 filter's class object and registration
// (merit MERIT_DO_NOT_USE: created by class identifier only).
#include "filters/module/filter_module.h"
#include "filters/psjoin/mux2_filter.h"

#include <array>

namespace {

const AMOVIESETUP_MEDIATYPE kVideo{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO};
// Only the MPEG-2 audio subtype is listed, while the filter's CheckInputType also takes the MPEG-1
// payload subtype.
const AMOVIESETUP_MEDIATYPE kAudio{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO};
const AMOVIESETUP_MEDIATYPE kStream{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM};
// Inputs come first in the order of the filter's pin numbers, then the output, the one entry with
// its output flag set.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Video In", 1, &kVideo},
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Audio In", 1, &kAudio},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Stream Out", 1, &kStream},
};
// The 3 is the number of entries in kPins and has to change with it.
const AMOVIESETUP_FILTER kSetup{&CLSID_MpegMux2Filter, kMpegMux2FilterName, 0x200000, 3, kPins};
const std::array<CFactoryTemplate, 1> kTemplates = {
    CFactoryTemplate{kMpegMux2FilterName, &CLSID_MpegMux2Filter, CMpegMux2Filter::CreateInstance, nullptr, &kSetup}};

}  // namespace

PEL_FILTER_MODULE_EXPORTS(kTemplates)
