// The capture fractal's canvas on small pixel fixtures: background per layout, radius
// tables, the level gate, the grid and its bounds, the travelling discs and the colour
// steps.
#include "filters/meterframe/fractal_canvas.h"
#include "platform/dshow/media_types.h"

#include <gtest/gtest.h>

#include <vector>

using namespace meterframe;

namespace {

struct Frame {
  Frame(CFractalCanvas& c, size_t size) : canvas(c), bytes(size, 0x10) { canvas.SetBuffer(bytes.data(), static_cast<int>(size)); }
  BYTE LumaYuy2(int x, int y) const { return bytes[static_cast<size_t>(y * canvas.Stride() + x * 2)]; }
  CFractalCanvas& canvas;
  std::vector<BYTE> bytes;
};

TEST(FractalCanvas, FreshYuy2BackgroundIsWhiteWithNeutralChroma) {
  CFractalCanvasYUY2 c(8, 4);
  Frame f(c, 8 * 4 * 2 + 6);  // a few bytes beyond the picture stay untouched
  c.Fill();
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(f.bytes[i], i % 2 == 0 ? 255 : 128) << i;
  for (size_t i = 64; i < f.bytes.size(); ++i) EXPECT_EQ(f.bytes[i], 0x10) << i;
}

TEST(FractalCanvas, PlanarBackgroundOrdersItsChromaPlanes) {
  for (bool yv12 : {false, true}) {
    SCOPED_TRACE(yv12 ? "YV12" : "I420");
    std::unique_ptr<CFractalCanvas> c =
        yv12 ? std::unique_ptr<CFractalCanvas>(new CFractalCanvasYV12(8, 4)) : std::make_unique<CFractalCanvasI420>(8, 4);
    c->SetColourMode(3);  // chroma A down toward 50
    c->StepColour();
    ASSERT_EQ(c->ChromaA(), 127);
    Frame f(*c, 32 + 8 + 8);
    c->Fill();
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(f.bytes[i], 255);
    // I420: U (chroma A) after luma, then V (chroma B); YV12 the other way round.
    const int first = yv12 ? c->ChromaB() : c->ChromaA(), second = yv12 ? c->ChromaA() : c->ChromaB();
    for (size_t i = 32; i < 40; ++i) EXPECT_EQ(f.bytes[i], first);
    for (size_t i = 40; i < 48; ++i) EXPECT_EQ(f.bytes[i], second);
  }
}

TEST(FractalCanvas, RadiusTables) {
  CFractalCanvasYUY2 tall(640, 480);
  EXPECT_EQ(tall.Cell(), 30);
  const std::vector<int> want30 = {0, 3, 6, 9, 12, 13, 14, 15, 14, 13, 12, 9, 6, 3, 0};
  CFractalCanvasYUY2 small(160, 160);  // cell 10: peak 5, one less per step, never below 0
  const std::vector<int> want10 = {0, 0, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, 0, 0};
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(tall.Radius(k), want30[static_cast<size_t>(k)]) << k;
    EXPECT_EQ(small.Radius(k), want10[static_cast<size_t>(k)]) << k;
  }
}

TEST(FractalCanvas, LevelStartsRowsAroundTheMiddleAndWaitsFourteenFrames) {
  CFractalCanvasYUY2 c(640, 480);
  Frame f(c, 640 * 480 * 2);
  // step = (1000 - 100) / 8 = 112: 0 starts row 7 only, 1000 rows 0..14.
  c.PutLevel(0);
  for (int r = 0; r < 20; ++r) EXPECT_EQ(c.Counter(0, r), r == 7 ? 1 : 0) << r;
  // Busy: a loud level only moves the autoscale range.
  c.PutLevel(2000);
  EXPECT_EQ(c.Counter(0, 0), 0);
  EXPECT_EQ(c.LevelMaximum(), 2000);
  // The first frame draws the ring of radius 3 at (30, 240).
  c.Fill();
  c.DrawCells();
  EXPECT_EQ(f.LumaYuy2(26, 240), 255);
  for (int x = 27; x < 33; ++x) EXPECT_EQ(f.LumaYuy2(x, 240), kDiscLuma) << x;
  EXPECT_EQ(f.LumaYuy2(33, 240), 255);
  EXPECT_EQ(c.Counter(0, 7), 2);
  for (int n = 1; n < 14; ++n) c.DrawCells();
  EXPECT_EQ(c.Counter(0, 7), 0);  // 14 frames: free again
  EXPECT_EQ(c.Counter(1, 7), 5);  // started at the 11th frame and drawn in it and the three after
  // range 100..2000: step 237; 1000 > 100 + 3 x 237 starts rows 7 +- 1 and 2.
  c.PutLevel(1000);
  for (int r = 0; r < 20; ++r) EXPECT_EQ(c.Counter(0, r), r >= 5 && r <= 9 ? 1 : 0) << r;
}

