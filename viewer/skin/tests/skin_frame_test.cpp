// The skinned frame and menus on real widgets (offscreen): margins, the pointer on the
// caption buttons, the icon and the top border, placements, and the menu look. Pictures of
// the frame and of an open menu go to <build>/screenshots/.
#include "viewer/skin/skin_frame.h"

#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>

using namespace skin;

namespace {

const std::string kSkins = PEL_SKIN_SOURCE_DIR;
const QString kShots = QStringLiteral(PEL_BINARY_DIR "/screenshots");

QWidget* Overlay(QWidget* window) {
  return window->findChild<QWidget*>(QStringLiteral("SkinNonClient"));
}

// A window with some content, the skin attached, shown at a known place.
struct Window {
  std::unique_ptr<QWidget> w{new QWidget};
  CSkinFrame* frame = nullptr;
  CSkinMenu* menus = nullptr;
  QLabel* content = nullptr;
  explicit Window(QRect geometry = QRect(100, 100, 480, 320)) {
    w->setWindowTitle(QStringLiteral("pelorin"));
    auto* layout = new QVBoxLayout(w.get());
    layout->setContentsMargins(0, 0, 0, 0);
    content = new QLabel(QStringLiteral("総合テレビ"), w.get());
    content->setAlignment(Qt::AlignCenter);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(0x10, 0x14, 0x18));
    palette.setColor(QPalette::WindowText, QColor(0xc8, 0xd0, 0xda));
    content->setPalette(palette);
    content->setAutoFillBackground(true);
    QFont font = content->font();
    font.setPixelSize(28);
    content->setFont(font);
    layout->addWidget(content);
    const SkinAttachment a = AttachSkin(w.get());
    frame = a.frame;
    menus = a.menus;
    w->setGeometry(geometry);
    w->show();
    w->activateWindow();
    frame->SetPaintActive(true);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  QPoint Centre(const Rc& r) const {
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
};

void Save(const QImage& image, const QString& name) {
  std::filesystem::create_directories(kShots.toStdString());
  ASSERT_TRUE(image.save(kShots + QLatin1Char('/') + name));
}

int CountColour(const QImage& image, const QColor& colour, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixelColor(x, y) == colour) ++n;
  return n;
}

}  // namespace

