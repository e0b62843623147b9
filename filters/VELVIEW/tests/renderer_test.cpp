// The renderers in graphs with a test source, drawing into offscreen Qt windows: the
// picture and its status line (written as PNG for a person to look at), both
// presentation paths with field rate, the "~Output" branch and its reduced copy,
// snapshots as BMP files read back by ffprobe, pause, and the control interfaces.
#include "filters/VELVIEW/renderer.h"
#include "filters/VELVIEW/tests/render_graph.h"
#include "filters/VELVIEW/tests/video_source.h"
#include "filters/testing/copying_sink.h"
#include "platform/com/automation.h"
#include "platform/dshow/qt/tests/video_window_contract.h"
#include "platform/dshow/tests/test_filters.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace velview;
namespace fs = std::filesystem;

using namespace rtest;

TEST(Renderer, DrawsBarsLetterboxedWithTheStatusLineAndWritesAPng) {
  // Fit 4:3 into 800 x 400: the picture at x 133..667; the image path (no overlay).
  // The aspect mode comes from a settings key of the test's own (SetRegistryKey).
  const char* path = "Software\\VELMORA\\Test\\Fit";
  pel::CUniqueHKey key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const DWORD fit = 1, noOverlay = 0, debug = 1, noIp = 0;
  RegSetValueExA(key.get(), "aspect ratio mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&fit), 4);
  RegSetValueExA(key.get(), "use hardware overlay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&noOverlay), 4);
  RegSetValueExA(key.get(), "use software IP conversion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&noIp), 4);
  RegSetValueExA(key.get(), "display debug status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&debug), 4);
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(10, W, kH, MEDIASUBTYPE_YUY2), 0);
  ASSERT_EQ(g.ctl->SetRegistryKey(HKEY_LOCAL_MACHINE, path), S_OK);
  ASSERT_EQ(g.ctl->ReloadSettings(), S_OK);
  g.ctl->SetRegistryKey(HKEY_LOCAL_MACHINE, kDefaultRegistryPath);
  ASSERT_EQ(g.r->Settings().aspectMode, 1u);
  ASSERT_EQ(g.r->RenderFlags(), 0xA02u);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 10) << "no clock: every frame is on time";
  EXPECT_EQ(g.r->FramesDropped(), 0);
  const std::string status = g.r->LastStatusLine();
  EXPECT_EQ(status.substr(0, 38), "00000.300 (+0.000) 30FPS 720x480 DI(bo") << status;
  EXPECT_NE(status.find(") SW"), std::string::npos);
  QImage img = g.Grab();
  ASSERT_EQ(img.width(), 800);
  ASSERT_TRUE(img.save(QString::fromStdString((OutDir() / "renderer_fit_800x400.png").string())));
  // Black bars left and right, colour bars inside: the first bar (white) from x 133.
  EXPECT_EQ(img.pixel(60, 200) & 0xFFFFFF, 0u);
  EXPECT_EQ(img.pixel(740, 200) & 0xFFFFFF, 0u);
  EXPECT_TRUE(Near(img.pixel(140, 380), Rgb(vtest::kBars[0])));
  EXPECT_TRUE(Near(img.pixel(133 + 534 * 3 / 16, 380), Rgb(vtest::kBars[1])));  // yellow
  EXPECT_TRUE(Near(img.pixel(133 + 534 * 11 / 16, 380), Rgb(vtest::kBars[5])));  // red
  EXPECT_TRUE(Near(img.pixel(660, 380), qRgb(0, 0, 0)));
  // The status line: white text on black at the top left.
  int white = 0;
  for (int x = 4; x < 200; ++x)
    for (int y = 4; y < 16; ++y) white += qGray(img.pixel(x, y)) > 200;
  EXPECT_GT(white, 20) << "status text drawn";
}

TEST(Renderer, SurfacePathPresentsTwoPicturesPerFrameAfterTheFirst300Ms) {
  // Deinterlace mode 1 with the surface: field rate once 300 ms have passed after Run.
  const DWORD flags = 1 | kFlagOverlay | kFlagDeinterlace | kFlagIpConversion | kFlagStatusLine;
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(16, W, kH, MEDIASUBTYPE_YUY2, false), flags, 720, 480, false, 40);
  g.RunToEnd();
  EXPECT_TRUE(g.r->OwnsOverlay());
  const LONG pictures = g.r->PicturesPresented();
  EXPECT_GT(pictures, 16) << "later frames give two pictures";
  EXPECT_LT(pictures, 32) << "the first 300 ms give one picture per frame";
  const std::string status = g.r->LastStatusLine();
  EXPECT_NE(status.find("60FPS 720x480 DI(pg) HW"), std::string::npos) << status;
  // No OpenGL on the offscreen platform: the surfaces are converted on the CPU.
  EXPECT_EQ(g.r->GpuView(), nullptr);
  EXPECT_EQ(status.substr(0, status.find_last_not_of(' ') + 1).substr(status.find(" HW")), " HW CPU") << status;
  QImage img = g.Grab();
  ASSERT_TRUE(img.save(QString::fromStdString((OutDir() / "renderer_surface_720x480.png").string())));
  // The comb of the moving box is gone: the box rows agree line to line.
  const int boxX = 40 + 15 * 12 + 4;  // inside the box on even and odd lines alike
  EXPECT_GT(qGray(img.pixel(boxX + 16, 240)), 180);
  EXPECT_GT(qGray(img.pixel(boxX + 16, 241)), 180);
}

TEST(Renderer, SurfacePathReachesFieldRateWhileTheWindowPaintsEachPicture) {
  // With the event loop running, the window paints every picture the surface path
  // presents; those paints are not the window's own repaints and hold neither field
  // rate nor the next frame back.
  const DWORD flags = 1 | kFlagOverlay | kFlagDeinterlace | kFlagIpConversion | kFlagStatusLine;
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(12, W, kH, MEDIASUBTYPE_YUY2, false), flags, 720, 480, false,
                80);
  g.r->SetGpuAllowed(false);
  g.RunToEndPumping();
  EXPECT_GT(g.r->PicturesPresented(), 12 + 4) << "later frames give two pictures";
  EXPECT_LT(g.r->PicturesPresented(), 24) << "the first 300 ms give one picture per frame";
  // The status line's rate is measured over the last second, which a loaded machine can
  // stretch; the picture count above is what shows field rate here.
  EXPECT_NE(g.r->LastStatusLine().find("720x480 DI(pg) HW"), std::string::npos) << g.r->LastStatusLine();
}

