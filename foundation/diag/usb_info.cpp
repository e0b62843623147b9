#include "foundation/diag/usb_info.h"

#include "foundation/diag/sys_files.h"
#include "foundation/log/log.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace Utlo::Diag {

namespace {

struct VendorRow {
  unsigned id;
  const char* name;
};

// Vendor identifiers of the USB Implementers Forum, sorted, ended by 0.
const VendorRow kUsbVendorNames[] = {
    {0x03E8, "EndPoints Inc."},
    {0x03F0, "Hewlett-Packard"},
    {0x03FE, "Farallon Comunications"},
    {0x0403, "Future Technology Devices International Limited"},
    {0x0409, "NEC Corporation"},
    {0x040A, "Eastman Kodak Company"},
    {0x0411, "MelCo., Inc."},
    {0x041E, "Creative Labs"},
    {0x0424, "Standard Microsystems Corporation"},
    {0x045E, "Microsoft Corporation"},
    {0x046D, "Logitech Inc."},
    {0x04A9, "Canon Inc."},
    {0x04B8, "Seiko Epson Corporation"},
    {0x04BB, "I-O Data Device, Inc."},
    {0x04E8, "Samsung Electronics Co., Ltd."},
    {0x054C, "Sony Corporation"},
    {0x056E, "Elecom Co., Ltd."},
    {0x05AC, "Apple Computer"},
    {0x05E3, "Genesys Logic, Inc."},
    {0x0781, "SanDisk Corporation"},
    {0x093B, "Plextor"},
    {0x0A7F, "AVerMedia MicroSystems"},
    {0x0BDA, "Realtek Semiconductor Corp."},
    {0x8086, "Intel Corporation"},
    {0, nullptr},
};

const char* const kStatusNames[] = {"NoDeviceConnected",       "DeviceConnected",        "DeviceFailedEnumeration",
                                    "DeviceGeneralFailure",    "DeviceCausedOvercurrent", "DeviceNotEnoughPower"};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

unsigned Number(const std::string& text, int base) { return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, base)); }

unsigned U16(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8);
}
unsigned U8(const std::string& b, size_t at) { return static_cast<unsigned char>(b[at]); }

struct Device {
  std::string dir;
  std::string name;
  std::string descriptors;  // device descriptor, then the configurations
  bool valid() const { return descriptors.size() >= 18 && U8(descriptors, 0) == 18 && U8(descriptors, 1) == 1; }
};

