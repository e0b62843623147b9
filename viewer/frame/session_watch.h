// The desktop session's lock and unlock as the main window's session-change events, and
// the idle inhibitor that keeps the display awake while the window is open.
//
// CSessionWatch hears
// - logind: org.freedesktop.login1.Session Lock and Unlock of this process's session on
//   the system bus (the session found by XDG_SESSION_ID, else by GetSessionByPID);
// - the screen saver: org.freedesktop.ScreenSaver ActiveChanged(bool) on the session bus
//   (true is a lock, false an unlock);
// and hands each to its callback as WTS_SESSION_LOCK (7) or WTS_SESSION_UNLOCK (8). A bus
// or session that cannot be reached is traced and skipped.
//
// CIdleInhibitor holds logind's "idle" inhibitor (Manager.Inhibit on the system bus) or, when
// logind is not there, org.freedesktop.ScreenSaver.Inhibit on the session bus; Renew()
// takes it again when it was lost.
#pragma once

#include "platform/win/types.h"
#include "platform/win/unique_fd.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace frame {

class CSessionWatch final : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<void(WPARAM event)>;
  // systemBus: where logind is looked for (the tests pass their private session bus).
  CSessionWatch(Callback callback, QDBusConnection systemBus, QDBusConnection sessionBus);
  bool WatchingLogind() const { return logind_; }
  bool WatchingScreenSaver() const { return screenSaver_; }
  // The logind session object path, empty when none was found.
  const QString& SessionPath() const { return sessionPath_; }

 private slots:
  void OnLock();
  void OnUnlock();
  void OnActiveChanged(bool active);

 private:
  Callback callback_;
  QString sessionPath_;
  bool logind_ = false;
  bool screenSaver_ = false;
};

// A logind object path of a session id: every byte other than [A-Za-z0-9] (and a leading
// digit) becomes "_" and two lower-case hex digits.
QString LogindSessionPath(const QString& sessionId);

class CIdleInhibitor {
 public:
  CIdleInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus);
  ~CIdleInhibitor();
  CIdleInhibitor(const CIdleInhibitor&) = delete;
  CIdleInhibitor& operator=(const CIdleInhibitor&) = delete;
  // Takes the inhibitor when it is not held; true when it is held afterwards.
  bool Renew();
  void Release();
  bool Held() const { return fd_.Valid() || cookie_ != 0; }

 private:
  QDBusConnection system_;
  QDBusConnection session_;
  pel::CUniqueFd fd_;
  uint cookie_ = 0;
};

}  // namespace frame
