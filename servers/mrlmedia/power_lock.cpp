#include "servers/mrlmedia/power_lock.h"

#include "platform/win/trace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>

PEL_TRACE_CHANNEL(mrlmedia);

namespace mrl {

void CConnectionCount::BeginClientConnection() {
  std::lock_guard<std::mutex> hold(lock_);
  if (count_++ == 0 && hold_) hold_(true);
}

void CConnectionCount::EndClientConnection() {
  std::lock_guard<std::mutex> hold(lock_);
  if (count_ > 0 && --count_ == 0 && hold_) hold_(false);
}

bool CConnectionCount::HasClientConnections() const { return Count() > 0; }

int CConnectionCount::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

void CSleepLock::Hold(bool on) {
  if (!on) {
    fd_.Reset();
    return;
  }
  if (fd_.Valid()) return;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    PEL_TRACE(mrlmedia, "no system bus: the machine may sleep while clients are connected");
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
  // "idle": the machine does not go to sleep by itself while clients are connected; a
  // suspend the user asks for is still granted.
  call << QString("idle") << QString("MRL Servers") << QString("clients are connected") << QString("block");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    PEL_TRACE(mrlmedia, "the sleep lock was refused: %s", reply.errorMessage().toStdString().c_str());
    return;
  }
  const auto descriptor = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
  if (!descriptor.isValid()) return;
  const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd >= 0) fd_.Reset(fd);
}

}  // namespace mrl
