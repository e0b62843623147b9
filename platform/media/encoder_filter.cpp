/*
 * Encodes uncompressed pictures or PCM through libavcodec as a transform filter, one table entry
 * for each encoder class. GetMediaType derives the output type from the connected input and the
 * settings, and StartStreaming opens the encoder to match it. Receive passes a sample to
 * EncodePicture or EncodeAudio; sound is resampled and gathered in a FIFO until SendAudioFrames
 * can cut whole frames, and Drain delivers the packets that come out. EndOfStream empties the
 * resampler, FIFO and encoder in that order. Settings can change at any time, but a running
 * encoder keeps its own until OpenEncoder runs again.
 */
#include "platform/media/encoder_filter.h"

#include "platform/win/codepage.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

namespace {

// FindEncoderKind looks entries up by CLSID, so entries may share a codec but not a CLSID. The
// last number is the default MPEG version; where it is 0 the constructor takes 1.
const EncoderKind kKinds[] = {
    {&CLSID_MpegVideoEncoder, u"MPEG Video Encoder", EncoderCodec::MpegVideo, true, true, false, 0, 6000, 2},
    {&CLSID_MpegVideoEncoderLive, u"MPEG Video Encoder", EncoderCodec::MpegVideo, true, true, false, 0, 6000, 2},
    {&CLSID_MpegAudioEncoder, u"VELMORA MPEG Audio Layer-2 Encoder", EncoderCodec::MpegAudioLayer2, false, true,
     false, 0, 192, 1},
    {&CLSID_MpegAudioEncoderLive, u"MPEG Audio Encoder", EncoderCodec::MpegAudioLayer2, false, true, false, 0, 192,
     1},
    {&CLSID_Mp3AudioEncoder, u"VELMORA MPEG Audio Layer-3 Encoder", EncoderCodec::Mp3, false, true, false, 0, 128, 1},
    {&CLSID_H264VideoEncoder, u"AVC/H.264 Video Encoder", EncoderCodec::H264, true, false, false, 0, 2000, 0},
    {&CLSID_AacAudioEncoder, u"AAC Encoder", EncoderCodec::Aac, false, false, false, 0, 128, 0},
    {&CLSID_Mpeg4Compressor, u"MPEG-4 Video Compressor", EncoderCodec::Mpeg4, true, false, true,
     MakeFourcc('F', 'M', 'P', '4'), 1500, 0},
    {&CLSID_MsMpeg4V3Compressor, u"MPEG-4 V3 Video Compressor", EncoderCodec::MsMpeg4V3, true, false, true,
     MakeFourcc('M', 'P', '4', '3'), 1500, 0},
    {&CLSID_MsMpeg4V2Compressor, u"MPEG-4 V2 Video Compressor", EncoderCodec::MsMpeg4V2, true, false, true,
     MakeFourcc('M', 'P', '4', '2'), 1500, 0},
    // Inside the ASF writer only.
    {&CLSID_Wmv1EncoderInside, u"Windows Media Video 7 Encoder", EncoderCodec::Wmv1, true, false, false,
     MakeFourcc('W', 'M', 'V', '1'), 1000, 0},
    {&CLSID_Wmv2EncoderInside, u"Windows Media Video 8 Encoder", EncoderCodec::Wmv2, true, false, false,
     MakeFourcc('W', 'M', 'V', '2'), 1000, 0},
    {&CLSID_Wma2EncoderInside, u"Windows Media Audio Encoder", EncoderCodec::Wma2, false, false, false, 0, 128, 0},
};

// Layer-2 bit rates of MPEG-1 (kbit/s).
constexpr DWORD kLayer2Rates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// Layer 3 differs at both ends of the list: 40 is allowed here and not in Layer 2, 384 there and
// not here.
constexpr DWORD kLayer3Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// The MPEG audio layers need an exact table entry, the other codecs a range: 200 kbit/s is refused
// for MP3 and accepted for AAC. The upper limit of 80000 also keeps the rate times 1000 within a
// DWORD.
bool BitrateAllowed(EncoderCodec c, DWORD kbps) {
  switch (c) {
    case EncoderCodec::MpegAudioLayer2: return std::find(std::begin(kLayer2Rates), std::end(kLayer2Rates), kbps) != std::end(kLayer2Rates);
    case EncoderCodec::Mp3: return std::find(std::begin(kLayer3Rates), std::end(kLayer3Rates), kbps) != std::end(kLayer3Rates);
    case EncoderCodec::Aac: return kbps >= 16 && kbps <= 512;
    case EncoderCodec::Wma2: return kbps >= 8 && kbps <= 384;
    default: return kbps >= 100 && kbps <= 80000;
  }
}

// Gives FFmpeg's encoder names; mpeg2 matters for MpegVideo alone. libx264 and libmp3lame are
// external libraries that an FFmpeg build may lack, so the lookup of a name can still come back
// null.
const char* EncoderName(EncoderCodec c, bool mpeg2) {
  switch (c) {
    case EncoderCodec::MpegVideo: return mpeg2 ? "mpeg2video" : "mpeg1video";
    case EncoderCodec::H264: return "libx264";
    case EncoderCodec::Mpeg4: return "mpeg4";
    case EncoderCodec::MsMpeg4V3: return "msmpeg4";
    case EncoderCodec::MsMpeg4V2: return "msmpeg4v2";
    case EncoderCodec::Wmv1: return "wmv1";
    case EncoderCodec::Wmv2: return "wmv2";
    case EncoderCodec::MpegAudioLayer2: return "mp2";
    case EncoderCodec::Mp3: return "libmp3lame";
    case EncoderCodec::Aac: return "aac";
    case EncoderCodec::Wma2: return "wmav2";
  }
  return "";
}

// The sample rate the encoder codes: the input's when it can, else its nearest.
int CodedRate(const AVCodec* codec, int rate) {
  // An encoder without a list states no limits, so the input's rate is kept.
  if (!codec || !codec->supported_samplerates) return rate;
  int best = 0;
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == rate) return rate;
    // On a tie the earlier entry stays. With 44100, 48000 and 32000 on offer, 50000 gives 48000,
    // being 2000 away against 5900.
    if (!best || std::abs(*r - rate) < std::abs(best - rate)) best = *r;
  }
  return best ? best : rate;
}

