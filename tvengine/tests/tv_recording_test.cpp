// The TV graph's recording operations without a recording: what they answer before one
// started and without a graph, and that a preview's tick never splits anything.
#include "tvengine/tests/tv_fixture.h"

#include "platform/media/media_filters.h"
#include "testkit/playback_checks.h"
#include "testkit/testkit.h"
#include "tvengine/cap_exec.h"
#include "tvengine/movie_info.h"
#include "tvengine/recording_preset.h"
#include "tvengine/reg_key.h"

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

namespace {

using namespace tvgraphtest;

TEST_F(TVGraphTest, RecordingQueriesWithoutARecording) {
  Cards({"mini"});
  Make();
  Init();
  EXPECT_EQ(tv_->StartRecording(RecordingChannelInfo{}), 2) << "no graph yet";
  EXPECT_EQ(tv_->State(), kTVGraphNotBuilt);
  ASSERT_EQ(tv_->Start2(), 0);

  std::string text = "unchanged";
  EXPECT_EQ(tv_->GetRecordingFolder(text), 8);
  EXPECT_EQ(tv_->GetRecordingFileName(text), 8);
  EXPECT_EQ(tv_->GetRecordingInfoPath(text), 8);
  EXPECT_EQ(text, "unchanged");
  VideoFileEntry entry;
  EXPECT_EQ(tv_->ReadRecordingInfo(entry), 1);
  bool recording = true;
  LONGLONG seconds = -1;
  EXPECT_EQ(tv_->GetRecordingElapsed(recording, seconds), 0);
  EXPECT_FALSE(recording);
  EXPECT_EQ(seconds, 0);

  // The preview's tick only watches the sound; the state and flags stay.
  const DWORD flags = tv_->EnableFlagsWord();
  tv_->OnTick();
  EXPECT_EQ(tv_->State(), kTVGraphPreview);
  EXPECT_EQ(tv_->EnableFlagsWord(), flags);
}

TEST_F(TVGraphTest, ARecordingThatCannotStartLeavesThePreviewRunning) {
  // The mini has no sound device of its own and none is in the machine: nothing to record
  // the sound from.
  Cards({"mini"});
  Make();
  Init();
  ASSERT_EQ(tv_->Start2(), 0);
  log_.codes.clear();
  RecordingChannelInfo info;
  info.preset.inputType = Input_Antenna;
  info.preset.inputNumber = 13;
  EXPECT_EQ(tv_->StartRecording(info), 6);
  EXPECT_EQ(tv_->State(), kTVGraphPreview);
  EXPECT_EQ(log_.codes, (std::vector<DWORD>{kNotifyRecording, kNotifyTVFlags}));
  EXPECT_EQ(tv_->EnableFlagsWord() & (Bit(EFT_RecStart) | Bit(EFT_RecStop)), Bit(EFT_RecStart));
  bool recording = true;
  LONGLONG seconds = 0;
  tv_->GetRecordingElapsed(recording, seconds);
  EXPECT_FALSE(recording);
  EXPECT_EQ(GraphState(), State_Running);
  // The sound of the preview is rendered again too.
  CComPtr<IBaseFilter> sound;
  ASSERT_EQ(tv_->Graph()->FindFilterByName(u"Audio Render", &sound), S_OK);
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(sound->EnumPins(&pins), S_OK);
  CComPtr<IPin> in, to;
  ASSERT_EQ(pins->Next(1, &in, nullptr), S_OK);
  EXPECT_EQ(in->ConnectedTo(&to), S_OK);
  const DWORD before = Frames();
  EXPECT_TRUE(PumpUntil([&] { return Frames() > before + 2; })) << "the preview goes on";
}

// Recordings on the USB card, whose sound device the recording takes the sound from,
// into the instance's video folder with an MPEG-2 capture preset.
class TVRecording : public TVGraphTest {
 protected:
  void SetUp() override {
    TVGraphTest::SetUp();
    static const bool modules = [] {
      EXPECT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
      EXPECT_EQ(pel::RegisterModule(PEL_SHIFTFILE_MODULE), S_OK);
      EXPECT_EQ(pel::RegisterMediaFilters(), S_OK);
      return true;
    }();
    (void)modules;
    folder_ = pel::testkit::RootPath("video");
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "VideoFilePath", folder_), ERROR_SUCCESS);
    // Preset 1 MPEG-2; preset 2 uncompressed AVI, which reaches a size limit quickly.
    const std::string mpeg = std::string(APE::kCapturePresetKey) + "\\01";
    for (const auto& [name, value] : std::map<const char*, std::string>{{"FormatType", "MPEG2 Video"},
                                                                        {"FrameRate", "29.97"},
                                                                        {"CaptureSize", "352x240"},
                                                                        {"AudioBitrate", "224"},
                                                                        {"AudioFormat", "48KHz, 16bit, ステレオ"}})
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, mpeg, name, value), ERROR_SUCCESS);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, mpeg, "Bitrate", 2000), ERROR_SUCCESS);
    const std::string avi = std::string(APE::kCapturePresetKey) + "\\02";
    for (const auto& [name, value] : std::map<const char*, std::string>{{"FormatType", "AVI"},
                                                                        {"FrameRate", "29.97"},
                                                                        {"CaptureSize", "352x240"},
                                                                        {"AVICodec", "No Such Compressor"},
                                                                        {"AudioFormat", "32KHz, 16bit, モノラル"}})
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, avi, name, value), ERROR_SUCCESS);
    Cards({"600TV USB"});
    Make();
    Init();
    ASSERT_EQ(tv_->Start2(), 0);
    info_.preset.inputType = Input_Antenna;
    info_.preset.inputNumber = 13;
    info_.preset.presetNumber = 4;
    info_.preset.userStationName = "Station Thirteen";
    info_.capturePreset = 1;
  }
  std::string VideoFile(const char* ext = ".MPG") {
    std::string folder, name;
    tv_->GetRecordingFolder(folder);
    tv_->GetRecordingFileName(name);
    return (std::filesystem::path(folder) / (name + ext)).string();
  }
  static std::uintmax_t Size(const std::string& file) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(file, ec);
    return ec ? 0 : n;
  }
  static std::map<std::string, std::string> Streams(const std::string& file) {
    const auto r = pel::testkit::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", file});
    std::map<std::string, std::string> streams;  // type -> codec
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::stringstream fields(line);
      std::string name, type;
      if (std::getline(fields, name, ',') && std::getline(fields, type, ',')) streams[type] = name;
    }
    return streams;
  }
  std::string folder_;
  RecordingChannelInfo info_;
};

