// The Qt video renderer offscreen: frames of both row orders drawn the right way up,
// the current image as a bitmap, and formats it refuses.
#include "platform/dshow/qt/video_renderer.h"

#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/qt/tests/video_window_contract.h"
#include "platform/dshow/source.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr LONG kW = 4, kH = 2;
constexpr DWORD kTopColor = 0x000000FF;     // blue
constexpr DWORD kBottomColor = 0x00FF0000;  // red

CMediaType Rgb32(LONG height, WORD bits = 32, const GUID& subtype = MEDIASUBTYPE_RGB32) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = 400'000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kW;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bits;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  mt.SetSampleSize(kW * kH * 4);
  return mt;
}

// The studio-range YUV of the two colours (ITU-R BT.601).
struct Yuv {
  BYTE y, u, v;
};
constexpr Yuv kTopYuv{41, 240, 110};     // blue
constexpr Yuv kBottomYuv{81, 90, 240};  // red

// Two frames: the top row blue, the bottom row red, laid out in the type's row order.
class CFrameStream final : public CSourceStream {
 public:
  CFrameStream(CSource* f, HRESULT* hr, LONG height, const GUID& subtype)
      : CSourceStream("frames", hr, f, u"Out"), height_(height), subtype_(subtype) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    const bool rgb32 = subtype_ == MEDIASUBTYPE_RGB32;
    *mt = Rgb32(height_, subtype_ == MEDIASUBTYPE_RGB24 ? 24 : rgb32 ? 32 : 16, subtype_);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 1), kW * Rows() * 4, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT OnThreadCreate() override {
    n_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    if (n_ >= 2) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (subtype_ != MEDIASUBTYPE_RGB32) {
      FillOther(p);
      s->SetActualDataLength(kW * Rows() * 4);
      REFERENCE_TIME t0 = n_ * 400'000LL, t1 = t0 + 400'000;
      s->SetTime(&t0, &t1);
      ++n_;
      return S_OK;
    }
    const bool bottomUp = height_ > 0;
    for (LONG row = 0; row < kH; ++row) {
      const bool top = bottomUp ? row == kH - 1 : row == 0;
      for (LONG x = 0; x < kW; ++x) {
        const DWORD c = top ? kTopColor : kBottomColor;
        std::memcpy(p + (row * kW + x) * 4, &c, 4);
      }
    }
    s->SetActualDataLength(kW * kH * 4);
    REFERENCE_TIME t0 = n_ * 400'000LL, t1 = t0 + 400'000;
    s->SetTime(&t0, &t1);
    ++n_;
    return S_OK;
  }

 private:
  LONG Rows() const { return height_ < 0 ? -height_ : height_; }
  // RGB24 bottom-up; YUV top-down (packed YUY2 and UYVY, planar YV12 and I420). The upper
  // half is blue, the lower half red.
  void FillOther(BYTE* p) {
    const LONG rows = Rows();
    for (LONG row = 0; row < rows; ++row) {
      if (subtype_ == MEDIASUBTYPE_RGB24) {
        const DWORD c = row >= rows / 2 ? kTopColor : kBottomColor;
        for (LONG x = 0; x < kW; ++x) std::memcpy(p + (row * ((kW * 3 + 3) & ~3) + x * 3), &c, 3);
        continue;
      }
      const Yuv c = row < rows / 2 ? kTopYuv : kBottomYuv;
      if (subtype_ == MEDIASUBTYPE_YUY2 || subtype_ == MEDIASUBTYPE_UYVY) {
        const bool yuy2 = subtype_ == MEDIASUBTYPE_YUY2;
        for (LONG x = 0; x < kW; x += 2) {
          BYTE* q = p + row * kW * 2 + x * 2;
          const BYTE quad[4] = {yuy2 ? c.y : c.u, yuy2 ? c.u : c.y, yuy2 ? c.y : c.v, yuy2 ? c.v : c.y};
          std::memcpy(q, quad, 4);
        }
        continue;
      }
      std::memset(p + row * kW, c.y, kW);
      if (row % 2) continue;
      BYTE* first = p + kW * rows + (row / 2) * (kW / 2);
      BYTE* second = first + (kW / 2) * (rows / 2);
      const bool yv12 = subtype_ == MEDIASUBTYPE_YV12;
      std::memset(first, yv12 ? c.v : c.u, kW / 2);
      std::memset(second, yv12 ? c.u : c.v, kW / 2);
    }
  }

  LONG height_;
  GUID subtype_;
  LONGLONG n_ = 0;
};

