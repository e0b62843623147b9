// Every card model records its presets as a person runs the recorder tool: the file
// decodes without a complaint, its pictures have the preset's size and rise in time, it
// holds the time asked for (to about a picture) and the suite's player plays it.
//
// The default table is a few presets per model, for every run of the tests.
// PELORIN_PRESET_TABLE=full asks for every preset the shipped files give each model: the
// presets 00 to 07 of the capture settings file its device table entry names, as the
// installer writes them for each processor class, with and without the DVD settings
// over them (each distinct recording once). Its shards run side by side, each in an
// instance and on a bus of its own, four at a time with PELORIN_PRESET_TABLE=full,
// PELORIN_PRESET_SECONDS=10, GTEST_TOTAL_SHARDS=4 and GTEST_SHARD_INDEX 0 to 3 for
// build/engine/test_engine_model_presets_test --gtest_filter='Models/*'.
#include "engine/tests/recorder_env.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"

#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

using namespace rectest;

constexpr double kFrame = 1001.0 / 30000.0;
// Each preset records kSeconds and holds that time to four pictures; PELORIN_PRESET_SECONDS
// asks for a longer run held to a single picture (the full check, "10" as a person runs it).
constexpr int kSeconds = 4;
int PresetSeconds() {
  const char* text = std::getenv("PELORIN_PRESET_SECONDS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : kSeconds;
}
double PresetTolerance() { return std::getenv("PELORIN_PRESET_SECONDS") ? 1.0 : 4.0; }

// One value of a preset key, as the installer writes it.
struct PresetValue {
  std::string name;
  bool dword = false;
  std::string value;
};

struct PresetCase {
  std::string model;  // the model key of hwsim.ini
  std::string name;   // the test's name
  std::vector<PresetValue> values;
  std::string Value(const std::string& name) const {
    for (const PresetValue& v : values)
      if (v.name == name) return v.value;
    return {};
  }
};

// A case in gtest's messages is its name.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

std::string CaseNameOf(std::string name) {
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// The models with the formats and sizes their shipped presets use.
std::vector<PresetCase> ShortTable() {
  struct Row {
    const char* model;   // the model key of hwsim.ini
    const char* format;  // the preset's FormatType
    const char* size;    // the preset's CaptureSize
  };
  static const Row kRows[] = {
      {"600TV USB", "MPEG2 Video", "720x480"}, {"600TV USB", "MPEG2 Video", "480x480"},
      {"600TV USB", "MPEG2 Video", "352x240"}, {"mini", "MPEG2 Video", "480x480"},
      {"mini", "MPEG1 Video", "352x240"},      {"1000TV", "HWMPEG2 Video", "720x480"},
      {"1000TV", "MPEG2 Video", "352x240"},    {"1500TV", "HWMPEG2 Video", "720x480"},
      {"1500TV", "MPEG1 Video", "352x240"},    {"miniHW", "HWMPEG2 Video", "720x480"},
      {"1700TV", "HWMPEG2 Video", "720x480"},  {"PX-TV432P", "HWMPEG2 Video", "720x480"},
      {"PX-TV402U", "HWMPEG2 Video", "720x480"}, {"M111", "HWMPEG2 Video", "720x480"},
      {"M775", "HWMPEG2 Video", "720x480"},
  };
  std::vector<PresetCase> cases;
  for (const Row& r : kRows)
    cases.push_back({r.model, CaseNameOf(std::string(r.model) + "_" + r.format + "_" + r.size),
                     {{"FormatType", false, r.format},
                      {"CaptureSize", false, r.size},
                      {"FrameRate", false, "29.97"},
                      {"AudioFormat", false, "MPEG-1 Layer II"},
                      {"AudioBitrate", false, "224"},
                      {"MPEGStreamType", false, "MPEG2"},
                      {"Bitrate", true, "4000"},
                      {"MaxRecFileSize", true, "0"}}});
  return cases;
}

// The presets of a capture settings file: the initial values of each key ("00" to "07"),
// and per processor class (cpu_no) the values that class changes.
using Preset = std::vector<PresetValue>;
struct CapSet {
  std::map<std::string, Preset> initial;
  std::map<int, std::map<std::string, Preset>> classes;
};

CapSet ReadCapSet(const std::string& path) {
  CapSet set;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return set;
  QXmlStreamReader r(&file);
  std::map<std::string, Preset>* section = nullptr;
  Preset* preset = nullptr;
  while (!r.atEnd()) {
    if (r.readNext() != QXmlStreamReader::StartElement) continue;
    const auto a = r.attributes();
    if (r.name() == QLatin1String("InitialParameters")) {
      section = &set.initial;
    } else if (r.name() == QLatin1String("AdaptedCpuParameters")) {
      section = &set.classes[a.value("cpu_no").toInt()];
    } else if (r.name() == QLatin1String("LiveServerParameters")) {
      section = nullptr;
    } else if (r.name() == QLatin1String("Pref")) {
      preset = section ? &(*section)[a.value("keyname").toString().toStdString()] : nullptr;
    } else if (r.name() == QLatin1String("Param") && preset) {
      preset->push_back({a.value("name").toString().toStdString(), a.value("regtype") == QLatin1String("REG_DWORD"),
                         a.value("value").toString().toStdString()});
    }
  }
  return set;
}

void Merge(Preset& into, const Preset& over) {
  for (const PresetValue& v : over) {
    auto it = std::find_if(into.begin(), into.end(), [&](const PresetValue& w) { return w.name == v.name; });
    if (it == into.end())
      into.push_back(v);
    else
      *it = v;
  }
}

// A value of the device table's section for a model ("" when there is none).
std::string DeviceTableValue(const std::string& section, const std::string& name) {
  std::ifstream in(std::string(PEL_DATA_DIR) + "/HWSET.INI", std::ios::binary);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inside = line == "[" + section + "]";
    } else if (inside && line.rfind(name + "=", 0) == 0) {
      return line.substr(name.size() + 1);
    }
  }
  return {};
}

