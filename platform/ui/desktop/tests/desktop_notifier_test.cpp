// The notifications of a program without a tray, against a stand-in notification service
// in a process of its own on the test's session bus: the text and the actions arrive, a
// later notification replaces the earlier one, and the user's click on an action runs
// what the program gave for it.
#include "platform/ui/desktop/desktop_notifier.h"
#include "testkit/testkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using pel::ui::CDesktopNotifier;

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(DesktopNotifier, NotificationsReachTheServiceAndTheirActionsComeBack) {
  pel::testkit::CChildProcess service({PEL_HELPER_DIR "/fake_notifications"});
  ASSERT_EQ(Trim(service.ReadLine(std::chrono::seconds(30))), "ready");
  CDesktopNotifier notifier(QStringLiteral("quillon"), QStringLiteral("media-record"));
  int opened = 0, listed = 0;
  notifier.SetActions({{QStringLiteral("default"), QStringLiteral("開く"), [&] { ++opened; }},
                       {QStringLiteral("list"), QStringLiteral("予約一覧の表示"), [&] { ++listed; }}});
  ASSERT_TRUE(notifier.Notify(QStringLiteral("録画に失敗しました"), QStringLiteral("ニュース\n19:00～19:30")));
  EXPECT_EQ(Trim(service.ReadLine(std::chrono::seconds(10))),
            "notify quillon|0|録画に失敗しました|ニュース\\n19:00～19:30|default=開く,list=予約一覧の表示");
  const uint id = notifier.LastId();
  ASSERT_NE(id, 0u);
  // The next one takes the place of the one still shown.
  ASSERT_TRUE(notifier.Notify(QStringLiteral("予約を終了します"), QStringLiteral(" ")));
  EXPECT_EQ(Trim(service.ReadLine(std::chrono::seconds(10))),
            "notify quillon|" + std::to_string(id) + "|予約を終了します| |default=開く,list=予約一覧の表示");

  service.WriteLine("invoke " + std::to_string(id) + " list");
  EXPECT_EQ(Trim(service.ReadLine(std::chrono::seconds(10))), "invoked " + std::to_string(id) + " list");
  for (int i = 0; i < 500 && listed == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(listed, 1);
  // Another program's notification runs nothing.
  service.WriteLine("invoke " + std::to_string(id + 100) + " default");
  EXPECT_EQ(Trim(service.ReadLine(std::chrono::seconds(10))), "invoked " + std::to_string(id + 100) + " default");
  service.WriteLine("invoke " + std::to_string(id) + " default");
  EXPECT_EQ(Trim(service.ReadLine(std::chrono::seconds(10))), "invoked " + std::to_string(id) + " default");
  for (int i = 0; i < 500 && opened == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(listed, 1);
}

TEST(DesktopNotifier, WithoutAServiceTheNotificationIsRefusedAndLogged) {
  CDesktopNotifier notifier(QStringLiteral("quillon"), QString());
  EXPECT_FALSE(notifier.Notify(QStringLiteral("録画に失敗しました"), QStringLiteral("x")));
  EXPECT_EQ(notifier.LastId(), 0u);
}

// The boxes' standard buttons speak Japanese like the rest of the programs.
TEST(DesktopMessage, StandardButtonsAreJapanese) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("録画予約マネージャ"), QStringLiteral("起動に失敗しました。"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
  pel::ui::TranslateStandardButtons(box);
  EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("はい"))) << box.button(QMessageBox::Yes)->text().toStdString();
  EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("いいえ")));
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
}

TEST(DesktopNotifier, NoStatusNotifierHostMeansNoTray) {
  // The test's own bus has neither a watcher nor an X11 tray (offscreen).
  EXPECT_FALSE(CDesktopNotifier::TrayHostPresent());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
