// Ten clients streaming ten different recordings from the media server's web server, as
// many at once as it serves connections (five: two rounds of five), each reading at the
// rate of an SD recording (6 Mbit/s). Printed: the server thread's CPU time per stream as
// a share of one core, and the time from connecting to the first byte of the answer (mean
// and worst). Goal: under 5 % of a core per stream, first byte under 50 ms.
#include "platform/db/database.h"
#include "servers/mrlmedia/content_http.h"
#include "servers/mrlmedia/http_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kClients = 10;
constexpr int kAtOnce = mrl::CHttpServer::kMaxConnections;
constexpr double kBytesPerSecond = 6e6 / 8;  // an SD recording
constexpr double kSeconds = 3;
constexpr std::size_t kFileSize = 4u << 20;

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void Prepare() {
  if (!std::getenv("PELORIN_ROOT")) {
    static std::string root = [] {
      char tmpl[] = "/tmp/pelorin-bench.XXXXXX";
      return std::string(mkdtemp(tmpl));
    }();
    setenv("PELORIN_ROOT", root.c_str(), 1);
  }
  pel::db::EnsureDatabaseService();
  pel::db::CConnection c;
  if (FAILED(pel::db::OpenDatabase(c))) return;
  c.Execute("DELETE FROM content_data");
  c.Execute("DELETE FROM file_data");
  const std::filesystem::path folder = std::filesystem::path(std::getenv("PELORIN_ROOT")) / "bench-recordings";
  std::filesystem::create_directories(folder);
  for (int i = 1; i <= kClients; ++i) {
    const std::filesystem::path file = folder / ("rec" + std::to_string(i) + ".mpg");
    std::string bytes(kFileSize, '\0');
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 31 + static_cast<std::size_t>(i)) & 0xFF);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    c.Execute(("INSERT INTO content_data (content_id, content_title) VALUES (" + std::to_string(i) + ", 'r')").c_str());
    c.Execute(("INSERT INTO file_data (content_id, file_uri, file_format, file_index) VALUES (" + std::to_string(i) +
               ", '" + file.string() + "', 'MPEG2', 1)")
                  .c_str());
  }
}

struct ClientResult {
  double firstByteMs = -1;
  std::size_t bytes = 0;
};

// One client: connects, asks for its recording and reads it at the SD rate.
void Stream(int port, int content, ClientResult& result) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return;
  }
  const std::string request = "GET /0/" + std::to_string(content) + "-1_MPEG2 HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<char> buffer(65536);
  while (true) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= kSeconds) break;
    const double allowed = kBytesPerSecond * elapsed;
    if (result.firstByteMs >= 0 && static_cast<double>(result.bytes) >= allowed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (result.firstByteMs < 0)
      result.firstByteMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.bytes += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void BM_TenSdStreams(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench_mrlmedia_streams";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  Prepare();
  mrl::CConnectionCount count{[](bool) {}};
  mrl::CHttpServer server(count);
  if (!server.Listen(0)) {
    state.SkipWithError("the server does not listen");
    return;
  }
  server.RegisterVirtualDirectory("0", mrl::HandleContentRequest);
  server.SetAccessCheck([](std::uint32_t) { return 1; });
  double cpuShare = 0, firstMean = 0, firstWorst = 0;
  for (auto _ : state) {
    std::vector<ClientResult> results(kClients);
    const double cpuBefore = ThreadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int round = 0; round < kClients / kAtOnce; ++round) {
      std::atomic<int> running{kAtOnce};
      std::vector<std::thread> clients;
      for (int i = round * kAtOnce; i < (round + 1) * kAtOnce; ++i)
        clients.emplace_back([&, i] {
          Stream(server.Port(), i + 1, results[static_cast<std::size_t>(i)]);
          --running;
        });
      QEventLoop loop;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (running.load() == 0) loop.quit();
      });
      poll.start(10);
      loop.exec();
      for (auto& t : clients) t.join();
      // The closed connections leave the server before the next round comes.
      QEventLoop settle;
      QTimer::singleShot(50, &settle, &QEventLoop::quit);
      settle.exec();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // CPU time over the streams' time: each stream ran for a share of the wall time.
    cpuShare = (ThreadCpuSeconds() - cpuBefore) / (wall * kAtOnce);
    firstMean = firstWorst = 0;
    for (const ClientResult& r : results) {
      if (r.firstByteMs < 0 || static_cast<double>(r.bytes) < kBytesPerSecond * kSeconds * 0.9) {
        std::fprintf(stderr, "stream: %zu bytes, first byte %.1f ms\n", r.bytes, r.firstByteMs);
        state.SkipWithError("a stream fell short");
        return;
      }
      firstMean += r.firstByteMs / kClients;
      firstWorst = std::max(firstWorst, r.firstByteMs);
    }
  }
  state.counters["cpu_per_stream_pct"] = cpuShare * 100;
  state.counters["first_byte_mean_ms"] = firstMean;
  state.counters["first_byte_worst_ms"] = firstWorst;
  std::printf("ten SD streams, %d at once: %.2f %% of a core per stream (goal under 5 %%); first byte %.1f ms mean, %.1f ms worst "
              "(goal under 50 ms)\n",
              kAtOnce, cpuShare * 100, firstMean, firstWorst);
}
BENCHMARK(BM_TenSdStreams)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
