/*
 * Translates between DirectShow media types and FFmpeg's view of the same streams. Reading starts
 * from an AM_MEDIA_TYPE: uncompressed types are checked and reduced to a small struct, while
 * compressed ones yield a codec id and the setup bytes behind the fixed header. Writing goes the
 * other way, from channel count and rate or from a demuxed stream's parameters to a complete
 * CMediaType. MakeStreamType puts setup bytes where FormatExtraData looks for them, so the two
 * must change together. The functions share no mutable state and can be called in whatever order
 * suits the caller.
 */
#include "platform/media/media_format.h"

#include "platform/media/media_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace pel::media {

namespace {

constexpr WORD kWaveFormatExtensible = 0xFFFE;

// Fetches the two fields that both video headers have in common. The block is copied into a local
// struct, so pbFormat needs no particular alignment, and the outputs are written only on success.
bool ReadBitmapHeader(const AM_MEDIA_TYPE& mt, BITMAPINFOHEADER* bmi, REFERENCE_TIME* frame) {
  if (!mt.pbFormat) return false;
  // The length test has to come before the copy: a block shorter than its format type promises
  // ends in false instead of a read past its end.
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER v;
    std::memcpy(&v, mt.pbFormat, sizeof v);
    *bmi = v.bmiHeader;
    *frame = v.AvgTimePerFrame;
    return true;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    VIDEOINFOHEADER2 v;
    std::memcpy(&v, mt.pbFormat, sizeof v);
    *bmi = v.bmiHeader;
    *frame = v.AvgTimePerFrame;
    return true;
  }
  return false;
}

}  // namespace

bool ReadPictureFormat(const AM_MEDIA_TYPE& mt, PictureFormat* out) {
  if (mt.majortype != MEDIATYPE_Video) return false;
  BITMAPINFOHEADER bmi{};
  REFERENCE_TIME frame = 0;
  if (!ReadBitmapHeader(mt, &bmi, &frame)) return false;
  // The result is built in a local, so the caller's struct stays untouched when a later check
  // fails.
  PictureFormat f;
  f.width = bmi.biWidth;
  // A negative biHeight marks a top-down picture, so -480 becomes 480 here. The sign is looked at
  // again in the RGB branch.
  f.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  f.frameTime = frame > 0 ? frame : 0;
  // The upper limit also keeps the size sums small: the largest case, 8192 x 8192 at 4 bytes, is
  // 268435456 and fits a 32-bit long.
  if (f.width <= 0 || f.height <= 0 || f.width > 8192 || f.height > 8192) return false;
  const long w = f.width, h = f.height;
  if (mt.subtype == MEDIASUBTYPE_YUY2 || mt.subtype == MEDIASUBTYPE_UYVY) {
    // Two neighbouring pixels share one chroma pair in 4:2:2, so an odd width would cut a pair in
    // half.
    if (f.width % 2) return false;
    f.pixel = mt.subtype == MEDIASUBTYPE_YUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
    f.stride = f.width * 2;
    f.imageSize = w * 2 * h;
  } else if (mt.subtype == MEDIASUBTYPE_I420 || mt.subtype == MEDIASUBTYPE_IYUV || mt.subtype == MEDIASUBTYPE_YV12) {
    // The chroma planes have half the width and half the height, so both must be even. For 640x480
    // that gives 307200 luma bytes plus two planes of 76800, which is the 460800 computed below.
    if (f.width % 2 || f.height % 2) return false;
    f.pixel = AV_PIX_FMT_YUV420P;
    f.stride = f.width;
    f.imageSize = w * h * 3 / 2;
  } else if (mt.subtype == MEDIASUBTYPE_RGB24 || mt.subtype == MEDIASUBTYPE_RGB32) {
    const int bytes = mt.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
    // RGB types store blue first in memory, hence FFmpeg's BGR names.
    f.pixel = bytes == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
    // Bitmap rows are padded to 4 bytes: 5 pixels of RGB24 take 15 bytes, and (15 + 3) & ~3 gives
    // 16. RGB32 rows come out unchanged.
    f.stride = (f.width * bytes + 3) & ~3;
    f.imageSize = static_cast<long>(f.stride) * h;
    // Only RGB rows follow the sign of biHeight; the YUV branches leave the flag false.
    f.bottomUp = bmi.biHeight > 0;
  } else {
    return false;
  }
  *out = f;
  return true;
}

