#include "foundation/diag/usb_info.h"
#include "platform/win/codepage.h"

#include "foundation/diag/sys_files.h"
#include "foundation/log/log.h"
#include "platform/win/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/usbdevice_fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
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


// The UTF-16LE text of a string descriptor (after its two header bytes) as UTF-8; a
// lone surrogate becomes U+FFFD, a NUL ends the text.
std::string Utf16Text(const std::string& descriptor) {
  std::string out;
  const size_t units = descriptor.size() >= 2 ? (descriptor.size() - 2) / 2 : 0;
  for (size_t i = 0; i < units; ++i) {
    unsigned c = U16(descriptor, 2 + 2 * i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const unsigned low = U16(descriptor, 2 + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    pel::AppendUtf8Char(static_cast<char32_t>(c), out);
  }
  return out;
}

// A string descriptor as the device returned it: at least its two header bytes, type 3,
// its length byte equal to what came back, and an even length.
bool ValidStringDescriptor(const std::string& d) {
  return d.size() >= 2 && U8(d, 1) == 3 && U8(d, 0) == d.size() && d.size() % 2 == 0;
}

// One fetched string: its descriptor index, its language and its text.
struct StringDescriptorNode {
  unsigned index;
  unsigned language;
  std::string text;
};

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

// One line per language in which the device gave the string of this index.
std::string FormatStringsOfIndex(unsigned index, const std::vector<StringDescriptorNode>& strings) {
  std::string t;
  for (const auto& node : strings) {
    if (node.index == index) t += Printf("0x%04X: \"", node.language) + node.text + "\"\r\n";
  }
  return t;
}

std::string FormatConnection(const Device* dev, unsigned status, const CUsbIds& ids,
                             const std::vector<StringDescriptorNode>& strings) {
  if (status == 0 || dev == nullptr) return "ConnectionStatus: NoDeviceConnected\r\n";
  const std::string& d = dev->descriptors;
  std::string t = "Device Descriptor:\r\n";
  t += Printf("bcdUSB:\t0x%04X\r\n", U16(d, 2));
  t += Printf("bDeviceClass:\t0x%02X\r\n", U8(d, 4));
  t += Printf("bDeviceSubClass:\t0x%02X\r\n", U8(d, 5));
  t += Printf("bDeviceProtocol:\t0x%02X\r\n", U8(d, 6));
  t += Printf("bMaxPacketSize0:\t0x%02X\r\n", U8(d, 7));
  const std::string vendor = ids.VendorName(U16(d, 8));
  t += vendor.empty() ? Printf("idVendor:\t0x%04X\r\n", U16(d, 8))
                      : Printf("idVendor:\t0x%04X (%s)\r\n", U16(d, 8), vendor.c_str());
  const std::string product = ids.ProductName(U16(d, 8), U16(d, 10));
  t += product.empty() ? Printf("idProduct:\t0x%04X\r\n", U16(d, 10))
                       : Printf("idProduct:\t0x%04X (%s)\r\n", U16(d, 10), product.c_str());
  t += Printf("bcdDevice:\t0x%04X\r\n", U16(d, 12));
  const struct {
    const char* label;
    size_t at;
  } indexes[] = {{"iManufacturer", 14}, {"iProduct", 15}, {"iSerialNumber", 16}};
  for (const auto& i : indexes) {
    t += Printf("%s:\t0x%02X\r\n", i.label, U8(d, i.at));
    if (U8(d, i.at) != 0) t += FormatStringsOfIndex(U8(d, i.at), strings);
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
  CUsbWalker(const UsbInfoSources& sources, ReportStatus& status)
      : root_(sources.devicesRoot), ids_(*sources.ids), reader_(*sources.reader), status_(status) {}

  // The device's strings: the list of its languages (string 0), then the manufacturer,
  // product and serial-number strings in each language, in that order. Nothing when the
  // device cannot be asked.
  std::vector<StringDescriptorNode> FetchAllStrings(const Device& dev) {
    std::vector<StringDescriptorNode> list;
    const std::string& d = dev.descriptors;
    if (U8(d, 14) == 0 && U8(d, 15) == 0 && U8(d, 16) == 0) return list;
    const std::string languages = reader_.GetDescriptor(dev.dir, 0x80, 3, 0, 0);
    if (!ValidStringDescriptor(languages)) return list;
    for (size_t at : {14u, 15u, 16u}) {
      const unsigned index = U8(d, at);
      if (index == 0) continue;
      for (size_t l = 2; l + 1 < languages.size(); l += 2) {
        const unsigned language = U16(languages, l);
        const std::string text = reader_.GetDescriptor(dev.dir, 0x80, 3, index, language);
        if (ValidStringDescriptor(text)) list.push_back({index, language, Utf16Text(text)});
      }
    }
    return list;
  }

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
    // The hub's own descriptor (type 0x29, 0x2A for SuperSpeed hubs) holds its
    // characteristics; sysfs does not publish them. Without it their lines are left out.
    const unsigned type = U16(hub.descriptors, 2) >= 0x0300 ? 0x2A : 0x29;
    const std::string d = reader_.GetDescriptor(hub.dir, 0xA0, type, 0, 0);
    const bool known = d.size() >= 5 && U8(d, 1) == type && U8(d, 0) <= d.size();
    info += Printf("Number of Ports:\t%d\r\n", static_cast<int>(known ? U8(d, 2) : ports));
    if (known) {
      const unsigned c = U16(d, 3);
      static const char* const kSwitching[] = {"Power switching:\tGanged\r\n", "Power switching:\tIndividual\r\n",
                                               "Power switching:\tNone\r\n", "Power switching:\tNone\r\n"};
      static const char* const kOverCurrent[] = {"Over-current Protection:\tGlobal\r\n",
                                                 "Over-current Protection:\tIndividual\r\n",
                                                 "No Over-current Protection (Bus Power Only)\r\n",
                                                 "No Over-current Protection (Bus Power Only)\r\n"};
      info += kSwitching[c & 3];
      info += (c & 4) ? "Compound device:\tYes\r\n" : "Compound device:\tNo\r\n";
      info += kOverCurrent[(c >> 3) & 3];
    }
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
      const std::vector<StringDescriptorNode> strings = present ? FetchAllStrings(dev) : std::vector<StringDescriptorNode>();
      if (present && U8(dev.descriptors, 4) == 9) {
        Append(heading + UsbConnectionStatusName(status) + " :  " +
               Printf("<<%s\t%s>>\r\n", description.c_str(), child.c_str()));
        Append(FormatConnection(&dev, status, ids_, strings));
        WalkHub(child, depth + 1);
        continue;
      }
      Append(heading);
      if (!description.empty()) Append("<" + description + ">\r\n");
      Append(FormatConnection(present ? &dev : nullptr, status, ids_, strings));
      Append("================\r\n");
    }
    text_ += "\r\n";
  }

  const std::string& Text() const { return text_; }

 private:
  std::string root_;
  const CUsbIds& ids_;
  IUsbDescriptorReader& reader_;
  ReportStatus& status_;
  std::string text_;
};

}  // namespace

