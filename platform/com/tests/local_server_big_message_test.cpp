// One message past the bus library's 63 MiB of live messages, alone on its bus.
#include "local_server_fixture.h"
#include "platform/com/connection_point.h"

#include <QDBusObjectPath>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace comtest;

TEST_F(LocalServer, AServerStaysReachableAfterA64MiBMessage) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  constexpr ULONG kSize = 64u << 20;
  CComVariant big;
  big.vt = VT_ARRAY | VT_UI1;
  big.parray = SafeArrayCreateVector(VT_UI1, 0, kSize);
  ASSERT_NE(big.parray, nullptr);
  std::memset(big.parray->pvData, 0x5A, kSize);
  pel::CCallTimeout limit(20000);
  CComVariant count;
  ASSERT_EQ(Call(c, calc::kByteCount, {&big}, &count), S_OK);
  EXPECT_EQ(count.lVal, static_cast<LONG>(kSize));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Add(c, i, 1), i + 1);  // still reading its connection
}

}  // namespace
