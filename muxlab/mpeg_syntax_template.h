// The field lists of the pack headers, the system header and the time stamps, written
// once for both directions: each syntax function is a template over a reader (fields
// read, the values the syntax demands checked, the header's presence checked before
// anything is read) or a writer (fields written as the record holds them). The named
// Read and Write functions of mpeg_syntax.h are thin wrappers over these.
#pragma once

#include "muxlab/mpeg_syntax.h"

#include <string>
#include <string_view>
#include <type_traits>

namespace MPEG::syntax {

class Reader {
 public:
  static constexpr bool kReading = true;
  explicit Reader(MpegBitStream& s) : s_(s) {}
  // S_OK when n more bytes are there.
  HRESULT Need(ULONGLONG n) { return s_.AvailableBytes(n); }
  // Fields of up to 16 bits go through the stream's binary-view read (a dump shows them
  // bit by bit); wider ones and the values the syntax fixes are read plainly.
  DWORD Field(int bits, DWORD, std::string_view name) {
    return bits <= 16 ? s_.ReadBits16(bits, name) : s_.ReadBits(bits, name);
  }
  // A field whose value the syntax fixes; `check` false takes what is there.
  DWORD Fixed(int bits, DWORD, DWORD expected, std::string_view name, bool check = true) {
    const DWORD v = s_.ReadBits(bits, name);
    return check ? s_.ExpectField(v, expected) : v;
  }
  // The pack's stuffing bytes: skipped.
  void PackStuffing(DWORD n) { s_.Seek(s_.position + n); }
  MpegBitStream& Stream() { return s_; }

 private:
  MpegBitStream& s_;
};

class Writer {
 public:
  static constexpr bool kReading = false;
  explicit Writer(bank::BitStream& s) : s_(s) {}
  HRESULT Need(ULONGLONG) { return S_OK; }
  DWORD Field(int bits, DWORD v, std::string_view) {
    s_.WriteBits(bits, v);
    return v;
  }
  DWORD Fixed(int bits, DWORD v, DWORD, std::string_view, bool = true) {
    s_.WriteBits(bits, v);
    return v;
  }
  void PackStuffing(DWORD n) { s_.FillBytes(n, 0xFF); }
  bank::BitStream& Stream() { return s_; }

