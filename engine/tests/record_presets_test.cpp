// The preset reader on real registry keys in the test's instance root: the layouts the
// configuration program writes, in one table of cases, and what reading must never do
// (create keys, log the normal end of an enumeration).
#include "interface/record_settings.h"

#include "foundation/log/log.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;

const std::string kDevice = "ELSA EX-VISION 1500TV Video Capture";

struct Value {
  std::string name;
  std::variant<std::string, DWORD, std::vector<BYTE>> data;
};

LSTATUS Write(const std::string& path, const Value& v) {
  if (auto* s = std::get_if<std::string>(&v.data)) return SetRegString(HKEY_LOCAL_MACHINE, path, v.name, *s);
  if (auto* d = std::get_if<DWORD>(&v.data)) return SetRegDword(HKEY_LOCAL_MACHINE, path, v.name, *d);
  const auto& bytes = std::get<std::vector<BYTE>>(v.data);
  pel::CUniqueHKey key;
  LSTATUS e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
  if (e != ERROR_SUCCESS) return e;
  return RegSetValueExA(key.get(), v.name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::string PresetPath(int index) {
  char n[8];
  std::snprintf(n, sizeof n, "\\%02d", index);
  return PresetKeyPath(kDevice) + n;
}

bool KeyExists(const std::string& path) {
  pel::CUniqueHKey key;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

struct Expect {
  std::int32_t width = 0, height = 0;
  unsigned rate = 0, scale = 1000;
  MpegStreamType stream = MPEG2;
  std::int32_t sampleRate = 48000, bits = 16;
  AudioChannelMode mode = Stereo;
  DWORD bitrate = 0;
  std::int32_t audioBitrate = 0;
  size_t codecConfigBytes = 0;
  std::string formatType;
};

TEST(RecordPresets, ReadsTheConfigurationProgramsLayouts) {
  struct Case {
    const char* what;
    std::vector<Value> values;
    Expect expect;
  } cases[] = {
      {"hardware MPEG-2 preset",
       {{"FormatType", std::string("HWMPEG2 Video")}, {"CaptureSize", std::string("720x480")},
        {"FrameRate", std::string("29.97")}, {"Bitrate", DWORD{6000}}, {"AudioBitrate", std::string("384kbps")},
        {"AudioFormat", std::string("48KHz, 16bit Stereo")}, {"MPEGStreamType", std::string("MPEG2")}},
       {720, 480, 30000, 1001, MPEG2, 48000, 16, Stereo, 6000, 384, 0, "HWMPEG2 Video"}},
      {"MPEG-1 (VCD) text is MPEG-1, 44.1 kHz joint stereo",
       {{"FormatType", std::string("MPEG1 Video")}, {"CaptureSize", std::string("352x240")},
        {"FrameRate", std::string("29.970")}, {"MPEGStreamType", std::string("MPEG1 (VCD)")},
        {"AudioFormat", std::string("44.1KHz, 16bit JointStereo")}, {"AudioBitrate", std::string("224")}},
       {352, 240, 30000, 1001, MPEG1, 44100, 16, JointStereo, 0, 224, 0, "MPEG1 Video"}},
      {"the settings dialog's lower-case dual and stream type",
       {{"AudioFormat", std::string("48KHz, 16bit dual")}, {"MPEGStreamType", std::string("dvd")},
        {"FrameRate", std::string("14.985")}},
       {0, 0, 15000, 1001, DVD, 48000, 16, Dual, 0, 0, 0, ""}},
      {"Japanese channel texts",
       {{"AudioFormat", std::string("32KHz, 16bit モノラル")}, {"MPEGStreamType", std::string("VCD")},
        {"FrameRate", std::string("59.94")}},
       {0, 0, 60000, 1001, VCD, 32000, 16, Mono, 0, 0, 0, ""}},
      {"other rates keep their decimals; 11.025 kHz is not one hertz short",
       {{"FrameRate", std::string("12.5")}, {"AudioFormat", std::string("11.025KHz, 8bit Mono")},
        {"CaptureSize", std::string("352")}},
       {352, 0, 12500, 1000, MPEG2, 11025, 8, Mono, 0, 0, 0, ""}},
      {"whole rates, 23.97",
       {{"FrameRate", std::string("23.97")}}, {0, 0, 24000, 1001, MPEG2, 48000, 16, Stereo, 0, 0, 0, ""}},
      {"values of the wrong type are not the named values",
       {{"Bitrate", std::string("6000")}, {"CaptureSize", DWORD{720}}, {"FormatType", DWORD{1}}},
       {0, 0, 0, 1000, MPEG2, 48000, 16, Stereo, 0, 0, 0, ""}},
      {"names are case-sensitive",
       {{"bitrate", DWORD{4000}}, {"capturesize", std::string("720x480")}},
       {0, 0, 0, 1000, MPEG2, 48000, 16, Stereo, 0, 0, 0, ""}},
      {"codec state beyond 256 bytes",
       {{"AVICodecConfig", std::vector<BYTE>(300, 7)}, {"FrameRate", std::string("15")}},
       {0, 0, 15000, 1000, MPEG2, 48000, 16, Stereo, 0, 0, 44, ""}},
      {"codec state of exactly 256 bytes",
       {{"AVICodecConfig", std::vector<BYTE>(256, 7)}, {"FrameRate", std::string("junk")}},
       {0, 0, 0, 1000, MPEG2, 48000, 16, Stereo, 0, 0, 0, ""}},
      {"an empty preset", {}, {0, 0, 0, 1000, MPEG2, 48000, 16, Stereo, 0, 0, 0, ""}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PresetPath(index);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              pel::CUniqueHKey().put(), nullptr),
              ERROR_SUCCESS);
    for (const auto& v : c.values) ASSERT_EQ(Write(path, v), ERROR_SUCCESS) << v.name;
    CRecordSettings s(kDevice, index++);
    const Expect& e = c.expect;
    EXPECT_EQ(s.formatType, e.formatType);
    EXPECT_EQ(s.width, e.width);
    EXPECT_EQ(s.height, e.height);
    unsigned scale = 0, rate = 0;
    s.ParseFrameRate(&scale, &rate);
    EXPECT_EQ(rate, e.rate);
    EXPECT_EQ(scale, e.scale);
    EXPECT_EQ(s.mpegStreamType, e.stream);
    EXPECT_EQ(s.audioSampleRate, e.sampleRate);
    EXPECT_EQ(s.audioBitsPerSample, e.bits);
    EXPECT_EQ(s.audioChannelMode, e.mode);
    EXPECT_EQ(s.bitrate, e.bitrate);
    EXPECT_EQ(s.audioBitrate, e.audioBitrate);
    EXPECT_EQ(s.aviCodecConfig.size(), e.codecConfigBytes);
    EXPECT_EQ(s.stringValues.size() + s.dwordValues.size() + s.binaryValues.size(), c.values.size())
        << "every value in the raw map of its own type";
    EXPECT_FALSE(KeyExists(path + "\\div_x_regs")) << "reading creates no key";
  }
  EXPECT_EQ(ListPresets(kDevice).size(), static_cast<size_t>(index));
  EXPECT_TRUE(ListPresets("No Such Device").empty());
}

TEST(RecordPresets, MissingPresetsAndTheDivXSubkey) {
  CRecordSettings missing(kDevice, 42);
  EXPECT_EQ(missing.formatType, "");
  EXPECT_EQ(missing.GetDWORD("ClosedGOP", 0), 0u);
  EXPECT_EQ(missing.audioSampleRate, 0) << "a preset that is not there leaves the record cleared";
  EXPECT_FALSE(KeyExists(PresetPath(42)));

  const std::string path = PresetPath(50);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, path, "FormatType", "HWDivX"), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, path, "ClosedGOP", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, path + "\\div_x_regs", "Profile", "Home Theater"), ERROR_SUCCESS);
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, path + "\\div_x_regs", "Quality", 5), ERROR_SUCCESS);
  CRecordSettings divx(kDevice, 50);
  EXPECT_EQ(divx.formatType, "HWDivX");
  EXPECT_EQ(divx.GetDWORD("ClosedGOP", 0), 1u);
  EXPECT_EQ(divx.divxStrings[u"Profile"], u"Home Theater");
  EXPECT_EQ(divx.divxDwords[u"Quality"], 5u);

  // From an open key, read-only: the same record.
  pel::CUniqueHKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
  CRecordSettings fromKey(key.get());
  EXPECT_EQ(fromKey.formatType, "HWDivX");
  EXPECT_EQ(fromKey.divxDwords.size(), 1u);
}

// The log reads "Logging" once per process: preset-reader lines (category 0x40000000) are
// written, each at once, from the first test on.
class LoggingOn : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "Logging",
                          0x40000000 | Utlo::Log::kLogFile | Utlo::Log::kLogFlushEachLine),
              ERROR_SUCCESS);
  }
};
const auto* const kLoggingOn = ::testing::AddGlobalTestEnvironment(new LoggingOn);

TEST(RecordPresets, TheEndOfTheValuesIsNoFailure) {
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, PresetPath(60), "FormatType", "MPEG2 Video"), ERROR_SUCCESS);
  CRecordSettings s(kDevice, 60);
  EXPECT_EQ(s.formatType, "MPEG2 Video");
  Utlo::Log::LogPrintf(0x40000000, 10000999, "marker");
  if (auto* writer = Utlo::Log::GetLogWriter()) writer->Flush();
  std::string file;
  Utlo::Log::MakeLogFileName(file, false);
  const std::string log = pel::testkit::ReadFile(file);
  EXPECT_NE(log.find("marker"), std::string::npos) << file;
  EXPECT_EQ(log.find("10000216"), std::string::npos) << log;
  EXPECT_EQ(log.find("w32[0x103]"), std::string::npos) << log;
}

}  // namespace
