#include "viewer/dialogs/device_information.h"

#include "platform/win/ascii.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

using pel::AsciiEqualNoCase;
using pel::AsciiUpper;

namespace {

bool AllOf(std::string_view s, int (*pred)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)); });
}

long Hex(std::string_view s) { return std::strtol(std::string(s).c_str(), nullptr, 16); }

}  // namespace

std::string DeviceLocation(std::string_view instanceId) {
  const size_t cut = instanceId.rfind('\\');
  if (cut == std::string_view::npos) return {};
  const std::string_view bus = instanceId.substr(0, instanceId.find('\\'));
  const std::string_view last = instanceId.substr(cut + 1);
  char text[96];
  if (AsciiEqualNoCase(bus, "PCI")) {
    // A sysfs address: domain:bus:device.function, in hex.
    const size_t c1 = last.find(':'), c2 = last.rfind(':'), dot = last.rfind('.');
    if (c1 != std::string_view::npos && c2 != c1 && dot != std::string_view::npos && dot > c2) {
      const std::string_view b = last.substr(c1 + 1, c2 - c1 - 1), d = last.substr(c2 + 1, dot - c2 - 1),
                             f = last.substr(dot + 1);
      if (!AllOf(b, isxdigit) || !AllOf(d, isxdigit) || !AllOf(f, isxdigit)) return {};
      std::snprintf(text, sizeof text, "PCI bus %ld, device %ld, function %ld", Hex(b), Hex(d), Hex(f));
      return text;
    }
    // The system's own form ends in the device-and-function code: device << 3 | function.
    const size_t amp = last.rfind('&');
    if (amp == std::string_view::npos) return {};
    const std::string_view code = last.substr(amp + 1);
    if (!AllOf(code, isxdigit) || code.size() > 4) return {};
    const long v = Hex(code);
    std::snprintf(text, sizeof text, "PCI device %ld, function %ld", (v >> 3) & 0x1F, v & 7);
    return text;
  }
  if (AsciiEqualNoCase(bus, "USB")) {
    // A sysfs port path: bus-port[.port...]
    const size_t dash = last.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == last.size()) return {};
    for (char c : last)
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '.') return {};
    return "USB port " + std::string(last);
  }
  return {};
}

bool IsMediaDevice(const pel::hw::PnpDevice& device) {
  if (device.simulated) return true;
  const std::string id = AsciiUpper(device.instanceId);
  if (id.rfind("USB\\", 0) == 0) return true;
  if (id.rfind("PCI\\", 0) != 0) return false;
  for (const std::string& hw : device.hardwareIds) {
    const size_t at = AsciiUpper(hw).find("&CC_");
    if (at != std::string::npos) return hw.compare(at + 4, 2, "04") == 0;
  }
  return false;
}

bool DevicePathNamesDevice(std::string_view devicePath, std::string_view instanceId) {
  if (instanceId.empty()) return false;
  std::string path = AsciiUpper(devicePath);
  std::replace(path.begin(), path.end(), '#', '\\');
  return path.find(AsciiUpper(instanceId)) != std::string::npos;
}

std::string DeviceInformation(std::string_view devicePath, const std::vector<pel::hw::PnpDevice>& devices) {
  std::string out;
  for (const pel::hw::PnpDevice& d : devices) {
    if (!IsMediaDevice(d) || !DevicePathNamesDevice(devicePath, d.instanceId)) continue;
    if (!d.description.empty()) out += d.description + "\r\n";
    out += DeviceLocation(d.instanceId);
  }
  return out;
}
