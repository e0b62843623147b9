// The About box's description of the capture hardware behind this viewer: every device of
// the media class whose instance identifier occurs in the viewer's device path, as its
// description, CR LF, and its location, one after another.
#pragma once

#include "platform/hw/pnp_devices.h"

#include <string>
#include <string_view>
#include <vector>

// Where a device sits, from its instance identifier, as the device list gives it:
// "PCI bus 0, device 31, function 3" (a sysfs PCI address), "PCI device 4, function 0"
// (the device-and-function code that ends a simulated card's identifier), "USB port 1-2"
// (a sysfs USB port path); empty when the identifier tells no place.
std::string DeviceLocation(std::string_view instanceId);

// Whether the device belongs to the media class: the simulated cards, PCI multimedia
// devices (class code 04) and USB devices (their class lives on their interfaces).
bool IsMediaDevice(const pel::hw::PnpDevice& device);

// Whether the device path names the device: the path, upper case with every '#' turned
// into '\', contains the instance identifier in upper case. An empty identifier never matches.
bool DevicePathNamesDevice(std::string_view devicePath, std::string_view instanceId);

// The matching media devices in list order: description CR LF location for each (the
// location only when there is one; nothing separates one device from the next).
std::string DeviceInformation(std::string_view devicePath, const std::vector<pel::hw::PnpDevice>& devices);
