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

}  // namespace
