// The 1000TV, 1500TV and miniHW on their simulated cards, as the recorder drives them: the
// factory finds each by the device table, the live picture shows the tuned channel's test
// card (PNG files next to the test program, engine/capture_<model>_ch<n>.png, for a person
// to look at), the recording road delivers the channel's picture and tone to the pins a
// recording format takes, Tune answers the tuner's result else the crossbar's, and the
// helper library sees the calls of start and stop in order.
#include "engine/devices/capture_device_base.h"
#include "engine/devices/device_1000tv.h"
#include "engine/graph/device_lookup.h"
#include "engine/player/playback_graph.h"
#include "engine/tests/device_env.h"
#include "engine/tests/device_pictures.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "foundation/record_request.h"
#include "interface/record_settings.h"
#include "platform/hw/test_card.h"
#include "platform/hw/tests/hw_sinks.h"

#include <QApplication>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using devtest::DeviceTest;
using hwtest::CCaptureSink;
using namespace devtest::pictures;

struct Model {
  const char* key;
  const char* table;
  bool aver1500;  // the 1500TV family's helper library (calls with the capture filter)
};
constexpr Model kModels[] = {
    {"1000TV", "ELSA EX-VISION 1000TV", false},
    {"1500TV", "ELSA EX-VISION 1500TV", true},
    {"miniHW", "ELSA EX-VISION miniHW", true},
};

pel::hw::Yuv PixelAt(const std::vector<BYTE>& yuy2, int width, int x, int y) {
  const BYTE* p = &yuy2[(static_cast<size_t>(y) * width + (x & ~1)) * 2];
  return {p[(x & 1) * 2], p[1], p[3]};
}

// The frequency of the left channel's tone from its zero crossings (0 for silence).
double ToneOf(const std::vector<std::int16_t>& stereo, double rate) {
  size_t crossings = 0, frames = stereo.size() / 2;
  bool any = false;
  for (size_t i = 1; i < frames; ++i) {
    if (stereo[2 * i] != 0) any = true;
    if ((stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0)) ++crossings;
  }
  return any && frames ? static_cast<double>(crossings) * rate / 2.0 / static_cast<double>(frames) : 0.0;
}

// Half a second of sound that began after the call.
double ToneAfterNow(CCaptureSink* audio) {
  const size_t from = audio->Count() + 4;
  EXPECT_TRUE(audio->WaitSamples(from + 13));
  return ToneOf(audio->Pcm(from), 48000);
}

std::vector<BYTE> PictureAfterNow(CCaptureSink* video) {
  EXPECT_TRUE(video->WaitSamples(video->Count() + 3));
  return video->LastSample();
}

class CardModels : public DeviceTest {};

TEST_F(CardModels, FactoryLivePictureRecordingRoadAndTune) {
  for (const Model& m : kModels) AddCard(m.key);
  for (size_t i = 0; i < std::size(kModels); ++i) {
    const Model& m = kModels[i];
    SCOPED_TRACE(m.key);
    auto card = cards_[i];
    int result = -1;
    std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(*card), result, 0, false));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(device->GetBoardName(), m.table);
    EXPECT_EQ(device->GetModelName(), m.table);
    EXPECT_TRUE(device->GetDeviceTablePath().ends_with("HWSET.INI"));

    // The live picture on channel 3, then channel 1.
    HRESULT tuned = E_FAIL;
    ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 3, &tuned), S_OK);
    EXPECT_EQ(tuned, S_OK);
    EXPECT_EQ(device->GetCaptureFilterName(), std::string(m.table) + " Video Capture");
    const std::string dir = std::string(PEL_BINARY_DIR) + "/engine/capture_" + m.key;
    ExpectNear(GrabRenderer(device.get(), dir + "_ch3.png", 100, 10), ToRgb(Band(3)));
    CCaptureDevice* base = device->GetCaptureDevice();
    EXPECT_EQ(base->Tune(Input_Antenna, 1, base->ForceTuning()), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ExpectNear(GrabRenderer(device.get(), dir + "_ch1.png", 100, 10), ToRgb(Band(1)));
    // The tuner's refusal wins over the crossbar's success; without a tuner step the crossbar's answer.
    EXPECT_EQ(base->Tune(Input_Antenna, 99, true), E_INVALIDARG);
    EXPECT_EQ(base->Tune(Input_Video, 1, true), S_OK);
    EXPECT_EQ(card->Current().videoInputType, PhysConn_Video_Composite);
    capdev::StopPreview(device.get(), 1);
    EXPECT_FALSE(device->HasCaptureFilter());

    // The recording road with software encoding: the format's pins carry the channel.
    CRecordSettings settings;
    settings.formatType = "MPEG2 Video";
    settings.width = 720, settings.height = 480, settings.frameRate = "29.97";
    ASSERT_EQ(device->BuildRecordGraph(1, settings.formatType), S_OK);
    device->SetRecordFormat(settings);
    device->RenderStream(true, 48000, 16, false);
    ASSERT_EQ(device->ConnectPreview(1, false), S_OK);
    CComPtr<CCaptureSink> video, audio;
    video.Attach(CCaptureSink::Create(MEDIATYPE_Video));
    audio.Attach(CCaptureSink::Create(MEDIATYPE_Audio));
    ASSERT_EQ(base->AddFilter(video.Get(), u"video sink"), S_OK);
    ASSERT_EQ(base->AddFilter(audio.Get(), u"audio sink"), S_OK);
    ASSERT_NE(device->GetVideoOutPin(), nullptr);
    ASSERT_NE(device->GetAudioOutPin(), nullptr);
    ASSERT_EQ(base->Graph()->ConnectDirect(device->GetVideoOutPin(), video->In(), nullptr), S_OK);
    ASSERT_EQ(base->Graph()->ConnectDirect(device->GetAudioOutPin(), audio->In(), nullptr), S_OK);
    ASSERT_EQ(base->Tune(Input_Antenna, 3, true), S_OK);
    ASSERT_EQ(base->SetState(2), S_OK);
    for (LONG channel : {3L, 1L}) {
      SCOPED_TRACE(channel);
      ASSERT_EQ(base->Tune(Input_Antenna, channel, true), S_OK);
      EXPECT_NEAR(ToneAfterNow(audio.Get()), pel::hw::ToneFrequency(channel, false), 3.0);
      const std::vector<BYTE> picture = PictureAfterNow(video.Get());
      ASSERT_EQ(picture.size(), 720u * 480 * 2);
      const pel::hw::Yuv got = PixelAt(picture, 720, 100, 10), want = Band(channel);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.u, want.u);
      EXPECT_EQ(got.v, want.v);
    }
    capdev::StopPreview(device.get(), 1);
    EXPECT_FALSE(device->HasCaptureFilter());
  }
}

