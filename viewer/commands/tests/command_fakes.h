// A fake main window, controller, recorder, player, channel table and launcher for the
// command tests: each writes one line per call into one shared journal, in order.
#pragma once

#include "foundation/channel_table.h"
#include "foundation/record_request.h"
#include "interface/null_app_controller.h"
#include "interface/null_recorder_control.h"
#include "interface/play_graph.h"
#include "viewer/commands/command_host.h"
#include "viewer/commands/commands.h"
#include "viewer/commands/launcher.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct Journal {
  std::vector<std::string> lines;
  void Add(std::string line) { lines.push_back(std::move(line)); }
  std::string Joined() const {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "; ") + l;
    return out;
  }
};

inline const char* PaneName(WindowPane p) {
  switch (p) {
    case WindowPane::CaptionBar: return "CaptionBar";
    case WindowPane::PinP: return "PinP";
    case WindowPane::InfoBar: return "InfoBar";
    case WindowPane::ProgramList: return "ProgramList";
    case WindowPane::RecOSD: return "RecOSD";
    case WindowPane::TopMost: return "TopMost";
    case WindowPane::AutoHide: return "AutoHide";
  }
  return "?";
}

inline const char* ActionName(WindowAction a) {
  switch (a) {
    case WindowAction::RepaintToolbar: return "Repaint";
    case WindowAction::InvalidateTVView: return "InvalidateTVView";
    case WindowAction::UpdateLayout: return "UpdateLayout";
    case WindowAction::TileWindows: return "Tile";
    case WindowAction::ShowAbout: return "About";
    case WindowAction::KillInactivityTimer: return "KillInactivity";
    case WindowAction::RestartInactivityTimer: return "RestartInactivity";
    case WindowAction::ApplyPreferences: return "ApplyPreferences";
  }
  return "?";
}

class CFakeRecorderControl final : public CNullRecorderControl {
 public:
  explicit CFakeRecorderControl(Journal* j) : j_(j) {}
  int StartCapture(const RecordRequest& r, bool single, bool main) override {
    j_->Add("StartCapture quality " + std::to_string(r.quality) + " station " + r.station.station_name +
            " language " + std::to_string(r.tvLanguage) + (single ? " single" : " several") +
            (main ? " main" : ""));
    last = r;
    if (startAnswer == 0) recording = true;
    return startAnswer;
  }
  int StopCapture() override {
    j_->Add("StopCapture");
    recording = false;
    return stopAnswer;
  }
  bool IsMPEG2ProgramStream() override { return programStream; }
  void IsRecording(bool* r, COleDateTimeSpan* elapsed) override {
    if (r) *r = recording;
    if (elapsed) *elapsed = recording ? elapsedSpan : COleDateTimeSpan();
  }
  void SetTVLanguage(DWORD c) override { j_->Add("SetTVLanguage " + std::to_string(c)); }
  DWORD GetTVLanguage() override { return tvLanguage; }
  int GetCurrentTVLangMode() override { return currentLangMode; }
  DWORD* EnableFlags() override { return &flags; }
  void GetRecordStartTime(COleDateTime& start) override { start = recording ? COleDateTime(startTime) : COleDateTime(); }
  bool IsCaptureRunning() override { return recording; }
  void SetLock(bool l) override { locked = l; }
  bool IsLocked() override { return locked; }

  DWORD flags = 0xFFFFFFFF;
  bool recording = false;
  bool locked = false;
  bool programStream = true;
  DWORD tvLanguage = 0;
  int currentLangMode = 1;
  int startAnswer = 0;
  int stopAnswer = 0;
  DATE startTime = 0.0;
  COleDateTimeSpan elapsedSpan;
  RecordRequest last;

 private:
  Journal* j_;
};