// The position in the table is the rate index of an AudioSpecificConfig: 48000 gives 3. A rate
// that is not listed gives 4, the place of 44100.
int AacRateIndex(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return 4;
}

// Writes the format block with the extra bytes directly behind it. There is no result code: after
// a failed allocation the type simply has no block, which Format() shows.
template <typename T>
void PutFormat(CMediaType* mt, const T& block, const uint8_t* extra = nullptr, size_t extraSize = 0) {
  BYTE* p = mt->AllocFormatBuffer(static_cast<ULONG>(sizeof block + extraSize));
  if (!p) return;
  std::memcpy(p, &block, sizeof block);
  if (extraSize) std::memcpy(p + sizeof block, extra, extraSize);
}

}  // namespace

const EncoderKind* FindEncoderKind(REFCLSID clsid) {
  for (const auto& s : kKinds)
    if (*s.clsid == clsid) return &s;
  return nullptr;
}
std::span<const EncoderKind> EncoderKinds() { return kKinds; }

CAvEncoderFilter::CAvEncoderFilter(const EncoderKind& kind, IUnknown* outer, HRESULT* hr)
    : CTransformFilter("FFmpeg encoder", outer, *kind.clsid), kind_(kind) {
  InitAv();
  // SetSettings accepts versions 1 and 2 only, so kinds without a default version start at 1 and
  // GetSettings returns values that can be set again.
  settings_ = MpegEncoderSettings{kind.defaultKbps, kind.defaultVersion ? kind.defaultVersion : 1, 0, 0};
  m_pName = kind.name;
}

CAvEncoderFilter::~CAvEncoderFilter() { CloseEncoder(); }

// The class implements all of these interfaces, but each is shown just for the kinds it fits; for
// the others the query fails as if it did not exist.
HRESULT CAvEncoderFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMpegEncoderConfig::kIid) {
    if (!kind_.mpegConfig) return E_NOINTERFACE;
    return GetInterface(static_cast<IMpegEncoderConfig*>(this), object);
  }
  if (iid == IAMVfwCompressDialogs::kIid) {
    if (!kind_.compressState) return E_NOINTERFACE;
    return GetInterface(static_cast<IAMVfwCompressDialogs*>(this), object);
  }
  if (iid == IMpegEncoderGroups::kIid) {
    if (kind_.codec != EncoderCodec::MpegVideo) return E_NOINTERFACE;
    return GetInterface(static_cast<IMpegEncoderGroups*>(this), object);
  }
  return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CAvEncoderFilter::SetClosedGroups(BOOL closed) {
  // SetUpPictures reads this when the encoder opens, so a change during a run waits for the next
  // opening.
  closedGroups_ = closed != FALSE;
  return S_OK;
}

HRESULT CAvEncoderFilter::GetClosedGroups(BOOL* closed) {
  if (!closed) return E_POINTER;
  *closed = closedGroups_ ? TRUE : FALSE;
  return S_OK;
}

// Returns a copy made under the lock, so a caller works with one consistent set while another
// thread stores a new one.
MpegEncoderSettings CAvEncoderFilter::Current() const {
  std::lock_guard l(settingsLock_);
  return settings_;
}

HRESULT CAvEncoderFilter::SetSettings(const DWORD* values) {
  if (!values) return E_POINTER;
  MpegEncoderSettings s;
  // No length comes with values: the caller must supply a whole MpegEncoderSettings. It is checked
  // in a local copy, so refused values leave the current ones in place.
  std::memcpy(&s, values, sizeof s);
  if (!BitrateAllowed(kind_.codec, s.bitrateKbps) || (s.mpegVersion != 1 && s.mpegVersion != 2) || s.reserved != 0 ||
      s.vbr > 1) {
    PEL_TRACE(media, "encoder settings refused: %u kbit/s, version %u, %u, vbr %u", s.bitrateKbps, s.mpegVersion,
              s.reserved, s.vbr);
    return E_INVALIDARG;
  }
  std::lock_guard l(settingsLock_);
  settings_ = s;
  return S_OK;
}

