// The USB section of the diagnostic report, read from the raw descriptors and attributes
// that sysfs keeps for every USB device (root hubs "usbN", devices "B-P.P...").
#pragma once

#include "foundation/diag/report.h"

#include <string>

namespace Utlo::Diag {

// The whole section text between the banners, from the device folder of the USB bus
// (normally /sys/bus/usb/devices).
std::string CollectUsbInfo(const std::string& devicesRoot, ReportStatus& status);
// The name of a port connection state; "Unknown(%u)" past the known ones.
std::string UsbConnectionStatusName(unsigned status);
// The vendor's name, empty for 0 and for identifiers not in the table.
std::string LookUpVendorName(unsigned vendor);

}  // namespace Utlo::Diag
