// A line of text in a system font, rasterised once into a coverage bitmap: the station
// names of the test card that the 5x7 picture font cannot draw (Japanese names). The font
// is chosen through fontconfig by family (IPAGothic first, then other Japanese faces,
// then whatever covers the characters best); FreeType draws the glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pel::hw {

struct CoverageBitmap {
  int width = 0, height = 0;
  int baseline = 0;                    // rows from the top to the baseline
  std::vector<std::uint8_t> coverage;  // width * height, 0 (none) .. 255 (full ink)
  bool Empty() const { return width == 0 || height == 0; }
};

// Rasterises UTF-8 text at pixelSize pixels per em. Empty when no font is found or the
// text has nothing to draw.
CoverageBitmap RasteriseText(const std::string& utf8, int pixelSize);

}  // namespace pel::hw