class CFrameSource final : public CSource {
 public:
  explicit CFrameSource(LONG height, const GUID& subtype = MEDIASUBTYPE_RGB32)
      : CSource("frame source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new CFrameStream(this, &hr, height, subtype);
  }
  IPin* Out() { return pin_; }

 private:
  CFrameStream* pin_;
};

class VideoRenderer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "video_renderer_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static QApplication* app_;
};
QApplication* VideoRenderer::app_ = nullptr;

TEST_F(VideoRenderer, DrawsBothRowOrdersTheRightWayUp) {
  for (LONG height : {kH, -kH}) {
    SCOPED_TRACE(height);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    IMediaFilter* mf = nullptr;
    graph->QueryInterface(IMediaFilter::kIid, reinterpret_cast<void**>(&mf));
    mf->SetSyncSource(nullptr);
    mf->Release();
    auto* source = new CFrameSource(height);
    source->NonDelegatingAddRef();
    HRESULT hr = S_OK;
    auto* renderer = new CQtVideoRenderer(&hr);
    renderer->NonDelegatingAddRef();
    ASSERT_NE(renderer->Widget(), nullptr);
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"Video Renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Out(), renderer->InputPin(), nullptr), S_OK);

    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    graph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IMediaEventEx::kIid, reinterpret_cast<void**>(&events));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    const QImage frame = renderer->CurrentFrame();
    ASSERT_EQ(frame.size(), QSize(kW, kH));
    EXPECT_EQ(frame.pixel(0, 0) & 0xFFFFFF, kTopColor);
    EXPECT_EQ(frame.pixel(0, kH - 1) & 0xFFFFFF, kBottomColor);

    // The widget draws it scaled, offscreen.
    QApplication::processEvents();
    const QImage shown = renderer->Widget()->grab().toImage();
    EXPECT_EQ(shown.pixel(2, 2) & 0xFFFFFF, kTopColor);
    EXPECT_EQ(shown.pixel(2, shown.height() - 3) & 0xFFFFFF, kBottomColor);

    IBasicVideo* video = nullptr;
    ASSERT_EQ(renderer->QueryInterface(IBasicVideo::kIid, reinterpret_cast<void**>(&video)), S_OK);
    LONG w = 0, h = 0;
    ASSERT_EQ(video->GetVideoSize(&w, &h), S_OK);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    LONG size = 0;
    ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
    ASSERT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER) + kW * kH * 4));
    std::vector<LONG> image(static_cast<size_t>(size) / sizeof(LONG) + 1);
    LONG small = size - 1;
    EXPECT_EQ(video->GetCurrentImage(&small, image.data()), E_OUTOFMEMORY);
    ASSERT_EQ(video->GetCurrentImage(&size, image.data()), S_OK);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(image.data());
    DWORD first = 0;
    std::memcpy(&first, bytes + sizeof(BITMAPINFOHEADER), 4);
    EXPECT_EQ(first & 0xFFFFFF, kBottomColor);  // bitmaps start at the bottom row
    EXPECT_EQ(video->SetDestinationPosition(0, 0, 0, 10), E_INVALIDARG);
    EXPECT_EQ(video->IsUsingDefaultDestination(), S_OK);
    video->Release();

    control->Stop();
    control->Release();
    events->Release();
    graph->Release();
    source->Release();
    renderer->Release();
  }
}

