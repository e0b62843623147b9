// The balloon window: its place and shape on the screen, what closes it, its timeout, its
// link, and that it frees itself.
#include "testkit/pump.h"
#include "viewer/dialogs/balloon_window.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "balloon_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives to the end of the process
  return *app;
}

// Runs the loop until done() or a generous bound (which only a broken balloon reaches).
template <typename F>
bool RunUntil(F done) {
  return pel::testkit::PumpUntil(done, 10000, pel::testkit::LaterDeletes::Run);
}

void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

int Balloons() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QWidget") && w->windowFlags().testFlag(Qt::Tool) && w->isVisible()) ++n;
  return n;
}

class BalloonWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    frame_ = std::make_unique<QWidget>();
    frame_->setGeometry(100, 100, 400, 300);
    frame_->show();
    Settle();
  }
  void TearDown() override {
    frame_.reset();
    Settle();
  }
  void Send(QEvent::Type type, Qt::MouseButton button, QWidget* to = nullptr) {
    to = to ? to : frame_.get();
    QMouseEvent e(type, QPointF(10, 10), to->mapToGlobal(QPointF(10, 10)), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
  }
  std::unique_ptr<QWidget> frame_;
};

TEST_F(BalloonWindowTest, PlacedOnItsAnchorInEachQuadrant) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    QPoint anchor;
    balloon::Quadrant q;
  } cases[] = {{{work.width() * 3 / 4, work.height() / 4}, balloon::Q_UpperRight},
               {{work.width() / 4, work.height() / 4}, balloon::Q_UpperLeft},
               {{work.width() / 4, work.height() * 3 / 4}, balloon::Q_LowerLeft},
               {{work.width() * 3 / 4, work.height() * 3 / 4}, balloon::Q_LowerRight}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    CBalloonWindow b;
    b.SetIcon(kExclamationIcon);
    ASSERT_TRUE(b.Create(frame_.get(), QStringLiteral("このモードでは機能しません"), QString(), c.anchor, 0x683C, QString(), 0));
    const balloon::Layout& l = b.CurrentLayout();
    EXPECT_EQ(l.quadrant, c.q);
    QWidget* w = b.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), QRect(l.window.left, l.window.top, l.window.Width(), l.window.Height()));
    EXPECT_EQ(w->geometry().topLeft() + QPoint(l.tail[1].x, l.tail[1].y), c.anchor);
    // The shape holds the tail's tip and leaves out the corners beside the tail.
    const QPoint tip(l.tail[1].x, l.tail[1].y);
    const bool top = c.q <= balloon::Q_UpperLeft;
    const bool left = c.q == balloon::Q_UpperLeft || c.q == balloon::Q_LowerLeft;
    EXPECT_TRUE(w->mask().contains(tip + QPoint(left ? 1 : -2, top ? 4 : -4)));
    EXPECT_FALSE(w->mask().contains(QPoint(0, top ? 0 : w->height() - 1)));
    EXPECT_FALSE(w->mask().contains(QPoint(w->width() - 1, top ? 0 : w->height() - 1)));
    // The title fits the client area on one line, with the icon before it.
    EXPECT_GE(l.client.Width(), 16 + 4 + QFontMetrics(QApplication::font()).horizontalAdvance(b.Title()));
  }
}

