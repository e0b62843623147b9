// The preset table: the registry table of channel presets the TV programs of the suite
// share (HKLM "Software\VELMORA\Pelorin\1.0\PresetTable\"). Entry n is the group of
// values whose names begin with n in four digits and an underscore ("0000_InputType",
// "0000_PresetNumber", ...). The library only reads it.
#pragma once

#include "platform/win/product_registry.h"
#include "tvengine/engine_links.h"

#include <vector>

namespace pelsetup2 {

using pel::reg::kPresetTableKey;

// The order of the preset list: the preset number (0 or less counts as 9999), then the
// input's rank (preset, antenna, cable, video, S-video, anything else), then the input
// number as an unsigned number. Entries equal in all three are one preset.
bool PresetLess(const PresetEntry& a, const PresetEntry& b);

// Empties the list and fills it from the table, in the order above, the entry of the
// lower index winning where two are one preset. Reading stops at the first index that
// has none of the six values. 1 when the table's key opens (the list may stay empty),
// 0 when it does not.
//
// Numeric values are read as their first 4 bytes whatever their type (a longer value
// counts as missing); the two names up to 255 bytes and their first zero byte (a longer
// one counts as missing). A missing numeric value leaves its field 0 (Input_Unknown for
// the input type, so such an entry ranks last on its preset number).
int ReadPresetTable(std::vector<PresetEntry>& list);

}  // namespace pelsetup2
