#include "scheduler/ui/tray_window.h"

#include "platform/win/product_registry.h"
#include "scheduler/ui/list_marks.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <mutex>

PEL_TRACE_CHANNEL(quillon_tray);

namespace quillon {

namespace {

constexpr const char* kCaption = "録画予約マネージャ";
constexpr int kCmdExit = 100, kCmdEndTuner0 = 101, kCmdQuit = 102, kCmdStandby = 201, kCmdHibernate = 202,
              kCmdSheet = 301, kCmdTile = 303, kCmdShow = 600, kCmdEnd = 700;

const char* StateText(int state) {
  switch (state) {
    case RS_Waiting: return "(待機中)";
    case RS_Prepared: return "(準備中)";
    case RS_Recording:
    case RS_Finished: return "(録画中)";
    default: return "";
  }
}

// The name the desktop's notification area (its StatusNotifierItem host) takes on the
// session bus; it is taken again each time the panel restarts.
constexpr const char* kTrayWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

std::string TrayTipText(CScheduler& s) {
  std::lock_guard lock(s.Lock());
  std::string text;
  for (int n = 0; n < s.TunerCount(); ++n) {
    ReservationPtr r = s.Slot(n).Current();
    if (!r) r = s.FindWaitingForTuner(n);
    if (!r) continue;
    if (!text.empty()) text += "\n";
    std::time_t t = static_cast<std::time_t>(r->start);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "チューナ %d%s%2d/%2d %2d:%02d", n + 1, StateText(r->state), tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min);
    text += buf;
  }
  if (text.empty()) text = kCaption;
  // The tip keeps at most 127 characters.
  QString q = QString::fromStdString(text);
  if (q.size() > 127) q.truncate(127);
  return q.toStdString();
}

CTrayWindow::CTrayWindow(CSchedulerModule& module, std::function<std::vector<CStationRecord>()> stations,
                         CReservationSheet::PageFactory keywordPage, std::function<bool()> trayAvailable)
    : module_(module),
      sheet_(std::make_unique<CReservationSheet>(module.Scheduler(), std::move(stations), std::move(keywordPage))),
      trayAvailable_(trayAvailable ? std::move(trayAvailable) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
  sheet_->SetOnChanged([this] { RefreshTip(); });
  window_ = pel::CreateMessageWindow("QUILLON", kWindowName, [this](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_COMMAND) return OnCommand(wp);
    return DefWindowProcA(h, msg, wp, lp);
  });
  BuildMenu();
  if (trayAvailable_()) {
    CreateIcon();
  } else {
    PEL_TRACE(quillon_tray, "no notification area: running without the tray icon until one appears");
  }
  // A panel that starts (or restarts) takes the watcher's name again: the icon is added
  // anew, with the picture it showed last.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    trayWatch_ = new QDBusServiceWatcher(QString::fromUtf8(kTrayWatcherName), bus,
                                         QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(trayWatch_, &QDBusServiceWatcher::serviceRegistered, [this] { OnTrayRestarted(); });
  } else {
    PEL_TRACE(quillon_tray, "no session bus: a restart of the notification area is not followed");
  }
  module_.SetUiHooks({[this] { RefreshTip(); },
                      [this](UINT code) {
                        if (code >= 1 && code <= 4 && sheet_->IsOpen()) {
                          // After the change that fired the update has finished.
                          QTimer::singleShot(0, [this] { sheet_->Refresh(); });
                        }
                      },
                      [this](const std::string& title, const std::string& text, bool append) {
                        ShowBalloon(title, text, append);
                      },
                      [this](int state, bool changed) { SetIconState(state, changed); },
                      [this](int seconds, Time stopTime) { ArmActivityWatch(seconds, stopTime); },
                      [this](Time stopTime) { return IsWatching(stopTime); },
                      [this] { return ActivitySeen(); },
                      [](const std::string& text) {
                        pel::ui::ShowDesktopMessageLater(QString::fromUtf8(kCaption), QString::fromStdString(text));
                      }});
  notifier_ = std::make_unique<pel::ui::CDesktopNotifier>(QStringLiteral("QUILLON"), QStringLiteral("media-record"));
  notifier_->SetActions({{QStringLiteral("default"), QStringLiteral("予約一覧の表示"), [this] { Post(kCmdSheet); }},
                         {QStringLiteral("show"), QStringLiteral("PELORINを起動する"), [this] { Post(kCmdShow); }},
                         {QStringLiteral("stop"), QStringLiteral("実行中の予約を停止する"), [this] { Post(kCmdEnd); }},
                         {QStringLiteral("exit"), QStringLiteral("録画予約マネージャを終了する"), [this] { Post(kCmdExit); }}});
  // The countdown after the last recording is seen and can be cancelled.
  countdown_ = std::make_unique<CCountdownDialog>(module_.Scheduler().Countdown());
  module_.Scheduler().Countdown().SetView(countdown_.get());
  RefreshTip();
}

