// The tuner dialog under the offscreen platform on the simulated cards: the list's order
// from DeviceOrder, moving tuners, the view mode, the one-tuner and no-tuner starts, OK
// and Cancel against the station table, the wizard's hand-over and the capture
// parameters after it, and a picture of the dialog.
#include "setup/tuner_dialog.h"

#include "foundation/tests/station_test_util.h"
#include "platform/win/product_registry.h"
#include "setup/capture_params.h"
#include "platform/hw/sim_devices.h"
#include "setup/tests/setup_env.h"
#include "setup/wizard_sheet.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace setuptest;
using namespace pelsetup;

constexpr const char* kHwset =
    "[ELSA EX-VISION 1500TV]\n"
    "CaptureDevice00=PCI\\VEN_1461&DEV_0150&SUBSYS_15001048\n"
    "CapSetXML=helper\\capset_1500TV.xml\n"
    "[ELSA EX-VISION 600TV USB]\n"
    "CaptureDevice00=USB\\VID_1048&PID_0600\n"
    "CapSetXML=helper\\capset_600TV.xml\n";

constexpr const char* kThreeCards = "[Card0]\nModel=1500TV\n[Card1]\nModel=1500TV\n[Card2]\nModel=600TV USB\n";
using pel::reg::kSettingKey;

QApplication& App() {
  static int argc = 1;
  static char name[] = "tuner_dialog_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::vector<std::string> DeviceOrder() {
  std::vector<std::string> order;
  const auto num = RegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num");
  for (DWORD i = 0; num && i < *num; ++i)
    order.push_back(RegString(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, std::to_string(i).c_str()).value_or("<missing>"));
  return order;
}

void SetDeviceOrder(const std::vector<std::string>& paths) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num", static_cast<DWORD>(paths.size())), 0);
  for (size_t i = 0; i < paths.size(); ++i)
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, std::to_string(i), paths[i]), 0);
}

class TunerDialog : public ModuleTest {
 protected:
  static void SetUpTestSuite() {
    App();
    ModuleTest::SetUpTestSuite();
    // The program reads hwsim.ini once per process; here each test puts its own cards in.
    fs::remove(pel::testkit::RootPath("hwsim.ini"));
    pel::hw::RegisterConfiguredCardsOnce();
  }
  void UseCards(const std::string& text) {
    if (cookie_) pel::hw::RemoveSimulatedCards(cookie_);
    cookie_ = 0;
    WriteCards(text);
    ASSERT_TRUE(SUCCEEDED(pel::hw::RegisterConfiguredCards(&cookie_, pel::testkit::RootPath("hwsim.ini"))));
  }
  void SetUp() override {
    ModuleTest::SetUp();
    RemoveDatabase();
    ForgetProductDisplayName();
    SetSetupLogMode(1);
    WriteHwsetIni(kHwset);
    UseCards(kThreeCards);
    boxes_.clear();
    SetSetupBoxShower([this](const SetupBox& b) {
      boxes_.push_back(b.caption + "|" + b.text + (b.icon == BoxIcon::Error ? "|error" : "|warning"));
    });
    wizardCalls_.clear();
    SetChannelWizardRunner([this](const ChannelWizardRequest& r) {
      wizardCalls_.push_back(r);
      return wizardAnswer_;
    });
  }
  void TearDown() override {
    if (cookie_) pel::hw::RemoveSimulatedCards(cookie_);
    cookie_ = 0;
    SetSetupBoxShower(nullptr);
    SetChannelWizardRunner(nullptr);
  }
  // The device paths of the simulated cards: the two PCI cards, then the USB card.
  static std::vector<std::string> Paths() {
    CTunerDiscovery d;
    d.LoadHardwareTable();
    TunerMap map;
    d.EnumerateTuners(map);
    std::vector<std::string> v;
    for (const auto& [path, t] : map) v.push_back(path);
    return v;
  }
  static std::vector<std::string> Rows(const CTunerSettingsDialog& d, int column) {
    std::vector<std::string> v;
    for (int i = 0; i < d.TunerList()->topLevelItemCount(); ++i)
      v.push_back(d.TunerList()->topLevelItem(i)->text(column).toStdString());
    return v;
  }
  static std::vector<std::string> RowPaths(const CTunerSettingsDialog& d) {
    std::vector<std::string> v;
    for (int i = 0; i < d.TunerList()->topLevelItemCount(); ++i) v.push_back(d.RowDevicePath(i));
    return v;
  }
  // Runs the dialog modally and clicks the button once it shows.
  static int RunAndClick(CTunerSettingsDialog& d, const char* button) {
    QTimer::singleShot(0, &d, [&d, button] {
      if (auto* b = d.findChild<QPushButton*>(button)) b->click();
    });
    return d.DoModal(nullptr);
  }

