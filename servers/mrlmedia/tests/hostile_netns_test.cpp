// Hostile clients against the web server: the server in this test's own network namespace,
// the clients (small Python programs) in a second one joined to it by a veth pair, as a
// client on the home network would be. Event callbacks that point elsewhere, listeners that
// never answer, connections that drip bytes or never read, uploads nobody asked for.
// Needs the right to make network namespaces; skips with a message where that is refused.
#include "mrl_test_env.h"

#include "servers/private_network.h"

#include <QTcpServer>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace mrltest;

namespace {

const char kServerAddress[] = "10.78.0.1";
const char kClientAddress[] = "10.78.0.2";
const char kGoodClientAddress[] = "10.78.0.3";  // another host of the client's network

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// This process in a network namespace of its own with the server's address, and a peer
// namespace with the client's.
class HostileNetns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    network_ = new servers_test::CPrivateNetwork("pelmrlh", kServerAddress, {kClientAddress, kGoodClientAddress});
    refused_ = network_->Refused();
    peer_ = network_->Name();
  }
  static void TearDownTestSuite() {
    delete network_;
    network_ = nullptr;
  }
  void SetUp() override {
    if (!refused_.empty()) GTEST_SKIP() << refused_;
    server_ = std::make_unique<TestServer>();
  }
  std::string Url(const std::string& path) const {
    return "http://" + std::string(kServerAddress) + ":" + std::to_string(server_->http->Port()) + path;
  }
  // A Python program run in the client's namespace (argv[1]: the server's host, argv[2]:
  // its port) while the server's loop turns; its standard output.
  CurlResult Client(const std::string& program, const std::vector<std::string>& more = {}, int limitMs = 30000) {
    std::vector<std::string> args = {"netns", "exec", peer_, "python3", "-c", program, kServerAddress,
                                     std::to_string(server_->http->Port())};
    args.insert(args.end(), more.begin(), more.end());
    return RunServed("ip", args, {}, limitMs);
  }
  CurlResult PeerCurl(const std::vector<std::string>& curlArgs) {
    std::vector<std::string> args = {"netns", "exec", peer_, "curl", "-s", "--max-time", "10"};
    args.insert(args.end(), curlArgs.begin(), curlArgs.end());
    return RunServed("ip", args);
  }
  std::string Status(const CurlResult& r) const { return r.out.size() >= 12 ? r.out.substr(9, 3) : "none: " + r.err; }

  static inline servers_test::CPrivateNetwork* network_ = nullptr;
  static inline std::string peer_, refused_;
  std::unique_ptr<TestServer> server_;
};

// The SUBSCRIBE of a Python client, with the callback given; prints the status code.
const char kSubscribe[] = R"PY(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.sendall(("SUBSCRIBE /ContentDirectory/event HTTP/1.1\r\nHOST: x\r\nCALLBACK: %s\r\nNT: upnp:event\r\n"
           "TIMEOUT: Second-300\r\nConnection: close\r\n\r\n" % sys.argv[3]).encode())
answer = b""
while True:
    b = s.recv(4096)
    if not b: break
    answer += b
print(answer.split(b"\r\n")[0].decode(), end="")
)PY";

