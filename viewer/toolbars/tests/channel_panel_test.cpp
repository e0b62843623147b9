// The channel panel and the toolbar container: station texts as the channel menu writes
// them, the icon, the marquee running exactly one turn, the text and its room while
// watching and while playing, the click that opens the channel menu, and panes lined up
// in the container.
#include "fakes.h"
#include "test_skin.h"
#include "viewer/toolbars/channel_panel.h"
#include "viewer/toolbars/skin_toolbar.h"
#include "viewer/toolbars/toolbar_container.h"

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testskin::App;

// Uses the one name for both text fields of the record.
CStationRecord Station(int kind, int preset, int channel, const std::string& name) {
  return CStationRecord(kind, preset, channel, name, name, 0);
}

// Kinds 2 and 6 are written with the preset number, the others with the channel number: {2, 4, 22}
// gives "4" while {1, 9, 12} gives "P12". Kind 7 has a space where the others have a letter.
TEST(ChannelPanel, StationTexts) {
  struct Case {
    int kind, preset, channel;
    const char* text;
  } cases[] = {
      {2, 4, 22, "4 日本テレビ"},  {6, 3, 8000, "3 日本テレビ"}, {1, 9, 12, "P12 日本テレビ"},
      {0, 1, 5, "U5 日本テレビ"}, {3, 2, 13, "C13 日本テレビ"}, {4, 1, 1, "V1 日本テレビ"},
      {5, 1, 2, "S2 日本テレビ"}, {7, 1, 3, " 3 日本テレビ"},
  };
  for (const Case& c : cases) {
    // Names the kind in a failure message, since all cases share one check.
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(StationMenuText(Station(c.kind, c.preset, c.channel, "日本テレビ")), c.text);
  }
}

TEST(ChannelPanel, IconForTvRadioAndPlayback) {
  tbfake::Channels table;
  table.stations = {Station(2, 1, 1, "a"), Station(6, 2, 800, "fm")};
  table.current = 0;
  // Playback decides the icon before the stations are looked at.
  EXPECT_EQ(PanelIconIndex(true, &table), kIconPlayback);
  EXPECT_EQ(PanelIconIndex(false, &table), kIconTVWithRadio);  // the last station is radio
  table.current = 1;
  EXPECT_EQ(PanelIconIndex(false, &table), kIconRadio);
  table.stations = {Station(6, 2, 800, "fm"), Station(2, 1, 1, "a")};
  // With the order swapped, index 1 is the TV station again. The last station is no longer radio,
  // so the plain TV icon is expected.
  table.current = 1;
  EXPECT_EQ(PanelIconIndex(false, &table), kIconTV);
  // Without a station table the icon falls back to TV.
  EXPECT_EQ(PanelIconIndex(false, nullptr), kIconTV);
}

TEST(ChannelPanel, MarqueeRunsOneTurnAndStopsAtItsStart) {
  MarqueeState m;
  m.Restart(100, 150);  // fits: nothing runs
  EXPECT_FALSE(m.startTimer || m.scrollTimer || m.scrolling);
  EXPECT_EQ(m.offset, 0);

  const int text = 200, room = 150, period = MarqueePeriod(text, room);
  // A text of 200 pixels takes 230, which is 30 more than its width. A text of 10 gives 150,
  // because a turn is never shorter than the room.
  EXPECT_EQ(period, 230);
  EXPECT_EQ(MarqueePeriod(10, 150), 150);
  m.Restart(text, room);
  EXPECT_TRUE(m.startTimer);
  EXPECT_FALSE(m.scrollTimer);
  // The offset is already 1 while the start timer is still waiting.
  EXPECT_EQ(m.offset, 1);
  m.OnStartTimer();
  EXPECT_FALSE(m.startTimer);
  EXPECT_TRUE(m.scrollTimer);
  int ticks = 0, maxOffset = 0;
  // The limit on ticks makes a marquee that never stops fail the test instead of hanging it.
  while (m.scrollTimer && ticks < 10000) {
    m.OnScrollTick(period);
    maxOffset = std::max(maxOffset, m.offset);
    ++ticks;
  }
  EXPECT_EQ(maxOffset, period - 1);
  // With a period of 230, 228 ticks lead from 1 to 229, the next returns to 0 and the last one
  // stops the timer.
  EXPECT_EQ(ticks, period);  // from 1 through period − 1, back to 0, then the stop
  EXPECT_EQ(m.offset, 0);
  EXPECT_FALSE(m.startTimer || m.scrollTimer);
  // A new text in the middle of a turn starts again.
  m.Restart(text, room);
  m.OnStartTimer();
  for (int i = 0; i < 50; ++i) m.OnScrollTick(period);
  // The new text fits, so the turn in progress is dropped: the offset goes back to 0 and the timer
  // stops.
  m.Restart(50, room);
  EXPECT_EQ(m.offset, 0);
  EXPECT_FALSE(m.scrollTimer);
}

