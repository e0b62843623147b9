// A stand-in for logind's Inhibit on the session bus: each call gets the write end of a
// new pipe as its lock and prints "inhibit <what> <who> <mode>"; when every copy of that
// end is closed (the lock released) it prints "released". Prints "ready" once it owns
// the name org.freedesktop.login1.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

void Print(const QString& line) {
  std::fputs((line.toStdString() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class CManager final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Inhibit") || message.arguments().size() != 4) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const auto a = message.arguments();
    Print("inhibit " + a[0].toString() + " " + a[1].toString() + " " + a[3].toString());
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier, fd = fds[0]] {
      char c;
      if (::read(fd, &c, 1) <= 0) {
        notifier->setEnabled(false);
        ::close(fd);
        Print("released");
      }
    });
    connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
    ::close(fds[1]);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  CManager manager;
  if (!bus.registerVirtualObject("/org/freedesktop/login1", &manager) ||
      !bus.registerService("org.freedesktop.login1")) {
    Print("no bus");
    return 1;
  }
  Print("ready");
  return app.exec();
}
