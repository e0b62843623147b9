// The suite's registry settings, declared once: the product key and the keys below it, the
// values several programs share (hive, key, value name, type, default) in one table, typed
// reads and writes of them, and the install folder every program finds its files in.
//
// No program spells a registry path of its own: a key is one of the constants below, or
// ProductSubkey("...") for a key whose last part is data (a tuner's format id, a card's
// friendly name, "General<n>"). Key names are compared without ASCII case and kept as first
// written, so the spellings here are the ones a new key is made with.
//
// The install folder (InstallFolder) follows one rule for every program and module:
//   InstallPath (REG_SZ or REG_EXPAND_SZ, not expanded) under HKLM kProductKey, when it
//   holds a usable path, taken as it stands (also when the folder is gone: the caller's
//   open of a file in it then fails and says so);
//   else the instance's install folder, pel::FolderPath(pel::Folder::Install): the folder
//   that holds the installed programs, modules and data files (prefix/lib/pelorin of an
//   install, install/ of PELORIN_ROOT).
// A value is unusable when it is missing, empty, of another type or of 260 CP932 bytes or
// more (the value must fit a MAX_PATH buffer with its terminator).
#pragma once

#include "platform/win/registry.h"
#include "platform/win/types.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pel::reg {

#define PEL_PRODUCT_KEY "SOFTWARE\\VELMORA\\pelorin\\1.0"

// The product key, in HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
inline constexpr char kProductKey[] = PEL_PRODUCT_KEY;
// Its keys, as the programs use them.
inline constexpr char kSettingKey[] = PEL_PRODUCT_KEY "\\Setting";
inline constexpr char kRendererKey[] = PEL_PRODUCT_KEY "\\Setting\\Renderer";
inline constexpr char kCaptureSizeKey[] = PEL_PRODUCT_KEY "\\Setting\\CaptureSize";
inline constexpr char kCapturePresetKey[] = PEL_PRODUCT_KEY "\\Setting\\Capture";
inline constexpr char kLivePresetKey[] = PEL_PRODUCT_KEY "\\Setting\\Common\\Live";
inline constexpr char kDeviceOrderKey[] = PEL_PRODUCT_KEY "\\DeviceOrder";
inline constexpr char kTunerKey[] = PEL_PRODUCT_KEY "\\tuner";
inline constexpr char kPrefConfigKey[] = PEL_PRODUCT_KEY "\\PrefConfig";
inline constexpr char kPresetTableKey[] = PEL_PRODUCT_KEY "\\PresetTable";
inline constexpr char kVideoFileKey[] = PEL_PRODUCT_KEY "\\VideoFile";
inline constexpr char kVideoStorageKey[] = PEL_PRODUCT_KEY "\\VideoStorage";
inline constexpr char kGeneralKey[] = PEL_PRODUCT_KEY "\\General";
inline constexpr char kPelsetupKey[] = PEL_PRODUCT_KEY "\\Pelsetup";
inline constexpr char kQuillonKey[] = PEL_PRODUCT_KEY "\\Quillon";
inline constexpr char kGuideFetchKey[] = PEL_PRODUCT_KEY "\\GuideFetch";
inline constexpr char kEpgFontKey[] = PEL_PRODUCT_KEY "\\EPG\\Font";
inline constexpr char kEpgGenreColorKey[] = PEL_PRODUCT_KEY "\\EPG\\GenreColor";
inline constexpr char kEpgStationsKey[] = PEL_PRODUCT_KEY "\\EPG\\Stations";

#undef PEL_PRODUCT_KEY

// kProductKey + '\' + path (path written with '\' separators; empty gives the product key).
std::string ProductSubkey(std::string_view path);
// key + '\' + path: a key below one of the keys above ("tuner\<format id>\Video").
std::string Subkey(std::string_view key, std::string_view path);

// ---- The shared values ----

enum class Hive { Machine, User };
enum class ValueType { Text, Dword, Binary };

// One value: where it lives, its type and what a reader takes when it is missing.
struct RegSetting {
  Hive hive;
  const char* key;
  const char* name;
  ValueType type;
  DWORD numberDefault = 0;
  const char* textDefault = "";
};

