// The main window's commands: one table of every command id (label, trace entry, button
// state, handler) that the message map, the menus, the toolbars, the hot keys and the
// tool tips read, and the dispatcher that runs a command against the window's host.
//
// The frame owns one CCommandDispatcher, hands it its ICommandHost, sends it every
// WM_COMMAND (Dispatch) and asks it for the toolbar buttons' looks (GetButtonState,
// GetButtonImageGroup). The dispatcher keeps the window's recording choices: the current
// recording quality and the planned stop of a hand-started recording, which the frame's
// recording timer reads.
#pragma once

#include "platform/win/types.h"
#include "platform/win/win_time.h"
#include "viewer/commands/command_host.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCommandDispatcher;
class IProgramLauncher;
class QObject;

// Command ids.
namespace cmd {
inline constexpr WORD kCaptionBar = 350;
inline constexpr WORD kChannelPrev = 353, kChannelNext = 354;
inline constexpr WORD kMute = 361, kVolumeUp = 362, kVolumeDown = 363, kSoundMode = 364;
inline constexpr WORD kModeTV = 371, kModeFullScreen = 372, kModeMiniTV = 373, kModeRecordings = 374,
                      kModeGuide = 375;
inline constexpr WORD kSwallowed = 1005, kTile = 1006;
inline constexpr WORD kStartMenu = 381, kAutoHide = 391, kClose = 392, kMinimize = 393, kMaximize = 394,
                      kRestore = 395;
inline constexpr WORD kStep = 421, kPause = 422, kStop = 423, kTop = 424, kRewind = 425, kPlay = 426,
                      kFastForward = 427, kTail = 428, kFastPlay = 429, kSkip = 430, kSkipBack = 435,
                      kLivePinP = 436;
inline constexpr WORD kStill = 431, kRecStop = 432, kRecStart = 433, kRecQuality = 434, kRecStartRight = 439,
                      kRecentContents = 441, kInfoBar = 437, kProgramList = 438;
inline constexpr WORD kOpenVideoFolder = 32801, kOpenStillFolder = 32802, kShowRecOSD = 32803,
                      kAspectNormal = 32804, kAspectWide = 32805, kDisplaySetting1 = 32806,
                      kDisplaySetting2 = 32807, kPreference = 32808, kChannelSetting = 32809,
                      kReservation = 32810, kUpdateInfo = 32811, kKeywordReservation = 32812;
inline constexpr WORD kManual = 57670, kAbout = 57664, kAppExit = 57665;
inline constexpr WORD kStationFirst = 32700, kStationLast = 32799;
inline constexpr WORD kVolumeLevelFirst = 32900, kVolumeLevelLast = 32904;
inline constexpr WORD kTopMost = 32905;
}  // namespace cmd

// Button states that GetButtonState answers.
inline constexpr DWORD kButtonNormal = 0;
inline constexpr DWORD kButtonActive = 2;
inline constexpr DWORD kButtonDisabled = 3;
// A command that has no toolbar button.
inline constexpr DWORD kButtonNone = 0xFFFFFFFF;

// Where the window keeps its recording choices: the quality of a hand-started recording
// (RecordQuality codes) and its planned stop, a span from the recording's start (0: none)
// and an absolute end (0.0: none). The dispatcher keeps them itself unless the window
// hands it its own (SetRecordingChoices), which its recording timer then reads.
class IRecordingChoices {
 public:
  virtual ~IRecordingChoices() = default;
  virtual int RecordQuality() = 0;
  virtual void SetRecordQuality(int quality) = 0;
  virtual COleDateTimeSpan PlannedStopSpan() = 0;
  virtual DATE PlannedStopTime() = 0;
  virtual void SetPlannedStop(COleDateTimeSpan span, DATE time) = 0;
};

class CRecordingChoices final : public IRecordingChoices {
 public:
  int RecordQuality() override { return quality_; }
  void SetRecordQuality(int quality) override { quality_ = quality; }
  COleDateTimeSpan PlannedStopSpan() override { return span_; }
  DATE PlannedStopTime() override { return time_; }
  void SetPlannedStop(COleDateTimeSpan span, DATE time) override {
    span_ = span;
    time_ = time;
  }

