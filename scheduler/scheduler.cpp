/*
 * Drives timed TV recordings on one or more tuners. A one-second timer posts WM_SCHEDULER_TICK to
 * the main thread; the tick moves reservations that are nearly due from waiting_ to active_, then
 * steps the tuners, whose slots prepare, record and finish them. waiting_ has to stay sorted by
 * start, because promotion, the wake-up timer and the standby decision look at its front. A
 * reservation leaving active_ hands over to InsertNextOf, which carries on its series. LoadTables
 * restores both lists' contents into waiting_ and SaveTables writes them back, while lock_ keeps
 * client calls and ticks apart.
 */
#include "scheduler/scheduler.h"

#include "coordination/PelArbiter/pel_arbiter_sink.h"
#include "platform/com/connection_point.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/messages.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/mm_timer.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/thread_id.h"
#include "platform/win/trace.h"
#include "scheduler/reservation_table.h"

#include "common/epg_settings.h"
#include "foundation/station_record.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {
namespace {

using pel::reg::kPresetAudioBitrate;
using pel::reg::kPresetBitrate;
using pel::reg::kStorageCapacity;
using pel::reg::kStorageEnable;
using pel::reg::kStoragePath;
using pel::reg::kSuspendMode;
using pel::reg::kTunerCount;
using pel::reg::kTunerDevicePath;
using pel::reg::kTunerHardwareName;
using pel::reg::kViewMode;
using pel::reg::ValueName;
// Seconds before its start at which a reservation becomes active, which leaves time to open a
// viewer and lock the tuner. The wake-up timer aims at 180 s before the start, so the machine has
// 60 s to come up before promotion.
constexpr Time kPromoteAhead = 120;

// Takes a value only if it is a REG_DWORD. On false, out may already have been overwritten by data
// of another type, so a caller may use it only after true.
bool ReadDword(HKEY root, const std::string& path, const char* name, DWORD& out) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof out;
  return RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS &&
         type == REG_DWORD;
}

// Reads into a buffer of limit bytes; a longer value makes the query fail, and the result is false
// with out untouched. REG_EXPAND_SZ text comes back with its variables unexpanded.
bool ReadText(HKEY key, const char* name, std::string& out, DWORD limit = 260) {
  std::string buf(limit, '\0');
  DWORD type = 0, size = limit;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  // The registry does not promise a terminating NUL. Trimming to the size returned and then
  // copying through c_str() gives the text up to its first NUL, whether or not one was stored.
  buf.resize(std::min<size_t>(size, limit));
  out = buf.c_str();
  return true;
}

std::tm LocalOf(Time t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  return tm;
}

// Runs on the multimedia timer's own thread, so it touches no scheduler state and just posts the
// tick to the thread whose id StartTimers handed over.
void CALLBACK_Tick(UINT, UINT, DWORD_PTR thread, DWORD_PTR, DWORD_PTR) {
  PostThreadMessageA(static_cast<DWORD>(thread), WM_SCHEDULER_TICK, 0, 0);
}

}  // namespace

SchedulerConfig SchedulerConfig::FromRegistry() {
  SchedulerConfig c;
  DWORD v = 0;
  if (ReadDword(HKEY_LOCAL_MACHINE, kSuspendMode.key, kSuspendMode.name, v)) {
    // Values 0 to 2 are taken as they are; 3 or more become 0, which StartCountdown and
    // AfterLastRecording treat as no standby at all.
    c.suspendMode = v >= 3 ? 0 : static_cast<int>(v);
  }
  v = 0;
  if (ReadDword(HKEY_LOCAL_MACHINE, kTunerCount.key, kTunerCount.name, v)) {
    // Capped while still unsigned: a huge DWORD cast to int first could turn negative and get past
    // the limit.
    c.tuners = static_cast<int>(std::min<DWORD>(v, 64));
  }
  v = 0;
  if (ReadDword(HKEY_LOCAL_MACHINE, kViewMode.key, kViewMode.name, v)) c.viewMode = v ? 1 : 0;
  // The work folder below the install folder.
  const std::filesystem::path work = pel::InstallFolder() / "work";
  pel::EnsureDirectory(work);
  c.schedulePath = work / "schedule.tbl";
  c.retrievedPath = work / "retrieved.tbl";
  c.rulesPath = work / "searchkey.ini";  // CKeywordRuleSet::DefaultPath()
  return c;
}

