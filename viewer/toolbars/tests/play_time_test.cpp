// The play time: slider values to times and back, the play-time text, the planned length
// of a recording, the model's views, and the seek slider under the mouse: dragging and
// paging seek the player, and refreshes do not move a held thumb.
#include "fakes.h"
#include "test_skin.h"
#include "viewer/toolbars/seek_slider.h"

#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

using testskin::App;
constexpr REFERENCE_TIME kSecond = 10000000;

TEST(PlayTime, SliderValueToTime) {
  const REFERENCE_TIME hour = 3600 * kSecond;
  struct Case {
    long long value;
    REFERENCE_TIME duration, time;
  } cases[] = {
      {0, hour, 0},
      {1, hour, hour / 49152},                 // 732421 (73.2 ms), truncated
      {24576, hour, hour / 2},
      {49151, hour, hour - hour / 49152 - 1},  // 3599.9267578125 s, truncated
      {49152, hour, hour},
      {49153, hour, hour},                     // beyond the range: the end
      {1000000, hour, hour},
      {-1, hour, 0},                           // before the range: the start
      {24576, 0, 0},                           // zero duration
      {49152, 0, 0},
      {24576, -5, 0},
      {49152, 1000000000, 1000000000},         // a duration the player cannot read: 100 s
      {12288, 1000000000, 250000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " of " << c.duration);
    EXPECT_EQ(SliderValueToTime(c.value, kSeekRange, c.duration), c.time);
  }
  EXPECT_EQ(SliderValueToTime(10, 0, hour), 0);  // an empty range
}

TEST(PlayTime, TimeToSliderValue) {
  struct Case {
    REFERENCE_TIME position, duration;
    long long value;
  } cases[] = {
      {0, 100 * kSecond, 0},          {50 * kSecond, 100 * kSecond, 24576}, {100 * kSecond, 100 * kSecond, 49152},
      {150 * kSecond, 100 * kSecond, 49152}, {-kSecond, 100 * kSecond, 0},  {10 * kSecond, 0, 0},
      {1, 3, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " of " << c.duration);
    EXPECT_EQ(TimeToSliderValue(c.position, c.duration, kSeekRange), c.value);
  }
}

