// A second process for the StateBoard tests.
//
//   sb_peer viewer <slot>      attends <slot> with its main thread and message 0x8020,
//                              prints "ready <tid>", then takes commands from stdin, one a
//                              line, and answers each with "ok <hresult in hex>":
//                                active <value>       SetData (DI_Active, value)
//                                set <index> <value>  SetData (index, value)
//                                broadcast <code> <lparam>
//                                leave                Leave
//                              Every notification is printed as "notify <wParam> <lParam>".
//                              Ends at the end of stdin.
//   sb_peer hold               takes the board's lock, prints "held" and keeps it until
//                              it is killed.
//   sb_peer churn <slot> <n>   attends <slot>, waits for the event "sb_churn_go", activates
//                              the slot <n> times and exits 0 when every call succeeded.
//   sb_peer late <slot>        prints "started" without touching the board, then for each
//                              line "attend" on stdin attends <slot> and answers
//                              "ok <hresult in hex>".
#include "coordination/StateBoard/state_board.h"

#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kNotify = 0x8020;
constexpr UINT kSet = WM_APP + 1;        // wParam index, lParam value
constexpr UINT kBroadcast = WM_APP + 2;  // wParam code, lParam value
constexpr UINT kLeave = WM_APP + 3;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
  return buf;
}

// Reads the commands and hands them to thread tid as thread messages, so that the board
// is used from the thread that attended it and commands and notifications share one loop.
void ReadCommands(DWORD tid) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    unsigned long a = 0, b = 0;
    in >> op >> a >> b;
    if (op == "active") {
      PostThreadMessageA(tid, kSet, DllSh::DI_Active, static_cast<LPARAM>(a));
    } else if (op == "set") {
      PostThreadMessageA(tid, kSet, a, static_cast<LPARAM>(b));
    } else if (op == "broadcast") {
      PostThreadMessageA(tid, kBroadcast, a, static_cast<LPARAM>(b));
    } else if (op == "leave") {
      PostThreadMessageA(tid, kLeave, 0, 0);
    } else {
      Print("unknown " + op);
    }
  }
  PostThreadMessageA(tid, WM_QUIT, 0, 0);
}

int Viewer(int slot) {
  DllSh::CStateBoard board;
  if (!pel::EnsureThreadQueue()) return 2;
  const DWORD tid = GetCurrentThreadId();
  const HRESULT hr = board.Attend(slot, tid, kNotify);
  if (FAILED(hr)) {
    Print("attend " + Hex(hr));
    return 3;
  }
  std::thread(ReadCommands, tid).detach();
  Print("ready " + std::to_string(tid));
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    switch (m.message) {
      case kNotify:
        Print("notify " + std::to_string(m.wParam) + " " + std::to_string(m.lParam));
        break;
      case kSet:
        Print("ok " + Hex(board.SetData(static_cast<DllSh::DATA_INDEX>(m.wParam), static_cast<ULONG>(m.lParam),
                                        nullptr)));
        break;
      case kBroadcast:
        board.BroadcastMessage(static_cast<DllSh::NOTIFY_CODE>(m.wParam), static_cast<ULONG>(m.lParam));
        Print("ok " + Hex(S_OK));
        break;
      case kLeave:
        Print("ok " + Hex(board.Leave()));
        break;
      default:
        break;
    }
  }
  return 0;
}

int Hold() {
  HANDLE lock = CreateMutexA(nullptr, FALSE, DllSh::kStateBoardLockName);
  if (lock == nullptr || WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0) return 2;
  Print("held");
  for (;;) ::pause();
}

int Churn(int slot, int n) {
  DllSh::CStateBoard board;
  if (FAILED(board.Attend(slot, GetCurrentThreadId(), kNotify))) return 2;
  // All churners start together once the test opens the gate.
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "sb_churn_go");
  if (go == nullptr || WaitForSingleObject(go, INFINITE) != WAIT_OBJECT_0) return 4;
  CloseHandle(go);
  for (int i = 0; i < n; ++i) {
    if (FAILED(board.SetData(DllSh::DI_Active, 1, nullptr))) return 3;
    if (FAILED(board.SetData(DllSh::DI_Active, 0, nullptr))) return 3;
    if (FAILED(board.SetData(DllSh::DI_Active, 1, nullptr))) return 3;
  }
  return 0;
}

int Late(int slot) {
  DllSh::CStateBoard board;
  Print("started");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "attend") {
      Print("ok " + Hex(board.Attend(slot, GetCurrentThreadId(), kNotify)));
    } else {
      Print("unknown " + line);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "viewer" && argc == 3) return Viewer(std::atoi(argv[2]));
  if (mode == "hold" && argc == 2) return Hold();
  if (mode == "churn" && argc == 4) return Churn(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "late" && argc == 3) return Late(std::atoi(argv[2]));
  std::fputs("usage: sb_peer viewer <slot> | hold | churn <slot> <n> | late <slot>\n", stderr);
  return 64;
}