CScheduler::CScheduler(SchedulerConfig config, ISchedulerHost& host, std::function<Time()> clock)
    : config_(std::move(config)),
      host_(host),
      clock_(clock ? std::move(clock) : [] { return static_cast<Time>(std::time(nullptr)); }),
      ruleSet_(rules_, config_.tuners),
      updater_(clock_) {
  // The countdown reads the viewerShown_ flag instead of asking the slots, so it need not walk
  // slots_ while the main thread works with them. OnTick and StartCountdown keep the flag current.
  countdown_ = std::make_unique<CStandbyCountdown>(*sleep_, [this] { return viewerShown_.load(); });
  context_.now = [this] { return clock_(); };
  context_.makeViewer = &CreateViewerObject;
  for (int t = 0; t < config_.tuners; ++t) slots_.push_back(std::make_unique<CTunerSlot>(t, context_));
  for (std::uint32_t i = 0; i < kKeywordRuleCount; ++i) rules_.push_back(std::make_unique<CKeywordRule>(i));
  ruleSet_.SetPath(config_.rulesPath);
}

CScheduler::~CScheduler() {
  // The countdown goes first because its callback reads a member of this object; the updater is
  // joined before the slots and lists are taken down.
  countdown_.reset();
  updater_.Join();
  CloseResumeTimer();
  StopTimers();
  // StopTimers empties active_ without another Tick, so the event that Tick would have closed may
  // still be open here.
  if (modalEvent_) CloseHandle(modalEvent_);
}

// ---- the tick ------------------------------------------------------------------------

void CScheduler::OnThreadMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_SCHEDULER_TICK) {
    OnTick();
    return;
  }
  if (message != WM_POWERBROADCAST) return;
  std::lock_guard lock(lock_);
  switch (wParam) {
    case PBT_APMSUSPEND:
    case PBT_APMSTANDBY:
      // SetResumeTimer locks lock_ again while this function holds it, so lock_ has to be a
      // recursive mutex.
      SetResumeTimer();
      // While awake_ is false PromoteDue starts nothing, so a tick that still arrives on the way
      // into standby leaves the reservations waiting for the resume.
      awake_ = false;
      break;
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMESTANDBY:
    case PBT_APMRESUMEAUTOMATIC:
      awake_ = true;
      CloseResumeTimer();
      CheckStorage(true);
      break;
    default:
      break;
  }
}

// ---- wake-up and standby -------------------------------------------------------------

void CScheduler::CloseResumeTimer() {
  if (resumeTimer_) CloseHandle(resumeTimer_);
  resumeTimer_ = nullptr;
  resumeAt_ = 0;
}

