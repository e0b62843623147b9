#include "engine/recorder/sleep_inhibitor.h"

#include "platform/win/trace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(recorder);

bool CLogindSleepInhibitor::Acquire(const std::string& why) {
  if (fd_.Valid()) return true;
  QDBusConnection bus = systemBus_ ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    PEL_TRACE(recorder, "no bus for the sleep lock");
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << QString("sleep") << QString("PELORIN") << QString::fromStdString(why) << QString("block");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    PEL_TRACE(recorder, "the sleep lock was refused: %s", reply.errorMessage().toStdString().c_str());
    return false;
  }
  const auto descriptor = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
  if (!descriptor.isValid()) return false;
  // The reply's descriptor belongs to the message: keep a duplicate of our own.
  const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  fd_.Reset(fd);
  return true;
}