std::string DataFile(std::string installRelative) {
  std::replace(installRelative.begin(), installRelative.end(), '\\', '/');
  return std::string(PEL_DATA_DIR) + "/" + installRelative;
}

// Values that do not change what is recorded (the preset's title and what the settings
// page lets a person do with it).
bool RecordingValue(const std::string& name) {
  return name != "Title" && name != "DoNotEdit" && name != "DisableDisplay" && name != "GhostReduction";
}

std::vector<PresetCase> FullTable() {
  std::vector<PresetCase> cases;
  for (const pel::hw::CardModel& model : pel::hw::CardModels()) {
    const std::string capSetFile = DeviceTableValue(model.tableName, "CapSetXML");
    const std::string dvdFile = DeviceTableValue(model.tableName, "CapSetXMLDVD");
    if (capSetFile.empty()) {
      std::fprintf(stderr, "%s names no capture settings file\n", model.tableName);
      continue;
    }
    const CapSet set = ReadCapSet(DataFile(capSetFile));
    const CapSet dvd = dvdFile.empty() ? CapSet{} : ReadCapSet(DataFile(dvdFile));
    if (set.initial.empty()) std::fprintf(stderr, "%s has no presets\n", capSetFile.c_str());
    std::set<std::string> seen;
    std::map<std::string, int> names;
    for (const auto& [number, classPresets] : set.classes) {
      for (const auto& [key, initial] : set.initial) {
        Preset preset = initial;
        if (auto it = classPresets.find(key); it != classPresets.end()) Merge(preset, it->second);
        std::vector<Preset> variants{preset};
        if (auto d = dvd.classes.find(0); d != dvd.classes.end())
          if (auto it = d->second.find(key); it != d->second.end()) {
            Merge(variants.emplace_back(preset), it->second);
          }
        for (const Preset& v : variants) {
          PresetCase c{model.key, {}, {}};
          std::string identity;
          for (const PresetValue& value : v)
            if (RecordingValue(value.name)) {
              c.values.push_back(value);
              identity += value.name + "=" + value.value + ";";
            }
          if (!seen.insert(identity).second) continue;
          std::string name = std::string(model.key) + "_" + c.Value("FormatType") + "_" + c.Value("CaptureSize") +
                             "_" + c.Value("Bitrate") + "k_" + c.Value("AudioBitrate") + "k";
          if (c.Value("ClosedGOP") == "1") name += "_closed";
          if (c.Value("Compliant") == "1") name += "_dvd";
          if (const int n = ++names[name]; n > 1) name += "_" + std::to_string(n);
          c.name = CaseNameOf(name);
          cases.push_back(std::move(c));
        }
      }
    }
  }
  return cases;
}

std::vector<PresetCase> Table() {
  const char* table = std::getenv("PELORIN_PRESET_TABLE");
  return table && std::string(table) == "full" ? FullTable() : ShortTable();
}

