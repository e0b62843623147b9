// The hot-key table: defaults, HotKey.ini as users and the installer leave it, and the
// tooltip shortcut texts.
#include "viewer/input/hot_key_table.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

const std::string kFixture = std::string(PEL_TEST_DATA_DIR) + "/HotKey.ini";

HotKeyEntry Find(const std::string& section, const std::string& key) {
  const auto& d = HotKeyDefinitions();
  for (std::size_t i = 0; i < d.size(); ++i)
    if (section == d[i].section && key == d[i].key) return static_cast<HotKeyEntry>(i);
  ADD_FAILURE() << "no entry " << section << "/" << key;
  return HK_Count;
}

TEST(HotKeyTable, EntriesAreUniqueAndInFileOrder) {
  const auto& d = HotKeyDefinitions();
  std::set<std::string> seen;
  for (const auto& e : d) EXPECT_TRUE(seen.insert(std::string(e.section) + "/" + e.key).second) << e.key;
  EXPECT_EQ(seen.size(), 93u);
  EXPECT_EQ(d[HK_ChannelPreset01 + 23].key, "Preset24");
  EXPECT_EQ(d[HK_ChannelPreset01 + 23].defaultCode, 135u);
  EXPECT_EQ(d[HK_ChannelRPreset01 + 9].defaultCode, 48u);   // R_Preset10: "0"
  EXPECT_EQ(d[HK_ChannelRPreset01 + 10].defaultCode, 189u);  // R_Preset11: VK_OEM_MINUS
  EXPECT_EQ(d[HK_ChannelRPreset01 + 11].defaultCode, 222u);  // R_Preset12: VK_OEM_7
  EXPECT_EQ(std::string(d[HK_OSDRReturn].section) + "/" + d[HK_OSDRReturn].key, "OSD/R_Return");
}

TEST(HotKeyTable, MissingFileGivesEveryDefault) {
  CHotKeyTable table;
  table.SetCode(HK_SoundMute, 1);
  EXPECT_EQ(table.Load(pel::testkit::RootPath("install/HotKey.ini")), S_FALSE);
  const auto& d = HotKeyDefinitions();
  for (std::size_t i = 0; i < d.size(); ++i)
    EXPECT_EQ(table.Code(static_cast<HotKeyEntry>(i)), d[i].defaultCode) << d[i].section << "/" << d[i].key;
}

TEST(HotKeyTable, DefaultPathIsTheInstallFolder) {
  EXPECT_EQ(std::filesystem::path(CHotKeyTable::DefaultPath()), std::filesystem::path(pel::testkit::RootPath("install/HotKey.ini")));
}

TEST(HotKeyTable, FixtureFileReadAsTheProfileFunctionsReadIt) {
  CHotKeyTable table;
  ASSERT_EQ(table.Load(kFixture), S_OK);
  struct Case {
    const char* section;
    const char* key;
    DWORD code;
    const char* why;
  } cases[] = {
      {"Channel", "Preset01", 112, "as written"},
      {"Channel", "Preset05", 0, "0 removes the shortcut"},
      {"Channel", "Preset06", 0, "no number reads 0"},
      {"Channel", "Preset03", 114, "missing key keeps its default"},
      {"Channel", "Prev", 33, "as written"},
      {"Channel", "Next", 34, "the first of two equal keys counts"},
      {"Channel", "R_Jump", 74, "a line without '=' is an empty value: default"},
      {"Channel", "Preset02", 200, "a section written twice is one section"},
      {"Mode", "TV", 262232, "blanks around '='"},
      {"Mode", "FullScreen", 131085, "Ctrl+Enter"},
      {"Rec", "Start", 65618, "a look-alike section in Japanese counts for nothing"},
      {"Rec", "Stop", 196691, "quotes around the value"},
      {"OSD", "R_Left", 37, "empty value: default"},
      {"Play", "Pause", 0xFFFFFFFFu, "-1 as its 32-bit value"},
      {"Play", "Stop", 27, "untouched section keeps defaults"},
  };
  for (const auto& c : cases) EXPECT_EQ(table.Code(Find(c.section, c.key)), c.code) << c.section << "/" << c.key << ": " << c.why;
  EXPECT_EQ(table.Path(), kFixture);
}

