#include "platform/win/product_registry.h"

#include "platform/win/ascii.h"
#include "platform/win/paths.h"
#include "platform/win/program_path.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <errno.h>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace pel::reg;

namespace {

void DeleteProductKey() {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProductKey);
  RegDeleteTreeA(HKEY_CURRENT_USER, kProductKey);
}

LSTATUS SetRaw(HKEY root, const char* key, const char* name, DWORD type, const void* data, DWORD size) {
  pel::CUniqueHKey k;
  LSTATUS rc = RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr);
  if (rc == ERROR_SUCCESS) rc = RegSetValueExA(k.get(), name, 0, type, static_cast<const BYTE*>(data), size);
  return rc;
}

}  // namespace

// Every key lies below the product key, spelled as the installer writes it.
TEST(ProductRegistry, KeysLieBelowTheProductKey) {
  EXPECT_STREQ(kProductKey, "SOFTWARE\\VELMORA\\pelorin\\1.0");
  const std::string below = std::string(kProductKey) + "\\";
  for (const char* key : {kSettingKey, kRendererKey, kCaptureSizeKey, kCapturePresetKey, kLivePresetKey,
                          kDeviceOrderKey, kTunerKey, kPrefConfigKey, kPresetTableKey, kVideoFileKey,
                          kVideoStorageKey, kGeneralKey, kPelsetupKey, kQuillonKey, kGuideFetchKey, kEpgFontKey,
                          kEpgGenreColorKey, kEpgStationsKey}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(std::string_view(key).starts_with(below));
  }
  EXPECT_EQ(ProductSubkey(""), kProductKey);
  EXPECT_EQ(ProductSubkey("General3"), std::string(kProductKey) + "\\General3");
  EXPECT_EQ(Subkey(kTunerKey, "x\\Video"), std::string(kProductKey) + "\\tuner\\x\\Video");
  EXPECT_EQ(Subkey(std::string(kSettingKey) + "\\", "Renderer"), kRendererKey);
  EXPECT_EQ(BelowKey("SOFTWARE\\Other\\2.0", kGuideUserId), "SOFTWARE\\Other\\2.0\\GuideFetch");
  EXPECT_EQ(BelowKey("SOFTWARE\\Other\\2.0", kInstallPath), "SOFTWARE\\Other\\2.0");
}

// The table holds each value once, and FindSetting finds it whatever the case.
TEST(ProductRegistry, TableHoldsEachValueOnce) {
  const auto table = RegistrySettings();
  ASSERT_FALSE(table.empty());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_TRUE(std::string_view(table[i].key).starts_with(kProductKey));
    for (size_t j = i + 1; j < table.size(); ++j)
      EXPECT_FALSE(table[i].hive == table[j].hive && pel::AsciiEqualNoCase(table[i].key, table[j].key) &&
                   pel::AsciiEqualNoCase(table[i].name, table[j].name));
    const RegSetting* found = FindSetting(table[i].hive, table[i].key, table[i].name);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, table[i].name);
  }
  const RegSetting* install = FindSetting(Hive::Machine, "software\\velmora\\PELORIN\\1.0", "installpath");
  ASSERT_NE(install, nullptr);
  EXPECT_STREQ(install->name, "InstallPath");
  EXPECT_EQ(FindSetting(Hive::User, kProductKey, "InstallPath"), nullptr) << "a machine value";
}

// Every declared value is in the table: FindSetting finds it by its key and name, with its
// default (the renderer's ones are those the configuration program writes for a missing
// value).
TEST(ProductRegistry, FindSettingFindsEachDeclaredValue) {
  const struct {
    const RegSetting& setting;
    DWORD numberDefault;
    const char* textDefault;
  } cases[] = {
      {kStillCaptureTime, 30, ""},
      {kLiveServerPort, 0, ""},
      {kLiveServerDesignatedPort, 0, ""},
      {kAudioSelectVolume, 5000, ""},
      {kUseSoftwareIpConversion, 0, ""},
      {kUseHardwareOverlay, 0, ""},
      {kAspectRatioMode, 1, ""},
      {kAspectRatio, 0x403, ""},
      {kProgressiveMethod, 0, ""},
      {kDeinterlaceMode, 3, ""},
      {kUseDeinterlace, 0xFFFFFFFFu, ""},
      {kUseColorControl, 1, ""},
      {kRendererContrast, 10272, ""},
      {kRendererBrightness, 1440, ""},
      {kRendererHue, 0, ""},
      {kRendererSaturation, 10818, ""},
      {kDisplaySetting, 0, "Display01"},
      {kSkipOnce, 15000, ""},
      {kPlaySkipOnce, 30000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.name);
    const RegSetting* found = FindSetting(c.setting.hive, c.setting.key, c.setting.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->numberDefault, c.numberDefault);
    EXPECT_STREQ(found->textDefault, c.textDefault);
  }
  // One name, two values: the viewer's skip below HKCU and the TV engine library's below HKLM.
  EXPECT_EQ(FindSetting(Hive::User, kSettingKey, "skiponce")->numberDefault, 15000u);
  EXPECT_EQ(FindSetting(Hive::Machine, kSettingKey, "SkipOnce")->numberDefault, 30000u);
}