// What ffprobe reads of a file's first video stream: its size and the pictures' times in
// display order (90 kHz ticks; a picture whose packet carries no time stamp has none).
struct VideoView {
  int width = 0, height = 0;
  std::vector<long long> times;
  size_t pictures = 0;
};
VideoView ViewVideo(const std::string& path) {
  VideoView v;
  const auto size = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=width,height", "-of", "csv=p=0", path});
  std::sscanf(size.out.c_str(), "%d,%d", &v.width, &v.height);
  const auto frames = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "frame=pts", "-of", "csv=p=0", path});
  std::istringstream in(frames.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;  // ffprobe's line between two pictures
    ++v.pictures;
    if (std::isdigit(static_cast<unsigned char>(line[0]))) v.times.push_back(std::atoll(line.c_str()));
  }
  return v;
}

// Records preset 01 of a model with the given values through the recorder tool, as a
// person runs it: the card's instance, its sound device as the configuration program
// names it, and the file it leaves.
class ModelRecordingTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // The player's filters, registered in the instance as the installer does.
    std::stringstream modules(PEL_PLAYBACK_MODULES);
    for (std::string m; std::getline(modules, m, ':');) ASSERT_EQ(pel::RegisterModule(m), S_OK) << m;
    SetFolder(0);
    fs::create_directories(folders_[0]);
  }
  // The sound device named for a USB card is the configuration program's and goes with
  // the test (the tests after it find the instance as installed).
  void TearDown() override {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, pel::reg::kAudioCaptureDevice.name);
      RegCloseKey(key);
    }
    RecorderTest::TearDown();
  }
  // The file recorded ("" after a failure, which the test has been told of).
  std::string Record(const PresetCase& c, int seconds) {
    const pel::hw::CardModel* model = pel::hw::FindCardModel(c.model);
    EXPECT_TRUE(model) << c.model;
    if (!model) return {};
    std::string device;
    pel::Utf16ToUtf8(pel::hw::CaptureFriendlyName(*model), device);
    for (const auto& f : FilesIn(folders_[0])) fs::remove(f);
    EXPECT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=" + c.model + "\nChannel1=総合テレビ\n"));
    // Preset 01 holds this case's values alone, as the installer writes a preset.
    const std::string key = PresetKeyPath(device) + "\\01";
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
    for (const PresetValue& v : c.values) {
      const LSTATUS written =
          v.dword ? pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, v.name,
                                              static_cast<DWORD>(std::strtoul(v.value.c_str(), nullptr, 10)))
                  : pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, v.name, v.value);
      EXPECT_EQ(written, 0) << v.name;
    }
    // The USB card's sound is a device of its own, which the configuration program names.
    std::string sound;
    pel::Utf16ToUtf8(pel::hw::SoundFriendlyName(*model), sound);
    EXPECT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, pel::reg::kAudioCaptureDevice.name,
                                         model->soundDevice ? sound : ""),
              0);
    const auto r = pel::testkit::RunProgram({Tool("recorder/recorder"), "--device", model->tableName, "--preset", "1",
                                             "--seconds", std::to_string(seconds), "--title", c.name},
                                            Options());
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto files = FilesIn(folders_[0]);
    EXPECT_EQ(files.size(), 1u) << r.out;
    return r.exitCode == 0 && files.size() == 1 ? files[0] : std::string();
  }
  static std::string Tool(const std::string& relative) { return std::string(PEL_BINARY_DIR) + "/tools/" + relative; }
  static pel::testkit::ProgramOptions Options() {
    pel::testkit::ProgramOptions o;
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    return o;
  }
};

class ModelPresetTest : public ModelRecordingTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(ModelPresetTest, RecordsWholePicturesOfThePresetsSizeForTheTimeAsked) {
  const PresetCase& c = GetParam();
  const std::string file = Record(c, PresetSeconds());
  ASSERT_FALSE(file.empty());
  const std::string size = c.Value("CaptureSize");

  const auto decode = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.err, "") << "the file decodes to its last picture without a complaint";

  const VideoView v = ViewVideo(file);
  EXPECT_EQ(std::to_string(v.width) + "x" + std::to_string(v.height), size);
  ASSERT_FALSE(v.times.empty());
  for (size_t i = 1; i < v.times.size(); ++i)
    ASSERT_GT(v.times[i], v.times[i - 1]) << "picture " << i << " is shown after the one before";
  // The time asked for, to a picture or so: the stop ends the pictures at the request and
  // the start is the moment the recording runs.
  const double seconds = static_cast<double>(v.pictures) * kFrame;
  EXPECT_NEAR(seconds, PresetSeconds(), PresetTolerance() * kFrame) << v.pictures << " pictures";

  const auto played = pel::testkit::RunProgram({Tool("player/player"), file, "--png", Root("played.png")}, Options());
  EXPECT_EQ(played.exitCode, 0) << played.err;
}

