/*
 * Holds the fixed table of card models and derives from a row the strings by which a card is
 * recognised. A lookup returns a pointer into the table; ModelIdentifier writes the upper-case
 * form, and DevicePath wraps the lower-case InstancePart with a category and a reference.
 */
#include "platform/hw/card_models.h"

#include "platform/win/ascii.h"

#include <cstdio>

namespace pel::hw {

// Built on the first call and constant afterwards, so pointers to its rows stay valid and
// LoadCardConfig can use them as map keys.
const std::vector<CardModel>& CardModels() {
  // Subsystem ids carry the board maker's PCI vendor id in the low word.
  static const std::vector<CardModel> models = {
      {"600TV USB", "ELSA EX-VISION 600TV USB", Bus::Usb, 0x1048, 0x0600, 0, true, nullptr, true, false},
      {"1000TV", "ELSA EX-VISION 1000TV", Bus::Pci, 0x1131, 0x7134, 0x10001048, true, nullptr, false, true},
      {"1500TV", "ELSA EX-VISION 1500TV", Bus::Pci, 0x1461, 0x0150, 0x15001048, true, nullptr, false, true},
      {"1700TV", "ELSA EX-VISION 1700TV", Bus::Pci, 0x1131, 0x7134, 0x17001048, true, nullptr, false, true},
      {"mini", "ELSA EX-VISION mini", Bus::Pci, 0x1131, 0x7130, 0x01001048, true, nullptr, false, false},
      {"miniHW", "ELSA EX-VISION miniHW", Bus::Pci, 0x1461, 0x0150, 0x15101048, true, nullptr, false, true},
      {"PX-TV432P", "PLEXTOR PX-TV432P", Bus::Pci, 0x14F1, 0x8800, 0x0432093B, true, "PX-TV432P MPEG VES Encoder",
       false, true},
      {"PX-TV402U", "PLEXTOR PX-TV402U", Bus::Usb, 0x093B, 0x0402, 0, true, nullptr, false, true},
      {"M111", "M111", Bus::Pci, 0x1131, 0x7134, 0x01111048, true, "ELSA EX-VISION 1700TV PCI BDA MPEG VES Encoder",
       false, true},
      {"M775", "M775", Bus::Pci, 0x1131, 0x7134, 0x77751461, true, "AVerMedia MPEG Encoder (61153)", false, true},
  };
  return models;
}

const CardModel* FindCardModel(std::string_view name) {
  for (const CardModel& m : CardModels())
    if (AsciiEqualNoCase(name, m.key) || AsciiEqualNoCase(name, m.tableName)) return &m;
  return nullptr;
}

// For the 1500TV row this gives "PCI\VEN_1461&DEV_0150&SUBSYS_15001048"; the zero padding keeps
// every id at full width. A USB model has no subsystem part.
std::string ModelIdentifier(const CardModel& model) {
  char text[64];
  if (model.bus == Bus::Pci)
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X", model.vendor, model.device,
                  model.subsystem);
  else
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", model.vendor, model.device);
  return text;
}

// The index goes into the text so that two cards of one model get different paths: on PCI, index 0
// ends in "2d4e8f30&0&0020" and index 1 in "2d4e8f31&0&0028". The 1000TV helper finds its card by
// the subsys part, compared in upper case.
std::string InstancePart(const CardModel& model, int index) {
  char text[128];
  if (model.bus == Bus::Pci)
    std::snprintf(text, sizeof text, "pci#ven_%04x&dev_%04x&subsys_%08x&rev_01#4&%08x&0&%04x", model.vendor,
                  model.device, model.subsystem, 0x2d4e8f30u + static_cast<unsigned>(index), 0x20 + index * 8);
  else
    std::snprintf(text, sizeof text, "usb#vid_%04x&pid_%04x#%08x", model.vendor, model.device,
                  0x5e1a0000u + static_cast<unsigned>(index));
  return text;
}

std::u16string DevicePath(const CardModel& model, int index, std::string_view categoryGuid,
                          std::string_view reference) {
  // Only the category is lowered here; the reference keeps the caller's case.
  std::string s = "\\\\?\\" + InstancePart(model, index) + "#" + AsciiLower(std::string(categoryGuid)) + "\\" +
                  std::string(reference);
  // Widens byte by byte without decoding, so both string arguments must be ASCII.
  return std::u16string(s.begin(), s.end());
}

}  // namespace pel::hw