void CTrayWindow::CreateIcon() {
  icon_ = new QSystemTrayIcon(TrayStateIcon(picture_));
  clickTimer_ = new QTimer(icon_);
  clickTimer_->setSingleShot(true);
  QObject::connect(clickTimer_, &QTimer::timeout, [this] { PreparedMenu()->popup(QCursor::pos()); });
  QObject::connect(icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::DoubleClick) {
      clickTimer_->stop();
      Post(kCmdSheet);
    } else if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context) {
      // One click opens the menu only once it cannot become a double click.
      if (!clickTimer_->isActive()) clickTimer_->start(QApplication::doubleClickInterval());
    }
  });
  icon_->setToolTip(QString::fromStdString(tip_.empty() ? std::string(kCaption) : tip_));
  icon_->show();
  ++iconAdds_;
}

void CTrayWindow::OnTrayRestarted() {
  if (!icon_) {
    if (!trayAvailable_()) {
      PEL_TRACE(quillon_tray, "a notification area appeared but is not usable yet");
      return;
    }
    CreateIcon();
  } else {
    // Hidden and shown again: registered anew with the new host, with the last picture.
    icon_->hide();
    icon_->setIcon(TrayStateIcon(picture_));
    icon_->show();
    ++iconAdds_;
  }
  PEL_TRACE(quillon_tray, "icon added again (%d)", iconAdds_);
  RefreshTip();
}

void CTrayWindow::SetIconState(int state, bool changed) {
  const int picture = TrayPictureOf(state);
  if (picture == picture_ && !changed) return;
  picture_ = picture;
  if (icon_) icon_->setIcon(TrayStateIcon(picture_));
}

void CTrayWindow::ShowBalloon(const std::string& title, const std::string& text, bool append) {
  balloonText_ = append && !balloonText_.empty() ? balloonText_ + "\n" + text : text;
  const QString heading = QString::fromStdString(title.empty() ? std::string(kCaption) : title);
  // Without a tray the desktop's notifications carry the balloon (and the menu's commands).
  if (icon_) icon_->showMessage(QString::fromStdString(title), QString::fromStdString(balloonText_));
  else notifier_->Notify(heading, QString::fromStdString(balloonText_));
}

CTrayWindow::~CTrayWindow() {
  module_.SetUiHooks({});
  // A countdown still running ends here: the manager is going, the machine stays on.
  CStandbyCountdown& countdown = module_.Scheduler().Countdown();
  countdown.Cancel();
  countdown.Join();
  countdown.SetView(nullptr);
  delete trayWatch_;
  if (window_) DestroyWindow(window_);
  delete icon_;
  delete menu_;
}

void CTrayWindow::RefreshTip() {
  tip_ = TrayTipText(module_.Scheduler());
  if (icon_) icon_->setToolTip(QString::fromStdString(tip_));
}

