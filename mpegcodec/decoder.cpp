// Decoding core: context, frame store, start-code navigation, headers and the rotation
// of the three frame slots that puts pictures out in display order.
#include "mpegcodec/decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mpegcodec/tables.h"
#include "mpegcodec/vlc.h"

namespace mpegcodec {

void AlignedDeleter::operator()(uint8_t* p) const { std::free(p); }

namespace {

PlanePtr AllocatePlane(size_t bytes) {
  // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 112. If
  // the allocation fails, the returned pointer is empty and AllocateFrameStore notices it.
  bytes = (bytes + 15) & ~static_cast<size_t>(15);
  void* p = std::aligned_alloc(16, bytes);
  if (p) std::memset(p, 0, bytes);
  return PlanePtr(static_cast<uint8_t*>(p));
}

// Seconds per frame for a frame_rate_code; code 4 gives 1001/30000, about 0.0334. Codes outside 1
// to 8 count as 30 frames per second.
double BaseFramePeriod(int32_t code) {
  switch (code) {
    case 1: return 1001.0 / 24000.0;
    case 2: return 1.0 / 24.0;
    case 3: return 1.0 / 25.0;
    case 4: return 1001.0 / 30000.0;
    case 5: return 1.0 / 30.0;
    case 6: return 1.0 / 50.0;
    case 7: return 1001.0 / 60000.0;
    case 8: return 1.0 / 60.0;
    default: return 1.0 / 30.0;
  }
}

void ReadMatrix(BitReader& r, uint8_t* matrix) {
  // Matrices are sent in the zig-zag order whatever alternate_scan says.
  for (int i = 0; i < 64; ++i) {
    uint32_t v = r.Read(8);
    if (v == 0) v = 1;  // a zero weight is forbidden; keep the arithmetic defined
    matrix[kZigZag[0][i]] = static_cast<uint8_t>(v);
  }
}

// The slot that is neither the forward nor the backward reference.
int32_t FreeSlot(const DecoderContext* ctx) {
  // Two references cover at most two of the three slots, so the loop finds a free one; the lowest
  // wins when several are free.
  for (int32_t i = 0; i < 3; ++i)
    if (i != ctx->forwardSlot && i != ctx->backwardSlot) return i;
  return 0;
}

// The next start code; the reader is left just after it.
int32_t NextCodeAndStep(DecoderContext* ctx) {
  // On -1 the code is not stepped over, and the reader stays where it was.
  const int32_t code = NextStartCode(ctx);
  if (code >= 0) ctx->reader.SkipWord();
  return code;
}

}  // namespace

DecoderContext* CreateDecoder() {
  DecoderContext* ctx = new (std::nothrow) DecoderContext();
  if (!ctx) return nullptr;
  static_assert(VLC_TABLE_COUNT == sizeof(ctx->vlc) / sizeof(ctx->vlc[0]));
  // The context only borrows these tables; DestroyDecoder does not release them.
  for (int i = 0; i < VLC_TABLE_COUNT; ++i) ctx->vlc[i] = &GetVlcTable(static_cast<VlcTableId>(i));
  std::memcpy(ctx->intraMatrix, kDefaultIntraMatrix, 64);
  std::memcpy(ctx->chromaIntraMatrix, kDefaultIntraMatrix, 64);
  std::memset(ctx->nonIntraMatrix, 16, 64);
  std::memset(ctx->chromaNonIntraMatrix, 16, 64);
  // Uses the context's default size of 45 x 30 macroblocks in 4:2:0. A first sequence header of
  // that same format keeps this store.
  if (!AllocateFrameStore(ctx)) {
    delete ctx;
    return nullptr;
  }
  return ctx;
}

void DestroyDecoder(DecoderContext* ctx) {
  if (!ctx) return;
  FreeFrameStore(ctx);
  delete ctx;
}

void ResetDecoder(DecoderContext* ctx) {
  ctx->forwardSlot = -1;
  ctx->decodeSlot = 0;
  ctx->backwardSlot = -1;
  ctx->outputSlot = -1;
  ctx->backwardShown = true;
  ctx->pendingFieldParity = 0;
  ctx->pendingFieldType = 0;
  ctx->secondField = false;
  ctx->brokenLinkCountdown = 0;
}

void FreeFrameStore(DecoderContext* ctx) {
  for (FrameSlot& s : ctx->frames) {
    s.yPlane.reset();
    s.uPlane.reset();
    s.vPlane.reset();
    s.y = s.u = s.v = nullptr;
  }
  ctx->frameStoreValid = false;
}

bool AllocateFrameStore(DecoderContext* ctx) {
  const int32_t w = ctx->mb_width * 16;
  const int32_t h = ctx->mb_height * 16;
  // For 45 x 30 macroblocks luma is 720 x 480; chroma is 360 x 240 in 4:2:0, 360 x 480 in 4:2:2
  // and 720 x 480 in 4:4:4.
  const int32_t cw = ctx->chroma_format == CHROMA_444 ? w : w / 2;
  const int32_t ch = ctx->chroma_format == CHROMA_420 ? h / 2 : h;
  const int32_t chSpare = ctx->chroma_format == CHROMA_420 ? 8 : 16;
  bool ok = true;
  for (FrameSlot& s : ctx->frames) {
    s.yPlane = AllocatePlane(static_cast<size_t>(h + 16) * static_cast<size_t>(w));
    s.uPlane = AllocatePlane(static_cast<size_t>(ch + chSpare) * static_cast<size_t>(cw));
    s.vPlane = AllocatePlane(static_cast<size_t>(ch + chSpare) * static_cast<size_t>(cw));
    s.y = s.yPlane.get();
    s.u = s.uPlane.get();
    s.v = s.vPlane.get();
    ok = ok && s.y && s.u && s.v;
    s.width = w;
    s.height = h;
    s.lumaPitch = w;
    s.chromaPitch = cw;
    s.chromaWidth = cw;
    s.chromaHeight = ch;
    s.chromaFormat = ctx->chroma_format;
    s.chromaBlocks = ctx->chromaBlocks;
  }
  // The old slot roles refer to planes that have just been replaced, so they must not survive. If
  // any plane is lacking, the others are released too: the store is either complete or empty.
  ResetDecoder(ctx);
  if (!ok) FreeFrameStore(ctx);
  ctx->frameStoreValid = ok;
  return ok;
}

double GetFramePeriod(const DecoderContext* ctx) { return ctx->framePeriod; }

int32_t SeekStartCode(DecoderContext* ctx) {
  const PictureBuffer* b = ctx->buffer;
  const int32_t i = ctx->startCodeIndex;
  if (!b || i >= b->startCodeCount) return -1;
  const StartCodeEntry& e = b->startCodes[i];
  // Accepts an entry only if two more words follow it in data, because the reader loads two words
  // at a time. With 100 words, the last usable index is 97.
  if (e.bit < 0 || e.bit > 31 || e.word < 0 || static_cast<size_t>(e.word) + 2 >= b->data.size()) return -1;
  // The reader is placed on the start code's first bit, not after it; callers use SkipWord to get
  // past the code.
  ctx->reader.word = b->data.data() + e.word;
  ctx->reader.bit = e.bit;
  return static_cast<int32_t>(e.code);
}

int32_t NextStartCode(DecoderContext* ctx) {
  const PictureBuffer* b = ctx->buffer;
  if (!b) return -1;
  for (;;) {
    if (ctx->startCodeIndex >= b->startCodeCount) return -1;
    // The index moves before it is tested, so once the table is used up it stays at the end and
    // further calls keep returning -1. Codes from 0x1B9 on are passed over.
    ++ctx->startCodeIndex;
    if (ctx->startCodeIndex >= b->startCodeCount) return -1;
    if (b->startCodes[ctx->startCodeIndex].code < 0x1B9) return SeekStartCode(ctx);
  }
}

namespace {

void ParseSequenceHeader(DecoderContext* ctx) {
  BitReader& r = ctx->reader;
  // Saved before the fields are overwritten; compared at the end to decide whether the frame store
  // and its references can be kept.
  const int32_t oldW = ctx->mb_width, oldH = ctx->mb_height, oldChroma = ctx->chroma_format;
  const int32_t hsize = static_cast<int32_t>(r.Read(12));
  const int32_t vsize = static_cast<int32_t>(r.Read(12));
  const int32_t aspect = static_cast<int32_t>(r.Read(4));
  const int32_t rate = static_cast<int32_t>(r.Read(4));
  ctx->bit_rate_value = static_cast<int32_t>(r.Read(18));
  r.Skip(1);  // marker
  ctx->vbv_buffer_size_value = static_cast<int32_t>(r.Read(10));
  ctx->constrained_parameters_flag = static_cast<int32_t>(r.Read(1));
  // Matrices are read into locals first, so a header rejected for a zero size leaves the context's
  // matrices alone.
  uint8_t intra[64], nonIntra[64];
  std::memcpy(intra, kDefaultIntraMatrix, 64);
  std::memset(nonIntra, 16, 64);
  if (r.ReadBit()) ReadMatrix(r, intra);
  if (r.ReadBit()) ReadMatrix(r, nonIntra);
  // The index has to advance before any return; otherwise DecodePicture would find the same
  // sequence header again and loop.
  int32_t code = NextCodeAndStep(ctx);
  if (hsize == 0 || vsize == 0) return;  // no picture size: the header is not used
  ctx->horizontal_size_value = hsize;
  ctx->vertical_size_value = vsize;
  ctx->aspect_ratio_information = aspect;
  ctx->frame_rate_code = rate;
  // A sequence header resets every matrix it does not load, chroma ones included.
  std::memcpy(ctx->intraMatrix, intra, 64);
  std::memcpy(ctx->chromaIntraMatrix, intra, 64);
  std::memcpy(ctx->nonIntraMatrix, nonIntra, 64);
  std::memcpy(ctx->chromaNonIntraMatrix, nonIntra, 64);
  // A first field waiting for its pair is forgotten, so the next field picture starts a new frame.
  ctx->secondField = false;
  ctx->pendingFieldParity = 0;
  if (code != 0x1B5) {
    ctx->seenSequenceExtension = false;  // MPEG-1 syntax: not decoded
    ctx->mpeg1Sequence = true;
    return;
  }
  ctx->mpeg1Sequence = false;
  const uint32_t a = r.Read(32);
  ctx->sequenceExtensionId = static_cast<int32_t>(a >> 28);
  ctx->profile_and_level_indication = static_cast<int32_t>((a >> 20) & 0xFF);
  ctx->progressive_sequence = static_cast<int32_t>((a >> 19) & 1);
  int32_t chroma = static_cast<int32_t>((a >> 17) & 3);
  if (chroma == 0) chroma = CHROMA_420;  // reserved value
  ctx->chroma_format = chroma;
  ctx->horizontal_size_extension = static_cast<int32_t>((a >> 15) & 3);
  ctx->vertical_size_extension = static_cast<int32_t>((a >> 13) & 3);
  const uint32_t b = r.Read(16);
  ctx->low_delay = static_cast<int32_t>((b >> 7) & 1);
  ctx->frame_rate_extension_n = static_cast<int32_t>((b >> 5) & 3);
  ctx->frame_rate_extension_d = static_cast<int32_t>(b & 31);
  // The extension scales the rate by (n + 1) / (d + 1), hence the period by the inverse: code 3
  // with n = 1 and d = 0 gives 1/50 s.
  ctx->framePeriod = BaseFramePeriod(rate) * (ctx->frame_rate_extension_d + 1) / (ctx->frame_rate_extension_n + 1);
  // Gives 2, 4 or 8 chroma blocks for 4:2:0, 4:2:2 and 4:4:4, so 6, 8 or 12 blocks per macroblock.
  ctx->chromaBlocks = 1 << chroma;
  ctx->blocksPerMacroblock = 4 + ctx->chromaBlocks;
  ctx->seenSequenceExtension = true;
  // Sizes round up to whole macroblocks. A height of 720 gives 45 rows when progressive, but 2 *
  // (751 / 32) = 46 when interlaced.
  ctx->mb_width = (hsize + 15) / 16;
  // Interlaced sequences keep an even number of macroblock rows, so that every field
  // has whole macroblock rows.
  ctx->mb_height = ctx->progressive_sequence ? (vsize + 15) / 16 : 2 * ((vsize + 31) / 32);
  // Passes over extensions and user data. The index ends on the first other code, which
  // DecodePicture seeks again and handles next.
  for (;;) {
    code = NextCodeAndStep(ctx);
    if (code == 0x1B5) {
      const int32_t id = static_cast<int32_t>(r.Read(4));
      if (id == 5) ctx->scalable_mode = static_cast<int32_t>(r.Read(2));
      continue;  // the display extension is read past through the start-code table
    }
    if (code == 0x1B2) continue;
    break;
  }
  if (ctx->mb_width * ctx->mb_height > ctx->maxMacroblocks) {
    // Beyond what this decoder is configured for: decode nothing until a usable header.
    FreeFrameStore(ctx);
    ResetDecoder(ctx);
    return;
  }
  // A repeated header with unchanged geometry keeps the references, so prediction continues across
  // it.
  if (ctx->frameStoreValid && ctx->mb_width == oldW && ctx->mb_height == oldH && ctx->chroma_format == oldChroma)
    return;
  if (ctx->frameStoreValid && ctx->backwardSlot >= 0 && !ctx->backwardShown) {
    // The last picture of the old size is still shown, after the store is replaced.
    ctx->retired = std::move(ctx->frames[ctx->backwardSlot]);
    // The move took the planes along, so freeing the store below does not touch them.
    // DecodePicture or FlushDecoder hands the frame out.
    ctx->retiredPending = true;
  }
  FreeFrameStore(ctx);
  // The result is not needed here: on failure frameStoreValid stays false and DecodePictureHere
  // refuses pictures.
  AllocateFrameStore(ctx);
}

void ParseGroupOfPictures(DecoderContext* ctx) {
  BitReader& r = ctx->reader;
  r.Skip(25);  // time_code
  r.Skip(1);   // closed_gop
  // Each completed reference picture lowers the count by one. The first leaves 1, so the B
  // pictures after it are refused; the second leaves 0 and B pictures are decoded again.
  if (r.ReadBit()) {
    // broken_link: the B pictures right after the next reference picture cannot be
    // predicted; the reference waiting for display is still shown.
    ctx->brokenLinkCountdown = 2;
  }
  NextStartCode(ctx);
}

void ParseQuantMatrixExtension(DecoderContext* ctx) {
  BitReader& r = ctx->reader;
  // A luma matrix is copied to chroma as well, so the chroma matrices must be read after it to be
  // able to replace the copy.
  if (r.ReadBit()) {
    ReadMatrix(r, ctx->intraMatrix);
    std::memcpy(ctx->chromaIntraMatrix, ctx->intraMatrix, 64);
  }
  if (r.ReadBit()) {
    ReadMatrix(r, ctx->nonIntraMatrix);
    std::memcpy(ctx->chromaNonIntraMatrix, ctx->nonIntraMatrix, 64);
  }
  if (r.ReadBit()) ReadMatrix(r, ctx->chromaIntraMatrix);
  if (r.ReadBit()) ReadMatrix(r, ctx->chromaNonIntraMatrix);
}

// Reads the rest of the picture header and its extensions; the index is left on the
// first code after them.
int32_t ParsePictureHeaderRest(DecoderContext* ctx) {
  BitReader& r = ctx->reader;
  DecoderContext::Picture& p = ctx->pic;
  p.vbv_delay = static_cast<int32_t>(r.Read(16));
  if (p.picture_coding_type == PICTURE_P || p.picture_coding_type == PICTURE_B) {
    p.full_pel_forward_vector = static_cast<int32_t>(r.Read(1));
    p.f_code[0][0] = p.f_code[0][1] = static_cast<int32_t>(r.Read(3));
  }
  if (p.picture_coding_type == PICTURE_B) {
    p.full_pel_backward_vector = static_cast<int32_t>(r.Read(1));
    p.f_code[1][0] = p.f_code[1][1] = static_cast<int32_t>(r.Read(3));
  }
  // Each extra byte is announced by a 1 bit and a 0 bit ends the list; the bound stops a damaged
  // header from running on.
  for (int guard = 0; r.ReadBit() && guard < 4096; ++guard) r.Skip(8);
  p.picture_structure = STRUCTURE_FRAME;
  p.frame_pred_frame_dct = 1;
  int32_t code = NextCodeAndStep(ctx);
  if (code == 0x1B5) {
    const uint32_t a = r.Read(32);
    if ((a >> 28) == 8) {
      p.codingExtension = true;
      // First index: 0 forward, 1 backward; second: 0 horizontal, 1 vertical. These replace the
      // values from the picture header.
      p.f_code[0][0] = static_cast<int32_t>((a >> 24) & 15);
      p.f_code[0][1] = static_cast<int32_t>((a >> 20) & 15);
      p.f_code[1][0] = static_cast<int32_t>((a >> 16) & 15);
      p.f_code[1][1] = static_cast<int32_t>((a >> 12) & 15);
      p.intra_dc_precision = static_cast<int32_t>((a >> 10) & 3);
      p.picture_structure = static_cast<int32_t>((a >> 8) & 3);
      p.top_field_first = static_cast<int32_t>((a >> 7) & 1);
      p.frame_pred_frame_dct = static_cast<int32_t>((a >> 6) & 1);
      p.concealment_motion_vectors = static_cast<int32_t>((a >> 5) & 1);
      p.q_scale_type = static_cast<int32_t>((a >> 4) & 1);
      p.intra_vlc_format = static_cast<int32_t>((a >> 3) & 1);
      p.alternate_scan = static_cast<int32_t>((a >> 2) & 1);
      p.repeat_first_field = static_cast<int32_t>((a >> 1) & 1);
      p.chroma_420_type = static_cast<int32_t>(a & 1);
      p.progressive_frame = static_cast<int32_t>(r.Read(1));
      p.composite_display_flag = static_cast<int32_t>(r.Read(1));
    }
    code = NextCodeAndStep(ctx);
  }
  while (code == 0x1B5 || code == 0x1B2) {
    // The four id bits are consumed only for an extension code. Other extensions are left unread,
    // since the next code comes from the table.
    if (code == 0x1B5 && r.Read(4) == 3) ParseQuantMatrixExtension(ctx);
    code = NextCodeAndStep(ctx);
  }
  // Precision 0 gives shift 3 and reset value 128; precision 3 gives shift 0 and 1024.
  ctx->intraDcShift = 3 - p.intra_dc_precision;
  ctx->intraDcReset = 128 << p.intra_dc_precision;
  return code;
}

bool ValidFCode(int32_t f) { return f >= 1 && f <= 9; }

// Runs the slices of the current picture. A bad slice costs only itself (the rest of
// its macroblock row is covered from the forward reference): decoding goes on with the
// next slice start code, and the picture is kept.
void DecodeSlices(DecoderContext* ctx, int32_t code) {
  // A new generation outdates every scaled weight table without touching it. When the counter
  // wraps to 0, which marks a table never made, all marks are cleared; otherwise an old table
  // could match a reused number.
  if (++ctx->weightGeneration == 0) {
    for (auto& kind : ctx->scaledWeights)
      for (ScaledWeightTable& t : kind) t.generation = 0;
    ctx->weightGeneration = 1;
  }
  while (code >= 0x101 && code <= 0x1AF) {
    // The first code arrives with the reader already past it, later ones with the reader on it;
    // seeking again makes both cases alike.
    SeekStartCode(ctx);
    ctx->reader.SkipWord();
    DecodeSlice(ctx, static_cast<uint32_t>(code));
    code = NextStartCode(ctx);
  }
}

}  // namespace

FrameSlot* DecodePicture(DecoderContext* ctx, const PictureBuffer& buffer) {
  if (!ctx->retiredPending && ctx->retired.yPlane) ctx->retired = FrameSlot{};  // handed out last time
  ctx->buffer = &buffer;
  ctx->startCodeIndex = 0;
  // Bytes rounded up to words: a length of 10 gives 3, so the guard is word 4, or the second-last
  // word of data if that comes earlier.
  const size_t used = static_cast<size_t>((std::max(buffer.length, 0) + 3) / 4);
  ctx->reader.guard = buffer.data.data() + std::min(used + 1, buffer.data.size() - 2);
  FrameSlot* result = nullptr;
  for (;;) {
    const int32_t code = SeekStartCode(ctx);
    if (code < 0) break;
    ctx->reader.SkipWord();
    if (code == 0x100) {
      result = DecodePictureHere(ctx, buffer);
      break;
    }
    // Every branch has to move the index on, or this loop would not end. The two parsers do it
    // themselves; other codes are stepped over here.
    if (code == 0x1B8)
      ParseGroupOfPictures(ctx);
    else if (code == 0x1B3)
      ParseSequenceHeader(ctx);
    else if (NextStartCode(ctx) < 0)
      break;
  }
  // The buffer is borrowed for this call only; without it, start-code navigation returns -1.
  ctx->buffer = nullptr;
  if (ctx->retiredPending && !result) {
    // A new sequence's first picture never has anything to show: show the old one.
    ctx->retiredPending = false;
    return &ctx->retired;
  }
  return result;
}

FrameSlot* DecodePictureHere(DecoderContext* ctx, const PictureBuffer& buffer) {
  BitReader& r = ctx->reader;
  ctx->pic = DecoderContext::Picture{};
  DecoderContext::Picture& p = ctx->pic;
  p.temporal_reference = static_cast<int32_t>(r.Read(10));
  p.picture_coding_type = static_cast<int32_t>(r.Read(3));
  if (p.picture_coding_type < PICTURE_I || p.picture_coding_type > PICTURE_B) return nullptr;
  if (!ctx->seenSequenceExtension || !ctx->frameStoreValid) return nullptr;
  const int32_t code = ParsePictureHeaderRest(ctx);
  const int32_t type = p.picture_coding_type;
  if (p.picture_structure == 0) return nullptr;
  if ((type != PICTURE_I && (!ValidFCode(p.f_code[0][0]) || !ValidFCode(p.f_code[0][1]))) ||
      (type == PICTURE_B && (!ValidFCode(p.f_code[1][0]) || !ValidFCode(p.f_code[1][1])))) {
    // Later pictures would predict from the wrong frame if a P picture were lost, so the
    // references go too. A refused B picture costs only itself.
    if (type != PICTURE_B && ctx->pendingFieldParity == 0) ResetDecoder(ctx);
    return nullptr;
  }
  const bool field = p.picture_structure != STRUCTURE_FRAME;

  // Is this the second field of a frame whose first field was decoded?
  bool second = false;
  if (field && ctx->pendingFieldParity != 0 && ctx->pendingFieldParity != p.picture_structure) {
    const int32_t first = ctx->pendingFieldType;
    second = (first == PICTURE_B) == (type == PICTURE_B) && !(first == PICTURE_P && type == PICTURE_I);
  }
  if (!second && ctx->pendingFieldParity != 0) {
    // The first field of a frame never found its partner: the half frame is dropped.
    ResetDecoder(ctx);
  }
  ctx->secondField = second;

  const int32_t frameType = second ? ctx->pendingFieldType : type;
  if (!second) {
    if (type == PICTURE_P && ctx->backwardSlot < 0) return nullptr;
    if (type == PICTURE_B && (ctx->forwardSlot < 0 || ctx->backwardSlot < 0 || ctx->brokenLinkCountdown > 0))
      return nullptr;
    if (type != PICTURE_B) {
      // Noted before the roles move, because the output choice at the end depends on it. Until
      // this picture is complete, forwardSlot and backwardSlot name the same slot.
      ctx->hadBackward = ctx->backwardSlot >= 0;
      if (ctx->backwardSlot >= 0) ctx->forwardSlot = ctx->backwardSlot;
    }
    FrameSlot& s = ctx->frames[ctx->decodeSlot];
    s.picture_coding_type = type;
    s.chromaBlocks = ctx->chromaBlocks;
    s.temporal_reference = p.temporal_reference;
    s.displayWidth = ctx->horizontal_size_value;
    s.displayHeight = ctx->vertical_size_value;
    s.progressive_frame = p.progressive_frame;
    s.top_field_first = p.top_field_first;
    s.repeat_first_field = p.repeat_first_field;
  }

  DecodeSlices(ctx, code);
  // A picture cut short by the splitter's limits is missing its last slices: a
  // reference picture is not used, a B picture is shown with what it has.
  if (buffer.overflow) {
    if (frameType != PICTURE_B) {
      ResetDecoder(ctx);
      return nullptr;
    }
    if (field && !second) {
      ctx->pendingFieldParity = 0;
      return nullptr;
    }
  }
  FrameSlot& s = ctx->frames[ctx->decodeSlot];
  // For a field pair, the second field's buffer overwrites the times set by the first.
  s.startTime = buffer.startTime;
  s.stopTime = buffer.stopTime;
  s.mediaStart = buffer.mediaStart;
  s.mediaStop = buffer.mediaStop;
  s.mediaTimesValid = buffer.mediaTimesValid;

  // decodeSlot is left unchanged, so the second field is written into the same frame.
  if (field && !second) {
    ctx->pendingFieldParity = p.picture_structure;
    ctx->pendingFieldType = type;
    ctx->outputSlot = -1;
    return nullptr;
  }
  ctx->pendingFieldParity = 0;
  ctx->pendingFieldType = 0;
  ctx->secondField = false;
  if (frameType == PICTURE_B) {
    // decodeSlot is not moved, so the next picture decoded overwrites this one; no later picture
    // refers to it.
    ctx->outputSlot = ctx->decodeSlot;
  } else {
    // backwardSlot must be set before FreeSlot looks for a free one. For I P B P, the pictures go
    // into slots 0, 1, 2, 2 and the calls return nothing, slot 0, slot 2, slot 1.
    ctx->backwardSlot = ctx->decodeSlot;
    ctx->decodeSlot = FreeSlot(ctx);
    // Here backwardShown still describes the previous reference, now the forward one, so it must
    // be read before it is cleared for the new picture. A frame already given out by FlushDecoder
    // is not returned twice.
    ctx->outputSlot = ctx->hadBackward && !ctx->backwardShown ? ctx->forwardSlot : -1;
    ctx->backwardShown = false;
    if (ctx->brokenLinkCountdown > 0) --ctx->brokenLinkCountdown;
  }
  return ctx->outputSlot >= 0 ? &ctx->frames[ctx->outputSlot] : nullptr;
}

FrameSlot* FlushDecoder(DecoderContext* ctx) {
  // The retired frame is older than anything in the store and goes first. A second call may still
  // return a reference, so draining means calling until nullptr.
  if (ctx->retiredPending) {
    ctx->retiredPending = false;
    return &ctx->retired;
  }
  if (ctx->backwardSlot < 0 || ctx->backwardShown) return nullptr;
  // Marks the frame as shown but keeps it as a reference, so a P picture decoded afterwards can
  // still use it.
  ctx->backwardShown = true;
  return &ctx->frames[ctx->backwardSlot];
}

}  // namespace mpegcodec
