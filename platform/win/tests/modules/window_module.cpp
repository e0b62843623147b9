// An in-process module for the tests, built and loaded like the suite's modules (hidden
// symbols, its static libraries kept inside, dlopen): a thread of its own with a message
// loop and a window of a class the module registers, and calls that use the loop's
// services from the module's side.
//
// The window "Module Echo" (class "module-echo") answers:
//   kEcho  (sent)    wParam * 2 + lParam
//   kRelay (posted)  posts kRelayed (wParam + 1, lParam) to the thread whose id is lParam
//   kPoke  (posted)  posts kPoked (wParam, 0) to the window whose handle is lParam
// A thread message kRelay to the module's thread is relayed the same way; WM_CLOSE ends the
// thread.
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr UINT kEcho = WM_APP + 1;
constexpr UINT kRelay = WM_APP + 2;
constexpr UINT kRelayed = WM_APP + 3;
constexpr UINT kPoke = WM_APP + 4;
constexpr UINT kPoked = WM_APP + 5;

void Relay(WPARAM wParam, LPARAM lParam) {
  PostThreadMessageA(static_cast<DWORD>(lParam), kRelayed, wParam + 1, lParam);
}

LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kEcho:
      return static_cast<LRESULT>(wParam * 2) + lParam;
    case kRelay:
      Relay(wParam, lParam);
      return 0;
    case kPoke:
      PostMessageA(reinterpret_cast<HWND>(lParam), kPoked, wParam, 0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

struct CModuleThread {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  HWND hwnd = nullptr;
  DWORD tid = 0;
  std::thread thread;
};

CModuleThread gThread;

void Run() {
  const DWORD tid = GetCurrentThreadId();
  HWND hwnd = CreateWindowExA(0, "module-echo", "Module Echo", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  {
    std::lock_guard lock(gThread.mu);
    gThread.hwnd = hwnd;
    gThread.tid = tid;
    gThread.ready = true;
  }
  gThread.cv.notify_all();
  if (hwnd == nullptr) return;
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kRelay) {
      Relay(msg.wParam, msg.lParam);
      continue;
    }
    DispatchMessageA(&msg);
  }
}

}  // namespace

extern "C" {

// Registers the window class; FALSE when it cannot (the last error says why).
__attribute__((visibility("default"))) BOOL WindowModuleRegisterClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = EchoProc;
  wc.lpszClassName = "module-echo";
  return RegisterClassA(&wc) != 0 ? TRUE : FALSE;
}

// Starts the module's thread with its window; the window's handle and the thread's id, or
// nullptr when the window could not be made.
__attribute__((visibility("default"))) HWND WindowModuleStart(DWORD* tid) {
  gThread.ready = false;
  gThread.thread = std::thread(Run);
  std::unique_lock lock(gThread.mu);
  gThread.cv.wait(lock, [] { return gThread.ready; });
  if (tid != nullptr) *tid = gThread.tid;
  return gThread.hwnd;
}

// Waits for the module's thread to end (after WM_CLOSE to its window).
__attribute__((visibility("default"))) void WindowModuleJoin() {
  if (gThread.thread.joinable()) gThread.thread.join();
}

// What the module's side sees of a window: IsWindow, and its thread (0 when unknown).
__attribute__((visibility("default"))) BOOL WindowModuleIsWindow(HWND hwnd) { return IsWindow(hwnd); }
__attribute__((visibility("default"))) DWORD WindowModuleWindowThread(HWND hwnd) {
  return GetWindowThreadProcessId(hwnd, nullptr);
}

// Sends from the calling thread through the module's side.
__attribute__((visibility("default"))) LRESULT WindowModuleSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(hwnd, msg, wParam, lParam);
}

}  // extern "C"