void CTrayWindow::Post(int command) {
  if (window_) PostMessageA(window_, WM_COMMAND, static_cast<WPARAM>(command), 0);
}

void CTrayWindow::BuildMenu() {
  menu_ = new QMenu;
  CScheduler& s = module_.Scheduler();
  auto add = [this](QMenu* m, const QString& text, int command) {
    QAction* a = m->addAction(text);
    a->setData(command);
    QObject::connect(a, &QAction::triggered, [this, command] { Post(command); });
    return a;
  };
  const int tuners = s.TunerCount();
  if (tuners < 2) {
    add(menu_, QStringLiteral("PELORINを起動する"), kCmdShow);
    add(menu_, QStringLiteral("実行中の予約を停止する"), kCmdEnd);
  } else {
    QMenu* start = menu_->addMenu(QStringLiteral("PELORINを起動する"));
    for (int n = 0; n < tuners; ++n) add(start, QStringLiteral("チューナ %1").arg(n + 1), kCmdShow + n);
    QMenu* stop = menu_->addMenu(QStringLiteral("実行中の予約を停止する"));
    stop->menuAction()->setData(kCmdEnd);
    for (int n = 0; n < tuners; ++n) add(stop, QStringLiteral("チューナ %1").arg(n + 1), kCmdEnd + n);
    if (s.Config().viewMode != 0) add(menu_, QStringLiteral("TVウィンドウを並べる"), kCmdTile);
  }
  menu_->addSeparator();
  QAction* list = add(menu_, QStringLiteral("予約一覧の表示"), kCmdSheet);
  QFont bold = list->font();
  bold.setBold(true);
  list->setFont(bold);
  menu_->setDefaultAction(list);
  menu_->addSeparator();
  add(menu_, QStringLiteral("予約終了後コンピュータをスタンバイ状態にする"), kCmdStandby)->setCheckable(true);
  add(menu_, QStringLiteral("予約終了後コンピュータを休止状態にする"), kCmdHibernate)->setCheckable(true);
  menu_->addSeparator();
  add(menu_, QStringLiteral("録画予約マネージャを終了する"), kCmdExit);
}

QMenu* CTrayWindow::PreparedMenu() {
  CScheduler& s = module_.Scheduler();
  std::lock_guard lock(s.Lock());
  const int tuners = s.TunerCount();
  const bool active = !s.Active().empty();
  bool anyShown = false;
  for (int n = 0; n < tuners; ++n) anyShown = anyShown || s.Slot(n).IsWindowShown();
  std::function<void(QMenu*)> walk = [&](QMenu* m) {
    for (QAction* a : m->actions()) {
      if (a->menu()) {
        if (a->data().toInt() == kCmdEnd) a->setEnabled(active);
        walk(a->menu());
        continue;
      }
      const int c = a->data().toInt();
      if (c >= kCmdShow && c < kCmdShow + 100 && c - kCmdShow < tuners) {
        const int n = c - kCmdShow;
        if (tuners >= 2) {
          QString t = QStringLiteral("チューナ %1").arg(n + 1);
          if (s.Slot(n).HasViewer()) t += s.Slot(n).IsWindowShown() ? QStringLiteral(" (起動中)") : QStringLiteral(" (予約録画中)");
          a->setText(t);
        }
        a->setEnabled(s.Config().viewMode != 0 || !anyShown || s.Slot(n).IsWindowShown());
      } else if (c >= kCmdEnd && c < kCmdEnd + 100) {
        a->setEnabled(tuners < 2 ? active : s.IsTunerActive(c - kCmdEnd));
      } else if (c == kCmdExit) {
        a->setEnabled(!active);
      } else if (c == kCmdStandby) {
        a->setChecked(suspendMode_ == 1);
      } else if (c == kCmdHibernate) {
        a->setChecked(suspendMode_ == 2);
      }
    }
  };
  walk(menu_);
  return menu_;
}

