// The skin on the real main window (CMainWindow, offscreen): its frame is the skinned one,
// its placement goes through it, its caption buttons reach the window's system commands,
// and menu 201 is painted from the skin. Pictures go to <build>/screenshots/.
#include "viewer/frame/main_window_skin.h"

#include "interface/null_app_controller.h"
#include "testkit/pump.h"
#include "testkit/testkit.h"
#include "viewer/frame/main_window.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

const QString kShots = QStringLiteral(PEL_BINARY_DIR "/screenshots");

// A controller that keeps the display mode the window asks for.
class CModeController final : public CNullAppController {
 public:
  int GetDisplayMode() override { return mode; }
  void SetDisplayMode(int m, bool* changed) override {
    mode = m;
    if (changed) *changed = true;
  }
  DWORD* GetEnableFlags() override { return &flags; }
  int GetViewMode() override { return viewMode; }
  int GetSharedStateSlot() override { return viewMode == kViewModeSeveral ? slot : -1; }
  int mode = DM_None;
  int viewMode = 1;
  int slot = 2;
  DWORD flags = 0xFFFFFFFF;
};

using pel::testkit::PumpUntil;

QWidget* Overlay(QWidget* window) {
  return window->findChild<QWidget*>(QStringLiteral("SkinNonClient"));
}

class MainWindowSkin : public testing::Test {
 protected:
  void SetUp() override {
    SetAppController(&controller);
    window = std::make_unique<CMainWindow>([this] { ++destroyed; });
    window->AddMessageHook(
        WM_SYSCOMMAND,
        [this](UINT, WPARAM wp, LPARAM, bool& handled) -> LRESULT {
          sysCommands.push_back(static_cast<int>(wp));
          handled = false;
          return 0;
        },
        MessageStage::BeforeMap);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(PumpUntil([this] { return controller.mode == DM_TV; }));
    window->Show(SW_SHOWNORMAL);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->Widget()));
  }
  void TearDown() override {
    window.reset();
    SetAppController(nullptr);
  }
  CModeController controller;
  std::unique_ptr<CMainWindow> window;
  std::vector<int> sysCommands;
  int destroyed = 0;
};

}  // namespace

TEST_F(MainWindowSkin, TheMainWindowWearsTheSkin) {
  QWidget* w = window->Widget();
  const SkinAttachment skin = SkinOf(w);
  ASSERT_NE(skin.frame, nullptr);
  ASSERT_NE(skin.menus, nullptr);
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dynamic_cast<CFrameSkinAdapter*>(window->SkinFrame())->Frame(), skin.frame);
  // TV mode, normal: borders around; the caption as the TV caption bar says.
  EXPECT_EQ(w->contentsMargins(), QMargins(3, skin.frame->IsCaptionShown() ? 27 : 3, 3, 3));
  skin.frame->SetCaptionModes(true, false);  // the caption bar shown (button 350)
  EXPECT_EQ(w->contentsMargins(), QMargins(3, 27, 3, 3));
  EXPECT_EQ(window->ViewArea()->window(), w);
  // Menu 201's popups are skinned.
  ASSERT_NE(window->ContextMenu(), nullptr);
  EXPECT_EQ(window->ContextMenu()->style(), skin.menus->Style());
  EXPECT_EQ(window->ChannelMenu()->style(), skin.menus->Style());

  // The placement the window stores and applies goes through the skinned frame.
  window->SkinFrame()->SetPlacement(ZOrder::Keep, SW_SHOWNORMAL, RECT{60, 70, 700, 560});
  EXPECT_EQ(w->geometry(), QRect(60, 70, 640, 490));
  const FramePlacement p = window->SkinFrame()->GetPlacement();
  EXPECT_EQ(p.normal.left, 60);
  EXPECT_EQ(p.normal.bottom, 560);
  EXPECT_EQ(p.showCmd, SW_SHOWNORMAL);

  // The caption's maximise button is the window's system command (TV mode makes it full screen).
  skin.frame->SetPaintActive(true);
  const skin::NcLayout l = skin.frame->Layout();
  QTest::mouseClick(
      Overlay(w), Qt::LeftButton, {},
      QPoint((l.maximise.left + l.maximise.right) / 2, (l.maximise.top + l.maximise.bottom) / 2));
  EXPECT_EQ(sysCommands, (std::vector<int>{skin::kScMaximize}));
}