// Changes the rate and key frame interval and leaves the MPEG version and vbr as they are. The
// interval counts pictures, 1 to 600.
HRESULT CAvEncoderFilter::SetRate(DWORD kbps, DWORD keyInterval) {
  if (!BitrateAllowed(kind_.codec, kbps) || keyInterval < 1 || keyInterval > 600) return E_INVALIDARG;
  std::lock_guard l(settingsLock_);
  settings_.bitrateKbps = kbps;
  keyInterval_ = keyInterval;
  return S_OK;
}

HRESULT CAvEncoderFilter::GetSettings(DWORD* values) {
  if (!values) return E_POINTER;
  const MpegEncoderSettings s = Current();
  std::memcpy(values, &s, sizeof s);
  return S_OK;
}

HRESULT CAvEncoderFilter::ShowDialog(int dialog, HWND) {
  // No dialog exists; the queries say so.
  if (dialog == VfwCompressDialog_QueryConfig || dialog == VfwCompressDialog_QueryAbout) return S_FALSE;
  return E_NOTIMPL;
}

namespace {
// Opens every saved state, so that SetState can turn away bytes of another origin.
constexpr DWORD kStateMagic = MakeFourcc('P', 'M', 'C', '1');
// Four DWORDs of 4 bytes. The arrays in GetState and SetState must keep to this size.
constexpr int kStateSize = 16;
}  // namespace

HRESULT CAvEncoderFilter::GetState(void* state, int* size) {
  if (!size) return E_POINTER;
  // A null state asks for the size alone, so a caller can allocate before calling again.
  if (!state) {
    *size = kStateSize;
    return S_OK;
  }
  if (*size < kStateSize) return E_INVALIDARG;
  const MpegEncoderSettings s = Current();
  // The order is the stored layout, and SetState reads it back by position: tag, codec code,
  // kbit/s, key frame interval.
  DWORD v[4] = {kStateMagic, kind_.fourcc, s.bitrateKbps, keyInterval_};
  std::memcpy(state, v, sizeof v);
  *size = kStateSize;
  return S_OK;
}

HRESULT CAvEncoderFilter::SetState(void* state, int size) {
  if (!state) return E_POINTER;
  DWORD v[4] = {};
  if (size != kStateSize) return E_INVALIDARG;
  std::memcpy(v, state, sizeof v);
  // The codec code ties a state to its kind: one saved by the V3 compressor is refused by V2. The
  // limits are those of SetRate, and nothing is stored until all of them hold.
  if (v[0] != kStateMagic || v[1] != kind_.fourcc || !BitrateAllowed(kind_.codec, v[2]) || v[3] < 1 || v[3] > 600)
    return E_INVALIDARG;
  std::lock_guard l(settingsLock_);
  settings_.bitrateKbps = v[2];
  keyInterval_ = v[3];
  return S_OK;
}

