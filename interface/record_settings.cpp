#include "interface/record_settings.h"

#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/hresult.h"
#include "platform/win/product_registry.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr DWORD kPresetCategory = 0x40000000;
constexpr REGSAM kReadAccess = 0x20019;  // KEY_READ

// A leading decimal integer (white space and sign allowed) clamped to 32 bits; false
// when none is there. *end is left behind the digits.
bool ScanInt(const char* text, std::int32_t& value, const char** end = nullptr) {
  errno = 0;
  char* stop = nullptr;
  const long long v = std::strtoll(text, &stop, 10);
  if (stop == text) return false;
  if (end) *end = stop;
  if (v > std::numeric_limits<std::int32_t>::max())
    value = std::numeric_limits<std::int32_t>::max();
  else if (v < std::numeric_limits<std::int32_t>::min())
    value = std::numeric_limits<std::int32_t>::min();
  else
    value = static_cast<std::int32_t>(v);
  return true;
}

bool ContainsNoCase(const std::string& upperText, const char* keyword) {
  return upperText.find(pel::AsciiUpper(keyword)) != std::string::npos;
}

std::u16string Wide(std::string_view text) {
  std::u16string wide;
  if (!pel::Utf8ToUtf16(text, wide)) {
    // A text that is not UTF-8 keeps its bytes as code units.
    wide.assign(text.begin(), text.end());
  }
  return wide;
}

}  // namespace

std::string PresetKeyPath(const std::string& deviceName) {
  std::string path = pel::reg::kSettingKey;
  if (!deviceName.empty()) {
    if (deviceName.front() != '\\') path += '\\';
    path += deviceName;
  }
  if (path.back() != '\\') path += '\\';
  return path + "Capture";
}

std::vector<int> ListPresets(const std::string& deviceName) {
  std::vector<int> presets;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PresetKeyPath(deviceName).c_str(), 0, kReadAccess, key.put()) != ERROR_SUCCESS)
    return presets;
  for (DWORD i = 0;; ++i) {
    char name[260];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (length == 2 && name[0] >= '0' && name[0] <= '9' && name[1] >= '0' && name[1] <= '9')
      presets.push_back((name[0] - '0') * 10 + (name[1] - '0'));
  }
  std::sort(presets.begin(), presets.end());
  return presets;
}

void CRecordSettings::ClearMaps() {
  stringValues.clear();
  dwordValues.clear();
  binaryValues.clear();
  divxStrings.clear();
  divxDwords.clear();
}

void CRecordSettings::Reset() {
  ClearMaps();
  width = height = 0;
  vbr = false;
  bitrate = peakBps = 0;
  audioBitrate = 0;
  compliant = 0;
  aviCodec.clear();
  aviAudioCodec.clear();
  formatType.clear();
  frameRate.clear();
  gopSize.clear();
  divxMux = false;
  audioSampleRate = 0;
  audioBitsPerSample = 0;
  audioChannelMode = Stereo;
  mpegStreamType = MPEG2;
  aviCodecConfig.clear();
  maxRecFileSize = 0;
  disableDisplay = false;
  asnrAlgorithm = asnrLevel0 = asnrLevel1 = 0;
}

DWORD CRecordSettings::GetDWORD(const std::string& name, DWORD defaultValue) const {
  const auto it = dwordValues.find(name);
  return it == dwordValues.end() ? defaultValue : it->second;
}

bool CRecordSettings::IsMPEG2ProgramStream() const {
  return formatType.find("MPEG2") != std::string::npos && mpegStreamType != MPEG1 && mpegStreamType != VCD;
}

void CRecordSettings::Load(const std::string& deviceName, int index) {
  if (index < 0 || index > 99) return;
  Utlo::CLogRegKey presets(Utlo::CModuleTraceSink::Instance());
  if (FAILED(presets.Open(HKEY_LOCAL_MACHINE, PresetKeyPath(deviceName).c_str(), kReadAccess))) return;
  char name[8];
  std::snprintf(name, sizeof name, "%02d", index);
  Utlo::CLogRegKey preset(Utlo::CModuleTraceSink::Instance());
  if (FAILED(preset.Open(presets.Key(), name, kReadAccess))) return;
  ReadValues(preset.Key());
}

