// The system device enumerator: a category's monikers come from the filters registered
// under it (filter_mapper.h) and from device providers (the simulated capture cards plug
// in here). Each moniker binds to the filter (BindToObject) and to a property bag
// (BindToStorage) answering "FriendlyName", "DevicePath" (when the device has one) and
// "CLSID" as text.
#pragma once

#include "platform/dshow/device_interfaces.h"

#include <functional>
#include <string>
#include <vector>

namespace pel {

struct DeviceEntry {
  std::u16string friendlyName;
  std::u16string devicePath;  // empty: none
  CLSID clsid{};
  // Makes the device's filter; unset: CoCreateInstance of clsid.
  std::function<HRESULT(REFIID iid, void** object)> create;
};
// Answers the devices of one category (none for categories it does not serve).
using DeviceProvider = std::function<std::vector<DeviceEntry>(const GUID& category)>;

// Returns a cookie for RemoveDeviceProvider (never 0).
DWORD AddDeviceProvider(DeviceProvider provider);
void RemoveDeviceProvider(DWORD cookie);

// The devices of a category as the enumerator lists them: registered filters by merit,
// then the providers' devices in the order the providers were added.
std::vector<DeviceEntry> DevicesInCategory(const GUID& category);

// An enumerator over the given entries' monikers (for the filter mapper's queries).
HRESULT CreateDeviceMonikerEnum(const GUID& category, std::vector<DeviceEntry> devices, IEnumMoniker** e);

// A new enumerator object (ICreateDevEnum).
HRESULT CreateSystemDeviceEnum(REFIID iid, void** object);
// Makes CLSID_SystemDeviceEnum reachable through CoCreateInstance in this process.
HRESULT RegisterSystemDeviceEnum();

}  // namespace pel