TEST(SkinFrame, ClientSitsInsideTheSkinnedFrame) {
  Window win;
  const int ch = win.frame->CaptionHeight(), n = win.frame->BorderWidth();
  ASSERT_EQ(ch, 24);
  ASSERT_EQ(n, 3);
  EXPECT_TRUE(win.w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(win.w->contentsMargins(), QMargins(n, n + ch, n, n));
  EXPECT_EQ(win.content->geometry(), QRect(n, n + ch, 480 - 2 * n, 320 - 2 * n - ch));
  // The frame answers the hit test of the window as it stands.
  const NcLayout l = win.frame->Layout();
  EXPECT_EQ(win.frame->HitTest(win.Centre(l.close)), kHtClose);
  EXPECT_EQ(win.frame->HitTest(QPoint(240, 150)), kHtClient);
  EXPECT_EQ(win.frame->HitTest(QPoint(240, 1)), kHtTop);
  // The non-client widget covers exactly the frame: the client is outside its mask.
  QWidget* overlay = Overlay(win.w.get());
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(overlay->mask().contains(QPoint(240, 150)));
  EXPECT_TRUE(overlay->mask().contains(QPoint(240, 10)));
  EXPECT_TRUE(overlay->mask().contains(QPoint(1, 150)));

  // Picture: the window with its caption, the close button hot.
  QTest::mouseMove(overlay, win.Centre(l.close));
  const QImage shot = win.w->grab().toImage();
  Save(shot, QStringLiteral("skin-frame.png"));
  // The border's outer ring and the caption are drawn from the skin.
  EXPECT_EQ(shot.pixelColor(0, 150), QColor(0x0b, 0x0d, 0x10));
  EXPECT_EQ(shot.pixelColor(1, 150), QColor(0x3a, 0x4a, 0x5e));
  EXPECT_EQ(shot.pixelColor(200, n + 1), CUIResource("default").LoadBitmap(331).pixelColor(0, 1));
  // The hot close button shows its red face.
  EXPECT_GT(CountColour(shot, QColor(0xc4, 0x2b, 0x1c), l.close.ToQRect()), 100);
}

// The window parts drawn the way the toolbars, panels and slider use the library: each
// button's strip cut into 4 x groups frames, the frame picked by state.
class CSkinPreview final : public QWidget {
 public:
  explicit CSkinPreview(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    CUIResource skin;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const int barH = 26;
    // Top rebar: brush, band grip, the container (350, channel panel, 353/354), 211, 212, 213.
    p.setBrushOrigin(0, 0);
    p.fillRect(QRect(0, 0, width(), barH), skin.LoadPatternBrush(skinid::kTopRebarBrush));
    skin.LoadImageList(skinid::kTopBandImage, 1).Draw(p, 0, QPoint(0, 2));
    int x = 8;
    auto button = [&](int id, int state, int y, int group = 0, int groups = 1) {
      const CSkinImageList list = skin.LoadImageList(id, 4 * groups);
      list.Draw(p, 4 * group + state, QPoint(x, y));
      x += list.ItemSize().width();
    };
    button(350, 2, 2);
    const QImage panel = skin.LoadBitmap(skinid::kPanelBackground);
    p.drawImage(x, 2, panel);
    const CSkinImageList icons = skin.LoadImageList(skinid::kPanelIcons, 4);
    icons.Draw(p, 1, QPoint(x + 15, 2 + (panel.height() - icons.ItemSize().height()) / 2));
    QColor text;
    if (skin.GetPanelTextColor(text)) p.setPen(text);
    QFont f = font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(x + icons.ItemSize().width() + 23, 2, panel.width() - 60, panel.height()),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("1 総合テレビ"));
    x += panel.width();
    button(353, 0, 2);
    button(354, 1, 2);
    x += 8;
    button(361, 0, 2);
    button(363, 0, 2);
    button(362, 0, 2);
    button(364, 0, 2, 0, 3);
    x += 8;
    button(371, 2, 2);
    button(373, 0, 2);
    button(374, 0, 2);
    button(375, 3, 2);
    x = width() - 6 * 24 - 4;
    for (int id : {381, 391, 393, 394, 392}) button(id, id == 391 ? 2 : 0, 2);
    // The picture area: the logo.
    const QImage logo = skin.LoadNamedImage(QStringLiteral("logo"));
    p.drawImage(
        QPoint((width() - logo.width()) / 2, barH + (height() - 2 * barH - 18 - logo.height()) / 2),
        logo);
    // Seek slider above the bottom rebar.
    const int sliderY = height() - barH - 18;
    p.fillRect(QRect(0, sliderY, width(), 18), skin.LoadPatternBrush(skinid::kSeekBackground));
    skin.LoadImageList(skinid::kSeekLeft, 1).Draw(p, 0, QPoint(0, sliderY));
    const CSkinImageList right = skin.LoadImageList(skinid::kSeekRight, 1);
    right.Draw(p, 0, QPoint(width() - right.ItemSize().width(), sliderY));
    skin.LoadImageList(skinid::kSeekThumb, 1).Draw(p, 0, QPoint(width() / 3, sliderY));
    // Bottom rebar: brush, grip, 220 and 221, the size grip.
    const int y = height() - barH;
    p.fillRect(QRect(0, y, width(), barH), skin.LoadPatternBrush(skinid::kBottomRebarBrush));
    skin.LoadImageList(skinid::kBottomBandImage, 1).Draw(p, 0, QPoint(0, y + 2));
    x = 8;
    for (int id : {441, 421, 422, 423, 435, 424, 425, 426, 427, 428, 429, 430, 436})
      button(id, id == 426 ? 1 : 0, y + 2);
    x += 8;
    button(431, 0, y + 2);
    button(432, 3, y + 2);
    button(433, 0, y + 2);
    button(434, 0, y + 2, 1, 8);
    button(439, 0, y + 2);
    x += 8;
    button(437, 0, y + 2);
    button(438, 2, y + 2);
    const CSkinImageList grip = skin.LoadImageList(skinid::kSizeGrip, 1, kSkinMaskMagenta);
    grip.Draw(p, 0, QPoint(width() - grip.ItemSize().width(), height() - grip.ItemSize().height()));
  }
};