// The helper library's calls of start and stop, as the simulated card records them.
TEST_F(CardModels, HelperCallsOfStartAndStop) {
  auto tv1500 = AddCard("1500TV");
  auto tv1000 = AddCard("1000TV");
  const std::string lib1500 = pel::testkit::RootPath("install/AverHelper1500.so");
  void* h = dlopen(lib1500.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto count = reinterpret_cast<int (*)(const char*)>(dlsym(h, "PelAverCallCount"));
  ASSERT_NE(count, nullptr);
  const int inits = count("AVER_HWInit"), bridges = count("AVER_SetCardBusBridgeReg");
  {
    int result = -1;
    std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(*tv1500), result, 0, false));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(count("AVER_HWInit"), inits + 1) << "the simulated card is ready at once";
    EXPECT_EQ(count("AVER_SetCardBusBridgeReg"), bridges + 1);
    ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 1), S_OK);
    const std::vector<std::string> start = {"AVER_SetAudioCaptureBitPerSample(16)",
                                            "AVER_SetAudioCaptureSampleRate(48000)", "AVER_SetVolume(0)"};
    EXPECT_EQ(tv1500->DriverCalls(), start);
    capdev::StopPreview(device.get(), 1);
    // A recording in hardware MPEG-2 at 44.1 kHz.
    ASSERT_EQ(device->BuildRecordGraph(1, "HWMPEG2 Video"), S_OK);
    EXPECT_EQ(device->RenderStream(false, 44100, 16, true), S_OK);
    EXPECT_EQ(device->SetYCSeparation(0), true);
    EXPECT_EQ(device->GetYCSeparation(), 0);
    EXPECT_EQ(device->SetGhostReducer(true), true);
    EXPECT_EQ(device->GetGhostReducer(), 1);
    capdev::StopPreview(device.get(), 1);
    std::vector<std::string> all = start;
    for (const char* c : {"AVER_SetAudioCaptureBitPerSample(16)", "AVER_SetAudioCaptureSampleRate(44100)",
                          "AVER_SetVolume(0)", "AVER_Set3DYC(0)", "AVER_Get3DYC()", "AVER_SetGhostReducer(1)",
                          "AVER_GetGhostReducer()"})
      all.push_back(c);
    EXPECT_EQ(tv1500->DriverCalls(), all);
    // Without a capture filter a driver call is not made (4), and nothing reaches the card.
    EXPECT_FALSE(device->SetGhostReducer(false));
    EXPECT_EQ(device->GetGhostReducer(), 2);
    EXPECT_EQ(tv1500->DriverCalls(), all);
  }
  dlclose(h);
  {
    int result = -1;
    std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(devtest::VideoPath(*tv1000), result, 0, false));
    ASSERT_EQ(result, 0);
    auto* d1000 = dynamic_cast<CDevice1000TV*>(device.get());
    ASSERT_NE(d1000, nullptr);
    EXPECT_TRUE(d1000->Binding().Ready());
    ASSERT_EQ(capdev::StartPreview(device.get(), 1, Input_Antenna, 1), S_OK);
    // Y/C separation 2 follows the routed input: 1 with the tuner, 3 with S-video.
    EXPECT_TRUE(device->SetYCSeparation(2));
    ASSERT_EQ(device->GetCaptureDevice()->Tune(Input_SVideo, 0, true), S_OK);
    EXPECT_TRUE(device->SetYCSeparation(2));
    EXPECT_TRUE(device->SetGhostReducer(true));
    EXPECT_FALSE(device->SetYCSeparation(7));
    capdev::StopPreview(device.get(), 1);
    const std::vector<std::string> want = {"AVER_SetYCSeparation(1)", "AVER_SetYCSeparation(3)",
                                           "AVER_SetGhostReducer(1)"};
    EXPECT_EQ(tv1000->DriverCalls(), want);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
