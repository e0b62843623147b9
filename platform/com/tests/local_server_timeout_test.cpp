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

}  // namespace
