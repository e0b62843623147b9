// One capture preset as the recording reads it from
//   HKLM SOFTWARE\VELMORA\pelorin\1.0\Setting\Capture\NN   (NN: the preset number, "%02d")
// Every value of the key lands in one of three maps by its type (REG_SZ texts, REG_DWORD
// numbers, REG_BINARY bytes; other types are skipped), and the fields the recording
// formats and the information file use are derived from them once, when the preset is
// loaded. A missing key gives the empty preset: every number 0, every text empty.
#pragma once

#include "platform/win/product_registry.h"
#include "platform/win/types.h"

#include <map>
#include <string>
#include <vector>

namespace APE {

using pel::reg::kCapturePresetKey;

struct CRecordingPreset {
  // Keyed by value name, compared exactly (names longer than 259 characters are not read).
  std::map<std::string, std::string> strings;
  std::map<std::string, DWORD> dwords;
  std::map<std::string, std::vector<BYTE>> binaries;

  LONG width = 0, height = 0;  // "CaptureSize" "%dx%d"
  // kbit/s: DWORD "Bitrate"; "AudioBitrate" as text ("%ld") or, where a preset keeps it
  // as a number, that number.
  LONG videoBitrate = 0, audioBitrate = 0;
  std::string codecDescription;       // "AVICodec": the compressor's friendly name
  std::string codecName;              // "FormatType": chooses the recording format
  std::string frameRate;              // "FrameRate": "29.97", "15", ...
  std::vector<BYTE> compressorState;  // "AVICodecConfig" past its first 256 bytes
  // "AudioFormat" ("44.1KHz, 16bit, ステレオ"): whole kHz (44 stands for 44.1), bits per
  // sample, 1 stereo / 0 mono. A loaded preset starts from 48 kHz, 16 bits, stereo.
  LONG sampleRateKHz = 0, bitsPerSample = 0, stereo = 0;

  // The text or number of that name; empty or 0 when the preset has none of that type.
  std::string GetString(const std::string& name) const;
  DWORD GetDword(const std::string& name) const;

  // What the formats ask of the capture pins: samples per second from the whole kHz
  // (44, 22 and 11 stand for 44100, 22050 and 11025), and the channel count.
  DWORD SamplesPerSecond() const;
  WORD Channels() const { return stereo ? 2 : 1; }
  // Frames per second of the frame-rate text: 30 for exactly "29.97", else the integer
  // the text begins with; 0 when it begins with none.
  LONG FramesPerSecond() const;

  // Derives the fields above from the maps (as LoadRecordingPreset does after reading).
  void Derive();
};

// The preset of that number under the Capture key; where that has none, the preset of the
// capture device in use (Setting\<device>\Capture\NN, as the configuration program
// writes them); the empty preset when neither exists.
CRecordingPreset LoadRecordingPreset(LONG index, const std::string& device = {});

}  // namespace APE
