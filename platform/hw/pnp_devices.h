// The machine's PCI and USB devices as the configuration program, the installer support
// library and the diagnostic report read them: instance id, description, hardware ids
// (most specific first) and driver name. The simulated cards come first, then the
// machine's own devices from sysfs.
#pragma once

#include "platform/hw/sim_card.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pel::hw {

struct PnpDevice {
  std::string instanceId;                // "PCI\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01\4&2D4E8F30&0&0020"
  std::string description;               // the card model, or what sysfs tells
  std::vector<std::string> hardwareIds;  // "PCI\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01", ...
  std::string driver;                    // driver name; empty when none is bound
  bool simulated = false;
  // PCI devices: the slot number the machine labels the device's slot with, the bus
  // number and the device capabilities; 0xFFFFFFFF each when not known.
  unsigned uiNumber = 0xFFFFFFFFu, busNumber = 0xFFFFFFFFu, capabilities = 0xFFFFFFFFu;
};

// The driver name the simulated cards report.
inline constexpr const char* kSimulatedDriver = "pelhwsim";

std::vector<PnpDevice> SimulatedPnpDevices(const std::vector<std::shared_ptr<CSimCard>>& cards);
// PCI devices (<sysfs>/bus/pci/devices) then USB devices (<sysfs>/bus/usb/devices, the
// ones with a vendor id), each in name order. A missing tree gives none.
std::vector<PnpDevice> MachinePnpDevices(const std::filesystem::path& sysfs = "/sys");
// The configured cards (hwsim.ini) followed by the machine's devices.
std::vector<PnpDevice> ListPnpDevices(const std::filesystem::path& sysfs = "/sys");

}  // namespace pel::hw
