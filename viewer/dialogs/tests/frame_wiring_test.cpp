// The dialogs as the main window uses them: its own hidden balloon made at creation, the
// warning balloons it launches, the tiling command and the About command.
#include "coordination/StateBoard/state_board.h"
#include "foundation/content/content_host.h"
#include "platform/win/thread_id.h"
#include "testkit/pump.h"
#include "viewer/dialogs/about_dialog.h"
#include "viewer/dialogs/balloon_window.h"
#include "viewer/frame/main_window.h"
#include "viewer/frame/tests/frame_fakes.h"
#include "viewer_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "frame_wiring_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* app = new QApplication(argc, argv);  // lives to the end of the process
  return *app;
}

using pel::testkit::PumpUntil;

// The balloons owned by the main window's widget.
std::vector<QWidget*> Balloons(QWidget* parent, bool visible) {
  std::vector<QWidget*> v;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->parentWidget() == parent && w->windowFlags().testFlag(Qt::Tool) && w->isVisible() == visible)
      v.push_back(w);
  return v;
}

class FrameWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(SUCCEEDED(GetStateBoard().Attend(0, GetCurrentThreadId(), 0x8020)));
    controller.viewMode = kViewModeSeveral;
    controller.slot = 0;
    window = std::make_unique<CMainWindow>(nullptr);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(PumpUntil([this] { return controller.mode == DM_TV; }));
  }
  void TearDown() override {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the window's widget goes now
    GetStateBoard().Leave();
  }
  CFrameTestController controller;
  ScopedController scoped{&controller};
  std::unique_ptr<CMainWindow> window;
};

TEST_F(FrameWiring, CreationMakesItsOwnBalloonHidden) {
  EXPECT_EQ(Balloons(window->Widget(), false).size(), 1u);
  EXPECT_TRUE(Balloons(window->Widget(), true).empty());
}

TEST_F(FrameWiring, WarningsShowABalloonAtTheAnchor) {
  window->ShowWarningAt(QPoint(300, 200), "このモードでは機能しません");
  const std::vector<QWidget*> shown = Balloons(window->Widget(), true);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->windowTitle(), QStringLiteral("このモードでは機能しません"));
  EXPECT_TRUE(shown[0]->geometry().contains(QPoint(300, 201)));
}

TEST_F(FrameWiring, TileCommandPlacesTheWindowOnItsTile) {
  // The only viewer with a main window takes the whole work area.
  const QRect work = window->Widget()->screen()->availableGeometry();
  window->Widget()->setGeometry(50, 60, 300, 200);
  window->TileWindow(0);
  EXPECT_EQ(window->Widget()->frameGeometry(), work);
  // Six more viewers: seven main windows place nothing.
  {
    std::vector<std::unique_ptr<CViewerProcess>> others;
    for (int slot = 1; slot <= 6; ++slot) {
      others.push_back(std::make_unique<CViewerProcess>(slot));
      ASSERT_EQ(others.back()->Line(), "ready");
    }
    window->Widget()->setGeometry(50, 60, 300, 200);
    const QRect before = window->Widget()->frameGeometry();
    window->Command(1006);
    EXPECT_EQ(window->Widget()->frameGeometry(), before);
    // One leaves: six viewers, this one (slot 0) the first of three columns, top row.
    others.pop_back();
    window->Command(1006);
    EXPECT_EQ(window->Widget()->frameGeometry(), QRect(work.topLeft(), QSize(work.width() / 3 + 1, work.height() / 2)));
  }
}

TEST_F(FrameWiring, AboutCommandOpensTheAboutBoxOnce) {
  int seen = 0, nested = 0;
  QString product;
  QTimer::singleShot(0, [&] {
    auto* about = qobject_cast<CAboutDialog*>(QApplication::activeModalWidget());
    if (!about) return;
    ++seen;
    product = about->Control(CAboutDialog::kIdProductName)->text();
    // The one-modal-dialog rule: a second About while this one is open opens nothing.
    window->Command(57664);
    if (QApplication::activeModalWidget() == about) ++nested;
    about->reject();
  });
  window->Command(57664);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(product, QStringLiteral("PELORIN"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
