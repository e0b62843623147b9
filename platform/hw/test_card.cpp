/*
 * Paints the test picture for one frame of a simulated card as packed Y U Y V bytes: a
 * channel-coloured band, colour bars or grey, and a black panel with the channel, station and
 * running clock, with a moving square on top. Draw paints straight into the caller's buffer or,
 * for smaller outputs, paints a full-size canvas that ScaleTo averages down. The colour bars and
 * the station bitmap are cached in the object and rebuilt when the signal changes. Those caches
 * and the scaling buffers are written while drawing, so two threads must not draw with one object
 * at once.
 */
#include "platform/hw/test_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pel::hw {
namespace {

// 5x7 glyphs, one byte a row, the high of five bits on the left.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};
// Characters without a glyph are a box (a station name beyond ASCII is drawn in a system
// font; the box is left for a system without one).
constexpr std::uint8_t kBox[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// Small letters are folded to capitals, as the table has only those. The result points to seven
// rows in static storage and is never null.
const std::uint8_t* GlyphOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return g.rows;
  return kBox;
}

// Converts RGB of 0 to 255 to studio-range YUV, with black at luma 16 and neutral chroma at 128.
// The weights of each chroma sum to zero, so greys stay neutral: 191, 191, 191 gives 180, 128,
// 128.
Yuv FromRgb(double r, double g, double b) {
  auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return Yuv{clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b), clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b),
             clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b)};
}

constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBlack{16, 128, 128};
constexpr Yuv kGrey{64, 128, 128};
// The em of a station name in the system font: its capitals about as tall as the 5x7
// glyphs at scale 4.
constexpr int kStationPixelSize = 36;

}  // namespace

Yuv ChannelBandColour(const CSimCard::Signal& signal) {
  if (!signal.present) return kGrey;
  // A hue per channel, 47 degrees apart, at full saturation.
  const double hue = std::fmod(static_cast<double>(signal.fm ? signal.channel / 10 : signal.channel) * 47.0, 360.0);
  // The usual hue to RGB conversion: h picks one of six sectors and x is the component that ramps
  // within it. Channel 10 has hue 110, so h is 1.83, x is 0.17 and the colour is about 33, 200, 0.
  const double h = hue / 60.0, x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  return FromRgb(r * 200, g * 200, b * 200);
}

int SquareX(int width, std::int64_t frame) {
  // At least 1, so the remainder below never divides by zero when the picture is no wider than the
  // square.
  const int span = std::max(1, width - kSquareSize);
  // Moves 8 pixels a frame and jumps back to the left: with a span of 656, frame 81 gives 648 and
  // frame 82 gives 0. The result is kept even because two pixels share one U and V.
  return static_cast<int>((frame * 8) % span) & ~1;
}

// Works out, for each output sample, which input samples it covers and by how much, in units of
// 1/65536. From 3 to 2 samples, output 0 covers 0 to 1.5 and gets weights 43691 and 21845; output
// 1 starts at input 1 with the two swapped. A size of zero or less leaves no taps, and Row then
// writes nothing.
CAreaScale::CAreaScale(int from, int to) {
  if (from <= 0 || to <= 0) return;
  taps_.resize(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int o = 0; o < to; ++o) {
    const double a = o * scale, b = std::min<double>(from, (o + 1) * scale);
    Tap& t = taps_[static_cast<size_t>(o)];
    t.first = std::min(from - 1, static_cast<int>(a));
    const int last = std::clamp(static_cast<int>(std::ceil(b)) - 1, t.first, from - 1);
    std::uint32_t sum = 0;
    size_t largest = 0;
    for (int i = t.first; i <= last; ++i) {
      const double cover = std::max(0.0, std::min(b, i + 1.0) - std::max(a, static_cast<double>(i)));
      t.weights.push_back(static_cast<std::uint32_t>(std::lround(cover / (b - a) * 65536.0)));
      sum += t.weights.back();
      if (t.weights.back() > t.weights[largest]) largest = t.weights.size() - 1;
    }
    // The weights must total exactly 65536, or flat areas would change value when scaled. Unsigned
    // wrap-around makes this right for a sum that is too large as well.
    t.weights[largest] += 65536u - sum;  // the rounding goes to the sample that covers most
  }
}

void CAreaScale::Row(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep) const {
  for (const Tap& t : taps_) {
    const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(t.first) * srcStep;
    // Starts at half of 65536 so that the final shift rounds to nearest. As the weights total
    // 65536, the result cannot pass 255 and needs no clamp.
    std::uint32_t sum = 32768;
    for (const std::uint32_t w : t.weights) {
      sum += w * *s;
      s += srcStep;
    }
    *dst = static_cast<std::uint8_t>(sum >> 16);
    dst += dstStep;
  }
}

