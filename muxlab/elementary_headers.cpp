/*
 * Parses the headers at the front of video and audio elementary streams by reading bit fields in
 * strict stream order. The caller's stream carries the position from one reader to the next, so a
 * field skipped or read at the wrong width shifts everything after it. ReadVideoSequence drives
 * the other video readers and picks each by peeking at the code that comes next; ReadAudioHeader
 * stands alone. Fields are stored as coded, without combining or translating them.
 */
#include "muxlab/elementary_headers.h"

namespace MPEG {

// Without matrices the fields add up to 96 bits, or 12 bytes, and each matrix adds 64 bytes. The
// header therefore ends on a byte boundary if it began on one, which the 32-bit peek in
// ReadVideoSequence relies on.
HRESULT ReadSequenceHeader(MpegBitStream& s, SEQUENCE_HEADER& h) {
  h.sequence_header_code = s.ReadBits(32, "sequence_header_code");
  h.horizontal_size_value = s.ReadBits16(12, "horizontal_size_value");
  h.vertical_size_value = s.ReadBits16(12, "vertical_size_value");
  h.aspect_ratio_information = s.ReadBits16(4, "aspect_ratio_information");
  h.frame_rate_code = s.ReadBits16(4, "frame_rate_code");
  h.bit_rate_value = s.ReadBits(18, "bit_rate_value");
  h.marker_bit = s.ReadExpect(1, 1, "marker_bit");
  h.vbv_buffer_size_value = s.ReadBits16(10, "vbv_buffer_size_value");
  h.constrained_parameters_flag = s.ReadBits16(1, "constrained_parameters_flag");
  h.load_intra_quantiser_matrix = s.ReadBits16(1, "load_intra_quantiser_matrix");
  // A matrix is in the stream only when its flag is 1; otherwise the array keeps what the caller's
  // struct already held.
  if (h.load_intra_quantiser_matrix)
    for (DWORD& q : h.intra_quantiser_matrix) q = s.ReadBits16(8, "intra_quantiser_matrix");
  h.load_non_intra_quantiser_matrix = s.ReadBits16(1, "load_non_intra_quantiser_matrix");
  if (h.load_non_intra_quantiser_matrix)
    for (DWORD& q : h.non_intra_quantiser_matrix) q = s.ReadBits16(8, "non_intra_quantiser_matrix");
  return S_OK;
}

// Reads its own start code, unlike the display and scalable readers, so the caller may only peek
// at it.
HRESULT ReadSequenceExtension(MpegBitStream& s, SEQUENCE_EXTENSION& h) {
  h.extension_start_code = s.ReadBits(32, "extension_start_code");
  h.extension_start_code_identifier = s.ReadBits16(4, "extension_start_code_identifier");
  h.profile_and_level_indication = s.ReadBits16(8, "profile_and_level_indication");
  h.progressive_sequence = s.ReadBits16(1, "progressive_sequence");
  h.chroma_format = s.ReadBits16(2, "chroma_format");
  h.horizontal_size_extension = s.ReadBits16(2, "horizontal_size_extension");
  h.vertical_size_extension = s.ReadBits16(2, "vertical_size_extension");
  h.bit_rate_extension = s.ReadBits16(12, "bit_rate_extension");
  h.marker_bit = s.ReadBits16(1, "marker_bit");
  h.vbv_buffer_size_extension = s.ReadBits16(8, "vbv_buffer_size_extension");
  h.low_delay = s.ReadBits16(1, "low_delay");
  h.frame_rate_extension_n = s.ReadBits16(2, "frame_rate_extension_n");
  h.frame_rate_extension_d = s.ReadBits16(5, "frame_rate_extension_d");
  return S_OK;
}

HRESULT ReadSequenceDisplayExtension(MpegBitStream& s, SEQUENCE_DISPLAY_EXTENSION& h) {
  h.extension_start_code_identifier = s.ReadBits16(4, "extension_start_code_identifier");
  h.video_format = s.ReadBits16(3, "video_format");
  h.colour_description_flag = s.ReadBits16(1, "colour_description_flag");
  if (h.colour_description_flag) {
    h.colour_primaries = static_cast<BYTE>(s.ReadBits16(8, "colour_primaries"));
    h.transfer_characteristics = static_cast<BYTE>(s.ReadBits16(8, "transfer_characteristics"));
    h.matrix_coefficients = static_cast<BYTE>(s.ReadBits16(8, "matrix_coefficients"));
  }
  h.display_horizontal_size = s.ReadBits16(14, "display_horizontal_size");
  h.marker_bit = s.ReadExpect(1, 1, "marker_bit");
  h.display_vertical_size = s.ReadBits16(14, "display_vertical_size");
  return S_OK;
}

HRESULT ReadSequenceScalableExtension(MpegBitStream& s, SEQUENCE_SCALABLE_EXTENSION& h) {
  h.extension_start_code_identifier = s.ReadBits16(4, "extension_start_code_identifier");
  h.scalable_mode = s.ReadBits16(2, "scalable_mode");
  h.layer_id = s.ReadBits16(4, "layer_id");
  // Modes other than 1 and 3 end after the first 10 bits, and the fields of the branches not taken
  // keep their earlier values.
  if (h.scalable_mode == 1) {  // spatial
    h.lower_layer_prediction_horizontal_size = s.ReadBits16(14, "lower_layer_prediction_horizontal_size");
    h.marker_bit = s.ReadExpect(1, 1, "marker_bit");
    h.lower_layer_prediction_vertical_size = s.ReadBits16(14, "lower_layer_prediction_vertical_size");
    h.horizontal_subsampling_factor_m = s.ReadBits16(5, "horizontal_subsampling_factor_m");
    h.horizontal_subsampling_factor_n = s.ReadBits16(5, "horizontal_subsampling_factor_n");
    h.vertical_subsampling_factor_m = s.ReadBits16(5, "vertical_subsampling_factor_m");
    h.vertical_subsampling_factor_n = s.ReadBits16(5, "vertical_subsampling_factor_n");
  } else if (h.scalable_mode == 3) {  // temporal
    h.picture_mux_enable = s.ReadBits16(1, "picture_mux_enable");
    if (h.picture_mux_enable) h.mux_to_progressive_sequence = s.ReadBits16(1, "mux_to_progressive_sequence");
    h.picture_mux_order = s.ReadBits16(3, "picture_mux_order");
    h.picture_mux_factor = s.ReadBits16(3, "picture_mux_factor");
  }
  return S_OK;
}

HRESULT ReadUserData(MpegBitStream& s, USER_DATA& u, int mode) {
  u.user_data_start_code = s.ReadExpect(32, 0x1B2, "user_data_start_code");
  ULONGLONG next = 0;
  const HRESULT hr = s.NextStartCode(nullptr, &next, false);
  if (FAILED(hr)) return hr;
  // The length counts from the end of the start code: with the code at byte 100 and the next one
  // at 120, the payload is 120 - 104 = 16 bytes. With mode 0, the stream's memory must outlive u.
  return s.ReadPayload(static_cast<DWORD>(next - s.position), u.data, mode);
}

HRESULT ReadVideoSequence(MpegBitStream& s, VIDEO_SEQUENCE& v, int userDataMode) {
  HRESULT hr = ReadSequenceHeader(s, v.sequence_header);
  if (FAILED(hr)) return hr;
  // Peeked, not read, because ReadSequenceExtension consumes the code itself.
  if (s.PeekBits(32) != 0x1B5) return E_MPEG_NO_SEQUENCE_EXTENSION;
  hr = ReadSequenceExtension(s, v.sequence_extension);
  if (FAILED(hr)) return hr;
  DWORD code = 0;
  // Both mandatory headers are filled by now, so finding no further start code still counts as
  // success.
  if (FAILED(s.NextStartCode(&code, nullptr, true))) return S_OK;
  // Extensions and user data may come in any order; a repeated one overwrites the earlier. Any
  // other code, such as 0x100, ends the loop.
  while (code == 0x1B5 || code == 0x1B2) {
    if (code == 0x1B5) {
      s.ReadBits(32, "extension_start_code");
      // The identifier is only peeked, since the chosen reader stores it as its first field.
      hr = s.PeekBits(4) == 2 ? ReadSequenceDisplayExtension(s, v.display_extension)
                              : ReadSequenceScalableExtension(s, v.scalable_extension);
    } else {
      hr = ReadUserData(s, v.user_data, userDataMode);
    }
    if (FAILED(hr)) return hr;
    if (FAILED(s.NextStartCode(&code, nullptr, true))) break;
  }
  return S_OK;
}

// Takes exactly 32 bits and does not search for a frame, so the stream must already stand at the
// syncword. Bytes FF FB give syncword 0x7FF, ID 3, Layer 1 and protection_bit 1.
HRESULT ReadAudioHeader(MpegBitStream& s, AUDIO_HEADER& h) {
  h.syncword = s.ReadExpect(11, 0x7FF, "syncword");
  h.ID = s.ReadBits16(2, "ID");
  h.Layer = s.ReadBits16(2, "Layer");
  h.protection_bit = s.ReadBits16(1, "protection_bit");
  h.bitrate_index = s.ReadBits16(4, "bitrate_index");
  h.sampling_frequency = s.ReadBits16(2, "sampling_frequency");
  h.padding_bit = s.ReadBits16(1, "padding_bit");
  h.private_bit = s.ReadBits16(1, "private_bit");
  h.mode = s.ReadBits16(2, "mode");
  h.mode_extension = s.ReadBits16(2, "mode_extension");
  h.copyright = s.ReadBits16(1, "copyright");
  h.original = s.ReadBits16(1, "original");
  h.emphasis = s.ReadBits16(2, "emphasis");
  return S_OK;
}

}  // namespace MPEG
