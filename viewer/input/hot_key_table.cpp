#include "viewer/input/hot_key_table.h"

#include "interface/settings.h"
#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"
#include "viewer/input/key_codes.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

PEL_TRACE_CHANNEL(hotkey);

namespace {

std::array<HotKeyDefinition, HK_Count> MakeDefinitions() {
  std::array<HotKeyDefinition, HK_Count> d{};
  char name[16];
  for (int k = 1; k <= 24; ++k) {
    std::snprintf(name, sizeof name, "Preset%02d", k);
    d[HK_ChannelPreset01 + k - 1] = {"Channel", name, static_cast<DWORD>(vk::F1 + k - 1)};
  }
  for (int k = 1; k <= 12; ++k) {
    std::snprintf(name, sizeof name, "R_Preset%02d", k);
    // The digit keys 1..9, then 0, then the two keys right of it.
    const DWORD code = k <= 9 ? static_cast<DWORD>('0' + k) : k == 10 ? '0' : k == 11 ? vk::OemMinus : vk::Oem7;
    d[HK_ChannelRPreset01 + k - 1] = {"Channel", name, code};
  }
  auto set = [&](HotKeyEntry e, const char* section, const char* key, DWORD code) { d[e] = {section, key, code}; };
  set(HK_ChannelPrev, "Channel", "Prev", 34);
  set(HK_ChannelNext, "Channel", "Next", 33);
  set(HK_ChannelRPrev, "Channel", "R_Prev", 34);
  set(HK_ChannelRNext, "Channel", "R_Next", 33);
  set(HK_ChannelRJump, "Channel", "R_Jump", 74);
  set(HK_SoundMute, "Sound", "Mute", 262221);
  set(HK_SoundVolumeDown, "Sound", "VolumeDown", 109);
  set(HK_SoundVolumeUp, "Sound", "VolumeUp", 107);
  set(HK_SoundLanguage, "Sound", "Language", 76);
  set(HK_SoundRLanguage, "Sound", "R_Language", 76);
  set(HK_ModeTV, "Mode", "TV", 262232);
  set(HK_ModeFullScreen, "Mode", "FullScreen", 262157);
  set(HK_ModeMini, "Mode", "Mini", 262211);
  set(HK_ModeClipShelf, "Mode", "ClipShelf", 262230);
  set(HK_ModeProgramGuide, "Mode", "ProgramGuide", 262213);
  set(HK_ModeNext, "Mode", "Next", 262234);
  set(HK_ModeRFullScreen, "Mode", "R_FullScreen", 70);
  set(HK_MenuMenu, "Menu", "Menu", 18);
  set(HK_MenuShowRecOSD, "Menu", "ShowRecOSD", 191);  // not a registry value: a key of the hot-key file
  set(HK_MenuVisualSetting, "Menu", "VisualSetting", 188);
  set(HK_MenuAspectRatio, "Menu", "AspectRatio", 87);
  set(HK_MenuRMenu, "Menu", "R_Menu", 77);
  set(HK_VideoTop, "Video", "Top", 65576);
  set(HK_VideoBottom, "Video", "Bottom", 65574);
  set(HK_PlaySingleFrame, "Play", "SingleFrame", 190);
  set(HK_PlayPause, "Play", "Pause", 32);
  set(HK_PlayStop, "Play", "Stop", 27);
  set(HK_PlayHead, "Play", "Head", 40);
  set(HK_PlayREW, "Play", "REW", 37);
  set(HK_PlayPlay, "Play", "Play", 80);
  set(HK_PlayFF, "Play", "FF", 39);
  set(HK_PlayNext, "Play", "Next", 38);
  set(HK_PlaySkip, "Play", "Skip", 9);
  set(HK_PlaySkipBack, "Play", "SkipBack", 65545);
  set(HK_PlayPinP, "Play", "PinP", 131152);
  set(HK_PlayRPause, "Play", "R_Pause", 89);
  set(HK_PlayRHead, "Play", "R_Head", 40);
  set(HK_PlayRREW, "Play", "R_REW", 37);
  set(HK_PlayRFF, "Play", "R_FF", 39);
  set(HK_PlayRNext, "Play", "R_Next", 38);
  set(HK_RecStill, "Rec", "Still", 131155);
  set(HK_RecStop, "Rec", "Stop", 196690);
  set(HK_RecStart, "Rec", "Start", 131154);
  set(HK_RecRStill, "Rec", "R_Still", 67);
  set(HK_RecRStop, "Rec", "R_Stop", 84);
  set(HK_RecRStart, "Rec", "R_Start", 82);
  set(HK_OSDShowOrHide, "OSD", "ShowOrHide", 13);
  set(HK_OSDViewProgramList, "OSD", "ViewProgramList", 69);
  set(HK_OSDViewProgramDetail, "OSD", "ViewProgramDetail", 73);
  set(HK_OSDRShowOrHide, "OSD", "R_ShowOrHide", 13);
  set(HK_OSDRViewProgramList, "OSD", "R_ViewProgramList", 69);
  set(HK_OSDRViewClipShelf, "OSD", "R_ViewClipShelf", 86);
  set(HK_OSDRLeft, "OSD", "R_Left", 37);
  set(HK_OSDRUp, "OSD", "R_Up", 38);
  set(HK_OSDRRight, "OSD", "R_Right", 39);
  set(HK_OSDRDown, "OSD", "R_Down", 40);
  set(HK_OSDRReturn, "OSD", "R_Return", 13);
  return d;
}

struct ToolTipShortcut {
  int command;
  HotKeyEntry entry;
};
constexpr ToolTipShortcut kToolTipShortcuts[] = {
    {353, HK_ChannelPrev},    {354, HK_ChannelNext},      {361, HK_SoundMute},       {362, HK_SoundVolumeUp},
    {363, HK_SoundVolumeDown}, {364, HK_SoundLanguage},   {371, HK_ModeTV},          {372, HK_ModeFullScreen},
    {373, HK_ModeMini},       {374, HK_ModeClipShelf},    {375, HK_ModeProgramGuide}, {381, HK_MenuMenu},
    {421, HK_PlaySingleFrame}, {422, HK_PlayPause},       {423, HK_PlayStop},        {424, HK_PlayHead},
    {425, HK_PlayREW},        {426, HK_PlayPlay},         {427, HK_PlayFF},          {428, HK_PlayNext},
    {430, HK_PlaySkip},       {431, HK_RecStill},         {432, HK_RecStop},         {433, HK_RecStart},
    {435, HK_PlaySkipBack},   {436, HK_PlayPinP},         {437, HK_OSDViewProgramDetail},
    {438, HK_OSDViewProgramList}, {441, HK_VideoTop},
};

}  // namespace