// HKLM product key.
inline constexpr RegSetting kInstallPath{Hive::Machine, kProductKey, "InstallPath", ValueType::Text};
inline constexpr RegSetting kCachePath{Hive::Machine, kProductKey, "CachePath", ValueType::Text};
// The migration tool's record of the earlier installation it found (1: none with the
// database service) and its second flag.
inline constexpr RegSetting kMachineFlag1{Hive::Machine, kProductKey, "flag1", ValueType::Dword, 1};
inline constexpr RegSetting kMachineFlag2{Hive::Machine, kProductKey, "flag2", ValueType::Dword};
// The guide service's descramble key (two 16-bit numbers; the reader keeps its own when
// either is missing or too large).
inline constexpr RegSetting kEpgDescrambleReset{Hive::Machine, kProductKey, "EPGDescrambleReset", ValueType::Dword};
inline constexpr RegSetting kEpgDescrambleIncrement{Hive::Machine, kProductKey, "EPGDescrambleIncrement",
                                                    ValueType::Dword};
// The configuration program's own log (non-zero: write Pelsetup.log).
inline constexpr RegSetting kPelsetupLogMode{Hive::Machine, kProductKey, "PelsetupLogMode", ValueType::Dword};
// HKLM Setting.
inline constexpr RegSetting kLogging{Hive::Machine, kSettingKey, "Logging", ValueType::Dword};
inline constexpr RegSetting kVideoFilePath{Hive::Machine, kSettingKey, "VideoFilePath", ValueType::Text};
inline constexpr RegSetting kPref{Hive::Machine, kSettingKey, "Pref", ValueType::Text};
inline constexpr RegSetting kRegion{Hive::Machine, kSettingKey, "Region", ValueType::Text};
inline constexpr RegSetting kViewMode{Hive::Machine, kSettingKey, "ViewMode", ValueType::Dword};
inline constexpr RegSetting kSuspendMode{Hive::Machine, kSettingKey, "SuspendMode", ValueType::Dword};
inline constexpr RegSetting kVeru{Hive::Machine, kSettingKey, "Veru", ValueType::Dword};
// The live server's port: the one to bind (0 or missing: any free port) and the one it
// bound, written after each bind and deleted at its stop; the media server's live items
// take theirs from it.
inline constexpr RegSetting kLiveServerDesignatedPort{Hive::Machine, kSettingKey,
                                                      "LiveServerDesignatedPort", ValueType::Dword};
inline constexpr RegSetting kLiveServerPort{Hive::Machine, kSettingKey, "LiveServerPort",
                                            ValueType::Dword};
// The selected tuner's identifier of HWSET.INI, and the devices the card's sound goes
// through (capture filter and its pin, the video capture filter, the sound renderer, the
// mixer and its recording line).
inline constexpr RegSetting kHardwareId{Hive::Machine, kSettingKey, "HardwareID", ValueType::Text};
inline constexpr RegSetting kAudioCaptureDevice{Hive::Machine, kSettingKey, "DirectShowAudioCaptureDevice",
                                                ValueType::Text};
inline constexpr RegSetting kAudioCapturePin{Hive::Machine, kSettingKey, "DirectShowAudioCaptureSelectPin",
                                             ValueType::Text};
inline constexpr RegSetting kVideoCaptureDevice{Hive::Machine, kSettingKey, "DirectShowVideoCaptureDevice",
                                                ValueType::Text};
inline constexpr RegSetting kDirectSoundDevice{Hive::Machine, kSettingKey, "DirectSoundDevice", ValueType::Text};
inline constexpr RegSetting kMixerDevice{Hive::Machine, kSettingKey, "MixerAudioDevice", ValueType::Text};
inline constexpr RegSetting kMixerLine{Hive::Machine, kSettingKey, "MixerAudioSelectControl", ValueType::Text};
// The card's sound levels (0..10000) when its sound goes through a mixer line: the line's
// volume and the recording line's level, written back as they change.
inline constexpr RegSetting kAudioSelectVolume{Hive::Machine, kSettingKey, "AudioSelectVolume", ValueType::Dword,
                                               5000};
inline constexpr RegSetting kAudioSelectRecordLevel{Hive::Machine, kSettingKey, "AudioSelectRecordLevel",
                                                    ValueType::Dword, 5000};
