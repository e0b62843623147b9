// Qt keys to the virtual-key codes of the hot-key table, the names the shortcut texts
// show, and the application commands of the media keys.
//
// The symbol keys follow the Japanese 106/109 keyboard, the viewer's keyboard: the key
// right of "0" is VK_OEM_MINUS, the one after it ("^") VK_OEM_7, "@" VK_OEM_3, ";"
// VK_OEM_PLUS, ":" VK_OEM_1. A shifted symbol maps to the key it is typed on (Shift+"1"
// gives "!", which maps back to "1" with the Shift bit).
#pragma once

#include "platform/win/types.h"

#include <Qt>
#include <string_view>

class QKeyEvent;

// Virtual keys the viewer names.
namespace vk {
inline constexpr UINT Tab = 0x09, Return = 0x0D, Shift = 0x10, Control = 0x11, Menu = 0x12, Escape = 0x1B,
                      Space = 0x20, Prior = 0x21, Next = 0x22, Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28,
                      Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Subtract = 0x6D, F1 = 0x70, F10 = 0x79,
                      F24 = 0x87, VolumeMute = 0xAD, VolumeDown = 0xAE, VolumeUp = 0xAF, MediaNextTrack = 0xB0,
                      MediaPrevTrack = 0xB1, MediaStop = 0xB2, MediaPlayPause = 0xB3, OemMinus = 0xBD, Oem7 = 0xDE;
}  // namespace vk

// WM_APPCOMMAND commands of the media keys and the remote control.
inline constexpr int APPCOMMAND_VOLUME_MUTE = 8, APPCOMMAND_VOLUME_DOWN = 9, APPCOMMAND_VOLUME_UP = 10,
                     APPCOMMAND_MEDIA_NEXTTRACK = 11, APPCOMMAND_MEDIA_PREVIOUSTRACK = 12,
                     APPCOMMAND_MEDIA_STOP = 13, APPCOMMAND_MEDIA_PLAY_PAUSE = 14;

// The virtual key of a Qt key; keypad tells the numeric keypad's digits and operators
// from the main block's. 0 for a key the table does not know.
UINT VirtualKeyFromQt(int qtKey, bool keypad);
// The packed code of a key press: the virtual key with the bits of the modifiers held
// (a modifier key counts as held while it is pressed). 0 for an unknown key.
DWORD PackedKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers);
DWORD PackedKeyFromEvent(const QKeyEvent& event);

// The name of a virtual key as the shortcut texts show it ("R", "Page Down", "Num +",
// "F12", "Esc"); empty for a key without one.
std::string_view VirtualKeyName(UINT virtualKey);

// The application command the default window procedure makes of an unused media key; 0
// for other keys.
int AppCommandOfVirtualKey(UINT virtualKey);
// The viewer command an application command posts (volume, track, stop, play); 0 for a
// command the viewer passes on.
int CommandOfAppCommand(int appCommand);