TEST(SkinFrame, PictureOfTheWindowWithEveryPart) {
  Window win(QRect(40, 40, 900, 480));
  win.content->hide();
  auto* preview = new CSkinPreview(win.w.get());
  win.w->layout()->addWidget(preview);
  QCoreApplication::processEvents();
  Save(win.w->grab().toImage(), QStringLiteral("skin-window.png"));
}

TEST(SkinFrame, CaptionButtonsRunTheirCommands) {
  Window win;
  QWidget* overlay = Overlay(win.w.get());
  NcLayout l = win.frame->Layout();
  // Pressed, then released outside: nothing happens.
  QTest::mousePress(overlay, Qt::LeftButton, {}, win.Centre(l.maximise));
  QTest::mouseMove(overlay, QPoint(200, 150 - 100));
  QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_FALSE(win.w->isMaximized());
  // Maximise, then the same button (now the restore image) restores.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, win.Centre(l.maximise));
  EXPECT_TRUE(win.w->isMaximized());
  EXPECT_EQ(win.w->contentsMargins(), QMargins(0, 24, 0, 0));
  l = win.frame->Layout();
  EXPECT_EQ(win.frame->HitTest(QPoint(l.window.Width() / 2, 0)),
            kHtCaption);  // no sizing border when maximised
  QTest::mouseClick(Overlay(win.w.get()), Qt::LeftButton, {}, win.Centre(l.maximise));
  EXPECT_FALSE(win.w->isMaximized());
  EXPECT_EQ(win.w->contentsMargins(), QMargins(3, 27, 3, 3));
  // Double click on the caption maximises.
  l = win.frame->Layout();
  QTest::mouseDClick(overlay, Qt::LeftButton, {}, QPoint(200, 12));
  EXPECT_TRUE(win.w->isMaximized());
  win.frame->RunSysCommand(kScRestore);
  EXPECT_FALSE(win.w->isMaximized());
  // Minimise.
  l = win.frame->Layout();
  QTest::mouseMove(overlay, win.Centre(l.minimise));
  QTest::mouseClick(overlay, Qt::LeftButton, {}, win.Centre(l.minimise));
  EXPECT_TRUE(win.w->isMinimized());
  win.frame->RunSysCommand(kScRestore);
  EXPECT_FALSE(win.w->isMinimized());
  // No stale hot or pressed face on the button after the round trip.
  const QImage afterRestore = win.w->grab().toImage();
  EXPECT_EQ(CountColour(afterRestore, QColor(0x34, 0x40, 0x4e), l.minimise.ToQRect()), 0);
  EXPECT_EQ(CountColour(afterRestore, QColor(0x1f, 0x5f, 0x9e), l.minimise.ToQRect()), 0);
  // Close.
  l = win.frame->Layout();
  QTest::mouseClick(overlay, Qt::LeftButton, {}, win.Centre(l.close));
  EXPECT_FALSE(win.w->isVisible());
}

// The main window takes the system commands of the buttons and the menu, and adds its own
// items to the system menu.
TEST(SkinFrame, SystemCommandsGoToTheWindowWhenItTakesThem) {
  Window win;
  std::vector<int> sent;
  win.frame->SetSysCommandSink([&](int command) {
    sent.push_back(command);
    return command != kScClose;  // the window leaves closing to the frame
  });
  win.frame->SetSystemMenuHook([](QMenu* menu) {
    QAction* a = menu->addAction(QStringLiteral("常に手前に表示"));
    a->setData(32905);
    a->setCheckable(true);
  });
  const NcLayout l = win.frame->Layout();
  QTest::mouseClick(Overlay(win.w.get()), Qt::LeftButton, {}, win.Centre(l.maximise));
  EXPECT_FALSE(win.w->isMaximized());  // the window took it
  std::unique_ptr<QMenu> menu(win.frame->CreateSystemMenu(win.w.get()));
  ASSERT_EQ(menu->actions().last()->data().toInt(), 32905);
  EXPECT_EQ(menu->style(), win.menus->Style());
  win.frame->RunSysCommand(32905);
  QTest::mouseClick(Overlay(win.w.get()), Qt::LeftButton, {}, win.Centre(l.close));
  EXPECT_EQ(sent, (std::vector<int>{kScMaximize, 32905, kScClose}));
  EXPECT_FALSE(win.w->isVisible());
}

