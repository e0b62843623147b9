// The end of the user's session as the login manager announces it: PrepareForShutdown
// with true means the machine is really going down, so the manager ends tuner 0's
// recording and quits; the same signal with false (a shutdown that was cancelled) and
// any query that only asks whether the session may end change nothing, so that no
// reservation is lost to a shutdown that did not happen.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace quillon {

class CSessionEndWatch : public QObject {
  Q_OBJECT
 public:
  // bus is normally the system bus; service the login manager's name.
  CSessionEndWatch(QDBusConnection bus, std::function<void()> onEnd,
                   const QString& service = QStringLiteral("org.freedesktop.login1"));
  bool IsConnected() const { return connected_; }
  // How many notices arrived, real or cancelled.
  int Notices() const { return notices_; }

 private slots:
  void OnPrepareForShutdown(bool start);

 private:
  QDBusConnection bus_;
  std::function<void()> onEnd_;
  bool connected_ = false;
  int notices_ = 0;
};

}  // namespace quillon
