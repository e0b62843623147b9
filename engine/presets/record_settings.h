// The recording preset record: what one numbered way of recording asks for (codec,
// picture, bit rates, audio format, stream type and device options).
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

enum AudioChannelMode : std::int32_t { Stereo = 0, JointStereo = 1, Dual = 2, Mono = 3 };
enum MpegStreamType : std::int32_t { MPEG2 = 0, MPEG1 = 1, VCD = 2, DVD = 3 };

class CRecordSettings {
 public:
  CRecordSettings() { Reset(); }
  virtual ~CRecordSettings() = default;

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

// The frame rate of the settings' frame-rate text as numerator / denominator: "29.97"
// 30000/1001, "59.94" 60000/1001, "23.97" 24000/1001, "14.985" 15000/1001, any other
// number n (whole part of n) × 1000 / 1000.
void ParseFrameRate(const CRecordSettings& settings, DWORD& denominator, DWORD& numerator);