// Several viewers side by side: the window shows its slot's caption icon and border.
TEST(MainWindowSkinSeveral, SlotIconAndBorder) {
  CModeController controller;
  controller.viewMode = kViewModeSeveral;
  controller.slot = 2;
  SetAppController(&controller);
  {
    CMainWindow window([] {});
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(PumpUntil([&] { return controller.mode == DM_TV; }));
    window.Show(SW_SHOWNORMAL);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.Widget()));
    const SkinAttachment skin = SkinOf(window.Widget());
    skin.frame->SetPaintActive(true);
    skin.frame->SetCaptionModes(true, false);
    const QImage shot = window.Widget()->grab().toImage();
    const skin::NcLayout l = skin.frame->Layout();
    const QImage icon = CUIResource("default").LoadImageList(552, 2).FrameImage(0);
    int same = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (icon.pixelColor(x, y).alpha() == 255 &&
            shot.pixelColor(l.icon.left + x, l.icon.top + y) == icon.pixelColor(x, y))
          ++same;
    EXPECT_GT(same, 60);
    EXPECT_EQ(shot.pixelColor(1, 200), QColor(0xd0, 0x8a, 0x20));  // the several-viewer ring
  }
  SetAppController(nullptr);
}

TEST_F(MainWindowSkin, RebarRowsArePaintedFromTheSkin) {
  QWidget* w = window->Widget();
  for (int id : {kTopRebarId, kBottomRebarId}) {
    auto* band = new QWidget;
    band->setFixedSize(120, 26);
    window->AddBand(id, band);
  }
  w->setGeometry(80, 80, 640, 400);
  QCoreApplication::processEvents();
  const QColor bar(0x20, 0x26, 0x2e);  // the default skin's rebar brush
  const QImage top = window->TopRebar()->grab().toImage();
  ASSERT_GT(top.height(), 0);
  EXPECT_EQ(top.pixelColor(top.width() / 2, top.height() / 2), bar);
  const QImage bottom = window->BottomRebar()->grab().toImage();
  ASSERT_GT(bottom.height(), 0);
  EXPECT_EQ(bottom.pixelColor(10, bottom.height() / 2), bar);
  // The size grip's dots in the bottom-right corner.
  const QColor dot(0x6b, 0x76, 0x84);
  EXPECT_EQ(bottom.pixelColor(bottom.width() - 12 + 9, bottom.height() - 12 + 9), dot);
}

TEST_F(MainWindowSkin, PictureOfTheMainWindowWithItsMenuOpen) {
  QWidget* w = window->Widget();
  const SkinAttachment skin = SkinOf(w);
  skin.frame->SetPaintActive(true);
  skin.frame->SetCaptionModes(true, false);  // the caption bar shown (button 350)
  w->setGeometry(80, 80, 648, 420);
  QCoreApplication::processEvents();
  QMenu* menu = window->ContextMenu();
  ASSERT_NE(menu, nullptr);
  menu->popup(w->mapToGlobal(QPoint(60, 60)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // The channel menu when it has stations, else the sound menu.
  QMenu* channels = window->ChannelMenu();
  if (!channels || channels->actions().isEmpty()) channels = window->SoundMenu();
  if (channels && !channels->actions().isEmpty()) {
    menu->setActiveAction(channels->menuAction());
    channels->popup(menu->mapToGlobal(menu->actionGeometry(channels->menuAction()).topRight()));
    QTest::qWaitForWindowExposed(channels);
  }
  QImage picture(w->width() + 320, std::max(w->height(), menu->height() + 80) + 20,
                 QImage::Format_ARGB32);
  picture.fill(QColor(0x40, 0x40, 0x40));
  QPainter painter(&picture);
  painter.drawImage(0, 0, w->grab().toImage());
  painter.drawImage(menu->pos() - w->pos(), menu->grab().toImage());
  if (channels && channels->isVisible())
    painter.drawImage(channels->pos() - w->pos(), channels->grab().toImage());
  painter.end();
  std::filesystem::create_directories(kShots.toStdString());
  ASSERT_TRUE(picture.save(kShots + QStringLiteral("/main-window-menu.png")));
  if (channels) channels->close();
  menu->close();
}

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AddSkinSearchFolder(PEL_SKIN_SOURCE_DIR);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
