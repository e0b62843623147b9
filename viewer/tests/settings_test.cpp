// The settings store: PELORIN.ini into CSettings (every key, present and absent), the
// install folder, the product display name, the still-picture values and the DWORD writer.
#include "interface/settings.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;

// A value as the table reads it back: the int or the string of the field.
std::string ValueOf(const SettingKey& k, CSettings& s) {
  return k.text ? *k.text(s) : std::to_string(*k.number(s));
}

// The file of the fixture: some keys set (two in another letter case), the rest absent.
const char* const kIni =
    "[PELORIN]\r\n"
    "ProductName=PELORIN Test\r\n"
    "HWINFO=HWSET.INI\r\n"
    "Version=1.2.3\r\n"
    "DefaultSleepTimer=90\r\n"
    "DefaultUseOSD=0\r\n"
    "defaultskiponce=30000\r\n"
    "DefaultSkipBackOnce=abc\r\n"
    "[GUI]\r\n"
    "TVSplitterMin=200\r\n"
    "TVProgramListBackColor=#102030\r\n"
    "TVProgramListPaneTitle=番組表\r\n"
    "TVSplitterBarColor=0123456789ABCDEFXYZ\r\n"
    "DefaultResourceDll=skin.so\r\n"
    "[PLAY]\r\n"
    "FastForwardMax=6\r\n"
    "FastForwardSkip4=64000\r\n"
    "FastForwardSpan9=125\r\n"
    "RewindSkip0=250\r\n"
    "delayPlay=20\r\n"
    "[Renderer]\r\n"
    "OSDDefaultContrast=9000\r\n"
    "01DefaultSaturation=11000\r\n"
    "02DefaultHue=-5\r\n"
    "DefaultAspectRatio=4105\r\n"
    "DefaultUseColorControl=0\r\n"
    "[Other]\r\n"
    "AudioDelayThreshold=75\r\n";

// Every key: its value without the file and with the fixture's file.
struct Expected {
  const char* section;
  std::string key;
  std::string absent;
  std::string present;
};

std::vector<Expected> ExpectedTable() {
  std::vector<Expected> t = {
      {"", "ProductName", "PELORIN", "PELORIN Test"},
      {"", "HWINFO", "", "HWSET.INI"},
      {"", "Version", "", "1.2.3"},
      {"", "DefaultEnableSleepTimer", "0", "0"},
      {"", "DefaultSleepTimer", "60", "90"},
      {"", "DefaultUseOSD", "-1", "0"},
      {"", "DefaultAutoHideControl", "-1", "-1"},
      {"", "DefaultForceTopmost", "-1", "-1"},
      {"", "DefaultMuteWhenMinimized", "-1", "-1"},
      {"", "DefaultShowRecOSD", "-1", "-1"},
      {"", "DefaultSkipOnce", "15000", "30000"},
      {"", "DefaultSkipBackOnce", "7000", "0"},  // not a number: the profile rule gives 0
      {"GUI", "TVSplitterMin", "160", "200"},
      {"GUI", "TVProgramListBackColor", "", "#102030"},
      {"GUI", "TVProgramListTextColor", "", ""},
      {"GUI", "TVSplitterBarColor", "", "0123456789ABCDE"},  // capacity 16: 15 characters
      {"GUI", "TVProgramListPaneHeight", "32", "32"},
      {"GUI", "TVProgramListPaneTitle", "", "番組表"},
      {"GUI", "TVProgramListPaneBackColor", "", ""},
      {"GUI", "TVProgramListPaneTextColor", "", ""},
      {"GUI", "DefaultResourceDll", "", "skin.so"},
      {"GUI", "DefaultPinPPos", "0", "0"},
      {"PLAY", "FastForwardMax", "4", "6"},
  };
  const int skip[10] = {500, 1000, 4000, 32000, 0, 0, 0, 0, 0, 0};
  const int span[10] = {250, 250, 250, 250, 0, 0, 0, 0, 0, 0};
  for (const char* p : {"FastForward", "Rewind"}) {
    if (std::string(p) == "Rewind") t.push_back({"PLAY", "RewindMax", "4", "4"});
    for (int i = 0; i < 10; ++i) {
      std::string present = std::to_string(skip[i]);
      if (std::string(p) == "FastForward" && i == 4) present = "64000";
      if (std::string(p) == "Rewind" && i == 0) present = "250";
      t.push_back({"PLAY", std::string(p) + "Skip" + char('0' + i), std::to_string(skip[i]), present});
    }
    for (int i = 0; i < 10; ++i) {
      std::string present = std::to_string(span[i]);
      if (std::string(p) == "FastForward" && i == 9) present = "125";
      t.push_back({"PLAY", std::string(p) + "Span" + char('0' + i), std::to_string(span[i]), present});
    }
  }
  const std::vector<Expected> rest = {
      {"PLAY", "RecSpanMax", "5", "5"},
      {"PLAY", "RecSpanTime", "30", "30"},
      {"PLAY", "BackwardBorderWait", "1000", "1000"},
      {"PLAY", "ForwardBorderWait", "1000", "1000"},
      {"PLAY", "BackwardBorderLiveWait", "1000", "1000"},
      {"PLAY", "PassThroughInterval", "2500", "2500"},
      {"PLAY", "waitMuteOn", "50", "50"},
      {"PLAY", "delayMuteOff", "50", "50"},
      {"PLAY", "delayPlay", "0", "20"},
      {"Renderer", "OSDDefaultContrast", "10000", "9000"},
      {"Renderer", "OSDDefaultBrightness", "750", "750"},
      {"Renderer", "OSDDefaultHue", "0", "0"},
      {"Renderer", "OSDDefaultSaturation", "10000", "10000"},
      {"Renderer", "01DefaultContrast", "10272", "10272"},
      {"Renderer", "01DefaultBrightness", "1440", "1440"},
      {"Renderer", "01DefaultHue", "0", "0"},
      {"Renderer", "01DefaultSaturation", "10818", "11000"},
      {"Renderer", "02DefaultContrast", "10000", "10000"},
      {"Renderer", "02DefaultBrightness", "750", "750"},
      {"Renderer", "02DefaultHue", "0", "-5"},
      {"Renderer", "02DefaultSaturation", "10000", "10000"},
      {"Renderer", "DefaultUseSoftwareIPConversion", "0", "0"},
      {"Renderer", "DefaultUseHardwareOverlay", "-1", "-1"},
      {"Renderer", "DefaultAspectRatioMode", "1", "1"},
      {"Renderer", "DefaultAspectRatio", "1027", "4105"},
      {"Renderer", "DefaultProgressiveMethod", "0", "0"},
      {"Renderer", "DefaultDeinterlaceMode", "3", "3"},
      {"Renderer", "DefaultUseDeinterlace", "-1", "-1"},
      {"Renderer", "DefaultUseColorControl", "1", "0"},
      {"Other", "AudioDelayThreshold", "90", "75"},
  };
  t.insert(t.end(), rest.begin(), rest.end());
  return t;
}

