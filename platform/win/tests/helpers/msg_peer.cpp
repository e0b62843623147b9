// A second process for the message tests. Prints "ready ..." on stdout once it serves,
// then runs its Qt loop until WM_QUIT.
//
//   msg_peer <class> <title>           a window: WM_COMMAND 102 answers 0x5150 and quits;
//                                      WM_APP+1 answers wParam*2+lParam; WM_APP+2 sends
//                                      WM_APP+3 to the window in wParam and answers its
//                                      answer plus one; posted WM_APP+4 are printed;
//                                      WM_APP+5 makes the file "peer-busy" in the
//                                      runtime folder and never answers.
//                                      Prints "ready <hwnd> <tid>".
//   msg_peer echo <tid>                every thread message m goes back to thread <tid>
//                                      as m+1 with the same wParam and lParam.
//                                      Prints "ready <tid>".
//   msg_peer register <name>           prints the number of the registered name.
//   msg_peer send-quit <title>         without a Qt application: finds the window by
//                                      title, sends it WM_COMMAND 102 and prints
//                                      "answer <result>" (or "none").
//   msg_peer bare-pingpong <count>     without a Qt application: two threads bounce
//                                      <count> thread messages through GetMessage;
//                                      exits 0 when every one came back.
//   msg_peer hold                      without a Qt application: a thread queue that
//                                      takes nothing until the file "peer-release"
//                                      appears in the runtime folder, then counts the
//                                      WM_USER messages up to a WM_USER+1 and prints
//                                      "received <count> <in order: 1 or 0>". Prints
//                                      "ready <tid>".
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"
#include "platform/win/thread_id.h"

#include <QCoreApplication>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <string>

namespace {

LRESULT PeerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wParam) == 102) {
        PostQuitMessage(0);
        return 0x5150;
      }
      return 0;
    case WM_APP + 1:
      return static_cast<LRESULT>(wParam * 2) + lParam;
    case WM_APP + 2:
      return SendMessageA(reinterpret_cast<HWND>(wParam), WM_APP + 3, 0, lParam) + 1;
    case WM_APP + 4:
      std::printf("posted %llu %lld\n", static_cast<unsigned long long>(wParam),
                  static_cast<long long>(lParam));
      std::fflush(stdout);
      return 0;
    case WM_APP + 5: {
      std::FILE* f = std::fopen((pel::FolderPath(pel::Folder::Runtime) / "peer-busy").c_str(), "w");
      if (f != nullptr) std::fclose(f);
      for (;;) ::pause();
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// Waiting in GetMessage without Qt: every message must wake the waiter.
int BarePingPong(int count) {
  const DWORD main = GetCurrentThreadId();
  if (!pel::EnsureThreadQueue()) return 5;
  std::atomic<DWORD> echoTid{0};
  std::thread echo([&] {
    MSG m{};
    PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    echoTid = GetCurrentThreadId();
    PostThreadMessageA(main, WM_USER, 0, 0);
    while (GetMessageA(&m, nullptr, 0, 0) > 0) PostThreadMessageA(main, WM_USER + 2, m.wParam, 0);
  });
  MSG m{};
  GetMessageA(&m, nullptr, WM_USER, WM_USER);
  int back = 0;
  for (int i = 1; i <= count; ++i) {
    PostThreadMessageA(echoTid, WM_USER + 1, static_cast<WPARAM>(i), 0);
    GetMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2);
    if (m.wParam == static_cast<WPARAM>(i)) ++back;
  }
  PostThreadMessageA(echoTid, WM_QUIT, 0, 0);
  echo.join();
  return back == count ? 0 : 6;
}

// A thread that leaves its queue full until released, then takes everything.
int Hold() {
  if (!pel::EnsureThreadQueue()) return 5;
  std::printf("ready %u\n", GetCurrentThreadId());
  std::fflush(stdout);
  const auto release = pel::FolderPath(pel::Folder::Runtime) / "peer-release";
  std::error_code ec;
  while (!std::filesystem::exists(release, ec)) ::usleep(5000);
  MSG m{};
  long count = 0;
  bool inOrder = true;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_USER + 1) break;
    if (m.message != WM_USER) continue;
    inOrder = inOrder && m.wParam == static_cast<WPARAM>(count);
    ++count;
  }
  std::printf("received %ld %d\n", count, inOrder ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "hold") return Hold();
  if (argc == 3 && std::string(argv[1]) == "bare-pingpong") return BarePingPong(std::atoi(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "send-quit") {
    HWND target = FindWindowA(nullptr, argv[2]);
    if (target == nullptr) {
      std::printf("none\n");
      return 0;
    }
    const LRESULT answer = SendMessageA(target, WM_COMMAND, 102, 0);
    std::printf("answer %lld\n", static_cast<long long>(answer));
    return 0;
  }
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "register") {
    std::printf("%u\n", RegisterWindowMessageA(argv[2]));
    return 0;
  }
  if (argc == 3 && mode != "echo") {
    // A window of class argv[1] titled argv[2].
    WNDCLASSA wc{};
    wc.lpfnWndProc = PeerWindowProc;
    wc.lpszClassName = argv[1];
    if (RegisterClassA(&wc) == 0) return 3;
    HWND hwnd = CreateWindowExA(0, argv[1], argv[2], WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
    if (hwnd == nullptr) return 4;
    std::printf("ready %llu %u\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)),
                GetCurrentThreadId());
    std::fflush(stdout);
    return app.exec();
  }
  if (mode == "echo") {
    const DWORD back = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    if (!pel::EnsureThreadQueue()) return 5;
    pel::AddMessageFilter([back](const MSG& m) {
      if (m.hwnd == nullptr && m.message != WM_QUIT) {
        PostThreadMessageA(back, m.message + 1, m.wParam, m.lParam);
        return true;
      }
      return false;
    });
    std::printf("ready %u\n", GetCurrentThreadId());
    std::fflush(stdout);
    return app.exec();
  }
  return 2;
}
