/*
 * Drives the parse as nested loops over one bit stream. Parse looks at the first start code and
 * enters ReadPacks, which reads a header, lets ReadPackets run to the next pack or end code, and
 * repeats. The loops look for the same start code more than once, so the search has to leave it
 * unread. A failure code from a hook normally travels up and ends the parse; the time-stamp
 * readers at the end use this to stop early, and keep their results in their own members.
 */
#include "muxlab/splitter/system_reader.h"

namespace MPEG {

namespace {
constexpr DWORD kPackStart = 0x1BA;
constexpr DWORD kSystemHeaderStart = 0x1BB;
constexpr DWORD kProgramEnd = 0x1B9;
}  // namespace

DWORD SystemPack::ProgramMuxRate() const {
  if (v1) return v1->record.program_mux_rate;
  if (v2) return v2->record.program_mux_rate;
  return 0;
}

CSystemHeaderBase* SystemPack::SystemHeader() const {
  if (v1) return v1->record.system_header.get();
  if (v2) return v2->record.system_header.get();
  return nullptr;
}

// The test pos > size comes first so that size - pos cannot wrap around. Five bytes are needed:
// the start code and the byte with the version bits. 0x44 & 0xC0 is 0x40, so MPEG-2; 0x21 & 0xF0
// is 0x20, so MPEG-1.
int PackVersionAt(const BYTE* data, ULONGLONG size, ULONGLONG pos) {
  if (!data || pos > size || size - pos < 5) return 0;
  if (data[pos] != 0 || data[pos + 1] != 0 || data[pos + 2] != 1 || data[pos + 3] != 0xBA) return 0;
  const BYTE b = data[pos + 4];
  if ((b & 0xC0) == 0x40) return 2;
  if ((b & 0xF0) == 0x20) return 1;
  return 0;
}

HRESULT CSystemReader::NextStartCode(DWORD* code) {
  DWORD c = 0;
  const HRESULT hr = stream_->NextStartCode(&c, nullptr, true);
  if (FAILED(hr)) return hr;
  if (code) *code = c;
  // Parse, ReadPacks and ReadPackets each search from where they stand, so the hook can see one
  // start code several times.
  return OnStartCode(c);
}

void CSystemReader::FinishResult(HRESULT& hr) {
  if (hr == E_BITSTREAM_BOUNDARY) hr = E_MPEG_NEED_MORE_DATA;
}

HRESULT CSystemReader::Parse(MpegBitStream* s) {
  if (!s) return E_POINTER;
  stream_ = s;
  HRESULT hr;
  // Decides whether FinishResult and OnFinish run. Without them the caller gets the raw code, such
  // as E_BITSTREAM_BOUNDARY when no start code is found at all.
  bool finish = true;
  try {
    DWORD code = 0;
    hr = NextStartCode(&code);
    if (FAILED(hr)) {
      finish = false;
    } else if (code == kPackStart) {
      hr = ReadPacks();
    } else if (code >= 0x1BC && code <= 0x1FF) {
      // A stream that begins with packets before its first pack.
      finish = false;
      hr = stream_->Available(32);
      // These packets belong to no pack, so OnPacket gets a null pack and they are not collected.
      if (SUCCEEDED(hr)) hr = ReadPackets(nullptr);
      if (SUCCEEDED(hr)) hr = NextStartCode(&code);
      if (SUCCEEDED(hr)) {
        if (code == kProgramEnd) {
          hr = OnProgramEnd();
          if (SUCCEEDED(hr)) hr = S_OK;
        } else if (code == kPackStart) {
          finish = true;
          hr = ReadPacks();
        } else {
          hr = E_MPEG_SYNTAX;
        }
      }
    } else {
      finish = false;
      hr = E_MPEG_SYNTAX;
    }
  } catch (const bank::BitStreamException& e) {
    hr = e.hr();
    finish = true;
  } catch (...) {
    // The caller owns the stream; the pointer must not outlive this call, even when the exception
    // passes on.
    stream_ = nullptr;
    throw;
  }
  if (finish) {
    FinishResult(hr);
    OnFinish(hr);
  }
  stream_ = nullptr;
  return hr;
}

HRESULT CSystemReader::ReadPacks() {
  HRESULT hr = OnBegin();
  if (FAILED(hr)) return hr;
  DWORD code = 0;
  if (FAILED(NextStartCode(&code))) return S_OK;
  while (code == kPackStart) {
    SystemPack pack;
    if (version_ == 1) {
      pack.v1 = MakeRef<Mpeg1PackHeader>();
    } else {
      pack.v2 = MakeRef<Mpeg2PackHeader>();
    }
    if (FAILED(hr = OnPackBegin(pack))) return hr;
    if (FAILED(hr = ReadPackHeader(pack))) return hr;
    if (FAILED(hr = ReadPackets(&pack))) return hr;
    if (FAILED(hr = OnPackEnd(pack))) return hr;
    if (FAILED(hr = NextStartCode(&code))) return hr;
    if (code == kProgramEnd) {
      hr = OnProgramEnd();
      return FAILED(hr) ? hr : S_OK;
    }
    if (code != kPackStart) return E_MPEG_SYNTAX;
  }
  return S_OK;
}

HRESULT CSystemReader::ReadPackHeader(SystemPack& pack) {
  HRESULT hr = OnPackHeaderBegin();
  if (FAILED(hr)) return hr;
  hr = version_ == 1 ? ReadMpeg1PackHeader(*stream_, pack.v1->record) : ReadMpeg2PackHeader(*stream_, pack.v2->record);
  if (FAILED(hr)) return hr;
  // The system header is optional. Too few bits for another start code simply means there is none.
  if (FAILED(stream_->Available(32)) || stream_->PeekBits(32) != kSystemHeaderStart) return OnPackHeader(pack);
  CSystemHeaderBase* header = nullptr;
  if (version_ == 1) {
    pack.v1->record.system_header = MakeRef<Mpeg1SystemHeader>();
    header = pack.v1->record.system_header.get();
  } else {
    pack.v2->record.system_header = MakeRef<Mpeg2SystemHeader>();
    header = pack.v2->record.system_header.get();
  }
  if (FAILED(hr = OnSystemHeaderBegin())) return hr;
  hr = version_ == 1 ? ReadMpeg1SystemHeader(*stream_, *pack.v1->record.system_header)
                     : ReadMpeg2SystemHeader(*stream_, *pack.v2->record.system_header);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = OnSystemHeader(header))) return hr;
  // Comes after the system header, so the hook already finds it through pack.SystemHeader().
  return OnPackHeader(pack);
}