TEST(Renderer, A240LineInputIsNeverPresentedAtFieldRate) {
  const DWORD flags = 1 | kFlagOverlay | kFlagDeinterlace | kFlagStatusLine;
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, 240), Frames(14, W, 240, MEDIASUBTYPE_YUY2, false), flags, 720, 480,
                false, 40);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 14);
  EXPECT_NE(g.r->LastStatusLine().find("30FPS 720x240"), std::string::npos);
}

TEST(Renderer, PlanarAndRgbInputsShowTheSameBars) {
  for (const GUID* sub : {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB24}) {
    for (DWORD flags : {kFlagDeinterlace, kFlagOverlay | kFlagDeinterlace | 2u}) {
      SCOPED_TRACE(flags);
      RenderGraph g(TypeOf(*sub, W, kH), Frames(3, W, kH, *sub), flags, 720, 480);
      g.RunToEnd();
      EXPECT_GE(g.r->PicturesPresented(), 3);
      const QImage img = g.Grab();
      for (int bar = 0; bar < 8; ++bar)
        EXPECT_TRUE(Near(img.pixel(bar * 90 + 45, 420), Rgb(vtest::kBars[bar]), 16)) << "bar " << bar;
    }
  }
}

TEST(Renderer, OutputBranchCarriesTheHalvedPictureAndStopsTheDisplay) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(4, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace);
  EXPECT_EQ(g.ctl->SetReducedSize(360, 200), VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(g.ctl->SetReducedSize(360, 240), S_OK);
  CCopyingSink* sink = CCopyingSink::Create();
  ASSERT_EQ(g.graph->AddFilter(sink, u"Sink"), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(testf::PinAt(g.filter.Get(), 1), sink->In(), nullptr), S_OK);
  const CMediaType mt = sink->Type();
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 360);
  EXPECT_EQ(vih->bmiHeader.biHeight, 240);
  g.RunToEnd();
  const auto taken = sink->Taken();
  ASSERT_EQ(taken.size(), 4u);
  const auto frames = Frames(4, W, kH, MEDIASUBTYPE_YUY2);
  for (int i = 0; i < 4; ++i) {
    std::vector<BYTE> want(360 * 2 * 240);
    ReduceYUY2(frames[i].data.data(), W * 2, want.data(), 720, W, kH, 2);
    EXPECT_EQ(taken[i], want) << i;
  }
  EXPECT_EQ(g.r->PicturesPresented(), 0) << "the image path does not display while a recording branch runs";
  g.control->Stop();
  sink->Release();
}

