// The mrlmedia program in a network namespace of its own: its announcements, its answers
// to M-SEARCH, the device description at the announced location, its farewells at the end,
// and (where the GUPnP library is installed) a real control point finding and browsing it.
// Skips with a message where network namespaces are refused.
#include "mrl_test_env.h"

#include "platform/win/ini_profile.h"
#include "servers/mrlmedia/server_config.h"
#include "testkit/sql.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <set>
#include <unistd.h>

using namespace mrltest;

namespace {

const char kAddress[] = "10.66.0.1";

bool Cmd(const std::vector<std::string>& argv) {
  const auto r = pel::testkit::RunProgram(argv);
  if (r.exitCode != 0) std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), r.err.c_str());
  return r.exitCode == 0;
}

// A UDP socket on the test interface: bound to port (0: any), joined to the SSDP group when
// port is 1900.
pel::CUniqueFd UdpSocket(int port) {
  pel::CUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = port == 1900 ? htonl(INADDR_ANY) : inet_addr(kAddress);
  EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  in_addr interface{};
  interface.s_addr = inet_addr(kAddress);
  ::setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  if (port == 1900) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    m.imr_interface = interface;
    EXPECT_EQ(::setsockopt(fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0) << std::strerror(errno);
  }
  return fd;
}

// The next datagram, or empty when none came within the limit.
std::string Receive(int fd, int limitMs = 10000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, limitMs) != 1) return {};
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void Search(int fd, const std::string& st, const char* mx) {
  std::string m = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n";
  if (mx) m += std::string("MX: ") + mx + "\r\n";
  m += "ST: " + st + "\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  to.sin_addr.s_addr = inet_addr("239.255.255.250");
  ASSERT_EQ(::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(m.size()));
}

std::string Field(const std::string& message, const std::string& name) { return HeaderValue(message, name); }

