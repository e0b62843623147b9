/*
 * Works out by integer arithmetic where a picture lands on screen, and formats the status text and
 * a snapshot's file image. Placement first shapes a rectangle from the client area and the aspect,
 * then clips it to the monitor, then carries the clipped edges back into source pixels so that the
 * scale survives the cut. The functions share no state and can be called in any order.
 */
#include "filters/VELVIEW/placement.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velview {

bool PlaceVideo(const RECT& client, const RECT& monitor, DWORD aspectMode, LONG aspectX, LONG aspectY,
                const RECT& source, Placement* out) {
  const LONG w = client.right - client.left, h = client.bottom - client.top;
  if (w <= 0 || h <= 0) return false;
  RECT d = client;
  // Non-positive terms fall back separately, which also keeps the divisions below from dividing by
  // zero.
  const long long X = aspectX > 0 ? aspectX : 4, Y = aspectY > 0 ? aspectY : 3;
  if (aspectMode == kAspectFit) {
    // Cross-multiplied test for a client wider than the aspect: 4:3 in 1920x1080 gives 4320 <
    // 5760, so 240 pixels go from each side.
    if (X * h < Y * w) {
      const LONG cut = static_cast<LONG>((w - X * h / Y) / 2);
      d.left += cut;
      d.right -= cut;
    } else {
      const LONG cut = static_cast<LONG>((h - Y * w / X) / 2);
      d.top += cut;
      d.bottom -= cut;
    }
  } else if (aspectMode == kAspectFill) {
    if (X * h < Y * w) {
      // The same client in fill mode grows by (1440 - 1080) / 2 = 180 above and below, past the
      // client's own edges.
      const LONG grow = static_cast<LONG>((Y * w / X - h) / 2);
      d.top -= grow;
      d.bottom += grow;
    } else {
      const LONG grow = static_cast<LONG>((X * h / Y - w) / 2);
      d.left -= grow;
      d.right += grow;
    }
  }
  RECT c{std::max(d.left, monitor.left), std::max(d.top, monitor.top), std::min(d.right, monitor.right),
         std::min(d.bottom, monitor.bottom)};
  // Without overlap the intersection comes out inverted; it is collapsed to an empty rectangle.
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  const long long dw = d.right - d.left, dh = d.bottom - d.top;
  const long long sw = source.right - source.left, sh = source.bottom - source.top;
  RECT s = source;
  if (dw > 0 && dh > 0) {
    // Continuing the fill example with a 720x480 source: 180 of 1440 rows are clipped at each end,
    // so source rows 60 to 420 remain.
    s.left = static_cast<LONG>(source.left + (c.left - d.left) * sw / dw);
    s.right = static_cast<LONG>(source.left + (c.right - d.left) * sw / dw);
    s.top = static_cast<LONG>(source.top + (c.top - d.top) * sh / dh);
    s.bottom = static_cast<LONG>(source.top + (c.bottom - d.top) * sh / dh);
  }
  out->dest = c;
  out->source = s;
  out->large = (c.right - c.left) > 48 && (c.bottom - c.top) > 64;
  return true;
}

std::string StatusLine(const StatusInfo& s) {
  const long long ms = s.sampleTime / 10000;
  // The sign is printed separately, since -500 ms has zero whole seconds and would lose it.
  const long lateAbs = std::labs(s.latenessMs);
  const char* di = !(s.flags & 0x200) ? "no" : (s.flags & 0x400) ? "pg" : "bo";
  const char* hw = (s.flags & 0x100) && s.ownsOverlay ? "HW" : "SW";
  char text[256];
  std::snprintf(text, sizeof text, "%05lld.%03lld (%c%ld.%03ld) %sFPS %ldx%ld DI(%s) %s", ms / 1000,
                std::llabs(ms % 1000), s.latenessMs < 0 ? '-' : '+', lateAbs / 1000, lateAbs % 1000,
                s.fieldRate ? "60" : "30", static_cast<long>(s.width), static_cast<long>(s.height), di, hw);
  std::string line = text;
  if (s.recording) line += " [Recording]";
  if (s.live) {
    std::snprintf(text, sizeof text, " Live(%ld)", static_cast<long>(s.liveCount));
    line += text;
  }
  if (s.path && *s.path) {
    line += ' ';
    line += s.path;
  }
  // Pads only; a longer line is kept whole.
  if (line.size() < 64) line.resize(64, ' ');
  return line;
}

std::vector<BYTE> BmpFile(LONG width, LONG height, const BYTE* bits) {
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD image = stride * static_cast<DWORD>(std::labs(height));
  // Zero-filled, so header fields not written below stay 0.
  std::vector<BYTE> f(54 + image);
  auto put16 = [&](std::size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, image + 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  // Stored with its sign, which tells readers the row order; only the size uses the absolute
  // value.
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(30, 0);
  put32(34, image);
  if (image) std::memcpy(&f[54], bits, image);
  return f;
}

}  // namespace velview
