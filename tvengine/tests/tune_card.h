// A simulated card in a real filter graph for the tuning engines' tests: the card's
// capture filter joins a graph (bringing its tuner, crossbar and TV audio along), a
// capture graph builder is set on it, and the stand-in TV graph hands out the builder
// and the capture filter and finds device interfaces upstream of the capture filter as
// the TV graph does. The install folder gets the tables and helper libraries a test asks for.
#pragma once

#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/graph.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_card.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/paths.h"
#include "testkit/testkit.h"
#include "tvengine/tests/fake_live_tv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tvtest {

class CCardLiveTV final : public CFakeLiveTV {
 public:
  HRESULT FindDeviceInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!builder || !capture) return E_FAIL;
    return builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture, iid, out);
  }
  // The FM selection puts the tuner into radio mode, as the TV graph's does.
  HRESULT SelectInput(INPUT_TYPE type, LONG value, bool force) override {
    CFakeLiveTV::SelectInput(type, value, force);
    CComPtr<IAMTVTuner> tuner;
    if (type != Input_FM || FAILED(FindDeviceInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner))))
      return selectResult;
    tuner->put_Mode(AMTUNER_MODE_FM_RADIO);
    return selectResult;
  }
};

struct SimCardGraph {
  explicit SimCardGraph(const char* model = "1500TV") {
    card = std::make_shared<pel::hw::CSimCard>(*pel::hw::FindCardModel(model), 0, 0);
    card->AddTvStation(1, "総合");
    card->AddTvStation(3, "教育");
    card->AddFmStation(8250, "ＦＭ");
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    EXPECT_EQ(pel::CreateCaptureGraphBuilder(ICaptureGraphBuilder2::kIid, reinterpret_cast<void**>(&builder)), S_OK);
    EXPECT_EQ(pel::hw::CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture)), S_OK);
    if (!graph || !builder || !capture) return;
    EXPECT_EQ(builder->SetFiltergraph(graph), S_OK);
    EXPECT_EQ(graph->AddFilter(capture, u"Video Capture"), S_OK);
    tv.builder = builder;
    tv.capture = capture;
    // The capture device's name as the TV graph holds it: the model and the platform's suffix.
    tv.deviceName = std::string(pel::hw::FindCardModel(model)->tableName) + " Video Capture";
  }
  ~SimCardGraph() {
    tv.builder = nullptr;
    tv.capture = nullptr;
  }
  std::shared_ptr<pel::hw::CSimCard> card;
  CComPtr<IGraphBuilder> graph;
  CComPtr<ICaptureGraphBuilder2> builder;
  CComPtr<IBaseFilter> capture;
  CCardLiveTV tv;
};

// The install folder with the file written (or copied from a built module).
inline std::filesystem::path InstallFolder() {
  return pel::EnsureFolderPath(pel::Folder::Install);
}
inline void InstallFile(const std::string& name, const std::string& text) {
  ASSERT_TRUE(pel::testkit::WriteFile((InstallFolder() / name).string(), text));
}
inline void InstallModule(const std::string& built) {
  std::error_code ec;
  const std::filesystem::path from(built);
  std::filesystem::copy_file(from, InstallFolder() / from.filename(), std::filesystem::copy_options::overwrite_existing,
                             ec);
  ASSERT_FALSE(ec) << ec.message();
}

}  // namespace tvtest