 private:
  int quality_ = 0;
  COleDateTimeSpan span_;
  DATE time_ = 0.0;
};

using CommandHandler = LRESULT (CCommandDispatcher::*)(WORD code, WORD id, HWND control);
using ButtonRule = DWORD (CCommandDispatcher::*)(WORD id);

// One row of the command table: an id or a range of ids.
struct CommandEntry {
  WORD first = 0, last = 0;
  const char* label = nullptr;      // tool tip or menu text (UTF-8), null for none
  const char* trace = nullptr;      // log text, null for none; "%d"/"%#x" take the id
  DWORD traceMessage = 0;
  ButtonRule state = nullptr;       // null: no button
  CommandHandler handler = nullptr;
};

// The table in the order of the message map.
const std::vector<CommandEntry>& CommandTable();
// The row of an id, or null.
const CommandEntry* FindCommand(WORD id);
// The label of a command ("" for none), as tool tips and menus show it.
std::string CommandLabel(WORD id);

// The programme on air on a station at a time (its end 0.0 when none), as the programme
// guide answers it.
using ProgramFinder = std::function<void(USHORT ruvurChannelCode, DATE t, std::string& title, DATE& start, DATE& end)>;

class CCommandDispatcher {
 public:
  // host must outlive the dispatcher. A null launcher is the system one.
  explicit CCommandDispatcher(ICommandHost* host, std::shared_ptr<IProgramLauncher> launcher = nullptr);
  ~CCommandDispatcher();
  CCommandDispatcher(const CCommandDispatcher&) = delete;
  CCommandDispatcher& operator=(const CCommandDispatcher&) = delete;

  // A WM_COMMAND: handled is false for an id the table does not have.
  LRESULT Dispatch(WORD code, WORD id, HWND control, bool& handled);
  LRESULT Dispatch(WORD id) {
    bool handled = false;
    return Dispatch(0, id, nullptr, handled);
  }

  // The toolbars' looks: 0 normal, 2 active, 3 disabled (kButtonNone: no such button).
  DWORD GetButtonState(WORD id);
  // The image group: the sound mode for 364, the recording quality for 434, else 0.
  DWORD GetButtonImageGroup(WORD id);

  // ---- the window's recording choices
  // The window's own store (null: the dispatcher's again); it must outlive the dispatcher.
  void SetRecordingChoices(IRecordingChoices* choices) { choices_ = choices ? choices : &ownChoices_; }
  int RecordQuality() const { return choices_->RecordQuality(); }
  void SetRecordQuality(int quality) { choices_->SetRecordQuality(quality); }
  // The planned stop of a hand-started recording: a length from its start (0: none) and
  // an absolute end (0.0: none).
  COleDateTimeSpan PlannedStopSpan() const { return choices_->PlannedStopSpan(); }
  DATE PlannedStopTime() const { return choices_->PlannedStopTime(); }
  void ClearPlannedStop() { choices_->SetPlannedStop(COleDateTimeSpan(), 0.0); }
  // Sets the planned stop as choice c of the stop-limit menu does: 1 none, 2 the end of the
  // programme on air on the current station (none when the guide knows none), c >= 3 a
  // span of (c - 2) x RecSpanTime minutes; other values change nothing.
  void ApplyStopLimitChoice(int choice);
  // True when the planned stop has been reached (recordStart: the recording's start).
  bool PlannedStopReached(DATE recordStart, DATE now) const;

  // ---- seams for the outside world (tests replace them)
  void SetProgramFinder(ProgramFinder finder) { findProgram_ = std::move(finder); }
  void SetClock(std::function<DATE()> now) { now_ = std::move(now); }
  // The number of viewers attached to the shared state (tuner setup refuses two or more).
  void SetViewerCounter(std::function<int()> count) { countViewers_ = std::move(count); }
  IProgramLauncher& Launcher() { return *launcher_; }