// Takes the width down to an even number, since pixels are stored in pairs. Initialisers run in
// declaration order, so outWidth_ and outHeight_ must stay declared before width_ and height_. The
// canvas is allocated only if the output fits within the full size and is smaller in at least one
// direction; Draw takes an empty canvas to mean no scaling.
CTestCard::CTestCard(int width, int height)
    : outWidth_(width & ~1), outHeight_(height), width_(outWidth_), height_(outHeight_) {
  if (outWidth_ > 0 && outHeight_ > 0 && outWidth_ <= kFullWidth && outHeight_ <= kFullHeight &&
      (outWidth_ < kFullWidth || outHeight_ < kFullHeight)) {
    width_ = kFullWidth, height_ = kFullHeight;
    canvas_.resize(static_cast<size_t>(width_) * height_ * 2);
    rows_.resize(static_cast<size_t>(outWidth_) * height_ * 2);
    lumaAcross_ = CAreaScale(width_, outWidth_);
    // Each pair of pixels has one U and one V, so chroma has half as many samples across as luma.
    chromaAcross_ = CAreaScale(width_ / 2, outWidth_ / 2);
    down_ = CAreaScale(height_, outHeight_);
  }
  // Must follow the choice of width_, which sets the length of the bar row.
  MakeBars({kProcAmpRanges[0].def, kProcAmpRanges[1].def, kProcAmpRanges[2].def, kProcAmpRanges[3].def,
            kProcAmpRanges[4].def});
}

// Builds a single row of the eight bars, which DrawCard copies to each line of the bar area. The
// settings are remembered so that DrawCard can tell when the row is out of date.
void CTestCard::MakeBars(const std::array<LONG, 5>& procAmp) {
  barsProcAmp_ = procAmp;
  static const double kBars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
  bars_.assign(static_cast<size_t>(width_) * 2, 0);
  // 128 is neutral for all three. With contrast 64, the grey bar's luma of 180 becomes 164 * 0.5 +
  // 16 = 98.
  const double brightness = procAmp[0] - 128.0, contrast = procAmp[1] / 128.0, saturation = procAmp[3] / 128.0;
  for (int x = 0; x < width_; x += 2) {
    const double* rgb = kBars[std::min(7, x * 8 / width_)];
    Yuv c = FromRgb(rgb[0], rgb[1], rgb[2]);
    auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    const std::uint8_t y = clamp((c.y - 16) * contrast + 16 + brightness);
    const std::uint8_t u = clamp((c.u - 128) * saturation + 128), v = clamp((c.v - 128) * saturation + 128);
    std::uint8_t* p = &bars_[static_cast<size_t>(x) * 2];
    p[0] = y, p[1] = u, p[2] = y, p[3] = v;
  }
}

void CTestCard::Fill(std::uint8_t* p, int stride, int x, int y, int w, int h, Yuv c) {
  // Positions and widths are cut to whole pixel pairs, so x = 5 with w = 4 paints pixels 4 to 7,
  // and a width of 1 paints nothing. The clipping here is what lets Text run past the right or
  // bottom edge.
  x = std::max(0, x) & ~1;
  w = std::min(w, width_ - x) & ~1;
  h = std::min(h, height_ - y);
  if (w <= 0 || h <= 0 || y < 0) return;
  std::uint8_t quad[4] = {c.y, c.u, c.y, c.v};
  std::uint8_t* row = p + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2;
  for (int i = 0; i < w; i += 2) std::memcpy(row + i * 2, quad, 4);
  // The first row is built pair by pair, then copied to the rest.
  for (int j = 1; j < h; ++j) std::memcpy(row + static_cast<size_t>(j) * stride, row, static_cast<size_t>(w) * 2);
}

void CTestCard::Text(std::uint8_t* p, int stride, int x, int y, int scale, const std::string& text, Yuv c) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if ((ch & 0xC0) == 0x80) continue;  // continuation bytes: one box per character
    const std::uint8_t* rows = ch < 0x80 ? GlyphOf(static_cast<char>(ch)) : kBox;
    // Bit 0x10 is the leftmost column, so 0x11 lights columns 0 and 4. Each lit bit is a block of
    // scale by scale pixels, so scale should be even to suit Fill.
    for (int r = 0; r < 7; ++r)
      for (int b = 0; b < 5; ++b)
        if (rows[r] & (0x10 >> b)) Fill(p, stride, x + b * scale, y + r * scale, scale, scale, c);
    // Five columns and one blank: 24 pixels a character at scale 4.
    x += 6 * scale;
    if (x >= width_) break;
  }
}

void CTestCard::StationText(std::uint8_t* p, int stride, int x, int y, const std::string& name, Yuv c) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) return Text(p, stride, x, y, 4, name, c);
  // The name is stored before rasterising, so a name that yields no bitmap is not tried again on
  // each frame and falls through to the boxes below.
  if (name != stationName_) {
    stationName_ = name;
    stationBitmap_ = RasteriseText(name, kStationPixelSize);
  }
  if (stationBitmap_.Empty()) return Text(p, stride, x, y, 4, name, c);
  // The baseline sits where the 5x7 glyphs of scale 4 end; ink blends into the luma.
  const CoverageBitmap& bm = stationBitmap_;
  const int top = y + 7 * 4 - bm.baseline;
  const int w = std::min(bm.width, width_ - x);
  for (int r = 0; r < bm.height; ++r) {
    const int py = top + r;
    if (py < 0 || py >= height_) continue;
    const std::uint8_t* src = &bm.coverage[static_cast<size_t>(r) * static_cast<size_t>(bm.width)];
    std::uint8_t* row = p + static_cast<size_t>(py) * stride + static_cast<size_t>(x) * 2;
    for (int i = 0; i < w; ++i) {
      const int a = src[i];
      if (a == 0) continue;
      std::uint8_t& luma = row[static_cast<size_t>(i) * 2];
      // Adding 127 rounds the blend: white 235 over black 16 with ink 128 gives 16 + 110 = 126,
      // and ink 255 gives exactly 235. Chroma is left alone, which suits white on the black panel,
      // as both are neutral.
      luma = static_cast<std::uint8_t>(luma + ((c.y - luma) * a + 127) / 255);
    }
  }
}

