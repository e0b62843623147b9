#include "muxlab/splitter/stream_parser.h"

#include "muxlab/splitter/seek_engine.h"

#include <algorithm>
#include <cstdio>

namespace MPEG {

namespace {

constexpr DWORD kPackStart = 0x1BA;

// Hands each packet's payload to its stream's pin as soon as the packet is whole, and
// notes where the last whole packet ended.
class CDeliveryReader final : public CSystemReader {
 public:
  CDeliveryReader(int version, const CStreamParserCore& core) : CSystemReader(version), core_(core) {}

  HRESULT OnPacketData(const BYTE* payload, ULONGLONG length, Ref<CPacketBase> packet) override {
    const CSplitterStream* r = core_.Find(packet->GetStreamId());
    if (!r || !(r->IsAudio() || r->IsVideo()) || !r->pinStream) return S_OK;
    const auto flags = packet->PTS_DTS_flags();
    const bool timed = flags == muxlab::TIMESTAMP_PTS || flags == muxlab::TIMESTAMP_PTSWITHDTS;
    const REFERENCE_TIME t = timed ? PtsToMediaTime(TimeStampValue(packet->PTSRecord())) : 0;
    const HRESULT hr = r->pinStream->DeliverData(payload, static_cast<ULONG>(length), t, timed);
    if (FAILED(hr) && hr != VFW_E_WRONG_STATE) return hr;
    return S_OK;
  }
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>&) override {
    consumed = stream_->position;
    return S_OK;
  }
  HRESULT OnProgramEnd() override {
    ended = true;
    return S_OK;
  }
  ULONGLONG Position() const { return stream_ ? stream_->position : 0; }

  ULONGLONG consumed = 0;
  bool ended = false;

 private:
  const CStreamParserCore& core_;
};

}  // namespace

int SystemKindOf(const CMediaType& mt) {
  if (mt.majortype != MEDIATYPE_Stream) return 0;
  if (mt.subtype == MEDIASUBTYPE_MPEG1System || mt.subtype == MEDIASUBTYPE_MPEG1VideoCD) return 1;
  if (mt.subtype == MEDIASUBTYPE_MPEG2_PROGRAM) return 2;
  return 0;
}

std::unique_ptr<IMpegStreamParser> CreateStreamParser(const CMediaType& connectionType) {
  switch (SystemKindOf(connectionType)) {
    case 1:
      return std::make_unique<CMpeg1StreamParser>();
    case 2:
      return std::make_unique<CMpeg2StreamParser>();
    default:
      return nullptr;
  }
}

HRESULT CMpegStreamParser::CreatePins(IByteSource& source, IOutputPinFactory* factory) {
  const HRESULT hr = core_.CreatePins(source, factory);
  if (FAILED(hr)) return hr;
  // The data must be of the kind the connection promised.
  return core_.Version() == version_ ? S_OK : E_FAIL;
}

HRESULT CMpegStreamParser::GetAllocatorProperties(LONG* size, LONG* count) {
  if (!size || !count) return E_POINTER;
  *size = 65536;
  *count = 8;
  return S_OK;
}

void CMpegStreamParser::Reset(ULONGLONG base) {
  endCode_ = false;
  base_ = base;
  resync_ = 0;
}

ULONG CMpegStreamParser::ResumePoint(const BYTE* data, ULONG length, ULONG from) const {
  // A pack start code whose marker bits are those of this stream's version; the last four
  // bytes stay, since a pack start there cannot be told yet.
  if (length < 5) return std::min(from, length);
  for (ULONG at = from; at + 5 <= length; ++at) {
    if (data[at + 2] > 1) {
      at += 2;
      continue;
    }
    if (PackVersionAt(data, length, at) == version_) return at;
  }
  return std::max(std::min(from, length), length - 4);
}

HRESULT CMpegStreamParser::ProcessBuffer(const BYTE* data, ULONG length, ULONG* consumed) {
  if (!consumed) return E_POINTER;
  if (endCode_) {
    // After the program end code everything is read and dropped until the next reset.
    *consumed = length;
    base_ += length;
    return S_OK;
  }
  HRESULT result = S_OK;
  ULONG used = 0;
  try {
    MpegBitStream s(data, length);
    DWORD code = 0;
    const HRESULT found = s.NextStartCode(&code, nullptr, true);
    if (FAILED(found) || !(code == kPackStart || (code >= 0x1BC && code <= 0x1FF))) {
      used = ResumePoint(data, length, 0);
      resync_ = base_ + used;
      result = E_MPEG_SYNTAX;
    } else {
      CDeliveryReader reader(version_, core_);
      const HRESULT r = reader.Parse(&s);
      if (reader.ended) endCode_ = true;
      if (r == E_MPEG_SYNTAX) {
        // What was whole before the damage is delivered; the walk resumes at the next
        // pack after the unit that broke.
        used = ResumePoint(data, length, static_cast<ULONG>(reader.consumed) + 1);
        resync_ = base_ + used;
        result = E_MPEG_SYNTAX;
      } else {
        used = static_cast<ULONG>(reader.consumed);
        // Data that ends inside a packet, also before the first pack of the walk, waits
        // for the next buffer.
        result = (r == E_MPEG_NEED_MORE_DATA || r == E_BITSTREAM_BOUNDARY) ? S_FALSE : r;
        if (endCode_ && SUCCEEDED(result)) used = length;
      }
    }
  } catch (const bank::Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    result = E_FAIL;
    used = 0;
  } catch (...) {
    result = E_FAIL;
    used = 0;
  }
  *consumed = used;
  base_ += used;
  return result;
}

HRESULT CMpegStreamParser::GetFirstTimeStamp(MpegBitStream& s, ULONGLONG* pts) {
  return Guarded([&] { return MPEG::GetFirstTimeStamp(version_, s, pts); });
}

HRESULT CMpegStreamParser::GetLastTimeStamp(MpegBitStream& s, ULONGLONG* pts, ULONGLONG* position) {
  return Guarded([&] { return MPEG::GetLastTimeStamp(version_, s, pts, position); });
}

HRESULT CMpegStreamParser::ReadPesTimeStamp(MpegBitStream& s, ULONGLONG* pts) {
  return Guarded([&] { return MPEG::ReadPesTimeStamp(version_, s, pts); });
}

}  // namespace MPEG
