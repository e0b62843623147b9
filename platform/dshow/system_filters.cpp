// The system filters' registration: their setup data, the factory templates and the
// source types of the File Source. Each filter lives in a file of its own.
#include "platform/dshow/system_filters.h"

#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/system_filter_makers.h"

namespace {

using namespace pel::sysfilters;

// GUID_NULL stands for any major type or subtype, so pins with this entry limit nothing at
// registration.
const AMOVIESETUP_MEDIATYPE kAnyType{&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kStreamType{&MEDIATYPE_Stream, &GUID_NULL};
// The first flag, TRUE, marks an input whose data is rendered here; the second, FALSE, marks it as
// not an output.
const AMOVIESETUP_PIN kRendererPins[] = {{u"In", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType}};
// The last flag of the output is TRUE because a tee can have many instances of that pin.
const AMOVIESETUP_PIN kTeePins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {u"Output", FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 1, &kAnyType},
};
const AMOVIESETUP_MEDIATYPE kPcmType{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kAudioPins[] = {{u"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcmType}};
const AMOVIESETUP_PIN kSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamType}};

// The Null Renderer and the writer are chosen by name only, never by intelligent connection.
const AMOVIESETUP_FILTER kNullSetup{&CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, 1, kRendererPins};
// MERIT_DO_NOT_USE keeps automatic graph building from inserting a tee, which has to be added
// explicitly.
const AMOVIESETUP_FILTER kInfTeeSetup{&CLSID_InfTee, u"Infinite Pin Tee Filter", MERIT_DO_NOT_USE, 2, kTeePins};
const AMOVIESETUP_FILTER kTeeSinkSetup{&CLSID_TeeSinkToSink, u"Tee/Sink-to-Sink Converter", MERIT_DO_NOT_USE, 2,
                                       kTeePins};
const AMOVIESETUP_FILTER kWriterSetup{&CLSID_FileWriter, u"File writer", MERIT_DO_NOT_USE, 1, kRendererPins};
// The high merit lets automatic rendering of PCM audio try this filter ahead of those with normal
// merit.
const AMOVIESETUP_FILTER kAudioSetup{&CLSID_DSoundRender, u"Default DirectSound Device", MERIT_PREFERRED, 1, kAudioPins};
const AMOVIESETUP_FILTER kSourceSetup{&CLSID_AsyncReader, u"File Source (Async.)", MERIT_UNLIKELY, 1, kSourcePins};

// Each row pairs a CLSID with its maker and setup data. The CLSID must be the same one that the
// setup record points to.
const CFactoryTemplate kSystemTemplates[] = {
    {u"Null Renderer", &CLSID_NullRenderer, NewNullRenderer, nullptr, &kNullSetup},
    {u"Infinite Pin Tee Filter", &CLSID_InfTee, NewInfTee, nullptr, &kInfTeeSetup},
    {u"Tee/Sink-to-Sink Converter", &CLSID_TeeSinkToSink, NewTeeSink, nullptr, &kTeeSinkSetup},
    {u"File writer", &CLSID_FileWriter, NewFileWriter, nullptr, &kWriterSetup},
    {u"File Source (Async.)", &CLSID_AsyncReader, NewFileSource, nullptr, &kSourceSetup},
    {u"Default DirectSound Device", &CLSID_DSoundRender, NewAudioRenderer, nullptr, &kAudioSetup},
};

}  // namespace

namespace pel {

// The span refers to a static array, so it stays valid for the whole run.
std::span<const CFactoryTemplate> SystemFilterTemplates() { return kSystemTemplates; }

// The static initializer runs once, even when several threads call at the same time. Its result is
// kept, so after a failure later calls return the same code without trying again.
HRESULT RegisterSystemFilters() {
  static const HRESULT hr = [] {
    HRESULT r = RegisterFilterTemplates(kSystemTemplates);
    if (FAILED(r)) return r;
    // Enters the filter under a further category, so that a search by that category finds it too.
    r = RegisterFilter(kTeeSinkSetup, AM_KSCATEGORY_SPLITTER);
    if (FAILED(r)) return r;
    r = RegisterFilter(kAudioSetup, CLSID_AudioRendererCategory);
    if (FAILED(r)) return r;
    r = RegisterFilterMapper2();
    if (FAILED(r)) return r;
    // MPEG program and MPEG-1 system streams begin with a pack start code; the next
    // byte's top bits tell MPEG-2 (01) from MPEG-1 (0010).
    r = RegisterSourceType(SourceType{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, CLSID_AsyncReader,
                                      {CheckBytes{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xC0}, {0x00, 0x00, 0x01, 0xBA, 0x40}}}});
    if (FAILED(r)) return r;
    // The two patterns exclude each other. A fifth byte of 0x44 gives 0x44 & 0xC0 = 0x40, MPEG-2,
    // while 0x21 gives 0x21 & 0xF0 = 0x20, MPEG-1, and 0x21 & 0xC0 = 0 fails the first test.
    r = RegisterSourceType(SourceType{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, CLSID_AsyncReader,
                                      {CheckBytes{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, {0x00, 0x00, 0x01, 0xBA, 0x20}}}});
    if (FAILED(r)) return r;
    r = RegisterCaptureGraphBuilder();
    if (FAILED(r)) return r;
    return RegisterSystemDeviceEnum();
  }();
  return hr;
}

}  // namespace pel
