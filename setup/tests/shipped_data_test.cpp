// The files the suite installs for the configuration program: every model of the shipped
// HWSET.INI names a PrefConfig table that imports below PrefConfig for the model's device
// type and capture-parameter files that load and give every preset its defaults; and a
// simulated card set up with them ends with complete presets.
#include "setup/capture_params.h"
#include "setup/tuner_dialog.h"

#include "platform/hw/card_models.h"
#include "platform/win/reg_file.h"
#include "setup/tests/setup_env.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using namespace setuptest;
using namespace pelsetup;

void InstallShippedFiles() {
  const auto over = fs::copy_options::overwrite_existing | fs::copy_options::recursive;
  fs::copy(fs::path(PEL_SOURCE_DATA_DIR) / "HWSET.INI", Install("HWSET.INI"), over);
  fs::copy(fs::path(PEL_SOURCE_DATA_DIR) / "helper", Install("helper"), over);
}

class ShippedData : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    InstallShippedFiles();
  }
};

TEST_F(ShippedData, EveryModelNamesFilesThatWork) {
  CTunerDiscovery d;
  ASSERT_EQ(d.LoadHardwareTable(), S_OK);
  ASSERT_EQ(d.Models().size(), pel::hw::CardModels().size());
  for (const HardwareModel& m : d.Models()) {
    SCOPED_TRACE(m.name);
    const std::string type = m.name + " Video Capture";
    ASSERT_FALSE(m.prefConfigFile.empty());
    pel::RegImportOptions options;
    options.underRoot = HKEY_LOCAL_MACHINE;
    options.underKey = std::string(kProduct) + "\\PrefConfig";
    pel::RegImportReport report;
    ASSERT_EQ(pel::RegImportFile(pel::ToNativePath(m.prefConfigFile), options, report), ERROR_SUCCESS) << report.error;
    EXPECT_TRUE(report.skippedKeys.empty());
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, std::string(kProduct) + "\\PrefConfig\\" + type));

    for (int cls = 1; cls <= 8; ++cls) ASSERT_EQ(ApplyCapSetFile(m.capSetFile, type, cls, true), S_OK) << cls;
    EXPECT_FALSE(PresetDefaultsIncomplete(type));
    // The format of every preset is one the device type's table offers.
    for (int i = 0; i < 8; ++i) {
      const auto format = RegString(HKEY_LOCAL_MACHINE, CapturePresetKey(type, i), "FormatType");
      ASSERT_TRUE(format.has_value());
      EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, std::string(kProduct) + "\\PrefConfig\\" + type + "\\" + *format))
          << *format;
    }
    CapSetDocument dvd;
    EXPECT_EQ(LoadCapSetFile(m.dvdFile, dvd), S_OK);
  }
  ASSERT_EQ(ApplyCapSetFile(CapSetCommonFile(), "Common", 0, true), S_OK);
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, LivePresetKey("Common", 0), "VideoBitrate"), 4000u);
}

TEST_F(ShippedData, ASimulatedCardEndsWithItsTablesAndCompletePresets) {
  static int argc = 1;
  static char name[] = "shipped_data_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  WriteCards("[Card0]\nModel=1500TV\n");
  SetChannelWizardRunner([](const ChannelWizardRequest&) { return ChannelWizardOutcome{1, kCaptureTypeDvd}; });
  SetSetupBoxShower([](const SetupBox& b) { ADD_FAILURE() << b.text; });
  CTunerSettingsDialog dialog;
  EXPECT_EQ(dialog.DoModal(nullptr), 0);
  SetChannelWizardRunner(nullptr);
  SetSetupBoxShower(nullptr);
  const std::string type = "ELSA EX-VISION 1500TV Video Capture";
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, std::string(kProduct) + "\\PrefConfig\\" + type + "\\HWMPEG2 Video"));
  EXPECT_FALSE(PresetDefaultsIncomplete(type));
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, CapturePresetKey(type, 3), "Compliant"), 1u) << "the DVD values";
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, LivePresetKey("Common", 1), "Width"), 352u);
}

}  // namespace
