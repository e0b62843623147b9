// The mrlmedia program in a network namespace of its own: its announcements, its answers
// to M-SEARCH, the device description at the announced location, its farewells at the end,
// and (where the GUPnP library is installed) a real control point finding and browsing it.
// Skips with a message where network namespaces are refused.
#include "mrl_test_env.h"

#include "platform/win/ini_profile.h"
#include "servers/mrlmedia/server_config.h"
#include "servers/mrlmedia/ssdp.h"
#include "testkit/sql.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <filesystem>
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

// A UDP socket bound to a loopback address of the namespace (a searching host of its own).
pel::CUniqueFd HostSocket(const char* address) {
  pel::CUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int buffer = 4 << 20;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(address);
  EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  return fd;
}

// An M-SEARCH sent straight to the server's port 1900 (as a unicast search is).
void SearchAt(int fd, const std::string& st, const char* mx) {
  const std::string m = "M-SEARCH * HTTP/1.1\r\nHOST: " + std::string(kAddress) +
                        ":1900\r\nMAN: \"ssdp:discover\"\r\nMX: " + mx + "\r\nST: " + st + "\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  to.sin_addr.s_addr = inet_addr(kAddress);
  ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The answers that come to the socket until none has come for the limit.
std::vector<std::string> Drain(int fd, int quietMs) {
  std::vector<std::string> all;
  for (std::string m = Receive(fd, quietMs); !m.empty(); m = Receive(fd, quietMs)) all.push_back(m);
  return all;
}

// Moves the test into a network of its own: loopback up and a veth pair whose near end
// holds kAddress with multicast on. `skip` says why no such network can be made here; a
// step that fails once it could be fails the test.
void EnterTestNetwork(std::string& skip) {
  if (::unshare(CLONE_NEWNET) != 0) {
    skip = std::string("network namespaces are refused here (") + std::strerror(errno) + ")";
    return;
  }
  if (!Cmd({"ip", "link", "set", "lo", "up"}) || !Cmd({"ip", "link", "add", "mrld0", "type", "veth", "peer", "name", "mrld1"})) {
    skip = "a test interface cannot be made here";
    return;
  }
  ASSERT_TRUE(Cmd({"ip", "addr", "add", std::string(kAddress) + "/24", "dev", "mrld0"}));
  ASSERT_TRUE(Cmd({"ip", "link", "set", "mrld1", "up"}));
  ASSERT_TRUE(Cmd({"ip", "link", "set", "mrld0", "multicast", "on", "up"}));
}

TEST(MrlmediaProgram, DiscoveredAnsweredDescribedAndGone) {
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(EnterTestNetwork(skip));
  if (!skip.empty()) GTEST_SKIP() << skip;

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

TEST(MrlmediaProgram, ASearchFloodIsRationedAndOtherSearchersAreStillAnswered) {
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(EnterTestNetwork(skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  {  // warnings into the log
    pel::CIniFile ini;
    ASSERT_TRUE(SUCCEEDED(ini.Load(mrl::MirelleIniPath())));
    ASSERT_EQ(ini.Set("Log", "level", "3"), S_OK);
    ASSERT_EQ(ini.Save(), S_OK);
  }
  pel::testkit::CChildProcess server({PEL_MRLMEDIA}, {});
  ASSERT_TRUE(server.Started());
  const std::string ready = server.ReadLine();
  ASSERT_EQ(ready.rfind("mrlmedia: web server on port ", 0), 0u) << ready;

  // One host asks for everything two thousand times at once, each search answered at once
  // (MX 1) or within two seconds (MX 3); an oversize datagram and broken ones come with them.
  pel::CUniqueFd flooder = HostSocket("127.0.0.2");
  pel::CUniqueFd other = HostSocket("127.0.0.3");
  const std::string oversize = "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\nX: " +
                               std::string(60000, 'x') + "\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  to.sin_addr.s_addr = inet_addr(kAddress);
  for (int i = 0; i < 2000; ++i) {
    SearchAt(flooder.Get(), "ssdp:all", i % 2 ? "1" : "3");
    if (i % 100 == 0) {
      ::sendto(flooder.Get(), oversize.data(), oversize.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ::sendto(flooder.Get(), "M-SEARCH", 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  const std::vector<std::string> flood = Drain(flooder.Get(), 4000);
  // While the flood goes on, another host of the network is answered (the flood's searches
  // are dropped now, so they no longer crowd it out; a searcher repeats its search, as
  // control points do, since a datagram may be lost: on a busy machine the flood can fill
  // the server's receive buffer, and the kernel then drops whatever comes next).
  std::vector<std::string> answered;
  for (int round = 0; round < 3 && answered.empty(); ++round) {
    for (int i = 0; i < 500; ++i) {
      SearchAt(flooder.Get(), "ssdp:all", "1");
      if (i % 100 == 50) SearchAt(other.Get(), "upnp:rootdevice", "1");
    }
    answered = Drain(other.Get(), 2500);
  }
  std::set<std::string> locations;
  for (const std::string& m : flood) locations.insert(Field(m, "LOCATION"));
  std::printf("2000 searches of one host got %zu answers from %zu addresses\n", flood.size(), locations.size());
  EXPECT_GT(flood.size(), 0u);
  EXPECT_LE(flood.size(), static_cast<std::size_t>(mrl::CSsdp::kSearchesPerHost) * 5 * std::max<std::size_t>(locations.size(), 1));
  ASSERT_FALSE(answered.empty());
  EXPECT_EQ(Field(answered[0], "ST"), "upnp:rootdevice");
  // The refusal is in the server's log (once for each window that the flood lasted).
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(mrl::LogFolder())) log += pel::testkit::ReadFile(e.path());
  std::size_t logged = 0;
  for (std::size_t at = log.find("M-SEARCH flood from 127.0.0.2"); at != std::string::npos;
       at = log.find("M-SEARCH flood from 127.0.0.2", at + 1))
    ++logged;
  EXPECT_GE(logged, 1u) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  server.Kill(SIGTERM);
  EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
