// The still renderer: the types and sizes it takes, the bitmap it keeps (RGB565 with its
// bit fields), the YUY2 conversion, and in a graph the window that shows on pause, keeps
// the last picture, hides on stop and reports its closing as EC_USERABORT.
#include "filters/frameshow/still_renderer.h"
#include "filters/testing/frame_source.h"

#include <gtest/gtest.h>

#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QImage>
#include <QWidget>

using frameshow::CheckStillType;

namespace {

// Both statics must outlive the call: QApplication takes argc by reference and goes on using argv.
// The object is made on the first call and never deleted, and the thread that makes that call
// becomes the GUI thread, so tests call this before they create a renderer that should have a
// window.
QApplication* App() {
  static int argc = 1;
  static char name[] = "still_renderer_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Fills only the bitmap header of the format block. The compression field is 0 for each subtype,
// YUY2 included, so whatever reads the type has to go by the subtype GUID. The image size uses the
// absolute height, so a top-down picture such as 320 x -240 still gets a positive size.
CMediaType VideoType(const GUID& subtype, LONG w, LONG h, WORD bits, bool info2 = false) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  BITMAPINFOHEADER bih{40, w, h, 1, bits, 0, static_cast<DWORD>(w * std::abs(h) * bits / 8), 0, 0, 0, 0};
  if (info2) {
    mt.SetFormatType(&FORMAT_VideoInfo2);
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    v->bmiHeader = bih;
  } else {
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    v->bmiHeader = bih;
  }
  return mt;
}

TEST(StillRenderer, TakesTheListedTypesWithinTheSizeLimits) {
  struct Case {
    GUID subtype;
    LONG w, h;
    bool info2;
    int kind;  // -1: refused
    WORD bits;
  };
  // The YUY2 rows pin both limits from either side: 40x30 and 720x480 pass, while one pixel less
  // or more in one direction is refused. YUY2 is expected as 24 bits because the bitmap holds the
  // converted picture, not the source bytes. A negative height is refused.
  const Case cases[] = {
      {MEDIASUBTYPE_YUY2, 720, 480, false, 3, 24},  {MEDIASUBTYPE_YUY2, 721, 480, false, -1, 0},
      {MEDIASUBTYPE_YUY2, 720, 481, false, -1, 0},  {MEDIASUBTYPE_YUY2, 39, 30, false, -1, 0},
      {MEDIASUBTYPE_YUY2, 40, 29, false, -1, 0},    {MEDIASUBTYPE_YUY2, 40, 30, false, 3, 24},
      {MEDIASUBTYPE_RGB24, 320, -240, false, -1, 0}, {MEDIASUBTYPE_RGB24, 320, 240, true, 1, 24},
      {MEDIASUBTYPE_RGB32, 320, 240, false, 0, 32}, {MEDIASUBTYPE_RGB565, 320, 240, false, 2, 16},
      {MEDIASUBTYPE_RGB555, 320, 240, true, 2, 16}, {MEDIASUBTYPE_UYVY, 320, 240, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " kind " << c.kind << (c.info2 ? " info2" : ""));
    // The header claims 16 bits in every case, so the 24 and 32 expected for RGB24 and RGB32 show
    // that the depth follows the subtype and not the incoming header.
    const auto f = CheckStillType(VideoType(c.subtype, c.w, c.h, 16, c.info2));
    ASSERT_EQ(f.has_value(), c.kind >= 0);
    if (!f) continue;
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->header.biBitCount, c.bits);
    EXPECT_EQ(f->header.biWidth, c.w);
    EXPECT_EQ(f->header.biHeight, c.h);
    // For YUY2 at 720x480 this is 720 * 480 * 24 / 8 = 1036800 bytes, the size after conversion.
    EXPECT_EQ(f->header.biSizeImage, static_cast<DWORD>(c.w * c.h * c.bits / 8));
  }
  CMediaType audio(MEDIATYPE_Audio);
  EXPECT_FALSE(CheckStillType(audio));
}