// The pictures of capture cards (YUY2, UYVY), decoders (YV12, I420) and RGB24 sources are
// drawn as the colours they carry, the right way up.
TEST_F(VideoRenderer, DrawsTheYuvAndRgb24PicturesOfCardsAndDecoders) {
  struct Case {
    const char* what;
    GUID subtype;
  } cases[] = {{"yuy2", MEDIASUBTYPE_YUY2}, {"uyvy", MEDIASUBTYPE_UYVY}, {"yv12", MEDIASUBTYPE_YV12},
               {"i420", MEDIASUBTYPE_I420}, {"rgb24", MEDIASUBTYPE_RGB24}};
  const auto near = [](QRgb a, DWORD b) {
    return std::abs(qRed(a) - static_cast<int>(b >> 16 & 0xFF)) <= 8 &&
           std::abs(qGreen(a) - static_cast<int>(b >> 8 & 0xFF)) <= 8 &&
           std::abs(qBlue(a) - static_cast<int>(b & 0xFF)) <= 8;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    IMediaFilter* mf = nullptr;
    graph->QueryInterface(IMediaFilter::kIid, reinterpret_cast<void**>(&mf));
    mf->SetSyncSource(nullptr);
    mf->Release();
    // Four rows: planar pictures share a chroma row between two.
    constexpr LONG kRows = 4;
    auto* source = new CFrameSource(kRows, c.subtype);
    source->NonDelegatingAddRef();
    HRESULT hr = S_OK;
    auto* renderer = new CQtVideoRenderer(&hr);
    renderer->NonDelegatingAddRef();
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"Video Renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Out(), renderer->InputPin(), nullptr), S_OK);
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    graph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IMediaEventEx::kIid, reinterpret_cast<void**>(&events));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    const QImage frame = renderer->CurrentFrame();
    ASSERT_EQ(frame.size(), QSize(kW, kRows));
    EXPECT_TRUE(near(frame.pixel(0, 0), kTopColor)) << std::hex << frame.pixel(0, 0);
    EXPECT_TRUE(near(frame.pixel(kW - 1, kRows - 1), kBottomColor)) << std::hex << frame.pixel(kW - 1, kRows - 1);
    control->Stop();
    control->Release();
    events->Release();
    graph->Release();
    source->Release();
    renderer->Release();
  }
}

