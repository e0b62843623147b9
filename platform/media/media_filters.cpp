#include "platform/media/media_filters.h"

#include "platform/dshow/filter_mapper.h"
#include "platform/media/encoder_filter.h"

#include <vector>

namespace {

using pel::media::CAvEncoderFilter;
using pel::media::FindEncoderSpec;

template <const CLSID* Clsid>
CUnknown* NewEncoder(IUnknown* outer, HRESULT* hr) {
  const auto* spec = FindEncoderSpec(*Clsid);
  if (!spec) {
    *hr = CLASS_E_CLASSNOTAVAILABLE;
    return nullptr;
  }
  auto* f = new (std::nothrow) CAvEncoderFilter(*spec, outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  return f;
}

const AMOVIESETUP_MEDIATYPE kPictureTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_I420}, {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_MEDIATYPE kPcmTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kMpegVideoOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload}};
const AMOVIESETUP_MEDIATYPE kMpegAudioOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG_AUDIO_PAYLOAD},
                                               {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
const AMOVIESETUP_MEDIATYPE kMp3Out[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3}};
const AMOVIESETUP_MEDIATYPE kH264Out[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_H264}};
const AMOVIESETUP_MEDIATYPE kAacOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1}};
const AMOVIESETUP_MEDIATYPE kFmp4Out[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_FMP4}};
const AMOVIESETUP_MEDIATYPE kMp43Out[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MP43}};
const AMOVIESETUP_MEDIATYPE kMp42Out[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MP42}};

#define PINS(name, inTypes, outTypes)                                                                        \
  const AMOVIESETUP_PIN name[] = {                                                                           \
      {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, std::size(inTypes), inTypes},                 \
      {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, std::size(outTypes), outTypes}};
PINS(kMpegVideoPins, kPictureTypes, kMpegVideoOut)
PINS(kMpegAudioPins, kPcmTypes, kMpegAudioOut)
PINS(kMp3Pins, kPcmTypes, kMp3Out)
PINS(kH264Pins, kPictureTypes, kH264Out)
PINS(kAacPins, kPcmTypes, kAacOut)
PINS(kFmp4Pins, kPictureTypes, kFmp4Out)
PINS(kMp43Pins, kPictureTypes, kMp43Out)
PINS(kMp42Pins, kPictureTypes, kMp42Out)

// Encoders are chosen by class or name, never by intelligent connection.
const AMOVIESETUP_FILTER kMpegVideoSetup{&CLSID_MpegVideoEncoder, u"MPEG Video Encoder", MERIT_DO_NOT_USE, 2, kMpegVideoPins};
const AMOVIESETUP_FILTER kMpegVideoLiveSetup{&CLSID_MpegVideoEncoderLive, u"MPEG Video Encoder", MERIT_DO_NOT_USE, 2,
                                             kMpegVideoPins};
const AMOVIESETUP_FILTER kMpegAudioSetup{&CLSID_MpegAudioEncoder, u"VELMORA MPEG Audio Layer-2 Encoder",
                                         MERIT_DO_NOT_USE, 2, kMpegAudioPins};
const AMOVIESETUP_FILTER kMpegAudioLiveSetup{&CLSID_MpegAudioEncoderLive, u"MPEG Audio Encoder", MERIT_DO_NOT_USE, 2,
                                             kMpegAudioPins};
const AMOVIESETUP_FILTER kMp3Setup{&CLSID_Mp3AudioEncoder, u"VELMORA MPEG Audio Layer-3 Encoder", MERIT_DO_NOT_USE, 2,
                                   kMp3Pins};
const AMOVIESETUP_FILTER kH264Setup{&CLSID_H264VideoEncoder, u"AVC/H.264 Video Encoder", MERIT_DO_NOT_USE, 2, kH264Pins};
const AMOVIESETUP_FILTER kAacSetup{&CLSID_AacAudioEncoder, u"AAC Encoder", MERIT_DO_NOT_USE, 2, kAacPins};
const AMOVIESETUP_FILTER kFmp4Setup{&CLSID_Mpeg4Compressor, u"MPEG-4 Video Compressor", MERIT_SW_COMPRESSOR, 2, kFmp4Pins};
const AMOVIESETUP_FILTER kMp43Setup{&CLSID_MsMpeg4V3Compressor, u"MPEG-4 V3 Video Compressor", MERIT_SW_COMPRESSOR, 2,
                                    kMp43Pins};
const AMOVIESETUP_FILTER kMp42Setup{&CLSID_MsMpeg4V2Compressor, u"MPEG-4 V2 Video Compressor", MERIT_SW_COMPRESSOR, 2,
                                    kMp42Pins};

std::vector<CFactoryTemplate>& Templates() {
  static std::vector<CFactoryTemplate> t = {
      {u"MPEG Video Encoder", &CLSID_MpegVideoEncoder, NewEncoder<&CLSID_MpegVideoEncoder>, nullptr, &kMpegVideoSetup},
      {u"MPEG Video Encoder", &CLSID_MpegVideoEncoderLive, NewEncoder<&CLSID_MpegVideoEncoderLive>, nullptr,
       &kMpegVideoLiveSetup},
      {u"VELMORA MPEG Audio Layer-2 Encoder", &CLSID_MpegAudioEncoder, NewEncoder<&CLSID_MpegAudioEncoder>, nullptr,
       &kMpegAudioSetup},
      {u"MPEG Audio Encoder", &CLSID_MpegAudioEncoderLive, NewEncoder<&CLSID_MpegAudioEncoderLive>, nullptr,
       &kMpegAudioLiveSetup},
      {u"VELMORA MPEG Audio Layer-3 Encoder", &CLSID_Mp3AudioEncoder, NewEncoder<&CLSID_Mp3AudioEncoder>, nullptr,
       &kMp3Setup},
      {u"AVC/H.264 Video Encoder", &CLSID_H264VideoEncoder, NewEncoder<&CLSID_H264VideoEncoder>, nullptr, &kH264Setup},
      {u"AAC Encoder", &CLSID_AacAudioEncoder, NewEncoder<&CLSID_AacAudioEncoder>, nullptr, &kAacSetup},
      {u"MPEG-4 Video Compressor", &CLSID_Mpeg4Compressor, NewEncoder<&CLSID_Mpeg4Compressor>, nullptr, &kFmp4Setup},
      {u"MPEG-4 V3 Video Compressor", &CLSID_MsMpeg4V3Compressor, NewEncoder<&CLSID_MsMpeg4V3Compressor>, nullptr,
       &kMp43Setup},
      {u"MPEG-4 V2 Video Compressor", &CLSID_MsMpeg4V2Compressor, NewEncoder<&CLSID_MsMpeg4V2Compressor>, nullptr,
       &kMp42Setup},
  };
  return t;
}

}  // namespace

namespace pel {

std::span<const CFactoryTemplate> MediaFilterTemplates() { return Templates(); }

HRESULT RegisterMediaFilters() {
  static const HRESULT hr = [] {
    HRESULT r = RegisterFilterTemplates(Templates());
    if (FAILED(r)) return r;
    // The compressors the AVI recording looks up by friendly name.
    for (const auto* setup : {&kFmp4Setup, &kMp43Setup, &kMp42Setup}) {
      r = RegisterFilter(*setup, CLSID_VideoCompressorCategory);
      if (FAILED(r)) return r;
    }
    for (const auto* setup : {&kMpegAudioSetup, &kMp3Setup, &kAacSetup}) {
      r = RegisterFilter(*setup, CLSID_AudioCompressorCategory);
      if (FAILED(r)) return r;
    }
    return S_OK;
  }();
  return hr;
}

}  // namespace pel
