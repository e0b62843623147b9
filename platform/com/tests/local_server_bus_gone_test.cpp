// A server whose bus goes away ends: a client on a bus of its own (a dbus-daemon of this
// test) starts the multiple-use server, which holds the client's object; the daemon then
// ends, as the session's bus does when the user's session ends.
#include "local_server_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

namespace {

using namespace comtest;

struct Bus {
  QProcess daemon;
  QString address;

  Bus() {
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (daemon.waitForStarted() && Until([&] { return daemon.canReadLine() || daemon.state() != QProcess::Running; }))
      address = QString::fromUtf8(daemon.readLine()).trimmed();
  }
  ~Bus() {
    daemon.kill();
    daemon.waitForFinished();
  }
};

// The pid of the process that owns name on the bus at address (0 when none does).
ULONG OwnerPid(const QString& address, const QString& name) {
  QDBusConnection conn = QDBusConnection::connectToBus(address, QStringLiteral("bus-gone-test"));
  const QDBusReply<uint> pid = conn.interface()->servicePid(name);
  const ULONG answer = pid.isValid() ? pid.value() : 0;
  QDBusConnection::disconnectFromBus(QStringLiteral("bus-gone-test"));
  return answer;
}

// The server's process: started by the client's activation (it holds only the client's
// object), or started beforehand with a lock of its own that nothing gives back.
struct Case {
  const char* name;
  bool locked;
};

class BusGone : public ::testing::TestWithParam<Case> {};

TEST_P(BusGone, AServerWhoseBusEndsEndsAndItsClientIsLeftToItself) {
  App();
  ULONG server = 0;
  QProcess client, locked;
  {
    Bus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    if (GetParam().locked) {
      locked.setProcessEnvironment(env);
      locked.start(QString::fromStdString(kHelpers + "/com_test_server"), {"locked", "-Embedding"});
      ASSERT_TRUE(locked.waitForStarted());
      ASSERT_TRUE(Until([&] { return OwnerPid(bus.address, NameOf(calc::CLSID_Calc)) != 0; }));
    }
    client.setProcessEnvironment(env);
    client.start(QString::fromStdString(kHelpers + "/com_test_client"), {"sink"});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(Until([&] { return client.canReadLine() || client.state() == QProcess::NotRunning; }));
    const QList<QByteArray> ready = client.readLine().trimmed().split(' ');
    ASSERT_EQ(ready.size(), 3) << ready.join(' ').toStdString();
    ASSERT_EQ(ready[0], "ready");
    server = OwnerPid(bus.address, QString::fromUtf8(ready[1]));
    ASSERT_NE(server, 0u);
    if (GetParam().locked) ASSERT_EQ(server, static_cast<ULONG>(locked.processId()));
    bus.daemon.terminate();
    ASSERT_TRUE(bus.daemon.waitForFinished());
  }
  // The server, which still held the client's object, ends by itself.
  EXPECT_TRUE(Until([&] { return Ended(server); }, 30000)) << "the server " << server << " outlived its bus";
  if (!Ended(server)) ::kill(static_cast<pid_t>(server), SIGKILL);
  if (GetParam().locked) {
    locked.waitForFinished();
    EXPECT_EQ(locked.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(locked.exitCode(), 0);
  }
  // A client is not a server: what it does without its bus is its program's choice.
  EXPECT_EQ(client.state(), QProcess::Running);
  client.kill();
  client.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Servers, BusGone, ::testing::Values(Case{"activated", false}, Case{"locked", true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