  DWORD cookie_ = 0;
  std::vector<std::string> boxes_;
  std::vector<ChannelWizardRequest> wizardCalls_;
  ChannelWizardOutcome wizardAnswer_;
};

TEST_F(TunerDialog, KnownTunersKeepTheirOrderNewOnesFollowAndGoneOnesDrop) {
  const std::vector<std::string> p = Paths();
  ASSERT_EQ(p.size(), 3u);
  SetDeviceOrder({p[2], "\\\\?\\pci#gone#0", p[1]});
  CTunerSettingsDialog d;
  d.OnInitDialog();
  EXPECT_EQ(RowPaths(d), (std::vector<std::string>{p[2], p[1], p[0]}));
  EXPECT_EQ(Rows(d, 0), (std::vector<std::string>{"チューナ1", "チューナ2", "チューナ3"}));
  EXPECT_EQ(DeviceOrder(), RowPaths(d)) << "rewritten at the start, without the tuner that has gone";
  EXPECT_EQ(d.SelectedRow(), 0);
  EXPECT_EQ(d.SelectedDevicePath(), p[2]);
  EXPECT_EQ(d.SelectedModelName(), "ELSA EX-VISION 600TV USB");
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kSettingKey, "HardwareID"), "USB\\VID_1048&PID_0600");
  EXPECT_TRUE(d.findChild<QRadioButton*>("id1048")->isEnabled());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(TunerDialog, MovingTunersSwapsTheHardwareAndKeepsTheNumbers) {
  const std::vector<std::string> p = Paths();
  AddStations({{1, 1, 1, "総合"}});
  CTunerSettingsDialog d;
  d.OnInitDialog();
  auto* up = d.findChild<QPushButton*>("id1050");
  auto* down = d.findChild<QPushButton*>("id1051");
  const std::vector<std::string> names = Rows(d, 1);
  EXPECT_FALSE(up->isEnabled());
  EXPECT_TRUE(down->isEnabled());

  d.OnMoveTuner(true);  // the first row up: nothing
  down->click();
  EXPECT_EQ(Rows(d, 0), (std::vector<std::string>{"チューナ1", "チューナ2", "チューナ3"}));
  EXPECT_EQ(Rows(d, 1), (std::vector<std::string>{names[1], names[0], names[2]}));
  EXPECT_EQ(d.SelectedRow(), 1) << "the selection moves with the tuner";
  EXPECT_EQ(d.SelectedDevicePath(), p[0]);
  down->click();
  EXPECT_EQ(d.SelectedRow(), 2);
  EXPECT_FALSE(down->isEnabled());
  d.OnMoveTuner(false);  // the last row down: nothing, and no box
  EXPECT_EQ(RowPaths(d), (std::vector<std::string>{p[1], p[2], p[0]}));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(DeviceOrder(), p) << "nothing written before OK";

  d.TunerList()->clearSelection();
  d.OnMoveTuner(true);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"警告|移動したい項目を選択してください。|warning"}));

  d.findChild<QRadioButton*>("id1048")->click();
  d.OnOK();
  EXPECT_EQ(DeviceOrder(), (std::vector<std::string>{p[1], p[2], p[0]}));
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode"), 1u);
  EXPECT_TRUE(wizardCalls_.empty());
}

