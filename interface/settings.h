// The viewer's settings store: the install folder, the values of PELORIN.ini in the install
// folder (CSettings), the product display name, the still-picture folder and settings, and
// the one HKCU DWORD writer of the viewer.
//
// PELORIN.ini is read once per process, on the first GetSettings; a missing file gives
// every default. Nothing writes it. Every key is declared once, in SettingsTable(): the
// section, the key, the field, its default and (for strings) its capacity in characters;
// loading, the settings host's default lookups and the tests all read that table.
//
// Header-only, so that the engines that read a few values need no link to the viewer.
#pragma once

#include "foundation/log/log_reg_key.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The product key of the registry, in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
using pel::reg::kProductKey;
using pel::reg::kSettingKey;
using pel::reg::kDeviceOrderKey;
using pel::reg::kRendererKey;
inline constexpr const char* kIniFileName = "PELORIN.ini";

class CSettings {
 public:
  // [PELORIN] (the section is the product name in upper case)
  std::string productName = "PELORIN";
  std::string hwInfo;   // file name of the device table
  std::string version;  // shown by the About box
  int defaultEnableSleepTimer = 0;
  int defaultSleepTimer = 60;
  int defaultUseOSD = -1;
  int defaultAutoHideControl = -1;
  int defaultForceTopmost = -1;
  int defaultMuteWhenMinimized = -1;
  int defaultShowRecOSD = -1;
  int defaultSkipOnce = 15000;      // ms
  int defaultSkipBackOnce = 7000;   // ms
  // [GUI]
  int tvSplitterMin = 160;
  std::string tvProgramListBackColor, tvProgramListTextColor, tvSplitterBarColor;
  int tvProgramListPaneHeight = 32;
  std::string tvProgramListPaneTitle, tvProgramListPaneBackColor, tvProgramListPaneTextColor;
  std::string defaultResourceDll;  // skin library file name
  int defaultPinPPos = 0;
  // [PLAY] (milliseconds unless said)
  int fastForwardMax = 4;
  std::array<int, 10> fastForwardSkip{500, 1000, 4000, 32000};
  std::array<int, 10> fastForwardSpan{250, 250, 250, 250};
  int rewindMax = 4;
  std::array<int, 10> rewindSkip{500, 1000, 4000, 32000};
  std::array<int, 10> rewindSpan{250, 250, 250, 250};
  int recSpanMax = 5;
  int recSpanTime = 30;
  int backwardBorderWait = 1000;
  int forwardBorderWait = 1000;
  int backwardBorderLiveWait = 1000;
  int passThroughInterval = 2500;
  int waitMuteOn = 50;
  int delayMuteOff = 50;
  int delayPlay = 0;
  // [Renderer]: the four picture values, index 0 = OSD, 1 = 01, 2 = 02.
  std::array<int, 3> defaultContrast{10000, 10272, 10000};
  std::array<int, 3> defaultBrightness{750, 1440, 750};
  std::array<int, 3> defaultHue{0, 0, 0};
  std::array<int, 3> defaultSaturation{10000, 10818, 10000};
  int defaultUseSoftwareIPConversion = 0;
  int defaultUseHardwareOverlay = -1;
  int defaultAspectRatioMode = 1;
  int defaultAspectRatio = 1027;  // 0x403
  int defaultProgressiveMethod = 0;
  int defaultDeinterlaceMode = 3;
  int defaultUseDeinterlace = -1;
  int defaultUseColorControl = 1;
  // [Other]
  int audioDelayThreshold = 90;  // audio renderer fullness, percent

  // Reads the file; a missing file leaves every default.
  inline void Load(const std::string& iniPath);
};

// One key of PELORIN.ini: an int field (number) or a string field of capacity characters
// (text). section "" is the product section ("PELORIN").
struct SettingKey {
  const char* section = "";
  std::string key;
  std::function<int*(CSettings&)> number;
  std::function<std::string*(CSettings&)> text;
  int numberDefault = 0;
  const char* textDefault = "";
  size_t capacity = 0;
};

