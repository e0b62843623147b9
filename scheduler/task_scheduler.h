// The reservation manager's automation class TaskScheduler and the process module that
// holds the one scheduler behind all its objects.
//
// Every client gets an object of its own; all work on the module's scheduler. Changes
// are announced with ITaskSchedulerEvents::Update to every connected sink of every
// object. The announcement never runs inside a client's call or the scheduler's step:
// the codes are queued and sent from the top of the main loop, each call bounded, so a
// client whose sink hangs or has gone holds nobody.
//
// Commands come only from the user's own processes: every method checks the caller's
// uid (the session bus's same-user rule) and answers E_ACCESSDENIED to anyone else.
#pragma once

#include "interface/task_scheduler_ids.h"
#include "platform/com/connection_point.h"
#include "scheduler/power_request.h"
#include "scheduler/scheduler.h"
#include "scheduler/task_scheduler_client.h"

#include <QObject>

#include <deque>
#include <memory>
#include <set>

namespace quillon {

class CTaskScheduler;

// What Reserve hands to the reservation page that the settings sheet will show.
struct ReservePrefill {
  std::string title, genre;
  SYSTEMTIME start{}, stop{};
  LONG channel = 0;
  bool set = false;
};

class CSchedulerModule final : public ISchedulerHost {
 public:
  explicit CSchedulerModule(SchedulerConfig config, std::function<Time()> clock = {});
  ~CSchedulerModule() override;
  static CSchedulerModule* Instance();

  CScheduler& Scheduler() { return *scheduler_; }

  // ISchedulerHost
  void FireUpdate(UINT code) override;
  void RefreshTip() override {
    if (ui_.refreshTip) ui_.refreshTip();
  }
  void ShowBalloon(const std::string& title, const std::string& text, bool append) override {
    if (ui_.balloon) ui_.balloon(title, text, append);
  }
  // One sleep inhibitor stands for both: the execution-state request of the active
  // reservations and the refusal of a suspend while one is due or a download runs.
  void SetIconState(int state, bool changed) override {
    if (ui_.iconState) ui_.iconState(state, changed);
  }
  void SetExecutionState(std::uint32_t flags) override {
    awakeWanted_ = (flags & 0x3u) != 0;
    ApplyPower();
  }
  void SetSuspendRefused(bool refused) override {
    suspendRefused_ = refused;
    ApplyPower();
  }
  void OnGuideUpdated() override;
  void ArmActivityWatch(int seconds, Time stopTime) override {
    if (ui_.armActivityWatch) ui_.armActivityWatch(seconds, stopTime);
  }
  bool IsWatching(Time stopTime) override { return ui_.isWatching && ui_.isWatching(stopTime); }
  bool ActivitySeen() override { return ui_.activitySeen && ui_.activitySeen(); }
  void ShowMessage(const std::string& text) override {
    if (ui_.message) ui_.message(text);
    else ISchedulerHost::ShowMessage(text);
  }

  void AddObject(CTaskScheduler* o) { objects_.insert(o); }
  void RemoveObject(CTaskScheduler* o) { objects_.erase(o); }
  // Sends the queued Update codes now (the loop does it by itself).
  void FlushUpdates();

  ReservePrefill& Prefill() { return prefill_; }
  // The row that Select asked the reservation page to show (-1: none).
  LONG& SelectRequest() { return selectRequest_; }
  // The user interface's part: the tray tip and the pages that follow the updates.
  struct UiHooks {
    std::function<void()> refreshTip;
    std::function<void(UINT)> updated;
    std::function<void(const std::string&, const std::string&, bool)> balloon;
    std::function<void(int, bool)> iconState;  // the tray's state picture
    // The activity watch over the end of a recording (the tray window's).
    std::function<void(int, Time)> armActivityWatch;
    std::function<bool(Time)> isWatching;
    std::function<bool()> activitySeen;
    std::function<void(const std::string&)> message;  // a message box
  };
  void SetUiHooks(UiHooks hooks) { ui_ = std::move(hooks); }
  const CPowerRequest& Power() const { return power_; }

 private:
  void ScheduleFlush();
  void ApplyPower() {
    power_.SetExecutionState(awakeWanted_ || suspendRefused_ ? ES_AWAKE_WHILE_RECORDING : ES_CONTINUOUS_);
  }

  std::unique_ptr<CScheduler> scheduler_;
  std::set<CTaskScheduler*> objects_;
  std::deque<UINT> pending_;
  std::set<IUnknown*> unanswered_;  // sinks that did not answer an Update in time
  bool flushScheduled_ = false;
  bool flushing_ = false;
  CPowerRequest power_;
  bool awakeWanted_ = false;
  bool suspendRefused_ = false;
  ReservePrefill prefill_;
  LONG selectRequest_ = -1;
  // The queued flushes belong to it: they go with the module.
  QObject flushContext_;
  UiHooks ui_;
};

class CTaskScheduler final
    : public pel::CDispatchObject<CTaskScheduler, ITaskScheduler, IConnectionPointContainer> {
 public:
  CTaskScheduler();
  ~CTaskScheduler() override;

  HRESULT Add(BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG nWeekFlag, LONG nQuality, LONG nServer,
              LONG nChannel, LONG nSound, LONG nExtendInfo, LONG* pnID) override;
  HRESULT Remove(LONG nIndex) override;
  HRESULT GetNumOfTask(LONG* nTasks) override;
  HRESULT GetTask(LONG nIndex, BSTR* pbstrTitle, BSTR* pbstrGenre, DATE* pdStart, DATE* pdStop, LONG* pnWeekFlag,
                  LONG* pnQuality, LONG* pnServer, LONG* pnChannel, LONG* pnSound, LONG* pnExtendInfo, LONG* pnState,
                  LONG* pnID) override;
  HRESULT Replace(LONG nIndex, BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG nWeekFlag,
                  LONG nQuarity, LONG nServer, LONG nChannel, LONG nSound, LONG nExtendInfo) override;
  HRESULT Reserve(BSTR bstrTitle, BSTR bstrGenre, DATE dStart, DATE dStop, LONG nServer, LONG nChannel) override;
  HRESULT Select(LONG nIndex) override;
  HRESULT Search() override;
  HRESULT Reload() override;
  HRESULT GetProcessID(ULONG* pnProcID) override;
  HRESULT RunTV(LONG nCmdShow) override;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  pel::CConnectionPoint& Events() { return *events_; }

 private:
  pel::CConnectionPoint* events_;
};

// The hidden window's name and the commands it takes.
inline constexpr const char* kWindowName = "QUILLON Window";
inline constexpr WPARAM ID_QUILLON_QUIT = 102;
inline constexpr WPARAM ID_OPEN_SHEET = 301;

// DATE (local time) <-> time value; false for a DATE out of range.
bool DateToTime(DATE d, Time& t);
DATE TimeToDate(Time t);

}  // namespace quillon
