// Running as a service of the user's service manager (systemd, a unit of Type=notify):
// the state lines go to the datagram socket the manager names in NOTIFY_SOCKET.
#pragma once

#include <string_view>

namespace pel::sys {

// Sends the state lines ("READY=1", "STOPPING=1", "STATUS=...") to the service manager.
// False when NOTIFY_SOCKET is not set, names neither an absolute path nor an abstract
// socket ('@'), or the message cannot be sent.
bool NotifyServiceManager(std::string_view state);

// A daemon's switch: "-" or "/" and then name, ASCII letters in any case ("-Service",
// "/service"); anything before, after or doubled ("--Service") is another word.
bool IsSwitch(std::string_view arg, std::string_view name);

}  // namespace pel::sys
