// What the TV view's tests share: a main-window site and a controller that record what
// the view asks of them, a channel table of fixed stations, and a way to read a value
// from the page.
#pragma once

#include "foundation/channel_table.h"
#include "interface/null_app_controller.h"
#include "interface/null_recorder_control.h"
#include "interface/play_graph.h"
#include "testkit/pump.h"
#include "viewer/tvview/osd_host.h"
#include "viewer/tvview/tv_view_site.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvtest {

class CFixedChannels final : public CChannelTable {
 public:
  CFixedChannels() : CChannelTable(nullptr, nullptr) {}
  const std::vector<CStationRecord>* GetStations() const override { return &stations; }
  DWORD SelectIndex(int i) override {
    if (i < 0 || i >= static_cast<int>(stations.size())) return kChannelNoStation;
    current = i;
    return 0;
  }
  DWORD GetCurrentIndex(int* i) const override {
    if (current < 0) return kChannelNoStation;
    *i = current;
    return 0;
  }
  std::vector<CStationRecord> stations;
  int current = -1;
};

// A recorder that records what is asked of it.
class CFakeRecorder final : public CNullRecorderControl {
 public:
  int StartPreview(bool single, HWND owner) override {
    calls.push_back(std::string("StartPreview ") + (single ? "1 " : "0 ") + (owner ? "owner" : "main"));
    lastOwner = owner;
    return 0;
  }
  void StopGraph() override { calls.push_back("StopGraph"); }
  bool IsMPEG2ProgramStream() override { return true; }
  void IsRecording(bool* r, COleDateTimeSpan* e) override {
    *r = recording;
    if (e) *e = COleDateTimeSpan(recording ? elapsedDays : 0.0);
  }
  DWORD* EnableFlags() override { return &flags; }
  int GetDeviceStatus() override { return deviceStatus; }
  void SetVideoWindow(const VideoSize& s) override {
    calls.push_back("SetVideoWindow " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  HWND GetVideoOwner() override { return videoOwner; }
  void LayoutVideo() override { calls.push_back("LayoutVideo"); }
  bool IsCaptureRunning() override { return recording; }

  bool recording = false;
  double elapsedDays = 0;
  int deviceStatus = 0;
  HWND videoOwner = nullptr;
  HWND lastOwner = nullptr;
  DWORD flags = 0;
  std::vector<std::string> calls;
};

class CFakePlayer final : public IPlayGraph {
 public:
  HRESULT OpenContents(const std::vector<DWORD>&, bool) override { return E_NOTIMPL; }
  PlayGraphState State() override { return state; }
  DWORD GetCurrentEntry() override { return entry; }
  std::string GetTitle() override { return title; }
  int GetFFLevel() override { return ff; }
  int GetREWLevel() override { return rew; }
  void GetPosition(REFERENCE_TIME* p) override { *p = position; }
  void GetDuration(REFERENCE_TIME* d) override { *d = duration; }
  PlayGraphState state = PS_Unknown;
  REFERENCE_TIME position = 0, duration = 0;
  DWORD entry = 0;
  std::string title;
  int ff = 0, rew = 0;
};

class CRecordingController : public CNullAppController {
 public:
  CChannelTable* GetChannelTable() override { return channels; }
  IRecorderControl* GetRecorder() override { return recorder; }
  IPlayGraph* GetPlayGraph() override { return player; }
  int GetDisplayMode() override { return displayMode; }
  MUTE_STATE GetMuteState() override { return mute; }
  int GetVolume() override { return volume; }
  void SetVideoWindow(HWND w) override {
    videoWindows.push_back(w);
    if (onVideoWindow) onVideoWindow(w);
  }
  void SelectDisplaySetting(int i) override { profiles.push_back(i); }
  int GetViewMode() override { return viewMode; }

  CChannelTable* channels = nullptr;
  IRecorderControl* recorder = nullptr;
  IPlayGraph* player = nullptr;
  int displayMode = DM_FullScreen;
  MUTE_STATE mute = MS_MuteOff;
  int volume = 5000;
  int viewMode = kViewModeSingle;
  std::vector<HWND> videoWindows;
  std::vector<int> profiles;
  std::function<void(HWND)> onVideoWindow;
};

class CRecordingSite final : public ITVViewSite {
 public:
  IAppController* Controller() override { return controller; }
  QWidget* MainWidget() override { return main; }
  void PostCommand(int id) override { commands.push_back(id); }
  void StartWindowDrag(const QPoint&) override { ++drags; }
  void OpenContextMenu(const QPoint&) override { ++menus; }
  int ControlBarHeight() override { return controlBar; }
  int RecordingQuality() override { return 1; }
  int PlannedRecordingMinutes() override { return plannedMinutes; }
  void SetChannel(DWORD input, DWORD channel) override { calls.push_back("SetChannel " + std::to_string(input) + " " + std::to_string(channel)); }
  void PlayVideo(DWORD id, bool head) override { calls.push_back("PlayVideo " + std::to_string(id) + (head ? " 1" : " 0")); }
  void SwitchOSDOption(LONG row, LONG item) override {
    calls.push_back("SwitchOSDOption " + std::to_string(row) + " " + std::to_string(item));
  }

  IAppController* controller = nullptr;
  QWidget* main = nullptr;
  int controlBar = 0;
  int plannedMinutes = -1;
  int drags = 0, menus = 0;
  std::vector<int> commands;
  std::vector<std::string> calls;
};

// The value of a script expression in the page (after every call sent before it).
inline QVariant Js(QWebEnginePage* page, const QString& expression) {
  QVariant out;
  bool done = false;
  QEventLoop loop;
  page->runJavaScript(expression, [&](const QVariant& v) {
    out = v;
    done = true;
    loop.quit();
  });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  EXPECT_TRUE(done) << "the page did not answer " << expression.toStdString();
  return out;
}

// Waits until the page is attached (its functions may be called).
inline bool WaitAttached(COSDHost& host) {
  if (host.IsAttached()) return true;
  QSignalSpy spy(&host, &COSDHost::pageAttached);
  return spy.wait(30000) || host.IsAttached();
}

// Waits until the bridge has installed window.external.
inline bool WaitBridge(COSDHost& host) {
  for (int i = 0; i < 200; ++i) {
    if (Js(host.Page(), QStringLiteral("typeof window.external.SetChannel === 'function'")).toBool()) return true;
    QEventLoop l;
    QTimer::singleShot(50, &l, &QEventLoop::quit);
    l.exec();
  }
  return false;
}

// Processes events until pred holds (or a generous bound passes).
template <typename P>
bool Until(P pred, int maxMs = 20000) {
  return pel::testkit::LoopUntil(pred, maxMs, 20);
}

}  // namespace tvtest

// The tests' main: the browser engine's switches, then the application.
#define TVVIEW_TEST_MAIN()                                 \
  int main(int argc, char** argv) {                        \
    COSDHost::PrepareWebEngine();                          \
    QApplication app(argc, argv);                          \
    ::testing::InitGoogleTest(&argc, argv);                \
    return RUN_ALL_TESTS();                                \
  }