// A panel wired to fake channels, player and controller, shared by the tests below. The members
// are destroyed in reverse order, so the panel goes before the model, controller and skin it was
// built from.
struct PanelRig {
  PanelRig() {
    App();
    QImage bg(300, 24, QImage::Format_RGB32);
    bg.fill(QColor(0x20, 0x20, 0x28));
    // The panel takes its size from this image, so the 300 × 24 here is behind the positions
    // checked in the tests.
    skin.images[kPanelBackground] = bg;
    skin.images[kPanelIcons] = testskin::ButtonStrip(1, 16, 16, "i");
    // The radio station comes last, which is why a TV station shows the icon for TV with radio.
    channels.stations = {Station(2, 1, 1, "ＮＨＫ総合"), Station(3, 0, 13, "ケーブル"), Station(6, 3, 800, "FM東京")};
    channels.current = 0;
    controller.channels = &channels;
    controller.player = &player;
    // The LL suffix is needed: 36,000,000,000 does not fit in an int.
    player.duration = 3600LL * 10000000;
    // Built in the body and not as a plain member, because App() and the skin images have to come
    // first.
    panel = std::make_unique<CChannelPanel>(&controller, &model, skin.Loader());
    model.AddView(panel.get());
  }
  testskin::Skin skin;
  tbfake::Channels channels;
  tbfake::Player player;
  tbfake::Controller controller;
  PlayTimeModel model{&controller};
  std::unique_ptr<CChannelPanel> panel;
};

TEST(ChannelPanel, TakesTheSkinsSizeAndColour) {
  PanelRig rig;
  EXPECT_EQ(rig.panel->size(), QSize(300, 24));
  EXPECT_EQ(rig.panel->TextColor(), QColor(255, 0, 0));
  rig.panel->ReloadSkin(nullptr, QColor(0xFF, 0xFF, 0x80));
  EXPECT_EQ(rig.panel->TextColor(), QColor(0xFF, 0xFF, 0x80));
  // An invalid colour keeps the one set before.
  rig.panel->ReloadSkin(nullptr, QColor());
  EXPECT_EQ(rig.panel->TextColor(), QColor(0xFF, 0xFF, 0x80));
}

TEST(ChannelPanel, TextAndRoomWhileWatchingAndPlaying) {
  PanelRig rig;
  // The tests change the fakes directly, so the panel must be told to read them again after each
  // change.
  rig.panel->UpdateText();
  EXPECT_EQ(rig.panel->Text(), QString::fromUtf8("1 ＮＨＫ総合"));
  EXPECT_EQ(rig.panel->IconIndex(), kIconTVWithRadio);
  EXPECT_EQ(rig.panel->TextRect().left(), 16 + 23);
  // The text starts at 16 + 23 = 39 and ends before column 270, 30 short of the right edge.
  EXPECT_EQ(rig.panel->TextRect().right() + 1, 300 - 30);
  EXPECT_FALSE(rig.panel->Marquee().scrolling);

  rig.channels.current = 1;
  rig.panel->UpdateText();
  EXPECT_EQ(rig.panel->Text(), QString::fromUtf8("C13 ケーブル"));

  rig.player.state = PS_Play;
  rig.player.title = "ドラマ「青い空」第3話";
  rig.panel->UpdateText();
  EXPECT_EQ(rig.panel->Text(), QString::fromUtf8("ドラマ「青い空」第3話"));
  EXPECT_EQ(rig.panel->IconIndex(), kIconPlayback);
  // During playback the room ends further left, before column 266, because the play time stands to
  // the right of the title.
  EXPECT_LT(rig.panel->TextRect().right() + 1, 300 - 34);

  // No current station: no text.
  rig.player.state = PS_Unknown;
  rig.channels.current = -1;
  rig.panel->UpdateText();
  EXPECT_TRUE(rig.panel->Text().isEmpty());
}

TEST(ChannelPanel, LongTitleScrollsAndIsCut) {
  PanelRig rig;
  rig.player.state = PS_Play;
  rig.player.title.clear();
  // The character is a single QChar, so the 300 characters count as 300 towards kPanelTextMax.
  for (int i = 0; i < 300; ++i) rig.player.title += "長";
  rig.panel->UpdateText();
  EXPECT_EQ(rig.panel->Text().size(), kPanelTextMax);
  EXPECT_TRUE(rig.panel->Marquee().startTimer);
  rig.panel->StartTimerFired();
  EXPECT_TRUE(rig.panel->Marquee().scrollTimer);
  const int period = MarqueePeriod(rig.panel->TextWidth(), rig.panel->TextRect().width());
  // Exactly one period of ticks, the length of a full turn in the marquee test above.
  for (int i = 0; i < period; ++i) rig.panel->ScrollTimerFired();
  EXPECT_FALSE(rig.panel->Marquee().scrollTimer);
  EXPECT_EQ(rig.panel->Marquee().offset, 0);

  // A surrogate pair is not split by the cut.
  QString text(kPanelTextMax - 1, QChar('a'));
  // This character takes two QChars, so the text is one longer than the limit and a plain cut
  // would leave half a pair. The panel drops both halves, which leaves kPanelTextMax − 1.
  text += QString::fromUcs4(U"\U0001F4FA");
  rig.panel->SetText(text);
  EXPECT_EQ(rig.panel->Text().size(), kPanelTextMax - 1);
}

