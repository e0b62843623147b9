// What the tests that record on a simulated card share: the card's capture and sound
// devices in a graph of their own with a capture graph builder, presets in the registry of
// the instance, the recording object on an application engine, and ffprobe's view of a
// recorded file.
#pragma once

#include "tvengine/cap_exec.h"

#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_devices.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"
#include "tvengine/app_engine.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/fake_links.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tvtest {

using APE::CCapExec;

inline constexpr const char* kCard = "600TV USB";

struct Preset {
  std::vector<std::pair<const char*, std::string>> texts;
  std::vector<std::pair<const char*, DWORD>> numbers;
};

// ffprobe's fields of the streams and of the format ("codec_name", "width", ... and
// "format.duration").
struct Probe {
  using Fields = std::map<std::string, std::string>;
  // A field as text ("" when absent) and as a whole number (0 when absent).
  static std::string Text(const Fields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  }
  static int Number(const Fields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? 0 : std::stoi(it->second);
  }
  // The format's duration in seconds; 0 when absent.
  double Seconds() const {
    const auto it = format.find("duration");
    return it == format.end() ? 0 : std::atof(it->second.c_str());
  }
  Fields video, audio, format;
};

inline Probe ProbeFile(const std::string& file) {
  const auto r = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "flat", file});
  Probe p;
  std::stringstream lines(r.out);
  std::map<int, std::map<std::string, std::string>> streams;
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    const std::string key = line.substr(0, eq);
    if (key.rfind("streams.stream.", 0) == 0) {
      const auto dot = key.find('.', 15);
      streams[std::stoi(key.substr(15, dot - 15))][key.substr(dot + 1)] = value;
    } else if (key.rfind("format.", 0) == 0) {
      p.format[key.substr(7)] = value;
    }
  }
  for (auto& [index, fields] : streams)
    (fields["codec_type"] == "video" ? p.video : p.audio) = fields;
  return p;
}

// The format of a capture pin as its IAMStreamConfig gives it.
inline VIDEOINFOHEADER PinVideoFormat(IPin* pin) {
  VIDEOINFOHEADER v{};
  auto config = CComPtr<IAMStreamConfig>::From(pin);
  AM_MEDIA_TYPE* mt = nullptr;
  if (config && SUCCEEDED(config->GetFormat(&mt)) && mt) {
    if (mt->cbFormat >= sizeof v) std::memcpy(&v, mt->pbFormat, sizeof v);
    DeleteMediaType(mt);
  }
  return v;
}

// A graph of the simulated USB card's capture and sound devices with a capture graph
// builder, the video folder in the instance, and the recording object's engine.
class CardRecordingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_SHIFTFILE_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(pel::RegisterMediaFilters(), S_OK);
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
  }
  void SetUp() override {
    folder_ = pel::testkit::RootPath("video");
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "VideoFilePath", folder_),
              ERROR_SUCCESS);
    card_ = std::make_shared<pel::hw::CSimCard>(*pel::hw::FindCardModel(kCard), 0, 0);
    cookie_ = pel::hw::RegisterSimulatedCards({card_});
    engine_.Links().play = &play_;
  }
  void TearDown() override {
    if (graph_) SetGraphState(graph_, State_Stopped);
    capture_.Release(), sound_.Release(), builder_.Release(), graph_.Release();
    pel::hw::RemoveSimulatedCards(cookie_);
  }

  // A new graph with the card's capture and sound devices and a builder on it.
  void MakeGraph() {
    if (graph_) SetGraphState(graph_, State_Stopped);
    capture_.Release(), sound_.Release(), builder_.Release(), graph_.Release();
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    ASSERT_EQ(builder_.CoCreateInstance(CLSID_CaptureGraphBuilder2), S_OK);
    ASSERT_EQ(builder_->SetFiltergraph(graph_), S_OK);
    CComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(devices.CoCreateInstance(CLSID_SystemDeviceEnum), S_OK);
    const pel::hw::CardModel& model = *pel::hw::FindCardModel(kCard);
    std::string name;
    pel::Utf16ToUtf8(pel::hw::CaptureFriendlyName(model), name);
    ASSERT_TRUE(FindDeviceFilterByFriendlyName(devices, CLSID_VideoInputDeviceCategory, &capture_,
                                               name.c_str()));
    pel::Utf16ToUtf8(pel::hw::SoundFriendlyName(model), name);
    ASSERT_TRUE(FindDeviceFilterByFriendlyName(devices, CLSID_AudioInputDeviceCategory, &sound_,
                                               name.c_str()));
    ASSERT_EQ(graph_->AddFilter(capture_, u"Video Capture"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sound_, u"Audio Capture"), S_OK);
  }

  static void WritePreset(int n, const Preset& p) {
    char sub[8];
    std::snprintf(sub, sizeof sub, "\\%02d", n);
    const std::string key = std::string(APE::kCapturePresetKey) + sub;
    for (const auto& [name, text] : p.texts)
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, text), ERROR_SUCCESS);
    for (const auto& [name, v] : p.numbers)
      ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, name, v), ERROR_SUCCESS);
  }

  std::unique_ptr<CCapExec> Recording(int preset, const char* station) {
    RecordingChannelInfo info;
    info.preset.presetNumber = 4;
    info.preset.userStationName = station;
    info.capturePreset = preset;
    return std::make_unique<CCapExec>(info, engine_);
  }

  // Runs the graph with the recording marked started, lets wait pass the recording's
  // time, then stops the graph and ends the recording. Fatal failures stop the test.
  void RunAndEnd(CCapExec& rec, const std::function<void()>& wait) {
    ASSERT_EQ(SetGraphState(graph_, State_Running), S_OK);
    rec.MarkStart(tv_);
    wait();
    ASSERT_EQ(SetGraphState(graph_, State_Stopped), S_OK);
    rec.End();
  }

  IFilterGraph* Graph() { return graph_.Get(); }

  std::string folder_;
  std::shared_ptr<pel::hw::CSimCard> card_;
  DWORD cookie_ = 0;
  CAppEngine engine_;
  tvtest::CFakePlay play_;
  tvtest::CFakeTV tv_;
  CComPtr<IGraphBuilder> graph_;
  CComPtr<ICaptureGraphBuilder2> builder_;
  CComPtr<IBaseFilter> capture_, sound_;
};

}  // namespace tvtest
