// The device factory: maps the configured capture device (its device path) to a card
// model through the device table, makes the model's class, initialises it and hands it
// out. It never hands out null: when anything fails the caller gets the null device.
//
// Results: 0 success (or the null device asked for), 3 no model lists the device, 4 the
// model has no class here, 5 the model's Initialize failed.
#pragma once

#include "interface/capture_device.h"

#include <string>
#include <vector>

inline constexpr int kDeviceFound = 0;
inline constexpr int kDeviceWorking = 1;
inline constexpr int kDeviceNoModel = 3;
inline constexpr int kDeviceNoClass = 4;
inline constexpr int kDeviceInitFailed = 5;

// The caller owns the device and deletes it through its virtual destructor.
ICaptureDevice* CreateCaptureDevice(const std::u16string& devicePath, int& result, int deviceNumber, bool nullOnly);

// The device table's path: the install folder joined with HWINFO of PELORIN.ini.
std::string DeviceTablePath();

// The model names of the factory's table in the order they are compared, and whether a
// class stands behind each.
struct DeviceModelEntry {
  const char* name;
  ICaptureDevice* (*create)();  // null: no class for the model on this system
};
const std::vector<DeviceModelEntry>& DeviceModelTable();