std::string UsbConnectionStatusName(unsigned status) {
  if (status < std::size(kStatusNames)) return kStatusNames[status];
  return Printf("Unknown(%u)", status);
}

namespace {

// "vvvv  name" at the start of a line: four hex digits, two spaces, the name.
bool ParseIdLine(const std::string& line, size_t at, unsigned* id, std::string* name) {
  if (line.size() < at + 7 || line[at + 4] != ' ' || line[at + 5] != ' ') return false;
  unsigned v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = line[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  *id = v;
  *name = line.substr(at + 6);
  while (!name->empty() && (name->back() == '\r' || name->back() == ' ')) name->pop_back();
  return !name->empty();
}

// A file of this kind is about 700 kB; anything far larger is not one.
constexpr std::streamoff kMaxUsbIdsBytes = 16 << 20;

class CUsbfsReader : public IUsbDescriptorReader {
 public:
  std::string GetDescriptor(const std::string& deviceDir, unsigned requestType, unsigned type, unsigned index,
                            unsigned wIndex) override {
    const unsigned bus = Number(SysAttr(deviceDir, "busnum"), 10);
    const unsigned address = Number(SysAttr(deviceDir, "devnum"), 10);
    if (bus == 0 || address == 0 || bus > 999 || address > 999) return std::string();
    const std::string node = Printf("/dev/bus/usb/%03u/%03u", bus, address);
    pel::CUniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return std::string();
    unsigned char data[255] = {};
    usbdevfs_ctrltransfer request = {};
    request.bRequestType = static_cast<__u8>(requestType);
    request.bRequest = 6;  // GET_DESCRIPTOR
    request.wValue = static_cast<__u16>((type << 8) | (index & 0xFF));
    request.wIndex = static_cast<__u16>(wIndex);
    request.wLength = sizeof data;
    request.timeout = 1000;
    request.data = data;
    const int n = ::ioctl(fd.Get(), USBDEVFS_CONTROL, &request);
    if (n <= 0 || n > static_cast<int>(sizeof data)) return std::string();
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
};

}  // namespace

bool CUsbIds::Load(const std::string& path) {
  vendors_.clear();
  products_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  if (in.tellg() > kMaxUsbIdsBytes) return false;
  in.seekg(0);
  std::string line;
  bool inVendors = true;  // the vendor list comes first; the class and other lists follow
  unsigned vendor = 0;
  bool haveVendor = false;
  while (inVendors && std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned id = 0;
    std::string name;
    if (line[0] == '\t') {
      if (line.size() > 1 && line[1] == '\t') continue;  // interfaces of a product
      if (haveVendor && ParseIdLine(line, 1, &id, &name)) products_.emplace(vendor << 16 | id, name);
    } else if (ParseIdLine(line, 0, &id, &name)) {
      vendor = id;
      haveVendor = true;
      vendors_.emplace(id, name);
    } else {
      inVendors = false;  // "C 00  ...", "AT ...": the end of the vendors
    }
  }
  return true;
}

std::string CUsbIds::MachinePath() {
  for (const char* p : {"/usr/share/misc/usb.ids", "/usr/share/hwdata/usb.ids", "/var/lib/usbutils/usb.ids"}) {
    if (::access(p, R_OK) == 0) return p;
  }
  return std::string();
}

std::string CUsbIds::VendorName(unsigned vendor) const {
  if (vendor == 0) return std::string();
  const auto it = vendors_.find(vendor);
  return it == vendors_.end() ? std::string() : it->second;
}

std::string CUsbIds::ProductName(unsigned vendor, unsigned product) const {
  if (vendor == 0) return std::string();
  const auto it = products_.find(vendor << 16 | product);
  return it == products_.end() ? std::string() : it->second;
}

std::unique_ptr<IUsbDescriptorReader> MakeUsbfsDescriptorReader() { return std::make_unique<CUsbfsReader>(); }

std::string CollectUsbInfo(const UsbInfoSources& sources, ReportStatus& status) {
  CUsbWalker walker(sources, status);
  walker.WalkHostControllers();
  return walker.Text();
}

void WriteUsbInfo(ReportStatus& status) {
  Log::WriteText("\r\n//////// Start of USB Info ////////\r\n");
  std::string text;
  try {
    CUsbIds ids;
    ids.Load(CUsbIds::MachinePath());  // without the list the lines carry numbers only
    const std::unique_ptr<IUsbDescriptorReader> reader = MakeUsbfsDescriptorReader();
    text = CollectUsbInfo({"/sys/bus/usb/devices", &ids, reader.get()}, status);
  } catch (...) {
    text = "Enumerating USB Device failed.\r\n";
  }
  Log::WriteText(text.c_str());
  Log::WriteText("//////// End of USB Info ////////\r\n");
}

}  // namespace Utlo::Diag
