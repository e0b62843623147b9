/*
 * Empties a recording preset, looks up its numeric values by name and turns its frame-rate text
 * into a fraction.
 */
#include "engine/presets/record_settings.h"

#include <cstdlib>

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

void ParseFrameRate(const CRecordSettings& settings, DWORD& denominator, DWORD& numerator) {
  const std::string& text = settings.frameRate;
  struct Known {
    const char* text;
    DWORD numerator;
  } static const kKnown[] = {
      {"29.97", 30000}, {"59.94", 60000}, {"23.97", 24000}, {"14.985", 15000}};
  // The text must match exactly: "29.970" misses the table and ends up as 29000/1000.
  for (const auto& k : kKnown) {
    if (text == k.text) {
      numerator = k.numerator;
      denominator = 1001;
      return;
    }
  }
  const double n = std::strtod(text.c_str(), nullptr);
  // Text that is no number, or lies outside the range, becomes 0, giving 0/1000, while "12.5"
  // loses its fraction and gives 12000/1000. The upper bound keeps the product inside a DWORD:
  // 4294966 × 1000 = 4294966000.
  const long whole = n > 0 && n < 4294967.0 ? static_cast<long>(n) : 0;
  numerator = static_cast<DWORD>(whole) * 1000;
  denominator = 1000;
}
