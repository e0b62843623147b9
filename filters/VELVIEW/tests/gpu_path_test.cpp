// The surface path through OpenGL, for real: the test starts a private X server (Xvfb,
// on a display number it picks itself, stopped at the end) and runs Qt on it, so that
// Mesa's software rasteriser gives the renderer a context. The same frames then go
// through the GPU path and through the CPU path (the GPU path refused), and the OpenGL
// widget's framebuffer is compared pixel by pixel with the CPU path's window; both are
// written as PNG. Without Xvfb, or without a context, every test skips and says why.
#include "filters/VELVIEW/gl_view.h"
#include "filters/VELVIEW/renderer.h"
#include "filters/VELVIEW/tests/render_graph.h"
#include "filters/VELVIEW/tests/video_source.h"

#include <chrono>
#include <thread>
#include <QApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <QScreen>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rtest;

namespace {

// A private X server: -displayfd has it choose a free display number and write it to
// the pipe once it accepts connections; it dies with the test (parent death signal).
class CXvfb {
 public:
  bool Start(std::string* why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return false;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      *why = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(fds[1], 3);  // not close-on-exec
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      Stop();
      *why = "Xvfb is not installed or did not start";
      return false;
    }
    display_ = ":" + number;
    return true;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  ~CXvfb() { Stop(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::string g_noGl;  // why the GPU path cannot run here; empty when it can

#define REQUIRE_GL()                              \
  do {                                            \
    if (!g_noGl.empty()) GTEST_SKIP() << g_noGl; \
  } while (0)

// Per pixel, the largest difference of the three channels.
struct Diff {
  int max = 0;
  double mean = 0;
  long over = 0;  // pixels differing by more than the tolerance
};
Diff Compare(const QImage& a, const QImage& b, int tol) {
  Diff d;
  long long sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int m = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
      d.max = std::max(d.max, m);
      sum += m;
      d.over += m > tol;
    }
  d.mean = static_cast<double>(sum) / (static_cast<double>(a.width()) * a.height());
  return d;
}

// Waits until the OpenGL widget has painted every surface presented to it.
void WaitGpuPaints(CDeinterlaceRenderer* r) {
  for (int i = 0; i < 300 && r->GpuPaints() < r->PicturesPresented(); ++i) Pump(10);
  Pump(50);
}

// A 180 x 120 RGB32 picture for "Input2": the colour key but for a red square and a
// green bar.
std::vector<BYTE> KeyedPicture(LONG pw, LONG ph) {
  std::vector<BYTE> pic(static_cast<std::size_t>(pw) * ph * 4);
  for (LONG y = 0; y < ph; ++y)
    for (LONG x = 0; x < pw; ++x) {
      BYTE* p = &pic[(static_cast<std::size_t>(y) * pw + x) * 4];
      const bool square = x >= 60 && x < 120 && y >= 40 && y < 80;
      const bool bar = y >= 100 && y < 108;
      p[0] = square ? 0 : bar ? 40 : 0x0F;    // B
      p[1] = square ? 0 : bar ? 200 : 0x0F;   // G
      p[2] = square ? 255 : bar ? 40 : 0x0F;  // R
      p[3] = 0;
    }
  return pic;
}

struct PathCase {
  const char* name;
  const GUID* input;
  std::vector<DWORD> surfaces;  // the layouts the surface can take
  DWORD surface;                // the one it takes
  bool color;                   // colour controls on
  bool picture;                 // "Input2" keyed over the video
  int hostW, hostH;
  DWORD aspect;
  int tol = 1;  // per channel, at every pixel
};

struct Drawn {
  QImage image;
  std::string status;
  DWORD surface = 0;
  LONG pictures = 0, gpuPaints = 0;
  bool gpu = false;
};

Drawn Draw(const PathCase& c, bool gpu) {
  Drawn out;
  const DWORD flags = kFlagOverlay | kFlagDeinterlace | kFlagStatusLine | 2;
  RenderGraph g(TypeOf(*c.input, W, kH), Frames(3, W, kH, *c.input), flags, c.hostW, c.hostH);
  if (!gpu) g.r->SetGpuAllowed(false);
  g.r->SetSurfaceFormats(c.surfaces);
  vtest::CVideoSource* picture = nullptr;
  if (c.picture) {
    picture = vtest::CVideoSource::Create(vtest::VideoType(MEDIASUBTYPE_RGB32, 180, -120, 32, 0),
                                          {{KeyedPicture(180, 120), -1}});
    EXPECT_EQ(g.graph->AddFilter(picture, u"Picture"), S_OK);
    EXPECT_EQ(g.graph->ConnectDirect(picture->Out(), testf::PinAt(g.filter.Get(), 2), nullptr), S_OK);
  }
  if (c.aspect) {
    auto mixer = CComPtr<IMixerPinConfig>::From(testf::PinAt(g.filter.Get(), 2));
    EXPECT_TRUE(mixer);
    if (mixer) mixer->SetAspectRatioMode(static_cast<AM_ASPECT_RATIO_MODE>(c.aspect));
  }
  EXPECT_EQ(g.control->Pause(), S_OK);
  // "Input2" is fed by a thread of its own: both paths draw with the picture in place.
  for (int i = 0; c.picture && i < 500 && !g.r->HasPicture(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(!c.picture || g.r->HasPicture());
  out.surface = g.r->SurfaceFourcc();
  if (c.color) {
    const LONG values[4] = {25, 12000, 750 + 900, 7000};  // hue, contrast, brightness, saturation
    EXPECT_EQ(g.ctl->ReloadColorSettings(values), S_OK);
  }
  // Run without the Qt events (a paint of the window would hold frames back); three
  // frames fit the OpenGL widget's queue without a wait, and it paints them after.
  g.RunToEnd();
  out.pictures = g.r->PicturesPresented();
  out.status = g.r->LastStatusLine();
  out.gpu = g.r->GpuView() != nullptr;
  if (out.gpu) {
    WaitGpuPaints(g.r);
    out.gpuPaints = g.r->GpuPaints();
    auto* view = qobject_cast<QOpenGLWidget*>(g.r->GpuView());
    EXPECT_NE(view, nullptr);
    if (view) out.image = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  } else {
    out.image = g.Grab();
  }
  g.control->Stop();
  if (picture) {
    g.graph->RemoveFilter(picture);
    picture->Release();
  }
  return out;
}

std::string Tail(const std::string& status) { return status.substr(0, status.find_last_not_of(' ') + 1); }

}  // namespace

TEST(GpuPath, DrawsTheSameFramesAsTheCpuPath) {
  REQUIRE_GL();
  const PathCase cases[] = {
      // 1:1: the same bytes but for rounding.
      {"yuy2", &MEDIASUBTYPE_YUY2, {kYUY2}, kYUY2, false, false, 720, 480, 0},
      {"i420", &MEDIASUBTYPE_I420, {kI420}, kI420, false, false, 720, 480, 0},
      {"yv12", &MEDIASUBTYPE_YV12, {kYV12}, kYV12, false, false, 720, 480, 0},
      {"yv12_on_i420", &MEDIASUBTYPE_YV12, {kI420, kYUY2}, kI420, false, false, 720, 480, 0},
      {"i420_on_yv12", &MEDIASUBTYPE_I420, {kYV12}, kYV12, false, false, 720, 480, 0},
      {"rgb24_on_yuy2", &MEDIASUBTYPE_RGB24, {kYUY2}, kYUY2, false, false, 720, 480, 0},
      {"i420_colour", &MEDIASUBTYPE_I420, {kI420}, kI420, true, false, 720, 480, 0},
      {"yuy2_colour_input2_key", &MEDIASUBTYPE_YUY2, {kYUY2}, kYUY2, true, true, 720, 480, 0},
      // Scaled into 800 x 400 with the aspect kept: both filter, each its own way.
      {"yuy2_input2_fit_800x400", &MEDIASUBTYPE_YUY2, {kYUY2}, kYUY2, false, true, 800, 400, 1, 4},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn gpu = Draw(c, true);
    const Drawn cpu = Draw(c, false);
    ASSERT_TRUE(gpu.gpu) << "an OpenGL context exists, so the GPU path runs";
    EXPECT_FALSE(cpu.gpu);
    EXPECT_EQ(gpu.surface, c.surface);
    EXPECT_EQ(cpu.surface, c.surface);
    EXPECT_EQ(gpu.pictures, 3);
    EXPECT_EQ(cpu.pictures, 3);
    EXPECT_EQ(gpu.gpuPaints, gpu.pictures) << "each presented surface painted";
    EXPECT_NE(gpu.status.find(" HW"), std::string::npos) << gpu.status;
    EXPECT_TRUE(Tail(gpu.status).ends_with(" GL")) << gpu.status;
    EXPECT_TRUE(Tail(cpu.status).ends_with(" CPU")) << cpu.status;
    const fs::path dir = OutDir();
    ASSERT_TRUE(gpu.image.save(QString::fromStdString((dir / ("gpu_path_" + std::string(c.name) + "_gl.png")).string())));
    ASSERT_TRUE(cpu.image.save(QString::fromStdString((dir / ("gpu_path_" + std::string(c.name) + "_cpu.png")).string())));
    ASSERT_EQ(gpu.image.size(), cpu.image.size());
    // The status lines differ in their last word (and their text is drawn by two
    // engines): the comparison leaves their band out.
    const int band = 24;
    const QImage a = gpu.image.copy(0, band, gpu.image.width(), gpu.image.height() - band);
    const QImage b = cpu.image.copy(0, band, cpu.image.width(), cpu.image.height() - band);
    const Diff d = Compare(a, b, c.tol);
    const double share = static_cast<double>(d.over) / (static_cast<double>(a.width()) * a.height());
    std::printf("%-18s GL against CPU: largest difference %d, mean %.4f, %ld pixels beyond %d\n", c.name, d.max,
                d.mean, d.over, c.tol);
    EXPECT_EQ(d.over, 0) << "largest difference " << d.max << ", share beyond " << share;
    EXPECT_LT(d.mean, 0.5);
    // Both show the status line: white text on black at the top left.
    int white = 0;
    for (int x = 4; x < 200; ++x)
      for (int y = 4; y < 16; ++y) white += qGray(gpu.image.pixel(x, y)) > 200;
    EXPECT_GT(white, 20) << "status text drawn over the GL picture";
  }
}

TEST(GpuPath, FieldRateIsTwoPaintsPerFrame) {
  REQUIRE_GL();
  // Deinterlace mode 1 at field rate once 300 ms have passed after Run: each later
  // frame gives two surfaces, and the OpenGL widget paints every one of them. (Frames
  // 80 ms apart leave a software rasteriser on a busy machine time for two paints.)
  const DWORD flags = 1 | kFlagOverlay | kFlagDeinterlace | kFlagIpConversion | kFlagStatusLine;
  RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(12, W, kH, MEDIASUBTYPE_YUY2, false), flags, 720, 480, false,
                80);
  g.RunToEndPumping();
  ASSERT_NE(g.r->GpuView(), nullptr);
  WaitGpuPaints(g.r);
  const LONG pictures = g.r->PicturesPresented();
  EXPECT_GT(pictures, 12 + 4) << "later frames give two pictures";
  EXPECT_LT(pictures, 24) << "the first 300 ms give one picture per frame";
  EXPECT_EQ(g.r->GpuPaints(), pictures) << "every presentation painted, none merged or skipped";
  const std::string status = g.r->LastStatusLine();
  EXPECT_NE(status.find("60FPS 720x480 DI(pg) HW"), std::string::npos) << status;
  EXPECT_TRUE(Tail(status).ends_with(" GL")) << status;
  auto* view = qobject_cast<QOpenGLWidget*>(g.r->GpuView());
  ASSERT_NE(view, nullptr);
  const QImage img = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(img.save(QString::fromStdString((OutDir() / "gpu_path_field_rate.png").string())));
  // The comb of the moving box is gone: the box rows agree line to line.
  const int boxX = 40 + 11 * 12 + 4;
  EXPECT_GT(qGray(img.pixel(boxX + 16, 240)), 180);
  EXPECT_GT(qGray(img.pixel(boxX + 16, 241)), 180);
}

TEST(GpuPath, OwningTheSurfaceStaysAFlagBetweenInstances) {
  REQUIRE_GL();
  // Two renderers: the one in the larger window owns the surface and draws through
  // OpenGL; the other draws images ("SW") and keeps its OpenGL widget hidden.
  const DWORD flags = kFlagOverlay | kFlagDeinterlace | kFlagStatusLine | 2;
  RenderGraph small(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(3, W, kH, MEDIASUBTYPE_YUY2), flags, 320, 240);
  RenderGraph large(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(3, W, kH, MEDIASUBTYPE_YUY2), flags, 720, 480);
  ASSERT_EQ(large.ctl->AssignOverlay(), S_OK);
  small.RunToEnd();
  large.RunToEnd();
  WaitGpuPaints(large.r);
  EXPECT_TRUE(large.r->OwnsOverlay());
  EXPECT_FALSE(small.r->OwnsOverlay());
  EXPECT_TRUE(Tail(large.r->LastStatusLine()).ends_with("HW GL")) << large.r->LastStatusLine();
  EXPECT_TRUE(Tail(small.r->LastStatusLine()).ends_with("SW")) << small.r->LastStatusLine();
  ASSERT_NE(small.r->GpuView(), nullptr);
  EXPECT_TRUE(small.r->GpuView()->isHidden());
  EXPECT_FALSE(large.r->GpuView()->isHidden());
  EXPECT_EQ(small.r->GpuPaints(), 0);
  EXPECT_EQ(large.r->GpuPaints(), 3);
  const QImage img = small.Grab();
  EXPECT_TRUE(Near(img.pixel(20, 200), Rgb(vtest::kBars[0])));  // the image path drew the bars
}

TEST(GpuPath, EachWindowDrawsWhereItsPictureReachesTheScreen) {
  REQUIRE_GL();
  // The target window stands on the second page of a shown top-level window (as a
  // wizard's preview does); as a plain child the OpenGL widget draws into it, as a native
  // child window it cannot be composed there and the CPU path draws instead. Either way
  // the bars reach the screen, read back from the X server, and the pages around them
  // keep being painted.
  struct Case {
    const char* name;
    bool native;
    bool gl;
  } cases[] = {{"plain_child", false, true}, {"native_child", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget top;
    top.setWindowTitle(QStringLiteral("pages"));
    top.setGeometry(0, 0, 760, 560);
    top.setStyleSheet(QStringLiteral("background: rgb(40, 200, 40)"));
    auto* pages = new QStackedWidget(&top);
    pages->setGeometry(0, 0, 760, 560);
    pages->addWidget(new QWidget);
    auto* page = new QWidget;
    pages->addWidget(page);
    auto* target = new QWidget(page);
    target->setGeometry(20, 40, 720, 480);
    auto* note = new QWidget(page);  // painted beside the window, into the same native window
    note->setGeometry(20, 526, 300, 24);
    note->setStyleSheet(QStringLiteral("background: rgb(200, 40, 40)"));
    if (c.native) target->winId();
    top.show();
    Pump(100);
    const DWORD flags = kFlagOverlay | kFlagDeinterlace | kFlagStatusLine | 2;
    RenderGraph g(TypeOf(MEDIASUBTYPE_YUY2, W, kH), Frames(3, W, kH, MEDIASUBTYPE_YUY2), flags, 720, 480);
    g.host->hide();
    ASSERT_EQ(g.ctl->SetVideoWindow(reinterpret_cast<HWND>(target)), S_OK);
    ASSERT_EQ(g.ctl->AssignOverlay(), S_OK);
    pages->setCurrentIndex(1);
    Pump(100);
    g.RunToEndPumping();
    EXPECT_EQ(g.r->GpuView() != nullptr, c.gl);
    if (c.gl) WaitGpuPaints(g.r);
    Pump(300);
    const std::string status = g.r->LastStatusLine();
    EXPECT_TRUE(Tail(status).ends_with(c.gl ? " GL" : " CPU")) << status;
    const QImage screen = top.screen()->grabWindow(top.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(screen.save(QString::fromStdString((OutDir() / ("gpu_path_window_" + std::string(c.name) + ".png")).string())));
    ASSERT_EQ(screen.size(), QSize(760, 560));
    EXPECT_TRUE(Near(screen.pixel(20 + 40, 40 + 300), Rgb(vtest::kBars[0]))) << "the first bar on the screen";
    EXPECT_TRUE(Near(screen.pixel(20 + 720 - 40, 40 + 300), Rgb(vtest::kBars[7]))) << "the last bar on the screen";
    EXPECT_TRUE(Near(screen.pixel(5, 550), qRgb(40, 200, 40))) << "the page around the window painted";
    EXPECT_TRUE(Near(screen.pixel(100, 538), qRgb(200, 40, 40))) << "the widget beside the window painted";
    EXPECT_TRUE(Near(screen.pixel(750, 5), qRgb(40, 200, 40))) << "the page around the window painted";
    g.control->Stop();
    g.ctl->SetVideoWindow(nullptr);
  }
}

// Leaks of a sanitizer build's leak check that belong to the X, D-Bus and GL libraries
// Qt loads on the xcb platform (the GL driver is kept loaded so that its frames have a
// name).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1\nleak:swrast_dri\nleak:libGLX_mesa\nleak:libglapi\nleak:libxcb\nleak:libX11\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  CXvfb xvfb;
  std::string why;
  if (xvfb.Start(&why)) {
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_noGl = why;
  }
  int rc = 0;
  {
    QApplication app(argc, argv);
    if (g_noGl.empty() && !GlAvailable()) g_noGl = "no OpenGL context on " + xvfb.Display();
    rc = RUN_ALL_TESTS();
  }
  xvfb.Stop();
  return rc;
}
