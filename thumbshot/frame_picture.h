// The kept frame and the thumbnail picture made from it: the frame's pixel layouts, the
// YUY2 to RGB24 conversion, the copy of a sample into the frame buffer, the halftone
// stretch to 320 x 240 and the saving of the picture (a 24-bit bitmap for ".bmp", the
// image writer of the extension otherwise), written beside its place and renamed into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace thumbshot {

inline constexpr int kPictureWidth = 320;
inline constexpr int kPictureHeight = 240;

// How the frame buffer holds a pixel: 0 RGB32, 1 RGB24, 2 16-bit RGB (5-5-5 or 5-6-5),
// 3 YUY2 converted to RGB24 on the way in.
enum PixelCode : int { kPixelRgb32 = 0, kPixelRgb24 = 1, kPixelRgb16 = 2, kPixelYuy2 = 3 };

// Bytes of a bitmap row of width pixels of bitCount bits: rows are padded to 4 bytes.
inline std::size_t DibStride(int width, int bitCount) {
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount) + 31) / 32) * 4;
}

// The frame as the renderer keeps it: a bottom-up bitmap of width x height pixels of
// bitCount bits (24 for YUY2), rows padded to 4 bytes.
struct FrameLayout {
  int width = 0;
  int height = 0;
  PixelCode code = kPixelRgb24;
  bool rgb565 = false;  // with kPixelRgb16: 5-6-5 instead of 5-5-5
  int BitCount() const { return code == kPixelRgb32 ? 32 : code == kPixelRgb16 ? 16 : 24; }
  std::size_t Stride() const { return DibStride(width, BitCount()); }
  std::size_t BufferSize() const { return Stride() * static_cast<std::size_t>(height); }
};

// How the incoming sample lays out its rows: bytes from one row to the next, and whether
// the first row is the top of the picture (always so for YUY2; RGB is bottom-up unless
// its type says otherwise with a negative height).
struct SourceRows {
  std::size_t stride = 0;
  bool topDown = false;
};

// One YUY2 pixel (BT.601 studio range) as B, G, R; a pixel that comes out 15, 15, 15 is
// made 14, 14, 14.
void Yuy2PixelToBgr(int y, int u, int v, std::uint8_t bgr[3]);

// Converts YUY2 rows (top row first) into the 24-bit bottom-up frame buffer: input row r
// goes to buffer row height-1-r, width pixels a row. Stops at the end of the input or when
// every row is filled. Returns the number of rows filled completely.
int ConvertYuy2ToRgb24(const std::uint8_t* src, std::size_t length, const SourceRows& rows,
                       const FrameLayout& frame, std::uint8_t* buffer);

// Copies RGB rows of the frame's pixel size into the frame buffer, at most the buffer's
// rows and at most what the sample holds. Returns the number of rows filled completely.
int CopyRgbRows(const std::uint8_t* src, std::size_t length, const SourceRows& rows, const FrameLayout& frame,
                std::uint8_t* buffer);

// The frame as top-down B, G, R rows of exactly width x 3 bytes.
std::vector<std::uint8_t> FrameToBgrTopDown(const FrameLayout& frame, const std::uint8_t* buffer);

// Stretches a top-down BGR picture to another size: shrinking averages the area a target
// pixel covers (every source pixel counts with its share), growing interpolates linearly.
std::vector<std::uint8_t> StretchHalftone(const std::vector<std::uint8_t>& bgr, int width, int height,
                                          int toWidth, int toHeight);

// The bytes of an uncompressed 24-bit bottom-up bitmap file of a top-down BGR picture.
std::vector<std::uint8_t> EncodeBmp24(const std::vector<std::uint8_t>& bgr, int width, int height);

// Makes the folder of the picture (one level, not the root) when it is missing.
void MakePictureFolder(const std::string& picturePath);

// Writes the thumbnail of a kept frame: folder, stretch, encoder by extension, written to a
// temporary file in the same folder and renamed onto the path. False (and no file) when
// no encoder claims the extension or anything fails.
bool SavePicture(const FrameLayout& frame, const std::uint8_t* buffer, const std::string& picturePath);

}  // namespace thumbshot
