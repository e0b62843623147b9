/*
 * Builds one list of device descriptions from two sources: the simulated cards of the
 * configuration and the PCI and USB trees of sysfs. ListPnpDevices loads the cards, converts them
 * and appends what MachinePnpDevices finds. The sysfs side reads small text attributes and joins
 * them into Windows-style hardware ids. Missing directories, links or attributes are not errors:
 * they give empty strings, zero digits or fewer entries.
 */
#include "platform/hw/pnp_devices.h"

#include "platform/hw/card_config.h"
#include "platform/win/ascii.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace pel::hw {
namespace {

// The first line of a sysfs attribute (at most 256 bytes), without "0x"; empty when missing.
std::string Attribute(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  if (line.size() > 256) line.resize(256);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.rfind("0x", 0) == 0) line.erase(0, 2);
  return line;
}

// The "driver" link of a device points to the driver's directory, whose last path component is the
// name. Without a link the result is empty, which means no driver is bound.
std::string Driver(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(dir / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

// A hex attribute cut or padded to `digits` digits, upper case ("8086", "00A0").
std::string Hex(std::string text, size_t digits) {
  text = AsciiUpper(text);
  // Cutting keeps the last digits, the low end of the number. An empty text becomes all zeros, so
  // a missing subsystem attribute reads "0000" in the id.
  if (text.size() > digits) text = text.substr(text.size() - digits);
  return std::string(digits - text.size(), '0') + text;
}

// Directory order is unspecified, so the paths are sorted to give the same list on each call. An
// error ends the walk and keeps what was gathered up to then.
std::vector<std::filesystem::path> Entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> v;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    v.push_back(it->path());
  std::sort(v.begin(), v.end());
  return v;
}

// "0000:03:00.0": bus 3; the slot whose address is "0000:03:00" gives the slot number.
void SlotAndBus(const std::filesystem::path& sysfs, const std::string& name, PnpDevice& d) {
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
  // All four hex parts must parse; otherwise the bus and slot numbers stay at 0xFFFFFFFF, not
  // known.
  if (std::sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &bus, &slot, &function) != 4) return;
  d.busNumber = bus;
  // Slot addresses carry no function number, so it is cut off here and all functions of one device
  // get the same slot.
  const std::string address = name.substr(0, name.rfind('.'));
  for (const auto& s : Entries(sysfs / "bus/pci/slots")) {
    const std::string label = s.filename().string();
    // Slots with a label that is not purely decimal, such as "5-1", are passed over because
    // uiNumber needs a plain number.
    if (Attribute(s, "address") != address || label.empty() ||
        label.find_first_not_of("0123456789") != std::string::npos)
      continue;
    d.uiNumber = static_cast<unsigned>(std::strtoul(label.c_str(), nullptr, 10));
    break;
  }
}

}  // namespace

std::vector<PnpDevice> SimulatedPnpDevices(const std::vector<std::shared_ptr<CSimCard>>& cards) {
  std::vector<PnpDevice> v;
  for (const auto& card : cards) {
    const CardModel& m = card->Model();
    PnpDevice d;
    d.simulated = true;
    d.description = m.tableName;
    d.driver = kSimulatedDriver;
    d.instanceId = AsciiUpper(InstancePart(m, card->Index()));
    std::replace(d.instanceId.begin(), d.instanceId.end(), '#', '\\');
    const std::string id = ModelIdentifier(m);
    // The id with the revision goes first, as the more specific one. The revision has two digits
    // on PCI and four on USB.
    d.hardwareIds = m.bus == Bus::Pci ? std::vector<std::string>{id + "&REV_01", id}
                                      : std::vector<std::string>{id + "&REV_0100", id};
    if (m.bus == Bus::Pci) {
      // The simulated cards sit in the slots of one bus, in configuration order from 1.
      d.uiNumber = static_cast<unsigned>(card->Number()) + 1;
      d.busNumber = 1;
      // Zero means known and without capabilities, unlike the 0xFFFFFFFF default that simulated
      // USB cards keep for all three numbers.
      d.capabilities = 0;
    }
    v.push_back(std::move(d));
  }
  return v;
}

std::vector<PnpDevice> MachinePnpDevices(const std::filesystem::path& sysfs) {
  std::vector<PnpDevice> v;
  for (const auto& dir : Entries(sysfs / "bus/pci/devices")) {
    const std::string vendor = Attribute(dir, "vendor"), device = Attribute(dir, "device");
    if (vendor.empty() || device.empty()) continue;
    const std::string base = "PCI\\VEN_" + Hex(vendor, 4) + "&DEV_" + Hex(device, 4);
    // The subsystem device comes before its vendor: device 1500 and vendor 1048 give "15001048".
    const std::string subsys = Hex(Attribute(dir, "subsystem_device"), 4) + Hex(Attribute(dir, "subsystem_vendor"), 4);
    const std::string rev = Hex(Attribute(dir, "revision"), 2), cls = Hex(Attribute(dir, "class"), 6);
    PnpDevice d;
    // The order matters: callers expect the most specific id first, and the instance id below
    // takes entry 1, the one with the subsystem but no revision.
    d.hardwareIds = {base + "&SUBSYS_" + subsys + "&REV_" + rev, base + "&SUBSYS_" + subsys,
                     base + "&CC_" + cls, base};
    // The sysfs directory name, the device's bus address, keeps two identical cards apart.
    d.instanceId = d.hardwareIds[1] + "\\" + AsciiUpper(dir.filename().string());
    d.description = "PCI device, class " + cls;
    d.driver = Driver(dir);
    SlotAndBus(sysfs, dir.filename().string(), d);
    v.push_back(std::move(d));
  }
  for (const auto& dir : Entries(sysfs / "bus/usb/devices")) {
    const std::string vendor = Attribute(dir, "idVendor"), product = Attribute(dir, "idProduct");
    if (vendor.empty() || product.empty()) continue;  // interfaces have no ids of their own
    const std::string base = "USB\\VID_" + Hex(vendor, 4) + "&PID_" + Hex(product, 4);
    PnpDevice d;
    d.hardwareIds = {base + "&REV_" + Hex(Attribute(dir, "bcdDevice"), 4), base};
    d.instanceId = base + "\\" + AsciiUpper(dir.filename().string());
    d.description = Attribute(dir, "product");
    // Many devices carry no product string, so the description falls back to a fixed text.
    if (d.description.empty()) d.description = "USB device";
    d.driver = Driver(dir);
    v.push_back(std::move(d));
  }
  return v;
}

std::vector<PnpDevice> ListPnpDevices(const std::filesystem::path& sysfs) {
  std::vector<std::shared_ptr<CSimCard>> cards;
  const auto path = CardConfigPath();
  if (!path.empty()) LoadCardConfig(path, cards);  // a bad file lists no simulated cards
  std::vector<PnpDevice> v = SimulatedPnpDevices(cards);
  std::vector<PnpDevice> machine = MachinePnpDevices(sysfs);
  // The machine's entries are moved, not copied, as their vector is dropped right after.
  v.insert(v.end(), std::make_move_iterator(machine.begin()), std::make_move_iterator(machine.end()));
  return v;
}

}  // namespace pel::hw
