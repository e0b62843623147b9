// Where the picture goes in the target window, the status line's text and the BMP file
// of a snapshot: plain functions the renderer and its tests share.
#pragma once

#include "platform/dshow/media_types.h"

#include <string>
#include <vector>

namespace velview {

enum AspectMode : DWORD { kAspectStretch = 0, kAspectFit = 1, kAspectFill = 2 };

struct Placement {
  RECT dest{};    // screen coordinates, clipped to the monitor
  RECT source{};  // input pixels, cut like the destination
  bool large = false;  // wider than 48 and higher than 64 pixels: the overlay may show
};

// client: the target window's client area in screen coordinates; monitor: the bounds
// to clip to; source: the rectangle of the picture to show. False for an empty client.
bool PlaceVideo(const RECT& client, const RECT& monitor, DWORD aspectMode, LONG aspectX, LONG aspectY,
                const RECT& source, Placement* out);

// The status line's text (padded to 64 characters).
struct StatusInfo {
  REFERENCE_TIME sampleTime = 0;  // sample start plus segment start
  LONG latenessMs = 0;
  bool fieldRate = false;
  LONG width = 0, height = 0;
  DWORD flags = 0;
  bool ownsOverlay = false;
  bool recording = false;
  bool live = false;
  LONG liveCount = 0;
  const char* path = nullptr;  // how the surface path draws ("GL", "CPU"), appended last
};
std::string StatusLine(const StatusInfo& s);

// A 24-bit BMP file: 14-byte file header, 40-byte info header, the bits (rows of
// width x 3 rounded up to 4; bottom-up when height > 0). bits must hold the image.
std::vector<BYTE> BmpFile(LONG width, LONG height, const BYTE* bits);

}  // namespace velview