bool ReadPcmFormat(const AM_MEDIA_TYPE& mt, PcmFormat* out) {
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM) return false;
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return false;
  WAVEFORMATEX w;
  std::memcpy(&w, mt.pbFormat, sizeof w);
  // The extensible tag is accepted because the subtype was already found to be PCM; the
  // extension's own sub-format is not read.
  if (w.wFormatTag != WAVE_FORMAT_PCM && w.wFormatTag != kWaveFormatExtensible) return false;
  if (w.nChannels < 1 || w.nChannels > 8 || (w.wBitsPerSample != 16 && w.wBitsPerSample != 8)) return false;
  if (w.nSamplesPerSec < 4000 || w.nSamplesPerSec > 192000) return false;
  // Accepts tightly packed samples only: 2 channels of 16 bits must give a block of 4 bytes.
  if (w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8) return false;
  *out = PcmFormat{w.nChannels, static_cast<int>(w.nSamplesPerSec), w.wBitsPerSample, w.nBlockAlign};
  return true;
}

// Makes 16-bit PCM whatever the source was. Stereo at 48000 Hz gives 4 bytes a block and 192000
// bytes a second. The arguments are not checked here, so the caller must pass a sensible channel
// count and rate.
CMediaType MakePcmType(int channels, int rate) {
  CMediaType mt(MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX w{WAVE_FORMAT_PCM,
                 static_cast<WORD>(channels),
                 static_cast<DWORD>(rate),
                 static_cast<DWORD>(rate * channels * 2),
                 static_cast<WORD>(channels * 2),
                 16,
                 0};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
  mt.SetSampleSize(w.nBlockAlign);
  return mt;
}

std::vector<uint8_t> FormatExtraData(const AM_MEDIA_TYPE& mt) {
  std::vector<uint8_t> out;
  if (!mt.pbFormat) return out;
  // Copies up to n bytes from offset from, cut to what the block really holds. With cbFormat 100,
  // from 88 and n 40, only 12 bytes are taken; an offset at or past the end leaves the result
  // empty.
  auto tail = [&](size_t from, size_t n) {
    if (from < mt.cbFormat) {
      n = std::min(n, static_cast<size_t>(mt.cbFormat) - from);
      out.assign(mt.pbFormat + from, mt.pbFormat + from + n);
    }
  };
  // Measured to the start of the trailing array, not with sizeof, so a block with an empty
  // sequence header passes. The count read next lies before that offset and is covered by the same
  // test.
  if (mt.formattype == FORMAT_MPEGVideo && mt.cbFormat >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
    DWORD n = 0;
    std::memcpy(&n, mt.pbFormat + offsetof(MPEG1VIDEOINFO, cbSequenceHeader), 4);
    tail(offsetof(MPEG1VIDEOINFO, bSequenceHeader), n);
  } else if (mt.formattype == FORMAT_MPEG2Video && mt.cbFormat >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    DWORD n = 0;
    std::memcpy(&n, mt.pbFormat + offsetof(MPEG2VIDEOINFO, cbSequenceHeader), 4);
    tail(offsetof(MPEG2VIDEOINFO, dwSequenceHeader), n);
  } else if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX w;
    std::memcpy(&w, mt.pbFormat, sizeof w);
    // MPEG1WAVEFORMAT's fields are not setup bytes.
    if (w.wFormatTag != WAVE_FORMAT_MPEG && w.wFormatTag != WAVE_FORMAT_MPEGLAYER3) tail(sizeof w, w.cbSize);
  } else if (mt.formattype == FORMAT_VideoInfo) {
    // No count is stored for these bytes, so the whole block size is passed and tail cuts it to
    // the remainder.
    tail(sizeof(VIDEOINFOHEADER), mt.cbFormat);
  } else if (mt.formattype == FORMAT_VideoInfo2) {
    tail(sizeof(VIDEOINFOHEADER2), mt.cbFormat);
  }
  return out;
}

