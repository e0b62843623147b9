/*
 * Holds the constant tables that describe the module's two filters and offers them in two ways.
 * FilterTemplates hands out the table, which the module's entry points use for class objects and
 * machine-wide registration, while RegisterMpegCodecFilters enters the same table within the
 * running process. Each entry points to its setup, which points to its pins and their media types,
 * so all of these have static lifetime.
 */
#include "mpegcodec/filter/registration.h"

#include "mpegcodec/filter/audio_converter_filter.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "mpegcodec/filter/video_decoder_filter.h"
#include "platform/dshow/filter_mapper.h"

namespace mpegcodec {

namespace {

const AMOVIESETUP_MEDIATYPE kDecoderIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const AMOVIESETUP_MEDIATYPE kDecoderOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YV12}};
const AMOVIESETUP_PIN kDecoderPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, u"Output", 1, kDecoderIn},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, u"Input", 1, kDecoderOut}};
const AMOVIESETUP_FILTER kDecoderSetup{&CLSID_Mpeg2VideoDecoder, u"VELMORA MPEG-2 Video Decoder", MERIT_NORMAL, 2,
                                       kDecoderPins};

const AMOVIESETUP_MEDIATYPE kConverterIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
const AMOVIESETUP_MEDIATYPE kConverterOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MpegWave}};
const AMOVIESETUP_PIN kConverterPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, u"Output", 1, kConverterIn},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, u"Input", 1, kConverterOut}};
const AMOVIESETUP_FILTER kConverterSetup{&CLSID_Mpeg2AudioConverter, u"VELMORA MPEG-2 Audio Converter", MERIT_NORMAL,
                                         2, kConverterPins};

// The decoder must stay first: the module's own table takes entry 0 and puts the property page
// right after it.
const CFactoryTemplate kTemplates[] = {
    {u"VELMORA MPEG-2 Video Decoder", &CLSID_Mpeg2VideoDecoder, CMpeg2VideoDecoder::CreateInstance, nullptr,
     &kDecoderSetup},
    {u"VELMORA MPEG-2 Audio Converter", &CLSID_Mpeg2AudioConverter, CMpeg2AudioConverter::CreateInstance, nullptr,
     &kConverterSetup},
};

}  // namespace

std::span<const CFactoryTemplate> FilterTemplates() { return kTemplates; }

HRESULT RegisterMpegCodecFilters() {
  // The static makes the registration run once, even with several threads calling; later calls get
  // the first result back, a failure included.
  static const HRESULT result = pel::RegisterFilterTemplates(kTemplates);
  return result;
}

}  // namespace mpegcodec
