/*
 * Draws the audio-driven picture straight into a caller's frame buffer. The base class keeps the
 * grid counters, the level range and the drifting colour, while the subclass that Make picks by
 * pixel layout writes the samples. PutLevel and StepColour only change that state and need no
 * buffer. For a frame, SetBuffer has to come first, then Fill, then DrawCells, because Fill would
 * paint over the discs. DrawCells also advances the counters, so a second call for the same frame
 * would run the discs at double speed.
 */
#include "filters/meterframe/fractal_canvas.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace meterframe {

namespace {

constexpr DWORD Fourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

unsigned TickSeed() {
  return static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// colourMode_ is drawn from random_, so random_ must stay declared before it: members are
// initialised in declaration order. cell_ rounds down: 480 lines give 30, 48 lines give 3.
CFractalCanvas::CFractalCanvas(int width, int height, int stride)
    : width_(width),
      height_(height),
      stride_(stride),
      cell_(height / 16),
      random_(TickSeed()),
      colourMode_(NextMode()) {
  if (cell_ == 30) {
    static constexpr int kTable[15] = {0, 3, 6, 9, 12, 13, 14, 15, 14, 13, 12, 9, 6, 3, 0};
    std::copy(std::begin(kTable), std::end(kTable), radius_.begin());
  } else {
    // Entries 0 and 14 stay 0. With cell 40 the radius runs from 14 at k = 1 to 20 at k = 7 and
    // back; with cell 3 only k = 7 is above 0, with 1. No radius exceeds half a cell.
    for (int k = 1; k <= 13; ++k) radius_[static_cast<size_t>(k)] = std::max(cell_ / 2 - std::abs(k - 7), 0);
  }
}

std::unique_ptr<CFractalCanvas> CFractalCanvas::Make(DWORD fourcc, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  if (fourcc == Fourcc('Y', 'U', 'Y', '2')) return std::make_unique<CFractalCanvasYUY2>(width, height);
  if (fourcc == Fourcc('I', '4', '2', '0') || fourcc == Fourcc('I', 'Y', 'U', 'V'))
    return std::make_unique<CFractalCanvasI420>(width, height);
  if (fourcc == Fourcc('Y', 'V', '1', '2')) return std::make_unique<CFractalCanvasYV12>(width, height);
  return nullptr;
}

void CFractalCanvas::SetBuffer(BYTE* buffer, int size) {
  buffer_ = buffer;
  bufferSize_ = size;
}

void CFractalCanvas::PutLevel(SHORT level) {
  int& busy = counters_[0][7];
  // While row 7 of column 0 runs, a level only widens the range that the next thresholds are taken
  // from.
  if (busy != 0) {
    levelMax_ = std::max(levelMax_, level);
    levelMin_ = std::min(levelMin_, level);
    return;
  }
  if (levelMax_ <= levelMin_) {
    levelMax_ = 1000;
    levelMin_ = 100;
  }
  int step = (levelMax_ - levelMin_) / 8;
  if (step < 50) step = 50;
  busy = 1;
  // From the starting range 100..1000 the step is 112. Level 500 passes n = 2 (324) and n = 3
  // (436) but not n = 4 (548), so rows 5, 6, 8 and 9 start beside row 7.
  for (int n = 8; n >= 2; --n) {
    if (level > static_cast<SHORT>(levelMin_ + n * step)) {
      counters_[0][static_cast<size_t>(7 - (n - 1))] = 1;
      counters_[0][static_cast<size_t>(7 + (n - 1))] = 1;
    }
  }
}

void CFractalCanvas::DrawCells() {
  // A picture under 16 lines has no grid; a wide one has no more than 25 columns.
  if (cell_ <= 0) return;
  for (int r = 0; r < kGridRows && cell_ * (r + 1) < height_; ++r) {
    const int y = cell_ * (r + 1);
    for (int c = 0; c < kGridColumns && cell_ * (c + 1) < width_ - cell_; ++c) {
      const int x = cell_ * (c + 1);
      int& k = counters_[static_cast<size_t>(c)][static_cast<size_t>(r)];
      if (k == 0) continue;
      DrawDisc(x, y, radius_[static_cast<size_t>(k)]);
      // Columns are visited left to right, so a neighbour started here is drawn at counter 1 in
      // this same pass and leaves it at 2. A neighbour that is showing a disc is left to finish.
      if (k == 11 && c + 1 < kGridColumns) {
        int& next = counters_[static_cast<size_t>(c + 1)][static_cast<size_t>(r)];
        if (radius_[static_cast<size_t>(next)] == 0) next = 1;
      }
      k = k + 1 == 15 ? 0 : k + 1;
    }
  }
}

// Integer circle stepping: d decides when b shrinks as a grows, and each step fills four mirrored
// spans. Overlapping spans do no harm, as they write the same value. Radius 1 sets just x - 1 and
// x in row y, because the right end is exclusive.
void CFractalCanvas::DrawDisc(int x, int y, int r) {
  if (r <= 0) return;
  int d = 3 - 2 * r;
  int a = 0, b = r;
  while (b >= a) {
    DrawSpan(x - b, x + b, y + a);
    DrawSpan(x - b, x + b, y - a);
    DrawSpan(x - a, x + a, y + b);
    DrawSpan(x - a, x + a, y - b);
    if (d < 0) {
      d += 4 * a + 6;
    } else {
      d += 4 * (a - b) + 10;
      --b;
    }
    ++a;
  }
}

// Modes 0 to 2 move chromaB_ and 3 to 5 chromaA_, one unit a call. Both start at 128 and stay
// within 50..200, so each target is reached: 128 down to 50 takes 78 calls. A value already at its
// target draws a new mode at once.
void CFractalCanvas::StepColour() {
  int* value = colourMode_ < 3 ? &chromaB_ : &chromaA_;
  int target = 128;
  switch (colourMode_ % 3) {
    case 0:
      target = 50;
      if (*value > target) --*value;
      break;
    case 1:
      if (*value < target) ++*value;
      else if (*value > target) --*value;
      break;
    default:
      target = 200;
      if (*value < target) ++*value;
      break;
  }
  if (*value == target) colourMode_ = NextMode();
}

// ---- YUY2 ----

void CFractalCanvasYUY2::Fill() {
  if (!buffer_) return;
  const BYTE pattern[4] = {255, static_cast<BYTE>(chromaB_), 255, static_cast<BYTE>(chromaA_)};
  for (int row = 0; row < height_; ++row) {
    const long start = static_cast<long>(row) * stride_;
    const long end = std::min<long>(start + static_cast<long>(width_) * 2, bufferSize_);
    for (long i = start; i < end; ++i) buffer_[i] = pattern[(i - start) & 3];
    // A row cut short means the buffer is used up, so no later row has room.
    if (end < start + static_cast<long>(width_) * 2) break;
  }
}

void CFractalCanvasYUY2::SetPixel(int x, int y) {
  const long at = static_cast<long>(y) * stride_ + static_cast<long>(x) * 2;
  if (buffer_ && x >= 0 && y >= 0 && at < bufferSize_) buffer_[at] = kDiscLuma;
}

// Only the left edge and the buffer's end are clipped here; x2 past the width would run on into
// the next row. DrawCells places its discs so that they stay inside the sides.
void CFractalCanvasYUY2::DrawSpan(int x1, int x2, int y) {
  if (!buffer_ || y < 0) return;
  const int from = std::max(std::min(x1, x2), 0);
  const int to = std::max(x1, x2);
  for (int x = from; x < to; ++x) {
    const long at = static_cast<long>(y) * stride_ + static_cast<long>(x) * 2;
    if (at >= bufferSize_) return;
    buffer_[at] = kDiscLuma;
  }
}

// ---- planar ----

void CFractalCanvasPlanar::SetBuffer(BYTE* buffer, int size) {
  CFractalCanvas::SetBuffer(buffer, size);
  // The full sizes are worked out anew each time because the clipped ones replace them below. A 64
  // x 48 picture needs 3072 and twice 768 bytes; a 4000-byte buffer leaves (4000 - 3072) / 2 = 464
  // for each chroma plane.
  lumaSize_ = stride_ * height_;
  chromaSize_ = lumaSize_ / 4;
  // A buffer too small for the three planes gets what fits.
  const int luma = std::min(lumaSize_, std::max(size, 0));
  const int chroma = std::clamp((std::max(size, 0) - luma) / 2, 0, chromaSize_);
  y_ = buffer;
  BYTE* first = buffer ? buffer + luma : nullptr;
  BYTE* second = first ? first + chroma : nullptr;
  u_ = vFirst_ ? second : first;
  v_ = vFirst_ ? first : second;
  lumaSize_ = luma;
  chromaSize_ = chroma;
}

void CFractalCanvasPlanar::Fill() {
  if (!buffer_) return;
  std::memset(y_, 255, static_cast<size_t>(lumaSize_));
  std::memset(u_, chromaA_, static_cast<size_t>(chromaSize_));
  std::memset(v_, chromaB_, static_cast<size_t>(chromaSize_));
}

void CFractalCanvasPlanar::SetPixel(int x, int y) {
  const long at = static_cast<long>(y) * stride_ + x;
  if (y_ && x >= 0 && y >= 0 && at < lumaSize_) y_[at] = kDiscLuma;
}

void CFractalCanvasPlanar::DrawSpan(int x1, int x2, int y) {
  if (!y_ || y < 0) return;
  const int from = std::max(std::min(x1, x2), 0);
  const int to = std::max(x1, x2);
  for (int x = from; x < to; ++x) {
    const long at = static_cast<long>(y) * stride_ + x;
    if (at >= lumaSize_) return;
    y_[at] = kDiscLuma;
  }
}

}  // namespace meterframe