// A 16-bit BI_RGB bitmap means 5-5-5 by definition, so only the 5-6-5 layout needs BI_BITFIELDS
// and its three masks.
TEST(StillRenderer, Rgb565KeepsItsBitFieldsAndRgb555IsPlain) {
  const auto f565 = CheckStillType(VideoType(MEDIASUBTYPE_RGB565, 64, 48, 16));
  ASSERT_TRUE(f565);
  EXPECT_EQ(f565->header.biCompression, frameshow::BI_BITFIELDS);
  EXPECT_EQ(f565->masks, (std::array<DWORD, 3>{0xF800, 0x07E0, 0x001F}));
  const auto f555 = CheckStillType(VideoType(MEDIASUBTYPE_RGB555, 64, 48, 16));
  ASSERT_TRUE(f555);
  EXPECT_EQ(f555->header.biCompression, frameshow::BI_RGB);
}

TEST(StillRenderer, Yuy2ConvertsTopRowFirstAndAvoidsTheFifteenGrey) {
  // Two rows of 2 pixels: black (Y 16), then Y 29 which comes out 15, 15, 15.
  const BYTE src[] = {16, 128, 16, 128, 29, 128, 29, 128};
  std::vector<BYTE> bitmap(2 * 8, 0xAA);  // pitch 8 (6 rounded up)
  frameshow::ConvertYuy2(src, sizeof src, 2, 2, bitmap.data(), bitmap.size());
  // Bytes 6, 7, 14 and 15 are row padding, so the comparisons cover only the six colour bytes of
  // each row.
  EXPECT_EQ(std::vector<BYTE>(bitmap.begin() + 8, bitmap.begin() + 14), std::vector<BYTE>(6, 0))
      << "the first source row is the last bitmap row";
  EXPECT_EQ(std::vector<BYTE>(bitmap.begin(), bitmap.begin() + 6), std::vector<BYTE>(6, 14));
  // White and a saturated colour clamp at 255 and 0.
  const BYTE white[] = {235, 128, 255, 128};
  std::vector<BYTE> one(8, 0);
  frameshow::ConvertYuy2(white, sizeof white, 2, 1, one.data(), one.size());
  // Luma 235 comes out one short of full white, while luma 255 overshoots the range and is held at
  // 255 instead of wrapping round.
  EXPECT_EQ(one[0], 254);
  EXPECT_EQ(one[3], 255);
}

// A source connected straight to the renderer in a graph without a clock. The still pointer holds
// no reference of its own and is valid only while the renderer member is. The application object
// has to exist before the renderer does, hence App() at the top of the constructor.
struct Graph {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;
  ftest::CFrameSource* source = ftest::CFrameSource::Create();
  CComPtr<IBaseFilter> renderer;
  CLastFrameRenderer* still = nullptr;

  Graph(const CMediaType& mt, std::vector<ftest::Frame> frames) {
    App();
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComPtr<IMediaControl>::From(graph.Get());
    events = CComPtr<IMediaEventEx>::From(graph.Get());
    EXPECT_EQ(pel::CreateFromTemplates(frameshow::Templates(), CLSID_StillRenderer, nullptr, IBaseFilter::kIid,
                                       reinterpret_cast<void**>(&renderer)),
              S_OK);
    still = static_cast<CLastFrameRenderer*>(static_cast<CBaseFilter*>(renderer.Get()));
    IPin* out = source->AddStream(u"Out", mt, std::move(frames));
    EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer.Get(), u"Still"), S_OK);
    IPin* in = nullptr;
    EXPECT_EQ(renderer->FindPin(u"In", &in), S_OK);
    // ConnectDirect puts no converter between the pins, so the renderer itself has to accept the
    // source's type.
    EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    in->Release();
    // Without a clock samples are rendered as they arrive, whatever their time stamps say, so the
    // tests don't wait on presentation times.
    CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
  }
  // Streaming ends before any reference is dropped. The last line gives back the reference the
  // fixture has held on the source since Create.
  ~Graph() {
    control->Stop();
    graph.Release();
    source->Release();
  }
};