TEST(SkinFrame, DoubleClickOnTheIconCloses) {
  Window win;
  const NcLayout l = win.frame->Layout();
  QTest::mouseDClick(Overlay(win.w.get()), Qt::LeftButton, {}, win.Centre(l.icon));
  EXPECT_FALSE(win.w->isVisible());
}

TEST(SkinFrame, SystemMenuGreysWhatCannotBeDone) {
  Window win;
  std::unique_ptr<QMenu> menu(win.frame->CreateSystemMenu(win.w.get()));
  std::map<int, QAction*> byCommand;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) byCommand[a->data().toInt()] = a;
  ASSERT_EQ(byCommand.size(), 6u);
  EXPECT_FALSE(byCommand[kScRestore]->isEnabled());
  EXPECT_TRUE(byCommand[kScMove]->isEnabled());
  EXPECT_TRUE(byCommand[kScMaximize]->isEnabled());
  EXPECT_EQ(menu->defaultAction(), byCommand[kScClose]);
  EXPECT_EQ(menu->style(), win.menus->Style());
  win.w->showMaximized();
  std::unique_ptr<QMenu> maximised(win.frame->CreateSystemMenu(win.w.get()));
  for (QAction* a : maximised->actions())
    if (a->data().toInt() == kScMaximize || a->data().toInt() == kScMove)
      EXPECT_FALSE(a->isEnabled());
    else if (a->data().toInt() == kScRestore)
      EXPECT_TRUE(a->isEnabled());
}

// A click on the icon opens the system menu below it; a second click on the icon while it
// is open closes the window. A right click on the caption opens it at the pointer.
TEST(SkinFrame, SystemMenuFromTheIconAndTheCaption) {
  Window win;
  const NcLayout l = win.frame->Layout();
  QWidget* overlay = Overlay(win.w.get());
  const QRect iconGlobal = l.icon.ToQRect().translated(win.w->mapToGlobal(QPoint(0, 0)));
  QPoint menuAt;
  QTimer::singleShot(0, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), QStringLiteral("SkinSystemMenu"));
    menuAt = popup->pos();
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->mapFromGlobal(iconGlobal.center()));
  });
  QTest::mouseClick(overlay, Qt::LeftButton, {}, win.Centre(l.icon));
  EXPECT_EQ(menuAt, iconGlobal.bottomLeft() + QPoint(0, 1));
  EXPECT_FALSE(win.w->isVisible());

  Window second;
  QWidget* overlay2 = Overlay(second.w.get());
  const QPoint at(200, 12);
  const QPoint expected = second.w->mapToGlobal(at);
  QTimer::singleShot(0, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    menuAt = popup->pos();
    for (QAction* a : popup->actions())
      if (a->data().toInt() == kScMaximize)
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(a).center());
  });
  QTest::mousePress(overlay2, Qt::RightButton, {}, at);
  QTest::mouseRelease(overlay2, Qt::RightButton, {}, at);
  EXPECT_EQ(menuAt, expected);
  EXPECT_TRUE(second.w->isMaximized());
}

// A maximised window whose caption is hidden shows it while the pointer is at its top edge.
TEST(SkinFrame, MaximisedWindowRevealsItsCaption) {
  Window win;
  win.frame->SetCaptionModeValues(2, 1);
  win.frame->SetPlacement(SkinZOrder::NoTopmost, 3, QRect());
  QCoreApplication::processEvents();
  ASSERT_TRUE(win.w->isMaximized());
  EXPECT_FALSE(win.frame->IsCaptionShown());
  EXPECT_EQ(win.w->contentsMargins(), QMargins(0, 0, 0, 0));
  const QRect before = win.w->geometry();
  QTest::mouseMove(Overlay(win.w.get()), QPoint(300, 0));
  EXPECT_TRUE(win.frame->IsCaptionShown());
  EXPECT_EQ(win.w->contentsMargins(), QMargins(0, 24, 0, 0));
  EXPECT_EQ(win.w->geometry(), before);
  QCursor::setPos(win.w->mapToGlobal(QPoint(300, 200)));
  win.frame->OnRevealTimer();
  EXPECT_FALSE(win.frame->IsCaptionShown());
  EXPECT_EQ(win.frame->ShowCommand(), 3);
}

