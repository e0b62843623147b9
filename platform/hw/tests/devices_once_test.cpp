// A program's start registers the configured cards once, however often it asks (a test
// program of its own: the registration stays for the process).
#include "platform/dshow/device_enum.h"
#include "platform/hw/sim_devices.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

TEST(SimDevicesOnce, AProgramRegistersTheConfiguredCardsOnce) {
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=M775\n"));
  EXPECT_TRUE(pel::DevicesInCategory(CLSID_VideoInputDeviceCategory).empty());
  ASSERT_EQ(pel::hw::RegisterConfiguredCardsOnce(), S_OK);
  ASSERT_EQ(pel::hw::RegisterConfiguredCardsOnce(), S_OK);
  const auto devices = pel::DevicesInCategory(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(std::string(devices[0].friendlyName.begin(), devices[0].friendlyName.end()), "M775 Video Capture");
}

}  // namespace