TEST_F(VideoRenderer, RefusesFormatsItCannotDraw) {
  HRESULT hr = S_OK;
  auto* renderer = new CQtVideoRenderer(&hr);
  renderer->NonDelegatingAddRef();
  CMediaType yuy2 = Rgb32(kH);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  CMediaType oddYuy2 = yuy2;
  reinterpret_cast<VIDEOINFOHEADER*>(oddYuy2.Format())->bmiHeader.biWidth = kW - 1;
  CMediaType noFormat(MEDIATYPE_Video);
  noFormat.SetSubtype(&MEDIASUBTYPE_RGB32);
  struct Case {
    const char* what;
    CMediaType mt;
    HRESULT hr;
  } cases[] = {
      {"rgb32 bottom-up", Rgb32(kH), S_OK},
      {"rgb32 top-down", Rgb32(-kH), S_OK},
      {"24 bits", Rgb32(kH, 24), VFW_E_TYPE_NOT_ACCEPTED},
      {"huge", Rgb32(100000), VFW_E_TYPE_NOT_ACCEPTED},
      {"zero height", Rgb32(0), VFW_E_TYPE_NOT_ACCEPTED},
      {"yuy2", yuy2, S_OK},
      {"yuy2 of an odd width", oddYuy2, VFW_E_TYPE_NOT_ACCEPTED},
      {"rgb24 said to be 32 bits", Rgb32(kH, 32, MEDIASUBTYPE_RGB24), VFW_E_TYPE_NOT_ACCEPTED},
      {"no format block", noFormat, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(renderer->CheckMediaType(&c.mt), c.hr);
  }
  LONG w = 0, h = 0;
  IBasicVideo* video = nullptr;
  renderer->QueryInterface(IBasicVideo::kIid, reinterpret_cast<void**>(&video));
  EXPECT_EQ(video->GetVideoSize(&w, &h), VFW_E_NOT_CONNECTED);
  video->Release();
  renderer->Release();
}

TEST_F(VideoRenderer, VideoWindowPlacesTheWidgetInItsOwner) {
  HRESULT hr = S_OK;
  auto* renderer = new CQtVideoRenderer(&hr);
  renderer->NonDelegatingAddRef();
  IVideoWindow* window = nullptr;
  ASSERT_EQ(renderer->QueryInterface(IVideoWindow::kIid, reinterpret_cast<void**>(&window)), S_OK);
  QWidget owner;
  owner.resize(640, 480);
  ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(&owner)), S_OK);
  OAHWND got = 0;
  ASSERT_EQ(window->get_Owner(&got), S_OK);
  EXPECT_EQ(got, reinterpret_cast<OAHWND>(&owner));
  EXPECT_EQ(renderer->Widget()->parentWidget(), &owner);

  struct Case {
    LONG l, t, w, h;
    HRESULT hr;
    QRect after;
  } cases[] = {
      {10, 20, 64, 48, S_OK, QRect(10, 20, 64, 48)},
      {0, 0, 0, 48, E_INVALIDARG, QRect(10, 20, 64, 48)},
      {0, 0, 64, 100000, E_INVALIDARG, QRect(10, 20, 64, 48)},
      {5, 6, 320, 240, S_OK, QRect(5, 6, 320, 240)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(window->SetWindowPosition(c.l, c.t, c.w, c.h), c.hr);
    EXPECT_EQ(renderer->Widget()->geometry(), c.after);
    LONG l = 0, t = 0, w = 0, h = 0;
    ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ(QRect(l, t, w, h), c.after);
  }
  ASSERT_EQ(window->put_Width(100), S_OK);
  EXPECT_EQ(renderer->Widget()->width(), 100);

  owner.show();
  ASSERT_EQ(window->put_Visible(-1), S_OK);
  LONG visible = 0;
  ASSERT_EQ(window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, -1);
  EXPECT_EQ(window->put_Visible(5), E_INVALIDARG);
  ASSERT_EQ(window->put_Visible(0), S_OK);
  EXPECT_FALSE(renderer->Widget()->isVisible());

  BSTR caption = SysAllocString("Preview");
  ASSERT_EQ(window->put_Caption(caption), S_OK);
  SysFreeString(caption);
  BSTR back = nullptr;
  ASSERT_EQ(window->get_Caption(&back), S_OK);
  EXPECT_EQ(pel::BstrView(back), "Preview");
  SysFreeString(back);

  ASSERT_EQ(window->put_Owner(0), S_OK);  // let go of the owner before it goes
  window->Release();
  renderer->Release();
}

TEST_F(VideoRenderer, VideoWindowKeepsTheContractOfEveryQtVideoWindow) {
  HRESULT hr = S_OK;
  auto* renderer = new CQtVideoRenderer(&hr);
  renderer->NonDelegatingAddRef();
  IVideoWindow* window = nullptr;
  ASSERT_EQ(renderer->QueryInterface(IVideoWindow::kIid, reinterpret_cast<void**>(&window)), S_OK);
  vwtest::CheckVideoWindowContract(window, renderer->Widget());
  window->Release();
  renderer->Release();
}

TEST_F(VideoRenderer, RegisteredRendererIsChosenToRenderRgb32) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_EQ(pel::RegisterQtVideoRenderer(), S_OK);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  auto* source = new CFrameSource(kH);
  source->NonDelegatingAddRef();
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph->Render(source->Out()), S_OK);
  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", &renderer), S_OK);
  CLSID clsid{};
  renderer->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_VideoRenderer);
  renderer->Release();
  graph->Release();
  source->Release();
}

}  // namespace
