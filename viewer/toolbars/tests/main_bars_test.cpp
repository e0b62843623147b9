// The main window's bars as its creation makes them: which toolbars exist with and
// without the edition flag, their added, deleted, drop-down and checked buttons, the
// container's panes, the repeat buttons, the views of the play-time model, the published
// provider, and a skin change.
#include "fakes.h"
#include "test_skin.h"
#include "viewer/toolbars/main_bars.h"

#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

using testskin::App;

struct Host : IToolbarHost, IButtonStateProvider {
  std::vector<int> commands;
  void SendCommand(int id) override { commands.push_back(id); }
  std::string GetToolTipText(int) override { return {}; }
  int GetButtonImageGroup(int) override { return 0; }
  int GetButtonState(int) override { return 0; }
};

testskin::Skin Skin(int w) {
  testskin::Skin skin;
  for (int res : {210, 211, 212, 213, 220, 221, 223, 224})
    for (int id : FindToolbarResource(res)->items)
      if (id) skin.images[id] = testskin::ButtonStrip(1, w, 15, QString::number(id));
  skin.images[kButtonSoundMode] = testskin::ButtonStrip(kSoundModeGroups, w, 15, "364");
  skin.images[kButtonRecQuality] = testskin::ButtonStrip(kRecQualityGroups, w, 15, "434");
  skin.images[kPanelBackground] = QImage(200, 15, QImage::Format_RGB32);
  return skin;
}

std::vector<int> Buttons(const CSkinToolBar* bar) {
  std::vector<int> ids;
  for (int i = 0; i < bar->ButtonCount(); ++i) ids.push_back(bar->CommandAt(i));
  return ids;
}

struct Rig {
  Rig() {
    controller.player = &player;
    window.resize(900, 100);
  }
  testskin::AppFirst app;
  testskin::Skin skin = Skin(24);
  Host host;
  tbfake::Player player;
  tbfake::Controller controller;
  PlayTimeModel model{&controller};
  QWidget window;
};

TEST(MainBars, WithoutTheEditionFlag) {
  Rig rig;
  CMainBars bars(&rig.window, &rig.host, &rig.host, &rig.controller, &rig.model, rig.skin.Loader());
  bars.Create(false, 0);
  EXPECT_EQ(GetButtonStateProvider(), &rig.host);
  EXPECT_EQ(bars.Bar(kToolbarEdition), nullptr);
  EXPECT_EQ(bars.BottomBands().size(), 2u);
  EXPECT_EQ(bars.TopBands().size(), 4u);
  EXPECT_EQ(Buttons(bars.Bar(kToolbarPlayback)),
            (std::vector<int>{441, 421, 422, 423, 435, 424, 425, 426, 427, 428, 429, 430}));
  EXPECT_EQ(Buttons(bars.Bar(kToolbarRecording)), (std::vector<int>{431, 432, 433, 439, 434}));
  EXPECT_EQ(Buttons(bars.Bar(kToolbarSound)), (std::vector<int>{361, 363, 362, 364}));
  EXPECT_EQ(bars.Bar(kToolbarSound)->FrameCount(364), 12);
  EXPECT_EQ(bars.Bar(kToolbarRecording)->FrameCount(434), 32);
  for (auto [res, id] : std::vector<std::pair<int, int>>{{213, 381}, {220, 441}, {221, 439}, {221, 434}}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(bars.Bar(res)->IsDropDown(id));
  }
  EXPECT_FALSE(bars.Bar(kToolbarWindow)->IsDropDown(391));
  EXPECT_TRUE(bars.Bar(kToolbarWindow)->IsChecked(391));  // auto hide off
  EXPECT_TRUE(bars.Repeat()->Repeats(362));
  EXPECT_TRUE(bars.Repeat()->Repeats(363));
  EXPECT_FALSE(bars.Repeat()->Repeats(361));
  EXPECT_EQ(rig.model.Views().size(), 2u);

  // The container: caption button, panel, previous / next.
  EXPECT_EQ(bars.Bar(kToolbarCaption)->parentWidget(), bars.Container());
  EXPECT_EQ(bars.Panel()->geometry(), QRect(24, 0, 200, 15));
  EXPECT_EQ(bars.Bar(kToolbarChannel)->geometry(), QRect(224, 0, 48, 15));
  EXPECT_EQ(bars.Container()->width(), 272);
}

TEST(MainBars, WithTheEditionFlagAndAutoHide) {
  Rig rig;
  {
    CMainBars bars(&rig.window, &rig.host, &rig.host, &rig.controller, &rig.model, rig.skin.Loader());
    bars.Create(true, 1);
    ASSERT_NE(bars.Bar(kToolbarEdition), nullptr);
    EXPECT_EQ(Buttons(bars.Bar(kToolbarEdition)), (std::vector<int>{437, 438}));
    EXPECT_EQ(bars.Bar(kToolbarPlayback)->CommandAt(12), 436);
    EXPECT_FALSE(bars.Bar(kToolbarWindow)->IsChecked(391));
    EXPECT_EQ(bars.BottomBands().size(), 3u);
  }
  // Gone with the bars: no provider, no views.
  EXPECT_EQ(GetButtonStateProvider(), nullptr);
  EXPECT_TRUE(rig.model.Views().empty());
}

TEST(MainBars, ButtonsSendTheirCommandsAndAnchorBalloons) {
  Rig rig;
  CMainBars bars(&rig.window, &rig.host, &rig.host, &rig.controller, &rig.model, rig.skin.Loader());
  bars.Create(false, 0);
  rig.window.show();
  CSkinToolBar* channel = bars.Bar(kToolbarChannel);
  QTest::mouseClick(channel, Qt::LeftButton, {}, channel->ButtonRect(354).center());
  CSkinToolBar* recording = bars.Bar(kToolbarRecording);
  QTest::mousePress(recording, Qt::LeftButton, {}, recording->ButtonRect(434).center());
  QTest::mouseRelease(recording, Qt::LeftButton, {}, recording->ButtonRect(434).center());
  EXPECT_EQ(rig.host.commands, (std::vector<int>{354, 434}));
  const QRect r = bars.ButtonScreenRect(433);
  EXPECT_EQ(r.size(), QSize(24, 15));
  EXPECT_EQ(r.topLeft(), recording->mapToGlobal(QPoint(48, 0)));
  EXPECT_TRUE(bars.ButtonScreenRect(999).isEmpty());
}

TEST(MainBars, SkinChangeReloadsEveryPart) {
  Rig rig;
  CMainBars bars(&rig.window, &rig.host, nullptr, &rig.controller, &rig.model, rig.skin.Loader());
  bars.Create(false, 0);
  EXPECT_EQ(GetButtonStateProvider(), nullptr);
  testskin::Skin wide = Skin(30);
  wide.images[kPanelBackground] = QImage(150, 15, QImage::Format_RGB32);
  bars.ReloadSkin(wide.Loader(), QColor(0, 255, 0));
  EXPECT_EQ(bars.Bar(kToolbarSound)->FrameCount(364), 12);
  EXPECT_EQ(bars.Bar(kToolbarSound)->ButtonRect(364).width(), 30);
  EXPECT_EQ(bars.Panel()->TextColor(), QColor(0, 255, 0));
  EXPECT_EQ(bars.Bar(kToolbarChannel)->geometry(), QRect(180, 0, 60, 15));
  EXPECT_EQ(bars.Container()->width(), 240);
}

}  // namespace
