// What a tray program shows when the desktop has no tray: its balloons as notifications of
// the desktop's notification service (org.freedesktop.Notifications), whose actions open
// what the tray menu would; and messages that must be seen as message boxes, or as lines
// of the log when there is no display.
//
// Whether a tray exists is asked of the StatusNotifier watcher on the session bus (the
// tray hosts of current desktops register there); Qt's own answer also counts the older
// X11 tray.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QMessageBox;
class QWidget;

namespace pel::ui {

// An action of the notifications: the key "default" is a click on the notification itself.
struct NotificationAction {
  QString key;
  QString label;
  std::function<void()> run;
};

class CDesktopNotifier final : public QObject {
  Q_OBJECT

 public:
  // appName names the program to the service; iconName is a themed icon name or a path.
  CDesktopNotifier(QString appName, QString iconName, QDBusConnection bus = QDBusConnection::sessionBus());
  ~CDesktopNotifier() override;

  void SetActions(std::vector<NotificationAction> actions) { actions_ = std::move(actions); }
  // Shows the notification, in place of the one of this program still shown. False when
  // the desktop has no notification service (the text then goes to the log).
  bool Notify(const QString& summary, const QString& body);
  // The id the service gave the last notification (0 none).
  uint LastId() const { return lastId_; }

  // A tray that shows the program's icon: a registered StatusNotifier host, or the tray
  // Qt finds otherwise.
  static bool TrayHostPresent(QDBusConnection bus = QDBusConnection::sessionBus());

 private Q_SLOTS:
  void OnActionInvoked(uint id, const QString& key);
  void OnClosed(uint id, uint reason);

 private:
  QString appName_, iconName_;
  QDBusConnection bus_;
  std::vector<NotificationAction> actions_;
  uint lastId_ = 0;
};

// A message the user must see: a message box over owner (modal; it returns once the box is
// closed) where there is a display, otherwise a line "caption: text" on standard error.
// warning chooses the warning icon over the information one.
void ShowDesktopMessage(QWidget* owner, const QString& caption, const QString& text, bool warning = true);
// The same without waiting: the box stays until the user closes it (null without a
// display).
QMessageBox* ShowDesktopMessageLater(const QString& caption, const QString& text, bool warning = true);
// Qt's own texts (its standard buttons, its dialogs) in Japanese like the programs' own:
// the translations Qt ships (qtbase_ja), installed once per application. False when they
// are not installed here.
bool InstallQtTranslations();
// The standard buttons of a box in Japanese: Qt's translations where installed, the same
// words of this program's own otherwise.
void TranslateStandardButtons(QMessageBox& box);
// Whether the application draws on a real display (not the offscreen or minimal platform).
bool HasDisplay();

}  // namespace pel::ui
