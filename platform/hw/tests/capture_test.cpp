// A simulated card in a filter graph: its capture pins to test sinks. The picture is
// the test card of the tuned channel (written as PNG files next to the test program for
// a person to look at), the sound the channel's tone; tuning through the tuner that a
// search upstream from the capture filter finds changes both; frames come at 29.97 a
// second on the graph clock.
#include "hw_sinks.h"

#include "platform/com/class_table.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/graph.h"
#include "platform/hw/noise_filter.h"
#include "platform/hw/sim_filters.h"
#include "platform/hw/test_card.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using namespace pel::hw;
using hwtest::CCaptureSink;

template <typename I, typename From>
CComPtr<I> Query(From* from) {
  CComPtr<I> p;
  if (from) from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

IPin* PinNamed(IBaseFilter* f, const char16_t* name) {
  IPin* p = nullptr;
  return SUCCEEDED(f->FindPin(name, &p)) ? p : nullptr;
}

// The frequency of the left channel's tone from its zero crossings (0 for silence).
double ToneOf(const std::vector<std::int16_t>& stereo, double rate) {
  size_t crossings = 0, frames = stereo.size() / 2;
  bool any = false;
  for (size_t i = 1; i < frames; ++i) {
    if (stereo[2 * i] != 0) any = true;
    if ((stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0)) ++crossings;
  }
  return any ? static_cast<double>(crossings) * rate / 2.0 / static_cast<double>(frames) : 0.0;
}

Yuv PixelAt(const std::vector<BYTE>& yuy2, int width, int x, int y) {
  const BYTE* p = &yuy2[(static_cast<size_t>(y) * width + (x & ~1)) * 2];
  return Yuv{p[(x & 1) * 2], p[1], p[3]};
}

class SimCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterCaptureGraphBuilder(), S_OK);
    card_ = std::make_shared<CSimCard>(*FindCardModel("1500TV"), 0, 0);
    card_->AddTvStation(1, "NHK G");
    card_->AddTvStation(3, "NHK E");
    card_->AddFmStation(8250, "NHK FM");
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    ASSERT_EQ(CreateCaptureFilter(card_, IBaseFilter::kIid, reinterpret_cast<void**>(&capture_)), S_OK);
    ASSERT_EQ(graph_->AddFilter(capture_, u"ELSA EX-VISION 1500TV Video Capture"), S_OK);
    video_.Attach(CCaptureSink::Create(MEDIATYPE_Video));
    audio_.Attach(CCaptureSink::Create(MEDIATYPE_Audio));
    ASSERT_EQ(graph_->AddFilter(video_.Get(), u"video sink"), S_OK);
    ASSERT_EQ(graph_->AddFilter(audio_.Get(), u"audio sink"), S_OK);
    ASSERT_EQ(builder_.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(builder_->SetFiltergraph(graph_), S_OK);
  }
  void TearDown() override {
    if (auto control = Query<IMediaControl>(graph_.Get())) control->Stop();
  }
  void ConnectAndRun() {
    CComPtr<IPin> v, a;
    v.Attach(PinNamed(capture_, u"Video Capture"));
    a.Attach(PinNamed(capture_, u"Audio Capture"));
    ASSERT_TRUE(v && a);
    ASSERT_EQ(graph_->ConnectDirect(v, video_->In(), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(a, audio_->In(), nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(Query<IMediaControl>(graph_.Get())->Run()));
  }
  // Waits until a sample that starts more than two buffers after now has arrived; returns
  // the number of samples before it.
  size_t WaitPast(CCaptureSink* sink, REFERENCE_TIME buffer) {
    REFERENCE_TIME now = 0;
    EXPECT_EQ(sink->StreamTime(&now), S_OK);
    for (size_t n = sink->Count() + 1;; ++n) {
      if (!sink->WaitSamples(n)) {
        ADD_FAILURE() << "no samples";
        return 0;
      }
      auto a = sink->Arrivals();
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start > now + 2 * buffer) return i;
      n = a.size();
    }
  }
  // The picture of a sample that started after now, and the tone of the sound from then on.
  std::vector<BYTE> FrameAfterNow() {
    WaitPast(video_.Get(), kNtscFrameTime);
    return video_->LastSample();
  }
  double ToneAfterNow() {
    const size_t from = WaitPast(audio_.Get(), CAudioBufferTime);
    EXPECT_TRUE(audio_->WaitSamples(from + 13));  // half a second
    return ToneOf(audio_->Pcm(from), 48000);
  }
  void WritePng(const std::vector<BYTE>& frame, const std::string& name) {
    const std::string raw = pel::testkit::RootPath(name + ".yuv");
    ASSERT_TRUE(pel::testkit::WriteFile(raw, std::string(frame.begin(), frame.end())));
    const std::string png = std::string(PEL_BINARY_DIR) + "/platform/hw/" + name + ".png";
    auto r = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s",
                                       "720x480", "-i", raw, "-frames:v", "1", png});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }

  static constexpr REFERENCE_TIME CAudioBufferTime = 400'000;
  std::shared_ptr<CSimCard> card_;
  CComPtr<IGraphBuilder> graph_;
  CComPtr<IBaseFilter> capture_;
  CComPtr<CCaptureSink> video_, audio_;
  CComPtr<ICaptureGraphBuilder2> builder_;
};