// Every key in file order.
inline const std::vector<SettingKey>& SettingsTable() {
  static const std::vector<SettingKey> table = [] {
    using S = CSettings;
    std::vector<SettingKey> t;
    auto num = [&](const char* section, std::string key, std::function<int*(S&)> field, int def) {
      SettingKey k;
      k.section = section, k.key = std::move(key);
      k.number = std::move(field), k.numberDefault = def;
      t.push_back(std::move(k));
    };
    auto field = [](int S::*m) { return [m](S& s) { return &(s.*m); }; };
    auto str = [&](const char* section, const char* key, std::string S::*m, const char* def, size_t capacity) {
      SettingKey k;
      k.section = section, k.key = key;
      k.text = [m](S& s) { return &(s.*m); }, k.textDefault = def, k.capacity = capacity;
      t.push_back(std::move(k));
    };
    str("", "ProductName", &S::productName, "PELORIN", 256);
    str("", "HWINFO", &S::hwInfo, "", 260);
    str("", "Version", &S::version, "", 64);
    num("", "DefaultEnableSleepTimer", field(&S::defaultEnableSleepTimer), 0);
    num("", "DefaultSleepTimer", field(&S::defaultSleepTimer), 60);
    num("", "DefaultUseOSD", field(&S::defaultUseOSD), -1);
    num("", "DefaultAutoHideControl", field(&S::defaultAutoHideControl), -1);
    num("", "DefaultForceTopmost", field(&S::defaultForceTopmost), -1);
    num("", "DefaultMuteWhenMinimized", field(&S::defaultMuteWhenMinimized), -1);
    num("", "DefaultShowRecOSD", field(&S::defaultShowRecOSD), -1);
    num("", "DefaultSkipOnce", field(&S::defaultSkipOnce), 15000);
    num("", "DefaultSkipBackOnce", field(&S::defaultSkipBackOnce), 7000);
    num("GUI", "TVSplitterMin", field(&S::tvSplitterMin), 160);
    str("GUI", "TVProgramListBackColor", &S::tvProgramListBackColor, "", 16);
    str("GUI", "TVProgramListTextColor", &S::tvProgramListTextColor, "", 16);
    str("GUI", "TVSplitterBarColor", &S::tvSplitterBarColor, "", 16);
    num("GUI", "TVProgramListPaneHeight", field(&S::tvProgramListPaneHeight), 32);
    str("GUI", "TVProgramListPaneTitle", &S::tvProgramListPaneTitle, "", 128);
    str("GUI", "TVProgramListPaneBackColor", &S::tvProgramListPaneBackColor, "", 16);
    str("GUI", "TVProgramListPaneTextColor", &S::tvProgramListPaneTextColor, "", 16);
    str("GUI", "DefaultResourceDll", &S::defaultResourceDll, "", 260);
    num("GUI", "DefaultPinPPos", field(&S::defaultPinPPos), 0);
    // FastForward, then Rewind: Max, Skip0..9, Span0..9.
    using Arr10 = std::array<int, 10> S::*;
    struct Play {
      const char* name;
      int S::*max;
      Arr10 skip, span;
    };
    const S defaults;
    for (const Play& p : {Play{"FastForward", &S::fastForwardMax, &S::fastForwardSkip, &S::fastForwardSpan},
                          Play{"Rewind", &S::rewindMax, &S::rewindSkip, &S::rewindSpan}}) {
      num("PLAY", std::string(p.name) + "Max", field(p.max), defaults.*p.max);
      for (const auto& [suffix, arr] : {std::pair{"Skip", p.skip}, std::pair{"Span", p.span}})
        for (int i = 0; i < 10; ++i)
          num("PLAY", std::string(p.name) + suffix + char('0' + i),
              [arr = arr, i](S& s) { return &(s.*arr)[static_cast<size_t>(i)]; },
              (defaults.*arr)[static_cast<size_t>(i)]);
    }
    num("PLAY", "RecSpanMax", field(&S::recSpanMax), 5);
    num("PLAY", "RecSpanTime", field(&S::recSpanTime), 30);
    num("PLAY", "BackwardBorderWait", field(&S::backwardBorderWait), 1000);  // not a registry value
    num("PLAY", "ForwardBorderWait", field(&S::forwardBorderWait), 1000);  // not a registry value
    num("PLAY", "BackwardBorderLiveWait", field(&S::backwardBorderLiveWait), 1000);  // not a registry value
    num("PLAY", "PassThroughInterval", field(&S::passThroughInterval), 2500);  // not a registry value
    num("PLAY", "waitMuteOn", field(&S::waitMuteOn), 50);
    num("PLAY", "delayMuteOff", field(&S::delayMuteOff), 50);
    num("PLAY", "delayPlay", field(&S::delayPlay), 0);
    // The picture defaults: OSD, 01, 02, each Contrast, Brightness, Hue, Saturation.
    using Arr3 = std::array<int, 3> S::*;
    const std::pair<const char*, Arr3> pictures[] = {
        {"Contrast", &S::defaultContrast},      // not a registry value
        {"Brightness", &S::defaultBrightness},  // not a registry value
        {"Hue", &S::defaultHue},                // not a registry value
        {"Saturation", &S::defaultSaturation}   // not a registry value
    };
    const char* displays[] = {"OSD", "01", "02"};
    for (size_t d = 0; d < 3; ++d)
      for (const auto& [name, arr] : pictures)
        num("Renderer", std::string(displays[d]) + "Default" + name,
            [arr = arr, d](S& s) { return &(s.*arr)[d]; }, (defaults.*arr)[d]);
    num("Renderer", "DefaultUseSoftwareIPConversion", field(&S::defaultUseSoftwareIPConversion), 0);
    num("Renderer", "DefaultUseHardwareOverlay", field(&S::defaultUseHardwareOverlay), -1);
    num("Renderer", "DefaultAspectRatioMode", field(&S::defaultAspectRatioMode), 1);
    num("Renderer", "DefaultAspectRatio", field(&S::defaultAspectRatio), 1027);
    num("Renderer", "DefaultProgressiveMethod", field(&S::defaultProgressiveMethod), 0);
    num("Renderer", "DefaultDeinterlaceMode", field(&S::defaultDeinterlaceMode), 3);
    num("Renderer", "DefaultUseDeinterlace", field(&S::defaultUseDeinterlace), -1);
    num("Renderer", "DefaultUseColorControl", field(&S::defaultUseColorControl), 1);
    num("Other", "AudioDelayThreshold", field(&S::audioDelayThreshold), 90);
    return t;
  }();
  return table;
}