HRESULT CAvEncoderFilter::CheckInputType(const CMediaType* mt) {
  if (kind_.video) {
    PictureFormat f;
    return ReadPictureFormat(*mt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  PcmFormat f;
  return ReadPcmFormat(*mt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Once the output is connected its agreed type decides, so a later change of the version setting
// cannot make the stream differ from what downstream accepted. Before that the setting decides.
bool CAvEncoderFilter::OutputIsMpeg2() const {
  if (m_pOutput && m_pOutput->IsConnected()) {
    const GUID& s = m_pOutput->CurrentMediaType().subtype;
    return s == MEDIASUBTYPE_MPEG2_VIDEO || s == MEDIASUBTYPE_MPEG2_AUDIO;
  }
  return Current().mpegVersion == 2;
}

// Offers a single type, at position 0. It depends on the connected input and the settings of the
// moment, and CheckTransform calls it to have something to compare with.
HRESULT CAvEncoderFilter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  const CMediaType& in = m_pInput->CurrentMediaType();
  const MpegEncoderSettings s = Current();
  *mt = CMediaType();
  if (kind_.video) {
    PictureFormat pf;
    if (!ReadPictureFormat(in, &pf)) return E_UNEXPECTED;
    // MPEG video takes its rate from MpegFrameRate, as does input without a frame time; other
    // codecs keep the input's own. 25 pictures a second give 400000, 30000/1001 gives 333667.
    const REFERENCE_TIME frame =
        kind_.codec == EncoderCodec::MpegVideo || pf.frameTime == 0
            ? static_cast<REFERENCE_TIME>(1e7 / av_q2d(MpegFrameRate(pf.frameTime)) + 0.5)
            : pf.frameTime;
    mt->SetType(&MEDIATYPE_Video);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();
    VIDEOINFOHEADER v{};
    v.rcSource = {0, 0, pf.width, pf.height};
    v.rcTarget = v.rcSource;
    v.dwBitRate = s.bitrateKbps * 1000;
    v.AvgTimePerFrame = frame;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = pf.width;
    v.bmiHeader.biHeight = pf.height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 24;
    v.bmiHeader.biSizeImage = static_cast<DWORD>(pf.width * pf.height * 3);
    if (kind_.codec == EncoderCodec::MpegVideo && s.mpegVersion == 1) {
      mt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
      mt->SetFormatType(&FORMAT_MPEGVideo);
      MPEG1VIDEOINFO m{};
      m.hdr = v;
      m.hdr.bmiHeader.biCompression = 0;
      // Sized for no sequence header bytes: none exist before the encoder has run.
      BYTE* p = mt->AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(0));
      if (!p) return E_OUTOFMEMORY;
      std::memcpy(p, &m, SIZE_MPEG1VIDEOINFO(0));
    } else if (kind_.codec == EncoderCodec::MpegVideo) {
      mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
      mt->SetFormatType(&FORMAT_MPEG2Video);
      MPEG2VIDEOINFO m{};
      m.hdr.rcSource = v.rcSource;
      m.hdr.rcTarget = v.rcTarget;
      m.hdr.dwBitRate = v.dwBitRate;
      m.hdr.AvgTimePerFrame = frame;
      m.hdr.dwPictAspectRatioX = 4;
      m.hdr.dwPictAspectRatioY = 3;
      m.hdr.bmiHeader = v.bmiHeader;
      m.dwProfile = 4;  // main profile
      m.dwLevel = 8;    // main level
      BYTE* p = mt->AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(0));
      if (!p) return E_OUTOFMEMORY;
      std::memcpy(p, &m, SIZE_MPEG2VIDEOINFO(0));
    } else {
      // The H.264 table entry has 0 for its code, so it is given here; the other codecs reaching
      // this branch use their table's.
      const DWORD fourcc = kind_.codec == EncoderCodec::H264 ? MakeFourcc('H', '2', '6', '4') : kind_.fourcc;
      const GUID sub = FourccSubtype(fourcc);
      mt->SetSubtype(&sub);
      mt->SetFormatType(&FORMAT_VideoInfo);
      v.bmiHeader.biCompression = fourcc;
      // H.264's parameter sets and the Windows Media codecs' setup bytes follow the header,
      // for multiplexers that need them before the first picture.
      const bool setupBytes = kind_.codec == EncoderCodec::H264 || kind_.codec == EncoderCodec::Wmv1 || kind_.codec == EncoderCodec::Wmv2;
      // This opens a whole encoder for a moment, so asking for the type costs more with these
      // codecs. When it fails the type goes out without setup bytes.
      const std::vector<uint8_t> setup = setupBytes ? ProbeSetupBytes(pf) : std::vector<uint8_t>();
      PutFormat(mt, v, setup.data(), setup.size());
    }
    return mt->Format() ? S_OK : E_OUTOFMEMORY;
  }
  PcmFormat pcm;
  if (!ReadPcmFormat(in, &pcm)) return E_UNEXPECTED;
  const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(kind_.codec, false));
  const int rate = CodedRate(codec, pcm.rate);
  // More than two channels are announced as two. OpenEncoder takes its channel count from this
  // type, and the resampler mixes the input down to it.
  const int channels = std::min(pcm.channels, 2);
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetVariableSize();
  WAVEFORMATEX w{};
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = static_cast<DWORD>(rate);
  // Kilobits to bytes per second: 192 kbit/s gives 24000.
  w.nAvgBytesPerSec = s.bitrateKbps * 1000 / 8;
  w.nBlockAlign = 1;
  if (kind_.codec == EncoderCodec::MpegAudioLayer2) {
    // The version setting picks the subtype only; both go to the same encoder.
    mt->SetSubtype(s.mpegVersion == 2 ? &MEDIASUBTYPE_MPEG2_AUDIO : &MEDIASUBTYPE_MPEG_AUDIO_PAYLOAD);
    MPEG1WAVEFORMAT m{};
    m.wfx = w;
    m.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    // cbSize counts the bytes that follow the plain WAVEFORMATEX.
    m.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    m.fwHeadLayer = 2;  // ACM_MPEG_LAYER2
    m.dwHeadBitrate = s.bitrateKbps * 1000;
    m.fwHeadMode = channels == 2 ? 1 : 8;  // stereo / single channel
    m.fwHeadFlags = 0x10;                  // ACM_MPEG_ID_MPEG1
    PutFormat(mt, m);
  } else if (kind_.codec == EncoderCodec::Mp3) {
    mt->SetSubtype(&MEDIASUBTYPE_MP3);
    w.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    w.cbSize = 12;
#pragma pack(push, 1)
    struct {
      WORD id, flags, blockSize, framesPerBlock, codecDelay;
      WORD pad;
    } extra{1, 2, static_cast<WORD>(144 * s.bitrateKbps * 1000 / rate), 1, 1393, 0};
#pragma pack(pop)
    PutFormat(mt, w, reinterpret_cast<const uint8_t*>(&extra), 10);
    mt->Format()[sizeof w - 2] = 10;  // cbSize: the ten bytes above
  } else if (kind_.codec == EncoderCodec::Wma2) {
    // Windows Media Audio v2: its setup bytes are those the encoder makes.
    mt->SetSubtype(&MEDIASUBTYPE_WMAUDIO2);
    w.wFormatTag = 0x0161;
    w.wBitsPerSample = 16;
    std::vector<uint8_t> setup;
    if (codec) {
      // A throwaway encoder with the same rate, channels and bit rate, since the setup bytes and
      // block size exist only after opening. If it does not open, setup stays empty and
      // nBlockAlign stays 1.
      CodecContextPtr probe(avcodec_alloc_context3(codec));
      if (probe) {
        probe->sample_rate = rate;
        probe->bit_rate = static_cast<int64_t>(s.bitrateKbps) * 1000;
        probe->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&probe->ch_layout, channels);
        if (avcodec_open2(probe.get(), codec, nullptr) >= 0 && probe->extradata) {
          setup.assign(probe->extradata, probe->extradata + probe->extradata_size);
          w.nBlockAlign = static_cast<WORD>(probe->block_align);
        }
      }
    }
    w.cbSize = static_cast<WORD>(setup.size());
    PutFormat(mt, w, setup.data(), setup.size());
  } else {  // AAC: raw frames, the AudioSpecificConfig after the structure
    mt->SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    w.wFormatTag = WAVE_FORMAT_RAW_AAC1;
    w.cbSize = 2;
    // Five bits of object type 2 (AAC LC), four of rate index, four of channels. 44100 Hz stereo
    // is 4096 + 512 + 16 = 0x1210, stored high byte first as 0x12 0x10.
    const unsigned asc = (2u << 11) | (static_cast<unsigned>(AacRateIndex(rate)) << 7) | (static_cast<unsigned>(channels) << 3);
    const uint8_t bytes[2] = {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)};
    PutFormat(mt, w, bytes, 2);
  }
  return mt->Format() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAvEncoderFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (FAILED(CheckInputType(in))) return VFW_E_TYPE_NOT_ACCEPTED;
  CMediaType mine;
  // The comparison type is built from the connected input, not from in, so without an input
  // connection every output is refused.
  if (GetMediaType(0, &mine) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  if (out->majortype != mine.majortype || out->subtype != mine.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  // An open format type passes here, but the format block must still be long enough for the check
  // below.
  if (out->formattype != GUID_NULL && out->formattype != mine.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
  // The encoder reads its output format when it starts: a type without one (a downstream
  // pin's bare proposal) is not one it can run with.
  if (mine.FormatLength() != 0 && (!out->pbFormat || out->cbFormat < mine.FormatLength())) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAvEncoderFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Drain fails on a packet larger than its buffer, so the size has a floor of 262144 bytes and
  // grows with the picture at 2 bytes a pixel: 352x288 stays at the floor, 720x576 asks for
  // 829440.
  LONG size = 256 * 1024;
  if (kind_.video) {
    PictureFormat pf;
    if (ReadPictureFormat(m_pInput->CurrentMediaType(), &pf)) size = std::max<LONG>(size, pf.width * pf.height * 2);
  }
  ALLOCATOR_PROPERTIES want{std::max<LONG>(request->cBuffers, 4), std::max(request->cbBuffer, size), 1, 0}, got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than it was asked for; less than size cannot be worked with.
  return got.cbBuffer < size ? E_FAIL : S_OK;
}

// Traces the step and returns hr unchanged, so callers can return its result directly. It sends no
// event to the graph; Receive does that.
HRESULT CAvEncoderFilter::Fail(HRESULT hr, const char* what) {
  std::string name;
  pel::Utf16ToUtf8(kind_.name, name);
  PEL_TRACE(media, "%s: %s failed: 0x%08x", name.c_str(), what, static_cast<unsigned>(hr));
  return hr;
}

// Also runs on an encoder that is already closed. With codec_ empty, Receive answers
// VFW_E_WRONG_STATE and EndOfStream has nothing to flush.
void CAvEncoderFilter::CloseEncoder() {
  codec_.reset();
  frame_.reset();
  packet_.reset();
  scaler_.reset();
  resampler_.reset();
  fifo_.reset();
}

// Shared by OpenEncoder and ProbeSetupBytes, so the setup bytes in the media type come from the
// same parameters as the stream. It must run before avcodec_open2, which reads these fields.
void CAvEncoderFilter::SetUpPictures(AVCodecContext* c, const PictureFormat& picture, bool mpeg2,
                                     const MpegEncoderSettings& s) const {
  const int64_t bps = static_cast<int64_t>(s.bitrateKbps) * 1000;
  c->bit_rate = bps;
  c->width = picture.width;
  c->height = picture.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // The same choice as for the frame time in GetMediaType, so type and stream agree. Other codecs
  // get a fraction from the frame time: 400000 becomes 25/1.
  const AVRational rate = kind_.codec == EncoderCodec::MpegVideo || picture.frameTime == 0
                              ? MpegFrameRate(picture.frameTime)
                              : av_d2q(1e7 / static_cast<double>(picture.frameTime), 120000);
  c->framerate = rate;
  // One tick is one picture: at 25 a second, a picture 1 s after the first gets time stamp 25.
  c->time_base = av_inv_q(rate);
  c->gop_size = static_cast<int>(keyInterval_);
  c->max_b_frames = 0;  // samples leave in presentation order
  c->sample_aspect_ratio = AVRational{1, 1};
  if (kind_.codec == EncoderCodec::MpegVideo) {
    // Half a second of stream in bits, held within limits for each version. MPEG-2 at 6000 kbit/s
    // gets 3000000; MPEG-1 at 600 would get 300000 and is raised to 327680.
    const int64_t buffer = mpeg2 ? std::clamp<int64_t>(bps / 2, 1835008, 9781248) : std::clamp<int64_t>(bps / 2, 327680, 3670016);
    c->rc_buffer_size = static_cast<int>(buffer);
    // The rate is a ceiling, not a floor: stuffing small pictures up to a high rate fails.
    c->rc_max_rate = s.vbr ? bps * 3 / 2 : bps;
    // The rate control starts with the buffer three quarters full: 2250000 of 3000000 bits.
    c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    if (closedGroups_) {
      // Closed groups come at the key frame interval only: the encoder makes no extra
      // group at a change of scene while its groups are closed.
      c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
      av_opt_set_int(c, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
    }
  } else if (kind_.codec == EncoderCodec::H264) {
    // These are options of the encoder itself, kept in its private data, and count only if set
    // before it opens.
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "profile", "main", 0);
  }
}

// Opens an encoder of its own and leaves codec_ alone, so it can run while types are being
// negotiated. Any failure gives an empty vector.
std::vector<uint8_t> CAvEncoderFilter::ProbeSetupBytes(const PictureFormat& picture) const {
  const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(kind_.codec, false));
  if (!codec) return {};
  CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return {};
  SetUpPictures(c.get(), picture, false, Current());
  // Makes the encoder put its parameter sets into extradata. Without the flag H.264 would write
  // them into the stream and leave nothing to copy here.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(c.get(), codec, nullptr) < 0 || !c->extradata) return {};
  return std::vector<uint8_t>(c->extradata, c->extradata + c->extradata_size);
}

HRESULT CAvEncoderFilter::OpenEncoder() {
  // Every opening starts from nothing, so EndFlush can call this on a running encoder.
  CloseEncoder();
  const MpegEncoderSettings s = Current();
  const bool mpeg2 = kind_.codec == EncoderCodec::MpegVideo ? OutputIsMpeg2() : s.mpegVersion == 2;
  const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(kind_.codec, mpeg2));
  if (!codec) return Fail(VFW_E_UNSUPPORTED_STREAM, "finding the encoder");
  codec_.reset(avcodec_alloc_context3(codec));
  frame_ = NewFrame();
  packet_ = NewPacket();
  if (!codec_ || !frame_ || !packet_) return E_OUTOFMEMORY;
  AVCodecContext* c = codec_.get();
  const int64_t bps = static_cast<int64_t>(s.bitrateKbps) * 1000;
  c->bit_rate = bps;
  if (kind_.video) {
    if (!ReadPictureFormat(m_pInput->CurrentMediaType(), &picture_)) return E_UNEXPECTED;
    SetUpPictures(c, picture_, mpeg2, s);
    // Source and target sizes are equal; the scaler only converts the pixel format to YUV420P.
    scaler_.reset(sws_getContext(picture_.width, picture_.height, picture_.pixel, c->width, c->height, c->pix_fmt,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return E_OUTOFMEMORY;
  } else {
    if (!ReadPcmFormat(m_pInput->CurrentMediaType(), &pcm_)) return E_UNEXPECTED;
    // Rate and channels come from the agreed output type, not the input: downstream was promised
    // these, and the resampler bridges the difference.
    const CMediaType& out = m_pOutput->CurrentMediaType();
    WAVEFORMATEX w{};
    std::memcpy(&w, out.pbFormat, sizeof w);
    c->sample_rate = static_cast<int>(w.nSamplesPerSec);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c->ch_layout, w.nChannels);
    // One tick is one sample, which lets SendAudioFrames use its sample count as the time stamp.
    c->time_base = AVRational{1, c->sample_rate};
    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, pcm_.channels);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout,
                                  pcm_.bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16, pcm_.rate, 0, nullptr);
    // Taken over before the checks, so the context has an owner when swr_init fails too.
    resampler_.reset(swr);
    if (err < 0 || (err = swr_init(swr)) < 0) return Fail(HResultFromAv(err), "setting up the resampler");
  }
  int err = avcodec_open2(c, codec, nullptr);
  if (err < 0) return Fail(HResultFromAv(err), "opening the encoder");
  if (!kind_.video) {
    // Made after opening because frame_size is unknown until then. Room for four frames, 4608
    // samples at 1152 a frame; 1024 stands in when the encoder sets a smaller size or none.
    fifo_.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, std::max(c->frame_size, 1024) * 4));
    if (!fifo_) return E_OUTOFMEMORY;
  }
  // The state of one stream: the next sample sets the time base anew, and clearing flushed_ lets
  // Receive accept input again.
  nextPts_ = 0;
  lastPts_ = AV_NOPTS_VALUE;
  timeBaseSet_ = false;
  samplesSent_ = 0;
  flushed_ = false;
  framesIn_ = 0;
  packetsOut_ = 0;
  return S_OK;
}