// Arms the timer for the earlier of the next guide update and 180 s before the first waiting
// reservation. With an update at 10000 and a reservation starting at 9000 it is set to 8820. With
// automatic updates off the reservation alone decides, and with nothing waiting either, no timer
// is set.
void CScheduler::SetResumeTimer() {
  std::lock_guard lock(lock_);
  CloseResumeTimer();
  Time t = updater_.NextMomentTime();
  const bool autoUpdate = CEPGAutoUpdater::AutoUpdateEnabled();
  if (!waiting_.empty()) {
    const Time c = waiting_.front()->start - 180;
    if (c < t || !autoUpdate) t = c;
  } else if (!autoUpdate) {
    return;
  }
  resumeAt_ = t;
  resumeTimer_ = CreateWaitableTimerA(nullptr, TRUE, "QUILLON Resume Timer");
  // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before the Unix epoch.
  LARGE_INTEGER due;
  // A positive due time is absolute UTC, a negative one would mean an interval from now. For t = 0
  // this gives 116444736000000000, the Unix epoch as a FILETIME.
  due.QuadPart = (t + 11644473600LL) * 10000000LL;
  // The last argument TRUE asks the system to leave standby when the timer fires; without it the
  // timer would be signalled only after something else had woken the machine.
  if (resumeTimer_ && SetWaitableTimer(resumeTimer_, &due, 0, nullptr, nullptr, TRUE)) {
    PEL_TRACE(quillon, "wake-up armed for %lld", static_cast<long long>(t));
    return;
  }
  // No fallback: a user timer's WakeSystem= needs the wake-alarm right the alarm itself
  // was refused for, so it would only look armed.
  std::tm tm{};
  const std::time_t when = static_cast<std::time_t>(t);
  localtime_r(&when, &tm);
  char text[320];
  std::snprintf(text, sizeof text,
                "コンピュータを %d/%02d/%02d %02d:%02d に自動で起動できません（ウェイクアップの設定が拒否されました）。"
                "それまでに手動で起動しないと、予約は録画されません。",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  host_.ShowMessage(text);
}

void ISchedulerHost::ShowMessage(const std::string& text) { std::fprintf(stderr, "QUILLON: %s\n", text.c_str()); }

// Refuses standby from the same moment the wake-up timer aims at. For a reservation starting at
// 1000 standby is allowed up to 819 and refused from 820 on, so the machine does not fall asleep
// again right after being woken for it.
bool CScheduler::IsSuspendAllowed() const {
  if (updater_.IsRunning() || !active_.empty()) return false;
  if (waiting_.empty()) return true;
  return Now() < waiting_.front()->start - 180;
}

void CScheduler::StartCountdown() {
  viewerShown_ = AnyViewerShown();
  if (config_.suspendMode == 0 || viewerShown_) return;
  // Recent user activity calls the standby off before the countdown begins, and the balloon tells
  // the user so.
  if (host_.ActivitySeen()) {
    host_.ShowBalloon("システムのサスペンドがキャンセルされました", " ", true);
    return;
  }
  if (!countdown_->IsRunning()) {
    countdown_->Join();  // the earlier countdown's thread
    countdown_->Start(config_.suspendMode);
  }
}

void CScheduler::AfterLastRecording() {
  if (config_.suspendMode == 0 || AnyViewerShown()) return;
  // The next reservation less than 270 s away: the machine stays on for it.
  if (!waiting_.empty() && waiting_.front()->start - 180 < Now() + 90) return;
  StartCountdown();
}

void CScheduler::AfterGuideUpdate() {
  host_.FireUpdate(5);
  host_.OnGuideUpdated();
  if (active_.size() < 2) StartCountdown();
}

void CScheduler::OnTick() {
  // A tick never waits for the lock and never nests: a second that finds either busy is
  // dropped and the next one tries again.
  std::unique_lock lock(lock_, std::try_to_lock);
  // lock_ is recursive, so try_to_lock succeeds when the same thread gets back here through a
  // message handled during an outgoing call. inTick_ catches that case; the failed lock catches
  // other threads.
  if (!lock.owns_lock() || inTick_) return;
  inTick_ = true;
  bool changed = false;
  // Promotion comes before Tick, so a reservation that has just become due is prepared in the same
  // second.
  const bool promoted = [&] {
    bool c = false;
    PromoteDue(&c);
    return c;
  }();
  // The highest state over the tuners: 3 while one records, 2 while one is prepared and waits for
  // its start, 0 otherwise.
  const int step = Tick(&changed);
  host_.SetIconState(step, promoted || changed);
  if (promoted || changed) host_.RefreshTip();
  // Once a minute is enough for the disk check. If the tick of that second is dropped, the check
  // is left to a later minute.
  if (LocalOf(Now()).tm_sec == 20) CheckStorage(false);
  viewerShown_ = AnyViewerShown();
  if (updater_.Tick()) AfterGuideUpdate();
  // Worked out last, because promotion, the tuner steps and the guide update above can each change
  // the answer.
  host_.SetSuspendRefused(!IsSuspendAllowed());
  inTick_ = false;
}

// Takes reservations off the front of waiting_ until one is not yet due. Returns false once
// waiting_ is empty, true if it stopped at a later reservation; *changed tells whether one was
// taken off.
bool CScheduler::PromoteDue(bool* changed) {
  *changed = false;
  const Time now = Now();
  bool more = true;
  while (!waiting_.empty()) {
    ReservationPtr r = waiting_.front();
    // With now at 1000 a start of 1119 is promoted and one of 1120 stays. Stopping at the first
    // later start is correct only because waiting_ is sorted.
    if (r->start >= now + kPromoteAhead || !awake_) break;
    *changed = true;
    waiting_.pop_front();
    // A reservation whose stop has not passed is still promoted, even if its start was missed, and
    // records what is left. One that is wholly over just passes on to the next of its series.
    if (r->stop >= now) {
      if ((r->IsKeyword() && r->Rule() && !r->Rule()->IsEnabled()) || IsDuplicate(*r, true)) continue;
      active_.push_back(r);
      SortActive();
      host_.SetExecutionState(ES_AWAKE_WHILE_RECORDING);
    } else {
      InsertNextOf(*r);
    }
  }
  if (waiting_.empty()) more = false;
  if (*changed) host_.FireUpdate(2);
  return more;
}

// Drops overdue reservations, steps the tuners, and lets go of viewers, event and execution state
// once nothing is active. Returns the highest step of the tuners.
int CScheduler::Tick(bool* changed) {
  *changed = false;
  int result = 0;
  if (!active_.empty()) {
    if (!modalEvent_) {
      // The named event acts as a flag shared between processes: if the name exists already,
      // another holder has it. GetLastError has to be read straight after the call, since a
      // successful CreateEventA reports an existing object only there.
      HANDLE h = CreateEventA(nullptr, TRUE, TRUE, "PELORINPLUS Modal Event");
      if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        // CreateEventA also returns a handle to an existing event. Keeping it open would keep the
        // event alive after its owner let go, and this process would then find the name taken.
        CloseHandle(h);
        h = nullptr;
        // A viewer shows a modal dialog. The step waits for it, but not past the start
        // of a recording that is due.
        const Time now = Now();
        const bool due = std::any_of(active_.begin(), active_.end(),
                                     [now](const ReservationPtr& r) { return r->state != RS_Recording && r->HasStarted(now); });
        if (!due) return 0;
        PEL_TRACE(quillon, "a viewer holds a modal dialog; the due recording goes on regardless");
      } else if (!h) {
        return 0;
      }
      // When a due recording overrides a dialog h is null here, so modalEvent_ stays empty and the
      // next tick tries to take the event again.
      modalEvent_ = h;
    }
    const Time now = Now();
    // Collected first and removed afterwards, because TakeOffActive changes active_ and would
    // upset the loop running over it. Just those still in RS_Waiting count; a running recording
    // ends through CheckEnd in StepTuner.
    std::vector<ReservationPtr> over;
    for (const auto& r : active_) {
      if (r->state == RS_Waiting && r->stop < now) over.push_back(r);
    }
    for (const auto& r : over) {
      InsertNextOf(*r);
      TakeOffActive(r);
      *changed = true;
    }
    if (!over.empty()) host_.FireUpdate(3);
    for (int t = 0; t < config_.tuners; ++t) result = std::max(result, StepTuner(t, changed));
  }
  if (active_.empty()) {
    bool letGo = false;
    // Release stands on the left of ||, so it is called for each slot even after an earlier one
    // has returned true.
    for (auto& slot : slots_) letGo = slot->Release() || letGo;
    if (letGo) host_.RefreshTip();
    if (modalEvent_) {
      CloseHandle(modalEvent_);
      modalEvent_ = nullptr;
    }
    // ES_CONTINUOUS on its own withdraws the earlier request to stay awake, so the system's idle
    // timer may work again.
    host_.SetExecutionState(ES_CONTINUOUS_);
    return 0;
  }
  return result;
}

