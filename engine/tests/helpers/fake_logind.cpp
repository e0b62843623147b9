// A stand-in of logind's sleep lock on the session bus: answers
// org.freedesktop.login1.Manager.Inhibit with the write end of a pipe, prints
// "inhibit <what> <who> <why> <mode>" for each call and "released" when every holder of the
// descriptor has closed it. Prints "ready" once the name is taken; ends after the first
// release.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class Manager final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Inhibit") return false;
    const auto args = message.arguments();
    std::printf("inhibit");
    for (const auto& a : args) std::printf(" %s", a.toString().toStdString().c_str());
    std::printf("\n");
    std::fflush(stdout);
    int p[2];
    if (pipe(p) != 0) return false;
    QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(p[1])));
    connection.send(reply);
    ::close(p[1]);  // the descriptor travels in the reply; only the caller holds it now
    auto* n = new QSocketNotifier(p[0], QSocketNotifier::Read);
    QObject::connect(n, &QSocketNotifier::activated, [n, fd = p[0]] {
      char c;
      if (::read(fd, &c, 1) <= 0) {
        n->setEnabled(false);
        std::printf("released\n");
        std::fflush(stdout);
        QCoreApplication::quit();
      }
    });
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Manager manager;
  if (!bus.registerVirtualObject("/org/freedesktop/login1", &manager) || !bus.registerService("org.freedesktop.login1"))
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
