#include "muxlab/mpeg_syntax.h"
#include "muxlab/mpeg_syntax_shared.h"

#include <string>

namespace MPEG {
namespace {
constexpr const char* kUnit = "mpegfunc";
}  // namespace

bool FillLength(bank::BitStream& s, LONG fieldMark, ULONGLONG bodyStart, int bits) {
  const ULONGLONG length = s.position - bodyStart;
  if (length > ((1ull << bits) - 1)) {
    s.PopMark(fieldMark, true);  // drops the mark; the caller fails
    return false;
  }
  const LONG endMark = s.PushMark();
  s.PopMark(fieldMark, true);
  s.WriteBits(bits, length);
  s.PopMark(endMark, true);
  return true;
}

HRESULT WritePayload(bank::BitStream& s, CPacketPayload& payload, DWORD dataCount) {
  // A packet without data is written as its header alone; a payload that is used up has
  // nothing left for the packet, which is a failure, not an empty packet.
  if (payload.GetSize() == 0 && dataCount == 0) return S_OK;
  if (payload.GetRemaining() == 0) return E_UNEXPECTED;
  const DWORD want = dataCount ? dataCount : payload.GetRemaining();
  const BYTE* data = nullptr;
  DWORD taken = 0;
  const HRESULT hr = payload.Take(want, &data, &taken);
  if (FAILED(hr) || taken < want) return E_UNEXPECTED;
  s.WriteBytes(taken, data);
  return S_OK;
}

void ReadTimeStamp(MpegBitStream& s, TIME_STAMP& t, const char* label) {
  const std::string l(label);
  t.marker_bsl = s.ReadBits16(4, "marker_bsl");
  t.ts_32_30 = s.ReadBits16(3, l + "3");
  t.marker_bit1 = s.ReadExpect(1, 1, "marker_bit");
  t.ts_29_15 = s.ReadBits16(15, l + "2");
  t.marker_bit2 = s.ReadExpect(1, 1, "marker_bit");
  t.ts_14_0 = s.ReadBits16(15, l + "1");
  t.marker_bit3 = s.ReadExpect(1, 1, "marker_bit");
}

void WriteTimeStamp(bank::BitStream& s, const TIME_STAMP& t) {
  s.WriteBits(4, t.marker_bsl);
  s.WriteBits(3, t.ts_32_30);
  s.WriteBits(1, t.marker_bit1);
  s.WriteBits(15, t.ts_29_15);
  s.WriteBits(1, t.marker_bit2);
  s.WriteBits(15, t.ts_14_0);
  s.WriteBits(1, t.marker_bit3);
}

void ReadPStdBufferSize(MpegBitStream& s, PSTDBUFFERSIZE& b) {
  b.marker_bsl = s.ReadBits16(2, "marker_bsl");
  b.PSTD_buffer_bound_scale = s.ReadBits16(1, "PSTD_buffer_bound_scale");
  b.PSTD_buffer_size_bound = s.ReadBits16(13, "PSTD_buffer_size_bound");
}

HRESULT ReadMpeg1PackHeader(MpegBitStream& s, MPEG1_PACK_HEADER& pack) {
  if (FAILED(s.AvailableBytes(12))) return E_BITSTREAM_BOUNDARY;
  pack.pack_start_code = s.ReadBits(32, "pack_start_code");
  ReadTimeStamp(s, pack.SCR, "SCR");
  pack.marker_bit4 = s.ReadExpect(1, 1, "pack_header->marker_bit");
  pack.program_mux_rate = s.ReadBits(22, "pack_header->program_mux_rate");
  pack.marker_bit5 = s.ReadExpect(1, 1, "pack_header->marker_bit");
  return S_OK;
}

void WriteMpeg1PackHeader(bank::BitStream& s, const MPEG1_PACK_HEADER& pack) {
  s.WriteBits(32, pack.pack_start_code);
  WriteTimeStamp(s, pack.SCR);
  s.WriteBits(1, pack.marker_bit4);
  s.WriteBits(22, pack.program_mux_rate);
  s.WriteBits(1, pack.marker_bit5);
  if (pack.system_header) WriteMpeg1SystemHeader(s, pack.system_header->record);
}

HRESULT ReadSystemHeaderFields(MpegBitStream& s, SYSTEM_HEADER_FIELDS& f, bool mpeg2) {
  if (FAILED(s.AvailableBytes(12))) return E_BITSTREAM_BOUNDARY;
  auto checked = [&](int bits, DWORD expected, const char* name) {
    const DWORD v = s.ReadBits(bits, name);
    return mpeg2 ? v : s.ExpectField(v, expected);
  };
  f.system_header_start_code = checked(32, 0x1BB, "system_header_start_code");
  f.header_length = s.ReadBits16(16, "header_length");
  f.marker_bit1 = checked(1, 1, "marker_bit");
  f.rate_bound = s.ReadBits(22, "rate_bound");
  f.marker_bit2 = checked(1, 1, "marker_bit");
  f.audio_bound = s.ReadBits16(6, "audio_bound");
  f.fixed_flag = s.ReadBits16(1, "fixed_flag");
  f.CSPS_flag = s.ReadBits16(1, "CSPS_flag");
  f.system_audio_lock_flag = s.ReadBits16(1, "system_audio_lock_flag");
  f.system_video_lock_flag = s.ReadBits16(1, "system_video_lock_flag");
  f.marker_bit3 = checked(1, 1, "marker_bit");
  f.video_bound = s.ReadBits16(5, "video_bound");
  if (mpeg2) {
    f.packet_rate_restriction_flag = s.ReadBits16(1, "packet_rate_restriction_flag");
    f.reserved_bits = s.ReadBits16(7, "reserved_bits");
  } else {
    f.reserved_bits = checked(8, 0xFF, "reserved_bits");
  }
  // header_length counts the six fixed bytes after it; less cannot be a system header.
  if (f.header_length < 6) bank::ThrowBitStream(E_MPEG_SYNTAX, kUnit, __LINE__);
  const DWORD count = (f.header_length - 6u) / 3u;
  if (count == 0) f.entries.clear();
  // The entries must be present before any of them is made.
  if (FAILED(s.AvailableBytes(3ull * count))) bank::ThrowBitStream(E_BITSTREAM_BOUNDARY, kUnit, __LINE__);
  for (DWORD i = 0; i < count; ++i) {
    auto e = MakeRef<PStdBufferInfo>();
    e->record.stream_id = s.ReadBits16(8, "stream_id");
    ReadPStdBufferSize(s, e->record.buffer_size);
    f.entries.push_back(e);
  }
  return S_OK;
}

HRESULT ReadMpeg1SystemHeader(MpegBitStream& s, Mpeg1SystemHeader& header) {
  return ReadSystemHeaderFields(s, header.record, false);
}

void WriteSystemHeaderFields(bank::BitStream& s, const SYSTEM_HEADER_FIELDS& f, bool mpeg2) {
  s.WriteBits(32, f.system_header_start_code);
  s.WriteBits(16, f.header_length);
  s.WriteBits(1, f.marker_bit1);
  s.WriteBits(22, f.rate_bound);
  s.WriteBits(1, f.marker_bit2);
  s.WriteBits(6, f.audio_bound);
  s.WriteBits(1, f.fixed_flag);
  s.WriteBits(1, f.CSPS_flag);
  s.WriteBits(1, f.system_audio_lock_flag);
  s.WriteBits(1, f.system_video_lock_flag);
  s.WriteBits(1, f.marker_bit3);
  s.WriteBits(5, f.video_bound);
  if (mpeg2) {
    s.WriteBits(1, f.packet_rate_restriction_flag);
    s.WriteBits(7, f.reserved_bits & 0x7F);
  } else {
    s.WriteBits(8, f.reserved_bits);
  }
  for (const auto& e : f.entries) {
    s.WriteBits(8, e->record.stream_id);
    s.WriteBits(2, e->record.buffer_size.marker_bsl);
    s.WriteBits(1, e->record.buffer_size.PSTD_buffer_bound_scale);
    s.WriteBits(13, e->record.buffer_size.PSTD_buffer_size_bound);
  }
}

void WriteMpeg1SystemHeader(bank::BitStream& s, const MPEG1_SYSTEM_HEADER& header) {
  WriteSystemHeaderFields(s, header, false);
}

HRESULT ReadMpeg1Packet(MpegBitStream& s, MPEG1_PACKET& p, int mode) {
  if (FAILED(s.AvailableBytes(6))) return E_BITSTREAM_BOUNDARY;
  p.packet_start_code_prefix = s.ReadBits(24, "packet->packet_start_code_prefix");
  p.stream_id = s.ReadBits16(8, "packet->stream_id");
  p.packet_length = s.ReadBits16(16, "packet->packet_length");
  if (p.packet_length == 0) ThrowMpeg(kZeroPacketLength, kUnit, __LINE__);
  const ULONGLONG body = s.position;

  if (p.stream_id == 0xBF) {
    // private_stream_2: packet_length bytes of data follow at once, with no stuffing,
    // buffer fields or time stamps (the writer writes none either).
    p.stuffing_count = 0;
    p.std_buffer.reset();
    p.PTS.marker_bsl = 0;
    if (FAILED(s.AvailableBytes(p.packet_length))) return E_BITSTREAM_BOUNDARY;
    return s.ReadPayload(p.packet_length, p.payload, mode);
  }

  DWORD stuffing = 0;
  while (s.PeekBits(8) == 0xFF) {
    if (++stuffing > 16) ThrowMpeg(kTooMuchStuffing, kUnit, __LINE__);
    s.ReadBits16(8, "packet->stuffing_byte");
  }
  p.stuffing_count = stuffing;

  if (s.PeekBits(2) == 1) {
    auto b = MakeRef<PStdBufferSize>();
    ReadPStdBufferSize(s, b->record);
    p.std_buffer = b;
  }

  switch (s.PeekBits(4)) {
    case 2:
      if (FAILED(s.AvailableBytes(5))) return E_BITSTREAM_BOUNDARY;
      ReadTimeStamp(s, p.PTS, "PTS");
      break;
    case 3:
      if (FAILED(s.AvailableBytes(10))) return E_BITSTREAM_BOUNDARY;
      ReadTimeStamp(s, p.PTS, "PTS");
      ReadTimeStamp(s, p.DTS, "DTS");
      break;
    case 0:
      if (FAILED(s.AvailableBytes(1))) return E_BITSTREAM_BOUNDARY;
      s.ReadBits16(8, "packet->00001111");
      break;
    default:
      break;
  }

  const ULONGLONG headerBytes = s.position - body;
  // A header that runs past packet_length is malformed, not short of data.
  if (headerBytes > p.packet_length) return E_MPEG_SYNTAX;
  const DWORD length = static_cast<DWORD>(p.packet_length - headerBytes);
  if (length == 0) {
    p.payload.Release();
    return S_OK;
  }
  if (FAILED(s.AvailableBytes(length))) return E_BITSTREAM_BOUNDARY;
  return s.ReadPayload(length, p.payload, mode);
}

HRESULT WriteMpeg1Packet(bank::BitStream& s, MPEG1_PACKET& p, DWORD dataCount, bool keepLength) {
  s.WriteBits(24, p.packet_start_code_prefix);
  s.WriteBits(8, p.stream_id);
  LONG lengthMark = 0;
  ULONGLONG body = 0;
  if (keepLength) {
    s.WriteBits(16, p.packet_length);
  } else {
    lengthMark = s.PushMark();
    s.Skip(2);
    body = s.position;
  }
  if (p.stream_id != 0xBF) {
    s.FillBytes(p.stuffing_count, 0xFF);
    if (p.std_buffer) {
      s.WriteBits(2, p.std_buffer->record.marker_bsl);
      s.WriteBits(1, p.std_buffer->record.PSTD_buffer_bound_scale);
      s.WriteBits(13, p.std_buffer->record.PSTD_buffer_size_bound);
    }
    switch (p.PTS.marker_bsl) {
      case 2: WriteTimeStamp(s, p.PTS); break;
      case 3:
        WriteTimeStamp(s, p.PTS);
        WriteTimeStamp(s, p.DTS);
        break;
      default: s.WriteBits(8, 0x0F); break;
    }
  }
  if (p.stream_id == 0xBE) {
    s.FillBytes(p.padding_count, 0xFF);
  } else {
    const HRESULT hr = WritePayload(s, p.payload, dataCount);
    if (FAILED(hr)) {
      if (!keepLength) s.PopMark(lengthMark, true);
      return hr;
    }
  }
  if (!keepLength) {
    const ULONGLONG length = s.position - body;
    if (!FillLength(s, lengthMark, body, 16)) return E_INVALIDARG;
    p.packet_length = static_cast<DWORD>(length);
  }
  return S_OK;
}

}  // namespace MPEG