// The first started reservation in the order of active_ wins; if none has started, the one with
// the earliest start does. A running recording is thus not passed over for one that is merely
// being prepared.
ReservationPtr CScheduler::ChooseFor(int tuner) const {
  const Time now = Now();
  ReservationPtr earliest;
  for (const auto& r : active_) {
    if (r->tuner != tuner) continue;
    if (r->HasStarted(now)) return r;
    if (!earliest || r->start < earliest->start) earliest = r;
  }
  return earliest;
}

std::string CScheduler::TimesText(const CReservation& r) const {
  const std::tm a = LocalOf(r.start), b = LocalOf(r.stop);
  char buf[64];
  std::snprintf(buf, sizeof buf, "\n%02d:%02d～%02d:%02d", a.tm_hour, a.tm_min, b.tm_hour, b.tm_min);
  return r.title + buf;
}

// Walks one tuner's reservation through waiting, prepared, recording and finished, going as far as
// it can in one tick. After a reservation drops out, the loop chooses again, so a follow-on
// programme can start in the same second. The limit of 64 rounds keeps a run of failing
// reservations from holding up the tick.
int CScheduler::StepTuner(int t, bool* changed) {
  CTunerSlot& slot = Slot(t);
  for (int round = 0; round < 64; ++round) {
    ReservationPtr r = ChooseFor(t);
    if (!r) {
      slot.Release();
      return 0;
    }
    if (r->state == RS_Waiting) slot.ResetCurrent();
    // A client may have removed r while a call waited; then its series is gone too.
    auto drop = [&](UINT code) {
      if (TakeOffActive(r)) InsertNextOf(*r);
      host_.FireUpdate(code);
    };
    // Without a viewer the reservation is given up, and the tuner's next one waits for the
    // following tick instead of another attempt in this round.
    if (!slot.EnsureViewer()) {
      drop(2);
      return 0;
    }
    // Each call above and below may have let a client remove r meanwhile.
    if (std::find(active_.begin(), active_.end(), r) == active_.end()) continue;
    if (r->state == RS_Waiting) {
      const bool ok = PrepareReservation(*r, t) != 0;
      if (!ok) {
        host_.ShowBalloon("", "予約録画分の容量が、全ての保存場所で確保できないため、予約録画が実行できません。", false);
      }
      const bool locked = slot.Lock(r);
      if (!ok || !locked) {
        drop(3);
        *changed = true;
        continue;
      }
      r->state = RS_Prepared;
      if (!r->HasStarted(Now())) host_.ShowBalloon("予約準備を開始します", TimesText(*r), true);
      host_.FireUpdate(2);
    }
    if (r->state == RS_Prepared) {
      // Prepared but too early: the slot stays locked, and later ticks come back here until the
      // start is reached.
      if (!r->HasStarted(Now())) return 2;
      if (slot.StartRecording()) {
        r->state = RS_Recording;
        host_.ShowBalloon("予約実行を開始します", TimesText(*r), true);
        host_.FireUpdate(2);
        return 3;
      }
      host_.ShowBalloon("録画に失敗しました", TimesText(*r), true);
      drop(3);
      *changed = true;
      continue;
    }
    if (r->state == RS_Recording) {
      // The user's presence is watched over the recording's last 20 seconds.
      const Time remaining = std::min<Time>(r->stop - Now() + 1, 21);
      // With stop at 1000, now = 979 gives remaining = 21 and 1000 < 1000 fails; now = 980 gives
      // 21 and 1000 < 1001 arms the watch. IsWatching keeps it from being armed again for the same
      // stop.
      if (!host_.IsWatching(r->stop) && r->stop < Now() + remaining) host_.ArmActivityWatch(static_cast<int>(remaining), r->stop);
      const bool ended = slot.CheckEnd();
      // The finished reservation is still in active_ at this point, so fewer than two entries
      // means that no other one is active.
      if (ended && active_.size() < 2) AfterLastRecording();
      if (r->state != RS_Finished) return 3;
    }
    if (r->state == RS_Finished) {
      const bool listed = TakeOffActive(r);
      host_.ShowBalloon("予約を終了します", " ", true);
      // If a client removed the reservation during one of the calls, its series went with it and
      // must not be revived here.
      if (listed) InsertNextOf(*r);
      host_.FireUpdate(4);
      *changed = true;
      continue;
    }
    return 0;
  }
  return 0;
}