void CTestCard::Draw(std::uint8_t* p, int stride, const CSimCard::Signal& s, std::int64_t frame) {
  if (canvas_.empty()) return DrawCard(p, stride, s, frame);
  DrawCard(canvas_.data(), width_ * 2, s, frame);
  ScaleTo(p, stride);
}

void CTestCard::ScaleTo(std::uint8_t* p, int stride) {
  // Across each row of the card (luma, then the U and V of each pair), then down.
  const int rowBytes = outWidth_ * 2;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = &canvas_[static_cast<size_t>(y) * width_ * 2];
    std::uint8_t* dst = &rows_[static_cast<size_t>(y) * rowBytes];
    lumaAcross_.Row(src, 2, dst, 2);
    // U is at byte 1 and V at byte 3 of each four-byte pair, so both step by 4 while luma steps by
    // 2.
    chromaAcross_.Row(src + 1, 4, dst + 1, 4);
    chromaAcross_.Row(src + 3, 4, dst + 3, 4);
  }
  std::vector<std::uint32_t>& sum = sums_;
  sum.resize(static_cast<size_t>(rowBytes));
  for (int y = 0; y < outHeight_; ++y) {
    const CAreaScale::Tap& t = down_.Taps()[static_cast<size_t>(y)];
    // Summing whole rows works because the same offset in each row holds the same component. As in
    // CAreaScale::Row, the starting 32768 is for rounding.
    std::fill(sum.begin(), sum.end(), 32768u);
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const std::uint8_t* src = &rows_[(static_cast<size_t>(t.first) + k) * rowBytes];
      const std::uint32_t w = t.weights[k];
      for (int i = 0; i < rowBytes; ++i) sum[static_cast<size_t>(i)] += w * src[i];
    }
    std::uint8_t* dst = p + static_cast<size_t>(y) * stride;
    for (int i = 0; i < rowBytes; ++i) dst[i] = static_cast<std::uint8_t>(sum[static_cast<size_t>(i)] >> 16);
  }
}

// Paints from back to front at the size of the card, so the order of the steps matters: the panel
// covers part of the bars, and the square goes last to stay visible.
void CTestCard::DrawCard(std::uint8_t* p, int stride, const CSimCard::Signal& s, std::int64_t frame) {
  if (s.procAmp != barsProcAmp_) MakeBars(s.procAmp);
  const int barsEnd = height_ - kBandHeight;
  Fill(p, stride, 0, 0, width_, kBandHeight, ChannelBandColour(s));
  if (s.present) {
    for (int y = kBandHeight; y < barsEnd; ++y) std::memcpy(p + static_cast<size_t>(y) * stride, bars_.data(), bars_.size());
  } else {
    Fill(p, stride, 0, kBandHeight, width_, barsEnd - kBandHeight, kGrey);
  }
  Fill(p, stride, 0, barsEnd, width_, height_ - barsEnd, kBlack);
  // Text panel.
  Fill(p, stride, 24, 64, width_ - 48, 240, kBlack);
  char line[64];
  // FM is tested before the input type. Channel 8010 reads "FM 80.10"; an input that is neither
  // composite nor S-Video reads as a channel number.
  if (s.fm)
    std::snprintf(line, sizeof line, "FM %ld.%02ld", static_cast<long>(s.channel / 100), static_cast<long>(s.channel % 100));
  else if (s.videoInputType == PhysConn_Video_Composite)
    std::snprintf(line, sizeof line, "VIDEO");
  else if (s.videoInputType == PhysConn_Video_SVideo)
    std::snprintf(line, sizeof line, "S-VIDEO");
  else
    std::snprintf(line, sizeof line, "CH %ld", static_cast<long>(s.channel));
  Text(p, stride, 40, 80, 8, line, kWhite);
  StationText(p, stride, 40, 160, s.present ? s.station : std::string("NO SIGNAL"), kWhite);
  // Running clock of the frame: hours, minutes, seconds and the frame within the second.
  const std::int64_t ms = frame * 1001 / 30;
  std::snprintf(line, sizeof line, "%02lld:%02lld:%02lld.%02lld", static_cast<long long>(ms / 3'600'000 % 100),
                static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(frame % 30));
  Text(p, stride, 40, 220, 6, line, kWhite);
  Fill(p, stride, SquareX(width_, frame), kSquareTop, kSquareSize, kSquareSize, kWhite);
}

}  // namespace pel::hw
