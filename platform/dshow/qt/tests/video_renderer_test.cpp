// The Qt video renderer offscreen: frames of both row orders drawn the right way up,
// the current image as a bitmap, and formats it refuses.
#include "platform/dshow/qt/video_renderer.h"

#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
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

CMediaType Rgb32(LONG height, WORD bits = 32) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);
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

// Two frames: the top row blue, the bottom row red, laid out in the type's row order.
class CFrameStream final : public CSourceStream {
 public:
  CFrameStream(CSource* f, HRESULT* hr, LONG height) : CSourceStream("frames", hr, f, u"Out"), height_(height) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = Rgb32(height_);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 1), kW * kH * 4, 1, 0}, got{};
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
  LONG height_;
  LONGLONG n_ = 0;
};

class CFrameSource final : public CSource {
 public:
  explicit CFrameSource(LONG height) : CSource("frame source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new CFrameStream(this, &hr, height);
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

TEST_F(VideoRenderer, RefusesFormatsItCannotDraw) {
  HRESULT hr = S_OK;
  auto* renderer = new CQtVideoRenderer(&hr);
  renderer->NonDelegatingAddRef();
  CMediaType yuy2 = Rgb32(kH);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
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
      {"yuy2", yuy2, VFW_E_TYPE_NOT_ACCEPTED},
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
