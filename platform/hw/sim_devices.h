// Puts the simulated cards into device enumeration: a device provider of the system
// device enumerator (device_enum.h) answers, per category, the devices of every
// configured card with their friendly names and device paths.
//
//   video input and capture categories   "<model> Video Capture"   ...#{65e8773d-...}\global
//   TV tuner category                    "<model> TV Tuner"        ...#{a799a800-...}\{guid}
//   crossbar category                    "<model> Crossbar"        ...#{a799a801-...}\{guid}
//   TV audio category                    "<model> TV Audio"        ...#{a799a802-...}\{guid}
//   audio input category (USB card)      "<model> Audio Capture"   ...#{33d9a762-...}\wave
//   encoder category (M111, M775, 432P)  the encoder's own name     ...#{19689bf6-...}\{86f9c4fc-...}
//
// The device paths are "\\?\" + bus instance + '#' + category + '\' + reference, so the
// device table's identifiers ("PCI\VEN_...&DEV_...&SUBSYS_...") match them and every
// device of one card shares the prefix up to its last '#'.
#pragma once

#include "platform/hw/sim_card.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pel::hw {

// The 1500TV's tuner is moreover a child stream device of the card, listed (besides the
// tuner above) once the card's Plug and Play entry (DeviceEnumKey under
// HKEY_LOCAL_MACHINE) holds "ParentIdPrefix": its path is
// "\\?\stream#elsatune#<ParentIdPrefix>&0#{a799a800-...}\{...}". The simulation writes no
// registry entry; whoever installs the card's driver does (tests write it themselves),
// ParentIdPrefix() giving the value such an install would write.
std::string ParentIdPrefix(const CardModel& model, int index);
// "SYSTEM\CurrentControlSet\Enum\pci\ven_..&dev_..&subsys_..&rev_01\4&..&0&00xx".
std::string DeviceEnumKey(const CardModel& model, int index);
// The entry's ParentIdPrefix, empty without one.
std::string EnumParentIdPrefix(const CardModel& model, int index);
std::string ElsaTunerDevicePath(const std::string& parentIdPrefix);

// Adds a provider for the cards given; returns its cookie (RemoveSimulatedCards).
DWORD RegisterSimulatedCards(std::vector<std::shared_ptr<CSimCard>> cards);
// Reads the configuration file (CardConfigPath() when path is empty) and registers its
// cards; *cookie 0 when the file names none. Failures of LoadCardConfig are returned.
HRESULT RegisterConfiguredCards(DWORD* cookie, const std::filesystem::path& path = {});
void RemoveSimulatedCards(DWORD cookie);
// For a program's start: registers the configured cards of hwsim.ini once per process;
// later calls do nothing and answer the first call's result.
HRESULT RegisterConfiguredCardsOnce();

}  // namespace pel::hw
