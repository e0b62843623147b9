// The user's windows and registered message names in the runtime folder (internal).
//
// Each window is the file "wnd-<handle in hex>" that its process keeps locked while the
// window lives; a file that nobody holds belongs to a process that has ended and is
// removed by whoever finds it. Message names live in the table "window-messages".
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace pel::loop {

struct WindowInfo {
  HWND hwnd = nullptr;
  DWORD tid = 0;
  DWORD pid = 0;
  std::string className;
  std::string title;
};

// Longest class name or title kept.
inline constexpr std::size_t kMaxWindowText = 4096;

// Lists a window; returns the held file descriptor, or -1 with the Win32 error in *error.
int PublishWindow(const WindowInfo& info, DWORD* error);
// Rewrites a listed window's entry (a new title).
bool UpdateWindow(int fd, const WindowInfo& info);
// Removes a window's entry and releases it.
void UnpublishWindow(HWND hwnd, int fd);

// A living window of any of the user's processes.
bool LookupWindow(HWND hwnd, WindowInfo* info);
// Every living window, in handle order.
std::vector<WindowInfo> ListWindows();

// The number for a message name, the same in every process of the user; 0 when the
// table is full or cannot be used (the Win32 error in *error).
UINT RegisterMessageName(std::string_view name, DWORD* error);

}  // namespace pel::loop
