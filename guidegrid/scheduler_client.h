// The guide's client of the reservation manager: its scheduler object through
// ITaskScheduler, the event sink that turns Update into a call on the control, and the
// reservations as the reservation pane lists them. The guide never adds a reservation
// itself: new ones go through the manager's own reservation page (Reserve).
#pragma once

#include "interface/task_scheduler_ids.h"
#include "platform/com/automation.h"
#include "platform/win/win_time.h"

#include <functional>
#include <string>
#include <vector>

class CStationRecord;

namespace guidegrid {

struct ReservationEntry {
  LONG check = 0;
  std::string title;  // UTF-8
  std::string genre;
  COleDateTime start, stop;
  LONG channel = 0;  // a channel word, or a preset number for an entry made from a programme
  LONG quality = 0;
  LONG weekFlags = 0;
  LONG state = 0;
  LONG server = 0;
  LONG index = 0;

  // The check code of the values: 5 no title, 7 start = stop, 3 start after stop, 6 longer
  // than 12 hours, 4 stop before now, else 0.
  void ComputeCheck(const COleDateTime& now);
  bool operator==(const ReservationEntry& o) const;
};

// The list's texts and icons.
int RepeatKind(LONG weekFlags);
int StateIcon(LONG state);
const char* QualityName(LONG quality);
// "C%d", "V%d", "S%d" by input kind 3, 4, 5; otherwise "TV%d" of the preset of the station
// whose channel number is the low word; empty when there is none.
std::string ReservationChannelText(LONG channelWord, const std::vector<CStationRecord>& stations);
std::string ReservationTimeText(const ReservationEntry& e);
// The two texts of the detail view: the time box and the detail box (CR LF line breaks).
// editTime 0 for a reservation; detail null when there is none.
std::string DetailTimeText(const ReservationEntry& e, const COleDateTime& editTime);
std::string DetailBodyText(const ReservationEntry& e, const COleDateTime& editTime, const std::string* detail);

// The client, one per control.
class GuideSchedulerClient {
 public:
  // Creates the scheduler object (class context 0x17) and connects the sink; onUpdate
  // receives the codes of Update. Without an object every operation fails or is empty.
  explicit GuideSchedulerClient(std::function<void(UINT)> onUpdate);
  ~GuideSchedulerClient();
  GuideSchedulerClient(const GuideSchedulerClient&) = delete;
  GuideSchedulerClient& operator=(const GuideSchedulerClient&) = delete;

  bool HasScheduler() const { return static_cast<bool>(scheduler_); }
  void LoadReservations();
  const std::vector<ReservationEntry>& ListedReservations();
  // The entries of the last LoadReservations, without reloading.
  const std::vector<ReservationEntry>& Listed() const { return listed_; }
  bool RemoveReservation(const ReservationEntry& entry);
  bool ReserveProgramme(const ReservationEntry& entry);
  bool OpenKeywordSettings();
  bool ShowInManager(LONG index);
  HRESULT ReloadKeywords();

 private:
  bool AllowForeground();

  CComPtr<ITaskScheduler> scheduler_;
  CComPtr<IUnknown> sink_;
  DWORD cookie_ = 0;
  bool advised_ = false;
  std::vector<ReservationEntry> listed_;
  std::vector<ReservationEntry> locks_;  // quality -1: tuner locks, kept, never shown
};

// An ITaskScheduler that calls an IDispatch by the member ids (for a scheduler reached as
// a plain automation object).
HRESULT WrapTaskScheduler(IDispatch* dispatch, ITaskScheduler** out);

}  // namespace guidegrid
