// Tuner discovery on the simulated cards: the model table of a real HWSET.INI, the
// matching rule, the names of the tuner list, the registry set-up with the PrefConfig
// import, the tuner keys written through the built TV engine library, and the renderer
// defaults.
#include "setup/tuner_discovery.h"

#include "platform/win/product_registry.h"
#include "setup/tests/setup_env.h"

#include <gtest/gtest.h>

namespace {

using namespace setuptest;
using namespace pelsetup;

constexpr const char* kHwset =
    "; 機器の表\n"
    "[ELSA EX-VISION 1500TV]\n"
    "CaptureDevice00=pci\\ven_1461&dev_0150\n"
    "CaptureDevice01=PCI\\VEN_1461&DEV_0150&SUBSYS_15001048\n"
    "PrefConfigReg=helper\\1500TV.reg\n"
    "CapSetXML=helper\\capset_1500TV.xml\n"
    "CapSetXMLDVD=helper\\capset_DVD.xml\n"
    "NRType=2\n"
    "[ELSA EX-VISION 600TV USB]\n"
    "CaptureDevice00=USB\\VID_1048&PID_0600\n"
    "CaptureDevice02=USB\\never read after a gap\n"
    "PrefConfigReg=helper\\600TV.reg\n"
    "[日本語の機器]\n"
    "CaptureDevice00=PCI\\VEN_FFFF\n"
    "CapSetXML=0123456789012345678901234567890123456789012345678901234567890123456789\n";

constexpr const char* kCards =
    "[Card0]\nModel=1500TV\n[Card1]\nModel=1500TV\n[Card2]\nModel=600TV USB\n[Card3]\nModel=mini\n";

// REGEDIT4 in the Japanese code page; the second key lies outside PrefConfig.
constexpr const char* kPrefConfigReg =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\pelorin\\1.0\\PrefConfig\\ELSA EX-VISION 1500TV Video "
    "Capture\\MPEG2 Video]\r\n"
    "\"MaxBitrate\"=dword:00002ee0\r\n"
    "\"名前\"=\"ハードウェアMPEG2\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\pelorin\\1.0\\Setting]\r\n"
    "\"ViewMode\"=dword:00000001\r\n";

const std::string k1500 = "ELSA EX-VISION 1500TV Video Capture";
const std::string kUsb = "ELSA EX-VISION 600TV USB Video Capture";

class TunerDiscovery : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    SetSetupLogMode(1);
    fs::remove(SetupLogPath());
    boxes_.clear();
    SetSetupBoxShower([this](const SetupBox& b) { boxes_.push_back(b.caption + "|" + b.text); });
  }
  void TearDown() override { SetSetupBoxShower(nullptr); }
  std::vector<std::string> boxes_;
};

