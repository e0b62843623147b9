// The scheduler: every reservation in one of two lists, a step once a second on the
// main thread, one state machine per tuner that prepares, starts and ends recordings
// through the tuner slots, the run-time choice between reservations that share a tuner,
// the next repetition of a finished reservation, and the room in the storage folders.
//
// The waiting list is kept in start order (PromoteDue looks only at its first entry),
// the active list in priority order (StepTuner takes the first of its tuner that has
// started); each list is re-sorted into its own order after every change, so no edit of
// one reservation ever hides another's start.
//
// The lock that the clients' methods share with the tick is re-entrant on the main
// thread: a client call that arrives while the tick waits in a call to a viewer or to
// the arbitration server runs at once. The tick itself never nests: a second that comes
// while a tick is under way is dropped, as a busy second is.
#pragma once

#include "scheduler/epg_auto_updater.h"
#include "scheduler/keyword_search.h"
#include "scheduler/reservation.h"
#include "scheduler/sleep_control.h"
#include "scheduler/standby_countdown.h"
#include "scheduler/tuner_slot.h"

#include <atomic>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pel::arbiter {
class CReleaseRequestSink;
}  // namespace pel::arbiter

namespace quillon {

// Execution-state requests, as the power manager takes them.
inline constexpr std::uint32_t ES_CONTINUOUS_ = 0x80000000u;
inline constexpr std::uint32_t ES_AWAKE_WHILE_RECORDING = 0x80000003u;

// What the scheduler asks of the rest of the process.
class ISchedulerHost {
 public:
  virtual ~ISchedulerHost() = default;
  // Announces a change (TaskUpdateCode); for codes 1 to 4 the tables are saved.
  virtual void FireUpdate(UINT code) = 0;
  virtual void ShowBalloon(const std::string& title, const std::string& text, bool append) {}
  virtual void RefreshTip() {}
  virtual void SetIconState(int state, bool changed) {}
  // ES_AWAKE_WHILE_RECORDING while reservations are active, ES_CONTINUOUS_ alone after.
  virtual void SetExecutionState(std::uint32_t flags) {}
  // Whether a suspend must be refused now (IsSuspendAllowed false), told at every tick; the
  // host holds a sleep inhibitor while it is.
  virtual void SetSuspendRefused(bool refused) {}
  // The watch of the user's presence over the last seconds of a recording: armed for
  // seconds with the recording's stop time, and whether it runs for that stop time.
  virtual void ArmActivityWatch(int seconds, Time stopTime) {}
  virtual bool IsWatching(Time stopTime) { return false; }
  // The user moved the mouse or pressed a key during the last seconds of the recording.
  virtual bool ActivitySeen() { return false; }
  // A finished automatic guide download: the keyword search runs again (the Reload path).
  virtual void OnGuideUpdated() {}
  // A failure the user must be told of at once (a message box where there is a display).
  virtual void ShowMessage(const std::string& text);
};

struct SchedulerConfig {
  int tuners = 0;
  int viewMode = 0;     // 0 single view, 1 multi view
  int suspendMode = 0;  // 0 none, 1 standby, 2 hibernate after the last recording
  std::filesystem::path schedulePath;
  std::filesystem::path retrievedPath;
  // searchkey.ini; empty: the rules are neither read nor written.
  std::filesystem::path rulesPath;
  // From the registry: DeviceOrder "num", Setting "ViewMode" and "SuspendMode", and the
  // work folder below InstallPath (created when missing).
  static SchedulerConfig FromRegistry();
};

// The bytes already recorded in a storage folder (the database's file rows).
using RecordedBytesFn = std::function<std::uint64_t(const std::string& folder)>;

// An enabled recording folder of the storage settings (VideoStorage), by its number.
struct StorageFolder {
  int number = 0;
  std::string path;    // as stored
  std::string folder;  // the folder here
  std::uint64_t capacityBytes = 0;
};
// The most storage folder numbers read (00 to 31).
inline constexpr int kMaxStorageFolders = 32;
// The enabled folders that exist, from 00 until "%02dEnable" is missing or not a DWORD
// (or number 32 is reached); a folder whose Enable is 0 is passed over and an empty path
// ends the list. The room check of a reservation and the shortage check both walk it.
std::vector<StorageFolder> ReadStorageFolders();

class CScheduler {
 public:
  CScheduler(SchedulerConfig config, ISchedulerHost& host, std::function<Time()> clock = {});
  ~CScheduler();
  CScheduler(const CScheduler&) = delete;
  CScheduler& operator=(const CScheduler&) = delete;

