// The board check of the installer: the device list walked by description and by first
// hardware id, and the video capture devices walked by friendly name.
#pragma once

#include "platform/win/types.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pel::hw {
struct PnpDevice;
}

namespace installaid {

// Result codes of the board tests.
inline constexpr int kBoardFound = 0;
inline constexpr int kBoardWalkFailed = 1;
inline constexpr int kBoardNotFound = 2;

inline constexpr const char* kSupportedDescription = "VUV RaradAvizez/TV, Philips (7130) WDM Video Capture";
inline constexpr const char* kSupportedHardwareIds[] = {
    "PCI\\VEN_1131&DEV_7130&SUBSYS_81811033",
    "PCI\\VEN_1131&DEV_7130&SUBSYS_814F1033",
    "PCI\\VEN_1131&DEV_7130&SUBSYS_01031054",
};
inline constexpr const char* kSupportedCaptureName = "Cap7134 Capture";
inline constexpr size_t kPropertyLimit = 1024;  // bytes of one property read

// A list of present devices walked by index, in the manner of the device-information
// sets: each call answers a device or an error code (ERROR_NO_MORE_ITEMS past the last).
class IDeviceList {
 public:
  virtual ~IDeviceList() = default;
  // true when index names a device; else false with *error.
  virtual bool Enum(DWORD index, DWORD* error) = 0;
  // The device description, or false with *error.
  virtual bool Description(DWORD index, std::string* text, DWORD* error) = 0;
  // The first of the hardware ids, or false with *error.
  virtual bool FirstHardwareId(DWORD index, std::string* text, DWORD* error) = 0;
};

// The machine's devices as platform/hw lists them (simulated cards first). A device
// without a description or a hardware id answers ERROR_INVALID_DATA for it; a property
// longer than kPropertyLimit bytes ERROR_INSUFFICIENT_BUFFER.
std::unique_ptr<IDeviceList> MakePnpDeviceList(std::vector<pel::hw::PnpDevice> devices);

// The tests of DevCheck; each logs to logFolder. A null list is a walk that fails at once.
int IsDvicName(IDeviceList* list, std::string_view logFolder);
int IsHwID(IDeviceList* list, std::string_view logFolder);
// 1 when the walk ended normally, 0 after an enumeration error.
int LogAllDevices(IDeviceList* list, std::string_view logFolder);
// 1 when a video input device named kSupportedCaptureName exists (COM must be initialised).
int FindCaptureDevice(std::string_view logFolder);

struct DevCheckResult {
  int directShowFound = 0;
  int byDescription = 0;
  int byHardwareId = 0;
};
// The whole check over a given list.
DevCheckResult RunDevCheck(IDeviceList* list, std::string_view logFolder);

}  // namespace installaid