TEST(Renderer, SnapshotsAreBmpFilesOfTheInputSize) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(40, W, kH, MEDIASUBTYPE_YUY2, false), kFlagDeinterlace, 720,
                480, false, 25);
  HBITMAP paused = nullptr;
  ASSERT_EQ(g.control->Pause(), S_OK);
  EXPECT_EQ(g.ctl->GetCurrentImage(&paused), E_FAIL) << "only while running";
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  const fs::path dir = OutDir();
  const fs::path single = dir / "snapshot.bmp";
  fs::remove(single);
  ASSERT_EQ(g.ctl->SaveSnapshot(single.u16string().c_str()), S_OK);
  const std::string prefix = (dir / "series").string();
  for (int i = 1; i <= 5; ++i) fs::remove(prefix + (i < 10 ? "00" : "0") + std::to_string(i) + ".BMP");
  const std::u16string wprefix = (dir / "series").u16string();
  ASSERT_EQ(g.ctl->StartSnapshotSeries(wprefix.c_str(), 3, 100), S_OK);
  HBITMAP busy = nullptr;
  EXPECT_EQ(g.ctl->GetCurrentImage(&busy), E_FAIL) << "not while a series runs";
  Pump(500);
  ASSERT_EQ(g.ctl->StartSnapshotSeries(wprefix.c_str(), 0, 0), S_OK) << "the same prefix continues the numbering";
  Pump(150);
  ASSERT_TRUE(testf::WaitEvent(g.events.Get(), EC_COMPLETE));
  for (const std::string& name : {single.string(), prefix + "001.BMP", prefix + "002.BMP", prefix + "003.BMP",
                                  prefix + "004.BMP"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(fs::file_size(name), 54u + 720u * 3 * 480);
    const std::string cmd = "ffprobe -v error -show_entries stream=width,height,codec_name -of csv=p=0 '" + name + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[128] = {};
    const size_t n = fread(out, 1, sizeof out - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(out, n), "bmp,720,480\n");
  }
  EXPECT_FALSE(fs::exists(prefix + "005.BMP")) << "a count of 0 still writes one file, and only one";
  // Read back: bottom-up rows; the top-left pixel is the white bar, the top-right black.
  std::ifstream f(single, std::ios::binary);
  std::vector<char> bmp((std::istreambuf_iterator<char>(f)), {});
  const std::size_t top = 54 + static_cast<std::size_t>(479) * 720 * 3;
  EXPECT_GT(static_cast<BYTE>(bmp[top]), 220);
  EXPECT_GT(static_cast<BYTE>(bmp[top + 2]), 220);
  EXPECT_LT(static_cast<BYTE>(bmp[top + 719 * 3]), 30);
  const std::size_t red = top + (720 * 11 / 16) * 3;  // B G R of the red bar
  EXPECT_LT(static_cast<BYTE>(bmp[red]), 40);
  EXPECT_GT(static_cast<BYTE>(bmp[red + 2]), 200);
}

TEST(Renderer, GetCurrentImageGivesUpWhenNoFrameComes) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(1, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace);
  g.RunToEnd();  // the stream has ended: nothing more is presented
  g.r->SetImageTimeout(200);
  HBITMAP bmp = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(g.ctl->GetCurrentImage(&bmp), VFW_E_TIMEOUT);
  EXPECT_EQ(bmp, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(Renderer, WhilePausedOneFramePerPause) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(6, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace);
  ASSERT_EQ(g.control->Pause(), S_OK);
  WaitPictures(g.r, 1);
  EXPECT_EQ(g.r->PicturesPresented(), 1);
  DWORD received = 0;
  for (int i = 0; i < 300 && received < 2; ++i, Pump(10)) g.ctl->GetFrameCount(&received);
  Pump(100);
  g.ctl->GetFrameCount(&received);
  EXPECT_EQ(received, 2u) << "the second sample waits inside Receive";
  ASSERT_EQ(g.filter->Pause(), S_OK);
  WaitPictures(g.r, 2);
  EXPECT_EQ(g.r->PicturesPresented(), 2) << "each further Pause lets one frame through";
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 6);
  g.ctl->GetFrameCount(&received);
  EXPECT_EQ(received, 6u);
}

// Frame by frame through a pause: each Pause lets the held sample through and returns once
// it has left Receive, although the next sample comes in behind it at once.
TEST(Renderer, EachPauseWhilePausedReturnsOnceTheHeldSampleHasLeft) {
  constexpr int kSteps = 20;
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(kSteps + 3, W, kH, MEDIASUBTYPE_YUY2),
                kFlagDeinterlace);
  ASSERT_EQ(g.control->Pause(), S_OK);
  for (int step = 1; step <= kSteps; ++step) {
    SCOPED_TRACE(step);
    for (int i = 0; i < 3000 && g.r->PicturesPresented() < step; ++i) Pump(1);
    ASSERT_EQ(g.r->PicturesPresented(), step);
    DWORD received = 0;
    for (int i = 0; i < 3000 && received < static_cast<DWORD>(step) + 1; ++i, Pump(1))
      g.ctl->GetFrameCount(&received);
    ASSERT_EQ(received, static_cast<DWORD>(step) + 1) << "the next sample waits inside Receive";
    ASSERT_EQ(g.filter->Pause(), S_OK);
  }
  EXPECT_EQ(g.r->ReceiveWaitsGivenUp(), 0)
      << "a Pause waited out its bound for a sample that had left";
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), kSteps + 3);
  EXPECT_EQ(g.r->ReceiveWaitsGivenUp(), 0);
}