// The size a recording file may grow to before the next file starts (0: no limit); a
// recording preset may hold its own under the same name.
inline constexpr RegSetting kMaxRecFileSize{Hive::Machine, kSettingKey, "MaxRecFileSize", ValueType::Dword};
// Still pictures: the folder they are saved in, how many one command takes and the
// seconds between them (both decimal text, "%ld" and "%lf").
inline constexpr RegSetting kStillFilePath{Hive::Machine, kSettingKey, "StillFilePath", ValueType::Text};
inline constexpr RegSetting kStillCaptureNumber{Hive::Machine, kSettingKey, "StillCaptureNumber", ValueType::Text,
                                                0, "1"};
inline constexpr RegSetting kStillCaptureInterval{Hive::Machine, kSettingKey, "StillCaptureInterval",
                                                  ValueType::Text, 0, "1"};
// The viewer's information page (missing or empty: the product's own page) and the
// country code of the tuner (81: Japan).
inline constexpr RegSetting kInformationUrl{Hive::Machine, kSettingKey, "InformationURL", ValueType::Text};
inline constexpr RegSetting kCountryCode{Hive::Machine, kSettingKey, "CountryCode", ValueType::Dword, 81};
// Playback: the fast-play rate in thousandths of normal speed, read by both players; the
// TV engine library's player also takes its seeking steps and waits (milliseconds) from
// here, its skips under the same names as the viewer's below HKCU Setting.
inline constexpr RegSetting kFastPlayRate{Hive::Machine, kSettingKey, "FastPlayRate", ValueType::Dword, 1500};
inline constexpr RegSetting kFastForwardSpan{Hive::Machine, kSettingKey, "FastForwardSpan", ValueType::Dword, 500};
inline constexpr RegSetting kFastForwardSkip{Hive::Machine, kSettingKey, "FastForwardSkip", ValueType::Dword, 5000};
inline constexpr RegSetting kPlaySkipOnce{Hive::Machine, kSettingKey, "SkipOnce", ValueType::Dword, 30000};
inline constexpr RegSetting kPlaySkipOnceBack{Hive::Machine, kSettingKey, "SkipOnceBack", ValueType::Dword, 7000};
inline constexpr RegSetting kForwardBorderWait{Hive::Machine, kSettingKey, "ForwardBorderWait", ValueType::Dword,
                                               1500};
inline constexpr RegSetting kBackwardBorderWait{Hive::Machine, kSettingKey, "BackwardBorderWait", ValueType::Dword,
                                                2000};
inline constexpr RegSetting kBackwardBorderLiveWait{Hive::Machine, kSettingKey, "BackwardBorderLiveWait",
                                                    ValueType::Dword, 10000};
inline constexpr RegSetting kPassThroughInterval{Hive::Machine, kSettingKey, "PassThroughInterval",
                                                 ValueType::Dword, 2500};
inline constexpr RegSetting kWaitAfterMuteOn{Hive::Machine, kSettingKey, "WaitAfterMuteOn", ValueType::Dword, 50};
inline constexpr RegSetting kDelayMuteOff{Hive::Machine, kSettingKey, "DelayMuteOff", ValueType::Dword, 50};
// HKLM DeviceOrder: the number of tuners (the tuners' device paths are kTunerDevicePath).
inline constexpr RegSetting kTunerCount{Hive::Machine, kDeviceOrderKey, "num", ValueType::Dword};
// HKLM Pelsetup: the capture parameter set the configuration program chose (0 none, 1 by
// processor class, 2 that and the DVD writing values).
inline constexpr RegSetting kCaptureType{Hive::Machine, kPelsetupKey, "CaptureType", ValueType::Dword};
// HKLM Quillon (the reservation manager): automatic guide updates, on when missing, and
// the hour band they run in.
inline constexpr RegSetting kAutoUpdate{Hive::Machine, kQuillonKey, "AutoUpdate", ValueType::Dword, 1};
inline constexpr RegSetting kAutoUpdateBand{Hive::Machine, kQuillonKey, "TimeZone", ValueType::Dword};
// HKLM GuideFetch.
inline constexpr RegSetting kGuideUserId{Hive::Machine, kGuideFetchKey, "UserID", ValueType::Text};
inline constexpr RegSetting kGuideDebug{Hive::Machine, kGuideFetchKey, "Debug", ValueType::Dword};
// HKCU product key.
inline constexpr RegSetting kUIResourcePath{Hive::User, kProductKey, "UIResourcePath", ValueType::Text};
// HKCU Setting.
inline constexpr RegSetting kListStyle{Hive::User, kSettingKey, "ListStyle", ValueType::Dword};
// The viewer's choices. Where PELORIN.ini names a default ("DefaultUseOSD", ...) the viewer
// takes that one; the defaults here are those it has without the file. -1 is every bit
// set: a flag that is on.
inline constexpr RegSetting kUseOsd{Hive::User, kSettingKey, "use OSD", ValueType::Dword, 0xFFFFFFFFu};
inline constexpr RegSetting kAnimateOsd{Hive::User, kSettingKey, "AnimateOSD", ValueType::Dword, 1};
inline constexpr RegSetting kBackgroundOsd{Hive::User, kSettingKey, "BackgroundOSD", ValueType::Dword, 0};
inline constexpr RegSetting kShowRecOsd{Hive::User, kSettingKey, "ShowRecOSD", ValueType::Dword, 0xFFFFFFFFu};
inline constexpr RegSetting kAutoHideControl{Hive::User, kSettingKey, "auto hide control", ValueType::Dword,
                                             0xFFFFFFFFu};
