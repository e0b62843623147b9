// The migration tool's command line, its registry settings and the desktop launch.
#include "mover/migration_settings.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

using namespace mover;


TEST(CommandLine, WordsAndQuotes) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   /db  -ini ", {"/db", "-ini"}},
      {"/sel\"ect\"", {"/select"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z", {"xy z"}},
      {"\"\" d", {"d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.words) << c.text;
}

TEST(CommandLine, SwitchesGiveTheFlags) {
  MigrationSettings& s = MigrationSettings::Instance();
  struct Case {
    const char* line;
    DWORD flag2;
    const char* videoPath;
    std::uint32_t flags;
  };
  const std::vector<Case> cases = {
      {"", 0, "", 0x170002},
      {"/INSTALLER1", 0, "", 0xC00E0000},
      {"-installer1", 0, "", 0xC00E0000},
      {"installer1", 0, "", 0x170002},
      {"/db -installer1 /select", 0, "", 0xC00E0000},
      {"/installer2", 1, "", 0x40000001},
      {"/installer2", 2, "/old/", 0x40000002},
      {"/installer2", 2, "", 0},
      {"/installer2", 0, "/old/", 0},
      {"/select", 0, "", 0x10000},
      {"/sel\"ect\"", 0, "", 0x10000},
      {"-DB /Progress /nomigrate /reg /nofinbtn /strage /ini /unknown", 0, "", 0x801E0003},
  };
  for (const Case& c : cases) {
    s.flag2.value = c.flag2;
    s.VideoFilePath.value = c.videoPath;
    EXPECT_EQ(ParseMigrationSwitches(SplitCommandLine(c.line)), c.flags) << c.line;
  }
}

TEST(Settings, ReadWithDefaultsAndWrittenOnlyWhileMarked) {
  using pel::testkit::SetRegDword;
  using pel::testkit::SetRegString;
  const std::string storage = pel::reg::kVideoStorageKey;
  ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, "/opt/pelorin"), ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "VideoFilePath", std::string(300, 'v')),
            ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, storage, "01Path", "D:\\Rec"), ERROR_SUCCESS);
  ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, storage, "01Enable", "1"), ERROR_SUCCESS);  // not a DWORD
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, storage, "02Capacity", 40), ERROR_SUCCESS);
  MigrationSettings& s = MigrationSettings::Instance();
  s.Exchange(false);
  EXPECT_EQ(s.InstallPath.value, "/opt/pelorin/");
  EXPECT_EQ(s.VideoFilePath.value, "") << "a value above 259 characters takes the default";
  EXPECT_EQ(s.Path[1].value, "D:\\Rec\\");
  EXPECT_EQ(s.Enable[0].value, 1u);
  EXPECT_EQ(s.Enable[1].value, 0u);
  EXPECT_EQ(s.Capacity[2].value, 40u);
  EXPECT_EQ(s.flag1.value, 1u);
  EXPECT_TRUE(s.Veru.isSet);

  // Only marked fields are written.
  for (auto* f : {&s.CommonAppData, &s.InstallPath, &s.VideoFilePath, &s.Path[0], &s.Path[1], &s.Path[2]}) f->isSet = false;
  for (auto* f : {&s.flag1, &s.flag2, &s.Veru, &s.Enable[0], &s.Enable[1], &s.Enable[2], &s.Capacity[0], &s.Capacity[1]})
    f->isSet = false;
  s.Capacity[2].Set(7);
  s.Path[0].Set("/srv/video/");
  s.Exchange(true);
  pel::CUniqueHKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, storage.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
  DWORD v = 0, type = 0, size = sizeof v;
  ASSERT_EQ(RegQueryValueExA(key.get(), "02Capacity", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  char text[64] = {};
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(key.get(), "00Path", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "/srv/video/");
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key.get(), "00Enable", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_FILE_NOT_FOUND);
}

TEST(Launch, AProgramStartsAndAMissingOneIsExplained) {
  std::vector<std::string> shown;
  SetMessageShower([&](const std::string& text, const std::string& caption, char icon) {
    shown.push_back(caption + "|" + text + "|" + icon);
  });
  EXPECT_EQ(LaunchWithShell("/bin/true", nullptr, nullptr), 0);
  EXPECT_EQ(LaunchWithShell(pel::testkit::RootPath("install/Quillon.exe").c_str(), nullptr, nullptr), -1);
  SetMessageShower(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"|指定されたファイルが見つかりません。|w"}));
}

}  // namespace
