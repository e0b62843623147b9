// The TV graph's recording operations without a recording: what they answer before one
// started and without a graph, and that a preview's tick never splits anything.
#include "tvengine/tests/tv_fixture.h"

namespace {

using namespace tvgraphtest;

TEST_F(TVGraphTest, RecordingQueriesWithoutARecording) {
  Cards({"mini"});
  Make();
  Init();
  EXPECT_EQ(tv_->StartRecording(RecordingChannelInfo{}), 2) << "no graph yet";
  EXPECT_EQ(tv_->State(), kTVGraphNotBuilt);
  ASSERT_EQ(tv_->Start2(), 0);

  std::string text = "unchanged";
  EXPECT_EQ(tv_->GetRecordingFolder(text), 8);
  EXPECT_EQ(tv_->GetRecordingFileName(text), 8);
  EXPECT_EQ(tv_->GetRecordingInfoPath(text), 8);
  EXPECT_EQ(text, "unchanged");
  VideoFileEntry entry;
  EXPECT_EQ(tv_->ReadRecordingInfo(entry), 1);
  bool recording = true;
  LONGLONG seconds = -1;
  EXPECT_EQ(tv_->GetRecordingElapsed(recording, seconds), 0);
  EXPECT_FALSE(recording);
  EXPECT_EQ(seconds, 0);

  // The preview's tick only watches the sound; the state and flags stay.
  const DWORD flags = tv_->EnableFlagsWord();
  tv_->OnTick();
  EXPECT_EQ(tv_->State(), kTVGraphPreview);
  EXPECT_EQ(tv_->EnableFlagsWord(), flags);
}

TEST_F(TVGraphTest, ARecordingThatCannotStartLeavesThePreviewRunning) {
  // The mini has no sound device of its own and none is in the machine: nothing to record
  // the sound from.
  Cards({"mini"});
  Make();
  Init();
  ASSERT_EQ(tv_->Start2(), 0);
  log_.codes.clear();
  RecordingChannelInfo info;
  info.preset.inputType = Input_Antenna;
  info.preset.inputNumber = 13;
  EXPECT_EQ(tv_->StartRecording(info), 6);
  EXPECT_EQ(tv_->State(), kTVGraphPreview);
  EXPECT_EQ(log_.codes, (std::vector<DWORD>{kNotifyRecording, kNotifyTVFlags}));
  EXPECT_EQ(tv_->EnableFlagsWord() & (Bit(EFT_RecStart) | Bit(EFT_RecStop)), Bit(EFT_RecStart));
  bool recording = true;
  LONGLONG seconds = 0;
  tv_->GetRecordingElapsed(recording, seconds);
  EXPECT_FALSE(recording);
  EXPECT_EQ(GraphState(), State_Running);
  // The sound of the preview is rendered again too.
  CComPtr<IBaseFilter> sound;
  ASSERT_EQ(tv_->Graph()->FindFilterByName(u"Audio Render", &sound), S_OK);
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(sound->EnumPins(&pins), S_OK);
  CComPtr<IPin> in, to;
  ASSERT_EQ(pins->Next(1, &in, nullptr), S_OK);
  EXPECT_EQ(in->ConnectedTo(&to), S_OK);
  const DWORD before = Frames();
  EXPECT_TRUE(PumpUntil([&] { return Frames() > before + 2; })) << "the preview goes on";
}

}  // namespace
