#include "thumbshot/frame_picture.h"

#include "platform/win/ascii.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(thumbshot);

namespace thumbshot {
namespace {

std::uint8_t ClampTruncate(double v) {
  if (v < 0.0) v = 0.0;
  if (v > 255.0) v = 255.0;
  return static_cast<std::uint8_t>(v);
}

void Put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// 5 or 6 bits to 8, with the top bits repeated below so that full scale stays 255.
std::uint8_t Expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t Expand6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// One axis of the stretch: for every target position, the source positions it takes and
// the share of each (the area it covers when shrinking, linear between neighbours when
// growing).
struct Tap {
  int index;
  double weight;
};
std::vector<std::vector<Tap>> AreaTaps(int from, int to) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    auto& t = taps[static_cast<std::size_t>(i)];
    if (from < to) {
      // Growing: each target pixel lies between two source pixels and mixes them.
      const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
      const int s = static_cast<int>(at);
      const double f = at - s;
      t.push_back({s, 1.0 - f});
      if (f > 1e-12 && s + 1 < from) t.push_back({s + 1, f});
      continue;
    }
    const double a = i * scale, b = (i + 1) * scale;
    double total = 0;
    for (int s = static_cast<int>(a); s < from && s < b; ++s) {
      const double w = std::min<double>(b, s + 1) - std::max<double>(a, s);
      if (w <= 1e-12) continue;
      t.push_back({s, w});
      total += w;
    }
    for (auto& x : t) x.weight /= total;
  }
  return taps;
}