inline constexpr RegSetting kForceTopmost{Hive::User, kSettingKey, "force topmost", ValueType::Dword, 0xFFFFFFFFu};
inline constexpr RegSetting kMuteWhenMinimized{Hive::User, kSettingKey, "mute when minimized", ValueType::Dword,
                                               0xFFFFFFFFu};
inline constexpr RegSetting kEnableSleepTimer{Hive::User, kSettingKey, "enable sleep timer", ValueType::Dword, 0};
// Minutes without input before the viewer closes itself.
inline constexpr RegSetting kSleepTimer{Hive::User, kSettingKey, "sleep timer", ValueType::Dword, 60};
// The corner of the picture in picture: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
inline constexpr RegSetting kPipPos{Hive::User, kSettingKey, "pip pos", ValueType::Dword, 0};
// The skips of one press forward and back (milliseconds).
inline constexpr RegSetting kSkipOnce{Hive::User, kSettingKey, "SkipOnce", ValueType::Dword, 15000};
inline constexpr RegSetting kSkipOnceBack{Hive::User, kSettingKey, "SkipOnceBack", ValueType::Dword, 7000};
// Non-zero: the picture in picture uses the mixing renderer.
inline constexpr RegSetting kVmrPinP{Hive::User, kSettingKey, "VMRPinP", ValueType::Dword, 0};
// The sound volume (0..10000) when the card's sound goes through no mixer line.
inline constexpr RegSetting kVolume{Hive::User, kSettingKey, "Volume", ValueType::Dword, 5000};
// The second of a video the thumbnail program takes its picture at (0: one at random below 120).
inline constexpr RegSetting kStillCaptureTime{Hive::User, kSettingKey, "Still Capture Time",
                                              ValueType::Dword, 30};
// HKCU Setting\Renderer: the video renderer's settings, read by the renderer module each
// time the viewer hands it the key. The defaults are the ones the configuration program
// writes for a missing value; the renderer module (its own fallbacks, for a key another
// product made) and the viewer's overlay gate (overlay on) keep their own, each said where
// it reads. "use deinterlace" is a flag stored -1 (every bit) or 0; the aspect ratio holds
// X in its high byte and Y in its low one (0x403 4:3, 0x1009 16:9).
inline constexpr RegSetting kUseSoftwareIpConversion{Hive::User, kRendererKey, "use software IP conversion",
                                                     ValueType::Dword, 0};
inline constexpr RegSetting kUseHardwareOverlay{Hive::User, kRendererKey, "use hardware overlay", ValueType::Dword,
                                                0};
inline constexpr RegSetting kAspectRatioMode{Hive::User, kRendererKey, "aspect ratio mode", ValueType::Dword, 1};
inline constexpr RegSetting kAspectRatio{Hive::User, kRendererKey, "aspect ratio", ValueType::Dword, 0x403};
inline constexpr RegSetting kProgressiveMethod{Hive::User, kRendererKey, "progressive method", ValueType::Dword, 0};
inline constexpr RegSetting kDeinterlaceMode{Hive::User, kRendererKey, "deinterlace mode", ValueType::Dword, 3};
inline constexpr RegSetting kUseDeinterlace{Hive::User, kRendererKey, "use deinterlace", ValueType::Dword,
                                            0xFFFFFFFFu};
