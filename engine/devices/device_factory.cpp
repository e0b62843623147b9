#include "engine/devices/device_factory.h"

#include "engine/devices/capture_device_base.h"
#include "engine/devices/device_1000tv.h"
#include "engine/devices/device_1500tv.h"
#include "engine/devices/device_1700tv.h"
#include "engine/devices/device_600tv_usb.h"
#include "engine/devices/device_m111.h"
#include "engine/devices/device_m775.h"
#include "engine/devices/device_mini.h"
#include "engine/devices/device_pxtv.h"
#include "engine/devices/device_table.h"
#include "engine/devices/null_capture_device.h"
#include "foundation/log/log.h"
#include "interface/settings.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"

#include <filesystem>
#include <memory>
#include <new>

using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
template <typename T>
ICaptureDevice* Make() {
  return new (std::nothrow) T();
}
}  // namespace

const std::vector<DeviceModelEntry>& DeviceModelTable() {
  static const std::vector<DeviceModelEntry> table = {
      {"ELSA EX-VISION 600TV USB", &Make<CDevice600TVUSB>}, {"ELSA EX-VISION 1000TV", &Make<CDevice1000TV>}, {"ELSA EX-VISION 1500TV", &Make<CDevice1500TV>},
      {"ELSA EX-VISION 1700TV", &Make<CDevice1700TV>},    {"ELSA EX-VISION mini", &Make<CDeviceMini>},   {"ELSA EX-VISION miniHW", &Make<CDeviceMiniHW>},
      {"PLEXTOR PX-TV432P", &Make<CDevicePXTV432P>},        {"PLEXTOR PX-TV402U", &Make<CDevicePXTV402U>},     {"M111", &Make<CDeviceM111>},
      {"M775", &Make<CDeviceM775>},
  };
  return table;
}

std::string DeviceTablePath() {
  std::string folder;
  GetInstallPath(folder);
  // HWINFO names a file of the install folder: a name with a folder part is not followed.
  const std::string& name = GetSettings().hwInfo;
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    if (!name.empty()) LogPrintf(kCat, 10000734, "device table name refused: %s", name.c_str());
    return pel::PathJoin(folder, "");
  }
  return pel::PathJoin(folder, name);
}

ICaptureDevice* CreateCaptureDevice(const std::u16string& devicePath, int& result, int deviceNumber, bool nullOnly) {
  std::unique_ptr<ICaptureDevice> nullDevice(new (std::nothrow) CNullCaptureDevice());
  if (nullOnly) {
    result = kDeviceFound;
    return nullDevice.release();
  }
  result = kDeviceWorking;
  const std::string tablePath = DeviceTablePath();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(tablePath, ec)) LogPrintf(kCat, 10000730, "no device table: %s", tablePath.c_str());
  std::string path;
  pel::Utf16ToUtf8(devicePath, path);
  std::string matchedId;
  const std::string model = FindDeviceModel(tablePath, path, matchedId);
  if (model.empty()) {
    LogPrintf(kCat, 10000731, "no model lists %s", path.c_str());
    result = kDeviceNoModel;
    return nullDevice.release();
  }
  std::unique_ptr<ICaptureDevice> device;
  for (const DeviceModelEntry& entry : DeviceModelTable())
    if (pel::AsciiEqualNoCase(entry.name, model)) {
      if (entry.create) device.reset(entry.create());
      break;
    }
  if (!device) {
    LogPrintf(kCat, 10000732, "no class for model %s", model.c_str());
    result = kDeviceNoClass;
    return nullDevice.release();
  }
  // The graph objects could not be made: the device cannot work.
  if (FAILED(device->GetCaptureDevice()->CreationResult())) {
    LogPrintf(kCat, 10000735, "device graph not made: %#x",
              static_cast<unsigned>(device->GetCaptureDevice()->CreationResult()));
    result = kDeviceInitFailed;
    return nullDevice.release();
  }
  if (FAILED(device->Initialize(tablePath, devicePath, model, matchedId, static_cast<DWORD>(deviceNumber)))) {
    LogPrintf(kCat, 10000733, "Initialize failed: %s", model.c_str());
    result = kDeviceInitFailed;
    return nullDevice.release();
  }
  result = kDeviceFound;
  return device.release();
}