// Picks the table entry closest in frames per second. A frame time of 400000 is 25 fps and gives
// 25/1; 1000000 is 10 fps, below the table, and gives the lowest entry, 24000/1001.
AVRational MpegFrameRate(REFERENCE_TIME frameTime) {
  static const AVRational kRates[] = {{24000, 1001}, {24, 1}, {25, 1},    {30000, 1001},
                                      {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
  // An unknown frame time also has to be caught here because the next line divides by it.
  if (frameTime <= 0) return {30000, 1001};
  const double fps = 1e7 / static_cast<double>(frameTime);
  AVRational best = kRates[0];
  for (const auto& r : kRates)
    if (std::fabs(av_q2d(r) - fps) < std::fabs(av_q2d(best) - fps)) best = r;
  return best;
}

AVCodecID CodecOfType(const AM_MEDIA_TYPE& mt) {
  const GUID& s = mt.subtype;
  if (s == MEDIASUBTYPE_MPEG1Payload || s == MEDIASUBTYPE_MPEG1Packet) {
    // These subtypes serve both audio and video, so the major type decides.
    return mt.majortype == MEDIATYPE_Audio ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MPEG1VIDEO;
  }
  if (s == MEDIASUBTYPE_MPEG1Video) return AV_CODEC_ID_MPEG1VIDEO;
  if (s == MEDIASUBTYPE_MPEG2_VIDEO) return AV_CODEC_ID_MPEG2VIDEO;
  // MPEG audio of any layer: the decoder reads the layer from each frame header.
  if (s == MEDIASUBTYPE_MPEG1Audio || s == MEDIASUBTYPE_MPEG2_AUDIO || s == MEDIASUBTYPE_MPEG_AUDIO_PAYLOAD)
    return AV_CODEC_ID_MP2;
  if (s == MEDIASUBTYPE_MP3) return AV_CODEC_ID_MP3;
  if (s == MEDIASUBTYPE_H264 || s == MEDIASUBTYPE_AVC1) return AV_CODEC_ID_H264;
  if (s == MEDIASUBTYPE_RAW_AAC1) return AV_CODEC_ID_AAC;
  // All of these name MPEG-4 Part 2 video. MP43 and MP42 below are different bitstreams and need
  // their own decoders.
  if (s == MEDIASUBTYPE_FMP4 || s == MEDIASUBTYPE_XVID || s == MEDIASUBTYPE_DIVX || s == MEDIASUBTYPE_DX50 ||
      s == MEDIASUBTYPE_MP4S_VIDEO || s == MEDIASUBTYPE_M4S2)
    return AV_CODEC_ID_MPEG4;
  if (s == MEDIASUBTYPE_MP43) return AV_CODEC_ID_MSMPEG4V3;
  if (s == MEDIASUBTYPE_MP42) return AV_CODEC_ID_MSMPEG4V2;
  if (s == MEDIASUBTYPE_WMV1) return AV_CODEC_ID_WMV1;
  if (s == MEDIASUBTYPE_WMV2) return AV_CODEC_ID_WMV2;
  // These subtypes are made from a wave format tag instead of a FOURCC. MakeStreamType writes the
  // same two tags.
  if (s == FourccSubtype(0x0161)) return AV_CODEC_ID_WMAV2;
  if (s == FourccSubtype(0x0160)) return AV_CODEC_ID_WMAV1;
  return AV_CODEC_ID_NONE;
}

// Fills the type step by step, so after a false return *mt may be partly set and must not be used.
bool MakeStreamType(const AVCodecParameters& p, AVRational frameRate, CMediaType* mt) {
  *mt = CMediaType();
  const uint8_t* extra = p.extradata;
  // Null extradata or a size of 0 or less counts as no setup bytes, and the copies further down
  // are then skipped.
  const size_t extraSize = p.extradata && p.extradata_size > 0 ? std::min(p.extradata_size, 1 << 16) : 0;
  if (p.codec_type == AVMEDIA_TYPE_VIDEO) {
    if (p.width <= 0 || p.height <= 0) return false;
    // Rounds to the nearest 100 ns unit: 25/1 gives 400000 and 30000/1001 gives 333667. An unknown
    // rate becomes 0, which also avoids dividing by zero.
    const REFERENCE_TIME frame =
        frameRate.num > 0 && frameRate.den > 0 ? static_cast<REFERENCE_TIME>(1e7 / av_q2d(frameRate) + 0.5) : 0;
    VIDEOINFOHEADER v{};
    v.rcSource = {0, 0, p.width, p.height};
    v.rcTarget = v.rcSource;
    // A negative bit rate is raised to 0 first, since the cast to DWORD would turn it into a huge
    // number.
    v.dwBitRate = static_cast<DWORD>(std::max<int64_t>(p.bit_rate, 0));
    v.AvgTimePerFrame = frame;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = p.width;
    v.bmiHeader.biHeight = p.height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 24;
    mt->SetType(&MEDIATYPE_Video);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();
    if (p.codec_id == AV_CODEC_ID_MPEG1VIDEO) {
      mt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
      mt->SetFormatType(&FORMAT_MPEGVideo);
      MPEG1VIDEOINFO m{};
      m.hdr = v;
      m.cbSequenceHeader = static_cast<DWORD>(extraSize);
      BYTE* b = mt->AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(static_cast<ULONG>(extraSize)));
      if (!b) return false;
      // Stops at bSequenceHeader because the struct's array member is only a placeholder; the real
      // setup bytes start at that offset.
      std::memcpy(b, &m, offsetof(MPEG1VIDEOINFO, bSequenceHeader));
      if (extraSize) std::memcpy(b + offsetof(MPEG1VIDEOINFO, bSequenceHeader), extra, extraSize);
      return true;
    }
    if (p.codec_id == AV_CODEC_ID_MPEG2VIDEO) {
      mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
      mt->SetFormatType(&FORMAT_MPEG2Video);
      // VIDEOINFOHEADER2 is laid out differently from VIDEOINFOHEADER, so the fields are carried
      // over one at a time.
      MPEG2VIDEOINFO m{};
      m.hdr.rcSource = v.rcSource;
      m.hdr.rcTarget = v.rcTarget;
      m.hdr.dwBitRate = v.dwBitRate;
      m.hdr.AvgTimePerFrame = frame;
      m.hdr.dwPictAspectRatioX = 4;
      m.hdr.dwPictAspectRatioY = 3;
      m.hdr.bmiHeader = v.bmiHeader;
      m.cbSequenceHeader = static_cast<DWORD>(extraSize);
      BYTE* b = mt->AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(static_cast<ULONG>(extraSize)));
      if (!b) return false;
      std::memcpy(b, &m, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
      if (extraSize) std::memcpy(b + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), extra, extraSize);
      return true;
    }
    DWORD fourcc = 0;
    // Each FOURCC chosen here is one that CodecOfType maps back to the same codec. A new codec
    // needs an entry in both places.
    switch (p.codec_id) {
      case AV_CODEC_ID_H264: fourcc = MakeFourcc('H', '2', '6', '4'); break;
      case AV_CODEC_ID_MPEG4: fourcc = MakeFourcc('F', 'M', 'P', '4'); break;
      case AV_CODEC_ID_MSMPEG4V3: fourcc = MakeFourcc('M', 'P', '4', '3'); break;
      case AV_CODEC_ID_MSMPEG4V2: fourcc = MakeFourcc('M', 'P', '4', '2'); break;
      case AV_CODEC_ID_WMV1: fourcc = MakeFourcc('W', 'M', 'V', '1'); break;
      case AV_CODEC_ID_WMV2: fourcc = MakeFourcc('W', 'M', 'V', '2'); break;
      default: return false;
    }
    const GUID sub = FourccSubtype(fourcc);
    mt->SetSubtype(&sub);
    mt->SetFormatType(&FORMAT_VideoInfo);
    // The FOURCC appears both in the subtype and in biCompression, and the two have to agree.
    v.bmiHeader.biCompression = fourcc;
    BYTE* b = mt->AllocFormatBuffer(static_cast<ULONG>(sizeof v + extraSize));
    if (!b) return false;
    std::memcpy(b, &v, sizeof v);
    if (extraSize) std::memcpy(b + sizeof v, extra, extraSize);
    return true;
  }
  // Subtitle, data and other streams end here.
  if (p.codec_type != AVMEDIA_TYPE_AUDIO) return false;
  const int channels = p.ch_layout.nb_channels;
  if (channels < 1 || channels > 8 || p.sample_rate <= 0) return false;
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX w{};
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = static_cast<DWORD>(p.sample_rate);
  w.nAvgBytesPerSec = static_cast<DWORD>(std::max<int64_t>(p.bit_rate, 0) / 8);
  w.nBlockAlign = static_cast<WORD>(p.block_align > 0 ? p.block_align : 1);
  if (p.codec_id == AV_CODEC_ID_MP1 || p.codec_id == AV_CODEC_ID_MP2) {
    mt->SetSubtype(&MEDIASUBTYPE_MPEG_AUDIO_PAYLOAD);
    MPEG1WAVEFORMAT m{};
    m.wfx = w;
    m.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    // Counts the MPEG fields that follow WAVEFORMATEX. They are no codec setup data, which is why
    // FormatExtraData passes over this tag.
    m.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    m.fwHeadLayer = p.codec_id == AV_CODEC_ID_MP1 ? 1 : 2;
    m.dwHeadBitrate = static_cast<DWORD>(std::max<int64_t>(p.bit_rate, 0));
    m.fwHeadMode = channels == 2 ? 1 : 8;
    return mt->SetFormat(reinterpret_cast<const BYTE*>(&m), sizeof m);
  }
  WORD tag = 0;
  GUID sub{};
  switch (p.codec_id) {
    case AV_CODEC_ID_MP3: tag = WAVE_FORMAT_MPEGLAYER3; break;
    case AV_CODEC_ID_AAC: tag = WAVE_FORMAT_RAW_AAC1; break;
    case AV_CODEC_ID_WMAV1: tag = 0x0160; break;
    case AV_CODEC_ID_WMAV2: tag = 0x0161; break;
    case AV_CODEC_ID_PCM_S16LE:
      tag = WAVE_FORMAT_PCM;
      // PCM sizes follow from the channel count, not from the demuxer's values: 44100 Hz stereo
      // gives 4 bytes a block and 176400 bytes a second.
      w.wBitsPerSample = 16;
      w.nBlockAlign = static_cast<WORD>(2 * channels);
      w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
      break;
    default: return false;
  }
  // One tag makes both the subtype and wFormatTag, so a reader can go by either.
  sub = FourccSubtype(tag);
  mt->SetSubtype(&sub);
  w.wFormatTag = tag;
  w.cbSize = static_cast<WORD>(extraSize);
  BYTE* b = mt->AllocFormatBuffer(static_cast<ULONG>(sizeof w + extraSize));
  if (!b) return false;
  std::memcpy(b, &w, sizeof w);
  if (extraSize) std::memcpy(b + sizeof w, extra, extraSize);
  // Of the codecs handled here only PCM has samples of a fixed size.
  if (tag == WAVE_FORMAT_PCM) mt->SetSampleSize(w.nBlockAlign);
  return true;
}

}  // namespace pel::media
