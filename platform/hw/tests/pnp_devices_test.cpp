// The PCI and USB device list: the configured simulated cards first, then what sysfs
// holds (a small tree made in the instance root).
#include "platform/hw/pnp_devices.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace pel::hw;
namespace fs = std::filesystem;

void Attr(const fs::path& dir, const char* name, const std::string& value) {
  fs::create_directories(dir);
  ASSERT_TRUE(pel::testkit::WriteFile((dir / name).string(), value + "\n"));
}

TEST(PnpDevices, SimulatedCardsFirstThenTheMachinesFromSysfs) {
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"),
                                      "[Card0]\nModel=1500TV\n[Card1]\nModel=PX-TV402U\n"));
  const fs::path sys = pel::testkit::RootPath("sys");
  const fs::path pci = sys / "bus/pci/devices/0000:00:1f.3";
  Attr(pci, "vendor", "0x8086");
  Attr(pci, "device", "0xa348");
  Attr(pci, "subsystem_vendor", "0x1028");
  Attr(pci, "subsystem_device", "0x0869");
  Attr(pci, "revision", "0x10");
  Attr(pci, "class", "0x040300");
  fs::create_directories(sys / "bus/pci/drivers/snd_hda_intel");
  fs::create_directory_symlink("../../drivers/snd_hda_intel", pci / "driver");
  const fs::path usb = sys / "bus/usb/devices/1-2";
  Attr(usb, "idVendor", "046d");
  Attr(usb, "idProduct", "c52b");
  Attr(usb, "bcdDevice", "1211");
  Attr(usb, "product", "USB Receiver");
  fs::create_directories(sys / "bus/usb/devices/1-2:1.0");  // an interface: not listed
  Attr(sys / "bus/pci/slots/3", "address", "0000:00:1f");       // the slot the machine labels 3
  Attr(sys / "bus/pci/slots/3-1", "address", "0000:00:1f");     // not a slot number

  const auto list = ListPnpDevices(sys);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[0].simulated);
  EXPECT_EQ(list[0].description, "ELSA EX-VISION 1500TV");
  EXPECT_EQ(list[0].instanceId, "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01\\4&2D4E8F30&0&0020");
  EXPECT_EQ(list[0].hardwareIds,
            (std::vector<std::string>{"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01",
                                      "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048"}));
  EXPECT_EQ(list[0].driver, kSimulatedDriver);
  EXPECT_EQ(list[1].description, "PLEXTOR PX-TV402U");
  EXPECT_EQ(list[1].hardwareIds.back(), "USB\\VID_093B&PID_0402");
  EXPECT_FALSE(list[2].simulated);
  EXPECT_EQ(list[2].instanceId, "PCI\\VEN_8086&DEV_A348&SUBSYS_08691028\\0000:00:1F.3");
  EXPECT_EQ(list[2].hardwareIds.front(), "PCI\\VEN_8086&DEV_A348&SUBSYS_08691028&REV_10");
  EXPECT_EQ(list[2].hardwareIds[2], "PCI\\VEN_8086&DEV_A348&CC_040300");
  EXPECT_EQ(list[2].driver, "snd_hda_intel");
  EXPECT_EQ(list[2].uiNumber, 3u);
  EXPECT_EQ(list[2].busNumber, 0u);
  // The simulated PCI cards sit in slots from 1 on bus 1; USB devices have neither.
  EXPECT_EQ(list[0].uiNumber, 1u);
  EXPECT_EQ(list[0].busNumber, 1u);
  EXPECT_EQ(list[1].uiNumber, 0xFFFFFFFFu);
  EXPECT_EQ(list[3].busNumber, 0xFFFFFFFFu);
  EXPECT_EQ(list[3].instanceId, "USB\\VID_046D&PID_C52B\\1-2");
  EXPECT_EQ(list[3].description, "USB Receiver");
  EXPECT_EQ(list[3].driver, "");
  // No tree at all: only the simulated cards.
  EXPECT_EQ(ListPnpDevices(pel::testkit::RootPath("nothing")).size(), 2u);
}

}  // namespace
