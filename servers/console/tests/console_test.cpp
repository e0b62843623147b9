// The console's access-list edits, its service operations against a stand-in service
// manager, and its windows under the offscreen platform (each drawn to a PNG).
#include "platform/ui/desktop/desktop_notifier.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "servers/console/console_window.h"
#include "servers/console/mac_list.h"
#include "servers/console/settings_sheet.h"
#include "servers/mrlmedia/server_config.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QTest>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

namespace {

using namespace mrlconsole;

QApplication& App() {
  static int argc = 1;
  static char name[] = "console_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

struct MessageLog {
  std::vector<std::pair<std::string, std::string>> shown;  // text, caption
  bool answer = true;
  MessageLog() {
    ConsoleMessages().warn = [this](const QString& t, const QString& c) { shown.emplace_back(t.toStdString(), c.toStdString()); };
    ConsoleMessages().ask = [this](const QString& t, const QString& c) {
      shown.emplace_back(t.toStdString(), c.toStdString());
      return answer;
    };
  }
};

void Snapshot(QWidget& w, const std::string& name) {
  w.adjustSize();
  w.show();
  App().processEvents();
  const QString path = QString::fromStdString(pel::testkit::RootPath(name));
  ASSERT_TRUE(w.grab().save(path));
  // Kept beside the build for a look.
  w.grab().save(QString::fromStdString(std::string(PEL_BINARY_DIR) + "/servers/console/" + name));
}

TEST(MacList, TypedAddressesAreCheckedAndStoredInOneForm) {
  const struct {
    const char* typed;
    MacInput result;
    const char* record;
  } cases[] = {
      {"11-22-33-aa-bb-cc", MacInput::Ok, "11-22-33-aa-bb-cc"},
      {"11:22:33:AA:BB:CC", MacInput::Ok, "11-22-33-aa-bb-cc"},
      {"11-22-33-aa-bb", MacInput::BadForm, ""},
      {"11-22-33-aa-bb-cg", MacInput::BadForm, ""},
      {"1122-33-aa-bb-ccd", MacInput::BadForm, ""},
      {"11-22-33-aa-bb-cc-", MacInput::BadLength, ""},
  };
  for (const auto& c : cases) {
    std::string record;
    EXPECT_EQ(NormaliseMac(c.typed, record), c.result) << c.typed;
    EXPECT_EQ(record, c.record);
  }
}

TEST(MacList, AddKeepsOneCopyAndRemoveRewritesTheRest) {
  std::filesystem::remove(mrl::MacListPath());
  EXPECT_EQ(MacListSize(), 0u);
  ASSERT_TRUE(AddMacEntry("11-22-33-aa-bb-cc\r\n"));
  ASSERT_TRUE(AddMacEntry("00-00-00-00-00-01\r\n"));
  ASSERT_TRUE(AddMacEntry("11-22-33-AA-BB-CC\r\n"));  // already there
  EXPECT_EQ(ReadMacList(), "11-22-33-aa-bb-cc\r\n00-00-00-00-00-01\r\n");
  ASSERT_TRUE(RemoveMacEntry("11-22-33-aa-bb-cc\r\n"));
  EXPECT_EQ(ReadMacList(), "00-00-00-00-00-01\r\n");
  EXPECT_FALSE(std::filesystem::exists(mrl::ServerFolder() / "temp"));
  EXPECT_EQ(MacListLines(), (std::vector<std::string>{"00-00-00-00-00-01"}));
}

// A service manager of two units with their states.
class FakeServices final : public IServiceManager {
 public:
  std::map<std::string, ServiceState> state;
  std::map<std::string, bool> automatic;
  std::vector<std::string> calls;
  ServiceState Query(const std::string& unit) override {
    auto it = state.find(unit);
    return it == state.end() ? ServiceState::Missing : it->second;
  }
  bool SetAutomatic(const std::string& unit, bool on) override {
    calls.push_back((on ? "enable " : "disable ") + unit);
    automatic[unit] = on;
    return state.count(unit) != 0;
  }
  bool Start(const std::string& unit) override {
    calls.push_back("start " + unit);
    state[unit] = ServiceState::Running;
    return true;
  }
  bool Stop(const std::string& unit) override {
    calls.push_back("stop " + unit);
    state[unit] = ServiceState::Stopped;
    return true;
  }
};

TEST(ServerControl, StartAndStopBothServicesWithTheAutorunValue) {
  ::setenv("XDG_CONFIG_HOME", pel::testkit::RootPath("config").c_str(), 1);
  const std::string entry = pel::testkit::RootPath("config") + "/autostart/mrlmedia_manager.desktop";
  EXPECT_EQ(AutostartEntryPath(), entry);
  ClearAutorun();
  FakeServices services;
  EXPECT_FALSE(StartServers(services, "/opt/MRL Console"));  // the media server is not installed
  services.state = {{kMediaUnit, ServiceState::Stopped}, {kLiveUnit, ServiceState::Stopped}};
  ASSERT_TRUE(StartServers(services, "/opt/MRL Console"));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"enable mrlmedia.service", "start mrlmedia.service",
                                                      "enable mrllive.service", "start mrllive.service"}));
  EXPECT_TRUE(HasAutorun());
  // The desktop starts the console at the next login, by the entry in its autostart folder.
  EXPECT_EQ(pel::testkit::ReadFile(entry),
            "[Desktop Entry]\nType=Application\nName=MRL Console\nExec=\"/opt/MRL Console\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  services.calls.clear();
  ASSERT_TRUE(StopServers(services));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"disable mrlmedia.service", "stop mrlmedia.service",
                                                      "disable mrllive.service", "stop mrllive.service"}));
  EXPECT_FALSE(HasAutorun());
  services.calls.clear();
  EXPECT_TRUE(StopServers(services));  // nothing runs: nothing to do
  EXPECT_TRUE(services.calls.empty());
}