const std::array<HotKeyDefinition, HK_Count>& HotKeyDefinitions() {
  static const auto definitions = MakeDefinitions();
  return definitions;
}

CHotKeyTable::CHotKeyTable() {
  const auto& d = HotKeyDefinitions();
  for (std::size_t i = 0; i < d.size(); ++i) codes_[i] = d[i].defaultCode;
}

std::string CHotKeyTable::DefaultPath() {
  std::string folder;
  GetInstallPath(folder);
  return pel::PathJoin(folder, kHotKeyFileName);
}

HRESULT CHotKeyTable::Load(const std::string& path) {
  path_ = path;
  CHotKeyTable defaults;
  codes_ = defaults.codes_;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
    PEL_TRACE(hotkey, "%s absent: default hot keys", path.c_str());
    return S_FALSE;
  }
  // Keys and values are ASCII; the file may carry Japanese comments in the ANSI code
  // page. Bytes that are no CP932 text in a comment must not cost the user the keys, so
  // such a file is read by its bytes.
  pel::CIniFile ini;
  HRESULT hr = ini.Load(path, pel::IniEncoding::Cp932);
  if (hr == HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)) {
    PEL_TRACE(hotkey, "%s is no CP932 text: read by its bytes", path.c_str());
    hr = ini.Load(path, pel::IniEncoding::Utf8);
  }
  if (FAILED(hr)) {
    PEL_TRACE(hotkey, "%s unreadable (hr %#x): default hot keys", path.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  const auto& d = HotKeyDefinitions();
  for (std::size_t i = 0; i < d.size(); ++i)
    codes_[i] = ini.GetInt(d[i].section, d[i].key, static_cast<INT>(d[i].defaultCode));
  return S_OK;
}

HotKeyEntry CHotKeyTable::ToolTipEntry(int commandId) {
  for (const auto& s : kToolTipShortcuts)
    if (s.command == commandId) return s.entry;
  return HK_Count;
}

std::string CHotKeyTable::ShortcutText(DWORD code) {
  if (code == 0) return {};
  const UINT key = code & 0xFFFF;
  std::string text;
  if ((code & kHotKeyShift) && key != vk::Shift) text += "Shift+";
  if ((code & kHotKeyCtrl) && key != vk::Control) text += "Ctrl+";
  if ((code & kHotKeyAlt) && key != vk::Menu) text += "Alt+";
  text += std::string(VirtualKeyName(key).substr(0, kKeyNameMax));
  return text;
}

std::string CHotKeyTable::ToolTipText(int commandId, std::string_view label) const {
  if (commandId == 0 || label.empty()) return {};
  std::string text(pel::CutToCp932Bytes(label, kToolTipMax));
  const HotKeyEntry entry = ToolTipEntry(commandId);
  if (entry == HK_Count || Code(entry) == 0) return text;
  const std::string shortcut = "\n(" + ShortcutText(Code(entry)) + ")";
  std::size_t length = pel::Cp932Length(text);
  if (length == pel::kNoLength) length = text.size();  // never shorter than its CP932 form
  if (length + shortcut.size() <= kToolTipMax) text += shortcut;
  return text;
}