// Caption mode 0: the caption is hidden, the top border reveals it, leaving hides it, and
// the stored placement never includes the revealed caption.
TEST(SkinFrame, HiddenCaptionIsRevealedOnTheTopBorder) {
  Window win(QRect(100, 100, 480, 320));
  const QPoint clientAt = win.content->mapToGlobal(QPoint(0, 0));
  win.frame->SetCaptionModes(false, true);
  EXPECT_FALSE(win.frame->IsCaptionShown());
  EXPECT_EQ(win.w->geometry(), QRect(100, 124, 480, 296));  // the client stays where it was
  EXPECT_EQ(win.content->mapToGlobal(QPoint(0, 0)), clientAt);
  EXPECT_EQ(win.frame->HitTest(QPoint(240, 10)), kHtClient);

  QTest::mouseMove(Overlay(win.w.get()), QPoint(240, 1));  // the top border
  EXPECT_TRUE(win.frame->IsCaptionShown());
  EXPECT_TRUE(win.frame->IsCaptionRevealed());
  EXPECT_EQ(win.w->geometry(), QRect(100, 100, 480, 320));
  EXPECT_EQ(win.frame->GetPlacement(), QRect(100, 124, 480, 296));
  // The pointer still on the frame: the caption stays; in the client: it goes.
  QCursor::setPos(win.w->mapToGlobal(QPoint(240, 10)));
  win.frame->OnRevealTimer();
  EXPECT_TRUE(win.frame->IsCaptionShown());
  QCursor::setPos(win.w->mapToGlobal(QPoint(240, 150)));
  win.frame->OnRevealTimer();
  EXPECT_FALSE(win.frame->IsCaptionShown());
  EXPECT_FALSE(win.frame->IsCaptionRevealed());
  EXPECT_EQ(win.w->geometry(), QRect(100, 124, 480, 296));

  // Mode 2: hidden and not revealed.
  win.frame->SetCaptionModes(false, false);
  QTest::mouseMove(Overlay(win.w.get()), QPoint(240, 1));
  EXPECT_FALSE(win.frame->IsCaptionShown());
  // Shown again.
  win.frame->SetCaptionModes(true, false);
  EXPECT_TRUE(win.frame->IsCaptionShown());
  EXPECT_EQ(win.w->geometry(), QRect(100, 100, 480, 320));
}