TEST(SettingsSheet, DisplayNameIsBoundedAndSaved) {
  App();
  MessageLog messages;
  std::filesystem::remove(mrl::MirelleIniPath());
  CSettingsSheet sheet;
  EXPECT_EQ(sheet.NameEdit()->text().toStdString(), mrl::ComputerName());
  EXPECT_FALSE(sheet.Control()->isChecked());
  EXPECT_TRUE(sheet.Allow()->isChecked());
  Snapshot(sheet, "console_sheet_name.png");
  sheet.NameEdit()->setText(QString(129, 'a'));
  EXPECT_FALSE(sheet.Apply());
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].first, "文字数がオーバーしています。");
  EXPECT_EQ(messages.shown[0].second, "");
  sheet.NameEdit()->setText(QString(64, QChar(0x540D)));  // 64 two-byte characters: 128 bytes
  ASSERT_TRUE(sheet.Apply());
  EXPECT_EQ(mrl::ReadDisplayName(), QString(64, QChar(0x540D)).toStdString());
}

TEST(SettingsSheet, AccessListPage) {
  App();
  MessageLog messages;
  std::filesystem::remove(mrl::MacListPath());
  CSettingsSheet sheet;
  sheet.Tabs()->setCurrentIndex(1);
  // "追加...": a bad address stays in the dialog with its message, a good one is added.
  std::vector<std::string> typed = {"11:22:33:44:55", "AA:BB:CC:DD:EE:0F"};
  sheet.runEntry = [&](CMacEntryDialog& entry) {
    for (const auto& t : typed) {
      entry.Edit()->setText(QString::fromStdString(t));
      entry.accept();
    }
    return entry.result();
  };
  for (QPushButton* b : sheet.findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("追加...")) b->click();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], (std::pair<std::string, std::string>{"入力されたMACアドレスが不正です。", "エラー"}));
  EXPECT_EQ(ReadMacList(), "aa-bb-cc-dd-ee-0f\r\n");
  ASSERT_EQ(sheet.List()->topLevelItemCount(), 1);
  sheet.Control()->click();
  sheet.Deny()->click();
  EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
  Snapshot(sheet, "console_sheet_access.png");
  ASSERT_TRUE(sheet.Apply());
  EXPECT_TRUE(mrl::AccessControlOn());
  EXPECT_FALSE(mrl::AllowListMode());
  // "削除" after Yes.
  sheet.List()->topLevelItem(0)->setSelected(true);
  sheet.RemoveSelected();
  EXPECT_EQ(messages.shown.back().first, "選択したMACアドレスを削除します。よろしいですか？");
  EXPECT_EQ(ReadMacList(), "");
  EXPECT_EQ(sheet.List()->topLevelItemCount(), 0);
}

