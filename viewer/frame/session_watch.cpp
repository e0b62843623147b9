#include "viewer/frame/session_watch.h"

#include "platform/win/trace.h"
#include "viewer/frame/main_window.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(frame);

namespace frame {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
}  // namespace

QString LogindSessionPath(const QString& sessionId) {
  QString path = QStringLiteral("/org/freedesktop/login1/session/");
  const QByteArray bytes = sessionId.toUtf8();
  for (int i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (alpha || (digit && i > 0)) path += QChar(c);
    else path += QStringLiteral("_%1").arg(c, 2, 16, QChar('0'));
  }
  return path;
}

CSessionWatch::CSessionWatch(Callback callback, QDBusConnection systemBus, QDBusConnection sessionBus)
    : callback_(std::move(callback)) {
  if (systemBus.isConnected()) {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id && *id) {
      sessionPath_ = LogindSessionPath(QString::fromUtf8(id));
    } else {
      QDBusMessage call = QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("GetSessionByPID"));
      call << static_cast<uint>(::getpid());
      const QDBusMessage reply = systemBus.call(call, QDBus::Block, 2000);
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        sessionPath_ = reply.arguments().at(0).value<QDBusObjectPath>().path();
      else
        PEL_TRACE(frame, "no logind session: %s", reply.errorMessage().toStdString().c_str());
    }
    if (!sessionPath_.isEmpty()) {
      const QString iface = QStringLiteral("org.freedesktop.login1.Session");
      logind_ = systemBus.connect(kLogind, sessionPath_, iface, QStringLiteral("Lock"), this, SLOT(OnLock())) &&
                systemBus.connect(kLogind, sessionPath_, iface, QStringLiteral("Unlock"), this, SLOT(OnUnlock()));
    }
  } else {
    PEL_TRACE(frame, "no system bus: logind's session lock is not heard");
  }
  if (sessionBus.isConnected())
    screenSaver_ = sessionBus.connect(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaver,
                                      QStringLiteral("ActiveChanged"), this, SLOT(OnActiveChanged(bool)));
  if (!logind_ && !screenSaver_) PEL_TRACE(frame, "session lock and unlock are not heard");
}

void CSessionWatch::OnLock() {
  if (callback_) callback_(WTS_SESSION_LOCK);
}
void CSessionWatch::OnUnlock() {
  if (callback_) callback_(WTS_SESSION_UNLOCK);
}
void CSessionWatch::OnActiveChanged(bool active) {
  if (callback_) callback_(active ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK);
}

CIdleInhibitor::CIdleInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus)
    : system_(std::move(systemBus)), session_(std::move(sessionBus)) {}

CIdleInhibitor::~CIdleInhibitor() { Release(); }

bool CIdleInhibitor::Renew() {
  if (Held()) return true;
  if (system_.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("PELORIN") << QStringLiteral("テレビ視聴中")
         << QStringLiteral("block");
    const QDBusMessage reply = system_.call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      const auto d = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
      if (d.isValid()) {
        const int fd = ::fcntl(d.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
          fd_.Reset(fd);
          return true;
        }
      }
    }
    PEL_TRACE(frame, "logind's idle inhibitor refused: %s", reply.errorMessage().toStdString().c_str());
  }
  if (session_.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                       kScreenSaver, QStringLiteral("Inhibit"));
    call << QStringLiteral("PELORIN") << QStringLiteral("テレビ視聴中");
    const QDBusMessage reply = session_.call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      cookie_ = reply.arguments().at(0).toUInt();
      if (cookie_ != 0) return true;
    }
    PEL_TRACE(frame, "the screen saver's inhibitor refused: %s", reply.errorMessage().toStdString().c_str());
  }
  return false;
}

void CIdleInhibitor::Release() {
  fd_.Reset();
  if (cookie_ != 0 && session_.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                       kScreenSaver, QStringLiteral("UnInhibit"));
    call << cookie_;
    session_.call(call, QDBus::Block, 2000);
  }
  cookie_ = 0;
}

}  // namespace frame
