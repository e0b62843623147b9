// The capture-card models of the device table as the simulation builds them: the
// device-table section name, the key a configuration names the model by, the bus ids
// that make up the card's device path and the devices each card brings besides its
// capture filter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pel::hw {

enum class Bus { Pci, Usb };

struct CardModel {
  const char* key;          // short name in hwsim.ini: "1500TV", "M111", ...
  const char* tableName;    // section name of the device table
  Bus bus;
  unsigned vendor, device;  // PCI vendor/device or USB VID/PID
  unsigned subsystem;       // PCI subsystem id (vendor in the low word); 0 for USB
  bool tuner;               // a TV tuner, crossbar and TV audio device
  const char* encoderName;  // separate encoder device (KSCATEGORY_ENCODER), or null
  bool soundDevice;         // a separate audio capture device (the USB card's)
  bool hardwareEncoder;     // the card's own pins deliver an encoded stream
};

// Every model, in the order of the device table.
const std::vector<CardModel>& CardModels();

// The model named by key or by device-table section name (ASCII case ignored), or null.
const CardModel* FindCardModel(std::string_view name);

// The device-table identifier that selects the model: "PCI\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx"
// or "USB\VID_xxxx&PID_xxxx", upper case with '\' as the device table writes them.
std::string ModelIdentifier(const CardModel& model);

// The card's hardware instance part of its device paths: "pci#ven_1131&dev_7134&subsys_15001048&rev_01#4&1a2b3c4d&0&<slot>"
// (lower case, '#' separated); index tells several cards of one model apart.
std::string InstancePart(const CardModel& model, int index);

// A device path of the card in a category: "\\?\<instance>#{category}\<reference>".
std::u16string DevicePath(const CardModel& model, int index, std::string_view categoryGuid,
                          std::string_view reference);

}  // namespace pel::hw