TEST(ConsoleWindow, StateTipsAndTheStopCommand) {
  App();
  MessageLog messages;
  FakeServices services;
  services.state = {{kMediaUnit, ServiceState::Stopped}, {kLiveUnit, ServiceState::Stopped}};
  CConsoleWindow window(services, "/opt/MRL Console");
  window.RefreshState();
  EXPECT_EQ(window.Tip().toStdString(), "Mirelle2 サーバ - 停止中");
  EXPECT_TRUE(window.StartButton()->isEnabled());
  window.Initialise();  // starts both
  EXPECT_EQ(services.state[kMediaUnit], ServiceState::Running);
  window.RefreshState();
  EXPECT_EQ(window.Tip().toStdString(), "Mirelle2 サーバ - 起動中");
  EXPECT_FALSE(window.StartButton()->isEnabled());
  EXPECT_TRUE(window.StopButton()->isEnabled());
  emit window.Menu()->aboutToShow();
  EXPECT_TRUE(window.StopAction()->isEnabled());
  Snapshot(window, "console_window.png");
  int ended = -1;
  QObject::connect(&window, &CConsoleWindow::Finished, [&](int code) { ended = code; });
  window.StopAction()->trigger();
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(services.state[kMediaUnit], ServiceState::Stopped);
  EXPECT_EQ(services.state[kLiveUnit], ServiceState::Stopped);
  EXPECT_EQ(window.Tip().toStdString(), "サーバ停止中");
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(CConsoleWindow::AboutText().toStdString(), "Mirelle2サーバ\n\nVersion \n\nCopyright (C) VELMORA. All rights reserved.");
}

// The owner window's two fields show what is stored and store what is typed.
TEST(ConsoleWindow, TheDisplayNameAndTheSharedFolderOfTheOwnerWindowAreSaved) {
  App();
  MessageLog messages;
  std::filesystem::remove(mrl::MirelleIniPath());
  FakeServices services;
  {
    CConsoleWindow window(services, "/opt/MRL Console");
    EXPECT_EQ(window.NameEdit()->text().toStdString(), mrl::ComputerName());
    window.NameEdit()->setText(QStringLiteral("居間のサーバ"));
    emit window.NameEdit()->editingFinished();
    window.FolderEdit()->setText(QStringLiteral("/srv/録画"));
    emit window.FolderEdit()->editingFinished();
    // A name over 128 bytes is refused with the sheet's message and the stored one comes back.
    window.NameEdit()->setText(QString(129, 'a'));
    emit window.NameEdit()->editingFinished();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].first, "文字数がオーバーしています。");
    EXPECT_EQ(window.NameEdit()->text(), QStringLiteral("居間のサーバ"));
  }
  EXPECT_EQ(mrl::ReadDisplayName(), "居間のサーバ") << "the media server's name from its next start";
  CConsoleWindow again(services, "/opt/MRL Console");
  EXPECT_EQ(again.NameEdit()->text(), QStringLiteral("居間のサーバ"));
  EXPECT_EQ(again.FolderEdit()->text(), QStringLiteral("/srv/録画"));
}

std::string TrimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Without a tray the console's menu stays in reach: the owner window shows a menu button
// and the desktop's notification offers the menu's commands (a stand-in service on the
// test's bus).
TEST(ConsoleWindow, WithoutATrayTheMenuIsReachedThroughTheWindowAndANotification) {
  App();
  MessageLog messages;
  pel::testkit::CChildProcess service({PEL_BINARY_DIR "/platform/ui/desktop/test-helpers/fake_notifications"});
  ASSERT_EQ(TrimLine(service.ReadLine(std::chrono::seconds(30))), "ready");
  FakeServices services;
  services.state = {{kMediaUnit, ServiceState::Running}, {kLiveUnit, ServiceState::Running}};
  CConsoleWindow window(services, "/opt/MRL Console");
  window.Initialise();
  EXPECT_TRUE(window.isVisible());
  ASSERT_NE(window.Notifier(), nullptr);
  EXPECT_EQ(TrimLine(service.ReadLine(std::chrono::seconds(10))),
            "notify MRL Console|0|Mirelle2 サーバ - 起動中|設定・ユーザーズマニュアル・バージョン情報はこの通知から開けます。|"
            "default=開く,settings=設定,manual=ユーザーズマニュアル,about=バージョン情報,stop=サーバの停止");
  QPushButton* menuButton = nullptr;
  for (QPushButton* b : window.findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("メニュー...")) menuButton = b;
  ASSERT_NE(menuButton, nullptr);
  Snapshot(window, "console_window_without_tray.png");
  // The notification's stop command stops both services and ends the console.
  int ended = -1;
  QObject::connect(&window, &CConsoleWindow::Finished, [&](int code) { ended = code; });
  service.WriteLine("invoke " + std::to_string(window.Notifier()->LastId()) + " stop");
  for (int i = 0; i < 500 && ended < 0; ++i) QTest::qWait(10);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(services.state[kMediaUnit], ServiceState::Stopped);
}

}  // namespace
