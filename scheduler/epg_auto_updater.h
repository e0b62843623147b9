// The daily guide download without a window: a random moment inside the six-hour band
// of the day that the setting TimeZone names, a worker thread that removes the outdated
// programme files and calls the downloader in its silent mode, and the report of a
// finished download to the scheduler's tick.
//
// Settings, DWORD values under HKEY_LOCAL_MACHINE Software\VELMORA\PELORIN\1.0\Quillon:
// AutoUpdate (0 no download; missing = 1) and TimeZone (0 = 0-6 h, 1 = 6-12 h,
// 2 = 12-18 h, 3 = 18-24 h local time; missing = 0).
#pragma once

#include "scheduler/reservation.h"

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace quillon {

class CEPGAutoUpdater {
 public:
  explicit CEPGAutoUpdater(std::function<Time()> clock);
  ~CEPGAutoUpdater();
  CEPGAutoUpdater(const CEPGAutoUpdater&) = delete;
  CEPGAutoUpdater& operator=(const CEPGAutoUpdater&) = delete;

  // Once a second on the main thread: true when a download has finished since the last
  // report.
  bool Tick();
  // Plans the next moment in the band in use (another band value leaves it unchanged).
  void NextMoment();
  // The worker runs.
  bool IsRunning() const { return running_.load(); }
  Time NextMomentTime() const { return next_; }
  int Band() const { return band_; }
  // Puts the next moment at t (a settings page that moves it, and tests).
  void SetNextMoment(Time t) { next_ = t; }
  // Sets the band as a changed TimeZone does (next moment 0, then planned anew).
  void SetBand(int band);
  // Waits for the worker.
  void Join();

  // The settings (the registry values above).
  static bool AutoUpdateEnabled();
  static int ReadBand();

  // For tests: the random value (0 .. 0x7FFF) and the work of the worker (by default:
  // remove the outdated programme files, then, with AutoUpdate on, the silent download;
  // true when a download ran).
  void SetRandom(std::function<int()> random) { random_ = std::move(random); }
  void SetWork(std::function<bool()> work) { work_ = std::move(work); }
  static bool DefaultWork();

 private:
  void StartWorker();

  std::function<Time()> clock_;
  Time next_;
  int band_ = -1;
  std::atomic<bool> finished_{false};
  std::atomic<bool> running_{false};
  std::thread worker_;
  std::minstd_rand rng_;
  std::function<int()> random_;
  std::function<bool()> work_;
};

}  // namespace quillon
