#include "scheduler/ui/session_end.h"

#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(quillon_session);

namespace quillon {

CSessionEndWatch::CSessionEndWatch(QDBusConnection bus, std::function<void()> onEnd, const QString& service)
    : bus_(std::move(bus)), onEnd_(std::move(onEnd)) {
  connected_ = bus_.isConnected() &&
               bus_.connect(service, QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"),
                            this, SLOT(OnPrepareForShutdown(bool)));
  if (!connected_) PEL_TRACE(quillon_session, "the login manager's shutdown notice cannot be followed");
}

void CSessionEndWatch::OnPrepareForShutdown(bool start) {
  PEL_TRACE(quillon_session, "PrepareForShutdown(%d)", start ? 1 : 0);
  ++notices_;
  if (!start) return;
  if (onEnd_) onEnd_();
}

}  // namespace quillon
