// logind's PrepareForSleep on the system bus, turned into the controller's power messages:
// PrepareForSleep(true) is a suspend (PBT_APMSUSPEND), PrepareForSleep(false) the resume
// (PBT_APMRESUMESUSPEND). The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, when set.
#pragma once

#include "platform/win/types.h"

#include <QObject>

class IAppController;

class CPowerWatch final : public QObject {
  Q_OBJECT
 public:
  explicit CPowerWatch(IAppController* controller);
  // True when the signal is subscribed on the system bus.
  bool IsWatching() const { return watching_; }

 private slots:
  void OnPrepareForSleep(bool start);

 private:
  IAppController* controller_;
  bool watching_ = false;
};