// Pending events run first, so that work queued for the window from the streaming thread is done
// before the picture is taken.
QRgb Centre(QWidget* w) {
  QApplication::processEvents();
  const QImage shot = w->grab().toImage();
  return shot.pixel(shot.width() / 2, shot.height() / 2);
}

TEST(StillRenderer, WindowShowsOnPauseKeepsTheLastFrameAndHidesOnStop) {
  // Two RGB565 frames: the last one (0x8000: red 16 of 31, which a 5-5-5 reading would
  // lose with the top bit) is what the window keeps.
  std::vector<BYTE> first(64 * 48 * 2, 0), last(64 * 48 * 2);
  // Low byte first: 0x00 then 0x80 makes the pixel 0x8000.
  for (size_t i = 0; i < last.size(); i += 2) last[i] = 0x00, last[i + 1] = 0x80;
  Graph g(VideoType(MEDIASUBTYPE_RGB565, 64, 48, 16), {{first, 0, 1}, {last, 1, 2}});
  QWidget* w = g.still->Window();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->isVisible()) << "made hidden";
  LONG style = 0;
  EXPECT_EQ(CComPtr<IVideoWindow>::From(g.renderer.Get())->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(style, 0x02CF0000);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(w->isVisible()) << "shown when it pauses from stopped";
  EXPECT_EQ(w->size(), QSize(64, 48)) << "at the video's size";
  // The wait ensures that both frames have gone through before the pixel is read; earlier, the
  // black first frame could still be showing.
  ASSERT_TRUE(ftest::WaitEvent(g.events.Get(), EC_COMPLETE));
  EXPECT_EQ(g.still->Kind(), 2);
  const QRgb c = Centre(w);
  // Red 16 of 31 scales to about 131 of 255, in the middle of the accepted range.
  EXPECT_GT(qRed(c), 100);
  EXPECT_LT(qRed(c), 160);
  EXPECT_LT(qGreen(c), 10);
  EXPECT_LT(qBlue(c), 10);
  ASSERT_EQ(g.control->Pause(), S_OK);
  EXPECT_TRUE(w->isVisible());
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_FALSE(w->isVisible()) << "hidden on stop";
  EXPECT_TRUE(g.still->Bitmap().HasBitmap()) << "the last picture stays in the bitmap";
}

TEST(StillRenderer, ClosingTheWindowHidesItAndTellsTheGraph) {
  std::vector<BYTE> frame(64 * 48 * 2, 0x40);
  Graph g(VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16), {{frame, 0, 1}});
  // Leaves the event to the application, whose part is played by the wait further down.
  ASSERT_EQ(g.events->CancelDefaultHandling(EC_USERABORT), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  QWidget* w = g.still->Window();
  ASSERT_TRUE(w->isVisible());
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(ftest::WaitEvent(g.events.Get(), EC_USERABORT, 2000));
  // Closing drops the picture, unlike a stop, which keeps it.
  EXPECT_FALSE(g.still->Bitmap().HasBitmap());
  OAFilterState state = 0;
  EXPECT_TRUE(SUCCEEDED(g.control->GetState(0, &state)));  // intermediate until a sample reached the renderer
  EXPECT_EQ(state, State_Running) << "the graph runs on until the application reacts";
}

