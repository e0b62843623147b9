// Running as a service: the manager tells the user's service manager (systemd, a unit of
// Type=notify) that it is ready or stopping through the datagram socket the service
// manager names in NOTIFY_SOCKET.
#pragma once

#include <string_view>

namespace quillon {

// True when the process was started as a service: "-Service" or "/Service" on its
// command line (letters in any case).
bool IsServiceSwitch(std::string_view arg);

// Sends the state lines ("READY=1", "STOPPING=1", "STATUS=...") to the service manager.
// False when NOTIFY_SOCKET is not set or the message cannot be sent.
bool NotifyServiceManager(std::string_view state);

}  // namespace quillon
