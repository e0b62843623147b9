/*
 * Probes the start of a system stream and turns it into stream records, each with the media type
 * its output pin will offer. CreatePins reads the data, tells the version from the first pack and
 * runs a CStreamScanner over it. The scanner's callbacks write into the core's streams_ map:
 * system headers announce streams and buffer sizes, and packets supply the payloads from which the
 * media types are built. After a packet the scanner compares what was announced with what has a
 * type, and ends the walk with E_MPEG_STOP once they match. That result alone leads on to naming
 * the records and creating pins.
 */
#include "muxlab/splitter/stream_discovery.h"

#include "muxlab/elementary_headers.h"

#include <cstdio>
#include <cwchar>
#include <algorithm>
#include <optional>
#include <set>
#include <cstring>
#include <vector>

namespace MPEG {

// ---- elementary stream record ----

CMpegElementaryStream::CMpegElementaryStream(DWORD streamId, ULONGLONG rate, DWORD sizeBound)
    : stream_id_(streamId), rate_(rate), scale_(!(streamId >= 0xC0 && streamId <= 0xDF)), size_bound_(sizeBound) {}

// lock_ covers rate_ and nothing else in the record. It isn't recursive, so a method that already
// holds it must not call GetRate or SetRate.
ULONGLONG CMpegElementaryStream::GetRate() const {
  std::lock_guard<std::mutex> g(lock_);
  return rate_;
}

void CMpegElementaryStream::SetRate(ULONGLONG rate) {
  std::lock_guard<std::mutex> g(lock_);
  rate_ = rate;
}

// The bound is a count of units, and scale_ picks the unit: a bound of 46 is 47104 bytes at 1024
// each, while 32 is 4096 bytes at 128 each.
ULONGLONG CMpegElementaryStream::GetBufferBytes() const {
  return static_cast<ULONGLONG>(size_bound_) * (scale_ ? 1024u : 128u);
}

// value is in the stream's own units, not bytes; SetBufferBytes is the one that takes bytes.
void CMpegElementaryStream::SetBound(DWORD value) {
  scale_ = IsVideo();
  size_bound_ = value;
}

// The division rounds down, so a size that isn't a multiple of the unit comes back smaller from
// GetBufferBytes: 5000 bytes of audio are stored as 39 and read back as 4992.
void CMpegElementaryStream::SetBufferBytes(ULONGLONG bytes) {
  if (IsVideo()) {
    scale_ = true;
    size_bound_ = static_cast<DWORD>(bytes / 1024);
  } else {
    scale_ = false;
    size_bound_ = static_cast<DWORD>(bytes / 128);
  }
}

std::string CMpegElementaryStream::ToString() const {
  char text[256];
  std::snprintf(text, sizeof text, "ストリーム %d\n    stream_rate:\t%ul byte/sec\n    PSTD_buffer_size_bound:\t%ul bytes\n",
                static_cast<int>(stream_id_), static_cast<unsigned>(GetRate() & 0xFFFFFFFFu), size_bound_);
  return text;
}

// ---- media types ----

REFERENCE_TIME FrameDuration(DWORD code) {
  // 10^7 / (24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001, 60), truncated.
  static constexpr REFERENCE_TIME kTable[9] = {0, 417083, 416666, 400000, 333666, 333333, 200000, 166833, 166666};
  // Code 4, for instance, is 10^7 * 1001 / 30000 = 333666.67, kept as 333666. The 0 for other
  // codes is what BuildVideoMediaType takes as a refusal.
  return code >= 1 && code <= 8 ? kTable[code] : 0;
}

// Parses the sequence header, and for version 2 the sequence extension after it, then stores those
// same raw bytes at the end of the format block. version must be 1 or 2: the extension is read for
// 2 alone, yet the format choice further down treats everything but 1 as MPEG-2. mt stays
// untouched until the headers have been accepted.
HRESULT BuildVideoMediaType(int version, const BYTE* payload, ULONGLONG length, CMediaType& mt) {
  if (!payload) return E_POINTER;
  MpegBitStream s(payload, length);
  SEQUENCE_HEADER sh;
  SEQUENCE_EXTENSION se;
  HRESULT hr = ReadSequenceHeader(s, sh);
  if (FAILED(hr)) return hr;
  if (sh.sequence_header_code != 0x1B3) return E_MPEG_SYNTAX;
  const REFERENCE_TIME frame = FrameDuration(sh.frame_rate_code);
  if (frame == 0) return E_MPEG_SYNTAX;
  if (version == 2) {
    DWORD code = 0;
    if (FAILED(s.NextStartCode(&code, nullptr, true)) || code != 0x1B5) return E_MPEG_SYNTAX;
    hr = ReadSequenceExtension(s, se);
    if (FAILED(hr)) return hr;
    if (se.extension_start_code_identifier != 1) return E_MPEG_SYNTAX;
  }
  // n is the number of payload bytes the headers took up, with a partly read last byte counted
  // whole: position 21 with bits left over gives 22.
  const ULONG n = static_cast<ULONG>(s.position + (s.bitOffset ? 1 : 0));

  mt.InitMediaType();
  mt.majortype = MEDIATYPE_Video;
  mt.bFixedSizeSamples = FALSE;
  mt.bTemporalCompression = TRUE;
  mt.lSampleSize = 0;
  const LONG w = static_cast<LONG>(sh.horizontal_size_value);
  const LONG h = static_cast<LONG>(sh.vertical_size_value);
  if (version == 1) {
    mt.subtype = MEDIASUBTYPE_MPEG1Payload;
    mt.formattype = FORMAT_MPEGVideo;
    BYTE* block = mt.AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(n) + 8);  // 104 + n, as the structure pads
    if (!block) return E_OUTOFMEMORY;
    MPEG1VIDEOINFO info{};
    info.hdr.rcSource = {0, 0, w, h};
    info.hdr.dwBitRate = sh.bit_rate_value * 400u;
    info.hdr.AvgTimePerFrame = frame;
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = w;
    info.hdr.bmiHeader.biHeight = h;
    info.dwStartTimeCode = 0;
    info.cbSequenceHeader = n;
    // The local structure has no room for n header bytes, so its fixed part is copied up to the
    // header field and the payload bytes are written right behind it.
    std::memcpy(block, &info, offsetof(MPEG1VIDEOINFO, bSequenceHeader));
    std::memcpy(block + offsetof(MPEG1VIDEOINFO, bSequenceHeader), payload, n);
  } else {
    mt.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    mt.formattype = FORMAT_MPEG2Video;
    const ULONG size = SIZE_MPEG2VIDEOINFO(n) + 4;  // 136 + n
    BYTE* block = mt.AllocFormatBuffer(size);
    if (!block) return E_OUTOFMEMORY;
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource = {0, 0, w, h};
    // The extension holds the bits above the 18 of the sequence header, and the joined value
    // counts units of 400 bit/s. Extension 0 and value 15000 give 6,000,000 bit/s.
    info.hdr.dwBitRate = ((se.bit_rate_extension << 18) + sh.bit_rate_value) * 400u;
    info.hdr.AvgTimePerFrame = frame;
    // In MPEG-2 these codes give the shape of the whole picture. Code 4 means 2.21:1, for which
    // 11:5 is the nearest small whole-number ratio used here.
    switch (sh.aspect_ratio_information) {
      case 2: info.hdr.dwPictAspectRatioX = 4, info.hdr.dwPictAspectRatioY = 3; break;
      case 3: info.hdr.dwPictAspectRatioX = 16, info.hdr.dwPictAspectRatioY = 9; break;
      case 4: info.hdr.dwPictAspectRatioX = 11, info.hdr.dwPictAspectRatioY = 5; break;
      default: info.hdr.dwPictAspectRatioX = 1, info.hdr.dwPictAspectRatioY = 1; break;
    }
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = w;
    info.hdr.bmiHeader.biHeight = h;
    info.cbSequenceHeader = n;
    // The stream numbers profiles and levels downwards from the highest, the DirectShow
    // enumerations upwards, hence the reversed mapping. 0x48 splits into profile 4 and level 8,
    // and both fall through to 2, which is Main in each enumeration.
    const DWORD profile = (se.profile_and_level_indication >> 4) & 7;
    const DWORD level = se.profile_and_level_indication & 0xF;
    info.dwProfile = profile == 1 ? 5 : profile == 2 ? 4 : profile == 3 ? 3 : profile == 5 ? 1 : 2;
    info.dwLevel = level == 4 ? 4 : level == 6 ? 3 : level == 10 ? 1 : 2;
    std::memcpy(block, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), payload, n);
  }
  return S_OK;
}