TEST(StillRenderer, AnAcceptedNewSizeRebuildsTheBitmap) {
  App();
  HRESULT hr = S_OK;
  CUnknown* made = CLastFrameRenderer::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  // The new object is held through its non-delegating count, as it has no outer object; the
  // matching release at the end lets it go.
  made->NonDelegatingAddRef();
  auto* r = static_cast<CLastFrameRenderer*>(made);
  const CMediaType small = VideoType(MEDIASUBTYPE_RGB24, 64, 48, 24);
  const CMediaType big = VideoType(MEDIASUBTYPE_RGB24, 128, 96, 24);
  // No pin is connected here: an accepted CheckMediaType alone sizes the bitmap, 64 * 48 * 3 =
  // 9216 bytes now and 128 * 96 * 3 = 36864 after the second call.
  EXPECT_EQ(r->CheckMediaType(&small), S_OK);
  size_t size = 0;
  r->Bitmap().Read([&](const frameshow::StillFormat&, const std::vector<BYTE>& p) { size = p.size(); });
  EXPECT_EQ(size, 64u * 48 * 3);
  EXPECT_EQ(r->CheckMediaType(&big), S_OK);
  r->Bitmap().Read([&](const frameshow::StillFormat&, const std::vector<BYTE>& p) { size = p.size(); });
  EXPECT_EQ(size, 128u * 96 * 3);
  const CMediaType refused = VideoType(MEDIASUBTYPE_RGB24, 800, 96, 24);
  EXPECT_EQ(r->CheckMediaType(&refused), S_FALSE);
  made->NonDelegatingRelease();
}

}  // namespace

namespace {

// Counts presses and passes each event on to QObject, so it can stand as a drain without changing
// how events are handled.
class CEventCounter : public QObject {
 public:
  int mouse = 0, keys = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) ++mouse;
    if (e->type() == QEvent::KeyPress) ++keys;
    return QObject::event(e);
  }
};

TEST(StillRenderer, MouseAndKeyboardInputGoesToTheMessageDrain) {
  App();
  std::vector<BYTE> frame(64 * 48 * 2, 0);
  Graph g(VideoType(MEDIASUBTYPE_RGB555, 64, 48, 16), {{frame, 0, 1}});
  CEventCounter drain;
  CComPtr<IVideoWindow> vw = CComPtr<IVideoWindow>::From(g.renderer.Get());
  // The drain travels as an integer handle. Casting to QObject* first fixes which pointer type the
  // number stands for, so reading it back as a QObject* is valid.
  ASSERT_EQ(vw->put_MessageDrain(reinterpret_cast<OAHWND>(static_cast<QObject*>(&drain))), S_OK);
  OAHWND back = 0;
  ASSERT_EQ(vw->get_MessageDrain(&back), S_OK);
  EXPECT_EQ(back, reinterpret_cast<OAHWND>(static_cast<QObject*>(&drain)));
  QWidget* w = g.still->Window();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &key);
  // sendEvent reaches the window at once; this delivers anything that was queued for the drain on
  // the way.
  QApplication::processEvents();
  EXPECT_EQ(drain.mouse, 1);
  EXPECT_EQ(drain.keys, 1);
  // The counter is declared after the graph and so is destroyed first; clearing the drain keeps
  // the renderer from holding a dead pointer while the graph is torn down.
  ASSERT_EQ(vw->put_MessageDrain(0), S_OK);
}

TEST(StillRendererModule, RegistersAndServesTheRenderer) {
  App();
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(pel::RegisterModule(PEL_FRAMESHOW_MODULE), S_OK);
  const auto reg = pel::LookupFilter(CLSID_StillRenderer);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->name, u"VELMORA Still Renderer");
  // This merit keeps the filter out of automatic graph building; a host has to ask for it by
  // CLSID.
  EXPECT_EQ(reg->merit, MERIT_DO_NOT_USE);
  ASSERT_EQ(reg->pins.size(), 1u);
  ASSERT_EQ(reg->pins[0].types.size(), 1u);
  // Only YUY2 is registered, though CheckStillType takes the RGB subtypes as well.
  EXPECT_EQ(reg->pins[0].types[0].minor, MEDIASUBTYPE_YUY2);
  {
    // The inner scope releases the filter before its module is unregistered and COM is closed.
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(f.CoCreateInstance(CLSID_StillRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_TRUE(CComPtr<IVideoWindow>::From(f.Get()));
  }
  EXPECT_EQ(pel::UnregisterModule(PEL_FRAMESHOW_MODULE), S_OK);
  CoUninitialize();
}

}  // namespace
