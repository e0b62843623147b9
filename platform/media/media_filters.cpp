/*
 * Registers the suite's media filters from static tables. A shared decoder, splitter, multiplexer
 * or encoder class is configured by a kind row, a setup record describes merit, pins and media
 * types to the filter mapper, and a factory entry ties the two to a CLSID. Templates() owns the
 * factory entries; MediaFilterTemplates() lends them out without registering anything.
 * RegisterMediaFilters() hands the same table to the mapper, adds some encoders to the compressor
 * categories and finishes with the file types. Class and name are repeated across these tables, so
 * the copies have to agree.
 */
#include "platform/media/media_filters.h"

#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/asf_writer.h"
#include "platform/media/audio_pass_filter.h"
#include "platform/media/decoder_filter.h"
#include "platform/media/encoder_filter.h"
#include "platform/media/mpeg2_demultiplexer.h"
#include "platform/media/mux_filter.h"
#include "platform/media/splitter_filter.h"

#include <vector>

namespace {

using pel::media::CAvEncoderFilter;
using pel::media::FindEncoderKind;

// The CLSID is a template argument because a factory entry holds a bare function pointer that
// receives only outer and hr, so each instantiation carries its own class. This function writes
// *hr only when the lookup or the allocation fails; the caller has to start it at a success code.
template <const CLSID* Clsid>
CUnknown* NewEncoder(IUnknown* outer, HRESULT* hr) {
  // The filter keeps a reference to this row, not a copy (kind_ in encoder_filter.h), so the row
  // has to outlive each filter made from it.
  const auto* kind = FindEncoderKind(*Clsid);
  // An entry in Templates() is not enough to create an encoder: its class also needs a row in the
  // encoder table, or creation ends here.
  if (!kind) {
    *hr = CLASS_E_CLASSNOTAVAILABLE;
    return nullptr;
  }
  // With nothrow, exhausted memory becomes a null pointer and an HRESULT; plain new would throw an
  // exception through a COM call.
  auto* f = new (std::nothrow) CAvEncoderFilter(*kind, outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  // If the constructor reports a failure through hr, the object is still returned, so the caller
  // must test *hr and not just the pointer.
  return f;
}

// Input types of the video encoders and of the ASF writer's video pin. I420 and IYUV name the same
// planar layout but are different GUIDs, so both are listed; YV12 stores the two chroma planes in
// the opposite order.
const AMOVIESETUP_MEDIATYPE kPictureTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_I420}, {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_MEDIATYPE kPcmTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// One encoder class covers both MPEG-2 and MPEG-1 video, hence two output subtypes on a single
// pin.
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

// The four flags of AMOVIESETUP_PIN are rendered, output, zero instances allowed and many
// instances allowed; only the output flag differs between these two pins. std::size accepts the
// real arrays only, so passing a pointer fails to compile instead of giving a wrong count. The
// pins keep pointers to the type arrays, which therefore need static lifetime.
#define PINS(name, inTypes, outTypes)                                                                        \
  const AMOVIESETUP_PIN name[] = {                                                                           \
      {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, std::size(inTypes), inTypes},                 \
      {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, std::size(outTypes), outTypes}};
// The type lists are shared, so editing one changes each filter whose pins point to it.
// kMpegVideoPins, for example, gets 7 input types from kPictureTypes and 2 output types from
// kMpegVideoOut.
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
// Name and pins equal those of kMpegVideoSetup, so a search by friendly name cannot tell the two
// apart; only the CLSID does.
const AMOVIESETUP_FILTER kMpegVideoLiveSetup{&CLSID_MpegVideoEncoderLive, u"MPEG Video Encoder", MERIT_DO_NOT_USE, 2,
                                             kMpegVideoPins};
const AMOVIESETUP_FILTER kMpegAudioSetup{&CLSID_MpegAudioEncoder, u"VELMORA MPEG Audio Layer-2 Encoder",
                                         MERIT_DO_NOT_USE, 2, kMpegAudioPins};
// Shares its pins with kMpegAudioSetup but has a different name, so unlike the two video encoders
// this pair can be told apart by name.
const AMOVIESETUP_FILTER kMpegAudioLiveSetup{&CLSID_MpegAudioEncoderLive, u"MPEG Audio Encoder", MERIT_DO_NOT_USE, 2,
                                             kMpegAudioPins};
const AMOVIESETUP_FILTER kMp3Setup{&CLSID_Mp3AudioEncoder, u"VELMORA MPEG Audio Layer-3 Encoder", MERIT_DO_NOT_USE, 2,
                                   kMp3Pins};
const AMOVIESETUP_FILTER kH264Setup{&CLSID_H264VideoEncoder, u"AVC/H.264 Video Encoder", MERIT_DO_NOT_USE, 2, kH264Pins};
const AMOVIESETUP_FILTER kAacSetup{&CLSID_AacAudioEncoder, u"AAC Encoder", MERIT_DO_NOT_USE, 2, kAacPins};
// MERIT_SW_COMPRESSOR (0x100000) is lower than MERIT_DO_NOT_USE (0x200000), so the three
// compressors stay out of intelligent connection too. They are the ones RegisterMediaFilters also
// puts into the video compressor category.
const AMOVIESETUP_FILTER kFmp4Setup{&CLSID_Mpeg4Compressor, u"MPEG-4 Video Compressor", MERIT_SW_COMPRESSOR, 2, kFmp4Pins};
const AMOVIESETUP_FILTER kMp43Setup{&CLSID_MsMpeg4V3Compressor, u"MPEG-4 V3 Video Compressor", MERIT_SW_COMPRESSOR, 2,
                                    kMp43Pins};
const AMOVIESETUP_FILTER kMp42Setup{&CLSID_MsMpeg4V2Compressor, u"MPEG-4 V2 Video Compressor", MERIT_SW_COMPRESSOR, 2,
                                    kMp42Pins};

// ---- Decoders ----

using pel::media::CAvDecoderFilter;
using pel::media::CAvSplitterFilter;
using pel::media::DecoderKind;
using pel::media::SplitterKind;

// In these rows the flag is true for video and false for audio, and the list names the FFmpeg
// codecs covered. The codecs and the media types in the matching pins are separate tables: a codec
// added here is not announced to the mapper until kMpegAudioIn or its counterpart lists a subtype
// for it.
const DecoderKind kMpegAudioDecoder{&CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", false,
                                    {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}};
// Covers the same three codecs as kMpegAudioDecoder. It is a row of its own because NewDecoder
// picks its configuration by row address, and the class and name differ.
const DecoderKind kAudioConverter{&CLSID_Mpeg2AudioConverterOutside, u"VELMORA MPEG-2 Audio Converter", false,
                                  {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}};
const DecoderKind kMpegVideoDecoder{&CLSID_CMpegVideoCodec, u"MPEG Video Decoder", true,
                                    {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO}};
const DecoderKind kAviDecompressor{&CLSID_AVIDec, u"AVI Decompressor", true,
                                   {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MSMPEG4V2}};
// Adds H.264 to the codecs of kAviDecompressor, which is why its setup uses kMpeg4AndH264In while
// the AVI decompressor's uses kMpeg4In.
const DecoderKind kMpeg4Decoder{&CLSID_Mpeg4Decoder, u"MPEG-4 Video Decoder", true,
                                {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MSMPEG4V2, AV_CODEC_ID_H264}};
const DecoderKind kDivXDecoder{&CLSID_DivXDecoderFilter, u"DivX Decoder Filter", true, {AV_CODEC_ID_MPEG4}};
// Same codecs as kAviDecompressor, but registered for other subtypes: kMsMpeg4In has MP4S and M4S2
// where kMpeg4In has FMP4, XVID, DIVX and DX50.
const DecoderKind kMsMpeg4Decompressor{&CLSID_MsMpeg4Decompressor, u"Microsoft MPEG-4 Video Decompressor", true,
                                       {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MSMPEG4V2}};
const DecoderKind kWmVideoDecoder{&CLSID_WmVideoDecoder, u"Windows Media Video Decoder", true,
                                  {AV_CODEC_ID_WMV1, AV_CODEC_ID_WMV2}};
const DecoderKind kWmAudioDecoder{&CLSID_WmAudioDecoder, u"Windows Media Audio Decoder", false,
                                  {AV_CODEC_ID_WMAV1, AV_CODEC_ID_WMAV2}};
const DecoderKind kAacDecoder{&CLSID_AacAudioDecoder, u"AAC Audio Decoder", false, {AV_CODEC_ID_AAC}};

// The subtypes describe the container's byte stream, not the streams inside it, and repeat those
// in kPsIn.
const SplitterKind kMpeg2Splitter{&CLSID_Mpeg2SplitterOutside, u"MPEG-2 Splitter", false,
                                  {MEDIASUBTYPE_MPEG2_PROGRAM, MEDIASUBTYPE_MPEG1System}};
const SplitterKind kAviSplitter{&CLSID_AviSplitter, u"AVI Splitter", false, {MEDIASUBTYPE_Avi}};
const SplitterKind kMp4Splitter{&CLSID_Mp4Splitter, u"MP4 Splitter", false, {MEDIASUBTYPE_Mp4}};
// The only splitter row with the flag set and no stream subtypes. It goes with kAsfPins, which has
// no input pin: the reader is the source of its graph, while the other three splitters are
// registered with an input for a byte stream.
const SplitterKind kAsfReader{&CLSID_WMAsfReader, u"WM ASF Reader", true, {}};

// Takes the row's address as template argument, so a row needs no lookup and cannot be missing at
// run time, unlike in NewEncoder. The rows live at namespace scope and so stay valid for filters
// that refer to them. The contract for *hr is the same as in NewEncoder.
template <const DecoderKind* K>
CUnknown* NewDecoder(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CAvDecoderFilter(*K, outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  return f;
}
template <const SplitterKind* K>
CUnknown* NewSplitter(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CAvSplitterFilter(*K, outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  return f;
}
// A plain function, since this class has no kind row to choose between.
CUnknown* NewAudioPass(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) pel::media::CAudioPassFilter(outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  return f;
}

// Several GUIDs stand for MPEG audio because sources label it differently; MP3 is included as both
// decoders registered with this list cover layer 3.
const AMOVIESETUP_MEDIATYPE kMpegAudioIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG_AUDIO_PAYLOAD},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3}};
const AMOVIESETUP_MEDIATYPE kMpegVideoIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
                                              {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
                                              {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
// The first four subtypes are FourCCs of MPEG-4 Part 2 streams; MP43 and MP42 are Microsoft's
// versions 3 and 2, which FFmpeg treats as separate codecs.
const AMOVIESETUP_MEDIATYPE kMpeg4In[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_FMP4}, {&MEDIATYPE_Video, &MEDIASUBTYPE_XVID},
                                          {&MEDIATYPE_Video, &MEDIASUBTYPE_DIVX}, {&MEDIATYPE_Video, &MEDIASUBTYPE_DX50},
                                          {&MEDIATYPE_Video, &MEDIASUBTYPE_MP43}, {&MEDIATYPE_Video, &MEDIASUBTYPE_MP42}};
// H264 and AVC1 are both H.264: the first is a byte stream with start codes, the second has
// length-prefixed units without them.
const AMOVIESETUP_MEDIATYPE kMpeg4AndH264In[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_FMP4}, {&MEDIATYPE_Video, &MEDIASUBTYPE_XVID}, {&MEDIATYPE_Video, &MEDIASUBTYPE_DIVX},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_DX50}, {&MEDIATYPE_Video, &MEDIASUBTYPE_MP43}, {&MEDIATYPE_Video, &MEDIASUBTYPE_MP42},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264}, {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1}};
// MPEG-4 Part 2 labels only, in line with the single codec of kDivXDecoder.
const AMOVIESETUP_MEDIATYPE kDivXIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_DIVX}, {&MEDIATYPE_Video, &MEDIASUBTYPE_DX50},
                                         {&MEDIATYPE_Video, &MEDIASUBTYPE_XVID}};