HRESULT CSystemReader::ReadPacket(Ref<CPacketBase>& packet) {
  if (version_ == 1) {
    auto p = MakeRef<Mpeg1PacketHeader>();
    const HRESULT hr = ReadMpeg1Packet(*stream_, p->record, 0);
    packet = p;
    return hr;
  }
  auto p = MakeRef<Mpeg2PES>();
  const HRESULT hr = ReadMpeg2Pes(*stream_, p->record, 0);
  packet = p;
  return hr;
}

HRESULT CSystemReader::ReadPackets(SystemPack* pack) {
  DWORD code = 0;
  if (FAILED(NextStartCode(&code))) return S_OK;
  while (code >= 0x100 && code <= 0x1FF) {
    HRESULT hr = OnPacketBegin();
    if (FAILED(hr)) return hr;
    Ref<CPacketBase> packet;
    if (FAILED(hr = ReadPacket(packet))) return hr;
    const CPacketPayload& payload = packet->GetPayload();
    // An empty payload skips OnPacketData, but the packet still reaches OnPacket.
    if (payload.GetSize() != 0) {
      if (FAILED(hr = OnPacketData(payload.GetData(), payload.GetSize(), packet))) return hr;
    }
    if (FAILED(hr = OnPacket(pack, packet))) return hr;
    if (pack) {
      // The casts hold because ReadPacket and ReadPacks choose their types by the same version_.
      if (pack->v1) pack->v1->packets.emplace_back(static_cast<Mpeg1PacketHeader*>(packet.get()));
      if (pack->v2) pack->v2->packets.emplace_back(static_cast<Mpeg2PES*>(packet.get()));
    }
    hr = NextStartCode(&code);
    // Data that ends after a whole packet ends the pack normally, so OnPackEnd still runs. The
    // next search in ReadPacks then meets the boundary itself.
    if (hr == E_BITSTREAM_BOUNDARY) return S_OK;
    if (FAILED(hr)) return hr;
    if (code == kPackStart || code == kProgramEnd) return S_OK;
  }
  return S_OK;
}

