// A call to a local server that answers late: a time-out of its own, none at all, and
// the server still alive afterwards (alone on its bus: a client whose call ran out of
// time was seen to stop getting answers on its bus connection in a later test).
#include "local_server_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace comtest;

TEST_F(LocalServer, ACallThatRunsOutOfTimeLeavesTheServerAlive) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CComVariant slow(LONG(1500)), brief(LONG(600));
  {
    pel::CCallTimeout limit(300);
    EXPECT_EQ(Call(c, calc::kSleep, {&slow}), RPC_E_TIMEOUT);
  }
  EXPECT_EQ(Add(c, 1, 1), 2);  // answered once the server is done sleeping
  // A call without a limit outlasts the process's time-out; others keep it.
  pel::SetCallTimeout(200);
  {
    pel::CCallTimeout none(pel::kNoCallTimeout);
    EXPECT_EQ(Call(c, calc::kSleep, {&brief}), S_OK);
  }
  EXPECT_EQ(Call(c, calc::kSleep, {&brief}), RPC_E_TIMEOUT);
  pel::SetCallTimeout(pel::kDefaultCallTimeoutMs);
  EXPECT_EQ(Add(c, 2, 2), 4);
}

TEST_F(LocalServer, ACallThatRanOutOfTimeWhileItsSocketOpenedIsNotMadeLater) {
  if (::getenv("PELORIN_COM_CALLS_ON_BUS")) GTEST_SKIP() << "every call stays on the bus in this run";
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const Location at = Where(c);
  // The server is busy first (sent on this process's connection, so it comes before the
  // opening of the socket that the next call makes).
  QDBusMessage busy = QDBusMessage::createMethodCall(at.bus, at.path, QStringLiteral("jp.velmora.ICalc"),
                                                     QStringLiteral("Sleep"));
  busy << qint32(1000);
  QDBusPendingCall slept = QDBusConnection::sessionBus().asyncCall(busy, 60000);
  {
    pel::CCallTimeout limit(300);
    CComVariant x(LONG(1)), y(LONG(2)), sum;
    EXPECT_EQ(Call(c, calc::kAdd, {&x, &y}, &sum), RPC_E_TIMEOUT);
  }
  ASSERT_TRUE(Until([&] { return slept.isFinished(); }));
  // The call failed once, within its own time: it was not sent again over the bus.
  CComVariant total;
  ASSERT_EQ(Call(c, calc::kTotal, {}, &total, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(total.lVal, 0);
  EXPECT_EQ(Add(c, 2, 2), 4);
}

}  // namespace