// While paused the position is that of the picture shown, not of the one held back inside
// Receive, however long the pause has lasted since the segment began.
TEST(Renderer, WhilePausedThePositionIsThatOfThePictureShown) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(6, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace);
  CComPtr<IMediaSeeking> seeking = CComPtr<IMediaSeeking>::From(g.filter.Get());
  ASSERT_TRUE(seeking);
  ASSERT_EQ(g.control->Pause(), S_OK);
  for (LONG shown = 1; shown <= 2; ++shown) {
    SCOPED_TRACE(shown);
    WaitPictures(g.r, shown);
    DWORD received = 0;
    for (int i = 0; i < 300 && received < static_cast<DWORD>(shown) + 1; ++i, Pump(10)) g.ctl->GetFrameCount(&received);
    ASSERT_EQ(received, static_cast<DWORD>(shown) + 1) << "the next sample waits inside Receive";
    Pump(400);
    LONGLONG position = -1;
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, (shown - 1) * 333667LL);
    ASSERT_EQ(g.filter->Pause(), S_OK);  // one more picture
  }
  g.RunToEnd();
}

// A step from a pause shows the held sample and holds the next one, however late the graph
// is paused again after the step's completion.
TEST(Renderer, StepShowsOnePictureAndHoldsTheNextUntilPaused) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(8, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace);
  CComPtr<IVideoRendererStep> step = CComPtr<IVideoRendererStep>::From(g.filter.Get());
  ASSERT_TRUE(step);
  ASSERT_EQ(g.control->Pause(), S_OK);
  WaitPictures(g.r, 1);
  DWORD received = 0;
  for (int i = 0; i < 300 && received < 2; ++i, Pump(10)) g.ctl->GetFrameCount(&received);
  ASSERT_EQ(received, 2u);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(step->StepOnePicture(), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_EQ(step->WaitForStep(3000), S_OK);
    Pump(300);  // a pause that comes late: the renderer holds the following pictures
    ASSERT_EQ(g.control->Pause(), S_OK);
    Pump(100);
    EXPECT_EQ(g.r->PicturesPresented(), 1 + n);
    g.ctl->GetFrameCount(&received);
    EXPECT_EQ(received, 2u + n) << "one more sample, held inside Receive";
  }
  EXPECT_EQ(step->WaitForStep(0), S_OK) << "the last step stays complete";
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 8) << "a plain run shows the rest";
}

TEST(Renderer, ShowFirstFrameOnlyAndDisplayDisabled) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(5, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace);
  g.ctl->SetShowFirstFrameOnly(TRUE);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 1);
  g.control->Stop();
  g.ctl->SetShowFirstFrameOnly(FALSE);
  g.ctl->SetDisplayEnabled(FALSE);
  BOOL on = TRUE;
  g.ctl->GetDisplayEnabled(&on);
  EXPECT_FALSE(on);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 1) << "nothing shown while the display is off";
  HBITMAP bmp = nullptr;
  EXPECT_EQ(g.ctl->GetCurrentImage(&bmp), E_FAIL);
}

TEST(Renderer, SecondRendererDrawsIntoItsControlWindow) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(3, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace, 0, 0, false,
                0, true);
  CComPtr<IVideoWindow> vw = CComPtr<IVideoWindow>::From(g.filter.Get());
  ASSERT_TRUE(vw);
  BSTR caption = nullptr;
  ASSERT_EQ(vw->get_Caption(&caption), S_OK);
  EXPECT_EQ(pel::BstrView(caption), "VELMORA Video Renderer");
  SysFreeString(caption);
  ASSERT_EQ(vw->SetWindowPosition(0, 0, 360, 240), S_OK);
  ASSERT_EQ(vw->put_Visible(-1), S_OK);
  Pump(50);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 3);
  const QImage img = g.Grab();
  EXPECT_EQ(img.width(), 360);
  ASSERT_TRUE(img.save(QString::fromStdString((OutDir() / "renderer2_360x240.png").string())));
  EXPECT_TRUE(Near(img.pixel(10, 200), Rgb(vtest::kBars[0])));
}

TEST(Renderer, SecondRendererControlWindowKeepsTheVideoWindowContract) {
  HRESULT hr = S_OK;
  CUnknown* u = CDeinterlaceRenderer2::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  CComPtr<IVideoWindow> vw;
  u->NonDelegatingQueryInterface(IVideoWindow::kIid, reinterpret_cast<void**>(&vw));
  u->NonDelegatingRelease();
  auto* r = dynamic_cast<CDeinterlaceRenderer2*>(u);
  ASSERT_TRUE(vw && r && r->ControlWindow());
  LONG w = 0, h = 0;
  ASSERT_EQ(vw->GetMinIdealImageSize(&w, &h), S_OK);
  EXPECT_EQ(QSize(w, h), QSize(49, 65));
  vwtest::CheckVideoWindowContract(vw.Get(), r->ControlWindow());
}

