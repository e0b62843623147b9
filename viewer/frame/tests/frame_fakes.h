// A controller for the main window's tests: it keeps a display mode, a mute state, enable
// flags, a view mode and its listeners, and records the calls the window makes; a
// recorder that answers its recording state; toolbars that record what the frame asks.
#pragma once

#include "foundation/channel_table.h"
#include "interface/null_app_controller.h"
#include "interface/null_recorder_control.h"
#include "platform/win/win_time.h"
#include "viewer/frame/main_window.h"

#include <QApplication>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class CFrameTestController final : public CNullAppController, public IEventSource {
 public:
  int GetDisplayMode() override { return mode; }
  void SetDisplayMode(int m, bool* changed) override {
    calls.push_back("SetDisplayMode " + std::to_string(m));
    const bool ok = m == DM_Closed || Notify(VE_DisplayModeChanging);
    if (ok) mode = m;
    if (changed) *changed = ok;
    if (ok) Notify(VE_DisplayModeChanged);
  }
  MUTE_STATE GetMuteState() override { return mute; }
  void SetMute(bool m) override {
    calls.push_back(m ? "SetMute 1" : "SetMute 0");
    mute = m ? MS_MuteOn : MS_MuteOff;
  }
  DWORD* GetEnableFlags() override { return noFlags ? nullptr : &flags; }
  int GetViewMode() override { return viewMode; }
  int GetSharedStateSlot() override { return viewMode == kViewModeSeveral ? slot : -1; }
  IRecorderControl* GetRecorder() override { return recorder; }
  CChannelTable* GetChannelTable() override { return channels; }
  std::vector<std::string> GetRecordingPresetTitles() override { return presets; }
  void UpdateSoundOwner(bool active, bool apply) override {
    calls.push_back(std::string("UpdateSoundOwner ") + (active ? "1" : "0") + (apply ? " 1" : " 0"));
  }
  void SetVideoWindow(HWND w) override { videoWindows.push_back(w); }
  void SetSoundMuted(bool m) override { calls.push_back(m ? "SetSoundMuted 1" : "SetSoundMuted 0"); }
  void AddListener(IEventListener* l) override { listeners.push_back(l); }
  void RemoveListener(IEventListener* l) override {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
  }
  bool Notify(DWORD code) override {
    for (IEventListener* l : std::vector<IEventListener*>(listeners))
      if (!l->OnEvent(code, this)) return false;
    return true;
  }
  bool Called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }

  int mode = 0;
  MUTE_STATE mute = MS_MuteOff;
  DWORD flags = 0x7FC;  // every display mode allowed, mute and volume
  bool noFlags = false;  // answers no enable flags at all, as a controller without engines
  int viewMode = kViewModeSingle;
  int slot = 0;
  IRecorderControl* recorder = nullptr;
  CChannelTable* channels = nullptr;
  std::vector<std::string> presets{"高画質", "標準", "長時間", "DVD"};
  std::vector<IEventListener*> listeners;
  std::vector<std::string> calls;
  std::vector<HWND> videoWindows;
};

// Sets the process-wide controller for a test's lifetime.
struct ScopedController {
  explicit ScopedController(IAppController* c) { SetAppController(c); }
  ~ScopedController() { SetAppController(nullptr); }
};

// Toolbars that keep button checks and hidden states, with one rectangle per button.
class CFakeToolbars final : public IFrameToolbars {
 public:
  bool GetButtonRect(int toolbar, int button, QRect& b, QRect& bar) override {
    b = QRect(100 + button % 10 * 20, 40, 20, 20);
    bar = QRect(100, 36 + toolbar % 10, 300, 28);
    return true;
  }
  bool IsButtonChecked(int toolbar, int button) override { return checked[{toolbar, button}]; }
  void SetButtonChecked(int toolbar, int button, bool c) override { checked[{toolbar, button}] = c; }
  void HideButton(int toolbar, int button, bool hide) override { hidden[{toolbar, button}] = hide; }
  void EnableButton(int toolbar, int button, bool e) override { enabled[{toolbar, button}] = e; }
  void Repaint(int toolbar) override { repainted.push_back(toolbar); }
  void FitBand(int) override {}
  void PressButton(int toolbar, int button) override { pressed.push_back(toolbar * 1000 + button); }
  void RefreshInfoPanel() override { ++infoRefreshes; }
  void ShowSeekSlider(bool shown) override { seekShown = shown; }
  void AdvanceTimeDisplay() override { ++advances; }
  void StartTimeDisplay() override {}
  std::map<std::pair<int, int>, bool> checked, hidden, enabled;
  std::vector<int> repainted, pressed;
  int infoRefreshes = 0, advances = 0;
  bool seekShown = false;
};

// A TV view that records what the display modes ask of it.
class CFakeView final : public IFrameView {
 public:
  QWidget* ShowMode(int p) override {
    pane = p;
    return nullptr;
  }
  void ShowInfoBar(int show) override { infoBarShown = show != 0; }
  void ShowProgramList(int show) override { programListShown = show != 0; }
  bool InfoBarFlag() override { return infoBarFlag; }
  bool ProgramListFlag() override { return programListFlag; }
  void LaunchZenvo(const std::string& arguments) override { launched.push_back(arguments); }
  void RefreshProgramList() override { ++listRefreshes; }
  int pane = 0;
  bool infoBarShown = false, programListShown = false;
  bool infoBarFlag = true, programListFlag = false;
  std::vector<std::string> launched;
  int listRefreshes = 0;
};

// A listener that refuses display-mode changes while refuse is set.
class CRefusingListener final : public IEventListener {
 public:
  bool OnEvent(DWORD code, IEventSource*) override { return !(refuse && code == VE_DisplayModeChanging); }
  bool refuse = false;
};

// A recorder control that answers its recording state, elapsed time and enable flags.
class CFakeRecorderControl final : public CNullRecorderControl {
 public:
  int StartCapture(const RecordRequest&, bool, bool) override { return 0; }
  int StopCapture() override {
    ++stops;
    recording = false;
    return 0;
  }
  bool IsMPEG2ProgramStream() override { return true; }
  void IsRecording(bool* r, COleDateTimeSpan* e) override {
    if (r) *r = recording;
    if (e) *e = COleDateTimeSpan(elapsedMinutes / (24.0 * 60));
  }
  DWORD* EnableFlags() override { return &flags; }
  bool IsCaptureRunning() override { return recording; }
  bool recording = false;
  double elapsedMinutes = 0;
  DWORD flags = 1u << EFT_Channel;
  int stops = 0;
};

// A channel table over a fixed station list.
class CFixedChannelTable final : public CChannelTable {
 public:
  explicit CFixedChannelTable(std::vector<CStationRecord> stations)
      : CChannelTable(nullptr, nullptr), stations_(std::move(stations)) {}
  const std::vector<CStationRecord>* GetStations() const override { return &stations_; }
  DWORD GetCurrentIndex(int* index) const override {
    *index = current;
    return current >= 0 && current < static_cast<int>(stations_.size()) ? 0 : 3;
  }
  int current = 0;

 private:
  std::vector<CStationRecord> stations_;
};
