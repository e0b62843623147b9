/*
 * Translates between four ways of naming a key: Qt's key code, the Windows virtual key, a readable
 * name and the viewer's command id. A Qt key press becomes a virtual key by arithmetic for
 * letters, digits and function keys and by table for the rest, and is then packed with its
 * modifier bits into the number that hot keys are compared with. Media keys take a second path,
 * from virtual key to application command to command id. The functions keep no state, and 0 or an
 * empty name means that there is no translation.
 */
#include "viewer/input/key_codes.h"

#include <QKeyEvent>

namespace {

// Qt key (with the keypad flag where it matters) → virtual key.
struct QtKeyMap {
  int qt;
  // Tells two physical keys with the same Qt code apart: "*" on the keypad is vk::Multiply, while
  // "*" on the main block is 0xBA.
  bool keypad;
  UINT vk;
};

// Qt reports the character typed, not the key pressed, so the shifted and unshifted symbols of one
// key each have a row leading to the same virtual key. Shift itself stays in the modifiers:
// Shift+1 arrives as Key_Exclam, maps to '1' (0x31) and is packed as 0x10031. The search takes the
// first row that fits, so a pair of key and keypad flag should appear once.
constexpr QtKeyMap kQtKeys[] = {
    // Editing and movement.
    {Qt::Key_Backspace, false, 0x08}, {Qt::Key_Tab, false, vk::Tab}, {Qt::Key_Backtab, false, vk::Tab},
    {Qt::Key_Return, false, vk::Return}, {Qt::Key_Enter, true, vk::Return}, {Qt::Key_Enter, false, vk::Return},
    {Qt::Key_Shift, false, vk::Shift}, {Qt::Key_Control, false, vk::Control}, {Qt::Key_Alt, false, vk::Menu},
    {Qt::Key_AltGr, false, vk::Menu}, {Qt::Key_Pause, false, 0x13}, {Qt::Key_CapsLock, false, 0x14},
    {Qt::Key_Escape, false, vk::Escape}, {Qt::Key_Space, false, vk::Space}, {Qt::Key_PageUp, false, vk::Prior},
    {Qt::Key_PageDown, false, vk::Next}, {Qt::Key_End, false, 0x23}, {Qt::Key_Home, false, 0x24},
    {Qt::Key_Left, false, vk::Left}, {Qt::Key_Up, false, vk::Up}, {Qt::Key_Right, false, vk::Right},
    {Qt::Key_Down, false, vk::Down}, {Qt::Key_Print, false, 0x2C}, {Qt::Key_Insert, false, 0x2D},
    {Qt::Key_Delete, false, 0x2E}, {Qt::Key_Help, false, 0x2F}, {Qt::Key_Meta, false, 0x5B},
    {Qt::Key_Menu, false, 0x5D}, {Qt::Key_NumLock, false, 0x90}, {Qt::Key_ScrollLock, false, 0x91},
    // The keypad's keys with the keypad flag (digits are below).
    {Qt::Key_Asterisk, true, vk::Multiply}, {Qt::Key_Plus, true, vk::Add}, {Qt::Key_Minus, true, vk::Subtract},
    {Qt::Key_Period, true, 0x6E}, {Qt::Key_Comma, true, 0x6E}, {Qt::Key_Slash, true, 0x6F},
    {Qt::Key_Home, true, 0x24}, {Qt::Key_End, true, 0x23}, {Qt::Key_PageUp, true, vk::Prior},
    {Qt::Key_PageDown, true, vk::Next}, {Qt::Key_Left, true, vk::Left}, {Qt::Key_Up, true, vk::Up},
    {Qt::Key_Right, true, vk::Right}, {Qt::Key_Down, true, vk::Down}, {Qt::Key_Insert, true, 0x2D},
    {Qt::Key_Delete, true, 0x2E},
    // Symbol keys of the Japanese keyboard, unshifted and shifted.
    {Qt::Key_Minus, false, vk::OemMinus}, {Qt::Key_Equal, false, vk::OemMinus},
    {Qt::Key_AsciiCircum, false, vk::Oem7}, {Qt::Key_AsciiTilde, false, vk::Oem7},
    {Qt::Key_Backslash, false, 0xDC}, {Qt::Key_yen, false, 0xDC}, {Qt::Key_Bar, false, 0xDC},
    {Qt::Key_At, false, 0xC0}, {Qt::Key_QuoteLeft, false, 0xC0},
    {Qt::Key_BracketLeft, false, 0xDB}, {Qt::Key_BraceLeft, false, 0xDB},
    {Qt::Key_Semicolon, false, 0xBB}, {Qt::Key_Plus, false, 0xBB},
    {Qt::Key_Colon, false, 0xBA}, {Qt::Key_Asterisk, false, 0xBA},
    {Qt::Key_BracketRight, false, 0xDD}, {Qt::Key_BraceRight, false, 0xDD},
    {Qt::Key_Comma, false, 0xBC}, {Qt::Key_Less, false, 0xBC},
    {Qt::Key_Period, false, 0xBE}, {Qt::Key_Greater, false, 0xBE},
    {Qt::Key_Slash, false, 0xBF}, {Qt::Key_Question, false, 0xBF},
    {Qt::Key_Underscore, false, 0xE2},
    // Shift with the digit row.
    {Qt::Key_Exclam, false, '1'}, {Qt::Key_QuoteDbl, false, '2'}, {Qt::Key_NumberSign, false, '3'},
    {Qt::Key_Dollar, false, '4'}, {Qt::Key_Percent, false, '5'}, {Qt::Key_Ampersand, false, '6'},
    {Qt::Key_Apostrophe, false, '7'}, {Qt::Key_ParenLeft, false, '8'}, {Qt::Key_ParenRight, false, '9'},
    // Media keys and the remote control's keys. The channel keys are the page keys, as a
    // media-centre remote sends them.
    {Qt::Key_VolumeMute, false, vk::VolumeMute}, {Qt::Key_VolumeDown, false, vk::VolumeDown},
    {Qt::Key_VolumeUp, false, vk::VolumeUp}, {Qt::Key_MediaNext, false, vk::MediaNextTrack},
    {Qt::Key_MediaPrevious, false, vk::MediaPrevTrack}, {Qt::Key_MediaStop, false, vk::MediaStop},
    {Qt::Key_MediaPlay, false, vk::MediaPlayPause}, {Qt::Key_MediaPause, false, vk::MediaPlayPause},
    {Qt::Key_MediaTogglePlayPause, false, vk::MediaPlayPause}, {Qt::Key_ChannelUp, false, vk::Prior},
    {Qt::Key_ChannelDown, false, vk::Next}, {Qt::Key_Back, false, 0xA6}, {Qt::Key_Forward, false, 0xA7},
};

struct KeyName {
  UINT vk;
  const char* name;
};
// Letters, digits, keypad digits and function keys are missing here because VirtualKeyName works
// them out itself. Names need not be unique: 0xDC and 0xE2 both read as a backslash, so a name
// cannot be turned back into one key.
constexpr KeyName kKeyNames[] = {
    {0x08, "Backspace"}, {vk::Tab, "Tab"}, {vk::Return, "Enter"}, {vk::Shift, "Shift"}, {vk::Control, "Ctrl"},
    {vk::Menu, "Alt"}, {0x13, "Pause"}, {0x14, "Caps Lock"}, {vk::Escape, "Esc"}, {vk::Space, "Space"},
    {vk::Prior, "Page Up"}, {vk::Next, "Page Down"}, {0x23, "End"}, {0x24, "Home"}, {vk::Left, "Left"},
    {vk::Up, "Up"}, {vk::Right, "Right"}, {vk::Down, "Down"}, {0x2C, "Prnt Scrn"}, {0x2D, "Insert"},
    {0x2E, "Delete"}, {0x2F, "Help"}, {0x5B, "Left Windows"}, {0x5D, "Application"}, {vk::Multiply, "Num *"},
    {vk::Add, "Num +"}, {vk::Subtract, "Num -"}, {0x6E, "Num Del"}, {0x6F, "Num /"}, {0x90, "Num Lock"},
    {0x91, "Scroll Lock"}, {0xA6, "Browser Back"}, {0xA7, "Browser Forward"}, {vk::VolumeMute, "Mute"},
    {vk::VolumeDown, "Volume Down"}, {vk::VolumeUp, "Volume Up"}, {vk::MediaNextTrack, "Next Track"},
    {vk::MediaPrevTrack, "Previous Track"}, {vk::MediaStop, "Stop"}, {vk::MediaPlayPause, "Play/Pause"},
    {0xBA, ":"}, {0xBB, ";"}, {0xBC, ","}, {vk::OemMinus, "-"}, {0xBE, "."}, {0xBF, "/"}, {0xC0, "@"},
    {0xDB, "["}, {0xDC, "\\"}, {0xDD, "]"}, {vk::Oem7, "^"}, {0xE2, "\\"},
};

}  // namespace