// The names that are data are made as the programs store them.
TEST(ProductRegistry, ValueNamesThatAreData) {
  struct Case {
    const RegValue& value;
    unsigned n;
    const char* name;
  };
  const Case cases[] = {
      {kTunerDevicePath, 0, "0"},        {kTunerDevicePath, 12, "12"},
      {kStorageEnable, 3, "03Enable"},   {kStoragePath, 31, "31Path"},
      {kStorageCapacity, 100, "100Capacity"}, {kGuideStationCode, 7, "07"},
      {kTunerHardwareName, 5, "HardwareName"}, {kPresetAudioBitrate, 0, "AudioBitrate"},
      {kLastChannel, 1, "ChannelTableIndex"}, {kLastChannelOfDevice, 1, "ChannelTableIndex1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueName(c.value, c.n), c.name);
}

// Typed reads give nothing (and the default) for a missing key, a missing value and a
// value of another type; writes make the key and store the type the table names.
TEST(ProductRegistry, TypedReadsAndWrites) {
  DeleteProductKey();
  constexpr RegSetting dword{Hive::User, kSettingKey, "ListStyle", ValueType::Dword, 7, ""};
  constexpr RegSetting text{Hive::Machine, kSettingKey, "Region", ValueType::Text, 0, "23"};
  EXPECT_FALSE(ReadDword(dword));
  EXPECT_EQ(DwordOr(dword), 7u);
  EXPECT_FALSE(ReadText(text));
  EXPECT_EQ(TextOr(text), "23");

  ASSERT_EQ(WriteDword(dword, 2), ERROR_SUCCESS);
  ASSERT_EQ(WriteText(text, "東京"), ERROR_SUCCESS);
  EXPECT_EQ(ReadDword(dword), 2u);
  EXPECT_EQ(ReadText(text), "東京");
  EXPECT_EQ(WriteText(dword, "2"), ERROR_INVALID_PARAMETER) << "the table says DWORD";
  EXPECT_EQ(WriteDword(text, 2), ERROR_INVALID_PARAMETER) << "the table says text";
  EXPECT_EQ(ReadDword(dword), 2u);

  // Stored with the other type by someone else: not taken.
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, kSettingKey, "ListStyle", "2"), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Region", 13), ERROR_SUCCESS);
  EXPECT_FALSE(ReadDword(dword));
  EXPECT_FALSE(ReadText(text));
  EXPECT_EQ(DwordOr(dword), 7u);
  EXPECT_EQ(TextOr(text), "23");
  // A DWORD stored in two bytes is not a DWORD; an expandable string is text, not expanded.
  const WORD half = 1;
  ASSERT_EQ(SetRaw(HKEY_CURRENT_USER, kSettingKey, "ListStyle", REG_DWORD, &half, sizeof half), ERROR_SUCCESS);
  EXPECT_FALSE(ReadDword(dword));
  const char expand[] = "%HOME%\\x";
  ASSERT_EQ(SetRaw(HKEY_LOCAL_MACHINE, kSettingKey, "Region", REG_EXPAND_SZ, expand, sizeof expand), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(text), "%HOME%\\x");
  // Stored without its terminator.
  ASSERT_EQ(SetRaw(HKEY_LOCAL_MACHINE, kSettingKey, "Region", REG_SZ, "abc", 3), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(text), "abc");
  DeleteProductKey();
}

// One rule for the install folder: InstallPath when it holds a usable path, else the
// instance's install folder.
TEST(ProductRegistry, InstallFolderFallback) {
  const fs::path instance = pel::FolderPath(pel::Folder::Install);
  ASSERT_EQ(instance, fs::path(pel::testkit::RootPath("install")));
  const std::string elsewhere = pel::testkit::RootPath("elsewhere");
  fs::create_directories(elsewhere);
  const std::string gone = pel::testkit::RootPath("gone");
  const DWORD number = 5;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    fs::path expect;
  };
  const Case cases[] = {
      {"no product key", [] {}, instance},
      {"key without the value",
       [] { ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kProductKey, "flag2", 0), ERROR_SUCCESS); },
       instance},
      {"empty value", [] { ASSERT_EQ(WriteText(kInstallPath, ""), ERROR_SUCCESS); }, instance},
      {"value set", [&] { ASSERT_EQ(WriteText(kInstallPath, elsewhere), ERROR_SUCCESS); }, elsewhere},
      {"value with a trailing separator", [&] { ASSERT_EQ(WriteText(kInstallPath, elsewhere + "/"), ERROR_SUCCESS); },
       elsewhere},
      {"value written with backslashes",
       [&] { ASSERT_EQ(WriteText(kInstallPath, pel::testkit::RootPath("a") + "\\b\\"), ERROR_SUCCESS); },
       pel::testkit::RootPath("a") + "/b"},
      {"value naming a missing folder", [&] { ASSERT_EQ(WriteText(kInstallPath, gone), ERROR_SUCCESS); }, gone},
      {"value of another type",
       [&] {
         ASSERT_EQ(SetRaw(HKEY_LOCAL_MACHINE, kProductKey, "InstallPath", REG_DWORD, &number, sizeof number),
                   ERROR_SUCCESS);
       },
       instance},
      {"value too long for a path buffer",
       [&] { ASSERT_EQ(WriteText(kInstallPath, "/" + std::string(259, 'x')), ERROR_SUCCESS); }, instance},
      {"value in the user's key only",
       [&] { ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, kProductKey, "InstallPath", elsewhere), 0); },
       instance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteProductKey();
    c.arrange();
    EXPECT_EQ(pel::InstallFolder(), c.expect);
    EXPECT_EQ(pel::InstallFile("helper\\capset_DVD.xml"), c.expect / "helper" / "capset_DVD.xml");
  }
  DeleteProductKey();
  EXPECT_EQ(pel::DataFolder(), pel::FolderPath(pel::Folder::CommonAppData));
}