HRESULT CAvEncoderFilter::StartStreaming() { return OpenEncoder(); }

HRESULT CAvEncoderFilter::StopStreaming() {
  CloseEncoder();
  return S_OK;
}

// Delivers packets until the encoder wants more input or has reached its end; both are S_OK. It
// runs after every frame sent, because an encoder whose output is not collected stops taking
// frames.
HRESULT CAvEncoderFilter::Drain() {
  for (;;) {
    int err = avcodec_receive_packet(codec_.get(), packet_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
    if (err < 0) return Fail(HResultFromAv(err), "encoding");
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      av_packet_unref(packet_.get());
      return hr;
    }
    BYTE* p = nullptr;
    out->GetPointer(&p);
    // A packet that does not fit is dropped with an error, not cut, since part of one would not
    // decode.
    if (packet_->size > out->GetSize()) {
      out->Release();
      av_packet_unref(packet_.get());
      return Fail(VFW_E_BUFFER_OVERFLOW, "a coded packet larger than the buffer");
    }
    std::memcpy(p, packet_->data, static_cast<size_t>(packet_->size));
    out->SetActualDataLength(packet_->size);
    // A packet without a time stamp leaves as a sample without a time.
    if (packet_->pts != AV_NOPTS_VALUE) {
      int64_t pts = packet_->pts;
      // The Layer-2 coder dates its packets back by its delay (481 samples), which would
      // put the first frame before the first input and make a multiplexer drop it as
      // sound from before the start. A Layer-2 stream carries no delay for its players to
      // take off: each frame gets the time of the input it codes.
      if (kind_.codec == EncoderCodec::MpegAudioLayer2) pts += codec_->initial_padding;
      // Encoder time counts from the first input sample; firstStart_ brings it back to the
      // stream's own times.
      REFERENCE_TIME start = firstStart_ + FromTimeBase(pts, codec_->time_base);
      // The end of one packet is the start of the next, not rounded apart from it.
      REFERENCE_TIME stop = packet_->duration > 0 ? firstStart_ + FromTimeBase(pts + packet_->duration, codec_->time_base)
                                                  : start + 1;
      out->SetTime(&start, &stop);
    }
    out->SetSyncPoint((packet_->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(packet_.get());
    hr = m_pOutput->Deliver(out);
    out->Release();
    ++packetsOut_;
    // S_FALSE from downstream stops the loop as well and goes up to the caller, so no further
    // packets are delivered to a pin that wants none.
    if (hr != S_OK) return hr;
  }
}

HRESULT CAvEncoderFilter::EncodePicture(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  // The conversion below reads the whole picture from data without another check, so a short
  // sample must stop here.
  if (n < picture_.imageSize) {
    PEL_TRACE(media, "picture of %ld bytes refused (%ld needed)", static_cast<long>(n), picture_.imageSize);
    return E_INVALIDARG;
  }
  // The encoder may still hold the last picture's buffer, in which case this makes a copy to write
  // into. The first time there is no buffer yet, and the branch below allocates one.
  int err = av_frame_make_writable(frame_.get());
  if (!frame_->data[0] || err < 0) {
    av_frame_unref(frame_.get());
    frame_->format = codec_->pix_fmt;
    frame_->width = codec_->width;
    frame_->height = codec_->height;
    if ((err = av_frame_get_buffer(frame_.get(), 0)) < 0) return HResultFromAv(err);
  }
  const uint8_t* src[4] = {};
  int stride[4] = {};
  const int w = picture_.width, h = picture_.height;
  if (picture_.pixel == AV_PIX_FMT_YUV420P) {
    // YV12 stores its second chroma plane first, so the two pointers swap to give the scaler U,
    // then V. At 720x576 the chroma planes begin at bytes 414720 and 518400.
    const bool yv12 = m_pInput->CurrentMediaType().subtype == MEDIASUBTYPE_YV12;
    const uint8_t* y = data;
    const uint8_t* a = data + w * h;
    const uint8_t* b = a + (w / 2) * (h / 2);
    src[0] = y;
    src[1] = yv12 ? b : a;
    src[2] = yv12 ? a : b;
    stride[0] = w;
    stride[1] = stride[2] = w / 2;
  } else if (picture_.bottomUp) {
    // Starting at the last stored row with a negative stride turns the picture upright during
    // conversion. With a stride of 2160 and 576 rows that row begins at byte 1242000.
    src[0] = data + static_cast<ptrdiff_t>(picture_.stride) * (h - 1);
    stride[0] = -picture_.stride;
  } else {
    src[0] = data;
    stride[0] = picture_.stride;
  }
  sws_scale(scaler_.get(), src, stride, 0, h, frame_->data, frame_->linesize);
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without a time follows the previous picture by one tick.
  int64_t pts = nextPts_;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) {
    if (!timeBaseSet_) {
      // The first time seen becomes zero for the encoder, and Drain adds it back.
      firstStart_ = start;
      timeBaseSet_ = true;
    }
    pts = ToTimeBase(start - firstStart_, codec_->time_base);
  } else if (!timeBaseSet_) {
    // A stream that begins without a time counts from 0, and samples with times later on are
    // measured from there.
    firstStart_ = 0;
    timeBaseSet_ = true;
  }
  // Times closer than one tick can round to the same stamp, and the encoder needs rising ones: a
  // second 7 becomes 8.
  if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) pts = lastPts_ + 1;
  frame_->pts = pts;
  lastPts_ = pts;
  nextPts_ = pts + 1;
  err = avcodec_send_frame(codec_.get(), frame_.get());
  if (err < 0) return Fail(HResultFromAv(err), "sending a picture");
  ++framesIn_;
  return Drain();
}

