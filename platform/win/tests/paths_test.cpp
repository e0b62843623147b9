#include "platform/win/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(Paths, EverythingLivesBelowTheInstanceRoot) {
  const fs::path root = pel::InstanceRoot();
  ASSERT_FALSE(root.empty()) << "tests run with PELORIN_ROOT set";
  EXPECT_EQ(pel::FolderPath(pel::Folder::CommonAppData), root / "machine" / "data");
  EXPECT_EQ(pel::FolderPath(pel::Folder::Temp), root / "tmp");

  char buf[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_COMMON_APPDATA, TRUE));
  EXPECT_EQ(fs::path(buf), root / "machine" / "data");
  EXPECT_TRUE(fs::is_directory(buf));

  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_PICTURES, nullptr, 0, buf), E_FAIL) << "not created";
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_PICTURES | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);
}

TEST(Paths, RuntimeFolderIsPrivate) {
  const fs::path run = pel::EnsureFolderPath(pel::Folder::Runtime);
  ASSERT_FALSE(run.empty());
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, TempPathEndsWithSeparatorAndReportsNeededSize) {
  char small[4];
  const DWORD need = GetTempPathA(sizeof small, small);
  std::string expect = (pel::InstanceRoot() / "tmp").string() + "/";
  EXPECT_EQ(need, expect.size() + 1);
  char buf[MAX_PATH];
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), expect.size());
  EXPECT_EQ(std::string(buf), expect);
}

TEST(Paths, JoinsBackslashPieces) {
  struct Case {
    const char* base;
    const char* more;
    const char* want;
  } cases[] = {
      {"/data", "VELMORA\\pelorin\\1.0\\cache", "/data/VELMORA/pelorin/1.0/cache"},
      {"/data/", "\\x", "/data/x"},
      {"", "a\\b", "a/b"},
      {"/a", "", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(pel::PathJoin(c.base, c.more), c.want) << c.base << " + " << c.more;
  EXPECT_EQ(pel::WithTrailingSeparator("/x"), "/x/");
  EXPECT_EQ(pel::WithTrailingSeparator("/x/"), "/x/");
}
