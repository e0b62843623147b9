// The capture presets as the recording reads them from the registry of the instance: the
// value maps by type, the derived fields with their defaults, and the empty preset of a
// missing key.
#include "tvengine/recording_preset.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using APE::CRecordingPreset;
using APE::LoadRecordingPreset;

std::string PresetKey(int n) {
  char name[8];
  std::snprintf(name, sizeof name, "\\%02d", n);
  return std::string(APE::kCapturePresetKey) + name;
}

void SetValue(int n, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, PresetKey(n).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
void SetText(int n, const char* name, const std::string& text, DWORD type = REG_SZ) {
  SetValue(n, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}
void SetNumber(int n, const char* name, DWORD v) {
  SetValue(n, name, REG_DWORD, &v, sizeof v);
}

TEST(RecordingPreset, ValuesLandInTheirMapsAndTheFieldsAreDerived) {
  SetText(3, "FormatType", "MPEG2 Video");
  SetText(3, "FrameRate", "29.97");
  SetText(3, "AVICodec", "MPEG-4 Video Compressor");
  SetText(3, "CaptureSize", "720x480");
  SetText(3, "AudioBitrate", "224");
  SetText(3, "AudioFormat", "44.1KHz, 8bit, ステレオ");
  SetText(3, "Title", "高画質");
  SetText(3, "Expanded", "%TEMP%", REG_EXPAND_SZ);  // neither a text nor a number here
  SetNumber(3, "Bitrate", 6000);
  SetNumber(3, "WMV Quality", 70);
  const std::vector<BYTE> config(300, 0x11);
  std::vector<BYTE> tail(44);
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<BYTE>(i);
  std::vector<BYTE> stored = config;
  std::copy(tail.begin(), tail.end(), stored.begin() + 256);
  SetValue(3, "AVICodecConfig", REG_BINARY, stored.data(), static_cast<DWORD>(stored.size()));

  const CRecordingPreset p = LoadRecordingPreset(3);
  EXPECT_EQ(p.codecName, "MPEG2 Video");
  EXPECT_EQ(p.frameRate, "29.97");
  EXPECT_EQ(p.codecDescription, "MPEG-4 Video Compressor");
  EXPECT_EQ(p.width, 720);
  EXPECT_EQ(p.height, 480);
  EXPECT_EQ(p.videoBitrate, 6000);
  EXPECT_EQ(p.audioBitrate, 224);
  EXPECT_EQ(p.sampleRateKHz, 44);
  EXPECT_EQ(p.bitsPerSample, 8);
  EXPECT_EQ(p.stereo, 1);
  EXPECT_EQ(p.compressorState, tail) << "the bytes past the first 256";
  EXPECT_EQ(p.GetString("Title"), "高画質");
  EXPECT_EQ(p.GetString("title"), "") << "names compare exactly";
  EXPECT_EQ(p.GetDword("WMV Quality"), 70u);
  EXPECT_EQ(p.GetDword("AudioBitrate"), 0u) << "a text is no number";
  EXPECT_EQ(p.GetString("Bitrate"), "") << "a number is no text";
  EXPECT_FALSE(p.strings.count("Expanded"));
  EXPECT_EQ(p.binaries.at("AVICodecConfig").size(), 300u);
}

// Each case is a preset of its own: its number, what it holds, what comes out.
TEST(RecordingPreset, DerivedFieldsEdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> texts;
    std::size_t configBytes;  // 0: no AVICodecConfig
    LONG width, height, audioBitrate, kHz, bits, stereo;
    std::size_t stateBytes;
  } const cases[] = {
      {"no audio format: 48 kHz, 16 bits, stereo",
       {{"FormatType", "AVI"}},
       0,
       0,
       0,
       0,
       48,
       16,
       1,
       0},
      {"mono", {{"AudioFormat", "32KHz, 16bit, モノラル"}}, 0, 0, 0, 0, 32, 16, 0, 0},
      {"22.05 keeps its whole kHz", {{"AudioFormat", "22.05KHz, 8bit"}}, 0, 0, 0, 0, 22, 8, 1, 0},
      {"11.025", {{"AudioFormat", "11.025KHz,16bit"}}, 0, 0, 0, 0, 11, 16, 1, 0},
      {"rate without bits keeps the default bits",
       {{"AudioFormat", "44.1kHz, 8bit"}},
       0,
       0,
       0,
       0,
       44,
       16,
       1,
       0},
      {"no number: the defaults", {{"AudioFormat", "ステレオ"}}, 0, 0, 0, 0, 48, 16, 1, 0},
      {"config of exactly 256 bytes: no state", {}, 256, 0, 0, 0, 48, 16, 1, 0},
      {"config of 257 bytes: one", {}, 257, 0, 0, 0, 48, 16, 1, 1},
      {"width without height", {{"CaptureSize", "352"}}, 0, 352, 0, 0, 48, 16, 1, 0},
      {"size with blanks around x", {{"CaptureSize", " 640 x480"}}, 0, 640, 0, 0, 48, 16, 1, 0},
      {"size that is no number", {{"CaptureSize", "VGA"}}, 0, 0, 0, 0, 48, 16, 1, 0},
      {"a size past 32 bits is not read",
       {{"CaptureSize", "99999999999x480"}},
       0,
       0,
       0,
       0,
       48,
       16,
       1,
       0},
      {"audio bit rate with a unit", {{"AudioBitrate", "192kbps"}}, 0, 0, 0, 192, 48, 16, 1, 0},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    SetText(n, "Marker", "1");
    for (const auto& [name, text] : c.texts) SetText(n, name, text);
    if (c.configBytes) {
      const std::vector<BYTE> bytes(c.configBytes, 7);
      SetValue(n, "AVICodecConfig", REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    const CRecordingPreset p = LoadRecordingPreset(n);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.audioBitrate, c.audioBitrate);
    EXPECT_EQ(p.sampleRateKHz, c.kHz);
    EXPECT_EQ(p.bitsPerSample, c.bits);
    EXPECT_EQ(p.stereo, c.stereo);
    EXPECT_EQ(p.compressorState.size(), c.stateBytes);
  }
}

// A preset that keeps its audio bit rate as a number has that rate (and no other).
TEST(RecordingPreset, AudioBitrateAsTextOrNumber) {
  SetNumber(41, "AudioBitrate", 192);
  EXPECT_EQ(LoadRecordingPreset(41).audioBitrate, 192);
  SetText(42, "AudioBitrate", "224");
  EXPECT_EQ(LoadRecordingPreset(42).audioBitrate, 224);
  SetText(43, "AudioBitrate", "");
  EXPECT_EQ(LoadRecordingPreset(43).audioBitrate, 0) << "an empty text is no rate";
}

TEST(RecordingPreset, MissingKeyGivesTheEmptyPreset) {
  // No Capture key at all, then a Capture key without the preset's subkey.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "no Capture key" : "no subkey 07");
    if (round == 1) SetText(8, "FormatType", "AVI");
    const CRecordingPreset p = LoadRecordingPreset(7);
    EXPECT_TRUE(p.strings.empty() && p.dwords.empty() && p.binaries.empty());
    EXPECT_EQ(p.codecName, "");
    EXPECT_EQ(p.sampleRateKHz, 0) << "the audio defaults come with a preset only";
    EXPECT_EQ(p.bitsPerSample, 0);
    EXPECT_EQ(p.stereo, 0);
  }
  // The subkey is named with two digits.
  SetText(5, "FormatType", "AVI");
  EXPECT_EQ(LoadRecordingPreset(5).codecName, "AVI");
}

TEST(RecordingPreset, TheCaptureDevicesOwnPresetWhereTheCaptureKeyHasNone) {
  // What the configuration program writes: the presets of each capture device.
  const std::string device = "ELSA EX-VISION 1500TV Video Capture";
  const std::string own = pel::reg::Subkey(pel::reg::kSettingKey, device + "\\Capture\\02");
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, own, "FormatType", "HWMPEG2 Video"), 0);
  EXPECT_EQ(LoadRecordingPreset(2, device).codecName, "HWMPEG2 Video");
  EXPECT_EQ(LoadRecordingPreset(2).codecName, "") << "no device: the Capture key only";
  EXPECT_EQ(LoadRecordingPreset(2, "Another Video Capture").codecName, "");
  // The Capture key's preset comes first.
  SetText(2, "FormatType", "AVI");
  EXPECT_EQ(LoadRecordingPreset(2, device).codecName, "AVI");
}

TEST(RecordingPreset, SamplesChannelsAndFramesPerSecond) {
  const std::pair<LONG, DWORD> rates[] = {{44, 44100}, {22, 22050}, {11, 11025}, {48, 48000},
                                          {32, 32000}, {0, 0},      {-8, 0}};
  for (const auto& [kHz, hz] : rates) {
    CRecordingPreset p;
    p.sampleRateKHz = kHz;
    EXPECT_EQ(p.SamplesPerSecond(), hz) << kHz;
  }
  CRecordingPreset p;
  p.stereo = 1;
  EXPECT_EQ(p.Channels(), 2);
  p.stereo = 0;
  EXPECT_EQ(p.Channels(), 1);
  const std::pair<const char*, LONG> fps[] = {{"29.97", 30},  {"25", 25}, {"14.985", 14},
                                              {"29.970", 29}, {"", 0},    {"fast", 0}};
  for (const auto& [text, value] : fps) {
    p.frameRate = text;
    EXPECT_EQ(p.FramesPerSecond(), value) << text;
  }
}

}  // namespace