  // The lock of the lists, shared with the clients' methods.
  std::recursive_mutex& Lock() { return lock_; }
  Time Now() const { return clock_(); }

  // Collaborators; set before StartTimers / the first tick.
  void SetViewerFactory(ViewerFactory factory) { context_.makeViewer = std::move(factory); }
  void SetArbiter(IPelArbiter* arbiter) { arbiter_ = arbiter; context_.arbiter = arbiter; }
  void SetRecordedBytes(RecordedBytesFn fn) { recordedBytes_ = std::move(fn); }
  // The ten keyword rules (the rules file fills them).
  std::vector<std::unique_ptr<CKeywordRule>>& Rules() { return rules_; }
  CKeywordRuleSet& KeywordRules() { return ruleSet_; }

  // The keyword search: the keyword reservations of the rule (of every rule when null)
  // that are not under way are removed first; the rules with criteria are searched; with
  // merge the results go into the waiting list (MergeKeywordResults), else they are
  // returned (a preview). The EPG store of the cache folder is listed afresh each time,
  // and the channel list read from the database. The *In form takes both from the caller.
  std::vector<KeywordRuleResults> SearchKeywordMatches(CKeywordRule* rule, bool merge);
  std::vector<KeywordRuleResults> SearchKeywordMatchesIn(CKeywordRule* rule, bool merge, ruvur::CEPGStore& store,
                                                         const std::vector<CStationRecord>& channels);
  // Where the search takes its channel list (the database's station list by default).
  void SetChannelSource(std::function<bool(std::vector<CStationRecord>&)> source) {
    channelSource_ = std::move(source);
  }
  // What Reload does: the genre table anew, then the search of every rule with merge.
  void ReloadKeywordRules();

  int InsertReservation(ReservationPtr r);  // Insert
  int Requeue(const ReservationPtr& r);
  int RemoveAt(int index, bool manualOnly);
  int RemoveReservation(const ReservationPtr& r);
  int RemoveKeywordReservations(const CKeywordRule* rule);
  int ReplaceAt(int index, ReservationPtr n);
  int EndTuner(int tuner);
  ReservationPtr GetManualAt(int index) const;
  int CountManual() const;
  int CountRecording() const;
  bool IsTunerActive(int tuner) const;
  ReservationPtr FindWaitingForTuner(int tuner) const;
  bool IsDuplicate(const CReservation& r, bool keyword) const;
  bool HasHigherPriorityConflict(const CReservation& r) const;
  int AssignTuner(const CReservation& r) const;
  int MergeKeywordResults(std::vector<ReservationPtr> results);
  void SortLists();

  // The tick (message WM_USER+100) and its steps.
  void OnThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnTick();
  bool PromoteDue(bool* changed);
  int Tick(bool* changed);
  int StepTuner(int tuner, bool* changed);
  int PrepareReservation(const CReservation& r, int tuner);
  void CheckStorage(bool reset);

  void StartTimers();
  void StopTimers();
  // Reads both tables (each whether or not the other could be opened); false when one of
  // them could not be. A table with lines that do not parse is copied aside first (see
  // SetTableAside) and the host is told.
  bool LoadTables();
  bool SaveTables();

  HRESULT ShowViewer(DWORD nCmdShow, int tuner);
  // Every tuner slot that has a viewer tiles its window (the tray's command 303); the
  // number of viewers asked.
  int TileViewers();
  HRESULT OnReleaseRequest(LONG nIndex, VARIANT_BOOL* pbReleased);
  bool AnyViewerShown() const;