// The luma of picture n of a file, scaled to width x height by ffmpeg's area scaler (the
// picture's own size when that is its size); empty when it cannot be read.
std::string LumaOf(const std::string& file, int n, int width, int height, const std::string& png) {
  const std::string filter = "select=eq(n\\," + std::to_string(n) + "),scale=" + std::to_string(width) + ":" +
                             std::to_string(height) + ":flags=area";
  pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", file, "-vf", filter, "-frames:v", "1", png});
  const std::string raw = pel::testkit::RootPath(fs::path(png).filename().string() + ".gray");
  const auto r = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", file, "-vf", filter, "-frames:v", "1",
                                           "-pix_fmt", "gray", "-f", "rawvideo", raw});
  return r.exitCode == 0 ? pel::testkit::ReadFile(raw) : std::string();
}

// A small preset records the whole test card scaled down, as a card's scaler delivers it:
// a picture of it is close to a picture of the full-size recording scaled to its size
// (the clock and the moving square differ between the two, and the coding), where the
// top-left corner of the card would differ everywhere. The pictures are written as PNGs
// in the build folder for a person to compare.
TEST_F(ModelRecordingTest, SmallPresetsRecordTheWholePictureScaledDown) {
  struct Case {
    const char* model;
    const char* format;  // the hardware encoder's program stream, the capture pin's software encoder
  };
  for (const Case& m : {Case{"1500TV", "HWMPEG2 Video"}, Case{"600TV USB", "MPEG2 Video"}}) {
    auto preset = [&](const char* size) {
      return PresetCase{m.model,
                        CaseNameOf(std::string(m.model) + "_" + size),
                        {{"FormatType", false, m.format},
                         {"CaptureSize", false, size},
                         {"FrameRate", false, "29.97"},
                         {"AudioFormat", false, "MPEG-1 Layer II"},
                         {"AudioBitrate", false, "224"},
                         {"MPEGStreamType", false, "MPEG2"},
                         {"Bitrate", true, "6000"},
                         {"MaxRecFileSize", true, "0"}}};
    };
    const std::string out = std::string(PEL_BINARY_DIR) + "/engine/";
    const PresetCase fullCase = preset("720x480");
    const std::string full = Record(fullCase, 2);
    ASSERT_FALSE(full.empty());
    const std::string kept = Root("full.mpg");
    fs::rename(full, kept);
    for (const char* size : {"352x240", "320x240"}) {
      const PresetCase c = preset(size);
      SCOPED_TRACE(c.name);
      int w = 0, h = 0;
      std::sscanf(size, "%dx%d", &w, &h);
      const std::string small = Record(c, 2);
      ASSERT_FALSE(small.empty());
      const std::string own = LumaOf(small, 30, w, h, out + "small_preset_" + c.name + ".png");
      const std::string reference = LumaOf(kept, 30, w, h, out + "small_preset_" + c.name + "_from_720x480.png");
      ASSERT_EQ(own.size(), static_cast<size_t>(w) * h);
      ASSERT_EQ(reference.size(), own.size());
      double difference = 0;
      for (size_t i = 0; i < own.size(); ++i)
        difference += std::abs(int{static_cast<std::uint8_t>(own[i])} - int{static_cast<std::uint8_t>(reference[i])});
      difference /= static_cast<double>(own.size());
      EXPECT_LT(difference, 4.0) << "mean luma difference from the full picture scaled down";
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<PresetCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Models, ModelPresetTest, ::testing::ValuesIn(Table()), CaseName);

// Recordings made while every processor is busy (PELORIN_LOADED_RUNS runs, as many CPU
// burners as processors unless PELORIN_BURNERS says otherwise; bench/recorder_loaded.sh
// runs it): each ends on a whole picture, the decode of every file reports nothing. Only
// correctness is checked, never a time; without the switch the test is skipped.
TEST_F(RecorderTest, RecordingsUnderLoadEndOnAWholePicture) {
  const char* runsText = std::getenv("PELORIN_LOADED_RUNS");
  if (!runsText || std::atoi(runsText) <= 0) GTEST_SKIP() << "PELORIN_LOADED_RUNS is not set";
  const int runs = std::atoi(runsText);
  const char* burnersText = std::getenv("PELORIN_BURNERS");
  const int burners = burnersText ? std::atoi(burnersText) : static_cast<int>(std::thread::hardware_concurrency());
  const char* const models[] = {"M111", "PX-TV432P", "1700TV", "1500TV", "M775"};
  SetFolder(0);
  fs::create_directories(folders_[0]);
  std::string hwsim;
  for (size_t i = 0; i < std::size(models); ++i)
    hwsim += "[Card" + std::to_string(i) + "]\nModel=" + models[i] + "\nChannel1=総合テレビ\n";
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), hwsim));
  // The burners end with the test, however it ends.
  struct Burning {
    std::vector<pid_t> pids;
    ~Burning() {
      for (const pid_t pid : pids) kill(pid, SIGKILL);
      for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
  } burning;
  for (int i = 0; i < burners; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) burning.pids.push_back(pid);
  }
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  int whole = 0;
  for (int run = 0; run < runs; ++run) {
    const pel::hw::CardModel* model = pel::hw::FindCardModel(models[run % std::size(models)]);
    ASSERT_TRUE(model);
    SCOPED_TRACE(std::string(model->key) + " run " + std::to_string(run));
    std::string device;
    pel::Utf16ToUtf8(pel::hw::CaptureFriendlyName(*model), device);
    const std::string key = PresetKeyPath(device) + "\\01";
    for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"FormatType", "HWMPEG2 Video"}, {"CaptureSize", "720x480"}, {"FrameRate", "29.97"},
             {"AudioFormat", "MPEG-1 Layer II"}, {"AudioBitrate", "224"}, {"MPEGStreamType", "MPEG2"}})
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, value), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "MaxRecFileSize", 0), 0);
    for (const auto& f : FilesIn(folders_[0])) fs::remove(f);
    const auto r = pel::testkit::RunProgram(
        {tool, "--device", model->tableName, "--preset", "1", "--seconds", "4", "--title", "loaded"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto files = FilesIn(folders_[0]);
    if (r.exitCode != 0 || files.size() != 1) continue;
    const auto decode = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", files[0], "-f", "null", "-"});
    EXPECT_EQ(decode.err, "") << "the recording ends on a whole picture";
    if (decode.exitCode == 0 && decode.err.empty()) ++whole;
  }
  std::printf("loaded runs: %d of %d ended on a whole picture (%d burners)\n", whole, runs, burners);
  EXPECT_EQ(whole, runs);
}