// Tries the consecutive ranges first and the table afterwards. A result of 0 means that the key
// has no virtual key here, and callers test for it.
UINT VirtualKeyFromQt(int qtKey, bool keypad) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<UINT>('A' + (qtKey - Qt::Key_A));
  // Digits are the one range where the keypad flag matters: Key_5 gives Numpad0 + 5 with the flag
  // and '5' without it.
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
    return keypad ? vk::Numpad0 + static_cast<UINT>(qtKey - Qt::Key_0) : static_cast<UINT>('0' + (qtKey - Qt::Key_0));
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return vk::F1 + static_cast<UINT>(qtKey - Qt::Key_F1);
  // The first search wants the keypad flag to agree as well. Only when that fails is a keypad key
  // looked up again as an ordinary one: "=" on the keypad has no row of its own and so becomes
  // vk::OemMinus.
  for (const auto& k : kQtKeys)
    if (k.qt == qtKey && k.keypad == keypad) return k.vk;
  // A keypad key that has no keypad meaning of its own is the key itself.
  if (keypad)
    for (const auto& k : kQtKeys)
      if (k.qt == qtKey && !k.keypad) return k.vk;
  return 0;
}

DWORD PackedKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers) {
  const UINT key = VirtualKeyFromQt(qtKey, modifiers.testFlag(Qt::KeypadModifier));
  // The return comes before any modifier bit is added, so an unknown key gives exactly 0 even with
  // Ctrl or Shift held, and HandleKeyEvent can recognise it.
  if (key == 0) return 0;
  // A modifier key is held while it is pressed, whatever the window system reports.
  if (key == vk::Shift) modifiers |= Qt::ShiftModifier;
  if (key == vk::Control) modifiers |= Qt::ControlModifier;
  // Pressing Alt alone thus gives 0x40012, its virtual key 0x12 with the Alt bit, whether or not
  // the event already listed Alt as held.
  if (key == vk::Menu) modifiers |= Qt::AltModifier;
  DWORD code = key;
  // The modifier bits lie above the low 16 bits, which hold the virtual key: Ctrl+Shift+A is 0x41
  // + 0x10000 + 0x20000 = 0x30041. HandleKeyEvent takes the code apart with kHotKeyShift,
  // kHotKeyCtrl and kHotKeyAlt, so these numbers must agree with those constants. Other modifiers
  // are dropped; the keypad flag has already done its work in choosing the virtual key.
  if (modifiers.testFlag(Qt::ShiftModifier)) code |= 0x10000;
  if (modifiers.testFlag(Qt::ControlModifier)) code |= 0x20000;
  if (modifiers.testFlag(Qt::AltModifier)) code |= 0x40000;
  return code;
}

