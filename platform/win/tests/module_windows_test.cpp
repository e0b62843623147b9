// Windows and thread queues between a module loaded with dlopen and the program: the
// module's window and thread are reached from the program's thread, the program's window
// from the module, and a class registered in the module makes windows in the program.
#include "platform/win/hresult.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr UINT kEcho = WM_APP + 1;
constexpr UINT kRelay = WM_APP + 2;
constexpr UINT kRelayed = WM_APP + 3;
constexpr UINT kPoke = WM_APP + 4;
constexpr UINT kPoked = WM_APP + 5;

// Safety bound of every wait: a broken build fails instead of hanging; not a speed limit.
constexpr auto kSafety = std::chrono::seconds(20);

struct CWindowModule {
  void* handle = nullptr;
  BOOL (*registerClass)() = nullptr;
  HWND (*start)(DWORD*) = nullptr;
  void (*join)() = nullptr;
  BOOL (*isWindow)(HWND) = nullptr;
  DWORD (*windowThread)(HWND) = nullptr;
  LRESULT (*send)(HWND, UINT, WPARAM, LPARAM) = nullptr;
};

template <typename F>
void Bind(void* handle, const char* name, F*& fn) {
  fn = reinterpret_cast<F*>(::dlsym(handle, name));
}

// The module, loaded once for the program (its class stays registered).
const CWindowModule& Module() {
  static const CWindowModule module = [] {
    CWindowModule m;
    m.handle = ::dlopen(PEL_WIN_MODULE_DIR "/pel_win_windowmodule.so", RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) return m;
    Bind(m.handle, "WindowModuleRegisterClass", m.registerClass);
    Bind(m.handle, "WindowModuleStart", m.start);
    Bind(m.handle, "WindowModuleJoin", m.join);
    Bind(m.handle, "WindowModuleIsWindow", m.isWindow);
    Bind(m.handle, "WindowModuleWindowThread", m.windowThread);
    Bind(m.handle, "WindowModuleSend", m.send);
    if (m.registerClass != nullptr && !m.registerClass()) m.registerClass = nullptr;
    return m;
  }();
  return module;
}

::testing::AssertionResult Loaded(const CWindowModule& m) {
  if (m.handle == nullptr) return ::testing::AssertionFailure() << "dlopen: " << ::dlerror();
  if (!m.registerClass || !m.start || !m.join || !m.isWindow || !m.windowThread || !m.send)
    return ::testing::AssertionFailure() << "the module lacks an entry or did not register its class";
  return ::testing::AssertionSuccess();
}

// Takes the next message `message` from the calling thread's queue.
bool Take(UINT message, MSG* out) {
  const auto end = std::chrono::steady_clock::now() + kSafety;
  while (std::chrono::steady_clock::now() < end) {
    if (PeekMessageA(out, nullptr, message, message, PM_REMOVE)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Closes the module's window and waits for its thread.
void Close(const CWindowModule& m, HWND hwnd) {
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  m.join();
}

TEST(ModuleWindows, TheProgramReachesTheModulesWindowAndThread) {
  const CWindowModule& m = Module();
  ASSERT_TRUE(Loaded(m));
  const DWORD program = GetCurrentThreadId();
  DWORD tid = 0;
  HWND hwnd = m.start(&tid);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(tid, program);

  // The window is the process's: found, alive, owned by the module's thread.
  EXPECT_TRUE(IsWindow(hwnd));
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), tid);
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_EQ(FindWindowA("module-echo", "Module Echo"), hwnd);

  // Sent from the program's thread, answered on the module's.
  struct Case {
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;
  };
  for (const Case& c : {Case{20, 2, 42}, Case{0, 0, 0}, Case{1000, -7, 1993}}) {
    SetLastError(0);
    EXPECT_EQ(SendMessageA(hwnd, kEcho, c.wParam, c.lParam), c.answer) << c.wParam << " " << c.lParam;
    EXPECT_EQ(GetLastError(), 0u);
  }

  // Posted to the window and to the module's thread; each answer comes back to the
  // program's thread queue.
  MSG msg{};
  ASSERT_TRUE(PostMessageA(hwnd, kRelay, 5, static_cast<LPARAM>(program)));
  ASSERT_TRUE(Take(kRelayed, &msg));
  EXPECT_EQ(msg.wParam, 6u);
  ASSERT_TRUE(PostThreadMessageA(tid, kRelay, 9, static_cast<LPARAM>(program)));
  ASSERT_TRUE(Take(kRelayed, &msg));
  EXPECT_EQ(msg.wParam, 10u);
  EXPECT_EQ(msg.hwnd, nullptr);

  // Destroyed on its own thread, gone for both sides.
  Close(m, hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(m.isWindow(hwnd));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(hwnd, kEcho, 1, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(ModuleWindows, TheModuleReachesTheProgramsWindowMadeOfItsClass) {
  const CWindowModule& m = Module();
  ASSERT_TRUE(Loaded(m));
  const DWORD program = GetCurrentThreadId();

  // The class the module registered is the process's: the program makes a window of it.
  HWND own = CreateWindowExA(0, "module-echo", "Program Echo", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SendMessageA(own, kEcho, 4, 1), 9);
  EXPECT_TRUE(m.isWindow(own));
  EXPECT_EQ(m.windowThread(own), program);
  EXPECT_EQ(m.send(own, kEcho, 3, 3), 9);

  DWORD tid = 0;
  HWND hwnd = m.start(&tid);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(m.windowThread(hwnd), tid);
  EXPECT_EQ(m.send(hwnd, kEcho, 8, 0), 16);

  // The module's thread posts to the program's window.
  MSG msg{};
  ASSERT_TRUE(PostMessageA(hwnd, kPoke, 77, reinterpret_cast<LPARAM>(own)));
  ASSERT_TRUE(Take(kPoked, &msg));
  EXPECT_EQ(msg.hwnd, own);
  EXPECT_EQ(msg.wParam, 77u);

  Close(m, hwnd);
  EXPECT_TRUE(DestroyWindow(own));
  EXPECT_FALSE(m.isWindow(own));
}

}  // namespace
