// The picture of a simulated card: a test card in YUY2 with a band whose colour tells
// the channel, colour bars, the channel number, the station name, a running clock and a
// square that moves a step every frame. Drawing is a few row copies and the text; a
// station name with characters beyond ASCII is drawn from a bitmap made once per name.
// The card is laid out for the full frame (720x480); a smaller capture size gets the
// whole card scaled down, as the scaler of a capture card delivers it.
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
inline constexpr int kFullWidth = 720, kFullHeight = 480;

// Area-weighted resampling of one line of samples to another length: each output sample
// is the mean of the input it covers, the partly covered samples at its ends weighted by
// their share.
class CAreaScale {
 public:
  CAreaScale() = default;
  CAreaScale(int from, int to);
  // Samples src[0], src[step], ... to dst[0], dst[step], ... (step 2 or 4 walks one
  // component of YUY2).
  void Row(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep) const;
  int To() const { return static_cast<int>(taps_.size()); }
  struct Tap {
    int first;                            // the first input sample covered
    std::vector<std::uint32_t> weights;  // per input sample, in 1/65536ths, summing to 65536
  };
  const std::vector<Tap>& Taps() const { return taps_; }

 private:
  std::vector<Tap> taps_;
};

class CTestCard {
 public:
  CTestCard(int width, int height);
  // Draws frame number `frame` (its time is frame * 1001 / 30000 s) into a YUY2 buffer of
  // stride bytes per row (at least width * 2).
  void Draw(std::uint8_t* yuy2, int stride, const CSimCard::Signal& signal, std::int64_t frame);
  int Width() const { return outWidth_; }
  int Height() const { return outHeight_; }

 private:
  void DrawCard(std::uint8_t* p, int stride, const CSimCard::Signal& signal, std::int64_t frame);
  void ScaleTo(std::uint8_t* yuy2, int stride);
  void Fill(std::uint8_t* p, int stride, int x, int y, int w, int h, Yuv c);
  void Text(std::uint8_t* p, int stride, int x, int y, int scale, const std::string& text, Yuv c);
  // A station name the 5x7 font has no glyphs for (any non-ASCII name), in a system font
  // rasterised once per name.
  void StationText(std::uint8_t* p, int stride, int x, int y, const std::string& name, Yuv c);
  void MakeBars(const std::array<LONG, 5>& procAmp);
  int outWidth_, outHeight_;  // the picture delivered
  int width_, height_;        // the card as laid out (the full frame when scaled)
  std::vector<std::uint8_t> canvas_;  // the full card, when the picture is smaller
  std::vector<std::uint8_t> rows_;    // the canvas scaled across, before scaling down
  std::vector<std::uint32_t> sums_;   // one output row being summed down
  CAreaScale lumaAcross_, chromaAcross_, down_;
  std::vector<std::uint8_t> bars_;  // one row of colour bars
  std::array<LONG, 5> barsProcAmp_{};
  std::string stationName_;     // the name stationBitmap_ holds
  CoverageBitmap stationBitmap_;
};

// The x position of the moving square in a frame.
int SquareX(int width, std::int64_t frame);

}  // namespace pel::hw