// Another process of the instance finds the same install folder, and its own program file.
TEST(ProductRegistry, AnotherProcessFindsTheSameFolders) {
  const std::string probe = std::string(PEL_HELPER_DIR) + "/install_probe";
  for (const bool set : {false, true}) {
    SCOPED_TRACE(set ? "InstallPath set" : "InstallPath missing");
    DeleteProductKey();
    const std::string elsewhere = pel::testkit::RootPath("elsewhere");
    if (set) {
      ASSERT_EQ(WriteText(kInstallPath, elsewhere), ERROR_SUCCESS);
    }
    const auto r = pel::testkit::RunProgram({probe});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, fs::canonical(probe).string() + "\n" + pel::InstallFolder().string() + "\n");
    EXPECT_EQ(pel::InstallFolder(), set ? fs::path(elsewhere) : pel::FolderPath(pel::Folder::Install));
  }
  DeleteProductKey();
}

// The program's own file and a module's file.
TEST(ProgramPath, ProgramAndModuleFiles) {
  const fs::path self = pel::ProgramPath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(self.is_absolute());
  EXPECT_EQ(self, fs::canonical(program_invocation_name));
  EXPECT_EQ(pel::ProgramFolder(), self.parent_path());
  // Code linked into the program lies in the program's file; a C library function in a
  // shared library.
  EXPECT_EQ(pel::ModuleFolderOf(reinterpret_cast<const void*>(&pel::ProgramPath)), self.parent_path());
  const std::string libc = pel::ModulePathOf(reinterpret_cast<const void*>(&std::fopen));
  EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
  EXPECT_TRUE(fs::exists(pel::ModuleFolderOf(reinterpret_cast<const void*>(&std::fopen))));
  int local = 0;
  EXPECT_EQ(pel::ModulePathOf(&local), "") << "the stack is no module";
  EXPECT_TRUE(pel::ModuleFolderOf(&local).empty());
}