TEST_F(SimCapture, TuningChangesThePictureAndTheTone) {
  ConnectAndRun();
  // The tuner, TV audio and crossbar came along with the capture filter.
  CComPtr<IAMTVTuner> tuner;
  ASSERT_EQ(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture_, IAMTVTuner::kIid,
                                    reinterpret_cast<void**>(&tuner)),
            S_OK);
  CComPtr<IAMCrossbar> crossbar;
  ASSERT_EQ(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture_, IAMCrossbar::kIid,
                                    reinterpret_cast<void**>(&crossbar)),
            S_OK);
  CComPtr<IAMTVAudio> tvAudio;
  ASSERT_EQ(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture_, IAMTVAudio::kIid,
                                    reinterpret_cast<void**>(&tvAudio)),
            S_OK);
  ASSERT_EQ(tuner->put_CountryCode(81), S_OK);
  ASSERT_EQ(tuner->put_Mode(AMTUNER_MODE_TV), S_OK);

  struct Step {
    LONG channel;
    bool signal;
    double tone;
  } steps[] = {{1, true, 320}, {3, true, 360}, {5, false, 0}};
  std::vector<std::vector<BYTE>> frames;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.channel);
    ASSERT_EQ(tuner->put_Channel(s.channel, -1, -1), S_OK);
    LONG strength = -5;
    ASSERT_EQ(tuner->SignalPresent(&strength), S_OK);
    EXPECT_EQ(strength, s.signal ? AMTUNER_SIGNALPRESENT : AMTUNER_NOSIGNAL);
    frames.push_back(FrameAfterNow());
    ASSERT_EQ(frames.back().size(), 720u * 480 * 2);
    CSimCard::Signal expected;
    expected.present = s.signal;
    expected.channel = s.channel;
    const Yuv band = ChannelBandColour(expected), got = PixelAt(frames.back(), 720, 100, 10);
    EXPECT_EQ(got.y, band.y);
    EXPECT_EQ(got.u, band.u);
    EXPECT_EQ(got.v, band.v);
    EXPECT_NEAR(ToneAfterNow(), s.tone, 3.0);
    WritePng(frames.back(), "testcard_ch" + std::to_string(s.channel));
  }
  EXPECT_NE(frames[0], frames[1]);
  // Channels 1 and 3 have different bands; no signal has a grey one.
  EXPECT_NE(PixelAt(frames[0], 720, 100, 10).u, PixelAt(frames[1], 720, 100, 10).u);

  // FM: frequencies in Hz, the FM station's tone.
  ASSERT_EQ(tuner->put_Mode(AMTUNER_MODE_FM_RADIO), S_OK);
  ASSERT_EQ(tuner->put_Channel(82'500'000, -1, -1), S_OK);
  LONG strength = 0;
  ASSERT_EQ(tuner->SignalPresent(&strength), S_OK);
  EXPECT_EQ(strength, AMTUNER_SIGNALPRESENT);
  EXPECT_NEAR(ToneAfterNow(), 700, 3.0);

  // Back to TV channel 3 through the frequency property; the composite input shows no signal.
  ASSERT_EQ(tuner->put_Mode(AMTUNER_MODE_TV), S_OK);
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(tuner.Get());
  ASSERT_TRUE(ks);
  KSPROPERTY_TUNER_FREQUENCY_S f{};
  f.Frequency = 103'250'000;
  EXPECT_EQ(ks->Set(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, nullptr, 0, &f, sizeof f - 1), E_INVALIDARG);
  ASSERT_EQ(ks->Set(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, nullptr, 0, &f, sizeof f), S_OK);
  LONG channel = 0, vs = 0, as = 0;
  ASSERT_EQ(tuner->get_Channel(&channel, &vs, &as), S_OK);
  EXPECT_EQ(channel, 3);
  LONG related = 0, type = 0;
  ASSERT_EQ(crossbar->get_CrossbarPinInfo(TRUE, 1, &related, &type), S_OK);
  EXPECT_EQ(type, PhysConn_Video_Composite);
  ASSERT_EQ(crossbar->Route(0, 1), S_OK);
  EXPECT_EQ(ToneAfterNow(), 0.0);
  ASSERT_EQ(crossbar->Route(0, 0), S_OK);
  const std::vector<BYTE> back = FrameAfterNow();
  EXPECT_EQ(PixelAt(back, 720, 100, 10).u, PixelAt(frames[1], 720, 100, 10).u);
  // The second language of the TV audio.
  ASSERT_EQ(tvAudio->put_TVAudioMode(AMTVAUDIO_MODE_LANG_B), S_OK);
  EXPECT_NEAR(ToneAfterNow(), 540, 3.0);
}