TEST(MatchingRule, EveryPieceOfTheIdentifierOccursInTheUpperCasedPath) {
  const std::string path = "\\\\?\\PCI#VEN_1131&DEV_7130&SUBSYS_81811033&REV_01#4&1A2B&0&0020#{65E8773D}\\GLOBAL";
  struct Case {
    const char* id;
    bool matches;
  } cases[] = {
      {"PCI\\VEN_1131&DEV_7130&SUBSYS_81811033", true},
      {"VEN_1131\\SUBSYS_81811033", true},
      {"PCI\\VEN_1131&DEV_7134", false},
      {"pci\\ven_1131", false},  // identifiers are compared as written
      {"USB\\VEN_1131", false},
      {"\\\\", true},  // no piece at all
      {"", true},
      {"PCI\\\\\\GLOBAL", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesCaptureDeviceId(path, c.id), c.matches) << c.id;
}

TEST_F(TunerDiscovery, TheModelTableFollowsTheFile) {
  WriteHwsetIni(kHwset);
  CTunerDiscovery d;
  ASSERT_EQ(d.LoadHardwareTable(), S_OK);
  ASSERT_EQ(d.Models().size(), 3u);
  const HardwareModel& a = d.Models()[0];
  EXPECT_EQ(a.name, "ELSA EX-VISION 1500TV");
  EXPECT_EQ(a.captureDeviceIds.size(), 2u);
  EXPECT_EQ(a.prefConfigFile, JoinInstallPath(Install(), "helper\\1500TV.reg"));
  EXPECT_EQ(a.capSetFile, JoinInstallPath(Install(), "helper\\capset_1500TV.xml"));
  EXPECT_EQ(a.nrType, 2);
  const HardwareModel& b = d.Models()[1];
  EXPECT_EQ(b.captureDeviceIds, std::vector<std::string>{"USB\\VID_1048&PID_0600"}) << "the list ends at a gap";
  EXPECT_EQ(b.capSetFile, "") << "no file named";
  EXPECT_EQ(b.nrType, 0);
  EXPECT_EQ(d.Models()[2].name, "日本語の機器");
  EXPECT_EQ(d.Models()[2].capSetFile, JoinInstallPath(Install(), "012345678901234567890123456789012345678901234567890123456789012"))
      << "values are read with 64 bytes";
  EXPECT_TRUE(LogHas("HWSET.INIのロード 成功"));

  // Without the file: one model without a name, which matches nothing.
  fs::remove(Install("HWSET.INI"));
  ASSERT_EQ(d.LoadHardwareTable(), S_OK);
  ASSERT_EQ(d.Models().size(), 1u);
  EXPECT_EQ(d.Models()[0].name, "");
  EXPECT_TRUE(d.Models()[0].captureDeviceIds.empty());
}

TEST_F(TunerDiscovery, SupportedCardsBecomeTunersWithNamesThatTellThemApart) {
  WriteHwsetIni(kHwset);
  WriteCards(kCards);
  CTunerDiscovery d;
  ASSERT_EQ(d.LoadHardwareTable(), S_OK);
  TunerMap tuners;
  ASSERT_EQ(d.EnumerateTuners(tuners), S_OK);
  ASSERT_EQ(tuners.size(), 3u) << "the mini is not in the table";
  std::vector<std::string> names, ids;
  for (const auto& [path, t] : tuners) {
    names.push_back(d.MakeTunerDisplayName(*t));
    ids.push_back(t->matchedId);
    EXPECT_EQ(path, t->devicePath);
  }
  // Map order is device-path order: the two PCI cards ("\\?\pci#...") before the USB one.
  EXPECT_EQ(names, (std::vector<std::string>{k1500 + "(PCI Slot 1)", k1500 + "(PCI Slot 2)", kUsb + "(USB)"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"PCI\\VEN_1461&DEV_0150&SUBSYS_15001048",
                                           "PCI\\VEN_1461&DEV_0150&SUBSYS_15001048", "USB\\VID_1048&PID_0600"}))
      << "the lower-case identifier never matches";
  EXPECT_TRUE(LogHas("チューナを列挙しました。チューナ数:3"));

  // A path with "usb" that also holds a PCI instance shows the slot.
  CTunerDiscovery other;
  other.pciDeviceSource = [] {
    pel::hw::PnpDevice d;
    d.instanceId = "PCI\\VEN_1234&DEV_5678\\3&ABC";
    d.uiNumber = 7;
    return std::vector<pel::hw::PnpDevice>{d};
  };
  TunerEntry both;
  both.friendlyName = "Both";
  both.devicePath = "\\\\?\\pci#ven_1234&dev_5678#3&abc#usb";
  EXPECT_EQ(other.MakeTunerDisplayName(both), "Both(PCI Slot 7)");
  both.devicePath = "\\\\?\\pci#ven_1234&dev_9999#3&abc#usb";
  EXPECT_EQ(other.MakeTunerDisplayName(both), "Both(USB)");
  both.devicePath = "\\\\?\\root#USB#1";
  EXPECT_EQ(other.MakeTunerDisplayName(both), "Both") << "\"usb\" is looked for in lower case";
}

TEST_F(TunerDiscovery, TheRegistrySetUpOfEveryTuner) {
  WriteHwsetIni(kHwset);
  WriteCards(kCards);
  std::string reg;
  ASSERT_TRUE(pel::Utf8ToCp932(kPrefConfigReg, reg));
  WriteInstallFile("helper/1500TV.reg", reg);
  CTunerDiscovery d;
  ASSERT_EQ(d.CreateRegistryObject(), S_OK);
  ASSERT_EQ(d.LoadHardwareTable(), S_OK);
  TunerMap tuners;
  ASSERT_EQ(d.EnumerateTuners(tuners), S_OK);
  d.SetUpTunerKeys(tuners);

  // The model's tables once for its two cards, and only below PrefConfig.
  const std::string table = std::string(kProduct) + "\\PrefConfig\\" + k1500 + "\\MPEG2 Video";
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, table, "MaxBitrate"), 12000u);
  EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, table, "名前"), "ハードウェアMPEG2");
  EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, std::string(kProduct) + "\\Setting", "ViewMode"), std::nullopt);
  EXPECT_EQ(LogCount("PrefConfig キーを作成します。" + JoinInstallPath(Install(), "helper\\1500TV.reg")), 1);
  // The USB model's file is missing: one box, and the run goes on.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("|レジストリの登録に失敗しました。", 0), 0u) << boxes_[0];

  for (const std::string& type : {k1500, kUsb})
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, DeviceTypeKeyPath(type))) << type;
  for (const auto& [path, t] : tuners) {
    SCOPED_TRACE(path);
    std::string keyName = path;
    for (char& c : keyName)
      if (c == '\\') c = '/';
    const std::string key = TunerKeyPath(keyName);
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, key, "HardwareName"), t->friendlyName);
    EXPECT_EQ(RegDword(HKEY_LOCAL_MACHINE, key + "\\Video", "NRType"), static_cast<DWORD>(t->model->nrType));
    EXPECT_TRUE(RegDword(HKEY_LOCAL_MACHINE, key + "\\Video", "Brightness").has_value());
    EXPECT_TRUE(RegString(HKEY_LOCAL_MACHINE, key + "\\Video", "Brightness Ranges").has_value());
  }
}

TEST_F(TunerDiscovery, RendererDefaultsFillOnlyWhatIsMissing) {
  const std::string renderer = pel::reg::kRendererKey;
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, renderer, "contrast", 5000), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, renderer, "hue", "12"), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, renderer, "DisplaySetting", "Display02"), ERROR_SUCCESS);
  WriteRendererDefaults();
  struct Case {
    const char* name;
    DWORD value;
  } cases[] = {
      {"contrast", 5000},   {"brightness", 1440},        {"saturation", 10818},
      {"hue", 0},           {"use deinterlace", 0xFFFFFFFFu}, {"aspect ratio", 1027},
      {"deinterlace mode", 3}, {"use hardware overlay", 0},   {"aspect ratio mode", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(RegDword(HKEY_CURRENT_USER, renderer, c.name), c.value) << c.name;
  EXPECT_EQ(RegString(HKEY_CURRENT_USER, renderer, "DisplaySetting"), "Display02");
}

TEST_F(TunerDiscovery, StationDbIniIsLookedForInTheInstallFolder) {
  EXPECT_FALSE(StationDbIniExists());
  WriteInstallFile("StationDB.ini", "[x]\n");
  EXPECT_TRUE(StationDbIniExists());
}

}  // namespace
