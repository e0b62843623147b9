/*
 * Tick drives everything: it follows the band setting and, once next_ is reached, plans the
 * following moment and starts the worker thread. The worker answers through the two atomics
 * running_ and finished_, while next_ and band_ carry no lock and belong to the ticking side. A
 * finished download is handed out by a later Tick, one time.
 */
#include "scheduler/epg_auto_updater.h"

#include "common/epg_settings.h"
#include "common/epg_store.h"
#include "guidefetch/guidefetch.h"
#include "platform/com/class_table.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"

#include <ctime>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {
namespace {

// Today's date (of t, local time) at hour:00:00.
Time TodayAt(Time t, int hour) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  tm.tm_hour = hour;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<Time>(std::mktime(&tm));
}

// The same local clock time one day later (a day across a change of daylight saving
// keeps the hour).
Time NextDay(Time t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  tm.tm_mday += 1;
  tm.tm_isdst = -1;
  return static_cast<Time>(std::mktime(&tm));
}

}  // namespace

CEPGAutoUpdater::CEPGAutoUpdater(std::function<Time()> clock)
    : clock_(std::move(clock)), rng_(static_cast<unsigned>(std::time(nullptr))) {
  // band_ is still -1 here; a moment one day ahead keeps Tick from starting the worker before the
  // setting is read.
  next_ = clock_() + 86400;
}

CEPGAutoUpdater::~CEPGAutoUpdater() { Join(); }

void CEPGAutoUpdater::Join() {
  if (worker_.joinable()) worker_.join();
}

bool CEPGAutoUpdater::AutoUpdateEnabled() {
  return pel::reg::DwordOr(pel::reg::kAutoUpdate) != 0;
}

int CEPGAutoUpdater::ReadBand() {
  return static_cast<int>(pel::reg::DwordOr(pel::reg::kAutoUpdateBand));
}

void CEPGAutoUpdater::SetBand(int band) {
  band_ = band;
  next_ = 0;
  NextMoment();
}

bool CEPGAutoUpdater::Tick() {
  if (running_.load()) return false;
  const Time now = clock_();
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(now);
  localtime_r(&tt, &tm);
  if (tm.tm_sec == 30) {
    const int band = ReadBand();
    if (band != band_) SetBand(band);
  }
  if (next_ <= now) {
    // Planned before the start; otherwise the first tick after the run would find the old moment
    // still due.
    NextMoment();
    StartWorker();
    return false;
  }
  return finished_.exchange(false);
}

void CEPGAutoUpdater::NextMoment() {
  if (band_ < 0 || band_ > 3) return;
  const Time now = clock_();
  const Time base = TodayAt(now, band_ * 6);
  const Time end = band_ == 3 ? NextDay(TodayAt(now, 0)) : TodayAt(now, band_ * 6 + 6);
  Time from = base, to = end;
  if (now <= base) {
    // the band of today is still ahead
  } else if (now < end && next_ < base) {
    // A next_ before today's band means the band has had no moment yet, so its rest is used: band
    // 1 at 08:00 with next_ 0 gives 08:00 to 12:00.
    from = now;
  } else {
    from = NextDay(base);
    to = NextDay(end);
  }
  const int r = random_ ? random_() : static_cast<int>(rng_() % 0x8000);
  const std::int64_t length = to - from;
  // Both ends can be hit. With six hours (21600 s) and r = 16384 the moment lies 10800 s after
  // from.
  next_ = from + length * r / 0x7FFF;
}

void CEPGAutoUpdater::StartWorker() {
  // A thread that has ended stays joinable, and assigning over a joinable std::thread terminates
  // the process.
  Join();  // the last run has ended (running_ is false)
  running_ = true;
  worker_ = std::thread([this] {
    const bool ran = work_ ? work_() : DefaultWork();
    // Set before running_ is cleared, so that a tick which sees the worker ended also sees its
    // report.
    if (ran) finished_ = true;
    running_ = false;
  });
}

bool CEPGAutoUpdater::DefaultWork() {
  const char* cache = ruvur::GetEpgCacheFolder();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  ruvur::RemoveOutdatedProgramFiles(cache, now);
  if (!AutoUpdateEnabled()) return false;
  CoInitialize(nullptr);
  PEL_TRACE(quillon, "automatic guide download into %s", cache);
  OpenGuideFetchDlg(nullptr, cache, ruvur::GetProductKeyPath());
  CoUninitialize();
  return true;
}

}  // namespace quillon