TEST(Renderer, TheLargerWindowOwnsTheSurface) {
  RenderGraph a(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(2, W, kH, MEDIASUBTYPE_YUY2), kFlagOverlay | 2, 320, 240);
  RenderGraph b(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(2, W, kH, MEDIASUBTYPE_YUY2), kFlagOverlay | 2, 640, 480);
  ASSERT_EQ(a.ctl->AssignOverlay(), S_OK);
  EXPECT_FALSE(a.r->OwnsOverlay());
  EXPECT_TRUE(b.r->OwnsOverlay());
  a.host->resize(800, 600);
  Pump(30);
  ASSERT_EQ(b.ctl->AssignOverlay(), S_OK);
  EXPECT_TRUE(a.r->OwnsOverlay());
  EXPECT_FALSE(b.r->OwnsOverlay());
}

TEST(Renderer, MediaTypesPinsAndRefusals) {
  HRESULT hr = S_OK;
  CUnknown* u = CDeinterlaceRenderer::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  CComPtr<IBaseFilter> f;
  u->NonDelegatingQueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&f));
  u->NonDelegatingRelease();
  auto* r = dynamic_cast<CDeinterlaceRenderer*>(u);
  // Pins, names and ids.
  EXPECT_EQ(r->GetPinCount(), 3);
  for (auto [name, id] : {std::pair{u"Input1", u"In"}, {u"~Output", u"Out"}, {u"Input2", u"Input2"}}) {
    CComPtr<IPin> p;
    ASSERT_EQ(f->FindPin(name, &p), S_OK);
    WCHAR* got = nullptr;
    ASSERT_EQ(p->QueryId(&got), S_OK);
    EXPECT_EQ(std::u16string(got), std::u16string(id));
    CoTaskMemFree(got);
  }
  CComPtr<IPin> none;
  EXPECT_EQ(f->FindPin(u"In", &none), VFW_E_NOT_FOUND);
  EXPECT_EQ(f->FindPin(u"Input1", nullptr), E_POINTER);
  // I420 is accepted though not offered; RGB32 and huge format blocks are refused.
  CMediaType i420 = TypeOf(MEDIASUBTYPE_I420, W, kH);
  EXPECT_EQ(r->CheckInputType(&i420), S_OK);
  CMediaType rgb32 = vtest::VideoType(MEDIASUBTYPE_RGB32, W, kH, 32, 0);
  EXPECT_EQ(r->CheckInputType(&rgb32), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType big = TypeOf(MEDIASUBTYPE_YUY2, W, kH);
  big.ReallocFormatBuffer(2048);
  EXPECT_EQ(r->CheckInputType(&big), VFW_E_TYPE_NOT_ACCEPTED);
  CComPtr<IEnumMediaTypes> e;
  testf::PinAt(f.Get(), 0)->EnumMediaTypes(&e);
  std::vector<GUID> offered;
  AM_MEDIA_TYPE* mt = nullptr;
  while (e->Next(1, &mt, nullptr) == S_OK) {
    offered.push_back(mt->subtype);
    DeleteMediaType(mt);
  }
  EXPECT_EQ(offered, (std::vector<GUID>{MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12, MEDIASUBTYPE_IYUV}));
  // "Input2" refuses while "Input1" is unconnected.
  CComPtr<IPin> in2;
  f->FindPin(u"Input2", &in2);
  CMediaType rgb24 = vtest::VideoType(MEDIASUBTYPE_RGB24, 64, 64, 24, 0);
  EXPECT_NE(in2->QueryAccept(&rgb24), S_OK);
  // Before a connection.
  CComPtr<IVideoRendererControl> ctl = CComPtr<IVideoRendererControl>::From(f.Get());
  EXPECT_EQ(ctl->SetReducedSize(360, 240), E_FAIL);
}