TEST(PlayTime, FormatTime) {
  struct Case {
    REFERENCE_TIME position, duration;
    const char* text;
  } cases[] = {
      {(3600 + 2 * 60 + 3) * kSecond, 2 * 3600 * kSecond, "01:02:03/02:00:00"},
      {599 * kSecond / 10, 100 * kSecond, "00:00:59/00:01:40"},  // 59.9 s: seconds truncated
      {0, 0, "00:00:00/00:00:00"},
      {-kSecond, kSecond - 1, "00:00:00/00:00:00"},
      {(99 * 3600 + 59 * 60 + 59) * kSecond, 100 * 3600 * kSecond, "99:59:59/100:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPlayTime(c.position, c.duration), c.text);
}

TEST(PlayTime, PlannedLength) {
  const COleDateTimeSpan limit(0, 1, 30, 0);
  const COleDateTime start(2026, 12, 19, 20, 0, 0), end(2026, 12, 19, 21, 15, 0);
  COleDateTime none;
  none.SetStatus(COleDateTime::null);
  EXPECT_EQ(PlannedLength(limit, COleDateTime(0.0), start), limit);
  EXPECT_EQ(PlannedLength(limit, end, start).GetTotalMinutes(), 75);
  EXPECT_EQ(PlannedLength(limit, end, none), limit);
  PlayTimeModel model(nullptr);
  model.SetRecordingLimit(limit);
  EXPECT_EQ(model.GetPlannedLength(), limit);
}

struct CountingView : IPlayTimeView {
  int changed = 0, reset = 0;
  void OnTimeChanged() override { ++changed; }
  void OnTimeReset() override { ++reset; }
};

TEST(PlayTimeModel, ViewsOnceEachAndTheExceptedOneIsSkipped) {
  tbfake::Player player;
  player.position = 30 * kSecond;
  player.duration = 120 * kSecond;
  tbfake::Controller controller;
  controller.player = &player;
  PlayTimeModel model(&controller);
  CountingView a, b;
  model.AddView(&a);
  model.AddView(&a);
  model.AddView(&b);
  EXPECT_EQ(model.Views().size(), 2u);
  model.Refresh(&b);
  EXPECT_EQ(a.changed, 1);
  EXPECT_EQ(b.changed, 0);
  EXPECT_EQ(model.FormatTime(), "00:00:30/00:02:00");
  EXPECT_EQ(model.GetSliderPosition(kSeekRange), 12288);
  model.NotifyReset();
  EXPECT_EQ(a.reset, 1);
  EXPECT_EQ(b.reset, 1);
  model.SeekTo(36864, kSeekRange, &a);
  EXPECT_EQ(player.seeks.back(), (std::pair<ULONG, ULONG>(36864, 49152)));
  EXPECT_EQ(model.Position(), 90 * kSecond);
  EXPECT_EQ(a.changed, 1);
  EXPECT_EQ(b.changed, 1);
}

TEST(PlayTimeModel, WithoutPlayerNothingIsSeekedAndTimesStay) {
  tbfake::Controller controller;
  PlayTimeModel model(&controller);
  CountingView a;
  model.AddView(&a);
  model.SeekTo(100, kSeekRange);
  model.Refresh();
  EXPECT_EQ(a.changed, 1);
  EXPECT_EQ(model.FormatTime(), "00:00:00/00:00:00");
}

struct SliderRig {
  SliderRig() {
    App();
    skin.images[kSliderBackground] = QImage(8, 14, QImage::Format_RGB32);
    skin.images[kSliderBackground].fill(QColor(0x30, 0x30, 0x38));
    skin.images[kSliderLeftEnd] = QImage(4, 14, QImage::Format_RGB32);
    skin.images[kSliderRightEnd] = QImage(4, 14, QImage::Format_RGB32);
    skin.images[kSliderThumb] = QImage(10, 14, QImage::Format_RGB32);
    skin.images[kSliderThumb].fill(QColor(0xE0, 0xE0, 0xF0));
    player.duration = 600 * kSecond;
    player.state = PS_Play;
    controller.player = &player;
    slider = std::make_unique<SeekSlider>(&model, skin.Loader());
    model.AddView(slider.get());
    slider->resize(410, 14);
    slider->show();
  }
  // The thumb's middle (10 pixels wide: left + 5).
  QPoint ThumbCentre() const { return {slider->ThumbRect().left() + 5, 7}; }

  testskin::Skin skin;
  tbfake::Player player;
  tbfake::Controller controller;
  PlayTimeModel model{&controller};
  std::unique_ptr<SeekSlider> slider;
};

TEST(SeekSlider, FollowsTheModel) {
  SliderRig rig;
  EXPECT_EQ(rig.slider->height(), 14);
  rig.player.position = 150 * kSecond;
  rig.model.Refresh();
  EXPECT_EQ(rig.slider->Value(), 12288);
  EXPECT_EQ(rig.slider->ThumbRect(), QRect(100, 0, 10, 14));  // travel 400 pixels
}

TEST(SeekSlider, DraggingSeeksThePlayerAndRefreshesDoNotMoveTheThumb) {
  SliderRig rig;
  QTest::mousePress(rig.slider.get(), Qt::LeftButton, {}, rig.ThumbCentre());
  EXPECT_TRUE(rig.slider->IsDragging());
  // Thumb centre to x = 205: the middle of the 400-pixel travel.
  QTest::mouseMove(rig.slider.get(), QPoint(205, 7));
  ASSERT_FALSE(rig.player.seeks.empty());
  EXPECT_EQ(rig.player.seeks.back(), (std::pair<ULONG, ULONG>(24576, 49152)));
  EXPECT_EQ(rig.player.position, SliderValueToTime(24576, kSeekRange, rig.player.duration));
  EXPECT_EQ(rig.player.position, 300 * kSecond);

  // The player moves on meanwhile; the held thumb stays where the user holds it.
  rig.player.position = 10 * kSecond;
  rig.model.Refresh();
  EXPECT_EQ(rig.slider->Value(), 24576);
  QTest::mouseMove(rig.slider.get(), QPoint(405, 7));
  EXPECT_EQ(rig.player.seeks.back(), (std::pair<ULONG, ULONG>(49152, 49152)));
  QTest::mouseRelease(rig.slider.get(), Qt::LeftButton, {}, QPoint(405, 7));
  EXPECT_FALSE(rig.slider->IsDragging());
  rig.player.position = 60 * kSecond;
  rig.model.Refresh();
  EXPECT_EQ(rig.slider->Value(), 4915);
}

TEST(SeekSlider, ChannelClicksPage) {
  SliderRig rig;
  rig.player.position = 300 * kSecond;
  rig.model.Refresh();
  ASSERT_EQ(rig.slider->Value(), 24576);
  QTest::mouseClick(rig.slider.get(), Qt::LeftButton, {}, QPoint(380, 7));
  EXPECT_EQ(rig.player.seeks.back(), (std::pair<ULONG, ULONG>(24576 + kSeekPage, 49152)));
  EXPECT_EQ(rig.slider->Value(), 24576 + kSeekPage);
  QTest::mouseClick(rig.slider.get(), Qt::LeftButton, {}, QPoint(20, 7));
  QTest::mouseClick(rig.slider.get(), Qt::LeftButton, {}, QPoint(20, 7));
  EXPECT_EQ(rig.player.seeks.back(), (std::pair<ULONG, ULONG>(24576 - kSeekPage, 49152)));
  // Right clicks do nothing.
  const size_t seeks = rig.player.seeks.size();
  QTest::mouseClick(rig.slider.get(), Qt::RightButton, {}, QPoint(300, 7));
  EXPECT_EQ(rig.player.seeks.size(), seeks);
}

TEST(SeekSlider, ThumbGeometry) {
  struct Case {
    long long value;
    int width, thumb, left;
  } cases[] = {{0, 410, 10, 0}, {49152, 410, 10, 400}, {24576, 410, 10, 200}, {24576, 5, 10, 0}, {-3, 410, 10, 0}};
  for (const Case& c : cases) EXPECT_EQ(SliderThumbLeft(c.value, kSeekRange, c.width, c.thumb), c.left);
  EXPECT_EQ(SliderValueAt(5, kSeekRange, 410, 10), 0);
  EXPECT_EQ(SliderValueAt(405, kSeekRange, 410, 10), 49152);
  EXPECT_EQ(SliderValueAt(900, kSeekRange, 410, 10), 49152);
  EXPECT_EQ(SliderValueAt(-50, kSeekRange, 410, 10), 0);
}

}  // namespace