namespace {

// kbit/s by table row and bitrate_index; rows: MPEG-1 layers I-III, MPEG-2 layer I,
// MPEG-2 layers II and III.
constexpr DWORD kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

}  // namespace

// version is that of the system stream and decides just the subtype. The rates, layer and flags
// come from the audio header's own ID, so MPEG-1 audio inside a program stream is still described
// as MPEG-1 audio.
HRESULT BuildAudioMediaType(int version, const BYTE* payload, ULONGLONG length, CMediaType& mt) {
  if (!payload) return E_POINTER;
  MpegBitStream s(payload, length);
  AUDIO_HEADER a;
  const HRESULT hr = ReadAudioHeader(s, a);
  if (FAILED(hr)) return hr;
  // ID '00' is MPEG-2.5, '10' MPEG-2 lower sampling frequencies, else MPEG-1.
  const int ver = a.ID == 0 ? 25 : a.ID == 2 ? 2 : 1;
  const int layer = a.Layer == 3 ? 1 : a.Layer == 2 ? 2 : 3;
  static constexpr DWORD kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  // The reserved sampling frequency gives no rate to divide the frame length by.
  if (a.sampling_frequency == 3) return E_MPEG_SYNTAX;
  const DWORD samples = kRates[ver == 1 ? 0 : ver == 2 ? 1 : 2][a.sampling_frequency];
  // MPEG-2.5 shares the MPEG-2 rows. MPEG-1 layer II uses row 1, where index 10 gives 192 kbit/s,
  // or 24000 bytes per second. Index 0 gives a bit rate of 0.
  const int row = ver == 1 ? layer - 1 : layer == 1 ? 3 : 4;
  const DWORD bitRate = kBitRates[row][a.bitrate_index] * 1000u;

  MPEG1WAVEFORMAT f{};
  f.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  f.wfx.nChannels = a.mode == 3 ? 1 : 2;
  f.wfx.nSamplesPerSec = samples;
  f.wfx.nAvgBytesPerSec = bitRate / 8;
  DWORD align;
  if (samples == 44100) {
    align = 1;
  } else if (layer == 3) {
    align = a.bitrate_index == 0 ? 1 : bitRate * 144 / samples;
  } else if (layer == 1) {
    align = (bitRate * 12 / samples) * 4;
  } else {
    align = bitRate * 144 / samples;
  }
  f.wfx.nBlockAlign = static_cast<WORD>(align);
  f.wfx.wBitsPerSample = 0;
  // The bytes MPEG1WAVEFORMAT adds after its WAVEFORMATEX part; this must agree with the sizeof f
  // passed to SetFormat.
  f.wfx.cbSize = 22;
  f.fwHeadLayer = static_cast<WORD>(layer == 1 ? 1 : layer == 2 ? 2 : 4);
  f.dwHeadBitrate = bitRate;
  // The format wants one-bit masks where the header has codes: mode 1, joint stereo, becomes 2.
  // mode_extension has a meaning in joint stereo alone, so the other modes get a plain 1, and
  // emphasis is stored one higher than its code.
  static constexpr WORD kModes[4] = {1, 2, 4, 8};
  f.fwHeadMode = kModes[a.mode];
  f.fwHeadModeExt = static_cast<WORD>(a.mode == 1 ? 1u << a.mode_extension : 1u);
  f.wHeadEmphasis = static_cast<WORD>(a.emphasis + 1);
  f.fwHeadFlags = static_cast<WORD>((a.protection_bit ? 8 : 0) | (a.copyright ? 2 : 0) | (a.original ? 4 : 0) |
                                    (ver == 1 ? 16 : 0));

  mt.InitMediaType();
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = version == 1 ? MEDIASUBTYPE_MPEG1AudioPayload : MEDIASUBTYPE_MPEG2_AUDIO;
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = TRUE;
  mt.lSampleSize = 1;
  mt.formattype = FORMAT_WaveFormatEx;
  if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f)) return E_OUTOFMEMORY;
  return S_OK;
}

