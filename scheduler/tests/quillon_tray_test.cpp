// The tray menu's commands in the running manager, sent as the menu sends them, to the
// hidden window that another process finds by its title: the stop item ends a running
// recording and leaves the manager running; the standby item is stored for the next run.
#include "quillon_processes.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/product_registry.h"

using namespace quillon_test;

namespace {

using QuillonTray = QuillonProcesses;

TEST_F(QuillonTray, TheMenuCommandsReachTheScheduler) {
  int rc = -1;
  Ctl({"add", "トレイのテスト", "", "+2", "+60"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(WaitFor([] { return CountLogged("1 StartCapture") == 1; })) << pel::testkit::ReadFile(ViewerLogPath());
  HWND window = FindWindowA(nullptr, "QUILLON Window");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, 700, 0));  // "実行中の予約を停止する"
  ASSERT_TRUE(WaitFor([] { return Logged("1 StopCapture"); })) << pel::testkit::ReadFile(ViewerLogPath());
  // The viewer logs StopCapture while the manager's call is still under way; the manager
  // takes the reservation off its lists once that call has returned.
  std::string listed;
  EXPECT_TRUE(WaitFor([&] { return (listed = Ctl({"list"})) == "hr 00000000 0"; }))
      << "the ended reservation is gone: " << listed;
  EXPECT_NE(QuillonPidIfRunning(), 0);

  // The choice is stored only where the settings key exists.
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "SuspendMode", 7),
            ERROR_SUCCESS);
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, 201, 0));  // "予約終了後コンピュータをスタンバイ状態にする"
  auto stored = [] {
    HKEY k = nullptr;
    DWORD v = 99, size = sizeof v, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, &k) != ERROR_SUCCESS)
      return v;
    RegQueryValueExA(k, "SuspendMode", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    return v;
  };
  EXPECT_TRUE(WaitFor([&] { return stored() == 1; })) << stored();
}

// On a desktop with no tray (no StatusNotifier host on the bus, no X11 tray) a failed
// reservation reaches the desktop's notification service, a stand-in on the test's bus.
class QuillonWithoutTray : public QuillonProcesses {
 protected:
  void PrepareMachine() override {
    ::setenv("FAKE_VIEWER_REFUSE_CAPTURE", "1", 1);
    service_ = std::make_unique<pel::testkit::CChildProcess>(
        std::vector<std::string>{PEL_BINARY_DIR "/platform/ui/desktop/test-helpers/fake_notifications"});
    ASSERT_EQ(Trim(service_->ReadLine(std::chrono::seconds(30))), "ready");
  }
  void TearDown() override {
    ::unsetenv("FAKE_VIEWER_REFUSE_CAPTURE");
    QuillonProcesses::TearDown();
    service_.reset();
  }
  std::unique_ptr<pel::testkit::CChildProcess> service_;
};

TEST_F(QuillonWithoutTray, AFailedReservationReachesTheNotificationService) {
  int rc = -1;
  Ctl({"add", "通知のテスト", "", "+2", "+60"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(WaitFor([] { return CountLogged("1 StartCapture") == 1; })) << pel::testkit::ReadFile(ViewerLogPath());
  std::string line;
  for (int i = 0; i < 10 && line.find("録画に失敗しました") == std::string::npos; ++i)
    line = Trim(service_->ReadLine(std::chrono::seconds(10)));
  EXPECT_EQ(line.rfind("notify QUILLON|", 0), 0u) << line;
  EXPECT_NE(line.find("|録画に失敗しました|通知のテスト"), std::string::npos) << line;
  EXPECT_NE(line.find("default=予約一覧の表示"), std::string::npos) << line;
}

}  // namespace