TEST_F(BalloonWindowTest, FrameRingsTheWholeShapeTailIncluded) {
  // Every pixel of the shape that touches the outside is drawn in the text colour, along the
  // tail's edges as along the body's; the pixels just inside are the background.
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  for (QPoint anchor : {QPoint(work.width() * 3 / 4, 100), QPoint(100, 100), QPoint(100, work.height() - 100),
                        QPoint(work.width() * 3 / 4, work.height() - 100), QPoint(work.width() - 3, 100)}) {
    SCOPED_TRACE(testing::Message() << anchor.x() << "," << anchor.y());
    CBalloonWindow b;
    b.SetTextColor(QColor(0, 0, 0));
    b.SetBackgroundColor(QColor(255, 255, 225));
    ASSERT_TRUE(b.Create(frame_.get(), QStringLiteral("録画中は再生できません"), QString(), anchor,
                         BO_NoFadeIn | BO_NoFadeOut, QString(), 0));
    QWidget* w = b.Window();
    const QImage image = w->grab().toImage();
    const QRegion shape = w->mask();
    ASSERT_FALSE(shape.isEmpty());
    int edge = 0, wrong = 0, tailEdge = 0;
    const balloon::Layout& l = b.CurrentLayout();
    const int tailTop = std::min({l.tail[0].y, l.tail[1].y, l.tail[2].y}),
              tailBottom = std::max({l.tail[0].y, l.tail[1].y, l.tail[2].y});
    for (int y = 0; y < w->height(); ++y)
      for (int x = 0; x < w->width(); ++x) {
        if (!shape.contains(QPoint(x, y))) continue;
        const bool outer = !shape.contains(QPoint(x + 1, y)) || !shape.contains(QPoint(x - 1, y)) ||
                           !shape.contains(QPoint(x, y + 1)) || !shape.contains(QPoint(x, y - 1));
        if (!outer) continue;
        ++edge;
        const bool inTail = l.quadrant <= balloon::Q_UpperLeft ? y < l.bodyTop : y >= l.bodyBottom;
        if (inTail && y >= tailTop && y <= tailBottom) ++tailEdge;
        if (image.pixelColor(x, y) != QColor(0, 0, 0)) ++wrong;
      }
    EXPECT_GT(edge, 2 * w->width());
    EXPECT_GE(tailEdge, 6);
    EXPECT_EQ(wrong, 0) << "of " << edge << " edge pixels";
    const QPoint inside(w->width() / 2, (l.bodyTop + l.bodyBottom) / 2);
    EXPECT_EQ(image.pixelColor(l.client.left, inside.y()), QColor(255, 255, 225));
  }
}

TEST_F(BalloonWindowTest, HiddenAtCreationThenReusedWithANewTitle) {
  // As the main window makes its own balloon: not shown, nothing closes it yet.
  CBalloonWindow b;
  ASSERT_TRUE(b.Create(frame_.get(), QString(), QString(), QPoint(), 0xE83C, QString(), 5000));
  QWidget* w = b.Window();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));  // 0x0004
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  ASSERT_TRUE(b.Create(frame_.get(), QStringLiteral("録画を終了します。"), QString(), QPoint(300, 300), 0x683C,
                       QString(), 0));
  EXPECT_EQ(b.Window(), w);  // the same window, its title replaced
  EXPECT_EQ(b.Title(), QStringLiteral("録画を終了します。"));
  EXPECT_TRUE(w->isVisible());
  Send(QEvent::MouseButtonPress, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return b.Window() == nullptr; }));
  // Created again while its close is still on its way: the new balloon stays.
  ASSERT_TRUE(b.Create(frame_.get(), QStringLiteral("one"), QString(), QPoint(300, 300), 0x683C, QString(), 0));
  b.Hide();
  ASSERT_TRUE(b.Create(frame_.get(), QStringLiteral("two"), QString(), QPoint(300, 300), 0x683C, QString(), 0));
  Settle();
  ASSERT_NE(b.Window(), nullptr);
  EXPECT_TRUE(b.Window()->isVisible());
  EXPECT_EQ(b.Title(), QStringLiteral("two"));
  Send(QEvent::MouseButtonPress, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return b.Window() == nullptr; }));
  // Without BO_DeleteWhenGone the object stays and makes a new window when asked.
  ASSERT_TRUE(b.Create(frame_.get(), QStringLiteral("again"), QString(), QPoint(300, 300), 0x683C, QString(), 0));
  EXPECT_NE(b.Window(), nullptr);
}

