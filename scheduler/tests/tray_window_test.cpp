// The hidden window and the tray: the tip, the menu's items and states, and the
// commands as other programs send them to the window found by its title.
#include "scheduler/task_scheduler.h"
#include "platform/win/product_registry.h"
#include "scheduler/ui/keyword_page.h"
#include "scheduler/ui/keyword_rule_store.h"
#include "scheduler/ui/list_marks.h"
#include "scheduler/ui/tray_window.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QDBusConnection>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>
#include <QLineEdit>
#include <QTimeEdit>
#include <QMenu>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

Time At(int y, int mo, int d, int h, int mi) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi)); }

const Time kNow = At(2026, 12, 16, 10, 0);

SchedulerConfig Config(int tuners, int viewMode) {
  static int n = 0;
  const fs::path dir = pel::testkit::RootPath("tray" + std::to_string(++n));
  fs::create_directories(dir);
  SchedulerConfig c;
  c.tuners = tuners;
  c.viewMode = viewMode;
  c.schedulePath = dir / "schedule.tbl";
  c.retrievedPath = dir / "retrieved.tbl";
  return c;
}

ReservationPtr Add(CScheduler& s, const std::string& title, Time start, Time stop, int tuner) {
  auto r = std::make_shared<CReservation>(title, "", start, stop, 0, 1, 0x20001, 0, 1, tuner, 0, RK_Manual, 0, kNow);
  std::lock_guard lock(s.Lock());
  EXPECT_TRUE(s.InsertReservation(r));
  return r;
}

QStringList Items(QMenu* m) {
  QStringList out;
  for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

QAction* ItemOf(QMenu* m, int command) {
  for (QAction* a : m->actions()) {
    if (a->menu()) {
      if (a->data().toInt() == command) return a;
      if (QAction* in = ItemOf(a->menu(), command)) return in;
    } else if (!a->isSeparator() && a->data().toInt() == command) {
      return a;
    }
  }
  return nullptr;
}

TEST(TrayWindow, TipNamesEachTunersReservation) {
  CSchedulerModule module(Config(2, 0), [] { return kNow; });
  CTrayWindow tray(module, {});
  EXPECT_EQ(tray.Tip(), "録画予約マネージャ");
  Add(module.Scheduler(), "A", At(2026, 12, 16, 20, 0), At(2026, 12, 16, 21, 0), 0);
  Add(module.Scheduler(), "B", At(2027, 1, 2, 9, 5), At(2027, 1, 2, 10, 0), 1);
  tray.RefreshTip();
  EXPECT_EQ(tray.Tip(), "チューナ 1(待機中)12/16 20:00\nチューナ 2(待機中) 1/ 2  9:05");
}

std::vector<CStationRecord> Stations() {
  return {CStationRecord(kInputKindTV, 1, 1, "ＮＨＫ総合", "", 0), CStationRecord(kInputKindTV, 4, 4, "日本テレビ", "", 0),
          CStationRecord(kInputKindCATV, 5, 13, "ケーブル", "", 0)};
}

std::string Cp(const std::string& utf8) {
  std::string out;
  pel::Utf8ToCp932(utf8, out);
  return out;
}

TEST(TrayWindow, ReserveOpensTheReservationPageWithTheProgrammesGenreAndStation) {
  CSchedulerModule module(Config(2, 0), [] { return kNow; });
  module.Scheduler().KeywordRules().LoadGenreTable(Cp("A*ニュース\nAA定時\nAB天気\nB*情報\nBAグルメ\n"));
  CTrayWindow tray(module, [] { return Stations(); });
  CComPtr<CTaskScheduler> ts;
  ts.Attach(new CTaskScheduler);
  struct Case {
    const char* genre;  // the guide's two-letter code
    LONG preset;
    const char *genreText, *subGenreText;
    int channelIndex;
  };
  const Case cases[] = {
      {"AB", 4, "ニュース", "天気", 1},      // the second station has preset 4
      {"BA", 5, "情報", "グルメ", 2},      // the cable station: preset 5, channel 13
      {"AZ", 1, "ニュース", "未設定", 0},    // no such sub-genre
      {"Z*", 99, "未設定", "未設定", -1},    // no such genre, no such station
      {nullptr, 1, "未設定", "未設定", 0},   // no genre at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.genre ? c.genre : "none");
    BSTR title = SysAllocString("天気予報");
    BSTR genre = c.genre ? SysAllocString(c.genre) : nullptr;
    ASSERT_EQ(ts->Reserve(title, genre, TimeToDate(At(2026, 12, 16, 21, 0)), TimeToDate(At(2026, 12, 16, 21, 10)), 0,
                          c.preset),
              S_OK);
    SysFreeString(title);
    if (genre) SysFreeString(genre);
    ASSERT_TRUE(tray.Sheet().IsOpen());
    ReservationPage* page = tray.Sheet().Reservations();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->TitleEdit()->text(), QStringLiteral("天気予報"));
    EXPECT_EQ(page->GenreCombo()->currentText(), QString::fromUtf8(c.genreText));
    EXPECT_EQ(page->SubGenreCombo()->currentText(), QString::fromUtf8(c.subGenreText));
    EXPECT_EQ(page->ChannelCombo()->currentIndex(), c.channelIndex);
    EXPECT_EQ(page->StartEdit()->time(), QTime(21, 0));
    EXPECT_EQ(page->StopEdit()->time(), QTime(21, 10));
  }
  // The genre list is the genre code table's.
  QStringList genres;
  for (int i = 0; i < tray.Sheet().Reservations()->GenreCombo()->count(); ++i)
    genres << tray.Sheet().Reservations()->GenreCombo()->itemText(i);
  EXPECT_EQ(genres, (QStringList{"未設定", "ニュース", "情報"}));
}

