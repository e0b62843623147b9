// Thread message queues, windows and window timers on the Qt event loop.
//
// Every thread that posts, sends, peeks or owns a window gets a message queue. A thread
// that runs a Qt event loop has its queue served by that loop: messages sent to it are
// answered, posted and timer messages go through the thread's message filter (if set) and
// then to their window procedure. A thread that runs its own GetMessage / DispatchMessage
// loop takes the messages itself; while it waits there its Qt events (timers, sockets)
// keep running.
//
// Across processes of the same user: each queue has a datagram endpoint in the runtime
// folder, so PostThreadMessage reaches a thread of another process, and windows created
// here are listed in the runtime folder so that FindWindowA, SendMessage and PostMessage
// reach them from elsewhere. Only the user's own processes can reach them (files 0600 in
// the 0700 runtime folder, the sender's uid checked on every datagram). lParam crosses a
// process as a number: pointers mean nothing there.
//
// Requires a QCoreApplication for the loop integration; without one the queues still
// work through GetMessage / PeekMessage, but SetTimer refuses (ERROR_NOT_SUPPORTED).
// PeekMessage looks at the queue only: Qt's events (and so the timers) run in the Qt
// loop and while GetMessage waits.
//
// Differences from the desktop system worth knowing: WM_CREATE's lParam is the creation
// parameter itself; TranslateMessage does nothing (no keyboard); a posted WM_TIMER's
// lParam is never called, only timers of the thread run; the windows of a thread that
// ends go with it without WM_DESTROY; only the owner thread destroys a window.
#pragma once

#include "platform/win/messages.h"
#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using ATOM = WORD;
using HMENU = struct HMENU__*;

// A window class: only the procedure and the name matter here.
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HANDLE hIcon;
  HANDLE hCursor;
  HANDLE hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

// The hwnd filter of PeekMessage / GetMessage that takes thread messages only.
inline const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

namespace pel {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// Sees every message the Qt loop takes from the thread's queue before it is dispatched;
// returns true when it handled the message (it is then not dispatched).
using MessageFilter = std::function<bool(const MSG&)>;
using MessageFilterId = std::uint64_t;

// Makes sure the calling thread has its queue and endpoint; false when the endpoint
// cannot be made (the last error says why).
bool EnsureThreadQueue();

// Adds a message filter to the calling thread's loop; the filter added last sees a
// message first, and the first that handles it ends the round. 0 for an empty filter.
MessageFilterId AddMessageFilter(MessageFilter filter);
// Removes one of the calling thread's filters (also from inside a filter); false when
// it is not there.
bool RemoveMessageFilter(MessageFilterId id);
// Runs the calling thread's filters over a message as the Qt loop does; a thread with a
// GetMessage loop of its own calls it before TranslateMessage / DispatchMessage.
// True when a filter handled the message.
bool RunMessageFilters(const MSG& msg);

// Creates a window owned by the calling thread with a callable procedure; WM_CREATE is
// sent first (a -1 answer refuses the window). nullptr on failure.
HWND CreateMessageWindow(std::string_view className, std::string_view title, WindowProc proc);

// A thread timer with a callable; the returned id is new, 0 on failure.
UINT_PTR SetThreadTimer(UINT elapseMs, std::function<void(UINT_PTR id)> callback);

// Number of messages waiting in the calling thread's queue (posted ones only).
std::size_t PendingMessageCount();

}  // namespace pel

// Posting and sending.
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Returns nonzero when the window answered in time; its answer goes to *lpdwResult.
// A time-out answers 0 with ERROR_TIMEOUT.
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                            UINT uTimeout, DWORD_PTR* lpdwResult);
void PostQuitMessage(int nExitCode);

// Taking messages.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
LRESULT DispatchMessageA(const MSG* lpMsg);
BOOL TranslateMessage(const MSG* lpMsg);

// Windows.
ATOM RegisterClassA(const WNDCLASSA* lpWndClass);
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                     int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hWnd);
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
UINT RegisterWindowMessageA(LPCSTR lpString);

// Window and thread timers on the calling thread's loop.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
