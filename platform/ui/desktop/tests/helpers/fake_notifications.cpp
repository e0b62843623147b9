// A stand-in for the desktop's notification service on the session bus. Notify prints
// "notify <app>|<replaces>|<summary>|<body>|<key=label,...>" (line breaks of the texts as
// "\n") and answers a new id (or the
// id it replaces). A line "invoke <id> <key>" on standard input sends the signal
// ActionInvoked, as the service does when the user clicks an action. Prints "ready" once
// it owns the name org.freedesktop.Notifications.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

void Print(const QString& line) {
  std::fputs((line.toStdString() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class CService final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const auto a = message.arguments();
    if (member == QLatin1String("Notify") && a.size() == 8) {
      const uint replaces = a[1].toUInt();
      const uint id = replaces != 0 ? replaces : ++last_;
      const QStringList actions = a[5].toStringList();
      QStringList pairs;
      for (int i = 0; i + 1 < actions.size(); i += 2) pairs << actions[i] + "=" + actions[i + 1];
      auto flat = [](QString t) { return t.replace(QLatin1Char('\n'), QLatin1String("\\n")); };
      Print("notify " + a[0].toString() + "|" + QString::number(replaces) + "|" + flat(a[3].toString()) + "|" +
            flat(a[4].toString()) + "|" + pairs.join(','));
      connection.send(message.createReply(QVariant::fromValue(id)));
      return true;
    }
    if (member == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QStringList{QStringLiteral("actions"), QStringLiteral("body")}));
      return true;
    }
    if (member == QLatin1String("CloseNotification") && a.size() == 1) {
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

 private:
  uint last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  CService service;
  if (!bus.registerVirtualObject(kPath, &service) || !bus.registerService(kInterface)) {
    Print("no bus");
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const QStringList words = QString::fromStdString(pending.substr(0, nl)).split(' ');
      if (words.size() != 3 || words[0] != QLatin1String("invoke")) continue;
      QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
      signal << words[1].toUInt() << words[2];
      bus.send(signal);
      Print("invoked " + words[1] + " " + words[2]);
    }
  });
  Print("ready");
  return app.exec();
}
