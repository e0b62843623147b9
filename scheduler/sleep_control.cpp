#include "scheduler/sleep_control.h"

#include "platform/win/messages.h"
#include "platform/win/trace.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

PEL_TRACE_CHANNEL(quillon);

namespace quillon {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";


}  // namespace

QDBusConnection LogindBus() {
  const char* which = std::getenv("PELORIN_LOGIND_BUS");
  return which && std::strcmp(which, "session") == 0 ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
}

bool CLogindSleep::RequestSleep(int mode) {
  if (mode != 1 && mode != 2) return false;
  QDBusConnection bus = LogindBus();
  QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogindPath, kManager,
                                                     mode == 1 ? QStringLiteral("Suspend") : QStringLiteral("Hibernate"));
  call << false;
  const QDBusMessage reply = bus.isConnected() ? bus.call(call, QDBus::Block, 10000) : QDBusMessage();
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  PEL_TRACE(quillon, "%s refused: %s", mode == 1 ? "suspend" : "hibernation",
            reply.errorMessage().toUtf8().constData());
  return false;
}

CSleepWatch::CSleepWatch(Notice notice) : notice_(std::move(notice)) {
  QDBusConnection bus = LogindBus();
  if (!bus.isConnected()) {
    PEL_TRACE(quillon, "no bus for logind; the wake-up is armed only at a suspend that reaches the manager");
    return;
  }
  connected_ = bus.connect(kLogind, kLogindPath, kManager, "PrepareForSleep", this, SLOT(OnPrepareForSleep(bool)));
  if (!connected_) PEL_TRACE(quillon, "PrepareForSleep cannot be watched");
  // logind may come (or come back) after the manager: the inhibitor is taken then.
  auto* watcher = new QDBusServiceWatcher(kLogind, bus, QDBusServiceWatcher::WatchForRegistration, this);
  QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    delay_.Reset();
    TakeDelay();
  });
  TakeDelay();
}

CSleepWatch::~CSleepWatch() {
  if (connected_) {
    LogindBus().disconnect(kLogind, kLogindPath, kManager, "PrepareForSleep", this, SLOT(OnPrepareForSleep(bool)));
  }
}

void CSleepWatch::TakeDelay() {
  if (delay_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogindPath, kManager, "Inhibit");
  call << QStringLiteral("sleep") << QStringLiteral("QUILLON") << QStringLiteral("次の予約のための起動時刻の設定")
       << QStringLiteral("delay");
  const QDBusMessage reply = LogindBus().call(call, QDBus::Block, 5000);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    const auto fd = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
    if (fd.isValid()) {
      delay_.Reset(::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3));
      return;
    }
  }
  PEL_TRACE(quillon, "no delay inhibitor: %s", reply.errorMessage().toUtf8().constData());
}

void CSleepWatch::OnPrepareForSleep(bool start) {
  if (start) {
    if (notice_) notice_(PBT_APMSUSPEND);
    delay_.Reset();  // the wake-up is armed: the sleep may go on
  } else {
    if (notice_) notice_(PBT_APMRESUMESUSPEND);
    TakeDelay();
  }
}

}  // namespace quillon