// Sends whole frames from the FIFO and leaves a remainder for the next call. With last set, that
// remainder goes out as well, as the final frame.
HRESULT CAvEncoderFilter::SendAudioFrames(bool last) {
  AVCodecContext* c = codec_.get();
  // An encoder that sets no frame size gets 1152 samples at a time.
  const int frameSize = c->frame_size > 0 ? c->frame_size : 1152;
  while (av_audio_fifo_size(fifo_.get()) >= frameSize || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int have = std::min(av_audio_fifo_size(fifo_.get()), frameSize);
    // Each round uses a fresh buffer, as the encoder may still refer to the one before.
    av_frame_unref(frame_.get());
    frame_->format = c->sample_fmt;
    frame_->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame_->ch_layout, &c->ch_layout);
    const bool small = (c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    // With 500 samples left of 1152, an encoder that takes a short last frame gets 500; any other
    // gets 1152, of which 652 are silence.
    frame_->nb_samples = (have < frameSize && small) ? have : frameSize;
    int err = av_frame_get_buffer(frame_.get(), 0);
    if (err < 0) return HResultFromAv(err);
    // Silence goes in first and the samples over it. The other way round would wipe them.
    av_samples_set_silence(frame_->data, 0, frame_->nb_samples, c->ch_layout.nb_channels, c->sample_fmt);
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), have);
    // Times after the first come from the count of samples sent, so gaps or jitter in the input's
    // times do not reach the output.
    frame_->pts = samplesSent_;
    samplesSent_ += frame_->nb_samples;
    err = avcodec_send_frame(c, frame_.get());
    if (err < 0) return Fail(HResultFromAv(err), "sending samples");
    ++framesIn_;
    HRESULT hr = Drain();
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT CAvEncoderFilter::EncodeAudio(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  if (n < 0 || n > sample->GetSize()) return E_INVALIDARG;
  // Whole sample groups only: 4410 bytes of 16-bit stereo make 1102, and the odd 2 bytes are left
  // out.
  const int count = n / pcm_.blockAlign;
  // Only the first sample's time is used, even when that sample is empty.
  if (!timeBaseSet_) {
    REFERENCE_TIME start = 0, stop = 0;
    firstStart_ = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : 0;
    timeBaseSet_ = true;
  }
  if (count <= 0) return S_OK;
  AVCodecContext* c = codec_.get();
  // An upper bound that includes what the resampler still holds, so one conversion call takes all
  // of the input.
  const int room = swr_get_out_samples(resampler_.get(), count);
  uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  int lines = 0;
  int err = av_samples_alloc(planes, &lines, c->ch_layout.nb_channels, room, c->sample_fmt, 0);
  if (err < 0) return HResultFromAv(err);
  const uint8_t* in[1] = {data};
  const int made = swr_convert(resampler_.get(), planes, room, in, count);
  if (made > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), made);
  // av_samples_alloc makes one block for all planes, so freeing the first frees them all. It comes
  // before the error check so that a failed conversion does not leak it.
  av_freep(&planes[0]);
  if (made < 0) return Fail(HResultFromAv(made), "converting samples");
  return SendAudioFrames(false);
}

