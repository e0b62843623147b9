// The console's hidden owner window (start and stop buttons, display name and shared
// folder fields), its notification icon with the menu, and the commands.
#pragma once

#include "servers/console/server_control.h"

#include <QDialog>

#include <memory>

class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QAction;

namespace pel::ui {
class CDesktopNotifier;
}

namespace mrlconsole {

inline constexpr const char kProductName[] = "Mirelle2 サーバ";

class CConsoleWindow : public QDialog {
  Q_OBJECT
 public:
  CConsoleWindow(IServiceManager& services, std::string consolePath, QWidget* parent = nullptr);
  ~CConsoleWindow() override;

  // Creation: the buttons and tip from the media server's state, then both services started.
  void Initialise();
  // The tip and the buttons from the current state.
  void RefreshState();

  void OnStart();
  void OnStop();
  void OnSettings();
  void OnManual();
  void OnAbout();

  QString Tip() const { return tip_; }
  QPushButton* StartButton() const { return start_; }
  QPushButton* StopButton() const { return stop_; }
  QMenu* Menu() const { return menu_; }
  QAction* StopAction() const { return stopAction_; }
  // The text of the version dialog.
  static QString AboutText();
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* FolderEdit() const { return folder_; }
  // The desktop's notifications, in use while no tray shows the icon (null otherwise).
  pel::ui::CDesktopNotifier* Notifier() const { return notifier_.get(); }

 signals:
  void Finished(int code);

 private:
  void SetTip(const QString& tip);
  void End(int code);

  IServiceManager& services_;
  std::string consolePath_;
  QPushButton* start_;
  QPushButton* stop_;
  QLineEdit* name_;
  QLineEdit* folder_;
  QMenu* menu_;
  QAction* stopAction_;
  QSystemTrayIcon* icon_ = nullptr;
  std::unique_ptr<pel::ui::CDesktopNotifier> notifier_;
  QString tip_;
};

}  // namespace mrlconsole
