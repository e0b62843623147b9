// The live TV graph on the simulated cards with the suite's renderer: the preview starts
// and pictures reach the renderer, a stop pauses and a start runs the same graph again, a
// rebuild makes a new one, a failed build disables the graph for good; the device table's
// section and settings, and the enable-flag word through the graph's states.
#include "tvengine/tests/tv_fixture.h"

#include "platform/dshow/device_interfaces.h"
#include "platform/hw/helper_library.h"

#include <algorithm>

#include <set>

namespace {

using namespace tvgraphtest;

TEST_F(TVGraphTest, StartPreviewsAndPicturesReachTheRenderer) {
  for (const char* model : {"1000TV", "1500TV", "mini"}) {
    SCOPED_TRACE(model);
    Cards({model});
    Make();
    Init();
    ASSERT_EQ(tv_->InitResult(), 0);
    ASSERT_EQ(tv_->Start2(), 0);
    EXPECT_EQ(tv_->State(), kTVGraphPreview);
    EXPECT_EQ(GraphState(), State_Running);
    EXPECT_EQ(engine_->ActiveSource(), kActiveLiveTV);
    EXPECT_FALSE(tv_->TunerName().empty()) << "the card's tuner is in the graph";
    ASSERT_TRUE(PumpUntil([&] { return Frames() >= 3; })) << "frames: " << Frames();
    EXPECT_EQ(log_.Count(kNotifyLiveTV), 1);
    EXPECT_EQ(log_.Count(kNotifyTVFlags), 1);
    EXPECT_EQ(play_.refreshes, std::vector<bool>{false});

    // What the renderer shows: the card's test picture, kept for a look.
    HBITMAP bmp = nullptr;
    ASSERT_EQ(Renderer()->GetCurrentImage(&bmp), S_OK);
    ASSERT_TRUE(bmp);
    const int w = bmp->header.biWidth, h = std::abs(bmp->header.biHeight);
    EXPECT_GT(w, 0);
    QImage image(bmp->bits.data(), w, h, ((w * 3 + 3) & ~3), QImage::Format_BGR888);
    const QImage shown = bmp->header.biHeight > 0 ? image.mirrored() : image.copy();
    const std::string png = pel::testkit::RootPath(std::string("live_") + model + ".png");
    EXPECT_TRUE(shown.save(QString::fromStdString(png)));
    // The test card's colour bars (a flat or missing picture has one colour there).
    std::set<QRgb> bars;
    for (int x = 0; x < w; x += w / 16) bars.insert(shown.pixel(x, h * 3 / 4));
    EXPECT_GE(bars.size(), 6u);
    if (std::string(model) == "mini") {
      EXPECT_EQ(w, 640) << "the preview pin takes the preview format";
      EXPECT_EQ(h, 480);
    }
    DeleteRendererBitmap(bmp);
    Reset();
  }
}

TEST_F(TVGraphTest, StopPausesAndStartRunsTheSameGraphAgain) {
  Cards({"mini"});
  Make();
  Init();
  ASSERT_EQ(tv_->Start2(), 0);
  IFilterGraph* graph = tv_->Graph();
  CComPtr<IVideoRendererControl> renderer = Renderer();
  ASSERT_TRUE(renderer);
  ASSERT_EQ(tv_->Stop2(), 0);
  EXPECT_EQ(tv_->State(), kTVGraphPreview) << "a stop keeps the state";
  EXPECT_EQ(GraphState(), State_Paused);
  EXPECT_EQ(engine_->EnableFlags() & Bit(EF_CaptureStill), 0u);
  BOOL enabled = TRUE;
  renderer->GetDisplayEnabled(&enabled);
  EXPECT_FALSE(enabled) << "the live picture is hidden";

  ASSERT_EQ(tv_->Start2(), 0);
  EXPECT_EQ(tv_->Graph(), graph) << "no rebuild";
  EXPECT_EQ(Renderer().Get(), renderer.Get());
  EXPECT_EQ(GraphState(), State_Running);
  renderer->GetDisplayEnabled(&enabled);
  EXPECT_TRUE(enabled);
  const DWORD before = Frames();
  EXPECT_TRUE(PumpUntil([&] { return Frames() > before + 2; }));
  EXPECT_EQ(log_.Count(kNotifyLiveTV), 3);
}

TEST_F(TVGraphTest, RebuildMakesANewGraphWithTheTunerInIt) {
  Cards({"1500TV"});
  Make();
  Init();
  ASSERT_EQ(tv_->Start2(), 0);
  ASSERT_EQ(tv_->ReBuildGraph2(), 0);
  EXPECT_EQ(tv_->State(), kTVGraphNotBuilt);
  ASSERT_EQ(tv_->Start2(), 0);
  EXPECT_EQ(tv_->State(), kTVGraphPreview);
  // The tuner came along with the capture filter into the new graph.
  CComPtr<IAMTVTuner> tuner;
  EXPECT_EQ(tv_->FindDeviceInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner)), S_OK);
  EXPECT_NE(tv_->EnableFlagsWord() & Bit(EFT_Channel), 0u);
  EXPECT_TRUE(PumpUntil([&] { return Frames() >= 2; }));
}

TEST_F(TVGraphTest, AFailedBuildDisablesTheGraphForGood) {
  Cards({"mini"});
  Make(/*withDisplay=*/false);  // nothing to render into
  Init();
  EXPECT_EQ(tv_->Start2(), 2);
  EXPECT_EQ(tv_->State(), kTVGraphFailed);
  EXPECT_EQ(play_.refreshes, std::vector<bool>{false});
  EXPECT_EQ(tv_->Start2(), 0) << "no second attempt";
  EXPECT_EQ(tv_->Stop2(), 0);
  EXPECT_EQ(tv_->RecLock2(), 0);
  EXPECT_EQ(tv_->StartRecording(RecordingChannelInfo{}), 0);
  EXPECT_EQ(tv_->State(), kTVGraphFailed);
  EXPECT_EQ(log_.Count(kNotifyLiveTV), 0);
}