const AMOVIESETUP_MEDIATYPE kMsMpeg4In[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MP4S_VIDEO}, {&MEDIATYPE_Video, &MEDIASUBTYPE_M4S2},
                                            {&MEDIATYPE_Video, &MEDIASUBTYPE_MP43}, {&MEDIATYPE_Video, &MEDIASUBTYPE_MP42}};
const AMOVIESETUP_MEDIATYPE kWmvIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_WMV1}, {&MEDIATYPE_Video, &MEDIASUBTYPE_WMV2}};
const AMOVIESETUP_MEDIATYPE kWmaIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_WMAUDIO2}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_WMAUDIO1}};
// The same subtype as in kAacOut, so by their registered types the AAC encoder and decoder can be
// connected to each other.
const AMOVIESETUP_MEDIATYPE kAacIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1}};
// All four subtypes also occur in kPictureTypes, so what a decoder registers as output is accepted
// by the registered input of the video encoders.
const AMOVIESETUP_MEDIATYPE kPictureOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
// kPcmTypes serves as output here and as input for the audio encoders; the audio pass filter uses
// it on both sides.
PINS(kMpegAudioDecPins, kMpegAudioIn, kPcmTypes)
PINS(kMpegVideoDecPins, kMpegVideoIn, kPictureOut)
PINS(kMpeg4DecPins, kMpeg4In, kPictureOut)
PINS(kMpeg4H264DecPins, kMpeg4AndH264In, kPictureOut)
PINS(kWmvDecPins, kWmvIn, kPictureOut)
PINS(kDivXDecPins, kDivXIn, kPictureOut)
PINS(kMsMpeg4DecPins, kMsMpeg4In, kPictureOut)
PINS(kWmaDecPins, kWmaIn, kPcmTypes)
PINS(kAacDecPins, kAacIn, kPcmTypes)
PINS(kAudioPassPins, kPcmTypes, kPcmTypes)