void CRecordSettings::ReadValues(HKEY key) {
  // Every value into the raw map of its type. The enumeration ends at the first query
  // that fails; running out of values (ERROR_NO_MORE_ITEMS) is its normal end.
  for (DWORD index = 0;; ++index) {
    char name[260] = {};
    DWORD nameLength = 259;
    DWORD type = 0, size = 0;
    LSTATUS e = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size);
    if (e != ERROR_SUCCESS) {
      if (e != ERROR_NO_MORE_ITEMS)
        Utlo::Log::LogPrintf(kPresetCategory, 10000216, "failed. param[%d] w32[%#x]\r\n", static_cast<int>(index),
                             static_cast<unsigned>(e));
      break;
    }
    std::vector<BYTE> data(static_cast<size_t>(size) + 1, 0);
    nameLength = 259;
    DWORD got = size;
    e = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(), &got);
    if (e != ERROR_SUCCESS) {
      if (e != ERROR_NO_MORE_ITEMS)
        Utlo::Log::LogPrintf(kPresetCategory, 10000217, "failed. param[%d] w32[%#x]\r\n", static_cast<int>(index),
                             static_cast<unsigned>(e));
      break;
    }
    got = std::min(got, size);
    data[got] = 0;  // a text stored without its terminator still ends here
    const std::string valueName(name, std::min<DWORD>(nameLength, 259));
    switch (type) {
      case REG_SZ:
        stringValues[valueName] = std::string(reinterpret_cast<const char*>(data.data()));
        break;
      case REG_DWORD: {
        DWORD v = 0;
        std::memcpy(&v, data.data(), std::min<size_t>(got, sizeof v));
        dwordValues[valueName] = v;
        break;
      }
      case REG_BINARY:
        binaryValues[valueName] = std::vector<BYTE>(data.begin(), data.begin() + got);
        break;
      default:
        break;
    }
  }

  // The named values, in the order the configuration program documents them.
  auto text = [&](const char* n) -> std::string {
    const auto it = stringValues.find(n);
    return it == stringValues.end() ? std::string() : it->second;
  };
  auto dword = [&](const char* n) { return GetDWORD(n, 0); };
  formatType = text(pel::reg::kPresetFormatType.prefix);
  frameRate = text(pel::reg::kPresetFrameRate.prefix);
  aviCodec = text(pel::reg::kPresetAviCodec.prefix);
  aviAudioCodec = text(pel::reg::kPresetAviAudioCodec.prefix);
  gopSize = text(pel::reg::kPresetGopSize.prefix);
  divxMux = dword(pel::reg::kPresetDivxMux.prefix) != 0;
  compliant = dword(pel::reg::kPresetCompliant.prefix);
  bitrate = dword(pel::reg::kPresetBitrate.prefix);
  peakBps = dword(pel::reg::kPresetPeakBps.prefix);
  maxRecFileSize = dword(pel::reg::kMaxRecFileSize.name);
  disableDisplay = dword(pel::reg::kPresetDisableDisplay.prefix) != 0;
  if (const auto it = binaryValues.find(pel::reg::kPresetAviCodecConfig.prefix);
      it != binaryValues.end() && it->second.size() > 256)
    aviCodecConfig.assign(it->second.begin() + 256, it->second.end());
  presets::ParseCaptureSize(text(pel::reg::kPresetCaptureSize.prefix), width, height);
  {
    std::int32_t kbps = 0;
    const std::string t = text(pel::reg::kPresetAudioBitrate.prefix);
    if (ScanInt(t.c_str(), kbps)) audioBitrate = kbps;
  }
  presets::ParseAudioFormat(text(pel::reg::kPresetAudioFormat.prefix), audioSampleRate,
                            audioBitsPerSample, audioChannelMode);
  mpegStreamType = presets::ParseStreamType(text(pel::reg::kPresetMpegStreamType.prefix));
  vbr = dword(pel::reg::kPresetVbr.prefix) != 0;
  asnrAlgorithm = dword(pel::reg::kPresetAsnrAlgorithm.prefix);
  asnrLevel0 = dword(pel::reg::kPresetAsnrLevel0.prefix);
  asnrLevel1 = dword(pel::reg::kPresetAsnrLevel1.prefix);

  LoadValueMaps(divxStrings, divxDwords, "div_x_regs", key);
}

