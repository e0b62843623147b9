// Local servers against clients that misbehave: classes known by CLSID only, calls on
// interfaces an object lacks, references for names that never leave, hung servers and
// sinks, and activation held by a suspended server.
#include "local_server_fixture.h"
#include "platform/com/connection_point.h"

#include <QDBusObjectPath>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace comtest;

TEST_F(LocalServer, AClassKnownByItsClsidOnlyIsServedUnderItsClsidsName) {
  EXPECT_EQ(pel::BusNameForClsid(calc::CLSID_Calc), "jp.velmora.Class_0B7C43D15E2F4A609D113C5E7A9B2F03");
  CComPtr<IDispatch> bare, c, twin;
  ASSERT_EQ(bare.CoCreateInstance(calc::CLSID_BareCalc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(Add(bare, 2, 2), 4);
  EXPECT_TRUE(Owned(NameOf(calc::CLSID_BareCalc)));
  // Two servers whose ProgIDs share their first part ("PelComTest") have names of their own;
  // the first one to start also answers to the ProgID's name.
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ASSERT_EQ(twin.CoCreateInstance(calc::CLSID_TwinCalc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pb = PidOf(bare), pc = PidOf(c), pt = PidOf(twin);
  EXPECT_NE(pc, pt);
  EXPECT_NE(pb, pc);
  EXPECT_EQ(Add(twin, 20, 1), 21);
  EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(kCalcBus).value(), Where(c).bus);
  bare.Release();
  c.Release();
  twin.Release();
  EXPECT_TRUE(Until([&] { return Ended(pb) && Ended(pc) && Ended(pt); }));
}

TEST_F(LocalServer, AnObjectAnswersOnlyTheInterfacesItImplements) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const Location at = Where(c);
  // The events interface's member 1 is not the calculator's member 1 (Add).
  const QDBusMessage r = RawCall(at.bus, at.path, QStringLiteral("jp.velmora._ICalcEvents"), QStringLiteral("OnPing"),
                                 {QVariant::fromValue<qint32>(5), QVariant::fromValue(true)});
  ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
  EXPECT_EQ(r.arguments().at(0).toInt(), E_NOINTERFACE);
  CComVariant total;
  ASSERT_EQ(Call(c, calc::kTotal, {}, &total, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(total.lVal, 0);
  const QDBusMessage ok = RawCall(at.bus, at.path, QStringLiteral("jp.velmora.ICalc"), QStringLiteral("Add"),
                                  {QVariant::fromValue<qint32>(5), QVariant::fromValue<qint32>(6)});
  ASSERT_EQ(ok.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(ok.arguments().at(1).toInt(), 11);
}

TEST_F(LocalServer, AReferenceIsMadeOnlyForAnotherConnectionOnTheBus) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pid = PidOf(c);
  const Location at = Where(c);
  // Nobody could ever release a reference made for these: it would keep the server alive.
  for (const QString& peer : {QString(), QStringLiteral("org.freedesktop.DBus"), kCalcBus, QStringLiteral(":1.999999"),
                              at.bus}) {
    const QDBusMessage r =
        RawCall(at.bus, at.path, QStringLiteral("jp.velmora.IUnknown"), QStringLiteral("AddRefFor"), {peer});
    ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << peer.toStdString();
    EXPECT_EQ(r.arguments().at(0).toInt(), E_INVALIDARG) << peer.toStdString();
  }
  c.Release();
  EXPECT_TRUE(Until([pid] { return Ended(pid); }));
}

TEST_F(LocalServer, ASinkThatNeverAnswersCannotStackUpTheServer) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  QProcess client;
  client.start(QString::fromStdString(kHelpers + "/com_test_client"), {"hang"});
  ASSERT_TRUE(client.waitForStarted());
  ASSERT_TRUE(Until([&] { return client.canReadLine() || client.state() == QProcess::NotRunning; }));
  const QList<QByteArray> ready = client.readLine().trimmed().split(' ');
  ASSERT_EQ(ready.size(), 3);
  const QString bus = QString::fromUtf8(ready[1]), path = QString::fromUtf8(ready[2]);
  // Every FireEvent on the hung client's object waits for its sink: a flood of them,
  // from a connection of its own (another client, as far as the server can tell).
  QDBusConnection flooder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("flooder"));
  ASSERT_TRUE(flooder.isConnected());
  constexpr int kFlood = 200;
  // The server is busy first: the whole flood is queued before it serves the first call,
  // and the waits that nest then must still serve the calls queued behind them.
  QDBusMessage busy = QDBusMessage::createMethodCall(bus, path, QStringLiteral("jp.velmora.ICalc"),
                                                     QStringLiteral("Sleep"));
  busy << qint32(300);
  QDBusPendingCall slept = flooder.asyncCall(busy, 60000);
  std::vector<QDBusPendingCall> calls;
  for (int i = 0; i < kFlood; ++i) {
    QDBusMessage m = QDBusMessage::createMethodCall(bus, path, QStringLiteral("jp.velmora.ICalc"), QStringLiteral("FireEvent"));
    m << qint32(i);
    calls.push_back(flooder.asyncCall(m, 60000));
  }
  auto answered = [&] {
    int n = 0;
    for (const QDBusPendingCall& p : calls) n += p.isFinished();
    return n;
  };
  // Only the first few nest; the rest run at that depth and their events fail at once.
  EXPECT_TRUE(Until([&] { return answered() >= kFlood - pel::kMaxNestedCalls; }, 15000)) << answered();
  EXPECT_TRUE(Until([&] { return slept.isFinished(); }, 15000));
  int rejected = 0;
  for (const QDBusPendingCall& p : calls)
    if (p.isFinished() && p.reply().type() == QDBusMessage::ReplyMessage &&
        p.reply().arguments().at(0).toInt() == RPC_E_CALL_REJECTED)
      ++rejected;
  EXPECT_GE(rejected, kFlood - pel::kMaxNestedCalls);
  {
    pel::CCallTimeout limit(5000);
    EXPECT_EQ(Add(c, 3, 4), 7);  // another client is served meanwhile
  }
  client.kill();
  client.waitForFinished();
  EXPECT_TRUE(Until([&] { return answered() == kFlood; }, 15000));
  EXPECT_EQ(Add(c, 1, 2), 3);
}

TEST_F(LocalServer, SuspendedClassObjectsHoldActivationUntilResumed) {
  CComPtr<IDispatch> first, second;
  ASSERT_EQ(first.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pid = PidOf(first);
  CComVariant ms(LONG(500));
  ASSERT_EQ(Call(first, calc::kSuspendFor, {&ms}), S_OK);  // the server resumes after 500 ms
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(second.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_GE(clock.elapsed(), 400);  // answered once resumed, by the same server
  EXPECT_EQ(PidOf(second), pid);
  EXPECT_EQ(Add(first, 1, 2), 3);  // objects already made kept working
  first.Release();
  second.Release();
  EXPECT_TRUE(Until([pid] { return Ended(pid); }));
}

}  // namespace
