// What the capture-device tests look at in a picture: the colour a channel's test card
// shows and the suite renderer's current picture, written as a PNG for a person to look at.
#pragma once

#include "engine/devices/capture_device_base.h"
#include "engine/graph/device_lookup.h"
#include "engine/player/playback_graph.h"
#include "engine/runtime/capture_runtime.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/hw/test_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace devtest::pictures {

struct Rgb {
  int r, g, b;
};
// BT.601 studio range (Y 16..235), as the renderer shows YUY2.
inline Rgb ToRgb(pel::hw::Yuv c) {
  const double y = 1.164 * (c.y - 16.0), u = c.u - 128.0, v = c.v - 128.0;
  auto clamp = [](double x) { return static_cast<int>(std::clamp(x, 0.0, 255.0) + 0.5); };
  return {clamp(y + 1.596 * v), clamp(y - 0.392 * u - 0.813 * v), clamp(y + 2.017 * u)};
}

inline pel::hw::Yuv Band(LONG channel) {
  pel::hw::CSimCard::Signal s;
  s.present = true;
  s.channel = channel;
  return pel::hw::ChannelBandColour(s);
}

// The renderer's next picture: written as a PNG and its pixel at (x, y) from the top.
inline Rgb GrabRenderer(ICaptureDevice* device, const std::string& png, int x, int y) {
  IBaseFilter* renderer = FindFilterByName(device->GetCaptureDevice()->Graph(), kSuiteRendererName);
  CComPtr<IVideoRendererControl> control;
  if (!renderer || FAILED(renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control)))) {
    ADD_FAILURE() << "no suite renderer";
    return {};
  }
  HBITMAP bmp = nullptr;
  HRESULT hr = E_FAIL;
  for (int i = 0; i < 100 && FAILED(hr = control->GetCurrentImage(&bmp)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (FAILED(hr)) {
    ADD_FAILURE() << "no picture: " << std::hex << hr;
    return {};
  }
  EXPECT_TRUE(capdev::WriteBitmapPng(png, bmp->bits.data(), bmp->header.biWidth, bmp->header.biHeight));
  const int w = bmp->header.biWidth, h = std::abs(bmp->header.biHeight);
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  const BYTE* p = bmp->bits.data() + stride * static_cast<size_t>(bmp->header.biHeight > 0 ? h - 1 - y : y) + x * 3;
  const Rgb got{p[2], p[1], p[0]};
  DeleteRendererBitmap(bmp);
  return got;
}

inline void ExpectNear(Rgb got, Rgb want) {
  EXPECT_NEAR(got.r, want.r, 12);
  EXPECT_NEAR(got.g, want.g, 12);
  EXPECT_NEAR(got.b, want.b, 12);
}

// The picture once it shows the colour (an encoded preview shows a new channel after the
// encoder's and decoder's delay): grabs for up to two seconds, then checks the last one.
inline void ExpectPictureBecomes(ICaptureDevice* device, const std::string& png, int x, int y, Rgb want) {
  auto near = [&](Rgb got) {
    return std::abs(got.r - want.r) <= 12 && std::abs(got.g - want.g) <= 12 && std::abs(got.b - want.b) <= 12;
  };
  for (int i = 0; i < 20; ++i) {
    if (near(GrabRenderer(device, png, x, y))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ExpectNear(GrabRenderer(device, png, x, y), want);
}

}  // namespace devtest::pictures
