// The device table's file name comes from PELORIN.ini: a name with a folder part is not
// followed out of the install folder, so a table placed beside it is never read.
#include "engine/devices/device_factory.h"
#include "engine/devices/null_capture_device.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

TEST(DeviceTableName, AFolderPartInHwinfoIsRefused) {
  const std::string install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  // A table outside the install folder that would list every PCI device.
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("HWSET.INI"),
                                      "[ELSA EX-VISION 1500TV]\r\nCaptureDevice00=PCI\r\n"));
  ASSERT_TRUE(pel::testkit::WriteFile(install + "/PELORIN.ini", "[PELORIN]\r\nHWINFO=../HWSET.INI\r\n"));
  EXPECT_EQ(DeviceTablePath(), install);
  int result = -1;
  std::unique_ptr<ICaptureDevice> device(
      CreateCaptureDevice(u"\\\\?\\pci#ven_1461&dev_0150&subsys_15001048#x", result, 0, false));
  EXPECT_EQ(result, kDeviceNoModel);
  EXPECT_NE(dynamic_cast<CNullCaptureDevice*>(device.get()), nullptr);
}