TEST_F(TVGraphTest, TheDeviceTableSectionAndItsSettings) {
  struct Case {
    const char* model;
    const char* table;
    const char* section;
    LONG cableMin, antennaMax;
  } cases[] = {
      {"1500TV", kTable, "ELSA EX-VISION 1500TV", 13, 12},
      {"M111", kTable, "Default TVBoard", 20, 62},  // no section of its own
      {"M111", "[Other]\nCATVMin=30\n", "Default TVBoard", 13, 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Cards({c.model});
    Make();
    Init(c.table);
    EXPECT_EQ(tv_->InitResult(), 0);
    EXPECT_EQ(tv_->Section(), c.section);
    EXPECT_EQ(tv_->Ranges().cableMin, c.cableMin);
    EXPECT_EQ(tv_->Ranges().antennaMax, c.antennaMax);
    Reset();
  }
  // A table without sections, and no capture device at all.
  Cards({"mini"});
  Make();
  Init("; nothing\n");
  EXPECT_EQ(tv_->InitResult(), 2);
  Reset();
  Make();
  Init();
  EXPECT_EQ(tv_->InitResult(), 3);
}

TEST_F(TVGraphTest, AudioSettingsAndTheHelperLibraryNeedAnAudioCaptureDevice) {
  // The mini alone has no sound device of its own: its table keys are not read.
  Cards({"mini"});
  Make();
  Init();
  EXPECT_TRUE(tv_->AudioCaptureDevice().empty());
  EXPECT_TRUE(tv_->UseDirectSound()) << "AudioOutput=ANALOG not read";
  EXPECT_FALSE(tv_->ForceTuning());
  EXPECT_EQ(tv_->DriverCalls(), nullptr) << "HelperDll not loaded";
  Reset();

  // With the USB card's sound device in the machine they are.
  Cards({"mini", "600TV USB"});
  Make();
  Init();
  EXPECT_EQ(tv_->Section(), "ELSA EX-VISION mini") << "the first device with a section";
  EXPECT_EQ(tv_->AudioCaptureDevice(), "ELSA EX-VISION 600TV USB Audio Capture");
  EXPECT_FALSE(tv_->UseDirectSound());
  EXPECT_TRUE(tv_->ForceTuning());
  ASSERT_NE(tv_->DriverCalls(), nullptr) << "the mini's driver-call table";
  EXPECT_TRUE(tv_->DriverCalls()->setFMFrequency);
}

TEST_F(TVGraphTest, The1700TVDriverIsInitialisedOnceAndSetForThePreview) {
  // The USB card brings the sound device without which the helper library is not loaded.
  Cards({"1700TV", "600TV USB"});
  Make();
  Init("[ELSA EX-VISION 1700TV]\nVPAWait=0\nHelperDll=AverHelper1700.so\n");
  ASSERT_EQ(tv_->Section(), "ELSA EX-VISION 1700TV");
  ASSERT_TRUE(tv_->Helper().hwInit);
  pel::hw::CHelperLibrary same;
  ASSERT_EQ(same.Load(HelperDllPath(TablePath(), "AverHelper1700.so")), S_OK);
  auto count = same.Function<int(const char*)>("PelAverCallCount");
  ASSERT_TRUE(count);
  const int inits = count("AVER_HWInit");
  ASSERT_EQ(tv_->Start2(), 0);
  EXPECT_EQ(count("AVER_HWInit"), inits + 1);
  const auto calls = cards_[0]->DriverCalls();
  for (const char* call : {"AVER_SetStreamType(2)", "AVER_SetVideoBitRate(2000)", "AVER_SetVideoResolution(320, 240)"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  // Stopped and started again: the same driver load, no second initialisation.
  ASSERT_EQ(tv_->Stop2(), 0);
  ASSERT_EQ(tv_->Start2(), 0);
  EXPECT_EQ(count("AVER_HWInit"), inits + 1);
  EXPECT_TRUE(PumpUntil([&] { return Frames() >= 1; })) << "the encoder's preview, decoded";
}

TEST_F(TVGraphTest, TheEnableFlagsThroughTheStates) {
  Cards({"1500TV"});
  Make();
  Init();
  const DWORD select = Bit(EFT_RecModeSelect), start = Bit(EFT_RecStart), stop = Bit(EFT_RecStop),
              channel = Bit(EFT_Channel);
  struct Step {
    const char* what;
    std::function<void()> run;
    DWORD flags;
  } steps[] = {
      {"built and previewing", [&] { tv_->Start2(); }, select | start | channel},
      {"stopped", [&] { tv_->Stop2(); }, select},
      {"previewing again", [&] { tv_->Start2(); }, select | start | channel},
      {"recording locked", [&] { tv_->RecLock2(); }, stop},
      {"unlocked", [&] { tv_->RecUnlock2(); }, select | start | channel},
      {"a tick without a second language", [&] { tv_->OnTick(); }, select | start | channel},
  };
  for (const auto& s : steps) {
    s.run();
    EXPECT_EQ(tv_->EnableFlagsWord(), s.flags) << s.what;
    EXPECT_EQ(tv_->EnableFlagsWord() & Bit(EFT_TVLangNormal), 0u) << s.what;
  }
  EXPECT_EQ(play_.refreshes.back(), false);
  EXPECT_EQ(play_.refreshes[play_.refreshes.size() - 2], true) << "the lock clears the pause of playback";
}

}  // namespace