void CRecordSettings::ParseFrameRate(unsigned* scale, unsigned* rate) const {
  struct Known {
    double value;
    unsigned rate;
  } static const kKnown[] = {{29.97, 30000}, {59.94, 60000}, {23.97, 24000}, {14.985, 15000}};
  const char* text = frameRate.c_str();
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  unsigned r = 0, s = 1000;
  if (end != text && std::isfinite(value) && value > 0) {
    // The four broadcast rates by their value, so that "29.970" is 29.97 as well.
    for (const auto& k : kKnown)
      if (std::fabs(value - k.value) < 1e-9) {
        r = k.rate, s = 1001;
        break;
      }
    if (s == 1000) {
      const double thousandths = std::round(value * 1000.0);
      r = thousandths < static_cast<double>(std::numeric_limits<unsigned>::max()) ? static_cast<unsigned>(thousandths) : 0;
    }
  }
  if (scale) *scale = s;
  if (rate) *rate = r;
}

void ParseFrameRate(const CRecordSettings& settings, DWORD& denominator, DWORD& numerator) {
  unsigned scale = 1000, rate = 0;
  settings.ParseFrameRate(&scale, &rate);
  denominator = scale;
  numerator = rate;
}

void LoadValueMaps(std::unordered_map<std::u16string, std::u16string>& strings,
                   std::unordered_map<std::u16string, DWORD>& dwords, const char* subKey, HKEY parent) {
  // Reading only: the reader never creates the subkey nor asks for write access.
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(parent, subKey, 0, kReadAccess, key.put()) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char name[128] = {};
    BYTE data[520] = {};
    DWORD nameLength = sizeof name, type = 0, size = sizeof data - 1;
    if (RegEnumValueA(key.get(), index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    size = std::min<DWORD>(size, sizeof data - 1);
    const std::u16string wideName = Wide(std::string_view(name, std::min<DWORD>(nameLength, sizeof name - 1)));
    if (type == REG_SZ) {
      data[size] = 0;
      strings[wideName] = Wide(reinterpret_cast<const char*>(data));
    } else if (type == REG_DWORD) {
      DWORD v = 0;
      std::memcpy(&v, data, std::min<size_t>(size, sizeof v));
      dwords[wideName] = v;
    }
  }
}

namespace presets {

void ParseCaptureSize(const std::string& text, std::int32_t& width, std::int32_t& height) {
  const char* p = text.c_str();
  std::int32_t w = 0, h = 0;
  const char* end = nullptr;
  if (!ScanInt(p, w, &end)) return;
  width = w;
  if (*end != 'x') return;
  // "%d" after the letter: white space allowed, as scanf takes it.
  if (ScanInt(end + 1, h)) height = h;
}

void ParseAudioFormat(const std::string& text, std::int32_t& sampleRate, std::int32_t& bitsPerSample,
                      AudioChannelMode& mode) {
  bitsPerSample = 16;
  double khz = 48.0;
  const std::string upper = pel::AsciiUpper(text);
  {
    // "%lgKHz, %dbit", letters without regard to case.
    const char* p = upper.c_str();
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end != p) {
      khz = v;
      const char* q = end;
      if (std::strncmp(q, "KHZ,", 4) == 0) {
        q += 4;
        std::int32_t bits = 0;
        if (ScanInt(q, bits)) bitsPerSample = bits;
      }
    }
  }
  // Rounded to the nearest hertz: 11.025 kHz is 11025 Hz, not one less.
  const double hz = khz * 1000.0;
  sampleRate = std::isfinite(hz) && hz > 0 && hz < 2147483647.0 ? static_cast<std::int32_t>(std::llround(hz)) : 48000;

  struct Keyword {
    const char* text;
    AudioChannelMode mode;
  } static const kKeywords[] = {{"ステレオ", Stereo}, {"モノラル", Mono}, {"JointStereo", JointStereo},
                                {"Stereo", Stereo},  {"Mono", Mono},     {"Dual", Dual}};
  mode = Stereo;
  for (const auto& k : kKeywords)
    if (ContainsNoCase(upper, k.text)) {
      mode = k.mode;
      break;
    }
}

MpegStreamType ParseStreamType(const std::string& text) {
  const std::string upper = pel::AsciiUpper(text);
  struct Keyword {
    const char* text;
    MpegStreamType type;
  } static const kKeywords[] = {{"MPEG2", MPEG2}, {"MPEG1", MPEG1}, {"VCD", VCD}, {"DVD", DVD}};
  for (const auto& k : kKeywords)
    if (ContainsNoCase(upper, k.text)) return k.type;
  return MPEG2;
}

}  // namespace presets
