// The multiplexer's switch for output that can be cut where a group of pictures begins
// (a recording that goes on in its next file without stopping): with it on, a video
// sample that is a sync point and begins with a sequence header or a group header starts a
// pack of its own, with the pack header, a system header and that sample's packet, and the
// pack leaves as a sync point; every other pack leaves as no sync point. Off (the default),
// the packs are as ever: the system header only in the first pack.
#pragma once

#include "platform/com/unknown.h"

struct IMpegMuxGroupStarts : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{C93F8A4F-5ACC-47DB-918A-1C889B51E041}");
  using Base = IUnknown;
  // Takes effect from the next sample received.
  virtual HRESULT SetGroupStarts(BOOL on) = 0;
  virtual HRESULT GetGroupStarts(BOOL* on) = 0;
};
