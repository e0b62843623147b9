// The hidden window "QUILLON Window" with the tray icon: the tip that names each tuner's
// next or current reservation, the popup menu and its commands, and the settings sheet
// that command 301 opens. Other programs reach the commands by finding the window by
// its title and sending WM_COMMAND; the menu posts the same commands to the window.
#pragma once

#include "scheduler/task_scheduler.h"
#include "platform/ui/desktop/desktop_notifier.h"
#include "scheduler/ui/countdown_dialog.h"
#include "scheduler/ui/activity_watch.h"
#include "scheduler/ui/reservation_sheet.h"

#include <functional>
#include <memory>
#include <string>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace quillon {

// The tip: one line per tuner that has a reservation, else "録画予約マネージャ".
std::string TrayTipText(CScheduler& scheduler);

class CTrayWindow {
 public:
  // trayAvailable: whether the desktop has a notification area now (default: Qt's answer).
  CTrayWindow(CSchedulerModule& module, std::function<std::vector<CStationRecord>()> stations,
              CReservationSheet::PageFactory keywordPage = {}, std::function<bool()> trayAvailable = {});
  ~CTrayWindow();
  CTrayWindow(const CTrayWindow&) = delete;
  CTrayWindow& operator=(const CTrayWindow&) = delete;

  HWND Window() const { return window_; }
  bool HasIcon() const { return icon_ != nullptr; }
  QSystemTrayIcon* Icon() const { return icon_; }
  // The scheduler's state picture: 0 and 1 idle, 2 prepared, 3 recording. It is set when
  // it differs from the last one or when something changed.
  void SetIconState(int state, bool changed);
  int IconPicture() const { return picture_; }
  // How often the icon was added to a notification area (again after each restart of the
  // desktop's tray).
  int IconAdds() const { return iconAdds_; }
  // The desktop's tray (re)appeared: the icon is added again with its last picture.
  void OnTrayRestarted();
  CReservationSheet& Sheet() { return *sheet_; }
  // The menu as it is about to be shown (items' states brought up to date).
  QMenu* PreparedMenu();
  int SuspendMode() const { return suspendMode_; }
  void RefreshTip();
  const std::string& Tip() const { return tip_; }
  // The balloon over the icon; append adds the text to the one still shown.
  void ShowBalloon(const std::string& title, const std::string& text, bool append);
  const std::string& BalloonText() const { return balloonText_; }
  void OpenSheet(int page);
  // The watch the scheduler arms shortly before a recording ends.
  void ArmActivityWatch(int seconds, std::int64_t stopTime) { activity_.Arm(seconds, stopTime); }
  bool IsWatching(std::int64_t stopTime) const { return activity_.IsWatching(stopTime); }
  bool ActivitySeen() const { return activity_.ActivitySeen(); }
  // The dialog of the standby countdown after the last recording.
  CCountdownDialog& CountdownDialog() { return *countdown_; }
  // Answers for the exit questions; tests replace them.
  std::function<bool(const QString&)> askYesNo;
  std::function<void(const QString&)> tell;

  LRESULT OnCommand(WPARAM wp);

 private:
  void BuildMenu();
  void Post(int command);
  void Exit();
  void ToggleSuspend(int mode);
  void CreateIcon();

  CSchedulerModule& module_;
  std::unique_ptr<CReservationSheet> sheet_;
  HWND window_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  QTimer* clickTimer_ = nullptr;
  QDBusServiceWatcher* trayWatch_ = nullptr;
  std::function<bool()> trayAvailable_;
  int picture_ = 0;
  int iconAdds_ = 0;
  std::string tip_;
  std::string balloonText_;
  int suspendMode_ = 0;
  CActivityWatch activity_;
  std::unique_ptr<CCountdownDialog> countdown_;
  // The balloons' way while no tray shows the icon, with the menu's main commands.
  std::unique_ptr<pel::ui::CDesktopNotifier> notifier_;
};

}  // namespace quillon