// The USB card without a sound device named (as after a fresh installation): a picture
// preset records the pictures alone; a sound-only preset cannot record and says so,
// leaving neither a file nor a row behind.
TEST_F(RecorderTest, TheUsbCardWithoutItsSoundDeviceRecordsPicturesAndRefusesSoundOnly) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=600TV USB\nChannel1=総合テレビ\n"));
  const std::string device = "ELSA EX-VISION 600TV USB Video Capture";
  struct Case {
    const char* format;
    const char* size;
    int exit;
    const char* streams;  // what ffprobe finds in the file ("" for no file)
  };
  const Case cases[] = {{"MPEG2 Video", "720x480", 0, "mpeg2video"}, {"Windows Media Video 9", "0x0", 1, ""}};
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    for (const auto& f : FilesIn(folders_[0])) fs::remove(f);
    Sql("DELETE FROM file_data");
    const std::string key = PresetKeyPath(device) + "\\01";
    for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"FormatType", c.format}, {"CaptureSize", c.size}, {"FrameRate", "29.97"},
             {"AudioFormat", "MPEG-1 Layer II"}, {"AudioBitrate", "128"}, {"MPEGStreamType", "MPEG2"}})
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, value), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Bitrate", 4000), 0);
    const auto r = pel::testkit::RunProgram(
        {tool, "--device", "ELSA EX-VISION 600TV USB", "--preset", "1", "--seconds", "2", "--title", "nosound"}, o);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    const auto files = FilesIn(folders_[0]);
    if (!*c.streams) {
      EXPECT_TRUE(files.empty()) << files.front();
      EXPECT_EQ(Sql("SELECT count(*) FROM file_data"), "0");
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    const auto probe = pel::testkit::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", files[0]});
    EXPECT_NE(probe.out.find(c.streams), std::string::npos) << probe.out;
    EXPECT_EQ(probe.out.find("mp2"), std::string::npos) << "no sound stream: " << probe.out;
    const auto decode = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", files[0], "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every run records into an instance of its own: the cards' hwsim.ini, the registry, the
  // database and the session bus. A run started by hand (a shard of the full table, say)
  // without one goes through scripts/test-root as ctest starts it; several such runs in
  // one build folder would otherwise share the user's registry and find no hwsim.ini.
  if (pel::InstanceRoot().empty()) {
    const std::string wrapper = std::string(PEL_DATA_DIR) + "/../scripts/test-root";
    std::vector<char*> args{const_cast<char*>(wrapper.c_str())};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execv(wrapper.c_str(), args.data());
    std::fprintf(stderr, "%s cannot be started (%s): run the test with PELORIN_ROOT set\n", wrapper.c_str(),
                 std::strerror(errno));
    return 1;
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