void CTrayWindow::OpenSheet(int page) {
  ReservePrefill& p = module_.Prefill();
  if (p.set) {
    PagePrefill pre;
    pre.title = p.title;
    DATE d = 0;
    Time t = 0;
    if (SystemTimeToVariantTime(&p.start, &d) && DateToTime(d, t)) pre.start = t;
    if (SystemTimeToVariantTime(&p.stop, &d) && DateToTime(d, t)) pre.stop = t;
    // The genre comes as its two-letter code, the channel as the station's preset number.
    if (!p.genre.empty()) pre.genreCode = static_cast<unsigned char>(p.genre[0]);
    if (p.genre.size() > 1) pre.genreCode |= static_cast<std::uint16_t>(static_cast<unsigned char>(p.genre[1]) << 8);
    pre.preset = static_cast<int>(p.channel);
    p.set = false;
    sheet_->Prefill(pre);
  }
  sheet_->Open(page);
  LONG& select = module_.SelectRequest();
  if (select >= 0 && sheet_->Reservations()) {
    sheet_->Reservations()->SelectReservation(static_cast<int>(select));
    select = -1;
  }
}

void CTrayWindow::Exit() {
  CScheduler& s = module_.Scheduler();
  int recording;
  bool viewer = false;
  {
    std::lock_guard lock(s.Lock());
    recording = s.CountRecording();
    for (int n = 0; n < s.TunerCount(); ++n) viewer = viewer || s.Slot(n).HasViewer();
  }
  if (recording > 0) {
    const QString q = QStringLiteral(
        "録画予約が存在します。\r\nこのまま終了してもよろしいですか？\r\n(終了した場合、これらの予約は実行されない可能性があります。)");
    const bool yes = askYesNo ? askYesNo(q)
                              : QMessageBox::question(nullptr, QString::fromUtf8(kCaption), q) == QMessageBox::Yes;
    if (!yes) return;
  }
  if (viewer) {
    const QString t = QStringLiteral("PELORINアプリケーションが起動中のため終了できません。");
    if (tell) tell(t); else QMessageBox::information(nullptr, QString::fromUtf8(kCaption), t);
    return;
  }
  PostQuitMessage(0);
}

void CTrayWindow::ToggleSuspend(int mode) {
  suspendMode_ = suspendMode_ == mode ? 0 : mode;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSuspendMode.key, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    PEL_TRACE(quillon_tray, "the suspend choice %d is not stored: the settings key cannot be opened", suspendMode_);
    return;
  }
  const DWORD v = static_cast<DWORD>(suspendMode_);
  RegSetValueExA(key, pel::reg::kSuspendMode.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
}

LRESULT CTrayWindow::OnCommand(WPARAM wp) {
  const int command = static_cast<int>(wp & 0xFFFF);
  const int code = static_cast<int>((wp >> 16) & 0xFFFF);
  CScheduler& s = module_.Scheduler();
  auto endTuner = [&s](int n) {
    std::lock_guard lock(s.Lock());
    s.EndTuner(n);
  };
  if (command == kCmdExit) {
    Exit();
  } else if (command == kCmdEndTuner0) {
    endTuner(0);
  } else if (command == kCmdQuit) {
    endTuner(0);
    PostQuitMessage(0);
  } else if (command == kCmdStandby || command == kCmdHibernate) {
    ToggleSuspend(command == kCmdStandby ? 1 : 2);
  } else if (command == kCmdSheet) {
    OpenSheet(code);
  } else if (command == kCmdTile) {
    s.TileViewers();
  } else if (command >= kCmdShow && command < kCmdShow + 100) {
    s.ShowViewer(1, command - kCmdShow);
  } else if (command >= kCmdEnd && command < kCmdEnd + 100) {
    endTuner(command - kCmdEnd);
  } else {
    return 0;
  }
  RefreshTip();
  return 0;
}

}  // namespace quillon
