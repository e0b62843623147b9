// A stand-in for logind on the session bus. Inhibit: each call gets the write end of a
// new pipe as its lock and prints "inhibit <what> <who> <mode>"; when every copy of that
// end is closed (the lock released) it prints "released". Suspend and Hibernate print
// "<method> <interactive>". The test's own method EmitPrepareForSleep (b) sends the
// signal PrepareForSleep with that value, as logind does before and after a sleep.
// Prints "ready" once it owns the name org.freedesktop.login1.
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
    const QString member = message.member();
    if ((member == QLatin1String("Suspend") || member == QLatin1String("Hibernate")) &&
        message.arguments().size() == 1) {
      Print(member + " " + (message.arguments().at(0).toBool() ? "true" : "false"));
      connection.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("EmitPrepareForSleep") && message.arguments().size() == 1) {
      QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                       "PrepareForSleep");
      signal << message.arguments().at(0).toBool();
      connection.send(signal);
      connection.send(message.createReply());
      return true;
    }
    if (member != QLatin1String("Inhibit") || message.arguments().size() != 4) return false;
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