TEST_F(BalloonWindowTest, WhatClosesIt) {
  enum Kind { Press, PressOnBalloon, Release, Key, Move, Deactivate };
  const struct {
    const char* name;
    std::uint32_t options;
    Kind kind;
    Qt::MouseButton button;
    bool closes;
  } cases[] = {
      {"left down", BO_CloseOnLeftDown, Press, Qt::LeftButton, true},
      {"right down without its option", BO_CloseOnLeftDown, Press, Qt::RightButton, false},
      {"middle down", BO_CloseOnMiddleDown, Press, Qt::MiddleButton, true},
      {"right down", BO_CloseOnRightDown, Press, Qt::RightButton, true},
      {"left up", BO_CloseOnLeftUp, Release, Qt::LeftButton, true},
      {"left up with only the down option", BO_CloseOnLeftDown, Release, Qt::LeftButton, false},
      {"right up", BO_CloseOnRightUp, Release, Qt::RightButton, true},
      {"middle up", BO_CloseOnMiddleUp, Release, Qt::MiddleButton, true},
      {"key", BO_CloseOnKey, Key, Qt::NoButton, true},
      {"key without its option", BO_CloseOnLeftDown, Key, Qt::NoButton, false},
      {"move far", BO_CloseOnMouseMove, Move, Qt::NoButton, true},
      {"deactivation", BO_CloseOnDeactivate, Deactivate, Qt::NoButton, true},
      {"deactivation without its option", BO_CloseOnKey, Deactivate, Qt::NoButton, false},
      {"the viewer's warning: any button down", kWarningBalloonOptions, Press, Qt::MiddleButton, true},
      {"a click on the balloon itself", kWarningBalloonOptions, PressOnBalloon, Qt::LeftButton, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QPointer<CBalloonWindow> b = new CBalloonWindow;
    ASSERT_TRUE(b->Create(frame_.get(), QStringLiteral("警告"), QString(), QPoint(200, 200),
                          c.options | BO_DeleteWhenGone | BO_NoFadeIn | BO_NoFadeOut, QString(), 0));
    switch (c.kind) {
      case Press: Send(QEvent::MouseButtonPress, c.button); break;
      case PressOnBalloon: Send(QEvent::MouseButtonPress, c.button, b->Window()); break;
      case Release: Send(QEvent::MouseButtonRelease, c.button); break;
      case Key: {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(frame_.get(), &e);
        break;
      }
      case Move: {
        const QPoint far = QCursor::pos() + QPoint(40, 0);
        QMouseEvent e(QEvent::MouseMove, QPointF(10, 10), QPointF(far), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(frame_.get(), &e);
        break;
      }
      case Deactivate: Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive); break;
    }
    Settle();
    if (c.closes) {
      EXPECT_TRUE(RunUntil([&] { return b.isNull(); })) << "the balloon should have closed and freed itself";
    } else {
      ASSERT_FALSE(b.isNull());
      EXPECT_TRUE(b->Window() && b->Window()->isVisible());
      delete b.data();
    }
    if (c.kind == Deactivate) Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  }
}

TEST_F(BalloonWindowTest, SmallMovesStayWithinTheTolerance) {
  QPointer<CBalloonWindow> b = new CBalloonWindow;
  ASSERT_TRUE(b->Create(frame_.get(), QStringLiteral("t"), QString(), QPoint(200, 200),
                        BO_CloseOnMouseMove | BO_DeleteWhenGone, QString(), 0));
  const QPoint near = QCursor::pos() + QPoint(3, -3);
  QMouseEvent e(QEvent::MouseMove, QPointF(10, 10), QPointF(near), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(frame_.get(), &e);
  Settle();
  ASSERT_FALSE(b.isNull());
  delete b.data();
}

TEST_F(BalloonWindowTest, TwoLaunchesAreTwoBalloonsThatOneClickCloses) {
  const int before = Balloons();
  ASSERT_TRUE(ShowWarningBalloon(frame_.get(), QStringLiteral("このモードでは機能しません"), QPoint(150, 150)));
  ASSERT_TRUE(LaunchBalloon(frame_.get(), "このモードでは機能しません", "", QPoint(450, 150), kExclamationIcon,
                            kWarningBalloonOptions, "", kBalloonTimeoutMs));
  EXPECT_EQ(Balloons(), before + 2);
  Send(QEvent::MouseButtonPress, Qt::LeftButton);
  EXPECT_TRUE(RunUntil([&] { return Balloons() == before; }));
}

TEST_F(BalloonWindowTest, TimeoutHidesAndFreesIt) {
  QPointer<CBalloonWindow> b = new CBalloonWindow;
  ASSERT_TRUE(b->Create(frame_.get(), QStringLiteral("t"), QString(), QPoint(200, 200), BO_DeleteWhenGone, QString(), 20));
  EXPECT_TRUE(b->Window()->isVisible());
  EXPECT_TRUE(RunUntil([&] { return b.isNull(); }));
}

TEST_F(BalloonWindowTest, FadesOnlyWhenTheSystemFadesTooltips) {
  // Fading off: shown whole at once and gone at the next turn of the loop.
  {
    QPointer<CBalloonWindow> b = new CBalloonWindow;
    ASSERT_TRUE(b->Create(frame_.get(), QStringLiteral("t"), QString(), QPoint(200, 200), BO_DeleteWhenGone, QString(), 0));
    EXPECT_DOUBLE_EQ(b->Window()->windowOpacity(), 1.0);
    b->Hide();
    Settle();
    EXPECT_TRUE(b.isNull());
  }
  // Fading on: starts transparent, fades in, and on Hide fades out before it goes.
  QApplication::setEffectEnabled(Qt::UI_General, true);
  QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, true);
  QApplication::setEffectEnabled(Qt::UI_FadeTooltip, true);
  ASSERT_TRUE(QApplication::isEffectEnabled(Qt::UI_FadeTooltip));
  QPointer<CBalloonWindow> b = new CBalloonWindow;
  ASSERT_TRUE(b->Create(frame_.get(), QStringLiteral("t"), QString(), QPoint(200, 200), BO_DeleteWhenGone, QString(), 0));
  EXPECT_LT(b->Window()->windowOpacity(), 1.0);
  ASSERT_TRUE(RunUntil([&] { return b->Window()->windowOpacity() == 1.0; }));
  b->Hide();
  Settle();
  EXPECT_FALSE(b.isNull());  // still fading
  EXPECT_TRUE(RunUntil([&] { return b.isNull(); }));
  // A balloon that must not fade out goes at once even so.
  QPointer<CBalloonWindow> c = new CBalloonWindow;
  ASSERT_TRUE(c->Create(frame_.get(), QStringLiteral("t"), QString(), QPoint(200, 200),
                        BO_DeleteWhenGone | BO_NoFadeIn | BO_NoFadeOut, QString(), 0));
  EXPECT_DOUBLE_EQ(c->Window()->windowOpacity(), 1.0);
  c->Hide();
  Settle();
  EXPECT_TRUE(c.isNull());
}

class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void Open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(BalloonWindowTest, CloseButtonAndLink) {
  LinkCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("pelorin-test"), &catcher, "Open");
  // The close button: pressed and released over it closes; released elsewhere does not.
  QPointer<CBalloonWindow> b = new CBalloonWindow;
  ASSERT_TRUE(b->Create(frame_.get(), QStringLiteral("閉じるボタン"), QStringLiteral("本文"), QPoint(200, 200),
                        BO_CloseButton | BO_DeleteWhenGone, QString(), 0));
  QWidget* w = b->Window();
  const balloon::Layout& l = b->CurrentLayout();
  const QPointF button(l.client.right - 6, l.client.top + 6), body(l.client.left + 2, l.client.bottom - 2);
  auto click = [&](QPointF down, QPointF up) {
    QMouseEvent p(QEvent::MouseButtonPress, down, w->mapToGlobal(down), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &p);
    QMouseEvent r(QEvent::MouseButtonRelease, up, w->mapToGlobal(up), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &r);
    Settle();
  };
  click(button, body);
  ASSERT_FALSE(b.isNull());
  click(body, body);
  ASSERT_FALSE(b.isNull());
  click(button, button);
  EXPECT_TRUE(b.isNull());
  EXPECT_TRUE(catcher.opened.isEmpty());

  // A link: a click on the balloon hides it and hands the link on.
  b = new CBalloonWindow;
  ASSERT_TRUE(b->Create(frame_.get(), QStringLiteral("リンク"), QString(), QPoint(200, 200), BO_DeleteWhenGone,
                        QStringLiteral("pelorin-test:recordings"), 0));
  w = b->Window();
  click(QPointF(w->width() / 2, w->height() / 2), QPointF(w->width() / 2, w->height() / 2));
  EXPECT_TRUE(b.isNull());
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl(QStringLiteral("pelorin-test:recordings")));
  QDesktopServices::unsetUrlHandler(QStringLiteral("pelorin-test"));
}

TEST_F(BalloonWindowTest, UnknownIconAndFreedWithItsParent) {
  CBalloonWindow b;
  EXPECT_FALSE(b.SetIcon(1));
  EXPECT_TRUE(b.SetIcon(32516));
  QPointer<CBalloonWindow> freed = new CBalloonWindow;
  ASSERT_TRUE(freed->Create(frame_.get(), QStringLiteral("t"), QString(), QPoint(200, 200), BO_DeleteWhenGone, QString(), 0));
  frame_.reset();  // the parent goes, and the balloon with it
  EXPECT_TRUE(RunUntil([&] { return freed.isNull(); }));
}

}  // namespace

#include "balloon_window_test.moc"