TEST(HotKeyTable, BytesThatAreNoJapaneseTextCostNoKeys) {
  const std::string path = pel::testkit::RootPath("tmp/HotKey.ini");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(pel::testkit::WriteFile(path, "; \xFF\xFE broken comment\r\n[Sound]\r\nMute=77\r\n"));
  CHotKeyTable table;
  EXPECT_EQ(table.Load(path), S_OK);
  EXPECT_EQ(table.Code(HK_SoundMute), 77u);
  EXPECT_EQ(table.Code(HK_SoundVolumeUp), 107u);
}

TEST(HotKeyTable, UnreadableFileKeepsDefaultsAndSaysSo) {
  const std::string path = pel::testkit::RootPath("tmp/dir/HotKey.ini");
  std::filesystem::create_directories(path);  // a folder where the file belongs
  CHotKeyTable table;
  table.SetCode(HK_SoundMute, 5);
  EXPECT_TRUE(FAILED(table.Load(path)));
  EXPECT_EQ(table.Code(HK_SoundMute), 262221u);
}

TEST(HotKeyTable, ToolTipTexts) {
  struct Case {
    int command;
    std::string label;
    HotKeyEntry changed;  // HK_Count: all defaults
    DWORD code;
    std::string expected;
  } cases[] = {
      {433, "録画開始", HK_Count, 0, "録画開始\n(Ctrl+R)"},
      {432, "録画停止", HK_Count, 0, "録画停止\n(Shift+Ctrl+R)"},
      {381, "メニュー", HK_MenuMenu, 262162, "メニュー\n(Alt)"},
      {381, "メニュー", HK_Count, 0, "メニュー\n(Alt)"},
      {361, "消音", HK_SoundMute, 0, "消音"},
      {361, "消音", HK_Count, 0, "消音\n(Alt+M)"},
      {363, "音量-", HK_Count, 0, "音量-\n(Num -)"},
      {362, "音量+", HK_Count, 0, "音量+\n(Num +)"},
      {353, "前", HK_Count, 0, "前\n(Page Down)"},
      {354, "次", HK_Count, 0, "次\n(Page Up)"},
      {372, "全画面", HK_Count, 0, "全画面\n(Alt+Enter)"},
      {422, "一時停止", HK_Count, 0, "一時停止\n(Space)"},
      {423, "停止", HK_Count, 0, "停止\n(Esc)"},
      {435, "戻る", HK_Count, 0, "戻る\n(Shift+Tab)"},
      {441, "位置", HK_Count, 0, "位置\n(Shift+Down)"},
      {421, "コマ送り", HK_Count, 0, "コマ送り\n(.)"},
      {436, "PinP", HK_Count, 0, "PinP\n(Ctrl+P)"},
      {372, "全画面", HK_ModeFullScreen, 0x10000 | 0x20000 | 0x10, "全画面\n(Ctrl+Shift)"},
      {355, "チャンネル", HK_Count, 0, "チャンネル"},   // no shortcut for this command
      {0, "x", HK_Count, 0, ""},
      {433, "", HK_Count, 0, ""},
      // 72 bytes of label leave no room for the 9 of "\n(Ctrl+R)".
      {433, std::string(72, 'a'), HK_Count, 0, std::string(72, 'a')},
      {433, std::string(71, 'a'), HK_Count, 0, std::string(71, 'a') + "\n(Ctrl+R)"},
      // 41 two-byte characters are cut to 40 (80 bytes), never inside a character.
      {433, [] { std::string s; for (int i = 0; i < 41; ++i) s += "あ"; return s; }(), HK_Count, 0,
       [] { std::string s; for (int i = 0; i < 40; ++i) s += "あ"; return s; }()},
  };
  for (const auto& c : cases) {
    CHotKeyTable table;
    if (c.changed != HK_Count) table.SetCode(c.changed, c.code);
    EXPECT_EQ(table.ToolTipText(c.command, c.label), c.expected) << c.command << " " << c.label;
  }
}

}  // namespace