// Returns 0 only when the size is known and no storage folder has room for it. If the tuner, its
// settings or the bitrate cannot be read, the answer is 1: a missing estimate does not stop a
// recording.
int CScheduler::PrepareReservation(const CReservation& r, int tuner) {
  pel::CUniqueHKey order;
  std::string device;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, 0, KEY_READ, order.put()) != ERROR_SUCCESS ||
      !ReadText(order.get(), ValueName(kTunerDevicePath, static_cast<unsigned>(tuner)).c_str(), device) ||
      device.empty()) {
    return 1;
  }
  // A backslash separates registry keys, so a device path containing them could not serve as the
  // name of a single subkey.
  std::replace(device.begin(), device.end(), '\\', '/');
  pel::CUniqueHKey tunerKey;
  std::string hardware;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::Subkey(pel::reg::kTunerKey, device).c_str(), 0, KEY_READ,
                    tunerKey.put()) != ERROR_SUCCESS ||
      !ReadText(tunerKey.get(), kTunerHardwareName.prefix, hardware) || hardware.empty()) {
    return 1;
  }
  char quality[16];
  std::snprintf(quality, sizeof quality, "%02d", r.GetQuality());
  pel::CUniqueHKey capture;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::Subkey(pel::reg::kSettingKey, hardware + "\\Capture\\" + quality).c_str(),
                    0, KEY_READ, capture.put()) != ERROR_SUCCESS) {
    return 1;
  }
  DWORD bitrate = 0, type = 0, size = sizeof bitrate;
  if (RegQueryValueExA(capture.get(), kPresetBitrate.prefix, nullptr, &type, reinterpret_cast<BYTE*>(&bitrate), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    bitrate = 0;
  }
  std::string audio;
  // If the value cannot be read audio stays empty, strtoull yields 0, and the video bitrate alone
  // makes up the estimate.
  ReadText(capture.get(), kPresetAudioBitrate.prefix, audio, 8);
  const std::uint64_t rate = bitrate + std::strtoull(audio.c_str(), nullptr, 10);
  if (rate == 0) return 1;
  const Time from = std::max(Now(), r.start);
  // The test keeps a reservation already past its stop at 0 seconds; a negative difference cast to
  // unsigned would become an enormous length.
  const std::uint64_t seconds = r.stop > from ? static_cast<std::uint64_t>(r.stop - from) : 0;
  // The rate is in units of 1024 bits per second. With 8000 + 192 = 8192 that makes 1048576 bytes
  // a second, or 3774873600 bytes for an hour.
  const std::uint64_t bytes = rate * 1024 / 8 * seconds;
  // The same walk of the storage folders as the shortage check's.
  for (const StorageFolder& f : ReadStorageFolders()) {
    const std::uint64_t used = recordedBytes_ ? recordedBytes_(f.folder) : 0;
    // One folder with room is enough. The comparison is with the folder's configured capacity and
    // keeps a reserve of 100 MiB beyond the estimate.
    if (used + bytes + 104857600ull < f.capacityBytes) return 1;
  }
  return 0;
}