  // The awake flag: false between a suspend notice and the resume.
  void SetAwake(bool awake) { awake_ = awake; }
  bool IsAwake() const { return awake_; }

  // Wake-up and standby. SetResumeTimer arms the wake-up 180 s before the next
  // reservation, or for the next automatic guide download when that comes first (the
  // real-time clock's alarm, else a systemd user timer, else a log line); its time, 0 for
  // none, is ResumeAt. Power notices arrive as WM_POWERBROADCAST through OnThreadMessage.
  void SetResumeTimer();
  void CloseResumeTimer();
  Time ResumeAt() const { return resumeAt_; }
  bool IsSuspendAllowed() const;
  // SuspendMode (0 none, 1 standby, 2 hibernate), as the tray's commands 201 and 202
  // toggle it; the caller stores the setting.
  void SetSuspendMode(int mode) { config_.suspendMode = mode >= 0 && mode <= 2 ? mode : 0; }
  // The request that ends the countdown (logind by default) and the countdown's dialog.
  void SetSleepControl(ISleepControl* sleep) {
    sleep_ = sleep ? sleep : &logindSleep_;
    countdown_->SetSleepControl(*sleep_);
  }
  CStandbyCountdown& Countdown() { return *countdown_; }
  CEPGAutoUpdater& AutoUpdater() { return updater_; }

  const std::deque<ReservationPtr>& Waiting() const { return waiting_; }
  const std::deque<ReservationPtr>& Active() const { return active_; }
  CTunerSlot& Slot(int tuner) { return *slots_[static_cast<size_t>(tuner)]; }
  int TunerCount() const { return config_.tuners; }
  const SchedulerConfig& Config() const { return config_; }

 private:
  bool TakeOffActive(const ReservationPtr& r);
  bool TakeOff(const ReservationPtr& r);
  void InsertNextOf(const CReservation& r);
  void SortWaiting();
  void SortActive();
  void AfterLastRecording();
  void AfterGuideUpdate();
  void StartCountdown();
  ReservationPtr ChooseFor(int tuner) const;
  bool RemoveAtList(const ReservationPtr& r);
  std::string TimesText(const CReservation& r) const;

  SchedulerConfig config_;
  ISchedulerHost& host_;
  std::function<Time()> clock_;
  std::recursive_mutex lock_;
  bool inTick_ = false;
  std::deque<ReservationPtr> waiting_;
  std::deque<ReservationPtr> active_;
  std::vector<std::unique_ptr<CTunerSlot>> slots_;
  std::vector<std::unique_ptr<CKeywordRule>> rules_;
  CKeywordRuleSet ruleSet_;
  std::function<bool(std::vector<CStationRecord>&)> channelSource_;
  SlotContext context_;
  CComPtr<IPelArbiter> arbiter_;
  pel::arbiter::CReleaseRequestSink* arbiterSink_ = nullptr;
  DWORD arbiterCookie_ = 0;
  RecordedBytesFn recordedBytes_;
  std::atomic<bool> awake_{true};
  CEPGAutoUpdater updater_;
  HANDLE resumeTimer_ = nullptr;
  Time resumeAt_ = 0;
  CLogindSleep logindSleep_;
  ISleepControl* sleep_ = &logindSleep_;
  // Read by the countdown's thread; refreshed on the main thread at every tick.
  std::atomic<bool> viewerShown_{false};
  std::unique_ptr<CStandbyCountdown> countdown_;
  int nextTuner_ = 0;
  HANDLE modalEvent_ = nullptr;
  std::uint32_t reportedShort_ = 0;
  UINT timerId_ = 0;
  DWORD mainThread_ = 0;
};

// The message the one-second timer posts to the main thread.
inline constexpr UINT WM_SCHEDULER_TICK = 0x0400 + 100;

}  // namespace quillon
