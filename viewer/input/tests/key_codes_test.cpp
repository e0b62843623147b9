// The Qt key map: one table from the key a user presses to the packed code the hot-key
// table holds, and for the media keys on to the application command and the viewer
// command it becomes.
#include "viewer/input/key_codes.h"

#include <gtest/gtest.h>

namespace {

constexpr auto S = Qt::ShiftModifier;
constexpr auto C = Qt::ControlModifier;
constexpr auto A = Qt::AltModifier;
constexpr auto K = Qt::KeypadModifier;
constexpr auto N = Qt::NoModifier;

struct Case {
  int key;
  Qt::KeyboardModifiers modifiers;
  DWORD packed;
  int appCommand;
  int command;
  const char* name;  // the shortcut text's key name
};

const Case kCases[] = {
    {Qt::Key_R, C, 0x20052, 0, 0, "R"},
    {Qt::Key_R, S | C, 0x30052, 0, 0, "R"},
    {Qt::Key_R, N, 0x52, 0, 0, "R"},
    {Qt::Key_A, Qt::MetaModifier, 0x41, 0, 0, "A"},  // the Windows key is no hot-key modifier
    {Qt::Key_Return, A, 0x4000D, 0, 0, "Enter"},
    {Qt::Key_Enter, K, 0x0D, 0, 0, "Enter"},
    {Qt::Key_Space, N, 0x20, 0, 0, "Space"},
    {Qt::Key_Escape, N, 0x1B, 0, 0, "Esc"},
    {Qt::Key_Tab, N, 0x09, 0, 0, "Tab"},
    {Qt::Key_Backtab, S, 0x10009, 0, 0, "Tab"},
    {Qt::Key_PageUp, N, 0x21, 0, 0, "Page Up"},
    {Qt::Key_PageDown, N, 0x22, 0, 0, "Page Down"},
    {Qt::Key_Left, N, 0x25, 0, 0, "Left"},
    {Qt::Key_Up, S, 0x10026, 0, 0, "Up"},
    {Qt::Key_Right, N, 0x27, 0, 0, "Right"},
    {Qt::Key_Down, S, 0x10028, 0, 0, "Down"},
    {Qt::Key_Down, K, 0x28, 0, 0, "Down"},  // keypad 2 without Num Lock
    {Qt::Key_F1, N, 112, 0, 0, "F1"},
    {Qt::Key_F10, N, 121, 0, 0, "F10"},
    {Qt::Key_F24, N, 135, 0, 0, "F24"},
    {Qt::Key_1, N, 49, 0, 0, "1"},
    {Qt::Key_0, N, 48, 0, 0, "0"},
    {Qt::Key_Exclam, S, 0x10031, 0, 0, "1"},  // Shift+1 types "!"
    {Qt::Key_5, K, 0x65, 0, 0, "Num 5"},
    {Qt::Key_Asterisk, K, 0x6A, 0, 0, "Num *"},
    {Qt::Key_Plus, K, 0x6B, 0, 0, "Num +"},
    {Qt::Key_Minus, K, 0x6D, 0, 0, "Num -"},
    {Qt::Key_Slash, K, 0x6F, 0, 0, "Num /"},
    {Qt::Key_Minus, N, 0xBD, 0, 0, "-"},
    {Qt::Key_Equal, S, 0x100BD, 0, 0, "-"},  // Shift+"-" types "=" on the Japanese keyboard
    {Qt::Key_AsciiCircum, N, 0xDE, 0, 0, "^"},
    {Qt::Key_Slash, N, 0xBF, 0, 0, "/"},
    {Qt::Key_Comma, N, 0xBC, 0, 0, ","},
    {Qt::Key_Period, N, 0xBE, 0, 0, "."},
    {Qt::Key_At, N, 0xC0, 0, 0, "@"},
    {Qt::Key_Colon, N, 0xBA, 0, 0, ":"},
    {Qt::Key_Semicolon, N, 0xBB, 0, 0, ";"},
    {Qt::Key_Plus, S, 0x100BB, 0, 0, ";"},
    {Qt::Key_P, C, 0x20050, 0, 0, "P"},
    // A modifier key counts as held while it is pressed.
    {Qt::Key_Alt, N, 0x40012, 0, 0, "Alt"},
    {Qt::Key_Alt, A, 0x40012, 0, 0, "Alt"},
    {Qt::Key_Shift, N, 0x10010, 0, 0, "Shift"},
    {Qt::Key_Control, S, 0x30011, 0, 0, "Ctrl"},
    // Media keys and the remote control.
    {Qt::Key_VolumeMute, N, 0xAD, 8, 361, "Mute"},
    {Qt::Key_VolumeDown, N, 0xAE, 9, 363, "Volume Down"},
    {Qt::Key_VolumeUp, N, 0xAF, 10, 362, "Volume Up"},
    {Qt::Key_MediaNext, N, 0xB0, 11, 430, "Next Track"},
    {Qt::Key_MediaPrevious, N, 0xB1, 12, 435, "Previous Track"},
    {Qt::Key_MediaStop, N, 0xB2, 13, 423, "Stop"},
    {Qt::Key_MediaPlay, N, 0xB3, 14, 426, "Play/Pause"},
    {Qt::Key_MediaPause, N, 0xB3, 14, 426, "Play/Pause"},
    {Qt::Key_MediaTogglePlayPause, N, 0xB3, 14, 426, "Play/Pause"},
    {Qt::Key_ChannelUp, N, 0x21, 0, 0, "Page Up"},  // the remote's channel keys are the page keys
    {Qt::Key_ChannelDown, N, 0x22, 0, 0, "Page Down"},
    {Qt::Key_Back, N, 0xA6, 0, 0, "Browser Back"},
    // Keys the table does not know.
    {Qt::Key_Launch0, N, 0, 0, 0, ""},
    {Qt::Key_unknown, C, 0, 0, 0, ""},
};

TEST(KeyCodes, QtKeysToPackedCodesAndCommands) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "Qt key 0x" << std::hex << c.key << " modifiers 0x" << c.modifiers.toInt());
    const DWORD packed = PackedKeyFromQt(c.key, c.modifiers);
    EXPECT_EQ(packed, c.packed);
    const UINT key = packed & 0xFFFF;
    EXPECT_EQ(AppCommandOfVirtualKey(key), c.appCommand);
    EXPECT_EQ(CommandOfAppCommand(c.appCommand), c.command);
    EXPECT_EQ(VirtualKeyName(key), c.name);
  }
}

TEST(KeyCodes, RemoteControlAppCommands) {
  // The remote posts 11, 12 and 8; the rest come from media keys. Others pass on.
  const std::pair<int, int> cases[] = {{8, 361},  {9, 363},  {10, 362}, {11, 430}, {12, 435},
                                       {13, 423}, {14, 426}, {7, 0},    {15, 0},   {46, 0}, {0, 0}};
  for (const auto& [app, command] : cases) EXPECT_EQ(CommandOfAppCommand(app), command) << app;
}

}  // namespace
