// The MAC access check: the settings and the list file crossed with the client's address,
// and a client on 127.0.0.1 (which has no hardware address) refused while the check is on.
#include "mrl_test_env.h"

#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "servers/mrlmedia/access_list.h"
#include "servers/mrlmedia/neighbour.h"
#include "servers/mrlmedia/server_config.h"

using namespace mrltest;

namespace {

void Settings(const char* control, const char* allow) {
  pel::EnsureDirectory(mrl::ServerFolder());
  ASSERT_TRUE(WritePrivateProfileStringA("Security", "control", control, mrl::MirelleIniPath().c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Security", "allow", allow, mrl::MirelleIniPath().c_str()));
}

const mrl::MacAddress kClient = {0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC};

TEST(AccessList, SettingsAndListDecideEachClient) {
  const struct {
    const char* control;
    const char* allow;
    const char* list;  // nullptr: no file
    bool resolvable;
    int expected;
  } cases[] = {
      {"0", "1", nullptr, false, 1},                                    // check off: everyone
      {"1", "1", "00-00-00-00-00-01\r\n11-22-33-aa-bb-cc\r\n", true, 1},  // listed (lower case)
      {"1", "1", "00-00-00-00-00-01\r\n", true, -1},                   // not listed
      {"1", "0", "11-22-33-AA-BB-CC\r\n", true, -1},                   // deny list, listed
      {"1", "0", "00-00-00-00-00-01\r\n", true, 1},                    // deny list, not listed
      {"1", "1", nullptr, true, -1},                                   // no list, allow mode
      {"1", "0", nullptr, true, 1},                                    // no list, deny mode
      {"1", "0", "11-22-33-aa-bb-cc\r\n", false, -1},                  // no hardware address
      {"1", "1", "11-22-33-aa-bb-cc", true, -1},                       // a record without its CR LF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + "/" + c.allow + "/" + (c.list ? c.list : "none"));
    Settings(c.control, c.allow);
    std::filesystem::remove(mrl::MacListPath());
    if (c.list) pel::testkit::WriteFile(mrl::MacListPath(), c.list);
    const int result = mrl::CanConnect(0x0100000A, [&](std::uint32_t, mrl::MacAddress& mac) {
      mac = kClient;
      return c.resolvable;
    });
    EXPECT_EQ(result, c.expected);
  }
}

TEST(AccessList, AListOfOneMebibyteOrMoreListsNothing) {
  std::string big;
  while (big.size() < mrl::kMacListLimit) big += "11-22-33-aa-bb-cc\r\n";
  pel::testkit::WriteFile(mrl::MacListPath(), big);
  EXPECT_FALSE(mrl::IsMacListed(mrl::MacRecord(kClient), mrl::MacListPath()));
  big.resize(mrl::kMacListLimit - 19 * 2);
  pel::testkit::WriteFile(mrl::MacListPath(), big);
  EXPECT_TRUE(mrl::IsMacListed(mrl::MacRecord(kClient), mrl::MacListPath()));
}

TEST(Neighbours, CompleteEntriesOfTheKernelTableOnly) {
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.0.0.2         0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "10.0.0.3         0x1         0x2         02:42:ac:11:00:03     *        eth0\n";
  mrl::MacAddress mac{};
  EXPECT_FALSE(mrl::FindMacInArpTable(table, 0x0200000A, mac));  // incomplete
  ASSERT_TRUE(mrl::FindMacInArpTable(table, 0x0300000A, mac));
  EXPECT_EQ(mrl::MacRecord(mac), "02-42-AC-11-00-03\r\n");
  EXPECT_FALSE(mrl::FindMacInArpTable(table, 0x0400000A, mac));  // not there
}

TEST(AccessList, ALoopbackClientIsRefusedWhileTheCheckIsOn) {
  Settings("1", "0");  // a deny list that does not hold the client: only its missing address refuses it
  std::filesystem::remove(mrl::MacListPath());
  TestServer server(nullptr);  // the real check on the kernel's neighbour table
  // Two requests on one connection: each is refused.
  CurlResult r = Curl({"-i", server.Url("/"), server.Url("/")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("HTTP/1.1 403 Forbidden\r\n", 10), std::string::npos);
  EXPECT_EQ(r.out.find("<root"), std::string::npos);
  Settings("0", "0");
  r = Curl({"-i", server.Url("/")});
  EXPECT_EQ(r.out.substr(9, 3), "200");
}

TEST(AccessList, OneCheckPerConnection) {
  int checks = 0;
  TestServer server([&](std::uint32_t) { return ++checks, 1; });
  CurlResult r = Curl({server.Url("/"), "-o", "/dev/null", server.Url("/"), "-o", "/dev/null"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(checks, 1);  // two requests on one kept-alive connection
  r = Curl({server.Url("/"), "-o", "/dev/null"});
  EXPECT_EQ(checks, 2);  // a new connection is checked again
}

TEST(ConnectionCount, TheFirstConnectionHoldsTheSleepLockAndTheLastLetsItGo) {
  Settings("0", "1");
  TestServer server;
  const CurlResult r = Curl({server.Url("/"), "-o", "/dev/null", server.Url("/"), "-o", "/dev/null"});
  ASSERT_EQ(r.exitCode, 0);
  // Let the server see the connection close.
  QEventLoop loop;
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(server.holds, (std::vector<bool>{true, false}));
  EXPECT_EQ(server.count.Count(), 0);
}

}  // namespace