std::string WriteFixture() {
  std::string cp932;
  EXPECT_TRUE(pel::Utf8ToCp932(kIni, cp932));
  const std::string path = pel::testkit::RootPath("fixture.ini");
  EXPECT_TRUE(pel::testkit::WriteFile(path, cp932));
  return path;
}

TEST(SettingsStore, EveryKeyOfTheFileWithAndWithoutIt) {
  const std::vector<Expected> expected = ExpectedTable();
  // The store's table names the same keys in the same (file) order.
  ASSERT_EQ(SettingsTable().size(), expected.size());
  CSettings absent, present;
  absent.Load(pel::testkit::RootPath("no-such.ini"));
  present.Load(WriteFixture());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(std::string(e.section) + "/" + e.key);
    const SettingKey* k = FindSettingKey(e.section, e.key);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k, &SettingsTable()[i]);
    EXPECT_EQ(ValueOf(*k, absent), e.absent);
    EXPECT_EQ(ValueOf(*k, present), e.present);
  }
  EXPECT_EQ(present.fastForwardSkip[4], 64000);
  EXPECT_EQ(present.defaultHue[2], -5);
}

TEST(SettingsStore, InstallPathAndTheFileGetSettingsReads) {
  // InstallPath names the folder whose PELORIN.ini is read once per process.
  const std::string folder = pel::testkit::RootPath("elsewhere");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(WriteFixture(), folder + "/PELORIN.ini");
  ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, folder), ERROR_SUCCESS);
  std::string path;
  GetInstallPath(path);
  EXPECT_EQ(path, folder);
  EXPECT_EQ(GetSettings().defaultSkipOnce, 30000);
  EXPECT_EQ(GetSettings().audioDelayThreshold, 75);
  // An empty InstallPath falls back to the instance's install folder.
  ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, ""), ERROR_SUCCESS);
  GetInstallPath(path);
  EXPECT_EQ(path, pel::FolderPath(pel::Folder::Install).string());
}

TEST(SettingsStore, StillPictureValues) {
  struct Case {
    const char* number;     // nullptr: absent
    const char* interval;   // nullptr: absent
    int wantNumber, wantInterval;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1, 1000}, {"3", "0.5", 3, 500}, {"5", nullptr, 5, 1000}, {"x", "2", 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number ? c.number : "-") + "/" + (c.interval ? c.interval : "-"));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueA(key, "StillCaptureNumber");
    RegDeleteValueA(key, "StillCaptureInterval");
    RegCloseKey(key);
    if (c.number) SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "StillCaptureNumber", c.number);
    if (c.interval) SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "StillCaptureInterval", c.interval);
    int number = 0, interval = 0;
    GetStillPictureSettings(number, interval);
    EXPECT_EQ(number, c.wantNumber);
    EXPECT_EQ(interval, c.wantInterval);
  }
}

TEST(SettingsStore, StillFolderFallsBackToTheCommonPicturesAndWritesItBack) {
  const std::string folder = GetStillFolder();
  EXPECT_EQ(folder, pel::FolderPath(pel::Folder::CommonPictures).string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::string stored;
  Utlo::CLogRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ), S_OK);
  ASSERT_EQ(key.QueryCString("StillFilePath", stored, 128, 7), S_OK);
  EXPECT_EQ(stored, folder);
  // A configured folder is made when missing.
  const std::string mine = pel::testkit::RootPath("stills/a/b");
  SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "StillFilePath", mine);
  EXPECT_EQ(GetStillFolder(), mine);
  EXPECT_TRUE(std::filesystem::is_directory(mine));
}

TEST(SettingsStore, DisplayNameIsReadOncePerProcess) {
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", 1), ERROR_SUCCESS);
  EXPECT_STREQ(GetProductDisplayName(), "PELORIN Veru");
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", 0), ERROR_SUCCESS);
  EXPECT_STREQ(GetProductDisplayName(), "PELORIN Veru");
}

TEST(SettingsStore, WriteSettingDwordCreatesTheUserKey) {
  ASSERT_EQ(WriteSettingDWORD("use OSD", 1), S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, "use OSD", v));
  EXPECT_EQ(v, 1u);
}

}  // namespace