const AMOVIESETUP_MEDIATYPE kPsIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                       {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const AMOVIESETUP_MEDIATYPE kAviIn[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const AMOVIESETUP_MEDIATYPE kMp4In[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Mp4}};
// GUID_NULL as subtype is the wildcard: the major type is fixed, but which codec a file contains
// is unknown at registration.
const AMOVIESETUP_MEDIATYPE kAnyVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kAnyAudio[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
// Unlike in PINS, both outputs set the zero and many flags: a file may lack video or audio, or
// carry several streams of one kind. The count of 1 is the single wildcard entry in kAnyVideo and
// kAnyAudio.
#define SPLITTER_PINS(name, inTypes)                                                              \
  const AMOVIESETUP_PIN name[] = {                                                                \
      {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, std::size(inTypes), inTypes},      \
      {u"Video", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 1, kAnyVideo},                        \
      {u"Audio", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 1, kAnyAudio}};
SPLITTER_PINS(kPsPins, kPsIn)
SPLITTER_PINS(kAviPins, kAviIn)
SPLITTER_PINS(kMp4Pins, kMp4In)
const AMOVIESETUP_PIN kAsfPins[] = {{u"Video", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 1, kAnyVideo},
                                    {u"Audio", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 1, kAnyAudio}};

// The decoders take part in intelligent connection; the two classes the player names
// ("MPEG-2 Splitter", the audio converter) and the audio filter are made by class only.
const AMOVIESETUP_FILTER kMpegAudioDecSetup{&CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", 0x03680001, 2, kMpegAudioDecPins};
// Shares kMpegAudioDecPins with the MPEG audio decoder, so its merit is what keeps it from
// competing for the same streams.
const AMOVIESETUP_FILTER kConverterSetup{&CLSID_Mpeg2AudioConverterOutside, u"VELMORA MPEG-2 Audio Converter",
                                         MERIT_DO_NOT_USE, 2, kMpegAudioDecPins};
// This merit is far above MERIT_NORMAL (0x600000), and higher merits are tried first, so the
// filter comes before decoders of normal merit for the same types.
const AMOVIESETUP_FILTER kMpegVideoDecSetup{&CLSID_CMpegVideoCodec, u"MPEG Video Decoder", 0x40000001, 2, kMpegVideoDecPins};
const AMOVIESETUP_FILTER kAviDecSetup{&CLSID_AVIDec, u"AVI Decompressor", MERIT_NORMAL, 2, kMpeg4DecPins};
// One above the AVI decompressor's merit (0x600001 against 0x600000). All six input types of that
// filter are also in this one's list, so the extra point settles the order between them.
const AMOVIESETUP_FILTER kMpeg4DecSetup{&CLSID_Mpeg4Decoder, u"MPEG-4 Video Decoder", MERIT_NORMAL + 1, 2, kMpeg4H264DecPins};
// Made by name only: the merit keeps them out of intelligent connections.
const AMOVIESETUP_FILTER kDivXDecSetup{&CLSID_DivXDecoderFilter, u"DivX Decoder Filter", MERIT_DO_NOT_USE, 2, kDivXDecPins};
const AMOVIESETUP_FILTER kMsMpeg4DecSetup{&CLSID_MsMpeg4Decompressor, u"Microsoft MPEG-4 Video Decompressor",
                                          MERIT_DO_NOT_USE, 2, kMsMpeg4DecPins};
const AMOVIESETUP_FILTER kWmvDecSetup{&CLSID_WmVideoDecoder, u"Windows Media Video Decoder", MERIT_NORMAL, 2, kWmvDecPins};
const AMOVIESETUP_FILTER kWmaDecSetup{&CLSID_WmAudioDecoder, u"Windows Media Audio Decoder", MERIT_NORMAL, 2, kWmaDecPins};
const AMOVIESETUP_FILTER kAacDecSetup{&CLSID_AacAudioDecoder, u"AAC Audio Decoder", MERIT_NORMAL, 2, kAacDecPins};
const AMOVIESETUP_FILTER kAudioPassSetup{&CLSID_AudioPassFilter, u"VELMORA Audio Filter", MERIT_DO_NOT_USE, 2, kAudioPassPins};
// The number before the pins must equal the length of the array: 3 for SPLITTER_PINS (input,
// video, audio) and 2 for PINS. It is a literal, so adding a pin to a macro means changing each
// setup that uses it.
const AMOVIESETUP_FILTER kMpeg2SplitterSetup{&CLSID_Mpeg2SplitterOutside, u"MPEG-2 Splitter", MERIT_DO_NOT_USE, 3, kPsPins};
const AMOVIESETUP_FILTER kAviSplitterSetup{&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 3, kAviPins};
const AMOVIESETUP_FILTER kMp4SplitterSetup{&CLSID_Mp4Splitter, u"MP4 Splitter", MERIT_NORMAL, 3, kMp4Pins};
// MERIT_UNLIKELY (0x400000) still exceeds MERIT_DO_NOT_USE, so the reader remains eligible for
// intelligent connection, but after filters of normal merit. Two pins, because kAsfPins has
// outputs only.
const AMOVIESETUP_FILTER kAsfReaderSetup{&CLSID_WMAsfReader, u"WM ASF Reader", MERIT_UNLIKELY, 2, kAsfPins};

// ---- Multiplexers ----

using pel::media::CAvMuxFilter;
using pel::media::MuxKind;

// The codec list is the narrow statement of what the multiplexer covers; its registered input,
// kAnyIn, is a full wildcard. A codec added here therefore needs no change to the pins.
const MuxKind kMp4Mux{&CLSID_Mp4Multiplexer, u"MP4 Multiplexer", "mp4", &MEDIASUBTYPE_Mp4, 2, false,
                      {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3}};
// Unlike the MP4 row, this one includes raw pictures and PCM, so uncompressed recordings fit into
// AVI without an encoder.
const MuxKind kAviMux{&CLSID_AviDest, u"AVI Mux", "avi", &MEDIASUBTYPE_Avi, 0, true,
                      {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MSMPEG4V2, AV_CODEC_ID_H264,
                       AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_RAWVIDEO, AV_CODEC_ID_MP3,
                       AV_CODEC_ID_MP2, AV_CODEC_ID_AAC, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_U8}};

template <const MuxKind* K>
CUnknown* NewMux(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CAvMuxFilter(*K, outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  return f;
}

// Both major type and subtype are wildcards, so the mapper's data does not reveal which codecs a
// multiplexer accepts.
const AMOVIESETUP_MEDIATYPE kAnyIn[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kMp4Out[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Mp4}};
const AMOVIESETUP_MEDIATYPE kAviOut[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
PINS(kMp4MuxPins, kAnyIn, kMp4Out)
PINS(kAviMuxPins, kAnyIn, kAviOut)
const AMOVIESETUP_FILTER kMp4MuxSetup{&CLSID_Mp4Multiplexer, u"MP4 Multiplexer", MERIT_DO_NOT_USE, 2, kMp4MuxPins};
const AMOVIESETUP_FILTER kAviMuxSetup{&CLSID_AviDest, u"AVI Mux", MERIT_DO_NOT_USE, 2, kAviMuxPins};

CUnknown* NewDemultiplexer(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) pel::media::CMpeg2Demultiplexer(outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  return f;
}
// Lists the input only. The count of 2 is the length of kPsIn written by hand and has to follow
// that array, whereas the macros use std::size.
const AMOVIESETUP_PIN kDemuxPins[] = {{u"MPEG-2 Stream", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kPsIn}};
const AMOVIESETUP_FILTER kDemuxSetup{&CLSID_MPEG2Demultiplexer, u"MPEG-2 Demultiplexer", MERIT_DO_NOT_USE, 1, kDemuxPins};

CUnknown* NewAsfWriter(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) pel::media::CAsfWriter(outer, hr);
  if (!f) *hr = E_OUTOFMEMORY;
  return f;
}
// The first flag, rendered, is TRUE for both pins: data ends in this filter and no output pin is
// registered. The inputs are uncompressed pictures and PCM, the same lists the encoders take.
const AMOVIESETUP_PIN kAsfWriterPins[] = {
    {u"Video Input 01", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, std::size(kPictureTypes), kPictureTypes},
    {u"Audio Input 01", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, std::size(kPcmTypes), kPcmTypes}};
const AMOVIESETUP_FILTER kAsfWriterSetup{&CLSID_WMAsfWriter, u"WM ASF Writer", MERIT_DO_NOT_USE, 2, kAsfWriterPins};

// A function-local static, built on the first call and with thread-safe initialization.
// MediaFilterTemplates() gives out a span over this vector, so adding or removing entries
// afterwards could leave that span dangling.
std::vector<CFactoryTemplate>& Templates() {
  // Each entry is name, class, creator, initialization routine (null throughout) and setup record.
  // The class appears here, in the setup and in the kind row or template argument; the compiler
  // does not check that they match, and a mismatch would create one filter under another's
  // registration.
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
      {u"MPEG Audio Decoder", &CLSID_CMpegAudioCodec, NewDecoder<&kMpegAudioDecoder>, nullptr, &kMpegAudioDecSetup},
      {u"VELMORA MPEG-2 Audio Converter", &CLSID_Mpeg2AudioConverterOutside, NewDecoder<&kAudioConverter>, nullptr,
       &kConverterSetup},
      {u"MPEG Video Decoder", &CLSID_CMpegVideoCodec, NewDecoder<&kMpegVideoDecoder>, nullptr, &kMpegVideoDecSetup},
      {u"AVI Decompressor", &CLSID_AVIDec, NewDecoder<&kAviDecompressor>, nullptr, &kAviDecSetup},
      {u"MPEG-4 Video Decoder", &CLSID_Mpeg4Decoder, NewDecoder<&kMpeg4Decoder>, nullptr, &kMpeg4DecSetup},
      {u"DivX Decoder Filter", &CLSID_DivXDecoderFilter, NewDecoder<&kDivXDecoder>, nullptr, &kDivXDecSetup},
      {u"Microsoft MPEG-4 Video Decompressor", &CLSID_MsMpeg4Decompressor, NewDecoder<&kMsMpeg4Decompressor>, nullptr,
       &kMsMpeg4DecSetup},
      {u"Windows Media Video Decoder", &CLSID_WmVideoDecoder, NewDecoder<&kWmVideoDecoder>, nullptr, &kWmvDecSetup},
      {u"Windows Media Audio Decoder", &CLSID_WmAudioDecoder, NewDecoder<&kWmAudioDecoder>, nullptr, &kWmaDecSetup},
      {u"AAC Audio Decoder", &CLSID_AacAudioDecoder, NewDecoder<&kAacDecoder>, nullptr, &kAacDecSetup},
      {u"VELMORA Audio Filter", &CLSID_AudioPassFilter, NewAudioPass, nullptr, &kAudioPassSetup},
      {u"MPEG-2 Splitter", &CLSID_Mpeg2SplitterOutside, NewSplitter<&kMpeg2Splitter>, nullptr, &kMpeg2SplitterSetup},
      {u"AVI Splitter", &CLSID_AviSplitter, NewSplitter<&kAviSplitter>, nullptr, &kAviSplitterSetup},
      {u"MP4 Splitter", &CLSID_Mp4Splitter, NewSplitter<&kMp4Splitter>, nullptr, &kMp4SplitterSetup},
      {u"WM ASF Reader", &CLSID_WMAsfReader, NewSplitter<&kAsfReader>, nullptr, &kAsfReaderSetup},
      {u"MPEG-2 Demultiplexer", &CLSID_MPEG2Demultiplexer, NewDemultiplexer, nullptr, &kDemuxSetup},
      {u"MP4 Multiplexer", &CLSID_Mp4Multiplexer, NewMux<&kMp4Mux>, nullptr, &kMp4MuxSetup},
      {u"AVI Mux", &CLSID_AviDest, NewMux<&kAviMux>, nullptr, &kAviMuxSetup},
      {u"WM ASF Writer", &CLSID_WMAsfWriter, NewAsfWriter, nullptr, &kAsfWriterSetup},
  };
  return t;
}

}  // namespace

namespace pel {

std::span<const CFactoryTemplate> MediaFilterTemplates() { return Templates(); }

// The file types the File Source and the ASF reader take, by their first bytes (ASF also by
// its extensions).
HRESULT RegisterMediaFileTypes() {
  // The static runs the lambda once per process, and concurrent first callers wait for it. The
  // result is kept, failures included: after a failed first call, later calls return the same
  // error without trying again.
  static const HRESULT hr = [] {
    // Two checks are needed because RIFF at offset 0 also opens WAVE files; the form type at
    // offset 8 identifies AVI. Bytes 4 to 7 between them hold the RIFF size, which varies from
    // file to file, and are not compared.
    HRESULT r = RegisterSourceType(SourceType{MEDIATYPE_Stream, MEDIASUBTYPE_Avi, CLSID_AsyncReader,
                                      {CheckBytes{0, {}, {'R', 'I', 'F', 'F'}}, CheckBytes{8, {}, {'A', 'V', 'I', ' '}}}});
    if (FAILED(r)) return r;
    // The check starts at offset 4 because an MP4 file begins with a four-byte box size, which
    // varies; the box type follows it.
    r = RegisterSourceType(SourceType{MEDIATYPE_Stream, MEDIASUBTYPE_Mp4, CLSID_AsyncReader,
                                      {CheckBytes{4, {}, {'f', 't', 'y', 'p'}}}});
    if (FAILED(r)) return r;
    // Names the ASF reader itself as source instead of CLSID_AsyncReader, since that filter has no
    // registered input to place behind a file source.
    r = RegisterSourceType(SourceType{MEDIATYPE_Stream, MEDIASUBTYPE_Asf, CLSID_WMAsfReader,
                                      {CheckBytes{0, {}, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}}}});
    if (FAILED(r)) return r;
    for (const char16_t* ext : {u".wmv", u".asf", u".wma"}) {
      r = RegisterSourceExtension(ext, CLSID_WMAsfReader);
      if (FAILED(r)) return r;
    }
    return S_OK;
  }();
  return hr;
}

// Runs once and keeps its result, like RegisterMediaFileTypes. It stops at the first failure, and
// the registrations made before that are not undone here. Nothing called from the lambda may call
// back into this function, as re-entering a static's initialization is undefined behavior.
HRESULT RegisterMediaFilters() {
  static const HRESULT hr = [] {
    HRESULT r = RegisterFilterTemplates(Templates());
    if (FAILED(r)) return r;
    // The compressors the AVI recording looks up by friendly name.
    for (const auto* setup : {&kFmp4Setup, &kMp43Setup, &kMp42Setup}) {
      // A second registration of a setup already passed in through Templates(), this time under
      // the compressor category, where an enumeration of that category finds it.
      r = RegisterFilter(*setup, CLSID_VideoCompressorCategory);
      if (FAILED(r)) return r;
    }
    // Of the audio encoders, the live Layer-2 class is not in this list, so it does not reach the
    // audio compressor category from here.
    for (const auto* setup : {&kMpegAudioSetup, &kMp3Setup, &kAacSetup}) {
      r = RegisterFilter(*setup, CLSID_AudioCompressorCategory);
      if (FAILED(r)) return r;
    }
    // Has its own static, so it is harmless if the file types were already registered by a direct
    // call: the stored result comes back and nothing is registered twice.
    return RegisterMediaFileTypes();
  }();
  return hr;
}

}  // namespace pel
