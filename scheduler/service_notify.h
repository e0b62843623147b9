// Running as a service: the manager tells the user's service manager (systemd, a unit of
// Type=notify) that it is ready or stopping through the datagram socket the service
// manager names in NOTIFY_SOCKET.
#pragma once

#include "platform/sys/service_notify.h"

#include <string_view>

namespace quillon {

// True when the process was started as a service: "-Service" or "/Service" on its
// command line (letters in any case).
bool IsServiceSwitch(std::string_view arg);

using pel::sys::NotifyServiceManager;

}  // namespace quillon
