// Ten seconds recorded by recformat (a process of its own) on simulated cards, one preset of
// each MPEG kind, all at once. While each records, this process reads the length the File
// Writer publishes and checks it never runs ahead of the bytes on disk; afterwards ffprobe
// must find MPEG video and MPEG audio with the preset's size, frame rate and bit rates, and
// ffmpeg must decode the file without a complaint.
#include "engine/tests/card_test_setup.h"
#include "interface/record_settings.h"

#include "muxlab/file/shared_file_length.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using pel::testkit::RunProgram;
using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;

struct Kind {
  const char* what;
  const char* model;
  const char* codec;
  const char* size;
  DWORD bitrate, peak;     // kbit/s as the preset stores them
  const char* audioKbps;
  const char* streamType;
  const char* videoCodec;  // what ffprobe names
};

// Constant-rate presets: the stream must declare the preset's rate (as its bit rate, or as
// its buffer model's ceiling). The card presets ask for 720x480 MPEG-2 at 9 Mbit/s and
// 224 kbit/s sound. The hardware stream kind is an "HWMPEG1 Video" preset, which goes
// through the system-stream multiplexer, with the MPEG-2 stream type the M111 is set to.
const Kind kKinds[] = {
    {"software MPEG-1", "mini", "MPEG1 Video", "352x240", 1150, 1150, "224", "MPEG1", "mpeg1video"},
    {"software MPEG-2", "mini", "MPEG2 Video", "352x480", 3000, 3000, "192", "MPEG2", "mpeg2video"},
    {"1500TV card", "1500TV", "HWMPEG2 Video", "720x480", 9000, 9000, "224", "MPEG2", "mpeg2video"},
    {"1000TV card", "1000TV", "HWMPEG2 Video", "720x480", 9000, 9000, "224", "MPEG2", "mpeg2video"},
    {"M775 card", "M775", "HWMPEG2 Video", "720x480", 9000, 9000, "224", "MPEG2", "mpeg2video"},
    {"1700TV card", "1700TV", "HWMPEG2 Video", "720x480", 9000, 9000, "224", "MPEG2", "mpeg2video"},
    {"hardware stream", "M111", "HWMPEG1 Video", "720x480", 9000, 9000, "224", "MPEG2", "mpeg2video"},
    // An "HWMPEG2 Video" preset on a card without a format of its own: the elementary
    // streams are joined by Multiplexer2.
    {"hardware stream, joined", "M111", "HWMPEG2 Video", "720x480", 9000, 9000, "224", "MPEG2", "mpeg2video"},
};

std::string DeviceName(const char* model) {
  std::string name;
  pel::Utf16ToUtf8(pel::hw::CaptureFriendlyName(*pel::hw::FindCardModel(model)), name);
  return name;
}

std::vector<std::string> ModuleArguments() {
  std::vector<std::string> args;
  std::stringstream modules(PEL_FILTER_MODULES);
  for (std::string m; std::getline(modules, m, ':');) {
    args.push_back("--module");
    args.push_back(m);
  }
  return args;
}

// key=value lines of ffprobe's flat output.
std::map<std::string, std::string> Probe(const std::string& file) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "flat", file});
  std::map<std::string, std::string> v;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    v[line.substr(0, eq)] = value;
  }
  return v;
}

// The stream index ffprobe gave the stream of that codec type, or -1.
int StreamOf(const std::map<std::string, std::string>& p, const std::string& type) {
  for (int i = 0; i < 4; ++i) {
    const auto it = p.find("streams.stream." + std::to_string(i) + ".codec_type");
    if (it != p.end() && it->second == type) return i;
  }
  return -1;
}

std::string Get(const std::map<std::string, std::string>& p, int stream, const std::string& key) {
  const auto it = p.find("streams.stream." + std::to_string(stream) + "." + key);
  return it == p.end() ? std::string() : it->second;
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cardtest::InstallHelperLibraries());
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                           pel::testkit::RootPath("install")),
              ERROR_SUCCESS);
    std::string ini;
    int n = 0;
    for (const char* model : {"mini", "1500TV", "1000TV", "M775", "1700TV", "M111"})
      ini += "[Card" + std::to_string(n++) + "]\nModel=" + model + "\nChannel1=総合テレビ\n";
    ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), ini));
  }
};