QImage PictureOf(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); }

TEST(TrayWindow, TheIconShowsTheSchedulersStateAndComesBackWhenTheTrayRestarts) {
  bool available = false;  // the desktop has no notification area at first
  CSchedulerModule module(Config(1, 0), [] { return kNow; });
  CTrayWindow tray(module, {}, {}, [&] { return available; });
  ISchedulerHost& host = module;
  EXPECT_FALSE(tray.HasIcon());
  host.SetIconState(3, false);  // recording, before there is an icon to show it
  EXPECT_EQ(tray.IconPicture(), 3);

  // A panel starts: it takes the watcher's name on the session bus.
  available = true;
  const char* kWatcher = "org.kde.StatusNotifierWatcher";
  QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "panel1");
  ASSERT_TRUE(panel.registerService(kWatcher));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray.HasIcon(); }, 10000));
  EXPECT_EQ(tray.IconAdds(), 1);
  EXPECT_TRUE(tray.Icon()->isVisible());
  EXPECT_EQ(PictureOf(tray.Icon()->icon()), PictureOf(TrayStateIcon(3)));
  EXPECT_EQ(tray.Icon()->toolTip(), QStringLiteral("録画予約マネージャ"));

  // The states' pictures: 0 and 1 the idle one, 2 prepared, 3 recording.
  for (int state : {0, 1, 2}) {
    host.SetIconState(state, false);
    EXPECT_EQ(PictureOf(tray.Icon()->icon()), PictureOf(TrayStateIcon(state))) << state;
  }
  EXPECT_EQ(tray.IconPicture(), 2);

  // The panel restarts: its name goes and comes back from another connection.
  ASSERT_TRUE(panel.unregisterService(kWatcher));
  QDBusConnection::disconnectFromBus("panel1");
  QDBusConnection again = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "panel2");
  ASSERT_TRUE(again.registerService(kWatcher));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray.IconAdds() == 2; }, 10000));
  EXPECT_TRUE(tray.Icon()->isVisible());
  EXPECT_EQ(PictureOf(tray.Icon()->icon()), PictureOf(TrayStateIcon(2))) << "with the picture it showed last";
  again.unregisterService(kWatcher);
  QDBusConnection::disconnectFromBus("panel2");
}