  // ---- handlers (the table's; public so that the table can name them)
  LRESULT OnCaptionBar(WORD, WORD, HWND);
  LRESULT OnChannelStep(WORD, WORD id, HWND);
  LRESULT OnMute(WORD, WORD, HWND);
  LRESULT OnVolumeStep(WORD, WORD id, HWND control);
  LRESULT OnSoundMode(WORD, WORD, HWND);
  LRESULT OnDisplayMode(WORD, WORD id, HWND);
  LRESULT OnSwallow(WORD, WORD, HWND) { return 0; }
  LRESULT OnTile(WORD, WORD, HWND);
  LRESULT OnStartMenu(WORD, WORD, HWND);
  LRESULT OnAutoHide(WORD, WORD, HWND);
  LRESULT OnWindowButton(WORD, WORD id, HWND);
  LRESULT OnPlayer(WORD, WORD id, HWND);
  LRESULT OnLivePinP(WORD, WORD, HWND);
  LRESULT OnStill(WORD, WORD, HWND);
  LRESULT OnRecStop(WORD, WORD, HWND);
  LRESULT OnRecStart(WORD, WORD, HWND);
  LRESULT OnRecQuality(WORD, WORD, HWND);
  LRESULT OnRecStartRight(WORD, WORD, HWND);
  LRESULT OnRecentContents(WORD, WORD, HWND);
  LRESULT OnTVPane(WORD, WORD id, HWND);
  LRESULT OnOpenFolder(WORD, WORD id, HWND);
  LRESULT OnShowRecOSD(WORD, WORD, HWND);
  LRESULT OnAspectRatio(WORD, WORD id, HWND);
  LRESULT OnDisplaySetting(WORD, WORD id, HWND);
  LRESULT OnPreference(WORD, WORD, HWND);
  LRESULT OnChannelSetting(WORD, WORD, HWND);
  LRESULT OnReservationManager(WORD, WORD id, HWND);
  LRESULT OnHelp(WORD, WORD, HWND);
  LRESULT OnAbout(WORD, WORD, HWND);
  LRESULT OnUpdateInformation(WORD, WORD, HWND);
  LRESULT OnAppExit(WORD, WORD, HWND);
  LRESULT OnStation(WORD, WORD id, HWND);
  LRESULT OnVolumeLevel(WORD, WORD id, HWND);
  LRESULT OnTopMost(WORD, WORD, HWND);

  // ---- button rules
  DWORD StateCaptionBar(WORD);
  DWORD StateChannel(WORD);
  DWORD StateMute(WORD);
  DWORD StateVolume(WORD id);
  DWORD StateNormal(WORD) { return kButtonNormal; }
  DWORD StateDisplayMode(WORD id);
  DWORD StatePlayer(WORD id);
  DWORD StateLivePinP(WORD);
  DWORD StateStill(WORD);
  DWORD StateRecorder(WORD id);
  DWORD StateTVPane(WORD id);

  // The start menu as it would be shown now (built from the window's state).
  CMenuModel BuildStartMenu();
  // The stop-limit menu of 439 as it would be shown now; positions from 1.
  CMenuModel BuildRecordLimitMenu(DATE* programEnd);
  // The quality menu of 434.
  CMenuModel BuildQualityMenu();

 private:
  IAppController* Controller();
  // Starts a recording of the current station (433 or 439); the recorder's answer.
  int StartRecordingOfCurrentStation(WORD id);
  void ShowRecordLimitMenu(WORD id);
  void SetStopLimit(int choice, DATE programEnd);
  // The end of the programme on air now on the current station, 0.0 for none.
  DATE CurrentProgramEnd();
  bool IsRecording(COleDateTimeSpan* elapsed = nullptr);
  DWORD RecorderFlags();
  DWORD PlayerFlags();
  DWORD AppFlags();
  // The rights refusal when the machine settings cannot be written; true when refused.
  bool RefuseWithoutWriteAccess();

  ICommandHost* host_;
  std::shared_ptr<IProgramLauncher> launcher_;
  ProgramFinder findProgram_;
  std::function<DATE()> now_;
  std::function<int()> countViewers_;
  CRecordingChoices ownChoices_;
  IRecordingChoices* choices_;
  // Owns the dispatcher's delayed work: it goes with the dispatcher.
  std::unique_ptr<QObject> timers_;
};

// The write-rights check of the settings commands: the HKLM Setting key opens for writing.
bool HasSettingsWriteAccess();
// The account name of the process's user; 0 or the error of the look-up.
DWORD GetCurrentUserName(std::string& name);
