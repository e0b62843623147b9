// The file in the instance root that says which simulated cards exist: "hwsim.ini".
//
//   [Card0]
//   Model=1500TV                 ; key or device-table name of the model
//   Channel1=総合テレビ           ; TV channel 1 carries this station
//   Channel3=教育テレビ
//   FM8250=ＦＭ放送               ; FM 82.50 MHz (10 kHz units)
//
// Sections named "Card" followed by anything are cards, in file order.
#pragma once

#include "platform/hw/sim_card.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pel::hw {

// <instance root>/hwsim.ini; empty when no instance root is set.
std::filesystem::path CardConfigPath();

// Reads the cards of a configuration file. S_FALSE with no cards when the file does
// not exist; E_INVALIDARG (with the section or the line in *error) for a line that does
// not parse, a card of unknown model or a channel outside the plan; the Win32 error of a
// file that cannot be read.
HRESULT LoadCardConfig(const std::filesystem::path& path, std::vector<std::shared_ptr<CSimCard>>& cards,
                       std::string* error = nullptr);

}  // namespace pel::hw