TEST_F(TVRecording, ARecordingRunsInsideThePreviewAndTheStopReturnsToIt) {
  log_.codes.clear();
  ASSERT_EQ(tv_->StartRecording(info_), 0);
  EXPECT_EQ(tv_->State(), kTVGraphRecording);
  EXPECT_EQ(tv_->EnableFlagsWord() & ~Bit(EFT_QuickClipShelf), Bit(EFT_RecStart) | Bit(EFT_RecStop));
  EXPECT_NE(tv_->EnableFlagsWord() & Bit(EFT_QuickClipShelf), 0u) << "the recording is in the recent list";
  EXPECT_EQ(log_.codes, (std::vector<DWORD>{kNotifyRecording, kNotifyTVFlags}));
  EXPECT_EQ(cards_[0]->Channel(), 13) << "the recording's channel";
  std::string path;
  ASSERT_EQ(tv_->GetRecordingInfoPath(path), 0);
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  VideoFileEntry entry;
  ASSERT_EQ(tv_->ReadRecordingInfo(entry), 0);
  EXPECT_TRUE(entry.recording);
  bool recording = false;
  LONGLONG seconds = -1;
  tv_->GetRecordingElapsed(recording, seconds);
  EXPECT_TRUE(recording);
  EXPECT_GE(seconds, 0);

  const std::string file = VideoFile();
  ASSERT_TRUE(PumpUntil([&] { return Size(file) > 200'000; })) << file << ": " << Size(file);
  tv_->OnTick();  // no size limit: nothing to split
  EXPECT_EQ(VideoFile(), file);
  // A start while recording shows the picture and leaves the recording as it is.
  EXPECT_EQ(tv_->Start2(), 0);
  EXPECT_EQ(tv_->State(), kTVGraphRecording);
  EXPECT_NE(tv_->EnableFlagsWord() & Bit(EFT_RecStop), 0u);
  EXPECT_EQ(VideoFile(), file);

  log_.codes.clear();
  ASSERT_EQ(tv_->StopRecording(), 0);
  EXPECT_EQ(tv_->State(), kTVGraphPreview);
  EXPECT_EQ(log_.codes, (std::vector<DWORD>{kNotifyRecording, kNotifyTVFlags}));
  EXPECT_EQ(tv_->EnableFlagsWord() & (Bit(EFT_RecStart) | Bit(EFT_RecStop) | Bit(EFT_RecModeSelect)),
            Bit(EFT_RecStart) | Bit(EFT_RecModeSelect));
  EXPECT_EQ(tv_->GetRecordingFileName(path), 8) << "no longer recording";
  const auto streams = Streams(file);
  EXPECT_EQ(streams.count("video") ? streams.at("video") : "", "mpeg2video");
  EXPECT_EQ(streams.count("audio") ? streams.at("audio") : "", "mp2");
  const DWORD before = Frames();
  EXPECT_TRUE(PumpUntil([&] { return Frames() > before + 2; })) << "the preview goes on";
}

TEST_F(TVRecording, ARecordingDroppedByStopRebuildOrFinalisationIsFinished) {
  // A live pause's recording, ended by each way the TV graph lets it go: its information
  // file ends with the real duration and an end date.
  struct Way {
    const char* name;
    std::function<void(CLiveTVGraph&)> end;
  } ways[] = {{"Stop2", [](CLiveTVGraph& tv) { EXPECT_EQ(tv.Stop2(), 0); }},
              {"ReBuildGraph2", [](CLiveTVGraph& tv) { EXPECT_EQ(tv.ReBuildGraph2(), 0); }},
              {"Finalize", [](CLiveTVGraph& tv) { tv.Finalize(); }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    if (tv_->State() != kTVGraphPreview) {
      Make();
      Init();
      ASSERT_EQ(tv_->Start2(), 0);
    }
    ASSERT_EQ(tv_->StartRecording(info_), 0);
    std::string ini;
    ASSERT_EQ(tv_->GetRecordingInfoPath(ini), 0);
    const std::string file = VideoFile();
    bool recording = false;
    LONGLONG seconds = 0;
    ASSERT_TRUE(PumpUntil([&] {
      tv_->GetRecordingElapsed(recording, seconds);
      return seconds >= 2;
    }));
    EXPECT_EQ(ReadMovieInt(ini, "recording", -1), 1);
    way.end(*tv_);
    EXPECT_EQ(ReadMovieInt(ini, "recording", -1), 0);
    EXPECT_GE(ReadMovieInt(ini, "duration", -1), 2);
    EXPECT_FALSE(ReadMovieString(ini, "end date", "").empty());
    EXPECT_GT(pel::testkit::ProbeDuration(file), 0.0) << "a finished file that plays";
  }
}

TEST_F(TVRecording, ARecordingAtTheSizeLimitGoesOnInANewFile) {
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "MaxRecFileSize", 1), ERROR_SUCCESS);
  info_.capturePreset = 2;
  ASSERT_EQ(tv_->StartRecording(info_), 0);
  // Another engine's TV graph in the process does not take this one's ticks.
  CAppEngine otherEngine;
  CLiveTVGraph other(otherEngine);
  const std::string first = VideoFile(".AVI");
  // The one-second timer finds the file at the limit and goes on in a new one.
  ASSERT_TRUE(PumpUntil([&] { return VideoFile(".AVI") != first; })) << first << ": " << Size(first);
  EXPECT_GE(Size(first), 1024u * 1024u);
  EXPECT_EQ(tv_->State(), kTVGraphRecording);
  const std::string second = VideoFile(".AVI");
  EXPECT_TRUE(PumpUntil([&] { return Size(second) > 100'000; })) << second;
  ASSERT_EQ(tv_->StopRecording(), 0);
  for (const std::string& f : {first, second}) {
    const auto streams = Streams(f);
    EXPECT_EQ(streams.count("video") ? streams.at("video") : "", "rawvideo") << f;
  }
}

}  // namespace
