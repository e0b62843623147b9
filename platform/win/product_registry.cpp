#include "platform/win/product_registry.h"

#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"

#include <algorithm>
#include <vector>

namespace pel::reg {

namespace {

const std::vector<RegSetting>& Table() {
  static const std::vector<RegSetting> table = {
      kInstallPath,   kCachePath,         kMachineFlag1,       kMachineFlag2,   kLogging,
      kPelsetupLogMode, kVideoFilePath, kHardwareId, kAudioCaptureDevice, kAudioCapturePin, kVideoCaptureDevice,
      kDirectSoundDevice, kMixerDevice, kMixerLine, kPref,
      kRegion,        kViewMode,          kSuspendMode,        kVeru,           kTunerCount,
      kAutoUpdate,    kAutoUpdateBand,    kGuideUserId,        kGuideDebug,     kUIResourcePath,
      kListStyle,     kGuideFontFace,     kGuideFontSize,      kGuideSmallFontFace, kGuideSmallFontSize,
      kGuideLines,    kGuideChars,        kGuideStationCount, kLiveServerDesignatedPort, kLiveServerPort,
      kStillCaptureTime,
      kAudioSelectVolume, kAudioSelectRecordLevel, kMaxRecFileSize, kStillFilePath, kStillCaptureNumber,
      kStillCaptureInterval, kVolume,
      kUseSoftwareIpConversion, kUseHardwareOverlay, kAspectRatioMode, kAspectRatio, kProgressiveMethod,
      kDeinterlaceMode, kUseDeinterlace, kUseColorControl, kRendererContrast, kRendererBrightness, kRendererHue,
      kRendererSaturation, kDisplaySetting, kStopWhenRecording, kDisplayDebugStatus,
      kInformationUrl, kCountryCode, kFastPlayRate, kFastForwardSpan, kFastForwardSkip, kPlaySkipOnce,
      kPlaySkipOnceBack, kForwardBorderWait, kBackwardBorderWait, kBackwardBorderLiveWait, kPassThroughInterval,
      kWaitAfterMuteOn, kDelayMuteOff,
      kUseOsd, kAnimateOsd, kBackgroundOsd, kShowRecOsd, kAutoHideControl, kForceTopmost, kMuteWhenMinimized,
      kEnableSleepTimer, kSleepTimer, kPipPos, kSkipOnce, kSkipOnceBack, kVmrPinP,
      kEpgDescrambleReset, kEpgDescrambleIncrement, kCaptureType, kRecentPlayedVideo};
  return table;
}

}  // namespace

std::string Subkey(std::string_view key, std::string_view path) {
  std::string out(key);
  if (path.empty()) return out;
  if (!out.empty() && out.back() != '\\') out += '\\';
  out.append(path);
  return out;
}

std::string ProductSubkey(std::string_view path) { return Subkey(kProductKey, path); }

std::span<const RegSetting> RegistrySettings() { return Table(); }

std::string BelowKey(std::string_view product, const RegSetting& setting) {
  const std::string_view key(setting.key);
  const std::string_view base(kProductKey);
  if (!key.starts_with(base)) return std::string(key);
  std::string_view rest = key.substr(base.size());
  return std::string(product).append(rest);
}

std::string ValueName(const RegValue& value, unsigned n) {
  std::string name(value.prefix);
  if (!value.numbered) return name;
  std::string digits = std::to_string(n);
  if (digits.size() < static_cast<size_t>(value.width)) digits.insert(0, value.width - digits.size(), '0');
  return name + digits + value.suffix;
}

const RegSetting* FindSetting(Hive hive, std::string_view key, std::string_view name) {
  for (const RegSetting& s : Table())
    if (s.hive == hive && AsciiEqualNoCase(s.key, key) && AsciiEqualNoCase(s.name, name)) return &s;
  return nullptr;
}

HKEY HiveRoot(Hive hive) { return hive == Hive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::optional<std::string> ReadText(const RegSetting& setting) {
  CUniqueHKey key;
  if (RegOpenKeyExA(HiveRoot(setting.hive), setting.key, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key.get(), setting.name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  std::string text(size, '\0');
  if (size > 0 &&
      RegQueryValueExA(key.get(), setting.name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
          ERROR_SUCCESS)
    return std::nullopt;
  // The stored bytes may or may not carry the terminator.
  text.resize(std::min<size_t>(size, text.size()));
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::optional<DWORD> ReadDword(const RegSetting& setting) {
  CUniqueHKey key;
  if (RegOpenKeyExA(HiveRoot(setting.hive), setting.key, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(key.get(), setting.name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

std::string TextOr(const RegSetting& setting) { return ReadText(setting).value_or(setting.textDefault); }
DWORD DwordOr(const RegSetting& setting) { return ReadDword(setting).value_or(setting.numberDefault); }

namespace {

LSTATUS Write(const RegSetting& setting, DWORD type, const BYTE* data, DWORD size) {
  CUniqueHKey key;
  LSTATUS rc = RegCreateKeyExA(HiveRoot(setting.hive), setting.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               key.put(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExA(key.get(), setting.name, 0, type, data, size);
}

}  // namespace

LSTATUS WriteText(const RegSetting& setting, std::string_view value) {
  if (setting.type != ValueType::Text) return ERROR_INVALID_PARAMETER;
  const std::string text(value);
  return Write(setting, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

LSTATUS WriteDword(const RegSetting& setting, DWORD value) {
  if (setting.type != ValueType::Dword) return ERROR_INVALID_PARAMETER;
  return Write(setting, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace pel::reg

namespace pel {

std::filesystem::path InstallFolder() {
  // A MAX_PATH buffer holds at most 259 bytes of the ANSI code page and the terminator.
  constexpr size_t kMaxPathBytes = 259;
  if (const auto value = reg::ReadText(reg::kInstallPath); value && !value->empty() &&
                                                             Cp932Length(*value) <= kMaxPathBytes) {
    std::string folder = ToNativePath(*value);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return FolderPath(Folder::Install);
}

std::filesystem::path InstallFile(std::string_view name) {
  return PathJoin(InstallFolder().string(), name);
}

std::filesystem::path DataFolder() { return FolderPath(Folder::CommonAppData); }

}  // namespace pel