TEST(MrlmediaProgram, DiscoveredAnsweredDescribedAndGone) {
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "network namespaces are refused here (" << std::strerror(errno) << ")";
  if (!Cmd({"ip", "link", "set", "lo", "up"}) || !Cmd({"ip", "link", "add", "mrld0", "type", "veth", "peer", "name", "mrld1"}))
    GTEST_SKIP() << "a test interface cannot be made here";
  ASSERT_TRUE(Cmd({"ip", "addr", "add", std::string(kAddress) + "/24", "dev", "mrld0"}));
  ASSERT_TRUE(Cmd({"ip", "link", "set", "mrld1", "up"}));
  ASSERT_TRUE(Cmd({"ip", "link", "set", "mrld0", "multicast", "on", "up"}));

  pel::CUniqueFd group = UdpSocket(1900);
  pel::CUniqueFd searcher = UdpSocket(0);
  AddRecording({.contentId = 3, .title = "ニュース & 天気", .files = {{1, MakeMediaFile("n.mpg", 100)}}});

  // Run as the service manager runs it: "-Service", its state told through NOTIFY_SOCKET.
  const std::string notifyPath = pel::testkit::RootPath("notify.sock");
  pel::CUniqueFd notify(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un notifyAddress{};
  notifyAddress.sun_family = AF_UNIX;
  std::snprintf(notifyAddress.sun_path, sizeof notifyAddress.sun_path, "%s", notifyPath.c_str());
  ASSERT_EQ(::bind(notify.Get(), reinterpret_cast<sockaddr*>(&notifyAddress), sizeof notifyAddress), 0);
  pel::testkit::ProgramOptions options;
  options.env["NOTIFY_SOCKET"] = notifyPath;
  pel::testkit::CChildProcess server({PEL_MRLMEDIA, "-Service"}, options);
  ASSERT_TRUE(server.Started());
  EXPECT_EQ(Receive(notify.Get()), "READY=1");
  const std::string ready = server.ReadLine();
  ASSERT_EQ(ready.rfind("mrlmedia: web server on port ", 0), 0u) << ready;
  const std::string port = ready.substr(ready.rfind(' ') + 1);
  pel::CIniFile ini;
  ASSERT_EQ(ini.Load(mrl::MirelleIniPath()), S_OK);
  const std::string id = ini.GetString("Number", "udn", "");
  ASSERT_FALSE(id.empty());

  // The start: farewells of an earlier run (BOOTID 0), then announcements with a new BOOTID.
  std::string m = Receive(group.Get());
  EXPECT_EQ(Field(m, "NTS"), "ssdp:byebye") << m;
  EXPECT_EQ(Field(m, "BOOTID.UPNP.ORG"), "0");
  std::string bootId;
  for (int i = 0; i < 40 && bootId.empty(); ++i) {
    m = Receive(group.Get());
    ASSERT_FALSE(m.empty()) << "no announcement";
    if (Field(m, "NTS") == "ssdp:alive") bootId = Field(m, "BOOTID.UPNP.ORG");
  }
  EXPECT_NE(bootId, "0");
  EXPECT_EQ(Field(m, "LOCATION"), std::string("http://") + kAddress + ":" + port + "/");
  EXPECT_EQ(Field(m, "CACHE-CONTROL"), "max-age=1800");

  // A search for a version the device does not have goes unanswered, and so does one without
  // MX; the search after them
  // (MX 0: at once) is the first answer that comes.
  Search(searcher.Get(), "urn:schemas-upnp-org:device:MediaServer:2", "0");
  Search(searcher.Get(), "upnp:rootdevice", nullptr);  // no MX: no answer either
  Search(searcher.Get(), "urn:schemas-upnp-org:device:MediaServer:1", "0");
  m = Receive(searcher.Get());
  ASSERT_EQ(m.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << m;
  EXPECT_EQ(Field(m, "ST"), "urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_EQ(Field(m, "USN"), "uuid:" + id + "::urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_EQ(Field(m, "BOOTID.UPNP.ORG"), bootId);
  const std::string location = Field(m, "LOCATION");
  // ssdp:all: the five types.
  Search(searcher.Get(), "ssdp:all", "1");
  std::set<std::string> types;
  for (int i = 0; i < 5; ++i) types.insert(Field(Receive(searcher.Get()), "ST"));
  EXPECT_EQ(types, (std::set<std::string>{"upnp:rootdevice", "uuid:" + id, "urn:schemas-upnp-org:device:MediaServer:1",
                                          "urn:schemas-upnp-org:service:ConnectionManager:1",
                                          "urn:schemas-upnp-org:service:ContentDirectory:1"}));

  // A new address of the machine is announced at once.
  ASSERT_TRUE(Cmd({"ip", "addr", "add", "10.66.0.5/24", "dev", "mrld0"}));
  bool announced = false;
  for (int i = 0; i < 60 && !announced; ++i) {
    m = Receive(group.Get());
    if (m.empty()) break;
    announced = Field(m, "NTS") == "ssdp:alive" && Field(m, "LOCATION") == "http://10.66.0.5:" + port + "/";
  }
  EXPECT_TRUE(announced);

  // The description at the location.
  const auto description = pel::testkit::RunProgram({"curl", "-s", "--max-time", "10", location});
  ASSERT_EQ(description.exitCode, 0) << description.err;
  const std::string path = pel::testkit::RootPath("description.xml");
  pel::testkit::WriteFile(path, description.out);
  EXPECT_EQ(pel::testkit::RunProgram({"xmllint", "--noout", path}).exitCode, 0) << description.out;
  EXPECT_NE(description.out.find("<UDN>uuid:" + id + "</UDN>"), std::string::npos);
  EXPECT_NE(description.out.find("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"), std::string::npos);
  for (const char* scpd : {"ContentDirectory/scpd.xml", "ConnectionManager/scpd.xml"}) {
    const auto r = pel::testkit::RunProgram({"curl", "-s", "--max-time", "10", location + scpd});
    pel::testkit::WriteFile(path, r.out);
    EXPECT_EQ(pel::testkit::RunProgram({"xmllint", "--noout", path}).exitCode, 0) << scpd;
  }

  // A control point of its own kind, where the library is installed.
  const auto probe = pel::testkit::RunProgram({"/usr/bin/python3", "-c", "import gi; gi.require_version('GUPnP', '1.6')"});
  if (probe.exitCode == 0) {
    const auto cp = pel::testkit::RunProgram(
        {"/usr/bin/python3", std::string(PEL_TEST_DATA_DIR) + "/upnp_control_point.py", "mrld0"});
    EXPECT_NE(cp.out.find("FOUND\t" + mrl::ComputerName() + "\tuuid:" + id + "\tMRL Media Server"), std::string::npos)
        << cp.out << cp.err;
    EXPECT_NE(cp.out.find("BROWSE\t1\t1"), std::string::npos) << cp.out << cp.err;
  } else {
    std::printf("the GUPnP control point is not installed (gir1.2-gupnp-1.6, python3-gi): that check is left out\n");
  }

  // The end: farewells with the same BOOTID.
  server.Kill(SIGTERM);
  bool farewell = false;
  for (int i = 0; i < 40 && !farewell; ++i) {
    m = Receive(group.Get());
    if (m.empty()) break;
    farewell = Field(m, "NTS") == "ssdp:byebye" && Field(m, "BOOTID.UPNP.ORG") == bootId;
  }
  EXPECT_TRUE(farewell);
  EXPECT_EQ(Receive(notify.Get()), "STOPPING=1");
  EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
