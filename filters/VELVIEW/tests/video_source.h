// A push source for the renderer tests: one output pin delivering prepared video frames
// (optionally paced in real time) of the type given, then the end of the stream; and the
// test picture: eight colour bars with a white box whose odd field is shifted (the comb
// of interlaced motion).
#pragma once

#include "filters/VELVIEW/frames.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vtest {

// BGR colours of the bars, left to right.
inline constexpr BYTE kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                     {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

// RGB24 bottom-up (as a positive height says) of w x h: the bars and a white 64 x 64 box
// at x = box, shifted 16 pixels right on odd lines.
inline std::vector<BYTE> BarsRgb(LONG w, LONG h, LONG box) {
  const LONG stride = (w * 3 + 3) & ~3;
  std::vector<BYTE> v(static_cast<std::size_t>(stride) * h);
  for (LONG y = 0; y < h; ++y) {
    BYTE* row = v.data() + static_cast<std::ptrdiff_t>(h - 1 - y) * stride;  // top line last in memory
    for (LONG x = 0; x < w; ++x) {
      const BYTE* c = kBars[x * 8 / w];
      const LONG bx = box + (y % 2 ? 16 : 0);
      const bool inBox = y >= h / 2 - 32 && y < h / 2 + 32 && x >= bx && x < bx + 64;
      for (int i = 0; i < 3; ++i) row[x * 3 + i] = inBox ? 230 : c[i];
    }
  }
  return v;
}

inline std::vector<BYTE> BarsYUY2(LONG w, LONG h, LONG box) {
  const auto rgb = BarsRgb(w, h, box);
  std::vector<BYTE> v(static_cast<std::size_t>(w) * h * 2);
  velview::RgbToYUY2(rgb.data(), v.data(), (w * 3 + 3) & ~3, w * 2, w, h, 24, true);
  return v;
}

// Planar 4:2:0 from the YUY2 picture (chroma of the even rows), planes in fourcc order.
inline std::vector<BYTE> BarsPlanar(LONG w, LONG h, LONG box, DWORD fourcc) {
  const auto yuy2 = BarsYUY2(w, h, box);
  std::vector<BYTE> v(static_cast<std::size_t>(w) * h * 3 / 2);
  BYTE* y = v.data();
  BYTE* first = y + w * h;
  BYTE* second = first + (w / 2) * (h / 2);
  BYTE* u = fourcc == velview::kYV12 ? second : first;
  BYTE* vv = fourcc == velview::kYV12 ? first : second;
  for (LONG r = 0; r < h; ++r)
    for (LONG x = 0; x < w; ++x) {
      const BYTE* p = yuy2.data() + static_cast<std::ptrdiff_t>(r) * w * 2 + (x / 2) * 4;
      y[r * w + x] = p[(x & 1) * 2];
      if (r % 2 == 0 && x % 2 == 0) {
        u[(r / 2) * (w / 2) + x / 2] = p[1];
        vv[(r / 2) * (w / 2) + x / 2] = p[3];
      }
    }
  return v;
}

inline CMediaType VideoType(const GUID& subtype, LONG w, LONG h, WORD bits, DWORD compression) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = 333667;
  vih.bmiHeader.biSize = 40;
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bits;
  vih.bmiHeader.biCompression = compression;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(velview::FrameStride(compression, w, bits) * h);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return mt;
}

struct Frame {
  std::vector<BYTE> data;
  REFERENCE_TIME start = -1;  // no times when negative
};

class CVideoStream : public CSourceStream {
 public:
  CVideoStream(CSource* filter, HRESULT* hr, const CMediaType& mt, std::vector<Frame> frames, int paceMs)
      : CSourceStream("video stream", hr, filter, u"Out"), mt_(mt), frames_(std::move(frames)), paceMs_(paceMs) {}

  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = mt_;
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    LONG largest = 16;
    for (const Frame& f : frames_) largest = std::max<LONG>(largest, static_cast<LONG>(f.data.size()));
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 3), std::max(req->cbBuffer, largest), 1, 0}, got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cbBuffer >= largest ? S_OK : E_FAIL;
  }
  HRESULT OnThreadCreate() override {
    std::lock_guard l(m_);
    next_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    if (paceMs_ && next_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(paceMs_));
    std::lock_guard l(m_);
    if (next_ >= frames_.size()) return S_FALSE;
    const Frame& f = frames_[next_++];
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, f.data.data(), f.data.size());
    s->SetActualDataLength(static_cast<LONG>(f.data.size()));
    if (f.start >= 0) {
      REFERENCE_TIME t0 = f.start, t1 = f.start + 333667;
      s->SetTime(&t0, &t1);
    } else {
      s->SetTime(nullptr, nullptr);
    }
    s->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  std::mutex m_;
  CMediaType mt_;
  std::vector<Frame> frames_;
  size_t next_ = 0;
  int paceMs_;
};

class CVideoSource : public CSource {
 public:
  static CVideoSource* Create(const CMediaType& mt, std::vector<Frame> frames, int paceMs = 0) {
    auto* f = new CVideoSource();
    f->NonDelegatingAddRef();
    HRESULT hr = S_OK;
    f->pin_ = new CVideoStream(f, &hr, mt, std::move(frames), paceMs);
    return f;
  }
  IPin* Out() { return pin_; }

 private:
  CVideoSource() : CSource("video source", nullptr, GUID_NULL) {}
  CVideoStream* pin_ = nullptr;
};

}  // namespace vtest