inline constexpr RegSetting kUseColorControl{Hive::User, kRendererKey, "use color control", ValueType::Dword, 1};
// The colour control the renderer applies (the picture of "Display01").
inline constexpr RegSetting kRendererContrast{Hive::User, kRendererKey, "contrast", ValueType::Dword, 10272};
inline constexpr RegSetting kRendererBrightness{Hive::User, kRendererKey, "brightness", ValueType::Dword, 1440};
inline constexpr RegSetting kRendererHue{Hive::User, kRendererKey, "hue", ValueType::Dword, 0};
inline constexpr RegSetting kRendererSaturation{Hive::User, kRendererKey, "saturation", ValueType::Dword, 10818};
// The picture setting in use: the name of a display key below Renderer ("Display01",
// "Display02", "DisplayOSD").
inline constexpr RegSetting kDisplaySetting{Hive::User, kRendererKey, "DisplaySetting", ValueType::Text, 0,
                                            "Display01"};
// Read by the renderer module only: no picture while a recording takes the frames, and
// the status line drawn over the picture.
inline constexpr RegSetting kStopWhenRecording{Hive::User, kRendererKey, "stop when recording", ValueType::Dword};
inline constexpr RegSetting kDisplayDebugStatus{Hive::User, kRendererKey, "display debug status", ValueType::Dword};
// HKCU VideoFile: the video played last (a file's identifier); the earlier ones follow as
// "RecentPlayedVideoFileID1", "RecentPlayedVideoFileID2", ...
inline constexpr RegSetting kRecentPlayedVideo{Hive::User, kVideoFileKey, "RecentPlayedVideoFileID", ValueType::Text};
// HKCU EPG\Font: the guide's two fonts (face, size in tenths of a point) and its layout
// (text lines an hour, full-width characters a column).
inline constexpr RegSetting kGuideFontFace{Hive::User, kEpgFontKey, "NameInfo", ValueType::Text, 0,
                                           "ＭＳ ゴシック"};
inline constexpr RegSetting kGuideFontSize{Hive::User, kEpgFontKey, "SizeInfo", ValueType::Dword, 105};
inline constexpr RegSetting kGuideSmallFontFace{
    Hive::User, kEpgFontKey, "NameMin", ValueType::Text, 0,
    "ＭＳ Ｐゴシック"};
inline constexpr RegSetting kGuideSmallFontSize{Hive::User, kEpgFontKey, "SizeMin", ValueType::Dword, 80};
inline constexpr RegSetting kGuideLines{Hive::User, kEpgFontKey, "Lines", ValueType::Dword, 6};
inline constexpr RegSetting kGuideChars{Hive::User, kEpgFontKey, "Chars", ValueType::Dword, 10};
// HKCU EPG\Stations: the number of stations the guide shows (their codes are
// kGuideStationCode).
inline constexpr RegSetting kGuideStationCount{Hive::User, kEpgStationsKey, "size", ValueType::Dword};

// The setting's key below another product key (a caller that is given the product key
// to work under): product + what setting.key has after kProductKey ("\\GuideFetch").
std::string BelowKey(std::string_view product, const RegSetting& setting);

// Every value above, in the order declared.
std::span<const RegSetting> RegistrySettings();
// The table's entry of a value (key and name compared without ASCII case), or nullptr.
const RegSetting* FindSetting(Hive hive, std::string_view key, std::string_view name);

// ---- Values whose key or name is data ----

// A value of a key whose path is data (a tuner's key "tuner\<device>", a card's capture
// preset "Setting\<hardware name>\Capture\<nn>"), or whose name is data: the name is
// prefix + the number (zero-padded to width digits; width 0 for plain decimal) + suffix.
// A fixed name has no number: prefix only, numbered false.
struct RegValue {
  const char* prefix;
  ValueType type;
  DWORD numberDefault = 0;
  const char* textDefault = "";
  bool numbered = false;
  int width = 0;
  const char* suffix = "";
};

// The value's name (n is ignored for a fixed name).
std::string ValueName(const RegValue& value, unsigned n = 0);