std::string Extension(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return pel::AsciiLower(path.substr(dot + 1));
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void Yuy2PixelToBgr(int y, int u, int v, std::uint8_t bgr[3]) {
  const double yy = 1.164 * (y - 16);
  const double du = u - 128, dv = v - 128;
  bgr[0] = ClampTruncate(yy + 2.018 * du);
  bgr[1] = ClampTruncate(yy - 0.813 * dv - 0.391 * du);
  bgr[2] = ClampTruncate(yy + 1.596 * dv);
  // 15, 15, 15 is kept free for the overlay's colour key.
  if (bgr[0] == 15 && bgr[1] == 15 && bgr[2] == 15) bgr[0] = bgr[1] = bgr[2] = 14;
}

int ConvertYuy2ToRgb24(const std::uint8_t* src, std::size_t length, const SourceRows& rows,
                       const FrameLayout& frame, std::uint8_t* buffer) {
  if (!src || !buffer || frame.width <= 0 || frame.height <= 0) return 0;
  const std::size_t stride = frame.Stride();
  const std::size_t inRow = rows.stride ? rows.stride : static_cast<std::size_t>(frame.width) * 2;
  int filled = 0;
  for (int r = 0; r < frame.height; ++r) {
    const std::size_t off = static_cast<std::size_t>(r) * inRow;
    if (off >= length) break;
    const std::uint8_t* in = src + off;
    const std::size_t avail = std::min(length - off, inRow);
    std::uint8_t* out = buffer + static_cast<std::size_t>(frame.height - 1 - r) * stride;
    int x = 0;
    for (std::size_t g = 0; g + 4 <= avail && x < frame.width; g += 4) {
      Yuy2PixelToBgr(in[g], in[g + 1], in[g + 3], out + 3 * x);
      ++x;
      if (x < frame.width) {
        Yuy2PixelToBgr(in[g + 2], in[g + 1], in[g + 3], out + 3 * x);
        ++x;
      }
    }
    if (x < frame.width) break;  // the input ended inside this row
    ++filled;
  }
  return filled;
}

int CopyRgbRows(const std::uint8_t* src, std::size_t length, const SourceRows& rows, const FrameLayout& frame,
                std::uint8_t* buffer) {
  if (!src || !buffer || frame.width <= 0 || frame.height <= 0) return 0;
  const std::size_t stride = frame.Stride();
  const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * (frame.BitCount() / 8);
  const std::size_t inRow = rows.stride ? rows.stride : stride;
  int filled = 0;
  for (int r = 0; r < frame.height; ++r) {
    const std::size_t off = static_cast<std::size_t>(r) * inRow;
    if (off >= length) break;
    const std::size_t n = std::min({rowBytes, inRow, length - off});
    const int target = rows.topDown ? frame.height - 1 - r : r;
    std::memcpy(buffer + static_cast<std::size_t>(target) * stride, src + off, n);
    if (n < rowBytes) break;
    ++filled;
  }
  return filled;
}

std::vector<std::uint8_t> FrameToBgrTopDown(const FrameLayout& frame, const std::uint8_t* buffer) {
  const std::size_t w = static_cast<std::size_t>(frame.width), h = static_cast<std::size_t>(frame.height);
  std::vector<std::uint8_t> out(w * h * 3);
  const std::size_t stride = frame.Stride();
  for (std::size_t r = 0; r < h; ++r) {
    const std::uint8_t* in = buffer + (h - 1 - r) * stride;
    std::uint8_t* o = out.data() + r * w * 3;
    for (std::size_t x = 0; x < w; ++x, o += 3) {
      switch (frame.code) {
        case kPixelRgb32:
          std::memcpy(o, in + 4 * x, 3);
          break;
        case kPixelRgb16: {
          const unsigned p = in[2 * x] | (static_cast<unsigned>(in[2 * x + 1]) << 8);
          if (frame.rgb565) {
            o[0] = Expand5(p & 31);
            o[1] = Expand6((p >> 5) & 63);
            o[2] = Expand5((p >> 11) & 31);
          } else {
            o[0] = Expand5(p & 31);
            o[1] = Expand5((p >> 5) & 31);
            o[2] = Expand5((p >> 10) & 31);
          }
          break;
        }
        default:
          std::memcpy(o, in + 3 * x, 3);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> StretchHalftone(const std::vector<std::uint8_t>& bgr, int width, int height,
                                          int toWidth, int toHeight) {
  const auto tx = AreaTaps(width, toWidth), ty = AreaTaps(height, toHeight);
  // Columns first into rows of doubles, then rows.
  std::vector<double> mid(static_cast<std::size_t>(toWidth) * height * 3);
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < toWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (const Tap& t : tx[static_cast<std::size_t>(x)])
          s += t.weight * bgr[(static_cast<std::size_t>(r) * width + t.index) * 3 + c];
        mid[(static_cast<std::size_t>(r) * toWidth + x) * 3 + c] = s;
      }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(toWidth) * toHeight * 3);
  for (int y = 0; y < toHeight; ++y)
    for (int x = 0; x < toWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (const Tap& t : ty[static_cast<std::size_t>(y)])
          s += t.weight * mid[(static_cast<std::size_t>(t.index) * toWidth + x) * 3 + c];
        out[(static_cast<std::size_t>(y) * toWidth + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(s + 0.5, 0.0, 255.0));
      }
  return out;
}

std::vector<std::uint8_t> EncodeBmp24(const std::vector<std::uint8_t>& bgr, int width, int height) {
  const std::size_t stride = DibStride(width, 24);
  const std::size_t image = stride * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> file(14 + 40 + image, 0);
  std::uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<std::uint32_t>(file.size()));
  Put32(p + 10, 14 + 40);
  Put32(p + 14, 40);
  Put32(p + 18, static_cast<std::uint32_t>(width));
  Put32(p + 22, static_cast<std::uint32_t>(height));  // positive: bottom-up
  Put16(p + 26, 1);
  Put16(p + 28, 24);
  Put32(p + 30, 0);  // uncompressed
  Put32(p + 34, static_cast<std::uint32_t>(image));
  for (int r = 0; r < height; ++r)
    std::memcpy(p + 54 + static_cast<std::size_t>(height - 1 - r) * stride,
                bgr.data() + static_cast<std::size_t>(r) * width * 3, static_cast<std::size_t>(width) * 3);
  return file;
}

void MakePictureFolder(const std::string& picturePath) {
  const auto slash = picturePath.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;  // no folder, or the root
  const std::string folder = picturePath.substr(0, slash);
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    PEL_TRACE(thumbshot, "cannot make the folder %s: %s", folder.c_str(), std::strerror(errno));
}

bool SavePicture(const FrameLayout& frame, const std::uint8_t* buffer, const std::string& picturePath) {
  if (!buffer || frame.width <= 0 || frame.height <= 0 || picturePath.empty()) return false;
  const std::string ext = Extension(picturePath);
  const bool bmp = ext == "bmp" || ext == "dib";
  if (!bmp && (ext.empty() || !QImageWriter::supportedImageFormats().contains(QByteArray(ext.c_str())))) {
    PEL_TRACE(thumbshot, "no image writer for the extension of %s", picturePath.c_str());
    return false;
  }
  MakePictureFolder(picturePath);
  const auto picture = StretchHalftone(FrameToBgrTopDown(frame, buffer), frame.width, frame.height, kPictureWidth,
                                       kPictureHeight);
  // The picture appears under its name complete or not at all: written beside it first.
  const std::string temp = picturePath + "." + std::to_string(::getpid()) + ".part";
  bool ok = false;
  if (bmp) {
    const auto bytes = EncodeBmp24(picture, kPictureWidth, kPictureHeight);
    pel::CUniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    ok = fd.Valid() && WriteAll(fd.Get(), bytes.data(), bytes.size()) && ::fsync(fd.Get()) == 0;
    ok = ::close(fd.Release()) == 0 && ok;
  } else {
    QImage image(picture.data(), kPictureWidth, kPictureHeight, kPictureWidth * 3, QImage::Format_BGR888);
    ok = image.save(QString::fromStdString(temp), ext.c_str());
  }
  if (ok && ::rename(temp.c_str(), picturePath.c_str()) != 0) ok = false;
  if (!ok) {
    PEL_TRACE(thumbshot, "cannot write %s: %s", picturePath.c_str(), std::strerror(errno));
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace thumbshot
