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

HRESULT ReadMpeg2PackWithSystemHeader(MpegBitStream& s, MPEG2_PACK_HEADER& pack) {
  HRESULT hr = ReadMpeg2PackHeader(s, pack);
  if (FAILED(hr)) return hr;
  DWORD code = 0;
  if (FAILED(s.NextStartCode(&code, nullptr, true)) || code != 0x1BB) return S_OK;
  auto header = MakeRef<Mpeg2SystemHeader>();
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
  if (p.PES_packet_length == 0) ThrowMpeg(kZeroPacketLength, kUnit, __LINE__);

  if (IsPesWithoutHeader(p.stream_id)) {
    // Program stream map, padding, private stream 2 and the others carry bare data.
    if (FAILED(s.AvailableBytes(p.PES_packet_length))) return E_BITSTREAM_BOUNDARY;
    return s.ReadPayload(p.PES_packet_length, p.payload, mode);
  }

  if (FAILED(s.AvailableBytes(3))) return E_BITSTREAM_BOUNDARY;
  p.marker_bsl = s.ReadBits16(2, "marker_bsl");
  p.PES_scrambling_control = s.ReadBits16(2, "PES_scrambling_control");
  p.PES_priority = s.ReadBits16(1, "PES_priority");
  p.data_alignment_indicator = s.ReadBits16(1, "data_alignment_indicator");
  p.copyright = s.ReadBits16(1, "copyright");
  p.original_or_copy = s.ReadBits16(1, "original_or_copy");
  p.PTS_DTS_flags = s.ReadBits16(2, "PTS_DTS_flags");
  p.ESCR_flag = s.ReadBits16(1, "ESCR_flag");
  p.ES_rate_flag = s.ReadBits16(1, "ES_rate_flag");
  p.DSM_trick_mode_flag = s.ReadBits16(1, "DSM_trick_mode_flag");
  p.additional_copy_info_flag = s.ReadBits16(1, "additional_copy_info_flag");
  p.PES_CRC_flag = s.ReadBits16(1, "PES_CRC_flag");
  p.PES_extension_flag = s.ReadBits16(1, "PES_extension_flag");
  p.PES_header_data_length = s.ReadBits16(8, "PES_header_data_length");
  // The optional header must fit the packet: 3 bytes of flags and length, then the data.
  if (p.PES_header_data_length + 3u > p.PES_packet_length) return E_MPEG_SYNTAX;
  const ULONGLONG headerStart = s.position;

  if (p.PTS_DTS_flags == 2) {
    if (FAILED(s.AvailableBytes(5))) return E_BITSTREAM_BOUNDARY;
    ReadTimeStamp(s, p.PTS, "PTS");
  } else if (p.PTS_DTS_flags == 3) {
    if (FAILED(s.AvailableBytes(10))) return E_BITSTREAM_BOUNDARY;
    ReadTimeStamp(s, p.PTS, "PTS");
    ReadTimeStamp(s, p.DTS, "DTS");
  }
  if (p.ESCR_flag) ReadScrExt(s, p.ESCR, "ESCR");
  if (p.ES_rate_flag) {
    p.es_rate.marker_bit1 = s.ReadBits16(1, "marker_bit");
    p.es_rate.ES_rate = s.ReadBits(22, "ES_rate");
    p.es_rate.marker_bit2 = s.ReadBits16(1, "marker_bit");
  }
  if (p.DSM_trick_mode_flag) {
    p.trick_mode_control = s.ReadBits16(3, "trick_mode_control");
    // Every control is followed by five bits whose meaning depends on it.
    p.trick_mode_fields = s.ReadBits16(5, "trick_mode_fields");
  }
  if (p.additional_copy_info_flag) {
    p.copy_info.marker_bit1 = s.ReadBits16(1, "marker_bit");
    p.copy_info.additional_copy_info = s.ReadBits16(7, "additional_copy_info");
  }
  if (p.PES_CRC_flag) p.previous_PES_packet_CRC = s.ReadBits16(16, "previous_PES_packet_CRC");
  if (p.PES_extension_flag) {
    p.ext.PES_private_data_flag = s.ReadBits16(1, "PES_private_data_flag");
    p.ext.pack_header_field_flag = s.ReadBits16(1, "pack_header_field_flag");
    p.ext.program_packet_sequence_counter_flag = s.ReadBits16(1, "program_packet_sequence_counter_flag");
    p.ext.PSTD_buffer_flag = s.ReadBits16(1, "PSTD_buffer_flag");
    p.ext.reserved = s.ReadBits16(3, "reserved");
    p.ext.PES_extension_flag_2 = s.ReadBits16(1, "PES_extension_flag_2");
    if (p.ext.PES_private_data_flag)
      for (DWORD& w : p.PES_private_data) w = s.ReadBits(32, "PES_private_data");
    if (p.ext.pack_header_field_flag) {
      p.pack_field_length = s.ReadBits16(8, "pack_field_length");
      // The pack header lies within pack_field_length bytes: read it there, so that
      // the search for a following system header cannot wander into the payload.
      if (FAILED(s.AvailableBytes(p.pack_field_length))) bank::ThrowBitStream(E_BITSTREAM_BOUNDARY, kUnit, __LINE__);
      MpegBitStream field(s.buffer + s.position, p.pack_field_length);
      const HRESULT hr = ReadMpeg2PackWithSystemHeader(field, p.pack_header);
      if (FAILED(hr)) return hr == E_BITSTREAM_BOUNDARY ? E_MPEG_SYNTAX : hr;
      s.Seek(s.position + p.pack_field_length);
    }
    if (p.ext.program_packet_sequence_counter_flag) {
      p.sequence_counter.marker_bit1 = s.ReadBits16(1, "marker_bit");
      p.sequence_counter.program_packet_sequence_counter = s.ReadBits16(7, "program_packet_sequence_counter");
      p.sequence_counter.marker_bit2 = s.ReadBits16(1, "marker_bit");
      p.sequence_counter.MPEG1_MPEG2_identifier = s.ReadBits16(1, "MPEG1_MPEG2_identifier");
      p.sequence_counter.original_stuff_length = s.ReadBits16(6, "original_stuff_length");
    }
    if (p.ext.PSTD_buffer_flag) {
      p.pstd.marker_bsl = s.ReadBits16(2, "marker_bsl");
      p.pstd.PSTD_buffer_scale = s.ReadBits16(1, "PSTD_buffer_scale");
      p.pstd.PSTD_buffer_size = s.ReadBits16(13, "PSTD_buffer_size");
    }
    if (p.ext.PES_extension_flag_2) {
      p.ext2.marker_bit = s.ReadBits16(1, "marker_bit");
      p.ext2.PES_extension_field_length = s.ReadBits16(7, "PES_extension_field_length");
      const HRESULT hr = s.ReadPayload(p.ext2.PES_extension_field_length, p.extension_field_data, mode);
      if (FAILED(hr)) return hr;
    }
  }

  const ULONGLONG used = s.position - headerStart;
  // Optional fields that run past PES_header_data_length make a malformed header.
  if (used > p.PES_header_data_length) return E_MPEG_SYNTAX;
  const DWORD stuffing = static_cast<DWORD>(p.PES_header_data_length - used);
  p.stuffing_count = stuffing;
  if (stuffing) {
    if (FAILED(s.AvailableBytes(stuffing))) return E_BITSTREAM_BOUNDARY;
    s.Seek(s.position + stuffing);
  }

  const DWORD length = p.PES_packet_length - p.PES_header_data_length - 3u;
  if (length == 0) {
    p.payload.Release();
    return S_OK;
  }
  if (FAILED(s.AvailableBytes(length))) return E_BITSTREAM_BOUNDARY;
  return s.ReadPayload(length, p.payload, mode);
}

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
  if (IsPesWithoutHeader(p.stream_id) && p.stream_id != 0xBE) {
    hr = WritePayload(s, p.payload, dataCount);
  } else if (p.stream_id == 0xBE) {
    s.FillBytes(p.padding_count, 0xFF);
  } else {
    s.WriteBits(2, p.marker_bsl);
    s.WriteBits(2, p.PES_scrambling_control);
    s.WriteBits(1, p.PES_priority);
    s.WriteBits(1, p.data_alignment_indicator);
    s.WriteBits(1, p.copyright);
    s.WriteBits(1, p.original_or_copy);
    s.WriteBits(2, p.PTS_DTS_flags);
    s.WriteBits(1, p.ESCR_flag);
    s.WriteBits(1, p.ES_rate_flag);
    s.WriteBits(1, p.DSM_trick_mode_flag);
    s.WriteBits(1, p.additional_copy_info_flag);
    s.WriteBits(1, p.PES_CRC_flag);
    s.WriteBits(1, p.PES_extension_flag);
    LONG headerMark = 0;
    ULONGLONG headerStart = 0;
    if (keepHeaderLength) {
      s.WriteBits(8, p.PES_header_data_length);
    } else {
      headerMark = s.PushMark();
      s.Skip(1);
      headerStart = s.position;
    }
    if (p.PTS_DTS_flags == 2) WriteTimeStamp(s, p.PTS);
    if (p.PTS_DTS_flags == 3) {
      WriteTimeStamp(s, p.PTS);
      WriteTimeStamp(s, p.DTS);
    }
    if (p.ESCR_flag) WriteScrExt(s, p.ESCR);
    if (p.ES_rate_flag) {
      s.WriteBits(1, p.es_rate.marker_bit1);
      s.WriteBits(22, p.es_rate.ES_rate);
      s.WriteBits(1, p.es_rate.marker_bit2);
    }
    if (p.DSM_trick_mode_flag) {
      s.WriteBits(3, p.trick_mode_control);
      s.WriteBits(5, p.trick_mode_fields);
    }
    if (p.additional_copy_info_flag) {
      s.WriteBits(1, p.copy_info.marker_bit1);
      s.WriteBits(7, p.copy_info.additional_copy_info);
    }
    if (p.PES_CRC_flag) s.WriteBits(16, p.previous_PES_packet_CRC);
    if (p.PES_extension_flag) {
      s.WriteBits(1, p.ext.PES_private_data_flag);
      s.WriteBits(1, p.ext.pack_header_field_flag);
      s.WriteBits(1, p.ext.program_packet_sequence_counter_flag);
      s.WriteBits(1, p.ext.PSTD_buffer_flag);
      s.WriteBits(3, p.ext.reserved);
      s.WriteBits(1, p.ext.PES_extension_flag_2);
      if (p.ext.PES_private_data_flag)
        for (DWORD w : p.PES_private_data) s.WriteBits(32, w);
      if (p.ext.pack_header_field_flag) {
        s.WriteBits(8, p.pack_field_length);
        WriteMpeg2PackHeader(s, p.pack_header);
      }
      if (p.ext.program_packet_sequence_counter_flag) {
        s.WriteBits(1, p.sequence_counter.marker_bit1);
        s.WriteBits(7, p.sequence_counter.program_packet_sequence_counter);
        s.WriteBits(1, p.sequence_counter.marker_bit2);
        s.WriteBits(1, p.sequence_counter.MPEG1_MPEG2_identifier);
        s.WriteBits(6, p.sequence_counter.original_stuff_length);
      }
      if (p.ext.PSTD_buffer_flag) {
        s.WriteBits(2, p.pstd.marker_bsl);
        s.WriteBits(1, p.pstd.PSTD_buffer_scale);
        s.WriteBits(13, p.pstd.PSTD_buffer_size);
      }
      if (p.ext.PES_extension_flag_2) {
        s.WriteBits(1, p.ext2.marker_bit);
        s.WriteBits(7, p.ext2.PES_extension_field_length);
        s.WriteBytes(p.extension_field_data.GetSize(), p.extension_field_data.GetData());
      }
    }
    s.FillBytes(p.stuffing_count, 0xFF);
    if (!keepHeaderLength) {
      const ULONGLONG length = s.position - headerStart;
      if (!FillLength(s, headerMark, headerStart, 8)) return E_INVALIDARG;
      p.PES_header_data_length = static_cast<DWORD>(length);
    }
    hr = WritePayload(s, p.payload, dataCount);
  }
  if (FAILED(hr)) {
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