TEST_F(HostileNetns, EventsGoOnlyToTheSubscribersOwnHost) {
  // A listener on the server's loopback must hear nothing.
  QTcpServer internal;
  ASSERT_TRUE(internal.listen(QHostAddress::LocalHost, 0));
  bool reached = false;
  QObject::connect(&internal, &QTcpServer::newConnection, [&] { reached = true; });
  const std::string loopback = "<http://127.0.0.1:" + std::to_string(internal.serverPort()) + "/internal/admin>";
  for (const std::string& callback :
       {loopback, std::string("<http://[2001:db8::1]/>"), std::string("<http://224.0.0.1/>"),
        std::string("<http://255.255.255.255/>"), std::string("<http://10.78.0.1:1/>"),
        std::string("<http://localhost:") + std::to_string(internal.serverPort()) + "/>"}) {
    SCOPED_TRACE(callback);
    const CurlResult r = Client(kSubscribe, {callback});
    EXPECT_EQ(r.out, "HTTP/1.1 412 Precondition Failed") << r.err;
    // The server goes on answering.
    EXPECT_EQ(Status(PeerCurl({"-i", Url("/")})), "200");
  }
  Spin(300);
  EXPECT_FALSE(reached);
  // A callback on the client's own host gets its event; the first of several is the one
  // that is on that host.
  const char listen[] = R"PY(
import socket, sys
l = socket.socket(); l.bind((sys.argv[3], 0)); l.listen(4)
port = l.getsockname()[1]
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.sendall(("SUBSCRIBE /ContentDirectory/event HTTP/1.1\r\nHOST: x\r\nCALLBACK: <http://127.0.0.1:%d/no>"
           "<http://%s:%d/yes>\r\nNT: upnp:event\r\nConnection: close\r\n\r\n" % (port, sys.argv[3], port)).encode())
print(s.recv(4096).split(b"\r\n")[0].decode())
l.settimeout(10)
c, _ = l.accept()
print(c.recv(4096).split(b"\r\n")[0].decode(), end="")
c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
)PY";
  const CurlResult r = Client(listen, {kClientAddress});
  EXPECT_EQ(r.out, "HTTP/1.1 200 OK\nNOTIFY /yes HTTP/1.1") << r.err;
}

TEST_F(HostileNetns, SubscriptionsToASilentListenerKeepTheDescriptorsBounded) {
  // The listener takes connections into its queue but never accepts nor answers; each
  // subscription is made and ended again at once, a thousand times.
  const char churn[] = R"PY(
import socket, sys
l = socket.socket(); l.bind(("10.78.0.2", 0)); l.listen(1)
cb = "<http://10.78.0.2:%d/>" % l.getsockname()[1]
codes = {}
for i in range(1000):
    s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
    s.sendall(("SUBSCRIBE /ContentDirectory/event HTTP/1.1\r\nHOST: x\r\nCALLBACK: %s\r\nNT: upnp:event\r\n"
               "\r\n" % cb).encode())
    a = s.recv(4096).decode()
    code = a[9:12]
    codes[code] = codes.get(code, 0) + 1
    if code == "200":
        sid = [h for h in a.split("\r\n") if h.upper().startswith("SID:")][0][4:].strip()
        s.sendall(("UNSUBSCRIBE /ContentDirectory/event HTTP/1.1\r\nHOST: x\r\nSID: %s\r\nConnection: close\r\n\r\n"
                   % sid).encode())
        s.recv(4096)
    s.close()
print(codes.get("200", 0), end="")
)PY";
  const int before = OpenDescriptors();
  int most = before;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] { most = std::max(most, OpenDescriptors()); });
  sample.start(20);
  const CurlResult r = Client(churn);
  sample.stop();
  most = std::max(most, OpenDescriptors());
  EXPECT_EQ(r.out, "1000") << r.err;
  // Each subscription's delivery ends with it: at most the table's worth under way.
  EXPECT_LE(most - before, 2 * mrl::CUpnpDevice::kMaxSubscribers + mrl::CHttpServer::kMaxConnections) << most;
  // A delivery that is never answered ends at its limit and drops the subscriber.
  const char silent[] = R"PY(
import socket, sys, time
l = socket.socket(); l.bind(("10.78.0.2", 0)); l.listen(8)
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.sendall(("SUBSCRIBE /ContentDirectory/event HTTP/1.1\r\nHOST: x\r\nCALLBACK: <http://10.78.0.2:%d/>\r\n"
           "NT: upnp:event\r\n\r\n" % l.getsockname()[1]).encode())
a = s.recv(4096).decode()
sid = [h for h in a.split("\r\n") if h.upper().startswith("SID:")][0][4:].strip()
time.sleep(float(sys.argv[3]))
s.sendall(("SUBSCRIBE /ContentDirectory/event HTTP/1.1\r\nHOST: x\r\nSID: %s\r\n\r\n" % sid).encode())
print(s.recv(4096).decode().split("\r\n")[0], end="")
)PY";
  const CurlResult renewed =
      Client(silent, {std::to_string(mrl::CUpnpDevice::kEventDeliveryMs / 1000.0 + 1.0)});
  EXPECT_EQ(renewed.out, "HTTP/1.1 412 Precondition Failed") << renewed.err;
  EXPECT_EQ(server_->device->Deliveries(), 0);
}