// Where any disc of a canvas is drawn over many frames of loud audio.
struct Extent {
  int maxX = -1, maxY = -1;
};
Extent DrawnExtent(CFractalCanvas& c, int frames) {
  std::vector<BYTE> buffer(static_cast<size_t>(c.Stride() * c.Height()));
  Extent e;
  for (int n = 0; n < frames; ++n) {
    c.PutLevel(30000);
    c.SetBuffer(buffer.data(), static_cast<int>(buffer.size()));
    c.Fill();
    c.DrawCells();
    for (int y = 0; y < c.Height(); ++y)
      for (int x = 0; x < c.Width(); ++x)
        if (buffer[static_cast<size_t>(y * c.Stride() + x * 2)] == kDiscLuma) {
          e.maxX = std::max(e.maxX, x);
          e.maxY = std::max(e.maxY, y);
        }
  }
  return e;
}

TEST(FractalCanvas, GridOf640x480Has20ColumnsAnd15Rows) {
  CFractalCanvasYUY2 c(640, 480);
  const Extent e = DrawnExtent(c, 14 * 22);
  EXPECT_EQ(e.maxX, 600 + 15 - 1);  // the last column at x = 600, peak radius 15
  EXPECT_EQ(e.maxY, 450 + 15);      // the last row at y = 450
}

TEST(FractalCanvas, GridStaysInsideItsCounters) {
  // 1000 pixels wide would give 31 columns; the counters hold 25.
  CFractalCanvasYUY2 wide(1000, 480);
  EXPECT_EQ(DrawnExtent(wide, 14 * 28).maxX, 25 * 30 + 15 - 1);
  // Under 16 lines there is no grid at all.
  CFractalCanvasYUY2 flat(64, 10);
  EXPECT_EQ(flat.Cell(), 0);
  EXPECT_EQ(DrawnExtent(flat, 3).maxX, -1);
}

TEST(FractalCanvas, ColourStepsTowardTheirTargets) {
  struct Case {
    int mode;
    bool a;  // chroma A moves (else chroma B)
    int target;
  };
  const Case cases[] = {{0, false, 50}, {2, false, 200}, {3, true, 50}, {5, true, 200}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    CFractalCanvasYUY2 c(32, 32);
    c.SetColourMode(k.mode);
    int steps = 0;
    auto moved = [&] { return k.a ? c.ChromaA() : c.ChromaB(); };
    while (moved() != k.target && steps < 200) {
      ASSERT_EQ(c.ColourMode(), k.mode);  // a mode holds until its target is reached
      c.StepColour();
      ++steps;
    }
    EXPECT_EQ(steps, std::abs(k.target - 128));
    EXPECT_EQ(k.a ? c.ChromaA() : c.ChromaB(), k.target);
    EXPECT_EQ(k.a ? c.ChromaB() : c.ChromaA(), 128);
  }
  // Toward 128: from 128 the mode is done at once.
  CFractalCanvasYUY2 c(32, 32);
  c.SetColourMode(1);
  c.StepColour();
  EXPECT_EQ(c.ChromaB(), 128);
}

TEST(FractalCanvas, MadeByFourcc) {
  EXPECT_NE(CFractalCanvas::Make(MakeFourcc('Y', 'U', 'Y', '2'), 64, 48), nullptr);
  EXPECT_NE(CFractalCanvas::Make(MakeFourcc('I', 'Y', 'U', 'V'), 64, 48), nullptr);
  EXPECT_EQ(CFractalCanvas::Make(0, 64, 48), nullptr);  // RGB
  EXPECT_EQ(CFractalCanvas::Make(MakeFourcc('Y', 'U', 'Y', '2'), 0, 48), nullptr);
}

}  // namespace