// Reads the numbered folder entries from 0 upwards. A missing enable value or an empty path ends
// the list, while a disabled entry or a folder that does not exist is merely skipped, so numbers
// in the result can have gaps.
std::vector<StorageFolder> ReadStorageFolders() {
  std::vector<StorageFolder> out;
  pel::CUniqueHKey storage;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, 0, KEY_READ, storage.put()) != ERROR_SUCCESS) {
    return out;
  }
  // 32 numbers at most: the shortage check keeps one bit of a 32-bit mask for each.
  for (int n = 0; n < kMaxStorageFolders; ++n) {
    std::string name = ValueName(kStorageEnable, static_cast<unsigned>(n));
    DWORD enable = 0, type = 0, size = sizeof enable;
    if (RegQueryValueExA(storage.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&enable), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
      break;
    }
    if (enable == 0) continue;
    name = ValueName(kStoragePath, static_cast<unsigned>(n));
    std::string path;
    if (!ReadText(storage.get(), name.c_str(), path) || path.empty()) break;
    name = ValueName(kStorageCapacity, static_cast<unsigned>(n));
    DWORD capacity = 0;
    // size is both input and output of the query, and the read of the enable value has already
    // used it, so it is set again.
    size = sizeof capacity;
    RegQueryValueExA(storage.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&capacity), &size);
    std::string folder = pel::ToNativePath(path);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    // The capacity is in GiB and widened to 64 bits before the shift, since 4 << 30 no longer fits
    // 32 bits. A missing capacity value counts as 0: such a folder has no room for a recording and
    // is not reported short either.
    out.push_back({n, std::move(path), std::move(folder), static_cast<std::uint64_t>(capacity) << 30});
  }
  return out;
}

// Warns when a folder can no longer reach its configured capacity, once for each new shortage.
// reset forgets what was reported, so that a shortage still present is shown again after a resume
// or when a viewer is opened.
void CScheduler::CheckStorage(bool reset) {
  if (reset) reportedShort_ = 0;
  int fine = 0, shortCount = 0;
  std::uint32_t shortMask = 0;
  std::string shortName;
  for (const StorageFolder& f : ReadStorageFolders()) {
    std::error_code ec;
    const auto space = std::filesystem::space(f.folder, ec);
    if (ec) continue;
    const std::uint64_t used = recordedBytes_ ? recordedBytes_(f.folder) : 0;
    // What is recorded plus what is free is the most the folder could hold. With a capacity of 100
    // GiB, 30 recorded and 60 free, 90 < 100 makes it short.
    if (used + space.available < f.capacityBytes) {
      // A drive letter names the folder where there is one; otherwise its path does.
      shortName = f.path.size() >= 2 && f.path[1] == ':' ? f.path.substr(0, 1) : f.path;
      ++shortCount;
      shortMask |= 1u << f.number;
    } else {
      ++fine;
    }
  }
  if (fine > 0 && shortCount == 0) {
    reportedShort_ = 0;
    return;
  }
  // Only bits not reported before raise a balloon: going from mask 1 to 3 warns because of bit 2,
  // going from 3 to 1 is silent. The new mask is stored below either way, so a folder that
  // recovers and runs short again is reported again.
  if (shortMask & ~reportedShort_) {
    std::string prefix;
    if (fine == 0) {
      prefix = "全てのドライブで";
    } else if (shortCount == 1) {
      prefix = shortName.size() == 1 ? shortName + "ドライブの" : shortName + "の";
    } else {
      prefix = std::to_string(shortCount) + "つのドライブで";
    }
    host_.ShowBalloon("", prefix + "保存容量が確保できません。保存容量の設定を確認してください。", false);
  }
  reportedShort_ = shortMask;
}

// ---- timers, tables, viewers ---------------------------------------------------------

void CScheduler::StartTimers() {
  if (timerId_ != 0) return;
  mainThread_ = GetCurrentThreadId();
  // PostThreadMessageA fails for a thread without a message queue, so the queue has to exist
  // before the timer starts.
  pel::EnsureThreadQueue();
  timerId_ = timeSetEvent(1000, 0, &CALLBACK_Tick, mainThread_, TIME_PERIODIC);
  CComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(pel::arbiter::CLSID_PelArbiter, nullptr, 0x17, IID_IUnknown,
                                reinterpret_cast<void**>(&object));
  CComPtr<IPelArbiter> arbiter;
  if (SUCCEEDED(hr)) hr = OleRun(object);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(pel::arbiter::IID_IPelArbiter, reinterpret_cast<void**>(&arbiter));
  // Arbitration is optional: the timer is already running, and the scheduler goes on without a
  // server.
  if (FAILED(hr)) {
    PEL_TRACE(quillon, "no arbitration server [%08X]; the tuners are not arbitrated", static_cast<unsigned>(hr));
    return;
  }
  arbiterSink_ = new pel::arbiter::CReleaseRequestSink(
      [this](LONG index, VARIANT_BOOL* released) { return OnReleaseRequest(index, released); });
  hr = pel::AtlAdvise(arbiter, static_cast<IDispatch*>(arbiterSink_), pel::arbiter::DIID__IPelArbiterEvents,
                      &arbiterCookie_);
  if (FAILED(hr)) PEL_TRACE(quillon, "no release requests from the arbitration server [%08X]", static_cast<unsigned>(hr));
  // Also reached when the event connection failed: the arbiter is still used, but no release
  // requests come in.
  SetArbiter(arbiter);
}

