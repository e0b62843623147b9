// The TV graph's device controls on a simulated card in a running preview: inputs chosen
// before the graph exists, tuning that leaves a tuned channel alone, crossbar routes per
// input, the bilingual sound mode, the picture controls and the live display modes.
#include "tvengine/tests/tv_fixture.h"

namespace {

using namespace tvgraphtest;

class TVControls : public TVGraphTest {
 protected:
  void Start(const char* model = "mini") {
    Cards({model});
    Make();
    Init();
    ASSERT_EQ(tv_->Start2(), 0);
  }
  CSimCard& Card() { return *cards_.front(); }
};

TEST_F(TVControls, AnInputChosenBeforeTheGraphIsAppliedAtTheStart) {
  Cards({"mini"});
  Make();
  Init();
  EXPECT_EQ(tv_->SetInput(Input_Cable, 13), 0);
  EXPECT_EQ(tv_->PendingInputType(), Input_Cable);
  EXPECT_EQ(Card().Channel(), 1) << "nothing reaches the device yet";
  ASSERT_EQ(tv_->Start2(), 0);
  EXPECT_EQ(Card().Channel(), 13);
  EXPECT_EQ(Card().InputType(), TunerInputCable);
  EXPECT_TRUE(Card().Current().present) << "station 13 is on the picture";

  // In the running graph: a channel outside the plan is refused and not remembered.
  EXPECT_EQ(tv_->SetInput(Input_Antenna, 99), 6);
  EXPECT_EQ(tv_->PendingInputType(), Input_Cable);
  EXPECT_EQ(tv_->PendingInputChannel(), 13u);
  EXPECT_EQ(tv_->SetInput(Input_Antenna, 1), 0);
  EXPECT_EQ(Card().Channel(), 1);
  EXPECT_EQ(Card().InputType(), TunerInputAntenna);
}

TEST_F(TVControls, TuningWithoutForceLeavesATunedChannelAlone) {
  Start();
  ASSERT_EQ(tv_->Tune(13, TunerInputAntenna, AMTUNER_MODE_TV, false), S_OK);
  struct Case {
    LONG channel;
    bool force;
    int puts;  // put_Channel calls
  } cases[] = {{13, false, 0}, {13, true, 1}, {14, false, 1}, {14, false, 0}};
  for (const auto& c : cases) {
    const int before = Card().ChannelPuts();
    EXPECT_EQ(tv_->Tune(c.channel, TunerInputAntenna, AMTUNER_MODE_TV, c.force), S_OK);
    EXPECT_EQ(Card().ChannelPuts() - before, c.puts) << c.channel << (c.force ? " forced" : "");
    EXPECT_EQ(Card().Channel(), c.channel);
  }
  EXPECT_EQ(tv_->Tune(1, -1, AMTUNER_MODE_TV, false), E_INVALIDARG);
}

TEST_F(TVControls, EachInputHasItsCrossbarRoute) {
  Start();
  // The simulated crossbar's inputs: 0 tuner video, 1 composite, 2 S-video, 3 tuner audio,
  // 4 and 5 line audio; outputs 0 video decoder, 1 audio decoder.
  struct Case {
    INPUT_TYPE type;
    LONG value;
    LONG video, audio;
  } cases[] = {{Input_Video, 0, 1, 4},
               {Input_SVideo, 0, 2, 4},
               {Input_FM, 82'500'000, 2, 5},
               {Input_Antenna, 3, 0, 3},
               {Input_Cable, 20, 0, 3}};
  for (bool force : {false, true}) {
    for (const auto& c : cases) {
      EXPECT_EQ(tv_->SelectInput(c.type, c.value, force), S_OK) << c.type;
      EXPECT_EQ(Card().RoutedTo(0), c.video) << c.type;
      EXPECT_EQ(Card().RoutedTo(1), c.audio) << c.type;
    }
  }
  EXPECT_EQ(Card().Mode(), AMTUNER_MODE_TV);
  EXPECT_EQ(tv_->SelectInput(Input_FM, 82'500'000, false), S_OK);
  EXPECT_EQ(Card().Mode(), AMTUNER_MODE_FM_RADIO);
  EXPECT_EQ(Card().Channel(), 8250) << "FM in 10 kHz units";
  EXPECT_EQ(tv_->SelectInput(Input_Preset, 5, false), S_OK) << "nothing to do";
  EXPECT_EQ(tv_->Route(0, false, 0), E_INVALIDARG);
}

TEST_F(TVControls, WithoutAGraphTheControlsHaveNothingToAct) {
  Cards({"mini"});
  Make();
  Init();
  EXPECT_EQ(tv_->Route(PhysConn_Video_Tuner, true, 0), E_NOINTERFACE);
  EXPECT_EQ(tv_->Tune(1, TunerInputAntenna, AMTUNER_MODE_TV, true), E_NOINTERFACE);
  EXPECT_EQ(tv_->Picture().ApplyAll(), 5) << "no capture filter";
  EXPECT_EQ(tv_->PutTVLang(TVL_Sub), 0) << "remembered";
  ASSERT_EQ(tv_->Start2(), 0);
  EXPECT_EQ(Card().TvAudioMode(), AMTVAUDIO_MODE_LANG_B) << "the remembered mode at the start";
}

TEST_F(TVControls, TheBilingualSoundMode) {
  Start();
  log_.codes.clear();
  struct Case {
    LONG mode;
    int result;
    LONG device;  // what the card holds afterwards
  } cases[] = {
      {TVL_Sub, 0, AMTVAUDIO_MODE_LANG_B},
      {TVL_Main, 0, AMTVAUDIO_MODE_LANG_A},
      {TVL_Normal, 0, AMTVAUDIO_MODE_STEREO},
      // The table's TVAudioDual is 0 by default: 0 goes to the device, which refuses it.
      {TVL_Dual, 6, AMTVAUDIO_MODE_STEREO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv_->PutTVLang(c.mode), c.result) << c.mode;
    EXPECT_EQ(Card().TvAudioMode(), c.device) << c.mode;
  }
  EXPECT_EQ(log_.Count(kNotifyTVFlags), 3) << "each accepted mode";
  EXPECT_EQ(tv_->GetMappedSoundMode(TVL_Dual), 0);
  // The stations here have no second language: the selection reads as normal sound.
  bool second = true;
  EXPECT_EQ(tv_->GetCurrentTVLangMode(second), 0);
  EXPECT_FALSE(second);
  TVLang_Mode mode = TVL_Dual;
  tv_->GetTVLang(mode);
  EXPECT_EQ(mode, TVL_Normal);
}

TEST_F(TVControls, PictureControlsKeepTheDialogsValuesAndApplyAllRestoresDefaults) {
  Start();
  const auto& r = tv_->Picture().GetRanges();
  for (int p = 0; p < CPictureControls::kProperties; ++p) {
    EXPECT_EQ(r[p].supported, p < 5) << p;  // the card offers the first five
  }
  EXPECT_EQ(r[VideoProcAmp_Hue].min, -128);
  EXPECT_EQ(r[VideoProcAmp_Hue].max, 127);

  EXPECT_EQ(tv_->Picture().SetValue(VideoProcAmp_Brightness, 200), 0);
  LONG v = 0;
  EXPECT_EQ(tv_->Picture().GetValue(VideoProcAmp_Brightness, v), 0);
  EXPECT_EQ(v, 200);
  EXPECT_EQ(tv_->Picture().SetValue(VideoProcAmp_Brightness, 200), 0) << "equal: nothing to set";
  EXPECT_NE(tv_->Picture().SetValue(VideoProcAmp_Gamma, 3), 0) << "not offered";
  EXPECT_EQ(tv_->Picture().Apply(1), 0);
  EXPECT_EQ(Card().Current().procAmp[VideoProcAmp_Brightness], 200) << "the dialog's value stays";
  EXPECT_EQ(tv_->Picture().Apply(0), 0);
  EXPECT_EQ(Card().Current().procAmp[VideoProcAmp_Brightness], 128) << "all back to the defaults";
}

TEST_F(TVControls, LiveDisplayModes) {
  Start();
  auto renderer = Renderer();
  ASSERT_TRUE(renderer);
  struct Case {
    int mode;
    BOOL enabled;
  } cases[] = {{1, FALSE}, {2, TRUE}, {0, TRUE}, {1, FALSE}, {7, TRUE}};
  for (const auto& c : cases) {
    tv_->SetLiveDisplayMode(c.mode);
    BOOL enabled = !c.enabled;
    renderer->GetDisplayEnabled(&enabled);
    EXPECT_EQ(enabled, c.enabled) << c.mode;
  }
}

}  // namespace
