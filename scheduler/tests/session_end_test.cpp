// The shutdown notice on a private bus: a second connection takes the login manager's
// name and sends PrepareForShutdown; only a real shutdown (true) ends the manager.
#include "scheduler/ui/session_end.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace quillon;

namespace {

bool Send(QDBusConnection& c, bool start) {
  QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                              QStringLiteral("org.freedesktop.login1.Manager"),
                                              QStringLiteral("PrepareForShutdown"));
  m << start;
  return c.send(m);
}

TEST(SessionEnd, OnlyARealShutdownEndsTheManager) {
  QDBusConnection login = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("login"));
  ASSERT_TRUE(login.isConnected());
  ASSERT_TRUE(login.registerService(QStringLiteral("org.freedesktop.login1")));
  int ends = 0;
  CSessionEndWatch watch(QDBusConnection::sessionBus(), [&] { ++ends; });
  ASSERT_TRUE(watch.IsConnected());
  // A cancelled shutdown, then a real one: only the real one ends the manager.
  ASSERT_TRUE(Send(login, false));
  ASSERT_TRUE(Send(login, true));
  const QDeadlineTimer limit(10000);
  while (watch.Notices() < 2 && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(watch.Notices(), 2);
  EXPECT_EQ(ends, 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("login"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
