// The migration tool's settings, command line and start-up helpers: the flags word of
// the switches, the registry values it reads and writes (each written back only while
// marked), the product name, and opening a program through the desktop.
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mover {

// MigrationFlags.
inline constexpr std::uint32_t kFlagDb = 0x1;
inline constexpr std::uint32_t kFlagIni = 0x2;
inline constexpr std::uint32_t kFlagSelect = 0x10000;
inline constexpr std::uint32_t kFlagProgress = 0x20000;
inline constexpr std::uint32_t kFlagStrage = 0x40000;
inline constexpr std::uint32_t kFlagNoFinBtn = 0x80000;
inline constexpr std::uint32_t kFlagReg = 0x100000;
inline constexpr std::uint32_t kFlagInstaller = 0x40000000;
inline constexpr std::uint32_t kFlagNoMigrate = 0x80000000;
inline constexpr std::uint32_t kPageMask = 0x70000;
inline constexpr std::uint32_t kDefaultFlags = 0x170002;

// Exit codes.
inline constexpr int kExitFinished = 12325;
inline constexpr int kExitCancelled = 2;
inline constexpr int kExitHeadless = 1;
inline constexpr int kExitNoWindow = 0;
inline constexpr int kExitRefused = -1;

template <typename T>
struct Setting {
  bool isSet = false;
  T value{};
  void Set(T v) {
    value = std::move(v);
    isSet = true;
  }
};

class MigrationSettings {
 public:
  static MigrationSettings& Instance();
  virtual ~MigrationSettings() = default;
  // false: every field read from the registry (defaults where missing), all marked;
  // true: every marked field written.
  virtual void Exchange(bool write);

  Setting<std::string> CommonAppData;
  Setting<DWORD> flag2, flag1;
  Setting<std::string> InstallPath, VideoFilePath;
  Setting<DWORD> Veru;
  Setting<DWORD> Enable[3];
  Setting<std::string> Path[3];
  Setting<DWORD> Capacity[3];  // GB of 10^9 bytes
};

std::vector<std::string> SplitCommandLine(std::string_view text);
std::uint32_t ParseMigrationSwitches(const std::vector<std::string>& words);
// "PELORIN Veru" when Veru is not 0, else "PELORIN"; worked out once.
const std::string& ProductDisplayName();

// Message boxes of the tool (icon: 'w' warning, 's' stop); tests replace the shower.
using MessageShower = std::function<void(const std::string& text, const std::string& caption, char icon)>;
void SetMessageShower(MessageShower shower);
void ShowToolMessage(const std::string& text, const std::string& caption, char icon);

// Opens file with the verb "open" (a program is started with the parameters); 0, or -1
// after the message for the opener's result.
int LaunchWithShell(const char* file, const char* parameters, const char* folder);

}  // namespace mover