TEST(Renderer, InterfacesAnsweredAndRefused) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_I420, W, kH), Frames(1, W, kH, MEDIASUBTYPE_I420), kFlagDeinterlace);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(g.filter->QueryInterface(IVideoRendererControl::kIid, &a), S_OK);
  ASSERT_EQ(g.filter->QueryInterface(IID_IVideoRendererControl2, &b), S_OK);
  EXPECT_EQ(a, b) << "both identifiers answer the same interface";
  static_cast<IUnknown*>(a)->Release();
  static_cast<IUnknown*>(b)->Release();
  EXPECT_TRUE(CComPtr<IVideoRendererCrop>::From(g.filter.Get()));
  EXPECT_TRUE(CComPtr<IMediaSeeking>::From(g.filter.Get()));
  EXPECT_FALSE(CComPtr<IVideoWindow>::From(g.filter.Get())) << "only the second renderer has a control window";
  void* step = reinterpret_cast<void*>(1);
  EXPECT_EQ(g.filter->QueryInterface(IID_IVideoFrameStep, &step), E_NOINTERFACE);
  EXPECT_EQ(step, nullptr);
  void* mixer = reinterpret_cast<void*>(1);
  EXPECT_EQ(testf::PinAt(g.filter.Get(), 0)->QueryInterface(IMixerPinConfig::kIid, &mixer), E_NOINTERFACE)
      << "\"Input1\" has no mixer pin configuration";
  // "Input2": colour keys and aspect modes.
  CComPtr<IMixerPinConfig> mpc = CComPtr<IMixerPinConfig>::From(testf::PinAt(g.filter.Get(), 2));
  ASSERT_TRUE(mpc);
  COLORKEY idx{CK_INDEX, 3, 0, 0};
  EXPECT_EQ(mpc->SetColorKey(&idx), E_FAIL);
  COLORKEY rgb{CK_RGB, 0, 0x00FF00, 0x0000FF};
  EXPECT_EQ(mpc->SetColorKey(&rgb), S_OK);
  COLORKEY got{};
  DWORD colour = 0;
  EXPECT_EQ(mpc->GetColorKey(&got, &colour), S_OK);
  EXPECT_EQ(got.KeyType, CK_RGB);
  EXPECT_EQ(got.LowColorValue, 0x0000FFu);
  EXPECT_EQ(colour, 0x0000FFu);
  EXPECT_EQ(mpc->SetAspectRatioMode(2), S_OK);
  AM_ASPECT_RATIO_MODE mode = 0;
  EXPECT_EQ(mpc->GetAspectRatioMode(&mode), E_NOTIMPL);
  EXPECT_EQ(mode, 2u);
  COLORREF key = 0;
  EXPECT_EQ(g.ctl->GetColorKey(nullptr), E_POINTER);
  EXPECT_EQ(g.ctl->GetColorKey(&key), S_OK);
  EXPECT_EQ(key, 0x0000FFu);
  // Crop bounds, reduced sizes of a planar input, oversize paths and prefixes.
  CComPtr<IVideoRendererCrop> crop = CComPtr<IVideoRendererCrop>::From(g.filter.Get());
  RECT outside{0, 0, W + 1, kH};
  EXPECT_EQ(crop->SetSourceRect(&outside), E_FAIL);
  RECT inside{10, 10, W, kH};
  EXPECT_EQ(crop->SetSourceRect(&inside), S_OK);
  EXPECT_EQ(crop->SetSourceRect(nullptr), S_OK);
  EXPECT_EQ(g.ctl->SetReducedSize(360, 240), VFW_E_TYPE_NOT_ACCEPTED) << "planar frames are only copied whole";
  EXPECT_EQ(g.ctl->SetReducedSize(W, kH), S_OK);
  const std::string longPath(300, 'k');
  EXPECT_EQ(g.ctl->SetRegistryKey(HKEY_LOCAL_MACHINE, longPath.c_str()), E_INVALIDARG);
  const std::u16string longName(300, u'p');
  EXPECT_EQ(g.ctl->StartSnapshotSeries(longName.c_str(), 1, 0), E_INVALIDARG);
  EXPECT_EQ(g.ctl->SaveSnapshot(longName.c_str()), E_INVALIDARG);
  DWORD frames = 7;
  EXPECT_EQ(g.ctl->GetFrameCount(&frames), S_OK);
  EXPECT_EQ(frames, 0u);
}

