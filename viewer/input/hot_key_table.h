// The viewer's keyboard shortcuts: HotKey.ini in the install folder, one packed key code
// per entry, read once when the main window is made; and the shortcut text that the
// tooltips of the toolbar and panel commands append to their label.
//
// Packed key code: bits 0-15 the virtual-key code, bit 16 Shift, bit 17 Ctrl, bit 18 Alt;
// 0 is no key. HotKey.ini holds the decimal number of that value.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr DWORD kHotKeyShift = 0x10000;
inline constexpr DWORD kHotKeyCtrl = 0x20000;
inline constexpr DWORD kHotKeyAlt = 0x40000;

// The entries in file order (93). Keys named "R_" are a second shortcut of the key
// without the prefix (the remote control's); R_Preset01..12 are presets 1 to 12.
enum HotKeyEntry : int {
  HK_ChannelPreset01 = 0,  // .. HK_ChannelPreset01 + 23 = Preset24
  HK_ChannelRPreset01 = 24,  // .. + 11 = R_Preset12
  HK_ChannelPrev = 36,
  HK_ChannelNext,
  HK_ChannelRPrev,
  HK_ChannelRNext,
  HK_ChannelRJump,
  HK_SoundMute,
  HK_SoundVolumeDown,
  HK_SoundVolumeUp,
  HK_SoundLanguage,
  HK_SoundRLanguage,
  HK_ModeTV,
  HK_ModeFullScreen,
  HK_ModeMini,
  HK_ModeClipShelf,
  HK_ModeProgramGuide,
  HK_ModeNext,
  HK_ModeRFullScreen,
  HK_MenuMenu,
  HK_MenuShowRecOSD,
  HK_MenuVisualSetting,
  HK_MenuAspectRatio,
  HK_MenuRMenu,
  HK_VideoTop,
  HK_VideoBottom,
  HK_PlaySingleFrame,
  HK_PlayPause,
  HK_PlayStop,
  HK_PlayHead,
  HK_PlayREW,
  HK_PlayPlay,
  HK_PlayFF,
  HK_PlayNext,
  HK_PlaySkip,
  HK_PlaySkipBack,
  HK_PlayPinP,
  HK_PlayRPause,
  HK_PlayRHead,
  HK_PlayRREW,
  HK_PlayRFF,
  HK_PlayRNext,
  HK_RecStill,
  HK_RecStop,
  HK_RecStart,
  HK_RecRStill,
  HK_RecRStop,
  HK_RecRStart,
  HK_OSDShowOrHide,
  HK_OSDViewProgramList,
  HK_OSDViewProgramDetail,
  HK_OSDRShowOrHide,
  HK_OSDRViewProgramList,
  HK_OSDRViewClipShelf,
  HK_OSDRLeft,
  HK_OSDRUp,
  HK_OSDRRight,
  HK_OSDRDown,
  HK_OSDRReturn,
  HK_Count
};
static_assert(HK_Count == 93);

struct HotKeyDefinition {
  const char* section;
  std::string key;
  DWORD defaultCode;
};
// Section, key and default of every entry, in file order (index = HotKeyEntry).
const std::array<HotKeyDefinition, HK_Count>& HotKeyDefinitions();

inline constexpr const char* kHotKeyFileName = "HotKey.ini";
// Longest tooltip text, shortcut included, in bytes of the Japanese code page.
inline constexpr std::size_t kToolTipMax = 80;
// Longest key name of a shortcut text.
inline constexpr std::size_t kKeyNameMax = 16;

class CHotKeyTable {
 public:
  // Every entry at its default; Load reads a file.
  CHotKeyTable();
  // The install folder's HotKey.ini.
  static std::string DefaultPath();

  // A missing file gives every default (the file is not read); otherwise each key is read
  // as a profile integer with its default: a missing key keeps the default, a value that
  // is no number reads 0 (no shortcut), the first of duplicated keys counts. A file that
  // cannot be read at all keeps the defaults and answers the failure (traced). The file
  // is never written.
  HRESULT Load(const std::string& path);
  const std::string& Path() const { return path_; }

  DWORD Code(HotKeyEntry entry) const { return codes_[static_cast<std::size_t>(entry)]; }
  void SetCode(HotKeyEntry entry, DWORD code) { codes_[static_cast<std::size_t>(entry)] = code; }

  // The entry whose shortcut a command's tooltip shows; HK_Count when it has none.
  static HotKeyEntry ToolTipEntry(int commandId);
  // "Shift+Ctrl+R": the modifier words (each only when its bit is set and the key is not
  // that modifier key itself) and the key's name; empty for code 0.
  static std::string ShortcutText(DWORD code);
  // The tooltip of a toolbar or panel command: its label (empty for id 0 or an empty
  // label: no tooltip), cut to 80 bytes, and, when the command has a shortcut that fits,
  // "\n(" shortcut ")" on its own line.
  std::string ToolTipText(int commandId, std::string_view label) const;

 private:
  std::array<DWORD, HK_Count> codes_{};
  std::string path_;
};