namespace {

bool PacketPts(const CPacketBase& p, ULONGLONG* pts) {
  const auto f = p.PTS_DTS_flags();
  if (f != muxlab::TIMESTAMP_PTS && f != muxlab::TIMESTAMP_PTSWITHDTS) return false;
  *pts = TimeStampValue(p.PTSRecord());
  return true;
}

// Returns the failure E_MPEG_STOP at the first PTS to unwind the loops; the outcome is in status,
// not in the result of Parse.
class CFirstTimeStampReader : public CSystemReader {
 public:
  using CSystemReader::CSystemReader;
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>& packet) override {
    if (!PacketPts(*packet, &pts)) return S_OK;
    status = S_MPEG_FOUND;
    return E_MPEG_STOP;
  }
  HRESULT status = S_FALSE;
  ULONGLONG pts = 0;
};

// Walks the whole window and keeps the maximum, because packets of several streams, and reordered
// video frames, need not carry rising time stamps. pts 0 stands for none seen.
class CLastTimeStampReader : public CSystemReader {
 public:
  using CSystemReader::CSystemReader;
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>& packet) override {
    ULONGLONG v = 0;
    if (PacketPts(*packet, &v) && v > pts) pts = v;
    return S_OK;
  }
  void OnFinish(HRESULT) override {
    if (pts != 0) status = S_MPEG_FOUND;
  }
  HRESULT status = S_FALSE;
  ULONGLONG pts = 0;
};

}  // namespace

HRESULT GetFirstTimeStamp(int version, MpegBitStream& s, ULONGLONG* pts) {
  // Skips the tail of a packet that a window cut from the middle of a file may begin with.
  const HRESULT hr = s.FindCodeForward(kPackStart, nullptr, 0);
  if (FAILED(hr)) return hr;
  CFirstTimeStampReader r(version);
  r.Parse(&s);
  if (r.status == S_MPEG_FOUND && pts) *pts = r.pts;
  return r.status;
}

HRESULT GetLastTimeStamp(int version, MpegBitStream& s, ULONGLONG* pts, ULONGLONG* position) {
  ULONGLONG first = 0;
  const HRESULT hr = s.FindCodeForward(kPackStart, &first, 0);
  if (FAILED(hr)) return hr;
  CLastTimeStampReader r(version);
  // The result is ignored: a window usually ends inside a packet, and the time stamps read before
  // that still count.
  r.Parse(&s);
  if (r.status == S_MPEG_FOUND) {
    if (pts) *pts = r.pts;
  } else if (position) {
    *position = first;
  }
  return r.status;
}

// Works without a CSystemReader, so the stream must already stand at a packet start code. *pts is
// written only with S_OK.
HRESULT ReadPesTimeStamp(int version, MpegBitStream& s, ULONGLONG* pts) {
  Ref<CPacketBase> packet;
  HRESULT hr;
  if (version == 1) {
    auto p = MakeRef<Mpeg1PacketHeader>();
    hr = ReadMpeg1Packet(s, p->record, 0);
    packet = p;
  } else {
    auto p = MakeRef<Mpeg2PES>();
    hr = ReadMpeg2Pes(s, p->record, 0);
    packet = p;
  }
  if (FAILED(hr)) return hr;
  ULONGLONG v = 0;
  if (!PacketPts(*packet, &v)) return S_FALSE;
  if (pts) *pts = v;
  return S_OK;
}

}  // namespace MPEG
