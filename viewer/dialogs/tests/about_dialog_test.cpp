// The About box: which devices the device information names, where they sit, and the
// dialog's controls and endings.
#include "viewer/dialogs/about_dialog.h"
#include "viewer/dialogs/device_information.h"

#include "interface/null_app_controller.h"
#include "platform/hw/card_models.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

using pel::hw::PnpDevice;

QApplication& App() {
  static int argc = 1;
  static char name[] = "about_dialog_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives to the end of the process
  return *app;
}

std::string VideoPath(const char* model, int index) {
  const std::u16string p =
      pel::hw::DevicePath(*pel::hw::FindCardModel(model), index, "{65E8773D-8F56-11D0-A3B9-00A0C9223196}", "global");
  return std::string(p.begin(), p.end());
}

TEST(DeviceInformation, LocationFromTheInstanceIdentifier) {
  const struct {
    const char* id;
    const char* location;
  } cases[] = {
      {"PCI\\VEN_8086&DEV_A348&SUBSYS_08691028\\0000:00:1F.3", "PCI bus 0, device 31, function 3"},
      {"PCI\\VEN_10DE&DEV_1C82&SUBSYS_11BF1458\\0000:0A:00.1", "PCI bus 10, device 0, function 1"},
      {"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01\\4&2D4E8F30&0&0020", "PCI device 4, function 0"},
      {"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01\\4&2D4E8F31&0&0029", "PCI device 5, function 1"},
      {"USB\\VID_046D&PID_C52B\\1-2", "USB port 1-2"},
      {"USB\\VID_046D&PID_C52B\\3-1.4", "USB port 3-1.4"},
      {"USB\\VID_093B&PID_0402\\5E1A0000", ""},  // a serial number tells no place
      {"PCI\\VEN_8086&DEV_A348\\0000:ZZ:1F.3", ""},
      {"PCI\\VEN_8086&DEV_A348\\NOPLACE", ""},
      {"HDAUDIO\\FUNC_01&VEN_10EC\\4&1&0001", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(DeviceLocation(c.id), c.location);
  }
}

TEST(DeviceInformation, MatchesTheDevicesNamedByThePath) {
  const std::string path = VideoPath("1500TV", 0);
  const std::vector<PnpDevice> devices = {
      {"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01\\4&2D4E8F31&0&0028", "second card", {}, "", true},
      {"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01\\4&2D4E8F30&0&0020", "ELSA EX-VISION 1500TV", {}, "", true},
      // Named by the path too, but of the system class, not media.
      {"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01",
       "bridge",
       {"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048&REV_01", "PCI\\VEN_1461&DEV_0150&CC_060400"},
       "",
       false},
      // A media device of the machine whose identifier also lies in the path: appended
      // straight after the card's location.
      {"PCI\\VEN_1461&DEV_0150", "sound device", {"PCI\\VEN_1461&DEV_0150&CC_040100"}, "", false},
  };
  EXPECT_TRUE(DevicePathNamesDevice(path, devices[1].instanceId));
  EXPECT_FALSE(DevicePathNamesDevice(path, devices[0].instanceId));
  EXPECT_FALSE(DevicePathNamesDevice(path, ""));
  EXPECT_EQ(DeviceInformation(path, devices), "ELSA EX-VISION 1500TV\r\nPCI device 4, function 0sound device\r\n");
  EXPECT_EQ(DeviceInformation("", devices), "");
  EXPECT_EQ(DeviceInformation(VideoPath("M111", 0), devices), "");
}

TEST(DeviceInformation, CardsOfTheConfiguredSimulation) {
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"),
                                      "[Card0]\nModel=1500TV\n[Card1]\nModel=PX-TV402U\n[Card2]\nModel=1500TV\n"));
  const auto devices = pel::hw::ListPnpDevices(pel::testkit::RootPath("nosys"));
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(DeviceInformation(VideoPath("1500TV", 0), devices), "ELSA EX-VISION 1500TV\r\nPCI device 4, function 0");
  EXPECT_EQ(DeviceInformation(VideoPath("1500TV", 1), devices), "ELSA EX-VISION 1500TV\r\nPCI device 5, function 0");
  EXPECT_EQ(DeviceInformation(VideoPath("PX-TV402U", 0), devices), "PLEXTOR PX-TV402U\r\n");
}

class PathController : public CNullAppController {
 public:
  std::u16string path;
  std::u16string GetDevicePath() override { return path; }
};

TEST(AboutDialog, ShowsProductVersionAndTheControllersDevice) {
  App();
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=1500TV\n"));
  PathController controller;
  const std::string p = VideoPath("1500TV", 0);
  controller.path.assign(p.begin(), p.end());
  const AboutFacts facts = GatherAboutFacts(&controller);
  EXPECT_EQ(facts.productName, "PELORIN");
  EXPECT_EQ(facts.deviceInformation, "ELSA EX-VISION 1500TV\r\nPCI device 4, function 0");
  EXPECT_EQ(GatherAboutFacts(nullptr).deviceInformation, "");

  CAboutDialog dialog({"PELORIN Veru", "2.1.0", "ELSA EX-VISION 1500TV\r\nPCI device 4, function 0"}, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "About");
  EXPECT_EQ(dialog.Control(CAboutDialog::kIdProductName)->text(), "PELORIN Veru");
  EXPECT_EQ(dialog.Control(CAboutDialog::kIdVersion)->text(), "2.1.0");
  EXPECT_EQ(dialog.Control(CAboutDialog::kIdDeviceInformation)->text(),
            "ELSA EX-VISION 1500TV\nPCI device 4, function 0");
  EXPECT_EQ(dialog.Control(1), nullptr);
}

TEST(AboutDialog, EndsWithTheIdOfWhatClosedIt) {
  App();
  const struct {
    const char* name;
    int key;  // 0: press OK through accept
    int result;
  } cases[] = {{"OK", 0, CAboutDialog::kIdOk},
               {"Return presses the default OK", Qt::Key_Return, CAboutDialog::kIdOk},
               {"Escape cancels", Qt::Key_Escape, CAboutDialog::kIdCancel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAboutDialog dialog({"PELORIN", "1.0", ""}, nullptr);
    dialog.show();
    if (c.key) {
      QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
      QApplication::sendEvent(&dialog, &press);
    } else {
      dialog.accept();
    }
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_FALSE(dialog.isVisible());
  }
  CAboutDialog closed({"PELORIN", "1.0", ""}, nullptr);
  closed.show();
  closed.close();  // the close box
  EXPECT_EQ(closed.result(), CAboutDialog::kIdCancel);
}

TEST(AboutDialog, AnOwnerThatGoesWhileItIsOpenTakesItAlong) {
  App();
  auto* owner = new QWidget;
  owner->show();
  QTimer::singleShot(0, owner, [owner] {
    ASSERT_NE(qobject_cast<CAboutDialog*>(QApplication::activeModalWidget()), nullptr);
    owner->deleteLater();
  });
  QPointer<QWidget> watch = owner;
  EXPECT_EQ(RunAboutDialog(owner, nullptr), CAboutDialog::kIdCancel);
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
