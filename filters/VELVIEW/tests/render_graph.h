// The renderer tests' graph: a test source and a renderer drawing into a host window of
// the size given, run to the end of the stream with the Qt events pumped meanwhile;
// with the frames and media types the tests feed it and the comparisons of colours.
#pragma once

#include "filters/VELVIEW/renderer.h"
#include "filters/VELVIEW/tests/video_source.h"
#include "filters/testing/copying_sink.h"
#include "platform/dshow/tests/test_filters.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace rtest {

using namespace velview;
namespace fs = std::filesystem;


constexpr LONG W = 720, kH = 480;

inline void Pump(int ms = 50) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Pumps events until the renderer has presented at least n pictures (or 3 s passed),
// then a little longer so that any picture too many would show.
inline void WaitPictures(CDeinterlaceRenderer* r, LONG n) {
  for (int i = 0; i < 300 && r->PicturesPresented() < n; ++i) Pump(10);
  Pump(100);
}

inline fs::path OutDir() {
  fs::path d = fs::path(PEL_BINARY_DIR) / "filters" / "VELVIEW" / "test-output";
  fs::create_directories(d);
  return d;
}

inline std::vector<vtest::Frame> Frames(int n, LONG w, LONG h, const GUID& subtype, bool timed = true) {
  std::vector<vtest::Frame> v;
  for (int i = 0; i < n; ++i) {
    const LONG box = 40 + i * 12;
    vtest::Frame f;
    if (subtype == MEDIASUBTYPE_YUY2)
      f.data = vtest::BarsYUY2(w, h, box);
    else if (subtype == MEDIASUBTYPE_RGB24)
      f.data = vtest::BarsRgb(w, h, box);
    else
      f.data = vtest::BarsPlanar(w, h, box, subtype == MEDIASUBTYPE_YV12 ? kYV12 : kI420);
    f.start = timed ? i * 333667LL : -1;
    v.push_back(std::move(f));
  }
  return v;
}

inline CMediaType TypeOf(const GUID& subtype, LONG w, LONG h) {
  if (subtype == MEDIASUBTYPE_YUY2) return vtest::VideoType(subtype, w, h, 16, kYUY2);
  if (subtype == MEDIASUBTYPE_RGB24) return vtest::VideoType(subtype, w, h, 24, 0);
  const DWORD fourcc = subtype == MEDIASUBTYPE_YV12 ? kYV12 : subtype == MEDIASUBTYPE_IYUV ? kIYUV : kI420;
  return vtest::VideoType(subtype, w, h, 12, fourcc);
}

using ftest::CCopyingSink;

// A source, a renderer and a host window of the size given.
struct RenderGraph {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;
  vtest::CVideoSource* source = nullptr;
  CComPtr<IBaseFilter> filter;
  CDeinterlaceRenderer* r = nullptr;
  CComPtr<IVideoRendererControl> ctl;
  std::unique_ptr<QWidget> host;

  RenderGraph(const CMediaType& mt, std::vector<vtest::Frame> frames, DWORD flags, int hostW = 800, int hostH = 400,
              bool clock = false, int paceMs = 0, bool second = false) {
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComPtr<IMediaControl>::From(graph.Get());
    events = CComPtr<IMediaEventEx>::From(graph.Get());
    HRESULT hr = S_OK;
    CUnknown* u = second ? CDeinterlaceRenderer2::CreateInstance(nullptr, &hr)
                         : CDeinterlaceRenderer::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    r = dynamic_cast<CDeinterlaceRenderer*>(u);
    u->NonDelegatingQueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&filter));
    u->NonDelegatingRelease();
    ctl = CComPtr<IVideoRendererControl>::From(filter.Get());
    source = vtest::CVideoSource::Create(mt, std::move(frames), paceMs);
    EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(filter.Get(), u"Renderer"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(source->Out(), testf::PinAt(filter.Get(), 0), nullptr), S_OK);
    if (!clock) CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
    ctl->SetRenderFlags(flags);
    if (!second) {
      host = std::make_unique<QWidget>();
      host->resize(hostW, hostH);
      host->show();
      EXPECT_EQ(ctl->SetVideoWindow(reinterpret_cast<HWND>(host.get())), S_OK);
    }
    Pump(20);
  }
  ~RenderGraph() {
    control->Stop();
    if (ctl) ctl->SetVideoWindow(nullptr);
    ctl.Release();
    graph.Release();
    filter.Release();
    source->Release();
  }
  void RunToEnd() {
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(testf::WaitEvent(events.Get(), EC_COMPLETE));
    Pump(80);
  }
  // Runs to the end with the Qt events pumped all along, as a host's event loop would:
  // the window paints while the frames arrive.
  void RunToEndPumping() {
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      LONG code = 0;
      LONG_PTR a = 0, b = 0;
      if (events->GetEvent(&code, &a, &b, 0) == S_OK && code == EC_COMPLETE) break;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no end of stream";
      Pump(5);
    }
    Pump(80);
  }
  QWidget* Window() { return host ? host.get() : r->TargetWindow(); }
  QImage Grab() {
    Pump(30);
    return Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
};

inline QRgb Rgb(const BYTE bgr[3]) { return qRgb(bgr[2], bgr[1], bgr[0]); }

inline bool Near(QRgb a, QRgb b, int tol = 12) {
  return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
         std::abs(qBlue(a) - qBlue(b)) <= tol;
}


}  // namespace rtest
