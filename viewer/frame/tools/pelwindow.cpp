// pelwindow: finds the viewer's main window from outside (by its window class) and waits
// for it or closes it, as the desktop's window list and close button would.
//
// Usage: pelwindow wait SECONDS   exit 0 once a main window exists, 1 when none came
//        pelwindow close          posts WM_CLOSE to every main window; 1 when there is none
#include "platform/win/loop/message_queue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
constexpr const char* kClass = "PELORIN MainWindow";

int Usage() {
  std::fprintf(stderr, "usage: pelwindow wait SECONDS | pelwindow close\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "wait" && argc == 3) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    while (!FindWindowA(kClass, nullptr)) {
      if (std::chrono::steady_clock::now() > end) {
        std::printf("no main window\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("main window\n");
    return 0;
  }
  if (cmd == "close" && argc == 2) {
    HWND w = FindWindowA(kClass, nullptr);
    if (!w) {
      std::printf("no main window\n");
      return 1;
    }
    if (!PostMessageA(w, WM_CLOSE, 0, 0)) {
      std::printf("the close was not delivered\n");
      return 1;
    }
    std::printf("closed\n");
    return 0;
  }
  return Usage();
}
