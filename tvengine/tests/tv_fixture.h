// What the live TV graph's tests share: the simulated cards registered for the system
// device enumerator, a small device table in the install folder with the cards' helper
// libraries beside it, the suite's renderer and decoder registered from their modules, an
// offscreen owner window, and an application engine wired with a real video display and
// TV graph. A listener records the engine's notifications; a small play-graph stand-in
// records the refreshes of the playback flags.
#pragma once

#include "engine/tests/card_test_setup.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/paths.h"
#include "testkit/playback_checks.h"
#include "testkit/testkit.h"
#include "tvengine/tv_graph.h"
#include "tvengine/video_display.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace tvgraphtest {

using namespace pelsetup2;
using pel::hw::CSimCard;
using pel::testkit::Pump;

// Pumps until the condition holds, at most fifteen seconds.
template <typename F>
bool PumpUntil(F&& done) {
  return pel::testkit::PumpUntil(done, 15000);
}

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "tvgraph_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Once per program: COM on this thread, the system filters, the renderer and decoder
// modules, the helper libraries in the install folder.
inline void SetUpProcess() {
  static bool done = [] {
    App();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(pel::RegisterSystemFilters(), S_OK);
    EXPECT_EQ(pel::RegisterModule(PEL_VELVIEW_MODULE), S_OK);
    EXPECT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
    EXPECT_TRUE(cardtest::InstallHelperLibraries());
    return true;
  }();
  (void)done;
}

inline std::string TablePath() { return (pel::FolderPath(pel::Folder::Install) / "HWSET.INI").string(); }

// A device table of ASCII text (the same in either encoding).
inline void WriteTable(const std::string& text) { ASSERT_TRUE(pel::testkit::WriteFile(TablePath(), text)); }

inline const char* kTable =
    "[Default TVBoard]\n"
    "CATVMin=20\nCATVMax=40\n"
    "[ELSA EX-VISION 1500TV]\n"
    "AntennaMin=2\nAntennaMax=12\nTVAudioDual=64\nVPAWait=0\nHelperDll=AverHelper1500.so\n"
    "[ELSA EX-VISION 1000TV]\n"
    "VPAWait=0\nHelperDll=AverHelper1000.so\n"
    "[ELSA EX-VISION mini]\n"
    "VPAWait=0\nHelperDll=AverHelperMini.so\nAudioOutput=ANALOG\nForceTuning=1\n";

struct NotifyLog {
  std::vector<DWORD> codes;
  AppEngineListener fn = [this](DWORD code, CAppEngine*) {
    codes.push_back(code);
    return true;
  };
  int Count(DWORD code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

class CFakePlayLink final : public IPlayGraphLink {
 public:
  bool HasGraph() const override { return hasGraph; }
  void RefreshStoppedFlags(bool clearPause) override { refreshes.push_back(clearPause); }
  void SetSinglePlayList(const std::string& pathBase) override { playList = pathBase; }
  bool hasGraph = false;
  std::vector<bool> refreshes;
  std::string playList;
};

// An engine with a video display and a TV graph on the simulated cards of the models
// given (in that order); Initialize reads kTable unless the test wrote another.
class TVGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    window_ = std::make_unique<QWidget>();
    window_->resize(320, 240);
    window_->show();
  }
  void TearDown() override {
    tv_.reset();
    display_.reset();
    engine_.reset();
    if (cookie_) pel::hw::RemoveSimulatedCards(cookie_);
    cookie_ = 0;
    window_.reset();
  }
  // A fresh machine for the next case of a table.
  void Reset() {
    TearDown();
    cards_.clear();
    log_.codes.clear();
    play_ = CFakePlayLink{};
    SetUp();
  }
  void Cards(std::initializer_list<const char*> models) {
    int number = 0;
    for (const char* m : models) {
      auto card = std::make_shared<CSimCard>(*pel::hw::FindCardModel(m), 0, number++);
      card->AddTvStation(1, "Station One");
      card->AddTvStation(13, "Station Thirteen");
      cards_.push_back(card);
    }
    cookie_ = pel::hw::RegisterSimulatedCards(cards_);
  }
  // The engine, display and TV graph; withDisplay false leaves the display out.
  void Make(bool withDisplay = true) {
    engine_ = std::make_unique<CAppEngine>();
    engine_->AddListener(&log_.fn);
    engine_->Links().play = &play_;
    if (withDisplay) {
      display_ = std::make_unique<CEngineVideoDisplay>(*engine_);
      engine_->SetVideoDisplay(display_.get());
      engine_->Links().display = display_.get();
      display_->Start();
      display_->SetOwnerWindow(static_cast<LONG>(window_->winId()));
    }
    tv_ = std::make_unique<CLiveTVGraph>(*engine_);
    engine_->SetTVGraph(tv_.get());
    engine_->Links().tv = tv_.get();
    tv_->Picture().SetSleeper([](DWORD) {});
  }
  void Init(const char* table = kTable) {
    WriteTable(table);
    tv_->Initialize(TablePath());
  }
  CComPtr<IVideoRendererControl> Renderer() {
    CComPtr<IVideoRendererControl> c;
    CComPtr<IGraphBuilder> g;
    if (tv_->Graph()) tv_->Graph()->QueryInterface(IGraphBuilder::kIid, reinterpret_cast<void**>(&g));
    if (display_ && g) display_->FindRenderer(g, &c);
    return c;
  }
  DWORD Frames() {
    DWORD n = 0;
    if (auto c = Renderer()) c->GetFrameCount(&n);
    return n;
  }
  OAFilterState GraphState() {
    CComPtr<IMediaControl> mc;
    OAFilterState s = -1;
    if (tv_->Graph() && SUCCEEDED(tv_->Graph()->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&mc))))
      mc->GetState(1000, &s);
    return s;
  }

  std::unique_ptr<QWidget> window_;
  std::vector<std::shared_ptr<CSimCard>> cards_;
  DWORD cookie_ = 0;
  NotifyLog log_;
  CFakePlayLink play_;
  std::unique_ptr<CAppEngine> engine_;
  std::unique_ptr<CEngineVideoDisplay> display_;
  std::unique_ptr<CLiveTVGraph> tv_;
};

inline DWORD Bit(int n) { return 1u << n; }

}  // namespace tvgraphtest