 private:
  bank::BitStream& s_;
};

// One field: read into the record, or written from it (the record may be const then).
#define MPEG_SYNTAX_FIELD(io, bits, lvalue, name)                                   \
  do {                                                                              \
    const DWORD mpeg_v_ = (io).Field((bits), static_cast<DWORD>(lvalue), (name));   \
    if constexpr (std::decay_t<decltype(io)>::kReading) (lvalue) = mpeg_v_;         \
    else (void)mpeg_v_;                                                             \
  } while (0)
#define MPEG_SYNTAX_FIXED(io, bits, lvalue, expected, name, ...)                                           \
  do {                                                                                                     \
    const DWORD mpeg_v_ = (io).Fixed((bits), static_cast<DWORD>(lvalue), (expected), (name), ##__VA_ARGS__); \
    if constexpr (std::decay_t<decltype(io)>::kReading) (lvalue) = mpeg_v_;                                \
    else (void)mpeg_v_;                                                                                    \
  } while (0)

// 33-bit time stamp with its 4-bit prefix.
template <class Io, class T>
void TimeStampSyntax(Io& io, T& t, const char* label) {
  const std::string l(label);
  MPEG_SYNTAX_FIELD(io, 4, t.marker_bsl, "marker_bsl");
  MPEG_SYNTAX_FIELD(io, 3, t.ts_32_30, l + "3");
  MPEG_SYNTAX_FIXED(io, 1, t.marker_bit1, 1, "marker_bit");
  MPEG_SYNTAX_FIELD(io, 15, t.ts_29_15, l + "2");
  MPEG_SYNTAX_FIXED(io, 1, t.marker_bit2, 1, "marker_bit");
  MPEG_SYNTAX_FIELD(io, 15, t.ts_14_0, l + "1");
  MPEG_SYNTAX_FIXED(io, 1, t.marker_bit3, 1, "marker_bit");
}

// 33-bit base and 9-bit extension.
template <class Io, class T>
void ScrExtSyntax(Io& io, T& t, const char* label) {
  const std::string l(label);
  MPEG_SYNTAX_FIELD(io, 2, t.marker_bsl, "marker_bsl");
  MPEG_SYNTAX_FIELD(io, 3, t.base_32_30, l + "_base3");
  MPEG_SYNTAX_FIXED(io, 1, t.marker_bit1, 1, "marker_bit");
  MPEG_SYNTAX_FIELD(io, 15, t.base_29_15, l + "_base2");
  MPEG_SYNTAX_FIXED(io, 1, t.marker_bit2, 1, "marker_bit");
  MPEG_SYNTAX_FIELD(io, 15, t.base_14_0, l + "_base1");
  MPEG_SYNTAX_FIXED(io, 1, t.marker_bit3, 1, "marker_bit");
  MPEG_SYNTAX_FIELD(io, 9, t.extension, l + "_extension");
  MPEG_SYNTAX_FIXED(io, 1, t.marker_bit4, 1, "marker_bit");
}

template <class Io, class B>
void PStdBufferSizeSyntax(Io& io, B& b) {
  MPEG_SYNTAX_FIELD(io, 2, b.marker_bsl, "marker_bsl");
  MPEG_SYNTAX_FIELD(io, 1, b.PSTD_buffer_bound_scale, "PSTD_buffer_bound_scale");
  MPEG_SYNTAX_FIELD(io, 13, b.PSTD_buffer_size_bound, "PSTD_buffer_size_bound");
}

// The MPEG-1 pack header (12 bytes), without the system header that may follow.
template <class Io, class P>
HRESULT Mpeg1PackHeaderSyntax(Io& io, P& pack) {
  if (FAILED(io.Need(12))) return E_BITSTREAM_BOUNDARY;
  MPEG_SYNTAX_FIELD(io, 32, pack.pack_start_code, "pack_start_code");
  TimeStampSyntax(io, pack.SCR, "SCR");
  MPEG_SYNTAX_FIXED(io, 1, pack.marker_bit4, 1, "pack_header->marker_bit");
  MPEG_SYNTAX_FIELD(io, 22, pack.program_mux_rate, "pack_header->program_mux_rate");
  MPEG_SYNTAX_FIXED(io, 1, pack.marker_bit5, 1, "pack_header->marker_bit");
  return S_OK;
}

// The MPEG-2 pack header (14 bytes and its stuffing), without the system header. Its
// marker and reserved bits are taken as they are.
template <class Io, class P>
HRESULT Mpeg2PackHeaderSyntax(Io& io, P& pack) {
  if (FAILED(io.Need(14))) return E_BITSTREAM_BOUNDARY;
  MPEG_SYNTAX_FIELD(io, 32, pack.pack_start_code, "pack_start_code");
  ScrExtSyntax(io, pack.SCR, "SCR");
  MPEG_SYNTAX_FIELD(io, 22, pack.program_mux_rate, "pack_header->program_mux_rate");
  MPEG_SYNTAX_FIELD(io, 1, pack.marker_bit5, "pack_header->marker_bit");
  MPEG_SYNTAX_FIELD(io, 1, pack.marker_bit6, "pack_header->marker_bit");
  MPEG_SYNTAX_FIELD(io, 5, pack.reserved, "pack_header->reserved");
  MPEG_SYNTAX_FIELD(io, 3, pack.pack_stuffing_length, "pack_header->pack_stuffing_length");
  if constexpr (Io::kReading) pack.stuffing_length = pack.pack_stuffing_length;
  io.PackStuffing(pack.pack_stuffing_length);
  return S_OK;
}

// The system header of both versions: MPEG-1 checks its start code, marker bits and
// reserved bits, MPEG-2 keeps them as read.
template <class Io, class F>
HRESULT SystemHeaderSyntax(Io& io, F& f, bool mpeg2) {
  if (FAILED(io.Need(12))) return E_BITSTREAM_BOUNDARY;
  const bool check = !mpeg2;
  MPEG_SYNTAX_FIXED(io, 32, f.system_header_start_code, 0x1BB, "system_header_start_code", check);
  MPEG_SYNTAX_FIELD(io, 16, f.header_length, "header_length");
  MPEG_SYNTAX_FIXED(io, 1, f.marker_bit1, 1, "marker_bit", check);
  MPEG_SYNTAX_FIELD(io, 22, f.rate_bound, "rate_bound");
  MPEG_SYNTAX_FIXED(io, 1, f.marker_bit2, 1, "marker_bit", check);
  MPEG_SYNTAX_FIELD(io, 6, f.audio_bound, "audio_bound");
  MPEG_SYNTAX_FIELD(io, 1, f.fixed_flag, "fixed_flag");
  MPEG_SYNTAX_FIELD(io, 1, f.CSPS_flag, "CSPS_flag");
  MPEG_SYNTAX_FIELD(io, 1, f.system_audio_lock_flag, "system_audio_lock_flag");
  MPEG_SYNTAX_FIELD(io, 1, f.system_video_lock_flag, "system_video_lock_flag");
  MPEG_SYNTAX_FIXED(io, 1, f.marker_bit3, 1, "marker_bit", check);
  MPEG_SYNTAX_FIELD(io, 5, f.video_bound, "video_bound");
  if (mpeg2) {
    MPEG_SYNTAX_FIELD(io, 1, f.packet_rate_restriction_flag, "packet_rate_restriction_flag");
    if constexpr (Io::kReading) MPEG_SYNTAX_FIELD(io, 7, f.reserved_bits, "reserved_bits");
    else io.Field(7, f.reserved_bits & 0x7F, "reserved_bits");
  } else {
    MPEG_SYNTAX_FIXED(io, 8, f.reserved_bits, 0xFF, "reserved_bits");
  }
  if constexpr (Io::kReading) {
    // header_length counts the six fixed bytes after it; less cannot be a system header.
    if (f.header_length < 6) bank::ThrowBitStream(E_MPEG_SYNTAX, "mpegfunc", __LINE__);
    const DWORD count = (f.header_length - 6u) / 3u;
    if (count == 0) f.entries.clear();
    // The entries must be present before any of them is made.
    if (FAILED(io.Need(3ull * count))) bank::ThrowBitStream(E_BITSTREAM_BOUNDARY, "mpegfunc", __LINE__);
    for (DWORD i = 0; i < count; ++i) {
      auto e = MakeRef<PStdBufferInfo>();
      MPEG_SYNTAX_FIELD(io, 8, e->record.stream_id, "stream_id");
      PStdBufferSizeSyntax(io, e->record.buffer_size);
      f.entries.push_back(e);
    }
  } else {
    for (const auto& e : f.entries) {
      MPEG_SYNTAX_FIELD(io, 8, e->record.stream_id, "stream_id");
      PStdBufferSizeSyntax(io, e->record.buffer_size);
    }
  }
  return S_OK;
}

// The flag bits of a PES header (the two bytes after PES_packet_length).
template <class Io, class P>
void PesFlagsSyntax(Io& io, P& p) {
  MPEG_SYNTAX_FIELD(io, 2, p.marker_bsl, "marker_bsl");
  MPEG_SYNTAX_FIELD(io, 2, p.PES_scrambling_control, "PES_scrambling_control");
  MPEG_SYNTAX_FIELD(io, 1, p.PES_priority, "PES_priority");
  MPEG_SYNTAX_FIELD(io, 1, p.data_alignment_indicator, "data_alignment_indicator");
  MPEG_SYNTAX_FIELD(io, 1, p.copyright, "copyright");
  MPEG_SYNTAX_FIELD(io, 1, p.original_or_copy, "original_or_copy");
  MPEG_SYNTAX_FIELD(io, 2, p.PTS_DTS_flags, "PTS_DTS_flags");
  MPEG_SYNTAX_FIELD(io, 1, p.ESCR_flag, "ESCR_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.ES_rate_flag, "ES_rate_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.DSM_trick_mode_flag, "DSM_trick_mode_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.additional_copy_info_flag, "additional_copy_info_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.PES_CRC_flag, "PES_CRC_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.PES_extension_flag, "PES_extension_flag");
}

// The optional fields of a PES header that its flags announce, up to the stuffing.
// `mode` is the reader's payload mode for the extension data (0 refers, 1 copies).
template <class Io, class P>
HRESULT PesOptionalFieldsSyntax(Io& io, P& p, int mode) {
  if (p.PTS_DTS_flags == 2) {
    if (FAILED(io.Need(5))) return E_BITSTREAM_BOUNDARY;
    TimeStampSyntax(io, p.PTS, "PTS");
  } else if (p.PTS_DTS_flags == 3) {
    if (FAILED(io.Need(10))) return E_BITSTREAM_BOUNDARY;
    TimeStampSyntax(io, p.PTS, "PTS");
    TimeStampSyntax(io, p.DTS, "DTS");
  }
  if (p.ESCR_flag) ScrExtSyntax(io, p.ESCR, "ESCR");
  if (p.ES_rate_flag) {
    MPEG_SYNTAX_FIELD(io, 1, p.es_rate.marker_bit1, "marker_bit");
    MPEG_SYNTAX_FIELD(io, 22, p.es_rate.ES_rate, "ES_rate");
    MPEG_SYNTAX_FIELD(io, 1, p.es_rate.marker_bit2, "marker_bit");
  }
  if (p.DSM_trick_mode_flag) {
    MPEG_SYNTAX_FIELD(io, 3, p.trick_mode_control, "trick_mode_control");
    // Every control is followed by five bits whose meaning depends on it.
    MPEG_SYNTAX_FIELD(io, 5, p.trick_mode_fields, "trick_mode_fields");
  }
  if (p.additional_copy_info_flag) {
    MPEG_SYNTAX_FIELD(io, 1, p.copy_info.marker_bit1, "marker_bit");
    MPEG_SYNTAX_FIELD(io, 7, p.copy_info.additional_copy_info, "additional_copy_info");
  }
  if (p.PES_CRC_flag) MPEG_SYNTAX_FIELD(io, 16, p.previous_PES_packet_CRC, "previous_PES_packet_CRC");
  if (!p.PES_extension_flag) return S_OK;
  MPEG_SYNTAX_FIELD(io, 1, p.ext.PES_private_data_flag, "PES_private_data_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.ext.pack_header_field_flag, "pack_header_field_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.ext.program_packet_sequence_counter_flag, "program_packet_sequence_counter_flag");
  MPEG_SYNTAX_FIELD(io, 1, p.ext.PSTD_buffer_flag, "PSTD_buffer_flag");
  MPEG_SYNTAX_FIELD(io, 3, p.ext.reserved, "reserved");
  MPEG_SYNTAX_FIELD(io, 1, p.ext.PES_extension_flag_2, "PES_extension_flag_2");
  if (p.ext.PES_private_data_flag)
    for (auto& w : p.PES_private_data) MPEG_SYNTAX_FIELD(io, 32, w, "PES_private_data");
  if (p.ext.pack_header_field_flag) {
    MPEG_SYNTAX_FIELD(io, 8, p.pack_field_length, "pack_field_length");
    if constexpr (Io::kReading) {
      // The pack header lies within pack_field_length bytes: read it there, so that
      // the search for a following system header cannot wander into the payload.
      MpegBitStream& s = io.Stream();
      if (FAILED(s.AvailableBytes(p.pack_field_length))) bank::ThrowBitStream(E_BITSTREAM_BOUNDARY, "mpegfunc", __LINE__);
      MpegBitStream field(s.buffer + s.position, p.pack_field_length);
      const HRESULT hr = ReadMpeg2PackWithSystemHeader(field, p.pack_header);
      if (FAILED(hr)) return hr == E_BITSTREAM_BOUNDARY ? E_MPEG_SYNTAX : hr;
      s.Seek(s.position + p.pack_field_length);
    } else {
      WriteMpeg2PackHeader(io.Stream(), p.pack_header);
    }
  }
  if (p.ext.program_packet_sequence_counter_flag) {
    MPEG_SYNTAX_FIELD(io, 1, p.sequence_counter.marker_bit1, "marker_bit");
    MPEG_SYNTAX_FIELD(io, 7, p.sequence_counter.program_packet_sequence_counter, "program_packet_sequence_counter");
    MPEG_SYNTAX_FIELD(io, 1, p.sequence_counter.marker_bit2, "marker_bit");
    MPEG_SYNTAX_FIELD(io, 1, p.sequence_counter.MPEG1_MPEG2_identifier, "MPEG1_MPEG2_identifier");
    MPEG_SYNTAX_FIELD(io, 6, p.sequence_counter.original_stuff_length, "original_stuff_length");
  }
  if (p.ext.PSTD_buffer_flag) {
    MPEG_SYNTAX_FIELD(io, 2, p.pstd.marker_bsl, "marker_bsl");
    MPEG_SYNTAX_FIELD(io, 1, p.pstd.PSTD_buffer_scale, "PSTD_buffer_scale");
    MPEG_SYNTAX_FIELD(io, 13, p.pstd.PSTD_buffer_size, "PSTD_buffer_size");
  }
  if (p.ext.PES_extension_flag_2) {
    MPEG_SYNTAX_FIELD(io, 1, p.ext2.marker_bit, "marker_bit");
    MPEG_SYNTAX_FIELD(io, 7, p.ext2.PES_extension_field_length, "PES_extension_field_length");
    if constexpr (Io::kReading) {
      const HRESULT hr = io.Stream().ReadPayload(p.ext2.PES_extension_field_length, p.extension_field_data, mode);
      if (FAILED(hr)) return hr;
    } else {
      (void)mode;
      io.Stream().WriteBytes(p.extension_field_data.GetSize(), p.extension_field_data.GetData());
    }
  }
  return S_OK;
}

// The time stamps of an MPEG-1 packet by their kind: 2 PTS, 3 PTS and DTS, 0 the byte
// 0x0F that stands for none; any other kind has no field.
template <class Io, class P>
HRESULT Mpeg1PacketStampsSyntax(Io& io, P& p, DWORD kind) {
  switch (kind) {
    case 2:
      if (FAILED(io.Need(5))) return E_BITSTREAM_BOUNDARY;
      TimeStampSyntax(io, p.PTS, "PTS");
      break;
    case 3:
      if (FAILED(io.Need(10))) return E_BITSTREAM_BOUNDARY;
      TimeStampSyntax(io, p.PTS, "PTS");
      TimeStampSyntax(io, p.DTS, "DTS");
      break;
    case 0: {
      if (FAILED(io.Need(1))) return E_BITSTREAM_BOUNDARY;
      DWORD none = 0x0F;
      MPEG_SYNTAX_FIELD(io, 8, none, "packet->00001111");
      break;
    }
    default: break;
  }
  return S_OK;
}

}  // namespace MPEG::syntax
