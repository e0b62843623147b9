// The picture of a simulated card: a test card in YUY2 with a band whose colour tells
// the channel, colour bars, the channel number, the station name, a running clock and a
// square that moves a step every frame. Drawing is a few row copies and the text; a
// station name with characters beyond ASCII is drawn from a bitmap made once per name.
#pragma once

#include "platform/hw/sim_card.h"
#include "platform/hw/station_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pel::hw {

struct Yuv {
  std::uint8_t y, u, v;
};

// The colour of the band at the top of the picture: one hue per channel (FM stations
// and no signal have their own).
Yuv ChannelBandColour(const CSimCard::Signal& signal);

inline constexpr int kBandHeight = 48;
inline constexpr int kSquareSize = 48;
inline constexpr int kSquareTop = 352;

class CTestCard {
 public:
  CTestCard(int width, int height);
  // Draws frame number `frame` (its time is frame * 1001 / 30000 s) into a YUY2 buffer of
  // stride bytes per row (at least width * 2).
  void Draw(std::uint8_t* yuy2, int stride, const CSimCard::Signal& signal, std::int64_t frame);
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  void Fill(std::uint8_t* p, int stride, int x, int y, int w, int h, Yuv c);
  void Text(std::uint8_t* p, int stride, int x, int y, int scale, const std::string& text, Yuv c);
  // A station name the 5x7 font has no glyphs for (any non-ASCII name), in a system font
  // rasterised once per name.
  void StationText(std::uint8_t* p, int stride, int x, int y, const std::string& name, Yuv c);
  void MakeBars(const std::array<LONG, 5>& procAmp);
  int width_, height_;
  std::vector<std::uint8_t> bars_;  // one row of colour bars
  std::array<LONG, 5> barsProcAmp_{};
  std::string stationName_;     // the name stationBitmap_ holds
  CoverageBitmap stationBitmap_;
};

// The x position of the moving square in a frame.
int SquareX(int width, std::int64_t frame);

}  // namespace pel::hw
