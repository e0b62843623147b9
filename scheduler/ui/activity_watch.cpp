#include "scheduler/ui/activity_watch.h"

#include "platform/win/trace.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTimer>

PEL_TRACE_CHANNEL(quillon_activity);

namespace quillon {

IdleReader SessionIdleReader() {
  return []() -> std::optional<std::int64_t> {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
      QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                      QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                      QStringLiteral("org.freedesktop.ScreenSaver"),
                                                      QStringLiteral("GetSessionIdleTime"));
      QDBusReply<uint> idle = session.call(m, QDBus::Block, 1000);
      if (idle.isValid()) return static_cast<std::int64_t>(idle.value());
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
      QDBusMessage m = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
      m << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("IdleHint");
      QDBusReply<QDBusVariant> hint = system.call(m, QDBus::Block, 1000);
      // A session that is not idle has just been used.
      if (hint.isValid()) return hint.value().variant().toBool() ? std::optional<std::int64_t>() : 0;
    }
    return std::nullopt;
  };
}

CActivityWatch::CActivityWatch(IdleReader reader) : reader_(std::move(reader)), timer_(new QTimer) {
  timer_->setInterval(1000);
  QObject::connect(timer_, &QTimer::timeout, [this] { Tick(); });
}

CActivityWatch::~CActivityWatch() { delete timer_; }

void CActivityWatch::Arm(int seconds, std::int64_t stopTime) {
  activity_ = false;
  timer_->stop();
  secondsLeft_ = seconds;
  stopTime_ = stopTime;
  elapsedMs_ = 0;
  watching_ = true;
  timer_->start();
}

void CActivityWatch::Tick() {
  if (!watching_) return;
  elapsedMs_ += 1000;
  // Input since the watch was armed: the idle time is shorter than the watch's age.
  if (std::optional<std::int64_t> idle = reader_ ? reader_() : std::nullopt; idle && *idle < elapsedMs_) {
    if (!activity_) PEL_TRACE(quillon_activity, "input %lld ms ago, during the watch", static_cast<long long>(*idle));
    activity_ = true;
  }
  if (--secondsLeft_ < 0) {
    timer_->stop();
    watching_ = false;
  }
}

}  // namespace quillon
