// The user's windows and registered message names in the runtime folder (internal).
//
// Each window is the file "wnd-<handle in hex>" that its process keeps locked while the
// window lives; a file that nobody holds belongs to a process that has ended and is
// removed by whoever finds it. Message names live in the table "window-messages".
//
// Window handles come from the counter "window-handles" that every process of the user
// shares: they are unique across processes for the session (the runtime folder lives as
// long as it) and fit in 31 bits, so a handle kept in a 32-bit field or passed as a
// LONG comes back unchanged.
#pragma once

#include "platform/win/types.h"

#include <cstdint>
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

// Handles lie in [kFirstWindowHandle, kLastWindowHandle], even, like the desktop system's.
inline constexpr std::uint32_t kFirstWindowHandle = 0x00010002;
inline constexpr std::uint32_t kLastWindowHandle = 0x7FFFFFFE;

// A new window handle, unused by every living window of the user; nullptr with the
// Win32 error in *error when the counter cannot be used.
HWND AllocateWindowHandle(DWORD* error);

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
