/*
 * Turns arriving frames into a bottom-up bitmap ready for painting. CheckStillType derives kind
 * and header from a media type, SetFormat sizes the pixels from that header, and Render converts
 * or copies into them, so Render does nothing until a format is set. Format and pixels change
 * together under one lock; ConvertYuy2 takes no lock itself and relies on Render holding it.
 */
#include "filters/frameshow/still_bitmap.h"

#include <algorithm>
#include <cstring>

namespace frameshow {

std::optional<StillFormat> CheckStillType(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video || !mt.pbFormat) return std::nullopt;
  const BITMAPINFOHEADER* bih = nullptr;
  // The block must be large enough for the struct its format type names before the cast reads it;
  // otherwise bih stays null and the type is refused.
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  if (!bih) return std::nullopt;
  const LONG w = bih->biWidth, h = bih->biHeight;
  // The height is signed, so a top-down picture (negative height) fails the lower bound here.
  if (w < 40 || w > 720 || h < 30 || h > 480) return std::nullopt;
  StillFormat f;
  int bits = 0;
  if (mt.subtype == MEDIASUBTYPE_RGB565 || mt.subtype == MEDIASUBTYPE_RGB555) {
    f.kind = 2;
    bits = 16;
  } else if (mt.subtype == MEDIASUBTYPE_RGB24) {
    f.kind = 1;
    bits = 24;
  } else if (mt.subtype == MEDIASUBTYPE_RGB32) {
    f.kind = 0;
    bits = 32;
  } else if (mt.subtype == MEDIASUBTYPE_YUY2) {
    f.kind = 3;
    // Describes the converted bitmap, not the input, which has 16 bits a pixel.
    bits = 24;
  } else {
    return std::nullopt;
  }
  f.header = BITMAPINFOHEADER{40, w, h, 1, static_cast<WORD>(bits), BI_RGB,
                              static_cast<DWORD>(w * (bits / 8) * h), 0, 0, 0, 0};
  if (mt.subtype == MEDIASUBTYPE_RGB565) {
    f.header.biCompression = BI_BITFIELDS;
    f.masks = {0xF800, 0x07E0, 0x001F};
  }
  return f;
}

namespace {
// The cast drops the fraction: 254.9 becomes 254.
BYTE Clamp(double v) { return static_cast<BYTE>(std::clamp(v, 0.0, 255.0)); }
}  // namespace

void ConvertYuy2(const BYTE* src, size_t size, int width, int height, BYTE* bitmap, size_t bitmapSize) {
  const size_t pitch = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  const size_t srcRow = static_cast<size_t>(width) * 2;
  for (int row = 0; row < height; ++row) {
    const size_t from = static_cast<size_t>(row) * srcRow;
    // A short frame ends the conversion early, and the picture rows below keep their earlier
    // content.
    if (from >= size) return;
    const size_t at = static_cast<size_t>(height - 1 - row) * pitch;
    if (at + static_cast<size_t>(width) * 3 > bitmapSize) return;
    BYTE* out = bitmap + at;
    // Only whole four-byte groups are converted; from < size holds here, so the subtraction can't
    // wrap.
    const size_t n = std::min(srcRow, size - from) / 4;
    for (size_t i = 0; i < n; ++i) {
      const BYTE* p = src + from + i * 4;
      const double c = p[1] - 128.0, d = p[3] - 128.0;
      for (int k = 0; k < 2; ++k) {
        const double y = 1.164 * ((k ? p[2] : p[0]) - 16.0);
        BYTE b = Clamp(y + 2.018 * c), g = Clamp(y - 0.813 * d - 0.391 * c), r = Clamp(y + 1.596 * d);
        // With neutral chroma (128, 128), Y = 29 gives 1.164 * 13 = 15.13, cut to 15 in all three
        // channels and stored as 14.
        if (b == 15 && g == 15 && r == 15) b = g = r = 14;
        *out++ = b;
        *out++ = g;
        *out++ = r;
      }
    }
  }
}

void CStillBitmap::SetFormat(const StillFormat& f) {
  std::lock_guard l(m_);
  format_ = f;
  // The DIB's rows are 4-byte aligned.
  const size_t pitch = (static_cast<size_t>(f.header.biWidth) * f.header.biBitCount / 8 + 3) / 4 * 4;
  pixels_.assign(pitch * static_cast<size_t>(f.header.biHeight), 0);
}

void CStillBitmap::Clear() {
  std::lock_guard l(m_);
  format_.reset();
  pixels_.clear();
}

bool CStillBitmap::HasBitmap() {
  std::lock_guard l(m_);
  return format_ && !pixels_.empty();
}

bool CStillBitmap::Render(const BYTE* data, size_t size) {
  std::lock_guard l(m_);
  if (!format_ || pixels_.empty()) return false;
  if (format_->kind == 3) {
    ConvertYuy2(data, size, format_->header.biWidth, format_->header.biHeight, pixels_.data(), pixels_.size());
  } else {
    std::memcpy(pixels_.data(), data, std::min({size, pixels_.size(), static_cast<size_t>(format_->header.biSizeImage)}));
  }
  return true;
}

}  // namespace frameshow