TEST_F(Recording, EachMpegKindRecordsTenSecondsThatPeersRead) {
  const int kSeconds = 10;
  struct Run {
    const Kind* kind;
    std::string device, base;
    int preset;
    pel::testkit::ProgramResult result;
    std::atomic<bool> done{false};
    std::atomic<int> ahead{0}, published{0};
  };
  std::vector<std::unique_ptr<Run>> runs;
  std::map<std::string, int> presetsOf;
  for (const Kind& k : kKinds) {
    auto run = std::make_unique<Run>();
    run->kind = &k;
    run->device = DeviceName(k.model);
    run->preset = presetsOf[run->device]++;
    run->base = pel::testkit::RootPath("rec_" + std::to_string(runs.size()));
    char index[8];
    std::snprintf(index, sizeof index, "\\%02d", run->preset);
    const std::string key = PresetKeyPath(run->device) + index;
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, key, "FormatType", k.codec), ERROR_SUCCESS);
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, key, "CaptureSize", k.size), ERROR_SUCCESS);
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, key, "FrameRate", "29.97"), ERROR_SUCCESS);
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, key, "Bitrate", k.bitrate), ERROR_SUCCESS);
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, key, "PeakBps", k.peak), ERROR_SUCCESS);
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, key, "AudioBitrate", k.audioKbps), ERROR_SUCCESS);
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, key, "AudioFormat", "48KHz, 16bit Stereo"), ERROR_SUCCESS);
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, key, "MPEGStreamType", k.streamType), ERROR_SUCCESS);
    runs.push_back(std::move(run));
  }

  // recformat --list shows every preset.
  std::vector<std::string> list = {PEL_RECFORMAT};
  for (auto& a : ModuleArguments()) list.push_back(a);
  list.push_back("--list");
  const auto listed = RunProgram(list);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  for (const auto& run : runs)
    EXPECT_NE(listed.out.find(run->device + "\t" + std::to_string(run->preset) + "\t" + run->kind->codec + "\t" +
                              run->kind->size),
              std::string::npos)
        << listed.out;

  std::vector<std::thread> threads;
  for (auto& r : runs) {
    Run* run = r.get();
    threads.emplace_back([run, kSeconds] {
      std::vector<std::string> argv = {PEL_RECFORMAT};
      for (auto& a : ModuleArguments()) argv.push_back(a);
      for (const std::string& a : {std::string("--device"), run->device, std::string("--preset"),
                                   std::to_string(run->preset), std::string("--seconds"), std::to_string(kSeconds),
                                   run->base})
        argv.push_back(a);
      pel::testkit::ProgramOptions o;
      o.timeout = std::chrono::seconds(90);
      run->result = RunProgram(argv, o);
      run->done = true;
    });
    // The reader: the published length against the file's bytes, while it grows.
    threads.emplace_back([run] {
      const std::string file = run->base + ".MPG";
      CSharedFileLength length;
      while (!run->done) {
        if (!length.IsOpen()) length.Open(file);
        ULONGLONG published = 0;
        if (length.IsOpen() && SUCCEEDED(length.Read(&published)) && published > 0) {
          std::error_code ec;
          const auto onDisk = std::filesystem::file_size(file, ec);
          ++run->published;
          if (!ec && published > onDisk) ++run->ahead;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  for (auto& t : threads) t.join();

  for (const auto& run : runs) {
    const Kind& k = *run->kind;
    SCOPED_TRACE(k.what);
    ASSERT_EQ(run->result.exitCode, 0) << run->result.err << run->result.out;
    const std::string file = run->base + ".MPG";
    EXPECT_NE(run->result.out.find("path\t" + file), std::string::npos) << run->result.out;
    EXPECT_GT(run->published, 5) << "the length was published while the file grew";
    EXPECT_EQ(run->ahead, 0) << "the published length ran ahead of the bytes on disk";

    const auto p = Probe(file);
    const int v = StreamOf(p, "video"), a = StreamOf(p, "audio");
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(Get(p, v, "codec_name"), k.videoCodec);
    const std::string size = Get(p, v, "width") + "x" + Get(p, v, "height");
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(Get(p, v, "r_frame_rate"), "30000/1001");
    EXPECT_EQ(Get(p, a, "codec_name"), "mp2");
    EXPECT_EQ(Get(p, a, "sample_rate"), "48000");
    const double audio = std::atof(Get(p, a, "bit_rate").c_str()) / 1000.0;
    EXPECT_NEAR(audio, std::atof(k.audioKbps), std::atof(k.audioKbps) * 0.1);
    std::string declared = Get(p, v, "bit_rate");
    if (declared.empty() || declared == "N/A") declared = Get(p, v, "side_data_list.side_data.0.max_bitrate");
    EXPECT_NEAR(std::atof(declared.c_str()) / 1000.0, k.bitrate, k.bitrate * 0.1) << declared;
    const double seconds = std::atof(p.count("format.duration") ? p.at("format.duration").c_str() : "0");
    EXPECT_GT(seconds, kSeconds * 0.8);
    EXPECT_LT(seconds, kSeconds * 1.2);
    // And what it holds is never more than the declared rate allows.
    const double total = std::atof(p.count("format.size") ? p.at("format.size").c_str() : "0") * 8 / 1000.0;
    EXPECT_LT(total / seconds, (k.peak + std::atof(k.audioKbps)) * 1.1);

    const auto decode = RunProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "") << "ffmpeg found damage; the recording said:\n" << run->result.err << run->result.out;
  }
}

}  // namespace
