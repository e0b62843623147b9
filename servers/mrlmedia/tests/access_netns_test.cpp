// The access check with a real neighbour: a client in a network namespace of its own,
// joined to the server's by a veth pair, is served or refused by its hardware address.
// Needs the right to make network namespaces; skips with a message where that is refused.
#include "mrl_test_env.h"

#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "servers/mrlmedia/server_config.h"

#include <sched.h>
#include <unistd.h>

using namespace mrltest;

namespace {

bool Cmd(const std::vector<std::string>& argv, std::string* out = nullptr) {
  const auto r = pel::testkit::RunProgram(argv);
  if (out) *out = r.out;
  if (r.exitCode != 0) std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), r.err.c_str());
  return r.exitCode == 0;
}

TEST(AccessNetns, TheClientsHardwareAddressDecides) {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "network namespaces are refused here (" << std::strerror(errno) << ")";
  const std::string peer = "pelmrl" + std::to_string(::getpid());
  if (!Cmd({"ip", "link", "set", "lo", "up"}) || !Cmd({"ip", "netns", "add", peer}))
    GTEST_SKIP() << "the client's network namespace cannot be made here";
  struct Cleanup {
    std::string ns;
    ~Cleanup() { pel::testkit::RunProgram({"ip", "netns", "del", ns}); }
  } cleanup{peer};
  ASSERT_TRUE(Cmd({"ip", "link", "add", "mrl0", "type", "veth", "peer", "name", "mrl1", "netns", peer}));
  ASSERT_TRUE(Cmd({"ip", "addr", "add", "10.77.0.1/24", "dev", "mrl0"}));
  ASSERT_TRUE(Cmd({"ip", "link", "set", "mrl0", "up"}));
  ASSERT_TRUE(Cmd({"ip", "netns", "exec", peer, "ip", "addr", "add", "10.77.0.2/24", "dev", "mrl1"}));
  ASSERT_TRUE(Cmd({"ip", "netns", "exec", peer, "ip", "link", "set", "mrl1", "up"}));
  std::string mac;
  ASSERT_TRUE(Cmd({"ip", "netns", "exec", peer, "cat", "/sys/class/net/mrl1/address"}, &mac));
  mac = mac.substr(0, 17);
  for (char& c : mac)
    if (c == ':') c = '-';

  TestServer server(nullptr);
  const std::string url = "http://10.77.0.1:" + std::to_string(server.http->Port()) + "/";
  auto status = [&] {
    const CurlResult r = RunServed("ip", {"netns", "exec", peer, "curl", "-s", "-i", "--max-time", "10", url});
    return r.out.size() >= 12 ? r.out.substr(9, 3) : "none: " + r.err;
  };
  pel::EnsureDirectory(mrl::ServerFolder());
  const std::string ini = mrl::MirelleIniPath();
  WritePrivateProfileStringA("Security", "control", "1", ini.c_str());
  WritePrivateProfileStringA("Security", "allow", "1", ini.c_str());
  pel::testkit::WriteFile(mrl::MacListPath(), "00-00-00-00-00-01\r\n");
  EXPECT_EQ(status(), "403");  // allow list without the client
  pel::testkit::WriteFile(mrl::MacListPath(), "00-00-00-00-00-01\r\n" + mac + "\r\n");
  EXPECT_EQ(status(), "200");  // listed
  WritePrivateProfileStringA("Security", "allow", "0", ini.c_str());
  EXPECT_EQ(status(), "403");  // the same list read as the clients to refuse
  WritePrivateProfileStringA("Security", "control", "0", ini.c_str());
  EXPECT_EQ(status(), "200");
}

}  // namespace