// ---- the scanner ----

class CStreamScanner : public CSystemReader {
 public:
  // Results go straight into core while the walk runs, so core must outlive the scanner, and
  // records made before a failed scan stay in its map.
  CStreamScanner(int version, CStreamParserCore& core) : CSystemReader(version), core_(core) {}

  // Bounds and listed counts keep the highest value over all system headers met, while the
  // fixed-rate flag is overwritten by each one. A pack without a system header changes none of
  // them.
  HRESULT OnPackHeader(SystemPack& pack) override {
    if (pack.ProgramMuxRate() > maxMuxRate_) maxMuxRate_ = pack.ProgramMuxRate();
    CSystemHeaderBase* sh = pack.SystemHeader();
    if (!sh) return S_OK;
    lastSystemHeader_ = sh;
    sawSystemHeader_ = true;
    core_.fixed_rate_ = sh->GetFixedFlag();
    if (sh->GetCSPSFlag()) return E_FAIL;
    const auto& f = sh->Fields();
    if (f.audio_bound > audioBound_) audioBound_ = f.audio_bound;
    if (f.video_bound > videoBound_) videoBound_ = f.video_bound;
    // The bounds count private-stream audio (AC-3, LPCM) too, which gets no pin. A header
    // that lists its streams one by one says how many MPEG streams there are.
    DWORD listedAudio = 0, listedVideo = 0;
    bool allAudio = false, allVideo = false;
    for (const auto& e : f.entries) {
      if (!e) continue;
      const DWORD id = e->record.stream_id;
      if (id == 0xB8) allAudio = true;
      else if (id == 0xB9) allVideo = true;
      else if (id >= 0xC0 && id <= 0xDF) ++listedAudio;
      else if (id >= 0xE0 && id <= 0xEF) ++listedVideo;
    }
    // An entry for all audio streams (0xB8) says nothing about how many there are, so such a
    // header gives no count. With audio_bound 2 and entries 0xBD, 0xC0 and 0xE0, listedAudio is 1
    // and one audio pin is expected. A header whose entries name no audio stream counts as listing
    // 0.
    if (!f.entries.empty() && !allAudio) {
      audioListed_ = true;
      listedAudio_ = std::max<DWORD>(listedAudio_, std::min<DWORD>(f.audio_bound, listedAudio));
    }
    if (!f.entries.empty() && !allVideo) {
      videoListed_ = true;
      listedVideo_ = std::max<DWORD>(listedVideo_, std::min<DWORD>(f.video_bound, listedVideo));
    }
    // Record creates an entry for each listed id before any packet of it has been seen. Such a
    // record has no media type yet, and that keeps CheckComplete from stopping until the stream's
    // first payload has been parsed.
    for (const auto& e : f.entries) {
      if (!e) continue;
      const DWORD id = e->record.stream_id;
      const DWORD bytes = PStdBufferBytes(e->record.buffer_size);
      if (id == 0xB8) {
        allAudio_ = bytes;
      } else if (id == 0xB9) {
        allVideo_ = bytes;
      } else {
        // The entry's size goes in as bytes, so that the record's bound keeps its
        // own unit (1024 bytes for video, 128 for the others).
        Record(id)->SetBufferBytes(bytes);
      }
    }
    return S_OK;
  }