TEST(Renderer, Input2PictureShowsTheVideoThroughTheColourKey) {
  // The surface path: a 180 x 120 RGB32 picture, all colour key but a red square in the
  // middle, scaled over the whole video.
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(8, W, kH, MEDIASUBTYPE_YUY2, false),
                kFlagOverlay | kFlagDeinterlace | 2, 720, 480, false, 40);
  const LONG pw = 180, ph = 120;
  std::vector<BYTE> pic(static_cast<std::size_t>(pw) * ph * 4);
  for (LONG y = 0; y < ph; ++y)
    for (LONG x = 0; x < pw; ++x) {
      BYTE* p = &pic[(static_cast<std::size_t>(y) * pw + x) * 4];
      const bool square = x >= 60 && x < 120 && y >= 40 && y < 80;
      p[0] = square ? 0 : 0x0F;    // B
      p[1] = square ? 0 : 0x0F;    // G
      p[2] = square ? 255 : 0x0F;  // R
      p[3] = 0;
    }
  vtest::CVideoSource* picture =
      vtest::CVideoSource::Create(vtest::VideoType(MEDIASUBTYPE_RGB32, pw, -ph, 32, 0), {{pic, -1}});
  ASSERT_EQ(g.graph->AddFilter(picture, u"Picture"), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(picture->Out(), testf::PinAt(g.filter.Get(), 2), nullptr), S_OK);
  g.RunToEnd();
  const QImage img = g.Grab();
  ASSERT_TRUE(img.save(QString::fromStdString((OutDir() / "renderer_input2_key.png").string())));
  EXPECT_TRUE(Near(img.pixel(360, 240), qRgb(255, 0, 0))) << "the picture where it is not the key";
  EXPECT_TRUE(Near(img.pixel(45, 60), Rgb(vtest::kBars[0]))) << "the video through the key";
  EXPECT_TRUE(Near(img.pixel(675, 420), Rgb(vtest::kBars[7])));
  EXPECT_TRUE(Near(img.pixel(500, 60), Rgb(vtest::kBars[5])));
  g.control->Stop();
  picture->Release();
}

TEST(Renderer, LiveModeOnAClockShowsEveryFrameAndTagsTheStatusLine) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(6, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace | kFlagStatusLine,
                720, 480, /*clock=*/true, 33);
  ASSERT_EQ(g.ctl->SetLiveMode(), S_OK);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 6);
  EXPECT_NE(g.r->LastStatusLine().find(" Live("), std::string::npos) << g.r->LastStatusLine();
}

TEST(Renderer, OnAClockTimedFramesWaitForTheirTime) {
  // Six frames 33 ms apart from 100 ms on, delivered at once: presentation follows the
  // clock (a frame already late when it arrives would not be drawn).
  auto frames = Frames(6, W, kH, MEDIASUBTYPE_YUY2);
  for (auto& f : frames) f.start += 1'000'000;
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), std::move(frames), kFlagDeinterlace, 720, 480, /*clock=*/true);
  const auto t0 = std::chrono::steady_clock::now();
  g.RunToEnd();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(260));
  // Every frame is shown in its time but for at most one that a busy machine held back past
  // it (dropped as late, or passed over while the window was busy repainting).
  EXPECT_LE(g.r->PicturesPresented() + g.r->FramesDropped(), 6);
  EXPECT_GE(g.r->PicturesPresented(), 5);
}

TEST(Renderer, ColourControlsOfTheSurfaceAreOneMatrix) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(12, W, kH, MEDIASUBTYPE_YUY2, false),
                kFlagOverlay | kFlagDeinterlace | 2, 720, 480, false, 30);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  Pump(60);
  // hue, contrast, brightness, saturation: brighter and without colour.
  const LONG values[4] = {0, 10000, 750 + 2000, 0};
  ASSERT_EQ(g.ctl->ReloadColorSettings(values), S_OK);
  ASSERT_TRUE(testf::WaitEvent(g.events.Get(), EC_COMPLETE));
  Pump(60);
  const QImage img = g.Grab();
  ASSERT_TRUE(img.save(QString::fromStdString((OutDir() / "renderer_color_control.png").string())));
  const QRgb black = img.pixel(675, 420), red = img.pixel(500, 420);
  EXPECT_GT(qGray(black), 40) << "brightness lifts black";
  EXPECT_LT(std::abs(qRed(red) - qGreen(red)), 12) << "saturation 0 leaves grey";
}

TEST(Renderer, SurfaceLayoutFallsBackAndSwapsChromaWhenTheOrderDiffers) {
  struct Case {
    const GUID* input;
    std::vector<DWORD> device;
    DWORD surface;
  };
  const Case cases[] = {
      {&MEDIASUBTYPE_YV12, {kI420, kYUY2}, kI420},  // YV12 without YV12 surfaces: I420, chroma swapped
      {&MEDIASUBTYPE_I420, {kYV12}, kYV12},
      {&MEDIASUBTYPE_YV12, {kYUY2}, kYUY2},          // converted to YUY2
      {&MEDIASUBTYPE_RGB24, {kYUY2, kI420}, kYUY2},
      {&MEDIASUBTYPE_I420, {kI420, kYV12}, kI420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surface);
    RenderGraph g(TypeOf(*c.input, W, kH), Frames(3, W, kH, *c.input), kFlagOverlay | kFlagDeinterlace | 2, 720, 480);
    g.r->SetSurfaceFormats(c.device);
    ASSERT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(g.r->SurfaceFourcc(), c.surface);
    g.RunToEnd();
    EXPECT_TRUE(g.r->OwnsOverlay());
    const QImage img = g.Grab();
    for (int bar = 0; bar < 8; ++bar)
      EXPECT_TRUE(Near(img.pixel(bar * 90 + 45, 420), Rgb(vtest::kBars[bar]), 16)) << "bar " << bar;
  }
}

