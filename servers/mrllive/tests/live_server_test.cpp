// The live server as a process on a simulated 1500TV, with PelArbiter as a real server on
// the test's private bus and another program as the rival for the tuner: a stream request
// answered with an MPEG program stream that ffprobe reads, the replies to requests that
// do not stream, channel changes, the tuner taken back by a higher priority, and the
// ends of a stream (client gone, server stopped) with the tuner free again.
#include "servers/mrllive/tests/live_env.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "servers/private_network.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace live_test;

constexpr int kTuner = 1;  // the 1500TV; tuner 0 is the unsupported 1000TV

class LiveServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallMachine(); }
};

std::string Head(const std::string& reply) {
  return reply.substr(0, reply.find("\r\n\r\n") + 4);
}

// ffprobe's streams of a file: "codec_type,codec_name[,width,height]" lines.
std::string Probe(const std::string& file) {
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_type,codec_name,width,height", "-of",
                                           "csv=p=0", file});
  return r.exitCode == 0 ? r.out : "ffprobe failed: " + r.err;
}

DWORD LiveServerPort() {
  HKEY key = nullptr;
  DWORD value = 0, size = sizeof value;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  if (RegQueryValueExA(key, kLiveServerPortValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                       &size) != ERROR_SUCCESS)
    value = 0;
  RegCloseKey(key);
  return value;
}