DWORD PackedKeyFromEvent(const QKeyEvent& event) { return PackedKeyFromQt(event.key(), event.modifiers()); }

// The returned view points into static text, so it stays valid and the caller owns nothing. An
// unknown key gives an empty view.
std::string_view VirtualKeyName(UINT virtualKey) {
  static constexpr std::string_view kDigitsLetters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (virtualKey >= '0' && virtualKey <= '9') return kDigitsLetters.substr(virtualKey - '0', 1);
  // The letters follow the ten digits in the string: for 'C' the position is 10 + 2 = 12.
  if (virtualKey >= 'A' && virtualKey <= 'Z') return kDigitsLetters.substr(10 + virtualKey - 'A', 1);
  static const char* const kNumpad[] = {"Num 0", "Num 1", "Num 2", "Num 3", "Num 4",
                                        "Num 5", "Num 6", "Num 7", "Num 8", "Num 9"};
  if (virtualKey >= vk::Numpad0 && virtualKey <= vk::Numpad0 + 9) return kNumpad[virtualKey - vk::Numpad0];
  static const char* const kF[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                   "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                   "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
  // F1 to F24 have consecutive virtual keys, so the distance from F1 is the index. The array must
  // keep all 24 names in order.
  if (virtualKey >= vk::F1 && virtualKey <= vk::F24) return kF[virtualKey - vk::F1];
  for (const auto& n : kKeyNames)
    if (n.vk == virtualKey) return n.name;
  return {};
}

// First half of the media key path; its result is fed to CommandOfAppCommand. The application
// commands are numbered from 1, so 0 is free to mean "not a media key".
int AppCommandOfVirtualKey(UINT virtualKey) {
  switch (virtualKey) {
    case vk::VolumeMute: return APPCOMMAND_VOLUME_MUTE;
    case vk::VolumeDown: return APPCOMMAND_VOLUME_DOWN;
    case vk::VolumeUp: return APPCOMMAND_VOLUME_UP;
    case vk::MediaNextTrack: return APPCOMMAND_MEDIA_NEXTTRACK;
    case vk::MediaPrevTrack: return APPCOMMAND_MEDIA_PREVIOUSTRACK;
    case vk::MediaStop: return APPCOMMAND_MEDIA_STOP;
    case vk::MediaPlayPause: return APPCOMMAND_MEDIA_PLAY_PAUSE;
    default: return 0;
  }
}

// Serves both the media keys pressed in the window and the WM_APPCOMMAND messages, so both act
// alike. The numbers are the kCmd ids of input_filter.cpp: the track keys give skip (430) and skip
// back (435), and play/pause gives the play command 426, not the pause command 422. For 0 or an
// unlisted command the result is 0, and the callers then leave the input unconsumed.
int CommandOfAppCommand(int appCommand) {
  switch (appCommand) {
    case APPCOMMAND_VOLUME_MUTE: return 361;
    case APPCOMMAND_VOLUME_DOWN: return 363;
    case APPCOMMAND_VOLUME_UP: return 362;
    case APPCOMMAND_MEDIA_NEXTTRACK: return 430;
    case APPCOMMAND_MEDIA_PREVIOUSTRACK: return 435;
    case APPCOMMAND_MEDIA_STOP: return 423;
    case APPCOMMAND_MEDIA_PLAY_PAUSE: return 426;
    default: return 0;
  }
}
