// The still renderer's picture: which video types it takes, the device-independent
// bitmap it keeps the last frame in, and the YUY2 to 24-bit conversion.
//
// Kinds: 0 RGB32 (32-bit), 1 RGB24 (24-bit), 2 RGB565 / RGB555 (16-bit), 3 YUY2
// (converted into a 24-bit bitmap). Only bottom-up pictures of 40..720 x 30..480 are
// taken. RGB565 frames keep their 5-6-5 layout: the bitmap says so with bit fields
// (BI_BITFIELDS and the three masks); RGB555 is a plain 16-bit BI_RGB bitmap.
//
// The bitmap is written by the streaming thread and read by painting: both go through
// its lock.
#pragma once

#include "platform/dshow/media_types.h"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace frameshow {

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;

struct StillFormat {
  int kind = 0;
  BITMAPINFOHEADER header{};
  std::array<DWORD, 3> masks{};  // red, green, blue; set with BI_BITFIELDS
};

// The media-type check: none for a type the renderer refuses.
std::optional<StillFormat> CheckStillType(const AM_MEDIA_TYPE& mt);

// Two pixels per four source bytes Y0 U Y1 V, written B, G, R; the first source row is
// the top picture row (the last row of the bottom-up bitmap). A pixel that comes out
// 15, 15, 15 is written 14, 14, 14.
void ConvertYuy2(const BYTE* src, size_t size, int width, int height, BYTE* bitmap, size_t bitmapSize);

class CStillBitmap {
 public:
  // Keeps the header and makes a new, black bitmap of its size.
  void SetFormat(const StillFormat& f);
  // Drops header and bitmap: nothing is drawn until a format is set again.
  void Clear();
  bool HasBitmap();
  // The frame's valid bytes into the bitmap (converted for YUY2); false without a bitmap.
  bool Render(const BYTE* data, size_t size);

  // Under the bitmap's lock: f(format, pixels) with the pixels bottom-up as in the DIB.
  template <typename F>
  bool Read(F&& f) {
    std::lock_guard l(m_);
    if (!format_ || pixels_.empty()) return false;
    f(*format_, pixels_);
    return true;
  }

 private:
  std::mutex m_;
  std::optional<StillFormat> format_;
  std::vector<BYTE> pixels_;
};

}  // namespace frameshow
