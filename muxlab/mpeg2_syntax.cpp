/*
 * Reads and writes MPEG-2 pack headers, system headers and PES packets, using the same field walks
 * for both directions. A PES packet holds two nested lengths: PES_header_data_length covers the
 * optional fields and stuffing, and PES_packet_length covers everything behind itself. The reader
 * checks each part against these lengths before it takes the payload. The writer either keeps the
 * stored lengths or skips their fields and fills them in, the inner one first.
 */
#include "muxlab/mpeg_syntax.h"
#include "muxlab/mpeg_syntax_shared.h"
#include "muxlab/mpeg_syntax_template.h"

#include <string>

namespace MPEG {

namespace {
constexpr const char* kUnit = "mpegfunc";
}  // namespace

void ReadScrExt(MpegBitStream& s, SCR_EXT& t, const char* label) {
  syntax::Reader r(s);
  syntax::ScrExtSyntax(r, t, label);
}

void WriteScrExt(bank::BitStream& s, const SCR_EXT& t) {
  syntax::Writer w(s);
  syntax::ScrExtSyntax(w, t, "");
}

HRESULT ReadMpeg2PackHeader(MpegBitStream& s, MPEG2_PACK_HEADER& pack) {
  syntax::Reader r(s);
  return syntax::Mpeg2PackHeaderSyntax(r, pack);
}

// A system header is optional: when no further start code is found, or another one than 0x1BB, the
// pack alone is a success. Once 0x1BB is seen, a failure to read the system header fails the whole
// call.
HRESULT ReadMpeg2PackWithSystemHeader(MpegBitStream& s, MPEG2_PACK_HEADER& pack) {
  HRESULT hr = ReadMpeg2PackHeader(s, pack);
  if (FAILED(hr)) return hr;
  DWORD code = 0;
  if (FAILED(s.NextStartCode(&code, nullptr, true)) || code != 0x1BB) return S_OK;
  auto header = MakeRef<Mpeg2SystemHeader>();
  // Attached before it is read, so after a failure the pack may hold a partly filled system
  // header.
  pack.system_header = header;
  return ReadMpeg2SystemHeader(s, *header);
}

void WriteMpeg2PackHeader(bank::BitStream& s, const MPEG2_PACK_HEADER& pack) {
  syntax::Writer w(s);
  syntax::Mpeg2PackHeaderSyntax(w, pack);
  if (pack.system_header) WriteMpeg2SystemHeader(s, pack.system_header->record);
}

HRESULT ReadMpeg2SystemHeader(MpegBitStream& s, Mpeg2SystemHeader& header) {
  return ReadSystemHeaderFields(s, header.record, true);
}

void WriteMpeg2SystemHeader(bank::BitStream& s, const MPEG2_SYSTEM_HEADER& header) {
  WriteSystemHeaderFields(s, header, true);
}

HRESULT ReadMpeg2Pes(MpegBitStream& s, MPEG2_PES& p, int mode) {
  if (FAILED(s.AvailableBytes(6))) return E_BITSTREAM_BOUNDARY;
  p.packet_start_code_prefix = s.ReadBits(24, "PES_packet->packet_start_code_prefix");
  p.stream_id = s.ReadBits16(8, "PES_packet->stream_id");
  p.PES_packet_length = s.ReadBits16(16, "PES_packet->PES_packet_length");
  // A zero length throws, so a PES packet of open length cannot be read here.
  if (p.PES_packet_length == 0) ThrowMpeg(kZeroPacketLength, kUnit, __LINE__);

  if (IsPesWithoutHeader(p.stream_id)) {
    // Program stream map, padding, private stream 2 and the others carry bare data.
    if (FAILED(s.AvailableBytes(p.PES_packet_length))) return E_BITSTREAM_BOUNDARY;
    return s.ReadPayload(p.PES_packet_length, p.payload, mode);
  }

  // Two bytes of flags and one of PES_header_data_length.
  if (FAILED(s.AvailableBytes(3))) return E_BITSTREAM_BOUNDARY;
  syntax::Reader r(s);
  syntax::PesFlagsSyntax(r, p);
  p.PES_header_data_length = s.ReadBits16(8, "PES_header_data_length");
  // The optional header must fit the packet: 3 bytes of flags and length, then the data.
  if (p.PES_header_data_length + 3u > p.PES_packet_length) return E_MPEG_SYNTAX;
  const ULONGLONG headerStart = s.position;

  {
    const HRESULT hr = syntax::PesOptionalFieldsSyntax(r, p, mode);
    if (FAILED(hr)) return hr;
  }

  const ULONGLONG used = s.position - headerStart;
  // Optional fields that run past PES_header_data_length make a malformed header.
  if (used > p.PES_header_data_length) return E_MPEG_SYNTAX;
  // What the optional fields leave of the header is stuffing. With PES_packet_length 100,
  // PES_header_data_length 8 and a 5-byte PTS alone, 3 bytes are stuffing and 100 - 8 - 3 = 89 are
  // payload.
  const DWORD stuffing = static_cast<DWORD>(p.PES_header_data_length - used);
  p.stuffing_count = stuffing;
  if (stuffing) {
    if (FAILED(s.AvailableBytes(stuffing))) return E_BITSTREAM_BOUNDARY;
    // The stuffing is stepped over without looking at its values; only the count is kept.
    s.Seek(s.position + stuffing);
  }

  // Cannot wrap below zero, because the header was checked against the packet length above.
  const DWORD length = p.PES_packet_length - p.PES_header_data_length - 3u;
  if (length == 0) {
    p.payload.Release();
    return S_OK;
  }
  if (FAILED(s.AvailableBytes(length))) return E_BITSTREAM_BOUNDARY;
  return s.ReadPayload(length, p.payload, mode);
}

// The two keep flags are independent: a kept length is written as stored, unchecked, and a
// measured one is stored back into p. dataCount limits the payload as in WritePayload, and has no
// effect on a padding packet.
HRESULT WriteMpeg2Pes(bank::BitStream& s, MPEG2_PES& p, DWORD dataCount, bool keepPacketLength,
                      bool keepHeaderLength) {
  s.WriteBits(24, p.packet_start_code_prefix);
  s.WriteBits(8, p.stream_id);
  LONG lengthMark = 0;
  ULONGLONG body = 0;
  if (keepPacketLength) {
    s.WriteBits(16, p.PES_packet_length);
  } else {
    lengthMark = s.PushMark();
    s.Skip(2);
    body = s.position;
  }
  HRESULT hr = S_OK;
  // Padding is also a stream without header, but it is filled from padding_count and not from the
  // payload, so it has its own branch.
  if (IsPesWithoutHeader(p.stream_id) && p.stream_id != 0xBE) {
    hr = WritePayload(s, p.payload, dataCount);
  } else if (p.stream_id == 0xBE) {
    s.FillBytes(p.padding_count, 0xFF);
  } else {
    syntax::Writer w(s);
    syntax::PesFlagsSyntax(w, p);
    LONG headerMark = 0;
    ULONGLONG headerStart = 0;
    if (keepHeaderLength) {
      s.WriteBits(8, p.PES_header_data_length);
    } else {
      headerMark = s.PushMark();
      s.Skip(1);
      headerStart = s.position;
    }
    hr = syntax::PesOptionalFieldsSyntax(w, p, 0);
    if (FAILED(hr)) return hr;
    // Stuffing belongs to the header and has to be written before the header length is measured.
    s.FillBytes(p.stuffing_count, 0xFF);
    if (!keepHeaderLength) {
      const ULONGLONG length = s.position - headerStart;
      // The field has 8 bits, so optional fields and stuffing together may take at most 255 bytes.
      if (!FillLength(s, headerMark, headerStart, 8)) return E_INVALIDARG;
      p.PES_header_data_length = static_cast<DWORD>(length);
    }
    hr = WritePayload(s, p.payload, dataCount);
  }
  if (FAILED(hr)) {
    // Drops the mark of the packet length, which no FillLength will use up now.
    if (!keepPacketLength) s.PopMark(lengthMark, true);
    return hr;
  }
  if (!keepPacketLength) {
    const ULONGLONG length = s.position - body;
    if (!FillLength(s, lengthMark, body, 16)) return E_INVALIDARG;
    p.PES_packet_length = static_cast<DWORD>(length);
  }
  return S_OK;
}

}  // namespace MPEG