class CFakePlayGraph final : public IPlayGraph {
 public:
  explicit CFakePlayGraph(Journal* j) : j_(j) {}
  HRESULT OpenContents(const std::vector<DWORD>&, bool) override { return E_NOTIMPL; }
  HRESULT OpenContent(DWORD id, bool fromHead) override {
    j_->Add("OpenContent " + std::to_string(id) + (fromHead ? " head" : " resume"));
    return S_OK;
  }
  void Start(long mode) override { j_->Add("Start " + std::to_string(mode)); }
  void Stop(bool clear) override { j_->Add(std::string("Stop ") + (clear ? "1" : "0")); }
  HRESULT Pause(bool noLive) override {
    j_->Add(std::string("Pause ") + (noLive ? "1" : "0"));
    return pauseAnswer;
  }
  void Step() override { j_->Add("Step"); }
  void FastPlay() override { j_->Add("FastPlay"); }
  void Skip() override { j_->Add("Skip"); }
  void SkipBack() override { j_->Add("SkipBack"); }
  void Top() override { j_->Add("Top"); }
  void Tail() override { j_->Add("Tail"); }
  void FF() override { j_->Add("FF"); }
  void REW() override { j_->Add("REW"); }
  DWORD* EnableFlags() override { return &flags; }
  PlayGraphState State() override { return state; }
  std::string GetFilePath() override { return filePath; }

  DWORD flags = 0xFFFFFFFF;
  PlayGraphState state = PS_Unknown;
  std::string filePath;
  HRESULT pauseAnswer = S_OK;

 private:
  Journal* j_;
};

class CNoTuner final : public ITunerAccess {
 public:
  HRESULT SetChannel(DWORD, DWORD) override { return S_OK; }
};

// The channel table with its list given; the steps and selections are journalled.
class CFakeChannelTable final : public CChannelTable {
 public:
  CFakeChannelTable(Journal* j, std::vector<CStationRecord> stations) : CChannelTable(nullptr, &tuner_), j_(j),
                                                                        stations_(std::move(stations)) {}
  const std::vector<CStationRecord>* GetStations() const override { return &stations_; }
  DWORD Step(bool up) override {
    j_->Add(std::string("Step ") + (up ? "up" : "down"));
    return 0;
  }
  DWORD SelectIndex(int index) override {
    j_->Add("SelectIndex " + std::to_string(index));
    return index < static_cast<int>(stations_.size()) ? 0 : kChannelNoStation;
  }
  DWORD GetCurrentIndex(int* index) const override {
    *index = current;
    return 0;
  }
  int current = 0;

 private:
  CNoTuner tuner_;
  Journal* j_;
  std::vector<CStationRecord> stations_;
};

inline std::vector<CStationRecord> TwoStations() {
  CStationRecord a;
  a.station_code = 1, a.station_name = "総合テレビ", a.channel_number = 1, a.ruvur_channel_code = 101;
  CStationRecord b;
  b.station_code = 2, b.station_name = "教育テレビ", b.channel_number = 3, b.ruvur_channel_code = 102;
  return {a, b};
}

class CFakeController final : public CNullAppController {
 public:
  explicit CFakeController(Journal* j) : j_(j), recorder(j), player(j), channels(j, TwoStations()) {}
  CChannelTable* GetChannelTable() override { return &channels; }
  IRecorderControl* GetRecorder() override { return &recorder; }
  IPlayGraph* GetPlayGraph() override { return &player; }
  int GetDisplayMode() override { return displayMode; }
  void SetDisplayMode(int mode, bool* changed) override {
    j_->Add("SetDisplayMode " + std::to_string(mode));
    if (changed) *changed = mode != displayMode;
    displayMode = mode;
  }
  MUTE_STATE GetMuteState() override { return mute; }
  void SetMute(bool m) override { j_->Add(std::string("SetMute ") + (m ? "1" : "0")); }
  int GetVolume() override { return volume; }
  void SetVolume(int v) override { j_->Add("SetVolume " + std::to_string(v)); }
  void TakeStillPicture() override { j_->Add("TakeStillPicture"); }
  std::string& GetStorageFolder(std::string& f) override { return f = storageFolder; }
  DWORD* GetEnableFlags() override { return &flags; }
  std::vector<std::string> GetRecordingPresetTitles() override { return presets; }
  void SetAspectRatio(int r) override { j_->Add("SetAspectRatio " + std::to_string(r)); }
  void SelectDisplaySetting(int i) override { j_->Add("SelectDisplaySetting " + std::to_string(i)); }
  void ShowPreferences(HWND) override { j_->Add("ShowPreferences"); }
  int GetSharedStateSlot() override { return 4; }
  int GetViewMode() override { return viewMode; }
  int GetDeviceNumber() override { return device; }

