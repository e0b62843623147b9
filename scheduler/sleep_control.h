// The machine's sleep as the reservation manager sees it through logind: the request to
// suspend or hibernate, and the watch that hears of a coming sleep (PrepareForSleep) while
// a delay inhibitor gives the manager time to arm its wake alarm first.
//
// PELORIN_LOGIND_BUS=session asks the session bus instead of the system bus (for a
// stand-in of logind in tests).
#pragma once

#include "platform/win/unique_fd.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>

namespace quillon {

// The bus on which logind is asked.
QDBusConnection LogindBus();

// Puts the machine to sleep: mode 1 standby (suspend), 2 hibernation.
class ISleepControl {
 public:
  virtual ~ISleepControl() = default;
  // False when the request was refused or could not be made.
  virtual bool RequestSleep(int mode) = 0;
};

// Suspend / Hibernate of logind (not interactive: polkit decides without asking).
class CLogindSleep final : public ISleepControl {
 public:
  bool RequestSleep(int mode) override;
};

// Holds a delay inhibitor for sleep and calls notice(PBT_APMSUSPEND) when logind announces
// a sleep, then lets go of the inhibitor so that the sleep goes on; after the resume it
// calls notice(PBT_APMRESUMESUSPEND) and takes a new inhibitor; a logind that starts after
// the manager gets its inhibitor then. Lives on the main thread.
class CSleepWatch final : public QObject {
  Q_OBJECT
 public:
  using Notice = std::function<void(unsigned wparam)>;
  explicit CSleepWatch(Notice notice);
  ~CSleepWatch() override;
  bool IsConnected() const { return connected_; }
  bool HoldsDelay() const { return static_cast<bool>(delay_); }

 private slots:
  void OnPrepareForSleep(bool start);

 private:
  void TakeDelay();
  Notice notice_;
  pel::CUniqueFd delay_;
  bool connected_ = false;
};

}  // namespace quillon
