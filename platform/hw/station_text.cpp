/*
 * Turns one line of UTF-8 text into a bitmap of ink coverage that a caller can blend into a
 * picture. RasteriseText decodes the bytes to code points, has FindFont pick one font file for the
 * whole line, then goes over the text twice with FreeType, first to add up the width and then to
 * draw. A failure before the bitmap is allocated yields an empty bitmap, not an error.
 */
#include "platform/hw/station_text.h"

#include "platform/win/trace.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {
namespace {

// Code points of UTF-8 text; a malformed sequence is one U+FFFD.
std::vector<char32_t> DecodeUtf8(const std::string& s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the number of continuation bytes, and -1 marks a byte that cannot start
    // a character. E3 81 82 has two: 0x03, then 0xC1, then 0x3042.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // The test for a negative count comes first, so -1 is never cast to size_t; a sequence cut off
    // by the end of the string fails here too.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const unsigned char n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((n & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (n & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // decoded.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

struct FontFile {
  std::string path;
  int index = 0;
};

// The font that draws the characters: the first of the preferred families that has them,
// else the closest face fontconfig offers for Japanese text with those characters.
bool FindFont(const std::vector<char32_t>& text, FontFile& font) {
  static const char* const kFamilies[] = {"IPAGothic", "IPAPGothic", "Noto Sans CJK JP", "TakaoGothic",
                                          "VL Gothic", "sans-serif"};
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  for (const char* family : kFamilies)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcCharSet* chars = FcCharSetCreate();
  // Spaces and control characters are left out, so they do not influence the choice of font.
  for (char32_t c : text)
    if (c > 0x20) FcCharSetAddChar(chars, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcCharSetDestroy(chars);
  // Fontconfig expects both substitutions on a pattern before it is matched.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  int index = 0;
  const bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (found) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The file name belongs to the match, so it is copied before the match is destroyed.
    font.path = reinterpret_cast<const char*>(file);
    font.index = index;
  }
  FcPatternDestroy(match);
  return found;
}

}  // namespace

CoverageBitmap RasteriseText(const std::string& utf8, int pixelSize) {
  CoverageBitmap out;
  const std::vector<char32_t> text = DecodeUtf8(utf8);
  if (text.empty() || pixelSize <= 0) return out;
  FontFile font;
  if (!FindFont(text, font)) {
    PEL_TRACE(hw, "no font found for the text \"%s\"", utf8.c_str());
    return out;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return out;
  std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> libraryOwner(library, FT_Done_FreeType);
  FT_Face face = nullptr;
  if (FT_New_Face(library, font.path.c_str(), font.index, &face) != 0) {
    PEL_TRACE(hw, "cannot open the font %s", font.path.c_str());
    return out;
  }
  // Declared after the library's owner, so the face is released first on every return.
  std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> faceOwner(face, FT_Done_Face);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return out;
  PEL_TRACE(hw, "station text \"%s\" in %s", utf8.c_str(), font.path.c_str());

  // FreeType metrics are in 1/64 pixel; adding 63 rounds up, so an ascender of 2030 becomes 32
  // rows. The descender is negative below the baseline, hence the sign change.
  const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
  // First the advance of the line, then the glyphs into a bitmap of that width.
  int width = 0;
  for (char32_t c : text)
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) width += static_cast<int>(face->glyph->advance.x >> 6);
  if (width <= 0) return out;
  out.width = width;
  out.height = ascent + descent;
  out.baseline = ascent;
  out.coverage.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  int penX = 0;
  for (char32_t c : text) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // A glyph in another pixel mode is not drawn, but the pen still moves past it.
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned r = 0; r < bm.rows; ++r) {
        // bitmap_top counts rows up from the baseline: with an ascent of 32 and a top of 28 the
        // glyph starts at row 4.
        const int y = ascent - g->bitmap_top + static_cast<int>(r);
        if (y < 0 || y >= out.height) continue;
        for (unsigned col = 0; col < bm.width; ++col) {
          const int x = penX + g->bitmap_left + static_cast<int>(col);
          if (x < 0 || x >= out.width) continue;
          std::uint8_t& dst = out.coverage[static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)];
          // Where neighbouring glyphs overlap the stronger ink stays. Rows are pitch bytes apart,
          // which can differ from the width.
          dst = std::max(dst, bm.buffer[static_cast<ptrdiff_t>(r) * bm.pitch + col]);
        }
      }
    }
    penX += static_cast<int>(g->advance.x >> 6);
  }
  return out;
}

}  // namespace pel::hw