TEST_F(HostileNetns, DripFeedersAndNonReadersDoNotKeepAGoodClientOut) {
  ClearRecordings();
  // A large file that costs no disk: the downloads never end on their own.
  const std::string big = pel::testkit::RootPath("big.mpg");
  {
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 512ull << 20);
  }
  AddRecording({.contentId = 31, .thumbnail = "", .files = {{1, big}}});
  // Five clients send a byte every half second (coming back when dropped); five ask for the
  // file and never read. They keep going until the good client's turn has come and gone.
  const char abuse[] = R"PY(
import socket, sys, time, threading
host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
end = time.time() + seconds
def drip():
    while time.time() < end:
        try:
            s = socket.create_connection((host, port), timeout=2, source_address=("10.78.0.2", 0))
            while time.time() < end:
                s.send(b"G")
                time.sleep(0.5)
        except OSError:
            time.sleep(0.05)
def hoard():
    while time.time() < end:
        try:
            s = socket.create_connection((host, port), timeout=2, source_address=("10.78.0.2", 0))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /0/31-1_MPEG2 HTTP/1.1\r\nHost: x\r\n\r\n")
            while time.time() < end:
                time.sleep(0.2)
                s.send(b"")
        except OSError:
            time.sleep(0.05)
ts = [threading.Thread(target=drip) for _ in range(5)] + [threading.Thread(target=hoard) for _ in range(5)]
for t in ts: t.start()
for t in ts: t.join()
)PY";
  QProcess attacker;
  attacker.start("ip", {"netns", "exec", QString::fromStdString(peer_), "python3", "-c", abuse, kServerAddress,
                        QString::number(server_->http->Port()), "8"});
  ASSERT_TRUE(attacker.waitForStarted(5000));
  Spin(3000);
  // The abusers hold every slot, and more of them wait.
  bool full = false;
  for (int i = 0; i < 200 && !full; ++i, Spin(10))
    full = server_->http->OpenConnections() == mrl::CHttpServer::kMaxConnections && server_->http->WaitingConnections() > 0;
  EXPECT_TRUE(full);
  // The good client, with a limit of its own far below what the abusers could hold out.
  const auto start = std::chrono::steady_clock::now();
  const CurlResult good = RunServed(
      "ip", {"netns", "exec", peer_, "curl", "-s", "-i", "--interface", kGoodClientAddress, "--max-time", "3", Url("/")});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the good client was served after %.3f s\n", took);
  EXPECT_EQ(Status(good), "200");
  EXPECT_NE(good.out.find("</root>"), std::string::npos);
  attacker.waitForFinished(15000);
}

TEST_F(HostileNetns, ACrowdOfSilentConnectionsDoesNotKeepAGoodClientOut) {
  // One host opens two hundred connections at once and sends nothing on any of them; it
  // keeps each open until the server closes it.
  const char crowd[] = R"PY(
import socket, sys, time
host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
held = []
for i in range(200):
    s = socket.socket()
    s.setblocking(False)
    s.bind(("10.78.0.2", 0))
    try: s.connect((host, port))
    except BlockingIOError: pass
    held.append(s)
time.sleep(seconds)
)PY";
  QProcess attacker;
  attacker.start("ip", {"netns", "exec", QString::fromStdString(peer_), "python3", "-c", crowd, kServerAddress,
                        QString::number(server_->http->Port()), "8"});
  ASSERT_TRUE(attacker.waitForStarted(5000));
  bool full = false;
  for (int i = 0; i < 300 && !full; ++i, Spin(10))
    full = server_->http->OpenConnections() == mrl::CHttpServer::kMaxConnections &&
           server_->http->WaitingConnections() >= mrl::CHttpServer::kMaxWaiting;
  EXPECT_TRUE(full);
  const int before = OpenDescriptors();
  // The good client, with a limit of its own far below what the crowd holds out.
  const CurlResult good = RunServed(
      "ip", {"netns", "exec", peer_, "curl", "-s", "-i", "--interface", kGoodClientAddress, "--max-time", "3", Url("/")});
  EXPECT_EQ(Status(good), "200");
  EXPECT_NE(good.out.find("</root>"), std::string::npos);
  // What the crowd holds of the server stays within the served and the waiting connections.
  EXPECT_LE(OpenDescriptors() - before, 4);
  EXPECT_LE(server_->http->WaitingConnections(), mrl::CHttpServer::kMaxWaiting);
  attacker.waitForFinished(15000);
}