TEST_F(SimCapture, DeliversAtTheNtscRateWithoutDrift) {
  ConnectAndRun();
  ASSERT_TRUE(video_->WaitSamples(1));
  std::this_thread::sleep_for(std::chrono::seconds(10));
  REFERENCE_TIME now = 0;
  ASSERT_EQ(video_->StreamTime(&now), S_OK);
  const auto a = video_->Arrivals();
  ASSERT_GT(a.size(), 290u);
  const REFERENCE_TIME origin = a[0].start;
  size_t late = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Frame i starts at i * 1001/30000 s from the first and is never delivered before its time.
    ASSERT_EQ(a[i].start - origin, NtscFrameStart(static_cast<std::int64_t>(i))) << i;
    ASSERT_GE(a[i].arrived, a[i].start) << i;
    // A loaded machine may hold the delivery thread back now and then, but the lag never builds
    // up: nearly every frame arrives within a frame time, and none half a second late.
    if (a[i].arrived - a[i].start >= kNtscFrameTime) ++late;
    ASSERT_LT(a[i].arrived - a[i].start, 5'000'000) << i;
  }
  EXPECT_LE(late, a.size() / 20);
  // As many frames as the clock says have passed, give or take what a held-back thread owes.
  const double expected = static_cast<double>(now - origin) * 30000.0 / 1001.0 / 1e7;
  EXPECT_NEAR(static_cast<double>(a.size()), expected, 1.0 + 0.5e7 / kNtscFrameTime);
  // The audio keeps time as well: 40 ms buffers.
  const auto s = audio_->Arrivals();
  ASSERT_GT(s.size(), 240u);
  EXPECT_NEAR(static_cast<double>(s.size()), static_cast<double>(now - s[0].start) / 400'000.0, 1.0);
}

