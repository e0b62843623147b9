// The library from another program that only loads it: the modules are registered in the
// instance with the suite's regsvr, as an install does, and a separate client process
// (helpers/module_client) creates every class by its identifier, previews the simulated
// card, pauses live TV and plays the growing recording through IPlayGraph2. The test
// process registers nothing itself.
#include "engine/tests/card_test_setup.h"
#include "interface/pelsetup2_lib.h"
#include "platform/win/paths.h"
#include "testkit/testkit.h"
#include "tvengine/recording_preset.h"
#include "tvengine/reg_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The values of the lines that begin with "<word> ".
std::vector<long long> Values(const std::vector<std::string>& lines, const std::string& word) {
  std::vector<long long> v;
  for (const std::string& l : lines)
    if (l.rfind(word + " ", 0) == 0) v.push_back(std::stoll(l.substr(word.size() + 1)));
  return v;
}

TEST(ModuleClient, AClientThatOnlyLoadsTheModuleCreatesEveryClassPreviewsAndPlaysTheLivePause) {
  ASSERT_TRUE(cardtest::InstallHelperLibraries());
  const std::string root = pel::testkit::RootPath();
  ASSERT_TRUE(pel::testkit::WriteFile(root + "/hwsim.ini", "[Card0]\nModel=1500TV\nChannel1=Station One\n"
                                                           // The USB card brings the machine its sound capture.
                                                           "[Card1]\nModel=600TV USB\n"));
  const fs::path install = pel::FolderPath(pel::Folder::Install);
  ASSERT_TRUE(pel::testkit::WriteFile((install / "HWSET.INI").string(), "[ELSA EX-VISION 1500TV]\nVPAWait=0\n"));
  const std::string video = pel::testkit::RootPath("video");
  fs::create_directories(video);
  using pelsetup2::kSettingKey;
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "VideoFilePath", video), 0);
  const std::string preset = std::string(APE::kCapturePresetKey) + "\\01";
  for (const auto& [name, value] : std::map<const char*, const char*>{{"FormatType", "MPEG2 Video"},
                                                                      {"FrameRate", "29.97"},
                                                                      {"CaptureSize", "352x240"},
                                                                      {"AudioBitrate", "224"},
                                                                      {"AudioFormat", "48KHz, 16bit, ステレオ"}})
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, preset, name, value), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, preset, "Bitrate", 2000), 0);

  const auto reg = pel::testkit::RunProgram({PEL_REGSVR, PEL_TVENGINE_MODULE, PEL_VELVIEW_MODULE, PEL_MPEGCODEC_MODULE,
                                             PEL_MUXLAB_MODULE, PEL_SHIFTFILE_MODULE, PEL_MEDIA_MODULE},
                                            {.mergeErrors = true});
  ASSERT_EQ(reg.exitCode, 0) << reg.out;

  pel::testkit::ProgramOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.timeout = std::chrono::seconds(120);
  const auto run = pel::testkit::RunProgram({PEL_HELPER_DIR "/module_client"}, options);
  const auto lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "end") << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out;

  for (const char* name : {"CPelsetup2Factory", "CGetCapSetNumberObj", "CPELORINRegObj", "CStation", "CStationDB",
                           "CMixerDeviceObj", "CSelectedMixerDeviceObj", "CMixerControlObj", "CAppEngineObj",
                           "CTVGraphObj", "CPlayGraphObj", "CTVFrequencyObj", "CTVAutoTuneObj", "CChManagerObj"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("class ") + name + " 00000000"), lines.end()) << name;
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("preview 00000000")) << run.out;
  EXPECT_TRUE(has("pause 00000000")) << run.out;
  EXPECT_TRUE(has("paused " + std::to_string(PS_Pause) + " 00000000")) << "the live picture held; " << run.out;
  EXPECT_TRUE(has("play 00000000")) << run.out;
  EXPECT_TRUE(has("state " + std::to_string(PS_Play) + " 00000000")) << run.out;
  EXPECT_TRUE(has("stop 00000000")) << run.out;
  // The recording grows while it plays; the position moves on from where the pause held
  // it and stays within the file. (How long playback keeps up with the writer is the
  // time-shift playback's own tests' concern.)
  const auto positions = Values(lines, "position");
  const auto durations = Values(lines, "duration");
  ASSERT_EQ(positions.size(), 4u) << run.out;
  ASSERT_EQ(durations.size(), 4u) << run.out;
  EXPECT_GT(positions[1], positions[0]) << run.out;
  for (size_t i = 1; i < durations.size(); ++i) EXPECT_GT(durations[i], durations[i - 1]) << "the file grows; " << run.out;
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_LE(positions[i], durations[i]) << run.out;
}

TEST(ModuleClient, APlainClientOpensAndClosesTheSettingsDialog) {
  // A widgets program without the browser engine of its own and without shared OpenGL
  // contexts: the settings module brings the engine and must make it safe for its host.
  const auto reg = pel::testkit::RunProgram({PEL_REGSVR, PEL_TVENGINE_MODULE, PEL_OPTIONS_MODULE}, {.mergeErrors = true});
  ASSERT_EQ(reg.exitCode, 0) << reg.out;
  for (const char* platform : {"offscreen", "xcb"}) {
    SCOPED_TRACE(platform);
    pel::testkit::ProgramOptions options;
    options.env["QT_QPA_PLATFORM"] = platform;
    options.timeout = std::chrono::seconds(60);
    options.mergeErrors = true;
    std::vector<std::string> argv{PEL_HELPER_DIR "/pref_client"};
    if (std::string(platform) == "xcb") argv.insert(argv.begin(), {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"});
    const auto run = pel::testkit::RunProgram(argv, options);
    const auto lines = Lines(run.out);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "shown"), lines.end()) << run.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "opened 00000000"), lines.end()) << run.out;
  }
}

}  // namespace
