#include "foundation/diag/drivers_info.h"

#include "platform/win/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace Utlo::Diag;

namespace {

void Put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class CCollect : public ReportStatus {
 public:
  void SetText(const char* text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

TEST(DriversInfo, DevicesOfAFixtureTree) {
  const fs::path sys = fs::path(pel::InstanceRoot()) / "sysfixture";
  fs::remove_all(sys);
  const fs::path pci = sys / "devices" / "pci0000:00" / "0000:00:14.0";
  Put(pci / "resource",
      "0x00000000f0000000 0x00000000f000ffff 0x0000000000140204\n"
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
      "0x00000000000003f8 0x00000000000003ff 0x0000000000000101\n");
  Put(pci / "irq", "5\n");
  Put(pci / "modalias", "pci:v00008086d0000A36Dsv00001028sd0000085Cbc0Csc03i30\n");
  Put(pci / "label", "USB controller\n");
  fs::create_directories(sys / "bus" / "pci" / "devices");
  fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0", sys / "bus" / "pci" / "devices" / "0000:00:14.0");
  fs::create_directories(sys / "bus" / "pci" / "drivers" / "xhci_hcd");
  fs::create_directory_symlink("../../../../module/xhci_pci", sys / "bus" / "pci" / "drivers" / "xhci_hcd" / "module");
  fs::create_directory_symlink("../../../bus/pci/drivers/xhci_hcd", pci / "driver");
  fs::create_directories(sys / "bus" / "platform" / "devices" / "serial8250");
  const fs::path dep = sys / "modules" / "modules.dep";
  Put(dep,
      "kernel/drivers/usb/storage/usb-storage.ko.xz: kernel/drivers/usb/core/usbcore.ko.xz\n"
      "kernel/drivers/usb/host/xhci-pci.ko.xz: kernel/drivers/usb/host/xhci-hcd.ko.xz kernel/drivers/usb/core/usbcore.ko.xz\n");
  const std::string m = (sys / "modules").string() + "/";

  CCollect status;
  const std::string text = CollectDriversInfo(sys.string(), dep.string(), status);
  const std::string expected =
      "\r\n[0] << DumpDeviceWithInfo >>\r\n"
      "\nPCI\\0000:00:14.0\r\n"
      "\r\n[0] << DumpDeviceDescr >>\r\n\tName: USB controller\r\n"
      "\r\n[0] << DumpDeviceClass >>\r\n\tSetup Class: {} pci\r\n"
      "\r\n[0] << DumpDeviceStatus >>\r\n\tDriver is running.\r\n"
      "\r\n[0] << DumpDeviceResources >>\r\n\tDevice is currently using the following resources:\r\n"
      "\t\tMEM : f0000000-f000ffff\r\n\t\tIO  : 03f8-03ff\r\n\t\tIRQ : 5\r\n"
      "\r\n[0] << DumpDeviceDriverFiles >>\r\n\tDriver installed from " + dep.string() +
      " [xhci_pci]. 3 file(s) used by driver:\r\n"
      "\t\t" + m + "kernel/drivers/usb/host/xhci-pci.ko.xz\n"
      "\t\t" + m + "kernel/drivers/usb/host/xhci-hcd.ko.xz\n"
      "\t\t" + m + "kernel/drivers/usb/core/usbcore.ko.xz\n"
      "\r\n[0] << DumpDeviceStack >>\r\n\tControlling service:\r\n\t\txhci_hcd\r\n"
      "\r\n[0] << DumpDeviceHwIds >>\r\n\tHardware ID's:\r\n\t\tpci:v00008086d0000A36Dsv00001028sd0000085Cbc0Csc03i30\r\n"
      "\r\n[1] << DumpDeviceWithInfo >>\r\n"
      "\nPLATFORM\\serial8250\r\n"
      "\r\n[1] << DumpDeviceDescr >>\r\n\tName: \r\n"
      "\r\n[1] << DumpDeviceClass >>\r\n\tSetup Class: {} platform\r\n"
      "\r\n[1] << DumpDeviceStatus >>\r\n\tDevice is currently stopped.\r\n"
      "\r\n[1] << DumpDeviceResources >>\r\n\tDevice has no resources reserved.\r\n"
      "\r\n[1] << DumpDeviceDriverFiles >>\r\n\tNo driver information available for device.\r\n"
      "\r\n[1] << DumpDeviceStack >>\r\n\tControlling service:\r\n\t\t(none)\r\n"
      "\r\n[1] << DumpDeviceHwIds >>\r\n\tNo hardware/compatible ID's available for this device.\r\n";
  EXPECT_EQ(expected, text);
  // tabs and headings stay out of the window; the lines themselves are shown
  for (const auto& t : status.texts) EXPECT_EQ(std::string::npos, t.find("<< Dump")) << t;
  EXPECT_NE(status.texts.end(), std::find(status.texts.begin(), status.texts.end(), "IRQ : 5"));
}

TEST(DriversInfo, NoDeviceList) {
  CNullStatus status;
  EXPECT_EQ("", CollectDriversInfo("/nonexistent-sys", "/nonexistent-dep", status));
}

TEST(DriversInfo, MessageInserts) {
  EXPECT_EQ("Device has a problem: 07.\r\n", FormatReportMessage(60904, {"7"}));
  EXPECT_EQ("Device has a problem: 28.\r\n", FormatReportMessage(60904, {"28"}));
  EXPECT_EQ("Driver installed from a.inf [Sect]. 3 file(s) used by driver:\r\n",
            FormatReportMessage(60913, {"3", "a.inf", "Sect"}));
  EXPECT_EQ("Setup Class: {} Net\r\n", FormatReportMessage(60941, {"{}", "Net"}));
  EXPECT_EQ("", FormatReportMessage(60919, {}));
}

}  // namespace
