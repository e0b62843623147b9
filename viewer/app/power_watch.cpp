#include "viewer/app/power_watch.h"

#include "interface/app_controller.h"
#include "platform/win/messages.h"
#include "platform/win/trace.h"

#include <QDBusConnection>

PEL_TRACE_CHANNEL(viewer);

CPowerWatch::CPowerWatch(IAppController* controller) : controller_(controller) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    PEL_TRACE(viewer, "no system bus: suspend and resume are not seen");
    return;
  }
  watching_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                          SLOT(OnPrepareForSleep(bool)));
}

void CPowerWatch::OnPrepareForSleep(bool start) {
  if (!controller_) return;
  controller_->OnPowerBroadcast(start ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, 0);
}
