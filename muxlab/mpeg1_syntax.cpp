/*
 * Reads and writes MPEG-1 packs, system headers and packets, and supplies the length and payload
 * helpers that the MPEG-2 writer uses too. The small functions wrap the stream in a syntax::Reader
 * or syntax::Writer and run the same field walk for both directions. The packet functions are
 * written out step by step, because the length, the stuffing and the payload depend on one
 * another. Failure comes in two forms that a caller must expect: a returned HRESULT, or an
 * MpegException for a zero length or too much stuffing.
 */
#include "muxlab/mpeg_syntax.h"
#include "muxlab/mpeg_syntax_shared.h"
#include "muxlab/mpeg_syntax_template.h"

#include <string>

namespace MPEG {
namespace {
constexpr const char* kUnit = "mpegfunc";
}  // namespace

// Fills a length field that was skipped when its packet or header was begun, with the bytes from
// bodyStart to the present position. fieldMark is used up on both paths, so a caller must not pop
// it again. With 16 bits a body of 65535 bytes still fits and one of 65536 fails.
bool FillLength(bank::BitStream& s, LONG fieldMark, ULONGLONG bodyStart, int bits) {
  const ULONGLONG length = s.position - bodyStart;
  if (length > ((1ull << bits) - 1)) {
    s.PopMark(fieldMark, true);  // drops the mark; the caller fails
    return false;
  }
  // The end is marked before going back to the field, so that writing can go on behind the body
  // afterwards.
  const LONG endMark = s.PushMark();
  s.PopMark(fieldMark, true);
  s.WriteBits(bits, length);
  s.PopMark(endMark, true);
  return true;
}

// A dataCount of 0 means all that remains. With 100 bytes left, 40 writes 40 and 0 writes 100,
// while 101 fails, since a short take is not accepted.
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
  syntax::Reader r(s);
  syntax::TimeStampSyntax(r, t, label);
}

void WriteTimeStamp(bank::BitStream& s, const TIME_STAMP& t) {
  syntax::Writer w(s);
  syntax::TimeStampSyntax(w, t, "");
}

void ReadPStdBufferSize(MpegBitStream& s, PSTDBUFFERSIZE& b) {
  syntax::Reader r(s);
  syntax::PStdBufferSizeSyntax(r, b);
}

HRESULT ReadMpeg1PackHeader(MpegBitStream& s, MPEG1_PACK_HEADER& pack) {
  syntax::Reader r(s);
  return syntax::Mpeg1PackHeaderSyntax(r, pack);
}

void WriteMpeg1PackHeader(bank::BitStream& s, const MPEG1_PACK_HEADER& pack) {
  syntax::Writer w(s);
  syntax::Mpeg1PackHeaderSyntax(w, pack);
  if (pack.system_header) WriteMpeg1SystemHeader(s, pack.system_header->record);
}

// MPEG-1 and MPEG-2 system headers share this record and field walk; mpeg2 tells the walk which of
// the two it handles.
HRESULT ReadSystemHeaderFields(MpegBitStream& s, SYSTEM_HEADER_FIELDS& f, bool mpeg2) {
  syntax::Reader r(s);
  return syntax::SystemHeaderSyntax(r, f, mpeg2);
}

HRESULT ReadMpeg1SystemHeader(MpegBitStream& s, Mpeg1SystemHeader& header) {
  return ReadSystemHeaderFields(s, header.record, false);
}

void WriteSystemHeaderFields(bank::BitStream& s, const SYSTEM_HEADER_FIELDS& f, bool mpeg2) {
  syntax::Writer w(s);
  syntax::SystemHeaderSyntax(w, f, mpeg2);
}

void WriteMpeg1SystemHeader(bank::BitStream& s, const MPEG1_SYSTEM_HEADER& header) {
  WriteSystemHeaderFields(s, header, false);
}

HRESULT ReadMpeg1Packet(MpegBitStream& s, MPEG1_PACKET& p, int mode) {
  // The fixed part: 3 bytes of prefix, 1 of stream_id and 2 of packet_length.
  if (FAILED(s.AvailableBytes(6))) return E_BITSTREAM_BOUNDARY;
  p.packet_start_code_prefix = s.ReadBits(24, "packet->packet_start_code_prefix");
  p.stream_id = s.ReadBits16(8, "packet->stream_id");
  p.packet_length = s.ReadBits16(16, "packet->packet_length");
  if (p.packet_length == 0) ThrowMpeg(kZeroPacketLength, kUnit, __LINE__);
  // packet_length counts from here, behind its own field.
  const ULONGLONG body = s.position;

  if (p.stream_id == 0xBF) {
    // private_stream_2: packet_length bytes of data follow at once, with no stuffing,
    // buffer fields or time stamps (the writer writes none either).
    p.stuffing_count = 0;
    p.std_buffer.reset();
    // A zero marker means no time stamp, so a record used before does not report the old one.
    p.PTS.marker_bsl = 0;
    if (FAILED(s.AvailableBytes(p.packet_length))) return E_BITSTREAM_BOUNDARY;
    return s.ReadPayload(p.packet_length, p.payload, mode);
  }

  DWORD stuffing = 0;
  // The byte is only looked at, so the first one that is not stuffing stays for the tests below.
  // Sixteen are accepted and the seventeenth throws.
  while (s.PeekBits(8) == 0xFF) {
    if (++stuffing > 16) ThrowMpeg(kTooMuchStuffing, kUnit, __LINE__);
    s.ReadBits16(8, "packet->stuffing_byte");
  }
  p.stuffing_count = stuffing;

  // The bits 01 announce the buffer field; the time stamp forms begin with 00, so the two cannot
  // be confused.
  if (s.PeekBits(2) == 1) {
    auto b = MakeRef<PStdBufferSize>();
    ReadPStdBufferSize(s, b->record);
    p.std_buffer = b;
  }

  {
    syntax::Reader r(s);
    const HRESULT hr = syntax::Mpeg1PacketStampsSyntax(r, p, s.PeekBits(4));
    if (FAILED(hr)) return hr;
  }

  const ULONGLONG headerBytes = s.position - body;
  // A header that runs past packet_length is malformed, not short of data.
  if (headerBytes > p.packet_length) return E_MPEG_SYNTAX;
  // With packet_length 100, two stuffing bytes, a 2-byte buffer field and a 5-byte PTS,
  // headerBytes is 9 and 91 bytes of payload remain.
  const DWORD length = static_cast<DWORD>(p.packet_length - headerBytes);
  if (length == 0) {
    p.payload.Release();
    return S_OK;
  }
  if (FAILED(s.AvailableBytes(length))) return E_BITSTREAM_BOUNDARY;
  return s.ReadPayload(length, p.payload, mode);
}

// With keepLength the stored packet_length is written as it stands, without comparing it with the
// body. Otherwise the length is measured, filled in and stored back into p.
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
      syntax::Writer w(s);
      syntax::PStdBufferSizeSyntax(w, p.std_buffer->record);
    }
    syntax::Writer w(s);
    const DWORD kind = p.PTS.marker_bsl;
    // A marker other than 2 or 3 is written as the form without time stamps.
    syntax::Mpeg1PacketStampsSyntax(w, p, kind == 2 || kind == 3 ? kind : 0);
  }
  // The padding stream has no payload to draw on: its body is padding_count bytes of 0xFF.
  if (p.stream_id == 0xBE) {
    s.FillBytes(p.padding_count, 0xFF);
  } else {
    const HRESULT hr = WritePayload(s, p.payload, dataCount);
    if (FAILED(hr)) {
      // The mark exists only when the length is to be measured, and must not outlive the failed
      // packet.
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
