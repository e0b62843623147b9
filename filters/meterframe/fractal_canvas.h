// The capture fractal's picture: a light background whose chroma drifts with every
// measured audio buffer, and a grid of discs started by the audio peak level.
//
// Grid: one position every `cell` pixels (cell = height / 16), at most 25 across and 20
// down. Each position has a counter 0..14; a running counter draws a disc of the radius
// its value gives (growing to the peak at 7 and shrinking back) and counts on with every
// drawn frame. A level starts column 0 around row 7, the more rows the higher the level
// (PutLevel); at its 11th frame each disc starts its right-hand neighbour, so every
// started row travels across the picture (DrawCells). The counter at (0, 7) is the busy
// gate: a level is taken at most once per 14 drawn frames.
//
// Variants by pixel layout: YUY2 (packed, stride width x 2), YV12 and I420 (planar, stride
// width; YV12 has V before U). Only luma is drawn (200); Fill paints the background.
//
// Not thread-safe: the filter holds its canvas lock around every use.
#pragma once

#include "platform/win/types.h"

#include <array>
#include <memory>
#include <random>

namespace meterframe {

inline constexpr int kGridColumns = 25;
inline constexpr int kGridRows = 20;
inline constexpr int kDiscLuma = 200;

class CFractalCanvas {
 public:
  CFractalCanvas(int width, int height, int stride);
  virtual ~CFractalCanvas() = default;

  // Paints the background.
  virtual void Fill() = 0;
  // One luma sample becomes 200.
  virtual void SetPixel(int x, int y) = 0;
  // The frame to draw into (set per frame).
  virtual void SetBuffer(BYTE* buffer, int size);
  // The luma samples of row y from min(x1, x2) up to max(x1, x2), exclusive, become 200.
  virtual void DrawSpan(int x1, int x2, int y) = 0;

  void PutLevel(SHORT level);
  void DrawCells();
  void DrawDisc(int x, int y, int r);
  void StepColour();

  // Made by FourCC: "YUY2", "I420"/"IYUV", "YV12"; null for any other.
  static std::unique_ptr<CFractalCanvas> Make(DWORD fourcc, int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  int Cell() const { return cell_; }
  int ChromaA() const { return chromaA_; }
  int ChromaB() const { return chromaB_; }
  int ColourMode() const { return colourMode_; }
  void SetColourMode(int mode) { colourMode_ = mode % 6; }
  int Radius(int k) const { return radius_[static_cast<size_t>(k)]; }
  int Counter(int c, int r) const { return counters_[static_cast<size_t>(c)][static_cast<size_t>(r)]; }
  SHORT LevelMaximum() const { return levelMax_; }
  SHORT LevelMinimum() const { return levelMin_; }

 protected:
  BYTE* buffer_ = nullptr;
  int bufferSize_ = 0;
  int width_;
  int height_;
  int stride_;
  int cell_;
  int chromaA_ = 128;
  int chromaB_ = 128;

 private:
  int NextMode() { return static_cast<int>(random_() % 6); }

  std::minstd_rand random_;
  int colourMode_;
  std::array<int, 15> radius_{};
  std::array<std::array<int, kGridRows>, kGridColumns> counters_{};
  SHORT levelMax_ = 1000;
  SHORT levelMin_ = 100;
};

class CFractalCanvasYUY2 final : public CFractalCanvas {
 public:
  CFractalCanvasYUY2(int width, int height) : CFractalCanvas(width, height, width * 2) {}
  void Fill() override;
  void SetPixel(int x, int y) override;
  void DrawSpan(int x1, int x2, int y) override;
};

// Planar 4:2:0: the luma plane, then two chroma planes of a quarter of its size each.
class CFractalCanvasPlanar : public CFractalCanvas {
 public:
  CFractalCanvasPlanar(int width, int height, bool vFirst) : CFractalCanvas(width, height, width), vFirst_(vFirst) {}
  void Fill() override;
  void SetPixel(int x, int y) override;
  void SetBuffer(BYTE* buffer, int size) override;
  void DrawSpan(int x1, int x2, int y) override;

 private:
  bool vFirst_;
  BYTE* y_ = nullptr;
  BYTE* u_ = nullptr;
  BYTE* v_ = nullptr;
  int lumaSize_ = 0;
  int chromaSize_ = 0;
};

class CFractalCanvasYV12 final : public CFractalCanvasPlanar {
 public:
  CFractalCanvasYV12(int width, int height) : CFractalCanvasPlanar(width, height, true) {}
};

class CFractalCanvasI420 final : public CFractalCanvasPlanar {
 public:
  CFractalCanvasI420(int width, int height) : CFractalCanvasPlanar(width, height, false) {}
};

}  // namespace meterframe