// The timer stops first so that no new ticks are posted, and the slots are released while the
// arbiter is still set in context_. Afterwards slots_ is empty, so Slot() must not be used until
// slots exist again.
void CScheduler::StopTimers() {
  if (timerId_ != 0) timeKillEvent(timerId_);
  timerId_ = 0;
  for (auto& slot : slots_) slot->Release();
  slots_.clear();
  waiting_.clear();
  active_.clear();
  if (arbiter_ && arbiterCookie_ != 0) pel::AtlUnadvise(arbiter_, pel::arbiter::DIID__IPelArbiterEvents, arbiterCookie_);
  arbiterCookie_ = 0;
  if (arbiterSink_) {
    // The sink's callback holds this, and the server may keep its own reference to the sink.
    // Detaching comes before giving up our reference, so that a late event does not reach the
    // scheduler.
    arbiterSink_->Detach();
    arbiterSink_->Release();
    arbiterSink_ = nullptr;
  }
  context_.arbiter = nullptr;
  arbiter_.Release();
}

bool CScheduler::LoadTables() {
  std::lock_guard lock(lock_);
  // The rules first: the keyword reservations of the tables find theirs. The genre names
  // of the guide are in effect from the start on (Reload reads them again).
  if (!config_.rulesPath.empty() && !ruleSet_.Load()) {
    // The rules keep their first values; the file itself is left as it is (a save does not
    // write into a file it cannot read).
    host_.ShowMessage("おまかせ録画の条件ファイル " + config_.rulesPath.string() +
                      " を読めませんでした。条件は初期値のまま使われます。");
  }
  ruleSet_.LoadGenreTable();
  const Time now = Now();
  auto read = [&](const std::filesystem::path& file) {
    std::size_t skipped = 0;
    auto lines = ReadTableFile(file, &skipped);
    if (!lines) return false;
    if (skipped > 0) {
      // The next save writes the table from what was read: the file as it is now goes
      // beside it first, so that the lines passed over can still be looked at.
      const std::filesystem::path aside = SetTableAside(file);
      std::string text = "予約ファイル " + file.string() + " の " + std::to_string(skipped) + " 行を読めませんでした。";
      text += aside.empty() ? "元のファイルを残せませんでした。" : "元のファイルを " + aside.string() + " に残しました。";
      host_.ShowMessage(text);
    }
    for (auto& l : *lines) {
      // The tuner count may have shrunk since the table was written: with two tuners, a line for
      // tuner 2 goes to tuner 0, since no slot would ever pick it up.
      if (l.tuner < 0 || l.tuner >= config_.tuners) l.tuner = 0;
      ReservationPtr r;
      if (l.ruleIndex < 0) {
        r = std::make_shared<CReservation>(l.title, l.genre, l.start, l.stop, l.daysMask, l.quality, l.channelWord,
                                           l.server, l.sound, l.tuner, l.extend, l.kind, l.id, now);
      } else {
        CKeywordRule& rule = *rules_[static_cast<size_t>(l.ruleIndex)];
        auto k = std::make_shared<CKeywordReservation>(rule, l.title, l.genre, l.start, l.stop, l.channelWord,
                                                       l.server, l.programmeKey, l.id, now);
        // A negative tuner in the rule leaves the choice open, so one is assigned for this
        // reservation alone.
        if (rule.GetTuner() < 0) k->tuner = AssignTuner(*k);
        r = k;
      }
      waiting_.push_back(std::move(r));
    }
    return true;
  };
  // Each table on its own: a missing first one leaves the second one read all the same
  // (else the next save would write it empty).
  const bool schedule = read(config_.schedulePath);
  const bool retrieved = read(config_.retrievedPath);
  // The lines arrive in file order, and the keyword table is appended after the other one;
  // PromoteDue and SetResumeTimer need the earliest start in front.
  SortWaiting();
  return schedule && retrieved;
}