// Drivers bound to the device's interfaces: what the report calls its description.
std::string DescribeDevice(const Device& dev) {
  std::vector<std::string> drivers;
  for (const std::string& n : SysList(dev.dir)) {
    if (n.rfind(dev.name + ":", 0) != 0) continue;
    const std::string driver = SysLinkName(dev.dir + "/" + n + "/driver");
    if (!driver.empty() && std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(driver);
  }
  std::string text;
  for (const auto& d : drivers) text += (text.empty() ? "" : ", ") + d;
  return text;
}

// Endpoint descriptors of the interfaces of the current configuration (first alternate
// setting), at most 30 as the connection record would hold.
std::vector<std::string> OpenPipes(const Device& dev, unsigned currentConfig) {
  std::vector<std::string> pipes;
  const std::string& b = dev.descriptors;
  size_t at = 18;
  bool inConfig = false;
  bool inSetting = false;
  while (at + 2 <= b.size()) {
    const unsigned len = U8(b, at);
    const unsigned type = U8(b, at + 1);
    if (len < 2 || at + len > b.size()) break;
    if (type == 2 && len >= 9) inConfig = U8(b, at + 5) == currentConfig;
    if (type == 4 && len >= 9) inSetting = U8(b, at + 3) == 0;
    if (type == 5 && len >= 7 && inConfig && inSetting && pipes.size() < 30) pipes.push_back(b.substr(at, len));
    at += len;
  }
  return pipes;
}

std::string FormatEndpoint(const std::string& ep) {
  static const char* const kTypes[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
  std::string t = "\r\nEndpoint Descriptor:\r\n";
  t += Printf("bEndpointAddress:\t0x%02X\r\n", U8(ep, 2));
  t += Printf("Transfer Type:\t%s\r\n", kTypes[U8(ep, 3) & 3]);
  t += Printf("wMaxPacketSize:\t0x%04X\r\n", U16(ep, 4));
  if (U8(ep, 0) == 7) {
    t += Printf("bInterval:\t0x%02X\r\n", U8(ep, 6));
  } else if (ep.size() >= 9) {
    t += Printf("wInterval:\t0x%04X\r\n", U16(ep, 6));
    t += Printf("bSyncAddress:\t0x%02X\r\n", U8(ep, 8));
  }
  return t;
}

// The kernel keeps the device's strings in the language it chose; the report cannot name
// that language and prints 0x0000 for it.
std::string FormatString(const Device& dev, const char* attr) {
  const std::string text = SysAttr(dev.dir, attr);
  if (text.empty()) return std::string();
  return "0x0000: \"" + text + "\"\r\n";
}

std::string FormatConnection(const Device* dev, unsigned status) {
  if (status == 0 || dev == nullptr) return "ConnectionStatus: NoDeviceConnected\r\n";
  const std::string& d = dev->descriptors;
  std::string t = "Device Descriptor:\r\n";
  t += Printf("bcdUSB:\t0x%04X\r\n", U16(d, 2));
  t += Printf("bDeviceClass:\t0x%02X\r\n", U8(d, 4));
  t += Printf("bDeviceSubClass:\t0x%02X\r\n", U8(d, 5));
  t += Printf("bDeviceProtocol:\t0x%02X\r\n", U8(d, 6));
  t += Printf("bMaxPacketSize0:\t0x%02X\r\n", U8(d, 7));
  const std::string vendor = LookUpVendorName(U16(d, 8));
  t += vendor.empty() ? Printf("idVendor:\t0x%04X\r\n", U16(d, 8))
                      : Printf("idVendor:\t0x%04X (%s)\r\n", U16(d, 8), vendor.c_str());
  t += Printf("idProduct:\t0x%04X\r\n", U16(d, 10));
  t += Printf("bcdDevice:\t0x%04X\r\n", U16(d, 12));
  const struct {
    const char* label;
    size_t at;
    const char* attr;
  } strings[] = {{"iManufacturer", 14, "manufacturer"}, {"iProduct", 15, "product"}, {"iSerialNumber", 16, "serial"}};
  for (const auto& s : strings) {
    t += Printf("%s:\t0x%02X\r\n", s.label, U8(d, s.at));
    if (U8(d, s.at) != 0) t += FormatString(*dev, s.attr);
  }
  t += Printf("bNumConfigurations:\t0x%02X\r\n", U8(d, 17));
  const unsigned config = Number(SysAttr(dev->dir, "bConfigurationValue"), 10);
  const std::vector<std::string> pipes = OpenPipes(*dev, config);
  t += "\r\nConnectionStatus:\t" + UsbConnectionStatusName(status) + "\r\n";
  t += Printf("Current Config Value:\t0x%02X\r\n", config);
  t += SysAttr(dev->dir, "speed") == "1.5" ? "Device Bus Speed:\tLow\r\n" : "Device Bus Speed:\tFull\r\n";
  t += Printf("Device Address:\t0x%02X\r\n", Number(SysAttr(dev->dir, "devnum"), 10));
  t += Printf("Open Pipes:\t%2d\r\n", static_cast<int>(pipes.size()));
  for (const auto& p : pipes) t += FormatEndpoint(p);
  return t;
}

class CUsbWalker {
 public:
  CUsbWalker(std::string root, ReportStatus& status) : root_(std::move(root)), status_(status) {}

  void Append(const std::string& piece) {
    status_.SetText(piece.c_str());
    text_ += piece;
  }

  bool Load(const std::string& name, Device& dev) {
    dev.name = name;
    dev.dir = root_ + "/" + name;
    std::string raw;
    std::ifstream in(dev.dir + "/descriptors", std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    dev.descriptors = s.str();
    if (dev.descriptors.size() > 65536) dev.descriptors.resize(65536);
    return dev.valid();
  }

  void WalkHostControllers() {
    Append("\r\n<<<<My Computer>>>>\r\n");
    std::vector<std::pair<unsigned, std::string>> roots;
    for (const std::string& n : SysList(root_))
      if (n.rfind("usb", 0) == 0 && n.size() > 3) roots.emplace_back(Number(n.substr(3), 10), n);
    std::sort(roots.begin(), roots.end());
    for (const auto& r : roots) WalkHostController(r.second);
  }

  void WalkHostController(const std::string& rootHub) {
    const std::string dir = root_ + "/" + rootHub;
    char real[PATH_MAX];
    std::string controller, driverKey;
    if (::realpath((dir + "/..").c_str(), real) != nullptr) {
      const std::string parent = real;
      controller = parent.substr(parent.find_last_of('/') + 1);
      const std::string driver = SysLinkName(parent + "/driver");
      if (!driver.empty()) driverKey = driver + "\\" + controller;
    }
    const std::string description = driverKey.empty() ? std::string() : SysAttr(dir, "product");
    Append(Printf("\r\n<<<%s\t%s>>>\r\n", description.c_str(), driverKey.c_str()));
    Append(Printf("<<%s\t%s>>\r\n", "RootHub", rootHub.c_str()));
    WalkHub(rootHub, 0);
  }

  void WalkHub(const std::string& hubName, int depth) {
    Device hub;
    if (!Load(hubName, hub) || depth > 8) return;
    const unsigned ports = Number(SysAttr(hub.dir, "maxchild"), 10);
    const bool selfPowered = (Number(SysAttr(hub.dir, "bmAttributes"), 16) & 0x40) != 0;
    std::string info = Printf("Hub Power:\t%s\r\n", selfPowered ? "Self Power" : "Bus Power");
    info += Printf("Number of Ports:\t%d\r\n", static_cast<int>(ports));
    // The hub descriptor's characteristics are not published by sysfs.
    info += "Power switching:\tUnknown\r\nCompound device:\tUnknown\r\nOver-current Protection:\tUnknown\r\n";
    Append(info + "--------\r\n");
    WalkPorts(hub, std::min(ports, 255u), depth);
  }

  void WalkPorts(const Device& hub, unsigned ports, int depth) {
    const std::string prefix = hub.name.rfind("usb", 0) == 0 ? hub.name.substr(3) + "-" : hub.name + ".";
    for (unsigned port = 1; port <= ports; ++port) {
      Device dev;
      const std::string child = prefix + std::to_string(port);
      const bool present = ::access((root_ + "/" + child).c_str(), F_OK) == 0;
      if (present && !Load(child, dev)) continue;  // no descriptors to report: nothing for this port
      const unsigned status = present ? 1 : 0;
      const std::string description = present ? DescribeDevice(dev) : std::string();
      const std::string heading = Printf("[Port %u on %s]\r\n", port, hub.name.c_str());
      if (present && U8(dev.descriptors, 4) == 9) {
        Append(heading + UsbConnectionStatusName(status) + " :  " +
               Printf("<<%s\t%s>>\r\n", description.c_str(), child.c_str()));
        Append(FormatConnection(&dev, status));
        WalkHub(child, depth + 1);
        continue;
      }
      Append(heading);
      if (!description.empty()) Append("<" + description + ">\r\n");
      Append(FormatConnection(present ? &dev : nullptr, status));
      Append("================\r\n");
    }
    text_ += "\r\n";
  }

  const std::string& Text() const { return text_; }

 private:
  std::string root_;
  ReportStatus& status_;
  std::string text_;
};

}  // namespace

std::string UsbConnectionStatusName(unsigned status) {
  if (status < std::size(kStatusNames)) return kStatusNames[status];
  return Printf("Unknown(%u)", status);
}

std::string LookUpVendorName(unsigned vendor) {
  if (vendor == 0) return std::string();
  for (const VendorRow* row = kUsbVendorNames; row->id != 0; ++row)
    if (row->id == vendor) return row->name;
  return std::string();
}

std::string CollectUsbInfo(const std::string& devicesRoot, ReportStatus& status) {
  CUsbWalker walker(devicesRoot, status);
  walker.WalkHostControllers();
  return walker.Text();
}

void WriteUsbInfo(ReportStatus& status) {
  Log::WriteText("\r\n//////// Start of USB Info ////////\r\n");
  std::string text;
  try {
    text = CollectUsbInfo("/sys/bus/usb/devices", status);
  } catch (...) {
    text = "Enumerating USB Device failed.\r\n";
  }
  Log::WriteText(text.c_str());
  Log::WriteText("//////// End of USB Info ////////\r\n");
}

}  // namespace Utlo::Diag
