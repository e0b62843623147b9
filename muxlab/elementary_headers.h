// Headers at the start of the elementary streams: the video sequence header with its
// extensions and user data, and the MPEG audio frame header. The readers do not check
// the length first: a header cut by the end of the data raises E_BITSTREAM_BOUNDARY.
#pragma once

#include "muxlab/bit_stream.h"

namespace MPEG {

struct SEQUENCE_HEADER {
  DWORD sequence_header_code = 0x1B3;
  DWORD horizontal_size_value : 12 = 0;
  DWORD vertical_size_value : 12 = 0;
  DWORD aspect_ratio_information : 4 = 0;
  DWORD frame_rate_code : 4 = 0;
  DWORD bit_rate_value : 18 = 0;
  DWORD marker_bit : 1 = 1;
  DWORD vbv_buffer_size_value : 10 = 0;
  DWORD constrained_parameters_flag : 1 = 0;
  DWORD load_intra_quantiser_matrix : 1 = 0;
  DWORD intra_quantiser_matrix[64] = {};
  DWORD load_non_intra_quantiser_matrix : 1 = 0;
  DWORD non_intra_quantiser_matrix[64] = {};
};

struct SEQUENCE_EXTENSION {
  DWORD extension_start_code = 0x1B5;
  DWORD extension_start_code_identifier : 4 = 0;
  DWORD profile_and_level_indication : 8 = 0;
  DWORD progressive_sequence : 1 = 0;
  DWORD chroma_format : 2 = 0;
  DWORD horizontal_size_extension : 2 = 0;
  DWORD vertical_size_extension : 2 = 0;
  DWORD bit_rate_extension : 12 = 0;
  DWORD marker_bit : 1 = 1;
  DWORD vbv_buffer_size_extension : 8 = 0;
  DWORD low_delay : 1 = 0;
  DWORD frame_rate_extension_n : 2 = 0;
  DWORD frame_rate_extension_d : 5 = 0;
};

struct SEQUENCE_DISPLAY_EXTENSION {
  DWORD extension_start_code_identifier : 4 = 0;
  DWORD video_format : 3 = 0;
  DWORD colour_description_flag : 1 = 0;
  BYTE colour_primaries = 0;
  BYTE transfer_characteristics = 0;
  BYTE matrix_coefficients = 0;
  DWORD display_horizontal_size : 14 = 0;
  DWORD marker_bit : 1 = 1;
  DWORD display_vertical_size : 14 = 0;
};

struct SEQUENCE_SCALABLE_EXTENSION {
  DWORD extension_start_code_identifier : 4 = 0;
  DWORD scalable_mode : 2 = 0;
  DWORD layer_id : 4 = 0;
  DWORD lower_layer_prediction_horizontal_size : 14 = 0;
  DWORD marker_bit : 1 = 1;
  DWORD lower_layer_prediction_vertical_size : 14 = 0;
  DWORD horizontal_subsampling_factor_m : 5 = 0;
  DWORD horizontal_subsampling_factor_n : 5 = 0;
  DWORD vertical_subsampling_factor_m : 5 = 0;
  DWORD vertical_subsampling_factor_n : 5 = 0;
  DWORD picture_mux_enable : 1 = 0;
  DWORD mux_to_progressive_sequence : 1 = 0;
  DWORD picture_mux_order : 3 = 0;
  DWORD picture_mux_factor : 3 = 0;
};

struct USER_DATA {
  DWORD user_data_start_code = 0x1B2;
  CDataBuffer data;
};

struct VIDEO_SEQUENCE {
  SEQUENCE_HEADER sequence_header;
  SEQUENCE_EXTENSION sequence_extension;
  SEQUENCE_DISPLAY_EXTENSION display_extension;
  SEQUENCE_SCALABLE_EXTENSION scalable_extension;
  USER_DATA user_data;
};

struct AUDIO_HEADER {
  DWORD syncword : 11 = 0;
  DWORD ID : 2 = 0;
  DWORD Layer : 2 = 0;
  DWORD protection_bit : 1 = 0;
  DWORD bitrate_index : 4 = 0;
  DWORD sampling_frequency : 2 = 0;
  DWORD padding_bit : 1 = 0;
  DWORD private_bit : 1 = 0;
  DWORD mode : 2 = 0;
  DWORD mode_extension : 2 = 0;
  DWORD copyright : 1 = 0;
  DWORD original : 1 = 0;
  DWORD emphasis : 2 = 0;
};

HRESULT ReadSequenceHeader(MpegBitStream& s, SEQUENCE_HEADER& h);
HRESULT ReadSequenceExtension(MpegBitStream& s, SEQUENCE_EXTENSION& h);
// The extension start code has been consumed by the caller.
HRESULT ReadSequenceDisplayExtension(MpegBitStream& s, SEQUENCE_DISPLAY_EXTENSION& h);
HRESULT ReadSequenceScalableExtension(MpegBitStream& s, SEQUENCE_SCALABLE_EXTENSION& h);
// mode 0 refers to the stream's memory, 1 copies.
HRESULT ReadUserData(MpegBitStream& s, USER_DATA& u, int mode);
// E_MPEG_NO_SEQUENCE_EXTENSION for MPEG-1 video (the sequence header stays filled).
HRESULT ReadVideoSequence(MpegBitStream& s, VIDEO_SEQUENCE& v, int userDataMode);
HRESULT ReadAudioHeader(MpegBitStream& s, AUDIO_HEADER& h);

}  // namespace MPEG
