// The library's own device and pin lookups: a device of a category by its friendly name,
// the friendly names of a category, a pin by its exact name, and a pin by direction and
// pin category. Text is compared byte for byte (case-sensitive), as the device table and
// the registry give it. No state; the caller's thread.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

#include <string>
#include <vector>

namespace pelsetup2 {

// Binds the first device of the category whose "FriendlyName" equals name (an empty name:
// the first device whose name reads) into *filter (owned). A device that fails to bind is
// skipped. False when none bound.
bool FindFilterByFriendlyName(ICreateDevEnum* devices, REFCLSID category, IBaseFilter** filter,
                              const std::string& name);

// Every readable friendly name of the category, in enumeration order (names cleared first).
// True when the last enumeration call succeeded.
bool ListDeviceNames(ICreateDevEnum* devices, REFCLSID category, std::vector<std::string>& names);

// The pin whose name equals name exactly, with a reference; null when none.
IPin* FindPinByName(IBaseFilter* filter, const std::string& name);

// The first pin of the direction whose pin category (AMPROPSETID_Pin) equals category,
// with a reference in *pin; *pin null when none. Pins without the property set are skipped;
// a null filter or out pointer searches nothing.
void FindPinByDirectionAndCategory(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID category,
                                   IPin** pin);

}  // namespace pelsetup2