TEST_F(TunerDialog, AClickedRowMovesWithTheButtons) {
  const std::vector<std::string> p = Paths();
  CTunerSettingsDialog d;
  d.OnInitDialog();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  auto* up = d.findChild<QPushButton*>("id1050");
  auto* down = d.findChild<QPushButton*>("id1051");
  const std::vector<std::string> names = Rows(d, 1);
  QTreeWidget* list = d.TunerList();
  auto click = [list](int row) {
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
  };
  click(2);
  ASSERT_EQ(d.SelectedRow(), 2);
  EXPECT_TRUE(up->isEnabled()) << "the clicked last row can go up";
  EXPECT_FALSE(down->isEnabled());
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(Rows(d, 1), (std::vector<std::string>{names[0], names[2], names[1]}));
  EXPECT_EQ(d.SelectedRow(), 1);
  click(0);
  EXPECT_FALSE(up->isEnabled());
  EXPECT_TRUE(down->isEnabled()) << "the clicked first row can go down";
  QTest::mouseClick(down, Qt::LeftButton);
  EXPECT_EQ(Rows(d, 1), (std::vector<std::string>{names[2], names[0], names[1]}));
  EXPECT_EQ(d.SelectedRow(), 1);
}

TEST_F(TunerDialog, OneTunerGoesStraightToTheWizardInSingleView) {
  UseCards("[Card0]\nModel=1500TV\n");
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", 1), 0);
  for (bool withDvdFile : {false, true}) {
    SCOPED_TRACE(withDvdFile);
    if (withDvdFile) WriteInstallFile("helper/capset_DVD.xml", "<c/>");
    wizardCalls_.clear();
    CTunerSettingsDialog d;
    EXPECT_EQ(d.DoModal(nullptr), 0);
    EXPECT_FALSE(d.isVisible());
    ASSERT_EQ(wizardCalls_.size(), 1u);
    EXPECT_EQ(wizardCalls_[0].modelName, "ELSA EX-VISION 1500TV");
    EXPECT_EQ(wizardCalls_[0].devicePath, Paths()[0]);
    EXPECT_EQ(wizardCalls_[0].capturePresetPage, withDvdFile);
    EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode"), 0u);
    EXPECT_FALSE(d.findChild<QRadioButton*>("id1048")->isEnabled());
    EXPECT_TRUE(d.findChild<QRadioButton*>("id1047")->isChecked());
  }
}

TEST_F(TunerDialog, AFinishedWizardSetsTheCaptureParametersOrShowsTheFailure) {
  UseCards("[Card0]\nModel=1500TV\n");
  WriteInstallFile("helper/capset_1500TV.xml",
                   "<c><InitialParameters><Pref keyname=\"00\"><Param regtype=\"REG_SZ\" name=\"Title\" "
                   "value=\"高画質\"/></Pref></InitialParameters></c>");
  wizardAnswer_ = {1, kCaptureTypeByCpu};
  {
    CTunerSettingsDialog d;
    EXPECT_EQ(d.DoModal(nullptr), 0);
  }
  const std::string type = "ELSA EX-VISION 1500TV Video Capture";
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, CapturePresetKey(type, 0), "_DEF_Title"), "高画質");
  EXPECT_EQ(ReadCaptureType(), 1u);
  EXPECT_TRUE(boxes_.empty());

  fs::remove(Install("helper/capset_1500TV.xml"));
  {
    CTunerSettingsDialog d;
    EXPECT_EQ(d.DoModal(nullptr), 0);
  }
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("|キャプチャパラメータのセットに失敗しました。0x80070002|error", 0), 0u) << boxes_[0];
}

TEST_F(TunerDialog, WithoutTunersTheDialogExplainsAndEnds) {
  UseCards("[Card0]\nModel=mini\n");
  for (DWORD veru : {0u, 1u}) {
    ForgetProductDisplayName();
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", veru), 0);
    const std::string name = veru ? "PELORIN Veru" : "PELORIN";
    boxes_.clear();
    CTunerSettingsDialog d;
    EXPECT_EQ(d.DoModal(nullptr), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], name + " チャンネル設定|TVチューナが接続されていないか、ドライバが正しくインストールされていない"
                                "ため、\n" +
                             name +
                             "を起動できません。\n\nTVチューナの接続状態と、ドライバが正常にインストールされているかど"
                             "うかを確認し、\n再度" +
                             name + "を起動して下さい。|warning");
    EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey, "num"), std::nullopt) << "emptied: no station has a preset";
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey));
  }
}

