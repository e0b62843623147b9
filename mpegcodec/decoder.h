// The MPEG-2 video decoding core (ISO/IEC 13818-2, chroma formats 4:2:0, 4:2:2 and
// 4:4:4, frame and field pictures). One DecoderContext holds all state; the caller hands
// it one coded picture at a time (a PictureBuffer from CStartCodeSplitter) and gets
// back the picture to display next, so pictures come out in display order.
#pragma once

#include <cstdint>
#include <memory>

#include "mpegcodec/bit_reader.h"
#include "mpegcodec/picture_buffer.h"

namespace mpegcodec {

class CVlcTable;

enum : int32_t { PICTURE_I = 1, PICTURE_P = 2, PICTURE_B = 3 };
enum : int32_t { STRUCTURE_TOP_FIELD = 1, STRUCTURE_BOTTOM_FIELD = 2, STRUCTURE_FRAME = 3 };
enum : int32_t { CHROMA_420 = 1, CHROMA_422 = 2, CHROMA_444 = 3 };

struct AlignedDeleter {
  void operator()(uint8_t* p) const;
};
using PlanePtr = std::unique_ptr<uint8_t[], AlignedDeleter>;

// One decoded picture. Planes are 16-byte aligned and carry one spare macroblock row
// below the coded picture.
struct FrameSlot {
  PlanePtr yPlane, uPlane, vPlane;
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int32_t width = 0;          // coded width, mb_width x 16
  int32_t height = 0;         // coded height, mb_height x 16
  int32_t lumaPitch = 0;
  int32_t chromaPitch = 0;
  int32_t chromaWidth = 0;    // coded chroma size
  int32_t chromaHeight = 0;
  int32_t chromaFormat = CHROMA_420;
  int32_t displayWidth = 0;   // horizontal_size of the sequence
  int32_t displayHeight = 0;  // vertical_size of the sequence
  int32_t picture_coding_type = 0;
  int32_t chromaBlocks = 2;
  REFERENCE_TIME startTime = 0, stopTime = 0;
  int64_t mediaStart = 0, mediaStop = 0;
  bool mediaTimesValid = false;
  int32_t temporal_reference = 0;
  int32_t progressive_frame = 1;
  int32_t top_field_first = 0;
  int32_t repeat_first_field = 0;
};

// Motion prediction of one macroblock; skipped B macroblocks repeat the directions of
// the previous one.
struct PredictionRecord {
  int32_t motionForward = 0;
  int32_t motionBackward = 0;
  int32_t predictionMode = 1;  // PRED_*
  int32_t motionVectorCount = 1;
  int32_t mvFormat = 1;        // 1 frame, 0 field
  int32_t fieldSelect[2][2] = {{0, 0}, {0, 0}};
};

// The weights of the two matrices of one kind (intra or non-intra) times one quantiser
// scale, in scan order, each entry with its coefficient's position in the upper half
// (see the macroblock layer). Made once per picture and scale, when first needed.
struct ScaledWeightTable {
  uint32_t luma[64];
  uint32_t chroma[64];
  int32_t largest = 0;      // of all 128 weights
  int32_t scale = 0;        // the quantiser scale they were made for
  uint32_t generation = 0;  // DecoderContext::weightGeneration when made; 0: never
  bool transposed = false;  // positions transposed (8 x column + row)
};

enum : int32_t { PRED_FIELD = 0, PRED_FRAME = 1, PRED_DUAL_PRIME = 2, PRED_16X8 = 3 };

struct DecoderContext {
  // Picture header and picture coding extension (cleared at every picture start code).
  struct Picture {
    int32_t temporal_reference = 0, picture_coding_type = 0, vbv_delay = 0;
    int32_t full_pel_forward_vector = 0, full_pel_backward_vector = 0;
    int32_t f_code[2][2] = {{0, 0}, {0, 0}};
    int32_t intra_dc_precision = 0, picture_structure = STRUCTURE_FRAME, top_field_first = 0;
    int32_t frame_pred_frame_dct = 1, concealment_motion_vectors = 0, q_scale_type = 0;
    int32_t intra_vlc_format = 0, alternate_scan = 0, repeat_first_field = 0, chroma_420_type = 0;
    int32_t progressive_frame = 0, composite_display_flag = 0;
    bool codingExtension = false;
  } pic;

