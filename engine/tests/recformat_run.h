// What the tests that record with recformat (a process of its own) share: a preset
// written into the registry of the instance, the command line with the filter modules, and
// ffprobe's view of the file.
#pragma once

#include "interface/record_settings.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace rectest {

using pel::reg::kProductKey;
inline constexpr const char* kCardName = "ELSA EX-VISION mini Video Capture";

// One preset of the simulated card: texts and numbers by value name.
struct PresetValues {
  std::map<std::string, std::string> texts;
  std::map<std::string, DWORD> numbers;
};

// The card in hwsim.ini, the Layer-3 library in the installation folder, the folder in
// "InstallPath".
inline void SetUpInstance() {
  const auto install = pel::EnsureFolderPath(pel::Folder::Install);
  ASSERT_FALSE(install.empty());
  std::error_code ec;
  std::filesystem::copy_file(PEL_LAYER3_LIBRARY, install / "velmp3f.so", ec);
  ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, install.string()),
            ERROR_SUCCESS);
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=mini\nChannel1=総合テレビ\n"));
}

inline void WritePreset(int number, const PresetValues& values) {
  char index[8];
  std::snprintf(index, sizeof index, "\\%02d", number);
  const std::string key = PresetKeyPath(kCardName) + index;
  for (const auto& [name, text] : values.texts)
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, text), ERROR_SUCCESS) << name;
  for (const auto& [name, number] : values.numbers)
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, name, number), ERROR_SUCCESS) << name;
}

// recformat with the modules of the counters and the AVI writer.
inline std::vector<std::string> RecformatCommand(std::vector<std::string> arguments) {
  std::vector<std::string> command = {PEL_RECFORMAT};
  std::stringstream modules(PEL_FILTER_MODULES);
  for (std::string m; std::getline(modules, m, ':');) {
    command.push_back("--module");
    command.push_back(m);
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// key=value of recformat's "key<TAB>value" lines.
inline std::map<std::string, std::string> Answers(const std::string& out) {
  std::map<std::string, std::string> v;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (const auto tab = line.find('\t'); tab != std::string::npos) v[line.substr(0, tab)] = line.substr(tab + 1);
  return v;
}

// ffprobe's streams: for each stream index, its fields.
using Streams = std::vector<std::map<std::string, std::string>>;
inline Streams ProbeStreams(const std::string& file) {
  auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_streams", "-of", "flat", file});
  Streams streams;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // streams.stream.N.key="value"
    if (line.rfind("streams.stream.", 0) != 0) continue;
    const auto dot = line.find('.', 15);
    const auto eq = line.find('=');
    if (dot == std::string::npos || eq == std::string::npos) continue;
    const size_t index = std::stoul(line.substr(15, dot - 15));
    if (streams.size() <= index) streams.resize(index + 1);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    streams[index][line.substr(dot + 1, eq - dot - 1)] = value;
  }
  return streams;
}

// The first stream of that codec type, or null.
inline const std::map<std::string, std::string>* StreamOf(const Streams& streams, const std::string& type) {
  for (const auto& s : streams)
    if (s.count("codec_type") && s.at("codec_type") == type) return &s;
  return nullptr;
}

inline std::string Field(const std::map<std::string, std::string>* stream, const std::string& key) {
  if (!stream || !stream->count(key)) return {};
  return stream->at(key);
}

// "30000/1001" as a number; 0 for text that is none.
inline double Rate(const std::string& fraction) {
  const auto slash = fraction.find('/');
  const double n = std::atof(fraction.substr(0, slash).c_str());
  const double d = slash == std::string::npos ? 1 : std::atof(fraction.substr(slash + 1).c_str());
  return d > 0 ? n / d : 0;
}

inline pel::testkit::ProgramOptions Within(int seconds, bool mergeErrors = false) {
  pel::testkit::ProgramOptions o;
  o.timeout = std::chrono::seconds(seconds);
  o.mergeErrors = mergeErrors;
  return o;
}

// What ffmpeg says while it decodes the whole file ("" when it decodes cleanly).
inline std::string DecodeComplaints(const std::string& file) {
  auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"},
                                    Within(120, true));
  return r.exitCode == 0 ? r.out : "exit " + std::to_string(r.exitCode) + ": " + r.out;
}

}  // namespace rectest