  DWORD flags = 0xFFFFFFFF;
  int displayMode = DM_TV;
  MUTE_STATE mute = MS_MuteOff;
  int volume = 5000;
  int viewMode = kViewModeSingle;
  int device = 0;
  std::string storageFolder;
  std::vector<std::string> presets{"高画質", "標準", "長時間", "DVD", "ユーザー1", "ユーザー2", "ユーザー3"};

 private:
  Journal* j_;

 public:
  CFakeRecorderControl recorder;
  CFakePlayGraph player;
  CFakeChannelTable channels;
};

class CFakeHost final : public ICommandHost {
 public:
  explicit CFakeHost(Journal* j, IAppController* c) : j_(j), c_(c) {}
  IAppController* Controller() override { return c_; }
  HWND Window() override { return nullptr; }
  void PostCommand(WORD id) override { j_->Add("PostCommand " + std::to_string(id)); }
  void SendCommand(WORD id) override { j_->Add("SendCommand " + std::to_string(id)); }
  void PostClose() override { j_->Add("PostClose"); }
  void SendSysCommand(SysCommand c) override {
    j_->Add(std::string("Sys ") + (c == SysCommand::Minimize ? "Minimize" : c == SysCommand::Maximize ? "Maximize"
                                                                                                       : "Restore"));
  }
  LRESULT OnDisplayModeCommand(WORD id) override {
    j_->Add("DisplayMode " + std::to_string(id));
    return 0;
  }
  int PreviousDisplayMode() override { return previousMode; }
  bool RefuseInMultiView() override {
    if (c_->GetViewMode() != kViewModeSeveral) return false;
    j_->Add("RefuseInMultiView");
    return true;
  }
  void ShowWarningAtButton(WORD id, const std::string& text) override {
    j_->Add("Balloon " + std::to_string(id) + " " + text);
  }
  void ShowBalloonAtMenuButton(const std::string& title) override { j_->Add("MenuBalloon " + title); }
  void ShowMessageDialog(const std::string& text, int seconds) override {
    j_->Add("MessageDialog " + text + " " + std::to_string(seconds));
  }
  void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon, bool centred) override {
    j_->Add("MessageBox " + text + " [" + caption + "]" +
            (icon == MessageIcon::Error ? " error" : icon == MessageIcon::Warning ? " warning" : "") +
            (centred ? " centred" : ""));
  }
  WORD TrackMenuAtButton(WORD id, const CMenuModel& menu) override {
    j_->Add("Menu " + std::to_string(id));
    lastMenu = menu;
    return menuChoice;
  }
  bool HasEditionFlag() override { return edition; }
  bool IsPaneShown(WindowPane p) override { return panes[p]; }
  void ShowPane(WindowPane p, bool shown) override {
    panes[p] = shown;
    j_->Add(std::string("Pane ") + PaneName(p) + (shown ? " 1" : " 0"));
  }
  void Perform(WindowAction a, int arg) override { j_->Add(std::string(ActionName(a)) + " " + std::to_string(arg)); }

  bool edition = true;
  int previousMode = DM_TV;
  WORD menuChoice = 0;
  CMenuModel lastMenu;
  std::map<WindowPane, bool> panes;

 private:
  Journal* j_;
  IAppController* c_;
};

// Records each argument vector; starts nothing.
class CFakeLauncher final : public IProgramLauncher {
 public:
  DWORD Start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return answer;
  }
  std::vector<std::vector<std::string>> started;
  DWORD answer = 0;
};
