// The USB section of the diagnostic report, read from the raw descriptors and attributes
// that sysfs keeps for every USB device (root hubs "usbN", devices "B-P.P..."), the
// descriptors that only the device can give (its strings in every language it offers,
// a hub's own descriptor), and the machine's list of vendor and product names.
#pragma once

#include "foundation/diag/report.h"

#include <map>
#include <memory>
#include <string>

namespace Utlo::Diag {

// The machine's list of USB vendor and product names, in the format of the usb.ids file
// that the USB utilities share ("vvvv  Vendor", then "\tpppp  Product" lines).
class CUsbIds {
 public:
  // Reads the list; false when the file cannot be read (every name is then empty).
  bool Load(const std::string& path);
  // The first of the usual places that holds the file, empty when none does.
  static std::string MachinePath();
  // Empty for 0 and for identifiers that the list does not name.
  std::string VendorName(unsigned vendor) const;
  std::string ProductName(unsigned vendor, unsigned product) const;

 private:
  std::map<unsigned, std::string> vendors_;
  std::map<unsigned, std::string> products_;  // vendor << 16 | product
};

// GET_DESCRIPTOR requests to one device.
class IUsbDescriptorReader {
 public:
  virtual ~IUsbDescriptorReader() = default;
  // deviceDir is the device's sysfs folder; requestType 0x80 asks the device, 0xA0 a hub
  // for its class descriptor; wIndex is the language of a string. The bytes returned,
  // empty when the request failed.
  virtual std::string GetDescriptor(const std::string& deviceDir, unsigned requestType, unsigned type,
                                    unsigned index, unsigned wIndex) = 0;
};

// Requests through usbfs (/dev/bus/usb/BBB/DDD). The kernel takes requests only on a
// device file opened for writing: without that right every request fails, and the
// section leaves out the strings and the hub characteristics.
std::unique_ptr<IUsbDescriptorReader> MakeUsbfsDescriptorReader();

struct UsbInfoSources {
  std::string devicesRoot;        // normally /sys/bus/usb/devices
  const CUsbIds* ids;             // vendor and product names
  IUsbDescriptorReader* reader;   // strings and hub descriptors
};

// The whole section text between the banners.
std::string CollectUsbInfo(const UsbInfoSources& sources, ReportStatus& status);
// The name of a port connection state; "Unknown(%u)" past the known ones.
std::string UsbConnectionStatusName(unsigned status);

}  // namespace Utlo::Diag