TEST(ChannelPanel, ClickOpensTheChannelMenuBelow) {
  PanelRig rig;
  rig.panel->show();
  QMenu menu;
  rig.panel->SetChannelMenu(&menu);
  QTest::mouseClick(rig.panel.get(), Qt::LeftButton, {}, QPoint(50, 10));
  EXPECT_FALSE(menu.isVisible());  // an empty menu does not open
  menu.addAction("1 ＮＨＫ総合");
  QTest::mouseClick(rig.panel.get(), Qt::RightButton, {}, QPoint(50, 10));
  EXPECT_FALSE(menu.isVisible());
  QTest::mouseClick(rig.panel.get(), Qt::LeftButton, {}, QPoint(50, 10));
  EXPECT_TRUE(menu.isVisible());
  // The panel is 24 pixels high, so the menu's top edge must lie directly at its bottom.
  EXPECT_EQ(menu.pos().y(), rig.panel->mapToGlobal(QPoint(0, 24)).y());
  menu.hide();
}

TEST(ToolBarContainer, PanesLineUpAndSizeTheBand) {
  App();
  testskin::Skin skin;
  // The strip widths add up in the checks below: 24 for the caption, 200 for the panel and 18 + 18
  // = 36 for the channel bar.
  skin.images[350] = testskin::ButtonStrip(1, 24, 20, "350");
  skin.images[353] = testskin::ButtonStrip(1, 18, 20, "353");
  skin.images[354] = testskin::ButtonStrip(1, 18, 20, "354");
  // Only the size of this image matters, so its pixels are left unset.
  QImage bg(200, 20, QImage::Format_RGB32);
  skin.images[kPanelBackground] = bg;
  struct : IToolbarHost {
    void SendCommand(int) override {}
    std::string GetToolTipText(int) override { return {}; }
  } host;
  tbfake::Controller controller;
  CToolBarContainer container;
  auto* caption = new CSkinToolBar(&container);
  auto* channel = new CSkinToolBar(&container);
  ASSERT_TRUE(caption->Create(kToolbarCaption, &host, skin.Loader()));
  ASSERT_TRUE(channel->Create(kToolbarChannel, &host, skin.Loader()));
  auto* panel = new CChannelPanel(&controller, nullptr, skin.Loader(), &container);
  EXPECT_EQ(container.AddPane(0, caption), 1);
  container.AddPane(1, panel);
  container.AddPane(2, channel);
  EXPECT_EQ(caption->geometry(), QRect(0, 0, 24, 20));
  EXPECT_EQ(panel->geometry(), QRect(24, 0, 200, 20));
  // The channel bar starts where the panel ends, at 24 + 200 = 224, and its 36 pixels bring the
  // band to 260.
  EXPECT_EQ(channel->geometry(), QRect(224, 0, 36, 20));
  EXPECT_EQ(container.size(), QSize(260, 20));
  EXPECT_EQ(container.RunningX(), 260);

  // Gaps, and a relayout after a skin change of one pane.
  CToolBarContainer gapped;
  QWidget a, b;
  a.resize(10, 8);
  b.resize(5, 12);
  // The last two numbers are the gaps before and after a pane. The first starts at 2 and ends at 2
  // + 10 + 3 = 15; the second adds its gap of 1 and starts at 16.
  gapped.AddPane(0, &a, 2, 3);
  gapped.AddPane(1, &b, 1, 0);
  EXPECT_EQ(a.geometry(), QRect(2, 0, 10, 8));
  EXPECT_EQ(b.geometry(), QRect(16, 0, 5, 12));
  EXPECT_EQ(gapped.size(), QSize(21, 8));  // the height is pane 0's
  a.resize(20, 8);
  // Resizing a pane does not move its neighbours by itself. After Relayout the second starts at 2
  // + 20 + 3 + 1 = 26 and the band ends at 31.
  gapped.Relayout();
  EXPECT_EQ(b.geometry(), QRect(26, 0, 5, 12));
  EXPECT_EQ(gapped.RunningX(), 31);
  gapped.AddPane(2, nullptr);  // nothing to place
  EXPECT_EQ(gapped.RunningX(), 31);
}

}  // namespace
