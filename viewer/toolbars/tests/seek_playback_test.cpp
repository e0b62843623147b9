// The seek slider over the real player: a recording made by ffmpeg, played through the
// playback graph into an offscreen window; dragging the thumb seeks the player to the
// slider's time of the file, and the play time follows.
#include "engine/tests/player_fixture.h"

#include "viewer/toolbars/seek_slider.h"

#include <QTest>
#include <QVBoxLayout>

using namespace playtest;

namespace {

class SeekPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPlaybackModules(); }
};

TEST_F(SeekPlayback, DraggingSeeksThePlayerToTheSlidersTime) {
  const std::string clip = MakeClip("seek.mpg", 12);
  ASSERT_FALSE(clip.empty());
  const DWORD id = AddContent("seek", {clip});
  Viewer v;
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  v.player->Start(0);
  ASSERT_TRUE(v.player->HasGraph());
  v.player->Pause(false);
  v.Settle();

  PlayTimeModel model(&v.controller);
  SeekSlider slider(&model, nullptr);
  model.AddView(&slider);
  // A travel of 384 pixels: 128 slider values a pixel.
  slider.resize(384 + slider.ThumbRect().width(), 14);
  slider.show();
  model.Refresh();
  REFERENCE_TIME duration = 0;
  v.player->GetDuration(&duration);
  EXPECT_NEAR(duration / 1e7, ProbeDuration(clip), 0.5);
  ASSERT_EQ(model.Duration(), duration);

  const int thumb = slider.ThumbRect().width();
  // The very end (49152) is in the table of SliderValueToTime; a paused graph sought to its
  // last picture stands at the stream's end rather than at the duration.
  const long long values[] = {24576, 8192, 40960, 45056, 0};
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(slider.ThumbRect().left() + thumb / 2, 7));
  for (long long value : values) {
    SCOPED_TRACE(value);
    const int x = SliderThumbLeft(value, kSeekRange, slider.width(), thumb) + thumb / 2;
    QTest::mouseMove(&slider, QPoint(x, 7));
    ASSERT_EQ(slider.Value(), value);
    v.Settle();
    model.Refresh();
    const REFERENCE_TIME expected = SliderValueToTime(value, kSeekRange, duration);
    // The player stands at the slider's time (to a frame).
    EXPECT_NEAR(v.Position() / 1e7, expected / 1e7, 0.04);
    EXPECT_NEAR(model.Position() / 1e7, expected / 1e7, 0.04);
  }
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, slider.ThumbRect().center());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