  HRESULT OnPacketData(const BYTE* payload, ULONGLONG length, Ref<CPacketBase> packet) override {
    CSplitterStream* r = Record(packet->GetStreamId());
    // Private stream 1 carries AC-3, DTS and LPCM audio behind a substream number.
    if (packet->GetStreamId() == 0xBD && length > 0 && ((payload[0] & 0xF0) == 0x80 || (payload[0] & 0xF0) == 0xA0))
      privateAudio_.insert(payload[0]);
    packet.reset();
    // A stream that has its type needs no second look, and completion isn't checked again for it.
    // Packets of other kinds, such as private stream 1, never gain a type and so reach
    // CheckComplete each time; that matters because a new substream number can lower the audio
    // count being waited for.
    if (r->HasMediaType()) return S_OK;
    if (r->IsAudio() || r->IsVideo()) {
      CMediaType mt;
      const HRESULT hr = r->IsAudio() ? BuildAudioMediaType(Version(), payload, length, mt)
                                      : BuildVideoMediaType(Version(), payload, length, mt);
      if (FAILED(hr)) return hr;
      r->mediaType = mt;
    }
    return CheckComplete();
  }

  // A size given for all audio or all video streams replaces whatever each record of that kind
  // held, including a size from its own entry.
  HRESULT OnProgramEnd() override {
    for (auto& [id, r] : core_.streams_) {
      if (r->IsAudio() && allAudio_) r->SetBufferBytes(*allAudio_);
      if (r->IsVideo() && allVideo_) r->SetBufferBytes(*allVideo_);
    }
    return S_OK;
  }

  HRESULT CheckComplete() const {
    // With both bounds at zero nothing has been announced yet, so there is no target to compare
    // with and the walk goes on.
    if (audioBound_ == 0 && videoBound_ == 0) return S_OK;
    DWORD a = 0, v = 0;
    bool typed = true;
    for (const auto& [id, r] : core_.streams_) {
      if (r->IsAudio()) ++a;
      if (r->IsVideo()) ++v;
      if ((r->IsAudio() || r->IsVideo()) && !r->HasMediaType()) typed = false;
    }
    if (a > audioBound_ && v > videoBound_) return E_MPEG_SYNTAX;
    // Stopping takes exact counts, a type on every audio and video record, and a system header.
    // Take unlisted bounds of 2 audio and 1 video: once AC-3 substream 0x80 has been seen, 0xC0
    // and 0xE0 with types are enough, since 2 - 1 = 1 audio stream remains.
    if (a == ExposableAudio() && v == (videoListed_ ? listedVideo_ : videoBound_) && typed && sawSystemHeader_)
      return E_MPEG_STOP;
    return S_OK;
  }