// The table entry of a key (sections compared without case, "" = the product section).
inline const SettingKey* FindSettingKey(std::string_view section, std::string_view key) {
  for (const SettingKey& k : SettingsTable()) {
    const bool productSection = *k.section == '\0';
    if ((productSection ? pel::AsciiEqualNoCase(section, "PELORIN") || section.empty()
                        : pel::AsciiEqualNoCase(section, k.section)) &&
        pel::AsciiEqualNoCase(key, k.key))
      return &k;
  }
  return nullptr;
}

void CSettings::Load(const std::string& iniPath) {
  std::error_code ec;
  if (!std::filesystem::exists(iniPath, ec)) return;
  pel::CIniFile ini;
  if (FAILED(ini.Load(iniPath, pel::IniEncoding::Cp932))) return;
  // The product section is named by the product name in upper case, which the section
  // itself gives: "PELORIN".
  const std::string product = "PELORIN";
  for (const SettingKey& k : SettingsTable()) {
    const std::string section = *k.section ? k.section : product;
    if (k.text) {
      const std::string value = ini.GetString(section, k.key, k.textDefault);
      *k.text(*this) = std::string(pel::CutToCp932Bytes(value, k.capacity - 1));
    } else {
      *k.number(*this) = static_cast<int>(ini.GetInt(section, k.key, k.numberDefault));
    }
  }
}