TEST_F(HostileNetns, ADripFeederAndANonReaderAreCutOffWithNobodyWaiting) {
  ClearRecordings();
  const std::string big = pel::testkit::RootPath("big3.mpg");
  {
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 512ull << 20);
  }
  AddRecording({.contentId = 33, .thumbnail = "", .files = {{1, big}}});
  // One client sends a byte every half second and never finishes its request; another asks
  // for the file and reads nothing. Each prints how long the server kept it.
  const char both[] = R"PY(
import socket, sys, time, threading
host, port = sys.argv[1], int(sys.argv[2])
kept = {}
def drip():
    s = socket.create_connection((host, port))
    start = time.time()
    try:
        while time.time() - start < 40:
            s.send(b"G")
            time.sleep(0.5)
            try:
                if s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b"": break
            except BlockingIOError:
                pass
    except OSError:
        pass
    kept["drip"] = time.time() - start
def hoard():
    s = socket.create_connection((host, port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /0/33-1_MPEG2 HTTP/1.1\r\nHost: x\r\n\r\n")
    start = time.time()
    try:
        while time.time() - start < 45:
            time.sleep(0.5)
            s.send(b"x")
    except OSError:
        pass
    kept["hoard"] = time.time() - start
ts = [threading.Thread(target=drip), threading.Thread(target=hoard)]
for t in ts: t.start()
for t in ts: t.join()
print("%.1f %.1f" % (kept["drip"], kept["hoard"]), end="")
)PY";
  const CurlResult r = Client(both, {}, 60000);
  std::printf("kept: drip-feeder and non-reader %s s\n", r.out.c_str());
  double drip = 0, hoard = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &drip, &hoard), 2) << r.err;
  // The idle limit counts from the connect; the answer that does not move from its last step.
  EXPECT_LT(drip, mrl::CHttpServer::kIdleMs / 1000.0 + 5);
  EXPECT_LT(hoard, mrl::CHttpServer::kSendStallMs / 1000.0 + 8);
  EXPECT_EQ(server_->http->OpenConnections(), 0);
}

TEST_F(HostileNetns, AnUploadNobodyReadsDoesNotGrowTheServer) {
  ClearRecordings();
  const std::string big = pel::testkit::RootPath("big2.mpg");
  {
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 512ull << 20);
  }
  AddRecording({.contentId = 32, .thumbnail = "", .files = {{1, big}}});
  // The client asks for the file, never reads it, and sends 1.5 GB after its request; it
  // stops when the server has taken nothing for two seconds.
  const char upload[] = R"PY(
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.sendall(b"GET /0/32-1_MPEG2 HTTP/1.1\r\nHost: x\r\n\r\n")
s.settimeout(2)
chunk = b"x" * (1 << 20)
sent = 0
try:
    while sent < 1536 * (1 << 20):
        sent += s.send(chunk)
except OSError:
    pass
print(sent, end="")
)PY";
  const long before = ResidentKiB();
  long most = before;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] { most = std::max(most, ResidentKiB()); });
  sample.start(20);
  const CurlResult r = Client(upload);
  sample.stop();
  most = std::max(most, ResidentKiB());
  std::printf("the client sent %s bytes; resident %ld -> %ld KiB at most\n", r.out.c_str(), before, most);
  EXPECT_LT(most, 64 * 1024);
  EXPECT_LT(std::stoll(r.out.empty() ? "0" : r.out), 1536ll << 20);
  // The server still serves.
  EXPECT_EQ(Status(PeerCurl({"-i", Url("/")})), "200");
}

}  // namespace