  // Sequence header and sequence extension.
  int32_t horizontal_size_value = 720, vertical_size_value = 480;
  int32_t aspect_ratio_information = 0, frame_rate_code = 4;
  double framePeriod = 0.0;  // seconds per frame; 0.0 until the first sequence extension
  int32_t bit_rate_value = 0, vbv_buffer_size_value = 0, constrained_parameters_flag = 0;
  int32_t mb_width = 45, mb_height = 30;
  int32_t sequenceExtensionId = 0, scalable_mode = 0, profile_and_level_indication = 0;
  int32_t progressive_sequence = 1, chroma_format = CHROMA_420, chromaBlocks = 2;
  int32_t horizontal_size_extension = 0, vertical_size_extension = 0;
  int32_t low_delay = 0, frame_rate_extension_n = 0, frame_rate_extension_d = 0;
  bool seenSequenceExtension = false;
  // The last sequence header had no sequence extension (MPEG-1 syntax, not decoded).
  bool mpeg1Sequence = false;
  // Largest picture, in macroblocks, this context accepts (a sequence header above it
  // leaves the decoder without a frame store until a usable one arrives).
  int32_t maxMacroblocks = 256 * 256;

  // Quantiser matrices in natural (raster) order.
  uint8_t intraMatrix[64], nonIntraMatrix[64], chromaIntraMatrix[64], chromaNonIntraMatrix[64];

  // Values derived per picture.
  int32_t intraDcShift = 3, intraDcReset = 128, blocksPerMacroblock = 6;
  bool secondField = false;   // the picture being decoded is the second field of its frame
  int32_t pendingFieldParity = 0;   // structure of a first field waiting for its pair; 0 none
  int32_t pendingFieldType = 0;     // coding type of that first field
  bool hadBackward = false;         // a reference existed when the current one started
  int32_t brokenLinkCountdown = 0;  // B pictures are skipped while it is above 0

  // Slice and macroblock state.
  int32_t quantiser_scale_code = 1;
  int32_t sliceVerticalPosition = 0, sliceVerticalPositionExtension = 0;
  int32_t previousAddress = -1, lastIntraAddress = -2;
  int32_t dc_dct_pred[3] = {128, 128, 128};
  int32_t PMV[2][2][2] = {};
  PredictionRecord previous;
  // Coefficient blocks: one is decoded while the transform of the one before waits, so
  // that the transform's wide loads find the coefficients' stores written through. All
  // zero between blocks (the IDCT clears them).
  alignas(64) int16_t block[2][64] = {};
  // Scaled weights by kind (0 intra, 1 non-intra) and quantiser scale code. A new
  // generation starts with every picture, when the matrices or the scale type may have
  // changed; entries of an older one are made again.
  uint32_t weightGeneration = 1;
  ScaledWeightTable scaledWeights[2][32];

  BitReader reader;
  const CVlcTable* vlc[11] = {};  // the shared VLC tables, by VlcTableId
  const PictureBuffer* buffer = nullptr;
  int32_t startCodeIndex = 0;

  // Frame store: three slots and the roles they play.
  FrameSlot frames[3];
  int32_t forwardSlot = -1, decodeSlot = 0, backwardSlot = -1, outputSlot = -1;
  bool backwardShown = true;  // the newest reference has been handed out for display
  // A reference that was still waiting for display when a new picture size replaced
  // the frame store; handed out by the next DecodePicture.
  FrameSlot retired;
  bool retiredPending = false;
  bool frameStoreValid = false;
};

// Creation and destruction. CreateDecoder returns nullptr when memory runs out.
DecoderContext* CreateDecoder();
void DestroyDecoder(DecoderContext* ctx);
// Drops all reference pictures (a new segment, or after a failed reference picture).
void ResetDecoder(DecoderContext* ctx);
// Allocates the three slots for the current sequence size and chroma format.
bool AllocateFrameStore(DecoderContext* ctx);
void FreeFrameStore(DecoderContext* ctx);

// Decodes one coded picture; returns the slot to display next, or nullptr. The slot
// stays valid until the next call.
FrameSlot* DecodePicture(DecoderContext* ctx, const PictureBuffer& buffer);
// The part of DecodePicture after the picture start code (the reader stands after it).
FrameSlot* DecodePictureHere(DecoderContext* ctx, const PictureBuffer& buffer);
// End of stream: the reference picture still waiting for display (once), or nullptr.
FrameSlot* FlushDecoder(DecoderContext* ctx);
// Seconds per frame from the last sequence extension (0.0 before one).
double GetFramePeriod(const DecoderContext* ctx);

// Start-code navigation over the current buffer's table (-1 at the end).
int32_t SeekStartCode(DecoderContext* ctx);
int32_t NextStartCode(DecoderContext* ctx);

// Decodes one slice whose start code the reader has just stepped over; false when the
// slice failed (defined in macroblock.cpp).
bool DecodeSlice(DecoderContext* ctx, uint32_t sliceCode);

}  // namespace mpegcodec