TEST_F(SimCapture, TheNoiseReductionFilterSitsInTheVideoPath) {
  ASSERT_EQ(pel::hw::RegisterNoiseReductionFilter(), S_OK);
  CComPtr<IBaseFilter> noise;
  ASSERT_EQ(noise.CoCreateInstance(CLSID_AverNoiseReduction, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(graph_->AddFilter(noise, u"AVerMedia Noise Reduction Filter"), S_OK);
  CComPtr<IPin> v, in, out;
  v.Attach(PinNamed(capture_, u"Video Capture"));
  in.Attach(PinNamed(noise, u"Input"));
  out.Attach(PinNamed(noise, u"Output"));
  ASSERT_TRUE(v && in && out);
  ASSERT_EQ(graph_->ConnectDirect(v, in, nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(out, video_->In(), nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(Query<IMediaControl>(graph_.Get())->Run()));
  ASSERT_TRUE(video_->WaitSamples(5));
  // What does not move stays as it is.
  const auto frame = video_->LastSample();
  ASSERT_EQ(frame.size(), 720u * 480 * 2);
  const Yuv band = ChannelBandColour(card_->Current()), got = PixelAt(frame, 720, 100, 10);
  EXPECT_EQ(got.y, band.y);
  EXPECT_EQ(got.u, band.u);
  // Its control takes the algorithm and the three values and answers them back.
  auto control = Query<pel::hw::INoiseReductionControl>(noise.Get());
  ASSERT_TRUE(control);
  LONG values[4] = {-1, -1, -1, -1};
  ASSERT_EQ(control->GetParameters(&values[0], &values[1], &values[2], &values[3]), S_OK);
  EXPECT_EQ(values[0], 2);
  ASSERT_EQ(control->SetParameters(0, 0, 0, 0), S_OK);
  ASSERT_EQ(control->GetParameters(&values[0], &values[1], &values[2], &values[3]), S_OK);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(control->GetParameters(nullptr, &values[1], &values[2], &values[3]), E_POINTER);
}

TEST_F(SimCapture, StreamConfigAndPictureControls) {
  CComPtr<IPin> v;
  v.Attach(PinNamed(capture_, u"Video Capture"));
  ASSERT_TRUE(v);
  CComPtr<IAMStreamConfig> config = Query<IAMStreamConfig>(v.Get());
  ASSERT_TRUE(config);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(size, 128);
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(config->GetStreamCaps(2, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_EQ(caps.MinFrameInterval, kNtscFrameTime);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, 352);
  ASSERT_EQ(config->SetFormat(mt), S_OK);
  DeleteMediaType(mt);
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biHeight, 240);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_YUY2);
  reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth = 721;
  EXPECT_EQ(config->SetFormat(mt), VFW_E_TYPE_NOT_ACCEPTED);
  mt->cbFormat = 8;  // too short a format block
  EXPECT_EQ(config->SetFormat(mt), VFW_E_TYPE_NOT_ACCEPTED);
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  DeleteMediaType(mt);
  EXPECT_EQ(config->GetStreamCaps(4, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(pel::PinCategory(v), PIN_CATEGORY_CAPTURE);

  CComPtr<IAMVideoProcAmp> procAmp = Query<IAMVideoProcAmp>(capture_.Get());
  ASSERT_TRUE(procAmp);
  LONG min = 0, max = 0, step = 0, def = 0, flags = 0;
  ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &def, &flags), S_OK);
  EXPECT_EQ(max, 255);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 256, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Gamma, 1, VideoProcAmp_Flags_Manual), E_PROP_ID_UNSUPPORTED);
  ASSERT_EQ(procAmp->Set(VideoProcAmp_Brightness, 200, VideoProcAmp_Flags_Manual), S_OK);
  LONG value = 0;
  ASSERT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 200);

  // The picture follows the brightness: the bars are lighter than at the default.
  CTestCard card(720, 480);
  std::vector<BYTE> a(720 * 480 * 2), b(a.size());
  CSimCard::Signal s = card_->Current();
  ASSERT_TRUE(s.present);
  card.Draw(b.data(), 720 * 2, s, 0);
  s.procAmp[0] = 128;
  card.Draw(a.data(), 720 * 2, s, 0);
  EXPECT_GT(PixelAt(b, 720, 700, 330).y, PixelAt(a, 720, 700, 330).y);
  // Motion: the square moves from frame to frame.
  card.Draw(b.data(), 720 * 2, s, 1);
  EXPECT_NE(SquareX(720, 0), SquareX(720, 1));
  EXPECT_NE(a, b);
}

}  // namespace