TEST(Renderer, AtRateTwoEachFrameIsPresentedOnce) {
  const DWORD flags = 1 | kFlagOverlay | kFlagDeinterlace;
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(16, W, kH, MEDIASUBTYPE_YUY2, false), flags, 720, 480, false,
                40);
  ASSERT_EQ(testf::PinAt(g.filter.Get(), 0)->NewSegment(0, 10'000'000, 2.0), S_OK);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 16);
}

TEST(Renderer, FlushWakesTheSampleWaitingInPause) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(6, W, kH, MEDIASUBTYPE_YUY2), kFlagDeinterlace);
  ASSERT_EQ(g.control->Pause(), S_OK);
  WaitPictures(g.r, 1);
  ASSERT_EQ(g.r->PicturesPresented(), 1);
  IPin* in = testf::PinAt(g.filter.Get(), 0);
  auto flushed = std::async(std::launch::async, [in] {
    HRESULT a = in->BeginFlush();
    HRESULT b = in->EndFlush();
    return std::pair{a, b};
  });
  ASSERT_EQ(flushed.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the waiting sample left";
  EXPECT_EQ(flushed.get(), (std::pair<HRESULT, HRESULT>{S_OK, S_OK}));
  EXPECT_EQ(g.r->PicturesPresented(), 1) << "the flushed sample is not shown";
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST(Renderer, ARecordingBranchCountsOnlyWhileConnectedAndNotStopped) {
  // The surface path keeps showing while the branch records (mode 2: one picture a frame).
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(3, W, kH, MEDIASUBTYPE_YUY2),
                2 | kFlagOverlay | kFlagDeinterlace | kFlagStatusLine);
  CCopyingSink* sink = CCopyingSink::Create();
  ASSERT_EQ(g.graph->AddFilter(sink, u"Sink"), S_OK);
  IPin* out = testf::PinAt(g.filter.Get(), 1);
  ASSERT_EQ(g.graph->ConnectDirect(out, sink->In(), nullptr), S_OK);
  g.RunToEnd();
  EXPECT_EQ(sink->Taken().size(), 3u);
  EXPECT_EQ(g.r->PicturesPresented(), 3);
  EXPECT_NE(g.r->LastStatusLine().find("30FPS 720x480 DI(bo) HW [Recording]"), std::string::npos)
      << g.r->LastStatusLine();
  ASSERT_EQ(g.control->Stop(), S_OK);
  ASSERT_EQ(g.control->Pause(), S_OK);
  WaitPictures(g.r, 4);  // the paused frame
  ASSERT_EQ(g.control->Stop(), S_OK);
  ASSERT_EQ(g.graph->Disconnect(out), S_OK);
  ASSERT_EQ(g.graph->Disconnect(sink->In()), S_OK);
  // The branch's sink goes with its connection: left in the graph unfed, it would be a
  // renderer that never completes.
  ASSERT_EQ(g.graph->RemoveFilter(sink), S_OK);
  g.RunToEnd();
  EXPECT_EQ(g.r->PicturesPresented(), 3 + 1 + 3) << "the pause in between showed its first frame";
  EXPECT_EQ(g.r->LastStatusLine().find("[Recording]"), std::string::npos) << g.r->LastStatusLine();
  g.control->Stop();
  sink->Release();
}

// Paused, the renderer completes its change with a picture: after a flush (a seek on a
// paused graph) it is in between until the picture at the new position comes, or the end
// of the stream; the graph's state says so.
TEST(Renderer, APausedFlushIsInBetweenUntilTheNextPicture) {
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(3, W, kH, MEDIASUBTYPE_YUY2), 0);
  g.control->Pause();
  OAFilterState s = -1;
  EXPECT_EQ(g.control->GetState(3000, &s), S_OK);
  EXPECT_EQ(s, State_Paused);
  // The first picture is shown and the second one held.
  DWORD received = 0;
  for (int i = 0; i < 300 && received < 2; ++i) {
    Pump(10);
    g.ctl->GetFrameCount(&received);
  }
  ASSERT_EQ(received, 2u);
  // The flush drops the held picture, and the source delivers no more after the refusal.
  IPin* in = testf::PinAt(g.filter.Get(), 0);
  ASSERT_EQ(in->BeginFlush(), S_OK);
  ASSERT_EQ(in->EndFlush(), S_OK);
  EXPECT_EQ(g.control->GetState(0, &s), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(s, State_Paused);
  ASSERT_EQ(in->EndOfStream(), S_OK);
  EXPECT_EQ(g.control->GetState(0, &s), S_OK);
  g.control->Stop();
  EXPECT_EQ(g.control->GetState(0, &s), S_OK);
  EXPECT_EQ(s, State_Stopped);
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