// DeviceOrder "0", "1", ...: the device path of tuner n, a lower number starting first.
inline constexpr RegValue kTunerDevicePath{"", ValueType::Text, 0, "", true};
// tuner\<device>: the card's hardware name, which names its keys below Setting.
inline constexpr RegValue kTunerHardwareName{"HardwareName", ValueType::Text};
// tuner\<device>\Video: the card's noise-reduction kind (HWSET.INI "NRType") and the
// picture adjustments the settings dialog keeps; the last four are also those of a
// display's key below HKCU Setting\Renderer ("Display01", ...).
inline constexpr RegValue kTunerNoiseReduction{"NRType", ValueType::Dword};
inline constexpr RegValue kPictureBrightness{"Brightness", ValueType::Dword};
inline constexpr RegValue kPictureContrast{"Contrast", ValueType::Dword};
inline constexpr RegValue kPictureHue{"Hue", ValueType::Dword};
inline constexpr RegValue kPictureSaturation{"Saturation", ValueType::Dword};
inline constexpr RegValue kPictureSharpness{"Sharpness", ValueType::Dword};
// Setting\<hardware name>\Capture\<nn>: a recording preset's video rate (kbit/s) and its
// audio rate (kbit/s, decimal text).
inline constexpr RegValue kPresetBitrate{"Bitrate", ValueType::Dword};
inline constexpr RegValue kPresetAudioBitrate{"AudioBitrate", ValueType::Text};
// The preset's other values: the recording format ("MPEG2", "AVI", ...), the frame rate
// ("29.97"), the compressor's friendly name and state (binary, past its first 256 bytes),
// the sound compressor, the picture size ("720x480"), the sound format ("48KHz, 16bit,
// ステレオ"), the MPEG stream type and GOP, the peak rate, variable rate, closed GOPs, the
// sound CRC, compliance, the Windows Media quality, the noise filter's algorithm and
// levels, no picture while recording, and the DivX multiplexing.
inline constexpr RegValue kPresetFormatType{"FormatType", ValueType::Text};
inline constexpr RegValue kPresetFrameRate{"FrameRate", ValueType::Text};
inline constexpr RegValue kPresetAviCodec{"AVICodec", ValueType::Text};
inline constexpr RegValue kPresetAviCodecConfig{"AVICodecConfig", ValueType::Binary};
inline constexpr RegValue kPresetAviAudioCodec{"AVIAudioCodec", ValueType::Text};
inline constexpr RegValue kPresetCaptureSize{"CaptureSize", ValueType::Text};
inline constexpr RegValue kPresetAudioFormat{"AudioFormat", ValueType::Text};
inline constexpr RegValue kPresetMpegStreamType{"MPEGStreamType", ValueType::Text};
inline constexpr RegValue kPresetGopSize{"GOPSize", ValueType::Text};
inline constexpr RegValue kPresetPeakBps{"PeakBps", ValueType::Dword};
inline constexpr RegValue kPresetVbr{"VBR", ValueType::Dword};
inline constexpr RegValue kPresetClosedGop{"ClosedGOP", ValueType::Dword};
inline constexpr RegValue kPresetAudioCrc{"AudioCRC", ValueType::Dword};
inline constexpr RegValue kPresetCompliant{"Compliant", ValueType::Dword};
inline constexpr RegValue kPresetWmvQuality{"WMV Quality", ValueType::Dword, 50};
inline constexpr RegValue kPresetAsnrAlgorithm{"ASNR_Algorithm", ValueType::Dword};
inline constexpr RegValue kPresetAsnrLevel0{"ASNR_Level0", ValueType::Dword};
inline constexpr RegValue kPresetAsnrLevel1{"ASNR_Level1", ValueType::Dword};
inline constexpr RegValue kPresetDisableDisplay{"DisableDisplay", ValueType::Dword};
inline constexpr RegValue kPresetDivxMux{"DivXMux", ValueType::Dword};
// Setting\<hardware name>\Live\<nn> and Setting\Common\Live\<nn>: a live stream preset's
// video rate and audio rate (kbit/s) and its picture size; the device's key is read first,
// the common key's values override it, the default stands for a value neither holds.
inline constexpr RegValue kLiveVideoBitrate{"VideoBitrate", ValueType::Dword, 4000};
inline constexpr RegValue kLiveAudioBitrate{"AudioBitrate", ValueType::Dword, 256};
inline constexpr RegValue kLiveWidth{"Width", ValueType::Dword, 720};
inline constexpr RegValue kLiveHeight{"Height", ValueType::Dword, 480};
// VideoStorage "00Enable", "00Path", "00Capacity" (GB), ...: the recording folders.
inline constexpr RegValue kStorageEnable{"", ValueType::Dword, 0, "", true, 2, "Enable"};
inline constexpr RegValue kStoragePath{"", ValueType::Text, 0, "", true, 2, "Path"};
inline constexpr RegValue kStorageCapacity{"", ValueType::Dword, 0, "", true, 2, "Capacity"};
// HKCU EPG\Stations "00", "01", ...: the codes of the stations the guide shows, in order.
inline constexpr RegValue kGuideStationCode{"", ValueType::Dword, 0, "", true, 2};
// HKCU EPG\GenreColor: one value a genre, named by the genre's letter, a COLORREF.
// HKCU product key: the viewer's last channel (an index into the channel table), one for
// the single view and one a device ("ChannelTableIndex<device number>") for several views.
inline constexpr RegValue kLastChannel{"ChannelTableIndex", ValueType::Dword};
inline constexpr RegValue kLastChannelOfDevice{"ChannelTableIndex", ValueType::Dword, 0, "", true};
// HKCU General (single view) or General<device number>: the quality of the last recording
// started by hand.
inline constexpr RegValue kLastRecQuality{"LastRecQuality", ValueType::Dword};
// The same keys: the window's layout as the viewer left it (the window mode, the caption
// bar, the clip shelf and the guide maximized, the TV view's splitter, programme list and
// information bar).
inline constexpr RegValue kLastWindowMode{"LastWindowMode", ValueType::Dword};
inline constexpr RegValue kShowCaptionBar{"ShowCaptionBar", ValueType::Dword};
inline constexpr RegValue kLastShowModeClipShelf{"LastShowModeClipShelf", ValueType::Dword};
inline constexpr RegValue kLastShowModeEpg{"LastShowModeEPG", ValueType::Dword};
inline constexpr RegValue kLastTvSplitterPos{"LastTVSplitterPos", ValueType::Dword};
inline constexpr RegValue kShowTvProgramList{"ShowTVProgramList", ValueType::Dword};
inline constexpr RegValue kShowInfoBar{"ShowInfoBar", ValueType::Dword};
// tuner\<device>: the sound level of a USB card's PCM input (written 0 when missing).
inline constexpr RegValue kTunerPcmVolume{"PCMVolume", ValueType::Dword};
// tuner\<device>\Video: the card's 3D Y/C separation and ghost reduction, taken when the
// tuner table leaves them to the card (1 when missing); a recording preset's values of the
// same names come first.
inline constexpr RegValue kTunerYcSeparation{"3DYCSeparation", ValueType::Dword, 1};
inline constexpr RegValue kTunerGhostReduction{"GhostReduction", ValueType::Dword, 1};
// tuner\<device>\Video of a card with a noise filter: non-zero to put the filter in the
// graph, and the filter's algorithm (0 when missing).
inline constexpr RegValue kTunerUseAsnr{"UseASNR", ValueType::Dword};
inline constexpr RegValue kTunerAsnrAlgorithm{"ASNR_Algorithm", ValueType::Dword};
// Setting\<hardware name>\Capture\<nn>: a recording preset's title as the menus show it.
inline constexpr RegValue kPresetTitle{"Title", ValueType::Text};

HKEY HiveRoot(Hive hive);

// The stored value: nullopt when the key or the value is missing or of another type
// (Text: REG_SZ or REG_EXPAND_SZ, not expanded; Dword: a 4-byte REG_DWORD).
std::optional<std::string> ReadText(const RegSetting& setting);
std::optional<DWORD> ReadDword(const RegSetting& setting);
// The stored value, else the setting's default.
std::string TextOr(const RegSetting& setting);
DWORD DwordOr(const RegSetting& setting);
// Creates the key when missing; ERROR_SUCCESS or the registry's error.
LSTATUS WriteText(const RegSetting& setting, std::string_view value);
LSTATUS WriteDword(const RegSetting& setting, DWORD value);

}  // namespace pel::reg

namespace pel {

// The install folder as the rule above gives it (native separators, no trailing one).
std::filesystem::path InstallFolder();
// A file of the install folder; name may be written with '\' separators.
std::filesystem::path InstallFile(std::string_view name);
// The common application data folder (database, thumbnails, EPG cache).
std::filesystem::path DataFolder();

}  // namespace pel