HRESULT CAvEncoderFilter::Receive(IMediaSample* sample) {
  if (!codec_) return VFW_E_WRONG_STATE;
  if (flushed_) return S_FALSE;  // after the end of the stream
  HRESULT hr = kind_.video ? EncodePicture(sample) : EncodeAudio(sample);
  // A sample refused as invalid, or one that arrives in the wrong state, only returns its error.
  // Other failures also tell the graph to abort.
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != E_INVALIDARG) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

// The order matters: the resampler's rest must reach the FIFO before the last partial frame is
// cut, and that frame must reach the encoder before it is told to finish.
HRESULT CAvEncoderFilter::EndOfStream() {
  if (codec_ && !flushed_) {
    HRESULT hr = S_OK;
    if (!kind_.video && resampler_) {
      // What the resampler holds back, then the last partial frame.
      AVCodecContext* c = codec_.get();
      uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
      int lines = 0;
      if (av_samples_alloc(planes, &lines, c->ch_layout.nb_channels, 4096, c->sample_fmt, 0) >= 0) {
        // A null input asks the resampler for the samples it has kept back.
        const int made = swr_convert(resampler_.get(), planes, 4096, nullptr, 0);
        if (made > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), made);
        av_freep(&planes[0]);
      }
      hr = SendAudioFrames(true);
    }
    // From here on Receive answers S_FALSE: an encoder told to finish takes no more frames until
    // it is opened again.
    flushed_ = true;
    // The null frame makes the encoder give up what it holds. It is skipped when downstream has
    // already failed or stopped.
    if (hr == S_OK && avcodec_send_frame(codec_.get(), nullptr) >= 0) hr = Drain();
    if (FAILED(hr)) Fail(hr, "finishing the stream");
  }
  // Passed on after a failure too, so that downstream still learns the stream is over.
  return CTransformFilter::EndOfStream();
}

HRESULT CAvEncoderFilter::EndFlush() {
  // A flush starts a new stream: the encoder starts afresh.
  {
    // Receive runs under this lock, so the encoder is not replaced while a sample is inside it.
    // The block ends before the base class is called.
    CAutoLock l(&m_csReceive);
    if (codec_) OpenEncoder();
  }
  return CTransformFilter::EndFlush();
}

}  // namespace pel::media