TEST_F(LiveServerTest, StreamsThePresetAtTheQualitySizeAndGivesTheTunerBackWhenTheClientGoes) {
  CServer server;
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ(LiveServerPort(), static_cast<DWORD>(server.Port()));
  CRival rival;
  ASSERT_TRUE(rival.Ready());

  CClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(Request("GET /?ch=3&q=2 HTTP/1.1")));
  // A few seconds of stream (the test card's picture compresses well).
  const std::string stream = client.Read(250'000);
  ASSERT_GE(stream.size(), 250'000u) << "the stream ended early";
  EXPECT_EQ(stream.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  const std::string file = pel::testkit::RootPath("live.mpg");
  std::ofstream(file, std::ios::binary) << stream.substr(Head(stream).size());
  const std::string streams = Probe(file);
  EXPECT_NE(streams.find("mpeg2video,video,352,240"), std::string::npos) << streams;
  EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
  const auto duration = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  EXPECT_GT(std::atof(duration.out.c_str()), 2.0) << duration.out;
  // The tuner is the server's while it streams: nobody gets it at priority 0.
  EXPECT_EQ(rival.Command("avail 1 0"), "hr 00000000 0");
  EXPECT_EQ(rival.Command("avail 0 0"), "hr 00000000 1");  // the 1000TV was never taken

  client.Close();  // the viewer goes away
  EXPECT_TRUE(rival.WaitFree(kTuner));
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LiveServerTest, AViewerThatReadsNothingOrTricklesGivesTheTunerBack) {
  CServer server;
  ASSERT_GT(server.Port(), 0);
  CRival rival;
  ASSERT_TRUE(rival.Ready());
  // Bytes a second each viewer takes of a stream of about a hundred kilobytes a second.
  const struct {
    int perSecond;
    const char* from;
  } kViewers[] = {{0, "127.0.0.2"}, {2048, "127.0.0.3"}};
  for (const auto& [perSecond, from] : kViewers) {
    SCOPED_TRACE(perSecond);
    CClient viewer(server.Port(), from);
    viewer.SetReceiveBuffer(4096);
    ASSERT_TRUE(viewer.Send(Request("GET /?ch=3&q=2 HTTP/1.1")));
    ASSERT_EQ(viewer.Read(15).substr(0, 15), "HTTP/1.1 200 OK");
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (perSecond > 0) viewer.ReadSome(static_cast<std::size_t>(perSecond));
      }
    });
    // The stream ends on the writer's send limit once the socket's buffers are full; well
    // before the two minutes that the kernel's largest buffers would hold at this rate.
    const auto start = std::chrono::steady_clock::now();
    const bool free = rival.WaitFree(kTuner);
    done = true;
    reader.join();
    std::printf("a viewer that takes %d bytes a second had the stream for %.1f s\n", perSecond,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(free);
  }
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LiveServerTest, RequestsThatDoNotStreamGetTheirStatusAndNothingElseHappens) {
  CServer server;
  ASSERT_GT(server.Port(), 0);
  CRival rival;
  ASSERT_TRUE(rival.Ready());
  struct Case {
    const char* name;
    std::string request;
    std::string head;
  };
  const Case cases[] = {
      {"POST", Request("POST /?ch=3 HTTP/1.1"),
       "HTTP/1.1 501 Not Implemented\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0", Request("GET /?ch=3&q=2 HTTP/1.0"),
       "HTTP/1.1 505 HTTP Version Not Supported\r\nConnection: close\r\n\r\n"},
      {"not HTTP at all", std::string("\x16\x03\x01\x02\x00\x01", 6),
       "HTTP/1.1 501 Not Implemented\r\nConnection: close\r\n\r\n"},
      {"HEAD of a new address", Request("HEAD /?ch=3&q=2 HTTP/1.1"),
       "HTTP/1.1 200 OK\r\nX-Width: 352\r\nX-Height: 240\r\nConnection: close\r\n\r\n"},
      {"HEAD, quality without keys", Request("head /?ch=3&q=9 HTTP/1.1"),
       "HTTP/1.1 200 OK\r\nX-Width: 720\r\nX-Height: 480\r\nConnection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    client.Send(c.request);
    EXPECT_EQ(client.ReadAll(), c.head);
    EXPECT_TRUE(client.ClosedByPeer());
  }
  // No tuner was taken by any of them.
  EXPECT_EQ(rival.Command("avail 1 0"), "hr 00000000 1");
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LiveServerTest, ASecondRequestOfTheAddressRetunesAndAnotherAddressFindsNoTuner) {
  CServer server;
  ASSERT_GT(server.Port(), 0);
  CClient stream(server.Port());
  stream.Send(Request("GET /?ch=3&q=2 HTTP/1.1"));
  ASSERT_GE(stream.Read(30'000).size(), 30'000u);

  struct Case {
    const char* name;
    const char* from;
    const char* request;
    std::string head;
  };
  const Case cases[] = {
      {"preset not in the map", "127.0.0.1", "GET /?ch=5 HTTP/1.1",
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n"},
      {"preset 7", "127.0.0.1", "GET /?ch=7&q=0 HTTP/1.1",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
      {"HEAD retunes too", "127.0.0.1", "HEAD /?ch=3 HTTP/1.1",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
      {"another address, no tuner left", "127.0.0.2", "GET /?ch=3&q=2 HTTP/1.1",
       "HTTP/1.1 503 Service Unavailable\r\nX-Width: 352\r\nX-Height: 240\r\nConnection: "
       "close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CClient client(server.Port(), c.from);
    ASSERT_TRUE(client.Connected());
    client.Send(Request(c.request));
    EXPECT_EQ(client.ReadAll(), c.head);
  }
  // The stream went on through all of it.
  EXPECT_GE(stream.Read(60'000).size(), 60'000u);
  EXPECT_FALSE(stream.ClosedByPeer());
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LiveServerTest, AHigherPriorityTakesTheTunerAndTheStreamEnds) {
  CServer server;
  ASSERT_GT(server.Port(), 0);
  CRival rival;
  ASSERT_TRUE(rival.Ready());
  CClient client(server.Port());
  client.Send(Request("GET /?ch=3&q=2 HTTP/1.1"));
  ASSERT_GE(client.Read(30'000).size(), 30'000u);
  // A recording wants the tuner: the live client lets it go at once.
  EXPECT_EQ(rival.Command("alloc 1 1"), "hr 00000000");
  client.ReadAll();
  EXPECT_TRUE(client.ClosedByPeer());
  // The next viewer finds no tuner while the recording holds it; afterwards it does.
  {
    CClient next(server.Port(), "127.0.0.3");
    next.Send(Request("GET /?ch=7&q=2 HTTP/1.1"));
    EXPECT_EQ(Head(next.ReadAll()).substr(0, 15), "HTTP/1.1 503 Se");
  }
  EXPECT_EQ(rival.Command("release 1"), "hr 00000000");
  CClient again(server.Port(), "127.0.0.3");
  again.Send(Request("GET /?ch=7&q=2 HTTP/1.1"));
  EXPECT_EQ(again.Read(20'000).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The server's stop ends the stream and gives the tuner back.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(rival.WaitFree(kTuner));
}

TEST_F(LiveServerTest, AGraphThatCannotBeBuiltGets500AndLeavesTheTunerFree) {
  SetParentIdPrefix(false);  // the 1500TV's tuner cannot be found
  CServer server;
  ASSERT_GT(server.Port(), 0);
  CRival rival;
  ASSERT_TRUE(rival.Ready());
  CClient client(server.Port());
  client.Send(Request("GET /?ch=3&q=2 HTTP/1.1"));
  EXPECT_EQ(client.ReadAll(),
            "HTTP/1.1 500 Internal Server Error\r\nX-Width: 352\r\nX-Height: 240\r\nConnection: "
            "close\r\n\r\n");
  EXPECT_EQ(rival.Command("avail 1 0"), "hr 00000000 1");
  EXPECT_EQ(server.Stop(), 0);
  SetParentIdPrefix(true);
}

TEST_F(LiveServerTest, TheDesignatedPortIsBoundAndAFailedBindLeavesTheWrittenPort) {
  // A free port, found by binding and letting go.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  const int port = ntohs(a.sin_port);
  ::close(fd);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey,
                                      kLiveServerDesignatedPortValue, static_cast<DWORD>(port)),
            0);
  {
    CServer server;
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(LiveServerPort(), static_cast<DWORD>(port));
    // A second server cannot bind the same port: it runs without serving and leaves the value.
    ASSERT_EQ(
        pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, kLiveServerPortValue, 4321),
        0);
    CServer second;
    EXPECT_EQ(second.Port(), 0);
    EXPECT_EQ(LiveServerPort(), 4321u);
    EXPECT_EQ(second.Stop(), 0);
    EXPECT_EQ(server.Stop(), 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegDeleteValueA(key, kLiveServerDesignatedPortValue);
  RegCloseKey(key);
}

// Hostile clients from another host: this process (and so the server it starts) in a
// network namespace of its own, the clients in a second one joined to it by a veth pair.
class LiveServerHostile : public LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    LiveServerTest::SetUpTestSuite();
    network_ = new servers_test::CPrivateNetwork("pellive", kServerAddress, {kClientAddress});
  }
  static void TearDownTestSuite() {
    delete network_;
    network_ = nullptr;
  }
  void SetUp() override {
    if (!network_->Refused().empty()) GTEST_SKIP() << network_->Refused();
  }
  // A Python program in the clients' namespace (argv[1] the server's address, argv[2] its
  // port) that prints "ready" once its connections are made and runs until stdin closes.
  static std::vector<std::string> Clients(const std::string& program, int port) {
    return network_->InClients({"python3", "-c", program, kServerAddress, std::to_string(port)});
  }
  void Flood(const char* limit);
  static constexpr const char* kServerAddress = "10.79.0.1";
  static constexpr const char* kClientAddress = "10.79.0.2";
  static inline servers_test::CPrivateNetwork* network_ = nullptr;
};

TEST_F(LiveServerHostile, IdleConnectionsKeepNeitherTheTunerFromARecordingNorAViewerWaiting) {
  CServer server;
  ASSERT_GT(server.Port(), 0);
  CRival rival;
  ASSERT_TRUE(rival.Ready());
  CClient viewer(server.Port());
  viewer.Send(Request("GET /?ch=3&q=2 HTTP/1.1"));
  ASSERT_GE(viewer.Read(30'000).size(), 30'000u);
  // Twenty connections from another host that never send a byte.
  pel::testkit::CChildProcess idle(Clients(R"PY(
import socket, sys
held = [socket.create_connection((sys.argv[1], int(sys.argv[2]))) for _ in range(20)]
print("ready", flush=True)
sys.stdin.read()
)PY", server.Port()));
  ASSERT_EQ(idle.ReadLine(kSafety), "ready");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A recording asks for the tuner: the live client lets it go at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rival.Command("alloc 1 1"), "hr 00000000");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the recording had the tuner after %.3f s\n", took);
  EXPECT_LT(took, 2.0);
  viewer.ReadAll();
  EXPECT_TRUE(viewer.ClosedByPeer());
  // Another viewer's request is answered while the idle ones still wait.
  start = std::chrono::steady_clock::now();
  CClient other(server.Port(), "127.0.0.3");
  other.Send(Request("HEAD /?ch=3&q=2 HTTP/1.1"));
  EXPECT_EQ(other.ReadAll().substr(0, 15), "HTTP/1.1 200 OK");
  took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the other viewer was answered after %.3f s\n", took);
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(rival.Command("release 1"), "hr 00000000");
  // The stop takes LiveServerPort away: the media server sees no live server.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(LiveServerPort(), 0u);
}

TEST_F(LiveServerHostile, RunningOutOfDescriptorsOnlyPausesAccepting) {
  // 1024 as a desktop gives; 160 leaves less than the connections the server reads at once,
  // so that accepting runs out of descriptors.
  for (const char* limit : {"--nofile=1024", "--nofile=160"}) {
    SCOPED_TRACE(limit);
    Flood(limit);
  }
}

void LiveServerHostile::Flood(const char* limit) {
  CServer server({"prlimit", limit});
  ASSERT_GT(server.Port(), 0);
  // Ten thousand connections at once from another host, then all closed again.
  pel::testkit::CChildProcess flood(Clients(R"PY(
import socket, sys, resource, errno
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for i in range(10000):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect((sys.argv[1], int(sys.argv[2])))
    except BlockingIOError:
        pass
    held.append(s)
print("ready", flush=True)
sys.stdin.readline()
for s in held: s.close()
print("closed", flush=True)
)PY", server.Port()));
  ASSERT_EQ(flood.ReadLine(kSafety), "ready");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  flood.WriteLine("");
  ASSERT_EQ(flood.ReadLine(kSafety), "closed");
  // The server serves again.
  CClient client(server.Port(), "127.0.0.3");
  ASSERT_TRUE(client.Connected());
  client.Send(Request("HEAD /?ch=3&q=2 HTTP/1.1"));
  EXPECT_EQ(client.ReadAll().substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
