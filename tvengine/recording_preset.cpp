#include "tvengine/recording_preset.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "tvengine/reg_key.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

PEL_TRACE_CHANNEL(recpreset);

namespace APE {

namespace {

constexpr DWORD kMaxValueName = 260;  // 259 characters and the terminator
constexpr std::size_t kStateOffset = 256;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The scanner of the preset's texts: a number after optional blanks, literal texts, and
// blanks; each step fails without moving when the text does not go on as asked.
class CTextScan {
 public:
  explicit CTextScan(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}

  template <typename T>
  bool Number(T& value) {
    SkipBlanks();
    const char* start = p_;
    // from_chars takes no plus sign; "+-1" is no number.
    if (start < end_ && *start == '+') {
      ++start;
      if (start < end_ && *start == '-') return false;
    }
    T v{};
    const auto [next, ec] = std::from_chars(start, end_, v);
    if (ec != std::errc()) return false;
    value = v;
    p_ = next;
    return true;
  }
  bool Literal(const char* text) {
    const char* q = p_;
    for (; *text; ++text, ++q)
      if (q == end_ || *q != *text) return false;
    p_ = q;
    return true;
  }
  void SkipBlanks() {
    while (p_ < end_ && IsBlank(*p_)) ++p_;
  }

 private:
  const char* p_;
  const char* end_;
};

LONG WholePart(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (v <= std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(v);
}

void ReadValues(HKEY key, CRecordingPreset& preset) {
  for (DWORD index = 0;; ++index) {
    char name[kMaxValueName];
    DWORD nameLength = kMaxValueName, type = 0, size = 0;
    const LSTATUS rc = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      PEL_TRACE(recpreset, "value %u of the preset not read (%d)", index, static_cast<int>(rc));
      continue;
    }
    if (type != REG_SZ && type != REG_DWORD && type != REG_BINARY) continue;
    std::vector<BYTE> data(size + 1, 0);
    DWORD read = size;
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &read) != ERROR_SUCCESS) continue;
    data.resize(read);
    if (type == REG_SZ) {
      std::string text(data.begin(), data.end());
      text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
      preset.strings[name] = std::move(text);
    } else if (type == REG_DWORD) {
      if (read < sizeof(DWORD)) continue;
      DWORD v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | data[static_cast<std::size_t>(i)];
      preset.dwords[name] = v;
    } else {
      preset.binaries[name] = std::move(data);
    }
  }
}

}  // namespace

std::string CRecordingPreset::GetString(const std::string& name) const {
  const auto it = strings.find(name);
  return it == strings.end() ? std::string() : it->second;
}

DWORD CRecordingPreset::GetDword(const std::string& name) const {
  const auto it = dwords.find(name);
  return it == dwords.end() ? 0 : it->second;
}

DWORD CRecordingPreset::SamplesPerSecond() const {
  const LONGLONG hz = static_cast<LONGLONG>(sampleRateKHz) * 1000;
  switch (hz) {
    case 44000:
      return 44100;
    case 22000:
      return 22050;
    case 11000:
      return 11025;
    default:
      return hz > 0 && hz <= std::numeric_limits<DWORD>::max() ? static_cast<DWORD>(hz) : 0;
  }
}

LONG CRecordingPreset::FramesPerSecond() const {
  if (frameRate == "29.97") return 30;
  LONG fps = 0;
  CTextScan scan(frameRate);
  return scan.Number(fps) ? fps : 0;
}

void CRecordingPreset::Derive() {
  codecName = GetString(pel::reg::kPresetFormatType.prefix);
  frameRate = GetString(pel::reg::kPresetFrameRate.prefix);
  codecDescription = GetString(pel::reg::kPresetAviCodec.prefix);
  videoBitrate = static_cast<LONG>(GetDword(pel::reg::kPresetBitrate.prefix));
  compressorState.clear();
  if (const auto it = binaries.find(pel::reg::kPresetAviCodecConfig.prefix);
      it != binaries.end() && it->second.size() > kStateOffset)
    compressorState.assign(it->second.begin() + kStateOffset, it->second.end());
  {
    CTextScan scan(GetString(pel::reg::kPresetCaptureSize.prefix));
    if (scan.Number(width) && scan.Literal("x")) scan.Number(height);
  }
  // The audio bit rate is a text in most presets and a number in some: either is the
  // preset's rate, for the encoder and the information file alike.
  if (const auto text = strings.find(pel::reg::kPresetAudioBitrate.prefix); text != strings.end()) {
    CTextScan scan(text->second);
    scan.Number(audioBitrate);
  } else if (const auto number = dwords.find(pel::reg::kPresetAudioBitrate.prefix);
             number != dwords.end()) {
    audioBitrate = static_cast<LONG>(number->second);
  }
  sampleRateKHz = 48, bitsPerSample = 16, stereo = 1;
  const std::string audio = GetString(pel::reg::kPresetAudioFormat.prefix);
  {
    CTextScan scan(audio);
    double kHz = 0;
    if (scan.Number(kHz)) {
      sampleRateKHz = WholePart(kHz);
      if (scan.Literal("KHz,")) {
        scan.SkipBlanks();
        scan.Number(bitsPerSample);
      }
    }
  }
  if (audio.find("モノラル") != std::string::npos) stereo = 0;
}

namespace {

// The preset subkey "NN" of the key, read into preset; false when either key is missing.
bool ReadPreset(const std::string& key, LONG index, CRecordingPreset& preset) {
  pelsetup2::CRegKey capture, sub;
  if (capture.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ) != ERROR_SUCCESS) return false;
  char name[16];
  std::snprintf(name, sizeof name, "%02ld", static_cast<long>(index));
  if (sub.Open(capture.Handle(), name, KEY_READ) != ERROR_SUCCESS) return false;
  ReadValues(sub.Handle(), preset);
  preset.Derive();
  return true;
}

}  // namespace

CRecordingPreset LoadRecordingPreset(LONG index, const std::string& device) {
  CRecordingPreset preset;
  if (ReadPreset(kCapturePresetKey, index, preset)) return preset;
  const std::string own = std::string(pelsetup2::kSettingKey) + "\\" + device + "\\Capture";
  if (!device.empty() && ReadPreset(own, index, preset)) return preset;
  PEL_TRACE(recpreset, "no capture preset %ld (nor one of \"%s\"): the empty preset", static_cast<long>(index),
            device.c_str());
  return preset;
}

}  // namespace APE