bool CScheduler::SaveTables() {
  std::lock_guard lock(lock_);
  // Active reservations are saved too, so one that is being recorded when the program ends is read
  // again at the next start.
  std::vector<ReservationPtr> all(active_.begin(), active_.end());
  all.insert(all.end(), waiting_.begin(), waiting_.end());
  const bool tables = WriteTables(config_.schedulePath, config_.retrievedPath, all);
  if (!config_.rulesPath.empty()) ruleSet_.Save();
  return tables;
}

// ---- keyword search ------------------------------------------------------------------

std::vector<KeywordRuleResults> CScheduler::SearchKeywordMatches(CKeywordRule* rule, bool merge) {
  // A store of its own for every search: files the download added or removed since the
  // last one are seen.
  ruvur::CEPGStore store(ruvur::GetEpgFolder(), ruvur::ReadEpgSettings().key);
  std::vector<CStationRecord> channels;
  const bool listed = channelSource_ ? channelSource_(channels) : LoadStations(channels);
  if (!listed) PEL_TRACE(quillon, "no station list: the keyword search finds nothing");
  PEL_TRACE(quillon, "keyword search in %s over %zu stations", store.Folder().c_str(), channels.size());
  return SearchKeywordMatchesIn(rule, merge, store, channels);
}

std::vector<KeywordRuleResults> CScheduler::SearchKeywordMatchesIn(CKeywordRule* rule, bool merge,
                                                                   ruvur::CEPGStore& store,
                                                                   const std::vector<CStationRecord>& channels) {
  // Taken here and not in SearchKeywordMatches, so reading the station list does not hold the
  // lock. During the search itself ticks are dropped.
  std::lock_guard lock(lock_);
  // The rule's earlier reservations go before the search, so the new results take their place
  // instead of standing beside them. This happens without merge as well.
  RemoveKeywordReservations(rule);
  auto found = FindKeywordMatches(ruleSet_, rule, store, channels, Now());
  for (const auto& r : found) PEL_TRACE(quillon, "rule %u: %zu programmes", r.rule->GetIndex() + 1, r.results.size());
  if (!merge) return found;
  for (auto& r : found) {
    // The rule's list: its reservations still under way, then the new results.
    std::vector<ReservationPtr> list;
    for (const auto& a : active_) {
      if (a->Rule() == r.rule) list.push_back(a);
    }
    list.insert(list.end(), r.results.begin(), r.results.end());
    r.results.clear();
    MergeKeywordResults(std::move(list));
  }
  // Merged results now live in the reservation lists, so the caller gets an empty list; without
  // merge it receives the matches themselves.
  return {};
}

void CScheduler::ReloadKeywordRules() {
  ruleSet_.LoadGenreTable();
  SearchKeywordMatches(nullptr, true);
}

bool CScheduler::AnyViewerShown() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->IsWindowShown(); });
}

// A negative t leaves the choice to the scheduler: tuner 0 when viewMode is 0, otherwise the first
// tuner without a viewer, and nextTuner_ when all have one.
HRESULT CScheduler::ShowViewer(DWORD nCmdShow, int t) {
  const int count = config_.tuners;
  if (t < 0) {
    t = 0;
    if (config_.viewMode != 0) {
      t = -1;
      for (int i = 0; i < count; ++i) {
        if (!Slot(i).HasViewer()) {
          t = i;
          break;
        }
      }
      if (t < 0) t = nextTuner_;
    }
  }
  // With no tuners configured every t is refused here, which also keeps the modulo below from
  // dividing by zero.
  if (t < 0 || t >= count) return E_INVALIDARG;
  // Requests move round the tuners in turn: with two tuners, showing tuner 1 makes 0 the next.
  nextTuner_ = (t + 1) % count;
  CheckStorage(true);
  return Slot(t).Show(nCmdShow);
}

int CScheduler::TileViewers() {
  int asked = 0;
  for (int i = 0; i < config_.tuners; ++i) {
    if (!Slot(i).HasViewer()) continue;
    Slot(i).TileWindow();  // the answer is not used
    ++asked;
  }
  return asked;
}

// The tuner is answered released only once the slot's viewer is gone: a viewer that
// shows its window keeps the tuner.
HRESULT CScheduler::OnReleaseRequest(LONG nIndex, VARIANT_BOOL* pbReleased) {
  // S_OK means just that the request was handled; whether the tuner is free is told through
  // pbReleased, which may be null.
  if (nIndex < 0 || nIndex >= config_.tuners) return E_UNEXPECTED;
  CTunerSlot& slot = Slot(nIndex);
  slot.Release();
  if (pbReleased) *pbReleased = slot.HasViewer() ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

}  // namespace quillon
