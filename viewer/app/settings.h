// The viewer's settings store as the engines read it: the install folder and the values
// of PELORIN.ini in the install folder. PELORIN.ini is read once per process, on the
// first GetSettings; a missing file gives every default. Nothing writes it.
//
// This header carries the fields the engines read so far; the rest of the file's keys
// join it with the windows that use them.
#pragma once

#include "foundation/log/log_reg_key.h"
#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <filesystem>
#include <string>

// The product key of the registry, in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
inline constexpr const char* kProductKey = "SOFTWARE\\VELMORA\\pelorin\\1.0";

class CSettings {
 public:
  std::string productName = "PELORIN";
  std::string hwInfo;            // [PELORIN] HWINFO: file name of the device table
  int audioDelayThreshold = 90;  // [Other] AudioDelayThreshold: audio renderer fullness, percent
  // Trick play, in milliseconds: [PELORIN] DefaultSkipOnce, DefaultSkipBackOnce; [PLAY] the
  // border waits, delayPlay, waitMuteOn, delayMuteOff and the level tables.
  int defaultSkipOnce = 15000;
  int defaultSkipBackOnce = 7000;
  int forwardBorderWait = 1000;
  int backwardBorderWait = 1000;
  int backwardBorderLiveWait = 1000;
  int delayPlay = 0;
  int waitMuteOn = 50;
  int delayMuteOff = 50;
  int fastForwardMax = 4;
  int rewindMax = 4;
  int fastForwardSpan[10] = {250, 250, 250, 250};
  int fastForwardSkip[10] = {500, 1000, 4000, 32000};
  int rewindSpan[10] = {250, 250, 250, 250};
  int rewindSkip[10] = {500, 1000, 4000, 32000};

  // Reads the file; a missing file leaves every default.
  void Load(const std::string& iniPath) {
    std::error_code ec;
    if (!std::filesystem::exists(iniPath, ec)) return;
    pel::CIniFile ini;
    if (FAILED(ini.Load(iniPath, pel::IniEncoding::Cp932))) return;
    productName = std::string(pel::CutToCp932Bytes(ini.GetString("PELORIN", "ProductName", "PELORIN"), 255));
    hwInfo = std::string(pel::CutToCp932Bytes(ini.GetString("PELORIN", "HWINFO", ""), 259));
    audioDelayThreshold = static_cast<int>(ini.GetInt("Other", "AudioDelayThreshold", 90));
    const auto playInt = [&](const char* section, const char* key, int& value) {
      value = static_cast<int>(ini.GetInt(section, key, value));
    };
    playInt("PELORIN", "DefaultSkipOnce", defaultSkipOnce);
    playInt("PELORIN", "DefaultSkipBackOnce", defaultSkipBackOnce);
    playInt("PLAY", "ForwardBorderWait", forwardBorderWait);
    playInt("PLAY", "BackwardBorderWait", backwardBorderWait);
    playInt("PLAY", "BackwardBorderLiveWait", backwardBorderLiveWait);
    playInt("PLAY", "delayPlay", delayPlay);
    playInt("PLAY", "waitMuteOn", waitMuteOn);
    playInt("PLAY", "delayMuteOff", delayMuteOff);
    playInt("PLAY", "FastForwardMax", fastForwardMax);
    playInt("PLAY", "RewindMax", rewindMax);
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      playInt("PLAY", ("FastForwardSpan" + n).c_str(), fastForwardSpan[i]);
      playInt("PLAY", ("FastForwardSkip" + n).c_str(), fastForwardSkip[i]);
      playInt("PLAY", ("RewindSpan" + n).c_str(), rewindSpan[i]);
      playInt("PLAY", ("RewindSkip" + n).c_str(), rewindSkip[i]);
    }
  }
};

// The install folder: InstallPath of the HKLM product key (up to 260 characters), else the
// instance's install folder.
inline void GetInstallPath(std::string& path) {
  path.clear();
  Utlo::CLogRegKey key;
  if (SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ)))
    if (FAILED(key.QueryCString("InstallPath", path, 260, 7))) path.clear();
  if (path.empty()) path = pel::FolderPath(pel::Folder::Install).string();
}

// The process-wide settings, loaded on first use.
inline const CSettings& GetSettings() {
  static const CSettings settings = [] {
    CSettings s;
    std::string folder;
    GetInstallPath(folder);
    s.Load(pel::PathJoin(folder, "PELORIN.ini"));
    return s;
  }();
  return settings;
}
