// The countdown before the machine goes to standby or hibernation after the last
// recording (or after an automatic guide update): sixty seconds that the user can cancel,
// on a thread of its own. A viewer window that opens meanwhile cancels it, as the user
// would. The dialog is a view the countdown calls; without one the countdown runs unseen.
#pragma once

#include "scheduler/sleep_control.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quillon {

// The countdown dialog ("予約マネージャ"). Called on the countdown's thread.
class ICountdownView {
 public:
  virtual ~ICountdownView() = default;
  // message goes to static 201, label to static 206; the seconds start at 60.
  virtual void Open(const std::string& message, const std::string& label) = 0;
  virtual void ShowSeconds(int seconds) = 0;
  virtual void Close(bool confirmed) = 0;
};

inline constexpr const char* kCountdownMessage =
    "予約を終了したのでコンピューターを自動で停止します。\n"
    "このままコンピューターをお使いになる場合は[中止]ボタンをクリックしてください。";
inline constexpr const char* kCountdownLabel = "コンピュータの停止まで";
inline constexpr int kCountdownSeconds = 60;

class CStandbyCountdown {
 public:
  // viewerShown is read on the countdown's thread. waitSecond waits one second, or less
  // when the countdown was decided meanwhile (tests give one that returns at once).
  CStandbyCountdown(ISleepControl& sleep, std::function<bool()> viewerShown);
  ~CStandbyCountdown();
  CStandbyCountdown(const CStandbyCountdown&) = delete;
  CStandbyCountdown& operator=(const CStandbyCountdown&) = delete;

  void SetView(ICountdownView* view) { view_ = view; }
  // Set while no countdown runs.
  void SetSleepControl(ISleepControl& sleep) { sleep_ = &sleep; }
  void SetSecondWait(std::function<void(CStandbyCountdown&)> wait) { wait_ = std::move(wait); }

  // Starts the countdown for mode 1 (standby) or 2 (hibernation); false for another mode
  // or while one runs. An earlier countdown that has ended is joined first.
  bool Start(int mode);
  // The dialog's buttons: IDCANCEL ("中止") and IDOK.
  void Cancel() { Decide(Outcome::Cancelled); }
  void Confirm() { Decide(Outcome::Confirmed); }
  bool IsRunning() const { return running_.load(); }
  // Waits for the countdown's thread to end.
  void Join();
  // The waiting of one second, for a wait function that wants the real one.
  void WaitOneSecond();

 private:
  enum class Outcome { Open, Cancelled, Confirmed };
  void Decide(Outcome o);
  void Run(int mode);

  ISleepControl* sleep_;
  std::function<bool()> viewerShown_;
  ICountdownView* view_ = nullptr;
  std::function<void(CStandbyCountdown&)> wait_;
  std::mutex mutex_;
  std::condition_variable decided_;
  Outcome outcome_ = Outcome::Open;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace quillon
