// Stand-ins of the desktop session on the test's session bus: logind's Manager (Inhibit
// answers the write end of a pipe; "released" is printed when every holder has closed it)
// and session SESSION_ID's Lock/Unlock signals, and the screen saver (Inhibit answers
// cookie 7, UnInhibit prints "uninhibit COOKIE"; ActiveChanged signals).
//
// Usage: fake_session SESSION_ID. Prints "ready", then one line per event:
// "inhibit WHAT WHO WHY MODE", "screensaver-inhibit WHO WHY", "released", "uninhibit N".
// Standard input: "lock", "unlock", "active 1", "active 0" -> emits the signal, "sent".
#include "viewer/frame/session_watch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void Say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

class Logind final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Inhibit") return false;
    std::string line = "inhibit";
    for (const auto& a : message.arguments()) line += " " + a.toString().toStdString();
    Say(line);
    int p[2];
    if (pipe(p) != 0) return false;
    connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(p[1]))));
    ::close(p[1]);
    auto* n = new QSocketNotifier(p[0], QSocketNotifier::Read);
    QObject::connect(n, &QSocketNotifier::activated, [n, fd = p[0]] {
      char c;
      if (::read(fd, &c, 1) <= 0) {
        n->setEnabled(false);
        Say("released");
      }
    });
    return true;
  }
};

class ScreenSaver final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const auto args = message.arguments();
    if (message.member() == "Inhibit" && args.size() == 2) {
      Say("screensaver-inhibit " + args[0].toString().toStdString() + " " + args[1].toString().toStdString());
      connection.send(message.createReply(QVariant::fromValue(7u)));
      return true;
    }
    if (message.member() == "UnInhibit" && args.size() == 1) {
      Say("uninhibit " + std::to_string(args[0].toUInt()));
      connection.send(message.createReply());
      return true;
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Logind logind;
  ScreenSaver saver;
  const bool noLogind = argc > 2 && std::string(argv[2]) == "--no-logind";
  if (!noLogind && (!bus.registerVirtualObject("/org/freedesktop/login1", &logind) ||
                    !bus.registerService("org.freedesktop.login1")))
    return 1;
  if (!bus.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver) ||
      !bus.registerService("org.freedesktop.ScreenSaver"))
    return 1;
  const QString sessionPath = frame::LogindSessionPath(QString::fromUtf8(argv[1]));
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      app.quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string cmd = pending.substr(0, end);
      pending.erase(0, end + 1);
      QDBusMessage signal;
      if (cmd == "lock" || cmd == "unlock") {
        signal = QDBusMessage::createSignal(sessionPath, "org.freedesktop.login1.Session",
                                            cmd == "lock" ? "Lock" : "Unlock");
      } else if (cmd == "active 1" || cmd == "active 0") {
        signal = QDBusMessage::createSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                            "ActiveChanged");
        signal << (cmd == "active 1");
      } else {
        Say("unknown");
        continue;
      }
      bus.send(signal);
      Say("sent");
    }
  });
  Say("ready");
  return app.exec();
}