TEST(TrayWindow, TheSchedulersBalloonsReachTheTray) {
  CSchedulerModule module(Config(1, 0), [] { return kNow; });
  CTrayWindow tray(module, {});
  ISchedulerHost& host = module;
  host.ShowBalloon("録画予約マネージャ", "録画を開始しました", false);
  host.ShowBalloon("録画予約マネージャ", "録画を終了しました", true);
  EXPECT_EQ(tray.BalloonText(), "録画を開始しました\n録画を終了しました");
  host.ShowBalloon("録画予約マネージャ", "システムのサスペンドがキャンセルされました", false);
  EXPECT_EQ(tray.BalloonText(), "システムのサスペンドがキャンセルされました");
}

// The scheduler's activity watch is the tray window's: armed through the module, watched
// for that stop time, and a fresh watch has seen nothing yet.
TEST(TrayWindow, TheSchedulersActivityWatchIsTheTrays) {
  CSchedulerModule module(Config(1, 0), [] { return kNow; });
  CTrayWindow tray(module, {});
  ISchedulerHost& host = module;
  EXPECT_FALSE(host.IsWatching(kNow + 20));
  host.ArmActivityWatch(20, kNow + 20);
  EXPECT_TRUE(tray.IsWatching(kNow + 20));
  EXPECT_TRUE(host.IsWatching(kNow + 20));
  EXPECT_FALSE(host.IsWatching(kNow + 21));
  EXPECT_EQ(host.ActivitySeen(), tray.ActivitySeen());
  EXPECT_FALSE(host.ActivitySeen());
}

// The standby countdown is seen: its dialog opens with 60 seconds, counts down, and
// "中止" cancels the suspend; a countdown left to run out closes the dialog and sleeps.
TEST(TrayWindow, TheStandbyCountdownShowsItsDialogAndStopCancelsTheSuspend) {
  struct Sleep final : ISleepControl {
    bool RequestSleep(int mode) override {
      modes.push_back(mode);
      return true;
    }
    std::vector<int> modes;  // the countdown's thread writes it before it ends
  };
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "runs out");
    CSchedulerModule module(Config(1, 0), [] { return kNow; });
    CTrayWindow tray(module, {});
    Sleep sleep;
    CStandbyCountdown& countdown = module.Scheduler().Countdown();
    countdown.SetSleepControl(sleep);
    // Fast seconds, but the first waits until the dialog has been looked at.
    std::atomic<bool> looked{false};
    countdown.SetSecondWait([&](CStandbyCountdown& c) {
      while (!looked.load() && c.IsRunning()) c.WaitOneSecond();
    });
    ASSERT_TRUE(countdown.Start(1));
    QDialog* dialog = nullptr;
    for (int i = 0; i < 500 && !(dialog = tray.CountdownDialog().Window()); ++i) QTest::qWait(10);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("予約マネージャ"));
    EXPECT_EQ(tray.CountdownDialog().SecondsText(), QStringLiteral("60"));
    QPushButton* stop = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("中止")) stop = b;
    ASSERT_NE(stop, nullptr);
    if (cancel) QTest::mouseClick(stop, Qt::LeftButton);
    looked = true;
    for (int i = 0; i < 500 && (countdown.IsRunning() || tray.CountdownDialog().Window()); ++i) QTest::qWait(10);
    countdown.Join();
    EXPECT_EQ(tray.CountdownDialog().Window(), nullptr) << "the dialog is gone";
    EXPECT_EQ(sleep.modes, cancel ? std::vector<int>{} : std::vector<int>{1});
  }
}

