// Round trip of a thread message to another process and back: the benchmark posts to a
// child process's thread, whose loop posts each message back.
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr UINT kHello = WM_APP + 1;
constexpr UINT kPing = WM_APP + 2;
constexpr UINT kPong = WM_APP + 3;

// The child: announces its thread, then answers every ping until WM_QUIT.
int EchoMain(DWORD parent) {
  if (!pel::EnsureThreadQueue()) return 1;
  if (!PostThreadMessageA(parent, kHello, GetCurrentThreadId(), 0)) return 2;
  MSG m{};
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == kPing) PostThreadMessageA(parent, kPong, m.wParam, m.lParam);
  }
  return 0;
}

void BM_CrossProcessRoundTrip(benchmark::State& state) {
  if (!pel::EnsureThreadQueue()) {
    state.SkipWithError("no thread queue");
    return;
  }
  const std::string self = "/proc/self/exe";
  const std::string tid = std::to_string(GetCurrentThreadId());
  char* args[] = {const_cast<char*>("post_thread_message_bench"), const_cast<char*>("--echo"),
                  const_cast<char*>(tid.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, args, environ) != 0) {
    state.SkipWithError("cannot start the echo process");
    return;
  }
  MSG m{};
  GetMessageA(&m, nullptr, kHello, kHello);
  const DWORD echo = static_cast<DWORD>(m.wParam);
  WPARAM n = 0;
  for (auto _ : state) {
    if (!PostThreadMessageA(echo, kPing, ++n, 7)) {
      state.SkipWithError("post failed");
      break;
    }
    GetMessageA(&m, nullptr, kPong, kPong);
    if (m.wParam != n) state.SkipWithError("answer out of order");
  }
  PostThreadMessageA(echo, WM_QUIT, 0, 0);
  int status = 0;
  waitpid(child, &status, 0);
}
BENCHMARK(BM_CrossProcessRoundTrip)->UseRealTime();

void BM_CrossThreadRoundTrip(benchmark::State& state) {
  pel::EnsureThreadQueue();
  const DWORD me = GetCurrentThreadId();
  std::thread echo([me] { EchoMain(me); });
  MSG m{};
  GetMessageA(&m, nullptr, kHello, kHello);
  const DWORD other = static_cast<DWORD>(m.wParam);
  WPARAM n = 0;
  for (auto _ : state) {
    PostThreadMessageA(other, kPing, ++n, 7);
    GetMessageA(&m, nullptr, kPong, kPong);
  }
  PostThreadMessageA(other, WM_QUIT, 0, 0);
  echo.join();
}
BENCHMARK(BM_CrossThreadRoundTrip)->UseRealTime();

// Reference: the same round trip as a bare condition-variable ping-pong between two
// threads, the floor of any hand-over between threads on this machine.
void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t ping = 0;
  std::uint64_t pong = 0;
  bool stop = false;
  std::thread echo([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || ping != pong; });
      if (stop) return;
      pong = ping;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mu);
    ++ping;
    cv.notify_all();
    cv.wait(lock, [&] { return pong == ping; });
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  echo.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--echo") == 0) {
    return EchoMain(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  }
  // Endpoints go to a root of the run's own unless one is given.
  std::string root;
  if (std::getenv("PELORIN_ROOT") == nullptr) {
    char dir[] = "/tmp/pelorin-bench.XXXXXX";
    if (mkdtemp(dir) != nullptr) {
      root = dir;
      setenv("PELORIN_ROOT", dir, 1);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return 0;
}
