// Finding a video capture device by an identifier: the identifier is split at every '\'
// and every piece must occur in the device's "DevicePath" (case-sensitive); the first such
// device of the video input category wins. An identifier without pieces matches the first
// device whose device path can be read. The simulated cards of the instance are listed.
#pragma once

#include "platform/dshow/device_interfaces.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelsetup2 {

std::vector<std::string> DevicePathPieces(std::string_view id);
bool DevicePathMatches(std::string_view devicePath, std::string_view id);

// True with *moniker (the caller releases it) for the first matching device.
bool FindCaptureDevice(std::string_view id, IMoniker** moniker);

}  // namespace pelsetup2