std::string TrimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// On a desktop without a tray the balloons reach the desktop's notification service (a
// stand-in on the test's bus), and its actions give what the tray menu gives.
TEST(TrayWindow, WithoutATrayTheBalloonsAreNotificationsWhoseActionsOpenTheMenusCommands) {
  pel::testkit::CChildProcess service({PEL_BINARY_DIR "/platform/ui/desktop/test-helpers/fake_notifications"});
  ASSERT_EQ(TrimLine(service.ReadLine(std::chrono::seconds(30))), "ready");
  CSchedulerModule module(Config(1, 0), [] { return kNow; });
  CTrayWindow tray(module, {}, {}, [] { return false; });
  ISchedulerHost& host = module;
  host.ShowBalloon("録画に失敗しました", "ニュース\n19:00～19:30", true);
  EXPECT_EQ(TrimLine(service.ReadLine(std::chrono::seconds(10))),
            "notify QUILLON|0|録画に失敗しました|ニュース\\n19:00～19:30|default=予約一覧の表示,show=PELORINを起動する,"
            "stop=実行中の予約を停止する,exit=録画予約マネージャを終了する");
  // A click on the notification opens the reservation list, as the menu's item does.
  EXPECT_FALSE(tray.Sheet().IsOpen());
  service.WriteLine("invoke 1 default");
  for (int i = 0; i < 500 && !tray.Sheet().IsOpen(); ++i) QTest::qWait(10);
  EXPECT_TRUE(tray.Sheet().IsOpen());
  EXPECT_EQ(tray.Sheet().Tabs()->currentIndex(), 0);
  tray.Sheet().Close();
}

// The keyword page's results follow the manager's updates as the reservation page does.
TEST(TrayWindow, TheKeywordPagesResultsFollowTheManagersUpdates) {
  CSchedulerModule module(Config(1, 0), [] { return kNow; });
  CScheduler& s = module.Scheduler();
  CKeywordRuleStore rules(s, [](CKeywordRule*, bool) { return std::vector<KeywordRuleResults>{}; });
  KeywordPage* page = nullptr;
  CTrayWindow tray(module, {}, [&] {
    page = new KeywordPage(s, rules, {});
    return page;
  });
  tray.OpenSheet(1);
  ASSERT_NE(page, nullptr);
  page->Rules()->setCurrentItem(page->Rules()->topLevelItem(0));
  EXPECT_EQ(page->Results()->topLevelItemCount(), 0);
  auto found = std::make_shared<CKeywordReservation>(s.KeywordRules().Rule(0), "夜のドラマ", "", kNow + 3600,
                                                     kNow + 7200, 0x20001, 0, 0, 0, kNow);
  {
    std::lock_guard lock(s.Lock());
    ASSERT_TRUE(s.InsertReservation(found));
  }
  for (int i = 0; i < 200 && page->Results()->topLevelItemCount() == 0; ++i) QTest::qWait(10);
  ASSERT_EQ(page->Results()->topLevelItemCount(), 1);
  EXPECT_EQ(page->Results()->topLevelItem(0)->text(4), QStringLiteral("夜のドラマ"));
  tray.Sheet().Close();
}

