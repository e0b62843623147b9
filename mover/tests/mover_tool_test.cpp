// The migration tool's run against the other programs, as real processes on the test's
// own bus: a viewer or a configuration run refuses the start and leaves QUILLON alone;
// otherwise QUILLON is stopped through its window's command 102 and started again from
// the install folder after the run, with the configuration mutex held in between.
#include "scheduler/tests/quillon_processes.h"

#include "mover/migration_settings.h"
#include "mover/migration_tool.h"
#include "platform/win/kernel_objects.h"

#include "mover/migration_wizard.h"
#include "platform/win/product_registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <filesystem>

using namespace quillon_test;

namespace {

namespace fs = std::filesystem;

class MoverTool : public QuillonProcesses {
 protected:
  std::string ViewerServer() const override { return PEL_BINARY_DIR "/scheduler/test-helpers/fake_viewer"; }
  void PrepareMachine() override {
    fs::create_directories(pel::testkit::RootPath("install"));
    fs::remove(pel::testkit::RootPath("install/QUILLON"));
    fs::create_symlink(PEL_QUILLON, pel::testkit::RootPath("install/QUILLON"));
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                                         pel::testkit::RootPath("install")),
              ERROR_SUCCESS);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "flag2", 0),
              ERROR_SUCCESS);
    shown_.clear();
    mover::SetMessageShower([this](const std::string& text, const std::string& caption, char icon) {
      shown_.push_back(caption + "|" + text + "|" + icon);
    });
  }
  std::vector<std::string> shown_;
};

TEST_F(MoverTool, AViewerOrAConfigurationRunRefusesTheStartAndQuillonKeepsRunning) {
  const pid_t quillon = QuillonPidIfRunning();
  ASSERT_NE(quillon, 0);
  struct Case {
    const char* mutex;
    const char* text;
  };
  for (const Case& c : {Case{"Global\\PELORINMUTEX", "PELORIN関連アプリケーションが起動中は起動できません。"},
                        Case{"Global\\PELORINMUTEX_CHCONFIG", "チューナ設定が起動中は起動できません。"}}) {
    SCOPED_TRACE(c.mutex);
    shown_.clear();
    pel::testkit::CChildProcess holder({PEL_HELPER_DIR "/hold_mutex", c.mutex});
    ASSERT_EQ(Trim(holder.ReadLine(std::chrono::seconds(20))), "held");
    EXPECT_EQ(mover::RunMigrationTool("/installer2", 1), mover::kExitRefused);
    EXPECT_EQ(shown_, (std::vector<std::string>{std::string("ビデオ情報移行ウィザード|") + c.text + "|s"}));
    holder.CloseInput();
    holder.Finish(std::chrono::seconds(20));
    EXPECT_EQ(QuillonPidIfRunning(), quillon);
  }
}

TEST_F(MoverTool, QuillonIsStoppedForTheRunAndStartedAgainAfterIt) {
  const pid_t before = QuillonPidIfRunning();
  ASSERT_NE(before, 0);
  // installer2 with nothing waiting: a headless run that does nothing.
  EXPECT_EQ(mover::RunMigrationTool("/installer2", 1), mover::kExitHeadless);
  EXPECT_TRUE(shown_.empty()) << shown_.front();
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Global\\PELORINMUTEX_CHCONFIG"), nullptr) << "released at the end";
  // The first manager ended; the one started from the install folder answers on the bus.
  ASSERT_TRUE(WaitFor([&] {
    const pid_t now = QuillonPidIfRunning();
    return now != 0 && now != before;
  }));
}

TEST_F(MoverTool, TheWizardRunsWhenPagesAreAskedForAndItsCancelIsTheExitCode) {
  static int argc = 1;
  static char name[] = "mover_tool_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  const pid_t before = QuillonPidIfRunning();
  ASSERT_NE(before, 0);
  // Cancel on the folder page as soon as the wizard shows it.
  QString title;
  bool mutexHeld = false;
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* wizard = dynamic_cast<mover::MigrationWizard*>(w);
      if (!wizard || !wizard->isVisible()) continue;
      title = wizard->windowTitle();
      HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\PELORINMUTEX_CHCONFIG");
      mutexHeld = m != nullptr;
      if (m) CloseHandle(m);
      wizard->button(QWizard::CancelButton)->click();
      poll->stop();
    }
  });
  poll->start(20);
  EXPECT_EQ(mover::RunMigrationTool("/select", 1), mover::kExitCancelled);
  delete poll;
  EXPECT_EQ(title, "ビデオ情報移行ウィザード");
  EXPECT_TRUE(mutexHeld) << "the configuration mutex is held while the wizard runs";
  ASSERT_TRUE(WaitFor([&] {
    const pid_t now = QuillonPidIfRunning();
    return now != 0 && now != before;
  }));
}

}  // namespace