// The install folder (pel::InstallFolder: InstallPath of the HKLM product key, else the
// instance's install folder).
inline void GetInstallPath(std::string& path) { path = pel::InstallFolder().string(); }

// The process-wide settings, loaded on first use.
inline const CSettings& GetSettings() {
  static const CSettings settings = [] {
    CSettings s;
    std::string folder;
    GetInstallPath(folder);
    s.Load(pel::PathJoin(folder, kIniFileName));
    return s;
  }();
  return settings;
}

// Reads a DWORD of an HKLM/HKCU key; false (value untouched) when it cannot be read. The
// key object logs the failure.
inline bool ReadRegDWORD(HKEY root, const char* path, const char* name, DWORD& value) {
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  if (FAILED(key.Open(root, path, KEY_READ))) return false;
  DWORD v = 0;
  if (FAILED(key.QueryDWORD(name, &v))) return false;
  value = v;
  return true;
}

// "PELORIN Veru" when Setting\Veru is non-zero, else "PELORIN"; read once per process.
inline const char* GetProductDisplayName() {
  static const bool veru = [] {
    DWORD v = 0;
    ReadRegDWORD(HKEY_LOCAL_MACHINE, kSettingKey, pel::reg::kVeru.name, v);
    return v != 0;
  }();
  return veru ? "PELORIN Veru" : "PELORIN";
}

// The still-picture folder: Setting\StillFilePath (the key is created when missing); when
// empty, the common pictures folder, written back; when still empty, "C:\". The folder
// exists afterwards (when it can be made).
inline std::string GetStillFolder() {
  std::string folder;
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  const bool open = SUCCEEDED(key.Create(HKEY_LOCAL_MACHINE, kSettingKey, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, nullptr));
  if (open && FAILED(key.QueryCString(pel::reg::kStillFilePath.name, folder, 260, 7)))
    folder.clear();
  if (folder.empty()) {
    std::error_code ec;
    const std::filesystem::path pictures = pel::FolderPath(pel::Folder::CommonPictures);
    if (!pictures.empty()) {
      std::filesystem::create_directories(pictures, ec);
      folder = pictures.string();
      if (open)
        RegSetValueExA(key.Key(), pel::reg::kStillFilePath.name, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>(folder.size() + 1));
    }
  }
  if (folder.empty()) folder = "C:\\";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// Pictures per still command and the interval between them: 1 and 1000 ms unless
// StillCaptureNumber ("%ld") and StillCaptureInterval ("%lf" seconds) say otherwise.
inline void GetStillPictureSettings(int& number, int& intervalMs) {
  number = 1;
  intervalMs = 1000;
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  if (FAILED(key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ))) return;
  std::string text;
  long n = 0;
  if (SUCCEEDED(key.QueryCString(pel::reg::kStillCaptureNumber.name, text, 128, 7)) &&
      std::sscanf(text.c_str(), "%ld", &n) == 1)
    number = static_cast<int>(n);
  double seconds = 0;
  if (SUCCEEDED(key.QueryCString(pel::reg::kStillCaptureInterval.name, text, 128, 7)) &&
      std::sscanf(text.c_str(), "%lf", &seconds) == 1)
    intervalMs = static_cast<int>(seconds * 1000);
}

// Creates or opens HKCU Setting and writes the DWORD.
inline HRESULT WriteSettingDWORD(const char* name, DWORD value) {
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  HRESULT hr = key.Create(HKEY_CURRENT_USER, kSettingKey, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                          nullptr);
  if (FAILED(hr)) return hr;
  return HRESULT_FROM_WIN32(
      RegSetValueExA(key.Key(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
}