TEST(TrayWindow, MenuItemsByTunersAndViewMode) {
  struct Case {
    int tuners, viewMode;
    QStringList items;
  };
  const Case cases[] = {
      {1, 1,
       {"PELORINを起動する", "実行中の予約を停止する", "-", "予約一覧の表示", "-",
        "予約終了後コンピュータをスタンバイ状態にする", "予約終了後コンピュータを休止状態にする", "-",
        "録画予約マネージャを終了する"}},
      {2, 0,
       {"PELORINを起動する", "実行中の予約を停止する", "-", "予約一覧の表示", "-",
        "予約終了後コンピュータをスタンバイ状態にする", "予約終了後コンピュータを休止状態にする", "-",
        "録画予約マネージャを終了する"}},
      {2, 1,
       {"PELORINを起動する", "実行中の予約を停止する", "TVウィンドウを並べる", "-", "予約一覧の表示", "-",
        "予約終了後コンピュータをスタンバイ状態にする", "予約終了後コンピュータを休止状態にする", "-",
        "録画予約マネージャを終了する"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tuners * 10 + c.viewMode);
    CSchedulerModule module(Config(c.tuners, c.viewMode), [] { return kNow; });
    CTrayWindow tray(module, {});
    QMenu* m = tray.PreparedMenu();
    EXPECT_EQ(Items(m), c.items);
    EXPECT_EQ(m->defaultAction()->text(), QStringLiteral("予約一覧の表示"));
    EXPECT_EQ(ItemOf(m, 600)->menu() != nullptr, false);
    if (c.tuners > 1) EXPECT_EQ(ItemOf(m, 601)->text(), QStringLiteral("チューナ 2"));
  }
}

TEST(TrayWindow, CommandsReachTheSchedulerThroughTheHiddenWindow) {
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "SuspendMode", 7), ERROR_SUCCESS);
  CSchedulerModule module(Config(2, 0), [] { return kNow; });
  CTrayWindow tray(module, {});
  CScheduler& s = module.Scheduler();
  HWND w = FindWindowA(nullptr, kWindowName);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w, tray.Window());

  // 301 with the page in the high word; opening again keeps one sheet.
  SendMessageA(w, WM_COMMAND, 301 | (1u << 16), 0);
  ASSERT_TRUE(tray.Sheet().IsOpen());
  QDialog* sheet = tray.Sheet().Window();
  EXPECT_EQ(tray.Sheet().Tabs()->currentIndex(), 1);
  SendMessageA(w, WM_COMMAND, 301, 0);
  EXPECT_EQ(tray.Sheet().Window(), sheet);
  EXPECT_EQ(tray.Sheet().Tabs()->currentIndex(), 0);

  // The suspend choice toggles and is stored; the same choice twice gives 0.
  auto stored = [] {
    HKEY k = nullptr;
    DWORD v = 99, size = sizeof v, type = 0;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, &k);
    RegQueryValueExA(k, "SuspendMode", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    return v;
  };
  SendMessageA(w, WM_COMMAND, 201, 0);
  EXPECT_EQ(tray.SuspendMode(), 1);
  EXPECT_EQ(stored(), 1u);
  EXPECT_TRUE(ItemOf(tray.PreparedMenu(), 201)->isChecked());
  SendMessageA(w, WM_COMMAND, 202, 0);
  EXPECT_EQ(tray.SuspendMode(), 2);
  SendMessageA(w, WM_COMMAND, 202, 0);
  EXPECT_EQ(tray.SuspendMode(), 0);
  EXPECT_EQ(stored(), 0u);

  // A prepared reservation on tuner 2: the stop item of that tuner is on, exit is off,
  // and command 701 ends it.
  auto r = Add(s, "A", kNow, kNow + 3600, 1);
  {
    std::lock_guard lock(s.Lock());
    bool changed = false;
    s.PromoteDue(&changed);
    ASSERT_EQ(s.Active().size(), 1u);
    r->state = RS_Prepared;
  }
  QMenu* m = tray.PreparedMenu();
  EXPECT_TRUE(ItemOf(m, 701)->isEnabled());
  EXPECT_FALSE(ItemOf(m, 700)->isEnabled() && ItemOf(m, 700)->menu() == nullptr);
  EXPECT_FALSE(ItemOf(m, 100)->isEnabled());
  SendMessageA(w, WM_COMMAND, 700, 0);  // tuner 1 has nothing to end
  EXPECT_EQ(s.Active().size(), 1u);
  SendMessageA(w, WM_COMMAND, 701, 0);
  EXPECT_TRUE(s.Active().empty());
  EXPECT_TRUE(ItemOf(tray.PreparedMenu(), 100)->isEnabled());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