TEST(SkinFrame, PlacementFollowsTheCaptionModes) {
  Window win;
  // Before any caption modes are set, a change of z-order alone leaves the caption.
  win.frame->SetPlacement(SkinZOrder::Topmost, -2, QRect());
  EXPECT_TRUE(win.frame->IsCaptionShown());
  EXPECT_TRUE(win.w->windowFlags() & Qt::WindowStaysOnTopHint);
  win.frame->SetCaptionModeValues(2, 1);
  win.frame->SetPlacement(SkinZOrder::NoTopmost, 1, QRect(50, 60, 400, 300));
  EXPECT_EQ(win.w->geometry(), QRect(50, 60, 400, 300));
  EXPECT_TRUE(win.frame->IsCaptionShown());
  EXPECT_FALSE(win.frame->IsFullScreen());
  win.frame->SetPlacement(SkinZOrder::Topmost, -1, QRect());
  EXPECT_TRUE(win.frame->IsFullScreen());
  // The window covers its monitor in its normal state: no window manager need honour it.
  EXPECT_FALSE(win.w->isFullScreen());
  ASSERT_NE(win.w->screen(), nullptr);
  EXPECT_EQ(win.w->geometry(), win.w->screen()->geometry());
  EXPECT_TRUE(win.w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(win.frame->IsCaptionShown());
  EXPECT_EQ(win.w->contentsMargins(), QMargins(0, 0, 0, 0));
  win.frame->SetPlacement(SkinZOrder::NoTopmost, 3, QRect());
  EXPECT_TRUE(win.w->isMaximized());
  EXPECT_FALSE(win.frame->IsFullScreen());
  EXPECT_FALSE(win.frame->IsCaptionShown());
  win.frame->SetPlacement(SkinZOrder::NoTopmost, 1, QRect(50, 60, 400, 300));
  EXPECT_TRUE(win.frame->IsCaptionShown());
  EXPECT_EQ(win.frame->GetPlacement(), QRect(50, 60, 400, 300));
}

TEST(SkinMenuLook, ItemSizesAndColours) {
  EXPECT_EQ(MenuItemSize(true, 12, 100, 0), QSize(0, 10));
  EXPECT_EQ(MenuItemSize(false, 12, 100, 0), QSize(100 + 60 + 5 - 12, 22));
  EXPECT_EQ(MenuItemSize(false, 18, 100, 7), QSize(100 + 7 + 53, 26));
  const SkinMenuTextColors c{Qt::black, Qt::blue, Qt::gray, Qt::darkGray};
  struct Case {
    bool disabled, selected, isDefault;
    QColor colour;
  };
  const Case cases[] = {
      {false, false, false, Qt::black},        {false, true, false, Qt::blue},
      {true, false, false, Qt::gray},          {true, true, false, Qt::darkGray},
      {false, false, true, QColor(255, 0, 0)}, {false, true, true, QColor(255, 0, 0)}};
  for (const Case& k : cases)
    EXPECT_EQ(MenuItemTextColor(c, k.disabled, k.selected, k.isDefault), k.colour);
  EXPECT_EQ(MenuCheckImage(false, false), 0);
  EXPECT_EQ(MenuCheckImage(false, true), 1);
  EXPECT_EQ(MenuCheckImage(true, false), 2);
  EXPECT_EQ(MenuCheckImage(true, true), 3);
}

// A menu's widest text is drawn whole (the ink of the text spans its advance).
TEST(SkinMenuLook, TextIsNeverCut) {
  Window win;
  QMenu menu(win.w.get());
  const QString text = QStringLiteral("常に手前に表示");
  QAction* item = menu.addAction(text);
  menu.addAction(QStringLiteral("閉じる"));
  menu.popup(win.w->mapToGlobal(QPoint(20, 40)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  const QImage shot = menu.grab().toImage();
  const QRect row = menu.actionGeometry(item);
  int first = -1, last = -1;
  for (int x = row.left() + 30; x <= row.right(); ++x)
    for (int y = row.top(); y <= row.bottom(); ++y)
      if (qGray(shot.pixel(x, y)) < 0x80) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  ASSERT_GE(first, 0);
  EXPECT_GE(last - first + 1, QFontMetrics(menu.font()).horizontalAdvance(text) - 4);
  menu.close();
}

// A menu of the window, found and skinned as it first shows; the default item is red and
// bold; the picture shows the Japanese texts.
TEST(SkinMenuLook, WindowMenuIsPaintedFromTheSkin) {
  Window win;
  auto* menu = new QMenu(win.content);  // any menu under the window
  QAction* channel = menu->addAction(QStringLiteral("チャンネル"));
  QMenu* volume = menu->addMenu(QStringLiteral("音量"));
  volume->addAction(QStringLiteral("ミュート\tCtrl+M"))->setCheckable(true);
  volume->actions().first()->setChecked(true);
  volume->addAction(QStringLiteral("ボリュームアップ"));
  menu->addSeparator();
  auto* group = new QActionGroup(menu);
  for (const char* mode : {"TVモード", "ミニTVモード", "ビデオ一覧モード", "番組表"}) {
    QAction* a = menu->addAction(QString::fromUtf8(mode));
    a->setCheckable(true);
    group->addAction(a);
  }
  group->actions().first()->setChecked(true);
  QAction* off = menu->addAction(QStringLiteral("録画停止"));
  off->setEnabled(false);
  menu->addSeparator();
  QAction* closeItem = menu->addAction(QStringLiteral("閉じる\tAlt+F4"));
  menu->setDefaultAction(closeItem);

  const QPoint at = win.w->mapToGlobal(QPoint(40, 60));
  menu->popup(at);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  EXPECT_EQ(menu->style(), win.menus->Style());
  EXPECT_EQ(volume->style(), win.menus->Style());
  menu->setActiveAction(channel);
  const QFontMetrics fm(menu->font());
  EXPECT_EQ(menu->actionGeometry(channel).height(), std::max(fm.height() + 8, 22));
  EXPECT_EQ(menu->actionGeometry(menu->actions()[2]).height(), 10);  // the separator

  const QImage shot = menu->grab().toImage();
  const QRect closeRow = menu->actionGeometry(closeItem);
  EXPECT_GT(CountColour(shot, QColor(255, 0, 0), closeRow), 20) << "default item in red";
  EXPECT_EQ(CountColour(shot, QColor(255, 0, 0), menu->actionGeometry(off)), 0);
  // The selected item: the image column 0xE0E0E0, the rest 0xB0B0B0.
  const QRect sel = menu->actionGeometry(channel);
  EXPECT_EQ(shot.pixelColor(sel.left() + 10, sel.center().y()), QColor(0xE0, 0xE0, 0xE0));
  EXPECT_EQ(shot.pixelColor(sel.right() - 4, sel.center().y()), QColor(0xB0, 0xB0, 0xB0));
  // An unselected row: white with the grey image column.
  const QRect plain = menu->actionGeometry(off);
  EXPECT_EQ(shot.pixelColor(plain.left() + 3, plain.center().y()), QColor(0xCC, 0xCC, 0xCC));
  EXPECT_EQ(shot.pixelColor(plain.right() - 4, plain.center().y()), QColor(0xFF, 0xFF, 0xFF));
  // The radio mark of the checked mode.
  const QRect radio = menu->actionGeometry(group->actions().first());
  EXPECT_GT(CountColour(shot, QColor(0x1f, 0x5f, 0x9e), radio), 10);

  // Picture: the window with the menu and its submenu open.
  menu->setActiveAction(volume->menuAction());
  volume->popup(menu->mapToGlobal(menu->actionGeometry(volume->menuAction()).topRight()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(volume));
  volume->setActiveAction(volume->actions()[1]);
  QImage picture(win.w->width() + 260, win.w->height() + 40, QImage::Format_ARGB32);
  picture.fill(QColor(0x40, 0x40, 0x40));
  QPainter p(&picture);
  p.drawImage(0, 0, win.w->grab().toImage());
  p.drawImage(menu->pos() - win.w->pos(), menu->grab().toImage());
  p.drawImage(volume->pos() - win.w->pos(), volume->grab().toImage());
  p.end();
  Save(picture, QStringLiteral("skin-menu.png"));
  volume->close();
  menu->close();
}

// A skin change: the frame takes the new skin's caption height and border width.
TEST(SkinFrame, NewSkinChangesTheFrame) {
  const std::string wide = pel::testkit::RootPath("wide");
  std::filesystem::create_directories(wide);
  for (const auto& e : std::filesystem::directory_iterator(kSkins + "/default"))
    std::filesystem::copy_file(e.path(), wide + "/" + e.path().filename().string());
  QImage caption(8, 30, QImage::Format_RGB32);
  caption.fill(QColor(0x40, 0x10, 0x10));
  ASSERT_TRUE(caption.save(QString::fromStdString(wide + "/331.png")));
  QImage rings(10, 1, QImage::Format_RGB32);
  rings.fill(QColor(0x80, 0x80, 0x80));
  ASSERT_TRUE(rings.save(QString::fromStdString(wide + "/338.png")));

  Window win;
  EXPECT_EQ(win.w->contentsMargins(), QMargins(3, 27, 3, 3));
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, pel::reg::kProductKey,
                                       "UIResourcePath", wide),
            ERROR_SUCCESS);
  EXPECT_TRUE(IsUIResourceChanged());
  RefreshUIResourcePath();
  win.frame->LoadSkin();
  EXPECT_EQ(win.frame->CaptionHeight(), 30);
  EXPECT_EQ(win.frame->BorderWidth(), 5);
  EXPECT_EQ(win.w->contentsMargins(), QMargins(5, 35, 5, 5));
  EXPECT_EQ(win.w->grab().toImage().pixelColor(100, 5 + 10), QColor(0x40, 0x10, 0x10));
  // Back to the default skin for the tests after this one.
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, pel::reg::kProductKey,
                                       "UIResourcePath", "default"),
            ERROR_SUCCESS);
  RefreshUIResourcePath();
}

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AddSkinSearchFolder(kSkins);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