// A hardware table that names no capture device (missing, emptied, damaged) is told
// about as such, and the tuner order stays as it was instead of being rebuilt empty.
TEST_F(TunerDialog, ADamagedHardwareTableIsToldAndKeepsTheTunerOrder) {
  const std::vector<std::string> p = Paths();
  AddStations({{1, 1, 1, "総合"}});
  struct Case {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"missing", std::nullopt},
      {"zero bytes", std::string()},
      {"not a table", std::string(3000, '\x9F')},
      {"sections without devices", std::string("[ELSA EX-VISION 1500TV]\r\nNRType=2\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDeviceOrder(p);
    if (c.text)
      WriteInstallFile("HWSET.INI", *c.text);  // the bytes as they are
    else
      fs::remove(Install("HWSET.INI"));
    boxes_.clear();
    CTunerSettingsDialog d;
    EXPECT_EQ(d.DoModal(nullptr), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("HWSET.INI"), std::string::npos) << boxes_[0];
    EXPECT_EQ(DeviceOrder(), p);
  }
}

TEST_F(TunerDialog, OkWithoutPresetsStartsTheWizardAndCancelEmptiesTheOrder) {
  const std::vector<std::string> p = Paths();
  CTunerSettingsDialog d;
  int clicks = 0;
  QTimer::singleShot(0, &d, [&] {
    d.findChild<QPushButton*>("id1")->click();  // no station yet: the wizard instead
    ++clicks;
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(DeviceOrder(), p) << "DeviceOrder as rebuilt at the start";
    d.findChild<QPushButton*>("id2")->click();
  });
  EXPECT_EQ(d.DoModal(nullptr), 2);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(wizardCalls_.size(), 1u);
  EXPECT_EQ(RegValueCount(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey), 0) << "no preset: no tuner order for the others";

  // With a station, Cancel keeps the order rebuilt at the start.
  AddStations({{1, 1, 1, "総合"}});
  SetDeviceOrder({p[2]});
  CTunerSettingsDialog again;
  EXPECT_EQ(RunAndClick(again, "id2"), 2);
  EXPECT_EQ(DeviceOrder(), (std::vector<std::string>{p[2], p[0], p[1]}));
}

TEST_F(TunerDialog, TheProgramsOwnWizardGetsTheSelectedTuner) {
  UseCards("[Card0]\nModel=1500TV\n");
  fs::remove(Install("helper/capset_DVD.xml"));
  // A station file for the region page (without one it warns that no station gets a name).
  std::string stations;
  ASSERT_TRUE(pel::Utf8ToCp932("[Prefs]\r\n1=東京都\r\n[1-1]\r\nname=東京\r\n1=ＮＨＫ総合\r\n", stations));
  WriteInstallFile("TVPIStationDB.ini", stations);
  UseChannelWizard();
  std::string model, path;
  int pages = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* sheet = dynamic_cast<CChannelWizard*>(w);
      if (!sheet || !sheet->isVisible() || !sheet->CurrentPage()) continue;
      model = sheet->CurrentPage()->Settings()->model_name;
      path = sheet->CurrentPage()->Settings()->device_path;
      pages = sheet->PageCount();
      sheet->PressCancel();
    }
  });
  poll.start(20);
  CTunerSettingsDialog d;
  EXPECT_EQ(d.DoModal(nullptr), 0) << "cancelled wizard, one tuner: the dialog ends";
  poll.stop();
  EXPECT_EQ(model, "ELSA EX-VISION 1500TV");
  EXPECT_EQ(path, Paths()[0]);
  EXPECT_EQ(pages, 4) << "no capture preset page without the DVD file";
  // The renderer defaults the region page fills in.
  RegDeleteTreeA(HKEY_CURRENT_USER, kProduct);
  WriteRendererDefaults();
  EXPECT_EQ(RegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "contrast"), 10272u);
}

TEST_F(TunerDialog, PictureOfTheDialog) {
  UseCards("[Card0]\nModel=1500TV\n[Card1]\nModel=600TV USB\n");
  CTunerSettingsDialog d;
  d.OnInitDialog();
  d.show();
  App().processEvents();
  const QImage image = d.grab().toImage();
  const std::string out = PEL_BINARY_DIR "/setup/test-output";
  fs::create_directories(out);
  ASSERT_TRUE(image.save(QString::fromStdString(out + "/tuner_dialog.png")));
  EXPECT_EQ(Rows(d, 1), (std::vector<std::string>{"ELSA EX-VISION 1500TV Video Capture(PCI Slot 1)",
                                                  "ELSA EX-VISION 600TV USB Video Capture(USB)"}));
  d.hide();
}

}  // namespace
