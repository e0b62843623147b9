// Windows of the thread queues: classes, creation and destruction, names and titles,
// finding windows of every process of the user, and window and thread timers.
#include "platform/win/loop/message_queue.h"

#include "platform/win/ascii.h"
#include "platform/win/hresult.h"
#include "platform/win/loop/queue_state.h"
#include "platform/win/loop/window_table.h"
#include "platform/win/thread_id.h"

#include <algorithm>
#include <atomic>

namespace pel::loop {

namespace {
std::atomic<UINT_PTR> g_nextThreadTimer{0x1000};
}  // namespace

HWND CreateWindowInternal(std::string_view className, std::string_view title, pel::WindowProc proc,
                          LPVOID param) {
  if (className.size() > kMaxWindowText || title.size() > kMaxWindowText) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& q = CurrentQueue();
  auto w = std::make_shared<CWindow>();
  w->tid = q.tid;
  w->className = std::string(className);
  w->title = std::string(title);
  w->proc = std::move(proc);
  {
    DWORD error = 0;
    w->hwnd = AllocateWindowHandle(&error);
    if (w->hwnd == nullptr) {
      SetLastError(error);
      return nullptr;
    }
    auto& r = Registry();
    std::lock_guard lock(r.mu);
    r.windows[w->hwnd] = w;
  }
  if (CallWindow(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    std::lock_guard lock(Registry().mu);
    Registry().windows.erase(w->hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WindowInfo info{w->hwnd, w->tid, GetCurrentProcessId(), w->className, w->title};
  DWORD error = 0;
  const int fd = PublishWindow(info, &error);
  if (fd < 0) {
    std::lock_guard lock(Registry().mu);
    Registry().windows.erase(w->hwnd);
    SetLastError(error);
    return nullptr;
  }
  std::lock_guard lock(Registry().mu);
  if (Registry().windows.count(w->hwnd) == 0) {  // destroyed while it was being listed
    UnpublishWindow(w->hwnd, fd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  w->fd = fd;
  return w->hwnd;
}

void OnTimer(CThreadQueue& q, std::pair<HWND, UINT_PTR> key) {
  auto it = q.timers.find(key);
  if (it == q.timers.end()) return;
  it->second.due = true;
  DrainAuto(q);  // leaves the tick to a GetMessage that waits at this loop level
}

UINT_PTR StartTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc,
                    std::function<void(UINT_PTR)> callback) {
  auto& q = CurrentQueue();
  if (q.pump == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);  // no Qt loop to run it
    return 0;
  }
  if (hwnd != nullptr) {
    auto w = FindLocalWindow(hwnd);
    if (!w || w->tid != q.tid) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else if (id == 0 || q.timers.count({nullptr, id}) == 0) {
    do {
      id = g_nextThreadTimer++;
    } while (id == 0 || q.timers.count({nullptr, id}) != 0);
  }
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const std::pair<HWND, UINT_PTR> key{hwnd, id};
  CTimer& t = q.timers[key];
  if (t.timer == nullptr) {
    t.timer = new QTimer(q.pump);
    CThreadQueue* qp = &q;
    QObject::connect(t.timer, &QTimer::timeout, q.pump, [qp, key] { OnTimer(*qp, key); });
  }
  t.proc = proc;
  t.callback = std::move(callback);
  t.due = false;
  t.timer->start(static_cast<int>(elapse));
  return hwnd != nullptr && id == 0 ? 1 : id;
}

void KillWindowTimers(CThreadQueue& q, HWND hwnd) {
  for (auto it = q.timers.begin(); it != q.timers.end();) {
    if (it->first.first == hwnd) {
      it->second.timer->stop();
      it->second.timer->deleteLater();  // the window may be destroyed from its own tick
      it = q.timers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace pel::loop

using namespace pel::loop;

namespace pel {

HWND CreateMessageWindow(std::string_view className, std::string_view title, WindowProc proc) {
  return CreateWindowInternal(className, title, std::move(proc), nullptr);
}

UINT_PTR SetThreadTimer(UINT elapseMs, std::function<void(UINT_PTR id)> callback) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return StartTimer(nullptr, 0, elapseMs, nullptr, std::move(callback));
}

}  // namespace pel

ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr || lpWndClass->lpfnWndProc == nullptr ||
      *lpWndClass->lpszClassName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  const std::string key = pel::AsciiLower(lpWndClass->lpszClassName);
  if (r.classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  r.classes[key] = lpWndClass->lpfnWndProc;
  return r.nextAtom++;
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE /*hInstance*/) {
  if (lpClassName == nullptr) return FALSE;
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  if (r.classes.erase(pel::AsciiLower(lpClassName)) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

HWND CreateWindowExA(DWORD /*dwExStyle*/, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD /*dwStyle*/,
                     int /*X*/, int /*Y*/, int /*nWidth*/, int /*nHeight*/, HWND /*hWndParent*/,
                     HMENU /*hMenu*/, HINSTANCE /*hInstance*/, LPVOID lpParam) {
  if (lpClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WNDPROC proc = nullptr;
  {
    auto& r = Registry();
    std::lock_guard lock(r.mu);
    auto it = r.classes.find(pel::AsciiLower(lpClassName));
    if (it == r.classes.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    proc = it->second;
  }
  return CreateWindowInternal(lpClassName, lpWindowName != nullptr ? lpWindowName : "", proc, lpParam);
}

BOOL DestroyWindow(HWND hWnd) {
  auto w = FindLocalWindow(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->tid != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);  // only the owner thread destroys a window
    return FALSE;
  }
  CallWindow(w, WM_DESTROY, 0, 0);
  int fd = -1;
  {
    auto& r = Registry();
    std::lock_guard lock(r.mu);
    if (r.windows.erase(hWnd) == 0) return TRUE;  // destroyed from its own WM_DESTROY
    fd = w->fd;
    w->fd = -1;
  }
  if (fd >= 0) UnpublishWindow(hWnd, fd);
  KillWindowTimers(CurrentQueue(), hWnd);
  return TRUE;
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (Msg == WM_CLOSE) DestroyWindow(hWnd);
  return 0;
}

BOOL IsWindow(HWND hWnd) {
  if (hWnd == nullptr) return FALSE;
  if (FindLocalWindow(hWnd)) return TRUE;
  WindowInfo info;
  return LookupRemoteWindow(hWnd, &info) ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  auto w = FindLocalWindow(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const std::string title = lpString != nullptr ? lpString : "";
  if (title.size() > kMaxWindowText) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  w->title = title;
  if (w->fd >= 0 && !UpdateWindow(w->fd, WindowInfo{hWnd, w->tid, GetCurrentProcessId(), w->className, title})) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  if (auto w = FindLocalWindow(hWnd)) {
    if (lpdwProcessId != nullptr) *lpdwProcessId = GetCurrentProcessId();
    return w->tid;
  }
  WindowInfo info;
  if (!LookupRemoteWindow(hWnd, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId != nullptr) *lpdwProcessId = info.pid;
  return info.tid;
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  for (const auto& info : ListWindows()) {
    if (lpClassName != nullptr && !pel::AsciiEqualNoCase(info.className, lpClassName)) continue;
    if (lpWindowName != nullptr && !pel::AsciiEqualNoCase(info.title, lpWindowName)) continue;
    return info.hwnd;
  }
  return nullptr;
}

UINT RegisterWindowMessageA(LPCSTR lpString) {
  if (lpString == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = 0;
  const UINT number = RegisterMessageName(lpString, &error);
  if (number == 0) SetLastError(error);
  return number;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  return StartTimer(hWnd, nIDEvent, uElapse, lpTimerFunc, nullptr);
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  CThreadQueue* q = ExistingQueue();
  if (q == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& timers = q->timers;
  auto it = timers.find({hWnd, uIDEvent});
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Deleted later: KillTimer may run inside this timer's own callback.
  it->second.timer->stop();
  it->second.timer->deleteLater();
  timers.erase(it);
  return TRUE;
}
