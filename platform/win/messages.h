// Window and thread message numbers, the message record and the loop's flags.
#pragma once

#include "platform/win/types.h"

// A message as a queue holds it. The cursor position is not kept: nothing here has one.
struct MSG {
  // In Win32 this is null for a message posted to a thread rather than to a window, so a loop has
  // to handle such a message itself: dispatching by window would not reach anyone.
  HWND hwnd;
  UINT message;
  // Both parameters take their meaning from message. A pointer travels as a plain integer, so
  // copying the record copies the address and not what it points to.
  WPARAM wParam;
  LPARAM lParam;
  // The count is 32 bits wide and wraps after about 49.7 days, so ages come from unsigned
  // subtraction, not from comparing two times: 0x00000010 - 0xFFFFFFF0 gives 0x20, or 32 ms.
  DWORD time;  // GetTickCount when the message was queued
};
using LPMSG = MSG*;

// System messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
// By Win32 convention this ends the message loop, with the exit code in wParam, and is not
// dispatched to a window procedure.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_CTLCOLOR = 0x0019;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_DELETEITEM = 0x002D;
inline constexpr UINT WM_VKEYTOITEM = 0x002E;
inline constexpr UINT WM_CHARTOITEM = 0x002F;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_COMPAREITEM = 0x0039;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
// The receiver may use the data behind lParam only during the call, so this message has to be
// sent, not posted.
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
// A bound for range tests, equal to WM_KEYDOWN, so one switch cannot have a case for both.
// WM_KEYFIRST..WM_KEYLAST takes in WM_CHAR (0x0102) and stops short of WM_INITDIALOG (0x0110).
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
// Also a range bound, equal to WM_MOUSEMOVE. The range up to WM_MOUSELAST holds the wheel (0x020A)
// but not the WM_NC mouse messages, which start at 0x00A0 and need a test of their own.
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELAST = 0x020E;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;
inline constexpr UINT WM_APPCOMMAND = 0x0319;
// Follows WM_QUERYENDSESSION in Win32; wParam tells whether the session really ends, so final
// cleanup belongs here and not in the query.
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_FORWARDMSG = 0x037F;

// Private ranges: WM_USER.. for a window class's own messages, WM_APP.. for the
// application's, 0xC000..0xFFFF for names registered with RegisterWindowMessageA.
inline constexpr UINT WM_USER = 0x0400;
// Offsets from here must stay below 0x4000, since WM_APP + 0x4000 is 0xC000, the first registered
// number.
inline constexpr UINT WM_APP = 0x8000;
inline constexpr UINT kRegisteredMessageFirst = 0xC000;
inline constexpr UINT kRegisteredMessageLast = 0xFFFF;

// WM_POWERBROADCAST events (wParam) and the answer that refuses a suspend.
inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr WPARAM PBT_APMQUERYSTANDBY = 0x0001;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 0x0002;
inline constexpr WPARAM PBT_APMQUERYSTANDBYFAILED = 0x0003;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMSTANDBY = 0x0005;
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMRESUMESTANDBY = 0x0008;
inline constexpr WPARAM PBT_APMBATTERYLOW = 0x0009;
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr WPARAM PBT_APMOEMEVENT = 0x000B;
// Not in sequence with the events above, so a test for resume events cannot be one numeric range.
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

// PeekMessage flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
// A bit to test with &. PM_NOREMOVE is zero and can only be recognised by this bit being clear.
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// SendMessageTimeout flags.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
inline constexpr UINT SMTO_ERRORONEXIT = 0x0020;

// Window timers.
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Window styles the suite's windows name.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
// This is the top bit, so styles must stay in an unsigned type. WS_OVERLAPPED is zero: a window is
// overlapped when neither this bit nor WS_CHILD is set.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