  // The MPEG audio streams the system headers announce: those they list, or the bound
  // less the private-stream audio seen so far.
  DWORD ExposableAudio() const {
    // Private-stream audio is already left out of the listed count, so it must not be subtracted
    // again.
    if (audioListed_) return listedAudio_;
    const DWORD seen = static_cast<DWORD>(privateAudio_.size());
    // The values are unsigned, so a bound of 1 with two substreams seen must be cut off at 0
    // instead of wrapping round.
    return audioBound_ > seen ? audioBound_ - seen : 0;
  }

 private:
  // Finds or creates the record, never null. The map owns it through a unique_ptr, so the pointer
  // stays good while further ids are added.
  CSplitterStream* Record(DWORD id) {
    auto& slot = core_.streams_[id];
    if (!slot) slot = std::make_unique<CSplitterStream>(id, 0, 0);
    return slot.get();
  }

  CStreamParserCore& core_;
  DWORD maxMuxRate_ = 0;
  DWORD audioBound_ = 0;
  DWORD videoBound_ = 0;
  Ref<CSystemHeaderBase> lastSystemHeader_;
  bool sawSystemHeader_ = false;
  // Empty means no header gave a blanket size, which is distinct from a size of 0.
  std::optional<DWORD> allAudio_, allVideo_;
  // Kept apart from the counts because a listed count of 0 is a real answer and must not fall back
  // to the bound.
  bool audioListed_ = false, videoListed_ = false;
  DWORD listedAudio_ = 0, listedVideo_ = 0;
  // A set, so that repeated packets of one substream count once.
  std::set<BYTE> privateAudio_;
};

// Null for an unknown id. The record still belongs to the map and dies at the next CreatePins, so
// the pointer must not be kept beyond that.
CSplitterStream* CStreamParserCore::Find(DWORD id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

// Starts by destroying the records of an earlier call, along with any pointers handed out to them.
HRESULT CStreamParserCore::CreatePins(IByteSource& source, IOutputPinFactory* factory) {
  streams_.clear();
  LONGLONG total = 0;
  if (FAILED(source.Length(&total)) || total <= 0) return E_FAIL;
  // Capped at kDiscoveryBytes before the cast, so a source longer than a LONG can express still
  // gives a valid read size.
  const LONG n = static_cast<LONG>(total < kDiscoveryBytes ? total : kDiscoveryBytes);
  std::vector<BYTE> data(static_cast<size_t>(n));
  HRESULT hr = source.SyncRead(0, n, data.data());
  if (FAILED(hr)) return hr;
  MpegBitStream s(data.data(), data.size());
  ULONGLONG at = 0;
  hr = s.FindCodeForward(0x1BA, &at, 0);
  if (FAILED(hr)) return hr;
  version_ = PackVersionAt(data.data(), data.size(), at);
  if (version_ == 0) return E_FAIL;
  CStreamScanner scanner(version_, *this);
  hr = Guarded([&] { return scanner.Parse(&s); });
  // The raw result is stored before the mapping below, because several different outcomes collapse
  // into E_FAIL there.
  scan_hr_ = hr;
  // S_OK is a failure here: the walk ended without the announced streams all being found and
  // typed.
  if (hr == S_OK || hr == E_MPEG_SYNTAX || hr == E_MPEG_NEED_MORE_DATA || hr == E_MPEG_NOT_FOUND) return E_FAIL;
  if (hr == E_MPEG_STOP) {
    hr = S_OK;
  } else {
    return FAILED(hr) ? hr : E_FAIL;
  }
  // i advances for records without a type too, so pin numbers can have gaps. Records come in
  // ascending id order: 0xBD, 0xC0 and 0xE0 give the pins Audio1 and Video2.
  int i = 0;
  for (auto& [id, r] : streams_) {
    if (r->HasMediaType()) {
      wchar_t name[32];
      std::swprintf(name, 32, r->IsAudio() ? L"Audio%d" : r->IsVideo() ? L"Video%d" : L"%d", i);
      r->pinName = name;
      if (factory) {
        // The factory gets a plain pointer to a record the map keeps owning. If it fails, the loop
        // ends at once, and pins made for earlier records are not undone here.
        hr = factory->CreateOutputPin(r->pinName, r.get());
        if (FAILED(hr)) return hr;
      }
    }
    ++i;
  }
  return S_OK;
}

}  // namespace MPEG
