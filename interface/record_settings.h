// The recording preset record: what one numbered way of recording asks for (codec,
// picture, bit rates, audio format, stream type and device options).
#pragma once

#include "platform/win/registry.h"
#include "platform/win/types.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

enum AudioChannelMode : std::int32_t { Stereo = 0, JointStereo = 1, Dual = 2, Mono = 3 };
enum MpegStreamType : std::int32_t { MPEG2 = 0, MPEG1 = 1, VCD = 2, DVD = 3 };

// The registry path of a capture device's presets below HKEY_LOCAL_MACHINE:
// "SOFTWARE\VELMORA\pelorin\1.0\Setting\<device friendly name>\Capture"; each preset is
// the subkey named by its number in two digits ("00", "07", "12").
std::string PresetKeyPath(const std::string& deviceName);
// The numbers of the presets the device has (subkeys of two decimal digits), ascending.
std::vector<int> ListPresets(const std::string& deviceName);

class CRecordSettings {
 public:
  CRecordSettings() { Reset(); }
  // Cleared, then preset `index` of the device read (Load).
  CRecordSettings(const std::string& deviceName, int index) { Load(deviceName, index); }
  // Cleared, then the values of an open preset key read (ReadValues; nothing for a null key).
  explicit CRecordSettings(HKEY presetKey) {
    if (presetKey) ReadValues(presetKey);
  }
  virtual ~CRecordSettings() = default;

  // Reads preset `index` of the device into the record: opens PresetKeyPath and its
  // "%02d" subkey for reading only. A preset that cannot be opened leaves the record
  // cleared (its failure is logged by the key wrapper).
  void Load(const std::string& deviceName, int index);
  // Fills the record from an open preset key: every value into the raw map of its type,
  // then the named values parsed into the fields, then the "div_x_regs" subkey. Nothing
  // is created and no write access is asked for.
  void ReadValues(HKEY key);
  // The frame rate as the fraction rate/scale: "29.97" 30000/1001, "59.94" 60000/1001,
  // "23.97" 24000/1001, "14.985" 15000/1001 (also when written with more zeros, "29.970");
  // any other number keeps its decimals to the thousandth (value x 1000 / 1000); text that
  // is no positive number gives 0/1000.
  void ParseFrameRate(unsigned* scale, unsigned* rate) const;
  // The recording is an MPEG-2 program stream: formatType contains "MPEG2" (case-sensitive)
  // and the stream type is MPEG2 or DVD.
  bool IsMPEG2ProgramStream() const;

  // Every field back to its empty value, the maps emptied.
  void Reset();
  void ClearMaps();
  // A DWORD value of the preset key by name, or defaultValue when there is none.
  DWORD GetDWORD(const std::string& name, DWORD defaultValue = 0) const;
  // A recording without picture.
  bool IsAudioOnly() const { return static_cast<std::int64_t>(width) * height == 0; }

  std::map<std::string, std::string> stringValues;
  std::map<std::string, DWORD> dwordValues;
  std::map<std::string, std::vector<BYTE>> binaryValues;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool vbr = false;
  DWORD bitrate = 0;  // kbit/s
  DWORD peakBps = 0;
  std::int32_t audioBitrate = 0;  // kbit/s
  DWORD compliant = 0;
  std::string aviCodec;
  std::string aviAudioCodec;
  std::string formatType;  // the codec name ("HWMPEG2 Video", "Windows Media Video 9", ...)
  std::string frameRate;   // "29.97", ...
  std::string gopSize;
  bool divxMux = false;
  std::int32_t audioSampleRate = 0;  // Hz
  std::int32_t audioBitsPerSample = 0;
  AudioChannelMode audioChannelMode = Stereo;
  MpegStreamType mpegStreamType = MPEG2;
  std::vector<BYTE> aviCodecConfig;
  std::unordered_map<std::u16string, std::u16string> divxStrings;
  std::unordered_map<std::u16string, DWORD> divxDwords;
  DWORD maxRecFileSize = 0;  // KiB, 0 = no limit
  bool disableDisplay = false;
  DWORD asnrAlgorithm = 0;
  DWORD asnrLevel0 = 0;
  DWORD asnrLevel1 = 0;
};

// CRecordSettings::ParseFrameRate as numerator (rate) / denominator (scale).
void ParseFrameRate(const CRecordSettings& settings, DWORD& denominator, DWORD& numerator);

// The values of one subkey of `parent` into a pair of maps (texts and DWORDs; other types
// skipped). The subkey is opened for reading only; a missing one leaves the maps alone.
void LoadValueMaps(std::unordered_map<std::u16string, std::u16string>& strings,
                   std::unordered_map<std::u16string, DWORD>& dwords, const char* subKey, HKEY parent);

// The parsing rules of the preset texts, one place for the reader and its tests.
namespace presets {
// "%dx%d": each part that does not scan keeps its value.
void ParseCaptureSize(const std::string& text, std::int32_t& width, std::int32_t& height);
// "<kHz>KHz, <bits>bit" and a channel keyword (ASCII case ignored): 48000, 16, Stereo by default.
void ParseAudioFormat(const std::string& text, std::int32_t& sampleRate, std::int32_t& bitsPerSample,
                      AudioChannelMode& mode);
// The first of "MPEG2", "MPEG1", "VCD", "DVD" in the text (ASCII case ignored), else MPEG2.
MpegStreamType ParseStreamType(const std::string& text);
}  // namespace presets
