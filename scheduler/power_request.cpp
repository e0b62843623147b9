/*
 * Maps execution-state flags to one inhibitor lock, which lasts as long as its file descriptor
 * stays open. Repeated requests while it is held change nothing.
 */
#include "scheduler/power_request.h"

#include "platform/win/trace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {

void CPowerRequest::SetExecutionState(std::uint32_t flags) {
  // Bits 1 and 2 are ES_SYSTEM_REQUIRED and ES_DISPLAY_REQUIRED; ES_CONTINUOUS alone has neither
  // and releases the lock.
  const bool wantAwake = (flags & 0x3u) != 0;
  if (!wantAwake) {
    if (lock_) PEL_TRACE(quillon, "sleep inhibitor released");
    lock_.Reset();
    return;
  }
  if (lock_) return;
  const char* which = std::getenv("PELORIN_LOGIND_BUS");
  QDBusConnection bus = which && std::strcmp(which, "session") == 0 ? QDBusConnection::sessionBus()
                                                                      : QDBusConnection::systemBus();
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << QStringLiteral("sleep:idle") << QStringLiteral("QUILLON") << QStringLiteral("予約録画の実行中")
       << QStringLiteral("block");
  const QDBusMessage reply = bus.isConnected() ? bus.call(call, QDBus::Block, 5000) : QDBusMessage();
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    const auto fd = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
    if (fd.isValid()) {
      // The reply's descriptor closes with fd, so a duplicate is kept. Close-on-exec stops started
      // programs from inheriting it and prolonging the lock.
      lock_.Reset(::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3));
      PEL_TRACE(quillon, "sleep inhibitor taken");
      return;
    }
  }
  // Only the trace is limited to one time; the next request asks again.
  if (!refusedOnce_) {
    PEL_TRACE(quillon, "no sleep inhibitor: %s", reply.errorMessage().toUtf8().constData());
    refusedOnce_ = true;
  }
}

}  // namespace quillon
