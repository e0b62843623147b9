#include "foundation/diag/report.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr time_t kStamp = 1715000000;  // 2024/05/06 21:53:20 in Asia/Tokyo

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) text.replace(pos, from.size(), to);
}

fs::path Root() { return fs::canonical(pel::InstanceRoot()); }

void Stamp(const fs::path& p) {
  struct utimbuf t {kStamp, kStamp};
  ASSERT_EQ(0, ::utime(p.c_str(), &t)) << p;
}

HKEY CreateKey(HKEY root, const char* path) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  return key;
}

void SetDword(HKEY key, const char* name, DWORD v) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}
void SetText(HKEY key, const char* name, const std::string& v, DWORD type = REG_SZ) {
  RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
}

void SetLogging(DWORD value) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey);
  SetDword(key, "Logging", value);
  RegCloseKey(key);
}

struct Output {
  int exitCode = -1;
  std::string out;
};

Output RunWriter(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = pel::testkit::RunProgram(argv);
  return {run.exitCode, run.out};
}

class ReportProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pel::EnsureFolderPath(pel::Folder::Temp);
    std::error_code ec;
    for (auto& e : fs::directory_iterator(pel::FolderPath(pel::Folder::Temp), ec)) fs::remove_all(e.path(), ec);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VELMORA");
    RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\VELMORA");
  }
  fs::path LogFile() const { return pel::FolderPath(pel::Folder::Temp) / "pelorin.log"; }
  fs::path Writer() const { return fs::path(PEL_HELPER_DIR) / "report_writer"; }
};

TEST_F(ReportProcessTest, FileAndRegistrySectionsOfAFixtureTree) {
  const fs::path root = Root();
  fs::remove_all(root / "fixture");
  fs::create_directories(root / "fixture");
  fs::copy(fs::path(PEL_TEST_DATA_DIR) / "tree", root / "fixture" / "tree", fs::copy_options::recursive);
  fs::create_directories(root / "programs" / "Velmora");
  fs::create_directories(root / "programs" / "common");  // without a Velmora folder
  { std::ofstream(root / "programs" / "Velmora" / "p.txt") << "pppp"; }
  fs::create_directories(root / "current");
  const fs::path exe = root / "current" / "report_writer";
  fs::copy_file(Writer(), exe, fs::copy_options::overwrite_existing);
  for (const fs::path& p : {root / "fixture/tree/a.txt", root / "fixture/tree/b.txt", root / "fixture/tree/sub/c.txt",
                            root / "programs/Velmora/p.txt", exe})
    Stamp(p);

  HKEY product = CreateKey(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
  SetText(product, "InstallPath", (root / "fixture" / "tree").string());
  RegCloseKey(product);
  SetLogging(0x31);
  HKEY sample = CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\VELMORA\\Sample");
  SetDword(sample, "Count", 0x1F);
  SetText(sample, "Text", "say \"hi\" \\ there");
  std::vector<BYTE> blob(40);
  for (int i = 0; i < 40; ++i) blob[i] = static_cast<BYTE>(i);
  RegSetValueExA(sample, "Blob", 0, REG_BINARY, blob.data(), 40);
  RegSetValueExA(sample, "None", 0, REG_BINARY, nullptr, 0);
  RegSetValueExA(sample, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("a\0b\0"), 5);
  SetText(sample, "Path", "%TEMP%", REG_EXPAND_SZ);
  SetText(sample, "EpgPassword", "hunter22");
  SetDword(sample, "After", 1);
  HKEY inner = CreateKey(sample, "Inner");
  SetText(inner, "Deep", "x");
  RegCloseKey(inner);
  RegCloseKey(sample);

  const Output o = RunWriter(exe, {"nogui"});
  ASSERT_EQ(0, o.exitCode);

  std::string expected = ReadAll(fs::path(PEL_TEST_DATA_DIR) / "file_registry_expected.txt");
  Replace(expected, "\n", "\r\n");
  Replace(expected, "@ROOT@", root.string());
  Replace(expected, "@TIME@", "2024/05/06  21:53:20");
  Replace(expected, "@SIZE@", std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(fs::file_size(exe)))));
  const std::string log = ReadAll(LogFile());
  EXPECT_EQ(expected, log);
  EXPECT_EQ(std::string::npos, log.find("hunter22"));
}

TEST_F(ReportProcessTest, SectionSelectionAndWindow) {
  struct Case {
    DWORD logging;
    bool fileExpected;
    std::vector<std::string> banners;
    bool window;
  } const cases[] = {
      {0x30, false, {}, false},  // without bit 0x1: nothing, no window
      {0x1, false, {}, true},    // the window opens and closes; no text, so no file
      {0x21, true, {"Registry Info"}, true},
      {0x1C1, true, {"DirectX Info", "USB Info", "Drivers Info"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logging);
    SetUp();
    SetLogging(c.logging);
    const Output o = RunWriter(Writer(), {});
    ASSERT_EQ(0, o.exitCode);
    EXPECT_EQ(c.window ? "window: PELORIN Veru（ログ出力モード）\nafter: 0\n" : "after: 0\n", o.out);
    ASSERT_EQ(c.fileExpected, fs::exists(LogFile()));
    if (!c.fileExpected) continue;
    const std::string log = ReadAll(LogFile());
    size_t pos = 0;
    for (const std::string& b : c.banners) {
      const size_t start = log.find("\r\n//////// Start of " + b + " ////////\r\n", pos);
      ASSERT_NE(std::string::npos, start) << b;
      const size_t end = log.find("//////// End of " + b + " ////////\r\n", start);
      ASSERT_NE(std::string::npos, end) << b;
      pos = end;
    }
    size_t count = 0;
    for (size_t p = 0; (p = log.find("//////// Start of ", p)) != std::string::npos; ++p) ++count;
    EXPECT_EQ(c.banners.size(), count);
  }
}

TEST_F(ReportProcessTest, AReportAskedForWhileOneRunsIsRefused) {
  SetLogging(0x21);
  const Output o = RunWriter(Writer(), {"reenter"});
  ASSERT_EQ(0, o.exitCode);
  EXPECT_EQ("inner: during\n", o.out);
  // The first report and the one after it, each whole; nothing of the refused one.
  const std::string log = ReadAll(LogFile());
  std::vector<std::string> banners;
  for (size_t p = 0; (p = log.find("//////// ", p)) != std::string::npos; p += 9)
    banners.push_back(log.substr(p + 9, log.find(" ////////", p + 9) - p - 9));
  EXPECT_EQ(banners, (std::vector<std::string>{"Start of Registry Info", "End of Registry Info",
                                               "Start of Registry Info", "End of Registry Info"}));
}

}  // namespace
