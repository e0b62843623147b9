// The recording formats fed as the live TV graph feeds them while it previews: the picture
// from the hidden output of "VELMORA Video Renderer2", which shows the capture, and the
// sound from the card's sound device. The recorded file is read back with ffprobe.
#include "filters/VELVIEW/velview_interfaces.h"
#include "tvengine/movie_info.h"
#include "tvengine/tests/card_recording.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

namespace {

using namespace pelsetup2;

class RecordingFromRenderer : public tvtest::CardRecordingTest {
 protected:
  static void SetUpTestSuite() {
    CardRecordingTest::SetUpTestSuite();
    static const HRESULT velview = pel::RegisterModule(PEL_VELVIEW_MODULE);
    ASSERT_EQ(velview, S_OK);
  }
  // The preview: the capture pin shown by the renderer in an offscreen window.
  void AddRenderer() {
    ASSERT_EQ(renderer_.CoCreateInstance(CLSID_VelmoraVideoRenderer2), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer_, u"VELMORA Video Renderer2"), S_OK);
    ASSERT_EQ(graph_->Connect(APE::CaptureOrFirstOutPin(capture_), GetInPin(renderer_, 0)), S_OK);
  }
  static void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  void TearDown() override {
    if (graph_) SetGraphState(graph_, State_Stopped);
    renderer_.Release();
    CardRecordingTest::TearDown();
  }
  CComPtr<IBaseFilter> renderer_;
};

TEST_F(RecordingFromRenderer, FormatsRecordThePreviewedPicture) {
  struct Case {
    const char* what;
    tvtest::Preset preset;
    const char* ext;
    const char* videoCodec;
    const char* audioCodec;
    int width;  // the preset's picture, set on the capture behind the renderer
  } const cases[] = {
      {"MPEG-2",
       {{{"FormatType", "MPEG2 Video"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "352x240"},
         {"AudioBitrate", "224"},
         {"AudioFormat", "48KHz, 16bit, ステレオ"}},
        {{"Bitrate", 2000}}},
       "MPG",
       "mpeg2video",
       "mp2",
       352},
      {"AVI",
       {{{"FormatType", "AVI"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "320x240"},
         {"AVICodec", "MPEG-4 Video Compressor"},
         {"AudioFormat", "48KHz, 16bit, ステレオ"}},
        {}},
       "AVI",
       "mpeg4",
       "pcm_s16le",
       320},
      {"Windows Media",
       {{{"FormatType", "Windows Media Video 8"},
         {"FrameRate", "29.97"},
         {"CaptureSize", "320x240"},
         {"AudioBitrate", "64"},
         {"AudioFormat", "44.1KHz, 16bit, ステレオ"}},
        {{"Bitrate", 500}}},
       "WMV",
       "wmv2",
       "wmav2",
       320},
  };
  int n = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePreset(++n, c.preset);
    MakeGraph();
    AddRenderer();
    auto rec = Recording(n, c.what);
    ASSERT_EQ(rec->Begin(builder_, renderer_, sound_), S_OK);
    ASSERT_NO_FATAL_FAILURE(RunAndEnd(*rec, [] { Pump(2000); }));

    const std::string file = rec->PathBase() + "." + c.ext;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    using tvtest::Probe;
    const Probe p = tvtest::ProbeFile(file);
    EXPECT_EQ(Probe::Text(p.video, "codec_name"), c.videoCodec);
    EXPECT_EQ(Probe::Text(p.audio, "codec_name"), c.audioCodec);
    EXPECT_EQ(Probe::Number(p.video, "width"), c.width);
    const double duration = p.Seconds();
    EXPECT_GT(duration, 1.2);
    EXPECT_LT(duration, 3.5);
    EXPECT_EQ(ReadMovieInt(rec->PathBase() + ".INI", "recording", -1), 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
