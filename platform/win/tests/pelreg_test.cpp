// The pelreg command, run as a separate process against real hive files.
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


namespace fs = std::filesystem;

namespace {

struct Result {
  int rc = -1;
  std::string out;
  std::string err;
};


// Runs pelreg with the arguments; root, when given, is the child's PELORIN_ROOT.
Result Pelreg(const std::vector<std::string>& args, const fs::path& root = {}) {
  std::vector<std::string> all{PEL_BINARY_DIR "/tools/pelreg/pelreg"};
  all.insert(all.end(), args.begin(), args.end());
  pel::testkit::ProgramOptions options;
  if (!root.empty()) options.env["PELORIN_ROOT"] = root.string();
  const auto run = pel::testkit::RunProgram(all, options);
  return {run.exitCode, run.out, run.err};
}

using pel::reg::kSettingKey;

TEST(Pelreg, AnotherProcessReadsWhatOneWrote) {
  Result set = Pelreg({"set", "HKLM", kSettingKey, "Logging", "dword", "0x80000001"});
  ASSERT_EQ(set.rc, 0) << set.err;
  EXPECT_EQ(set.out, "");
  Result q = Pelreg({"query", "HKLM", "software\\velmora\\PELORIN\\1.0\\setting", "Logging"});
  EXPECT_EQ(q.rc, 0) << q.err;
  EXPECT_EQ(q.out, "Logging    REG_DWORD    0x80000001\n");
  // And this process reads it through the API too.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\velmora\\pelorin\\1.0\\SETTING", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD v = 0, size = sizeof v, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "LOGGING", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 0x80000001u);
  RegCloseKey(key);
}

TEST(Pelreg, SetsAndPrintsEveryType) {
  struct Case {
    std::vector<std::string> data;  // TYPE DATA...
    const char* line;               // after "NAME    "
  } cases[] = {
      {{"sz", "C:\\録画"}, "REG_SZ    C:\\録画"},
      {{"sz", ""}, "REG_SZ    "},
      {{"expand_sz", "%TEMP%\\x"}, "REG_EXPAND_SZ    %TEMP%\\x"},
      {{"multi_sz", "a\\0b", "c"}, "REG_MULTI_SZ    a\\0b\\0c"},
      {{"dword", "4294967295"}, "REG_DWORD    0xffffffff"},
      {{"dword", "10"}, "REG_DWORD    0xa"},
      {{"qword", "0x0123456789abcdef"}, "REG_QWORD    0x123456789abcdef"},
      {{"binary", "01 ff,0A", "7f"}, "REG_BINARY    01FF0A7F"},
      {{"binary", ""}, "REG_BINARY    "},
      {{"sz", "--", "--tree"}, "REG_SZ    --tree"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "V" + std::to_string(n++);
    std::vector<std::string> args{"set", "HKCU", "SOFTWARE\\Types", name};
    args.insert(args.end(), c.data.begin(), c.data.end());
    Result set = Pelreg(args);
    ASSERT_EQ(set.rc, 0) << c.line << ": " << set.err;
    Result q = Pelreg({"query", "HKEY_CURRENT_USER", "SOFTWARE\\Types", name});
    EXPECT_EQ(q.out, name + "    " + c.line + "\n");
  }
  Result all = Pelreg({"query", "hkcu", "SOFTWARE\\Types"});
  EXPECT_EQ(all.rc, 0);
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), static_cast<long>(n)) << all.out;
  EXPECT_EQ(all.out.substr(0, all.out.find('\n')), "V0    REG_SZ    C:\\録画") << "creation order";

  ASSERT_EQ(Pelreg({"set", "HKCU", "SOFTWARE\\Types\\Zeta", "", "sz", "default"}).rc, 0);
  ASSERT_EQ(Pelreg({"set", "HKCU", "SOFTWARE\\Types\\alpha", "x", "dword", "1"}).rc, 0);
  EXPECT_EQ(Pelreg({"list", "HKCU", "SOFTWARE\\Types"}).out, "alpha\nZeta\n");
  EXPECT_EQ(Pelreg({"query", "HKCU", "SOFTWARE\\Types\\Zeta"}).out, "(Default)    REG_SZ    default\n");
}

TEST(Pelreg, ErrorsGoToStderrWithTheWin32Number) {
  ASSERT_EQ(Pelreg({"set", "HKLM", "SOFTWARE\\E\\Sub", "v", "dword", "1"}).rc, 0);
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* err;  // part of stderr
  } cases[] = {
      {{"query", "HKLM", "SOFTWARE\\Missing"}, 1, "error 2 "},
      {{"query", "HKLM", "SOFTWARE\\E\\Sub", "missing"}, 1, "error 2 "},
      {{"delete", "HKLM", "SOFTWARE\\E"}, 1, "error 5 "},
      {{"delete", "HKLM", "SOFTWARE\\E\\Sub", "missing"}, 1, "error 2 "},
      {{"set", "HKLM", "SOFTWARE\\E", "v", "dword", "0x100000000"}, 1, "error 87 "},
      {{"set", "HKLM", "SOFTWARE\\E", "v", "dword", "-1"}, 1, "error 87 "},
      {{"set", "HKLM", "SOFTWARE\\E", "v", "binary", "0f0"}, 1, "error 87 "},
      {{"set", "HKLM", "SOFTWARE\\E", "v", "multi_sz", "a\\0\\0b"}, 1, "error 87 "},
      {{"set", "HKLM", "SOFTWARE\\E", "v", "text", "x"}, 1, "error 87 "},
      {{"set", "HKLM", "\\SOFTWARE", "v", "sz", "x"}, 1, "error 161 "},
      {{"import", "/nonexistent.reg"}, 1, "error 2 "},
      {{"query", "HKCR", "x"}, 2, "HIVE"},
      {{"frobnicate", "HKLM", "x"}, 2, "unknown command"},
      {{}, 2, "usage"},
  };
  for (const Case& c : cases) {
    Result r = Pelreg(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A key with subkeys goes with --tree.
  EXPECT_EQ(Pelreg({"delete", "HKLM", "SOFTWARE\\E", "--tree"}).rc, 0);
  EXPECT_EQ(Pelreg({"query", "HKLM", "SOFTWARE\\E\\Sub"}).rc, 1);
}

TEST(Pelreg, ReadOnlyHiveRefusesWrites) {
  ASSERT_EQ(Pelreg({"set", "HKLM", kSettingKey, "Logging", "dword", "1"}).rc, 0);
  const fs::path file = pel::RegistryHivePath(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  Result r = Pelreg({"set", "HKLM", kSettingKey, "Logging", "dword", "2"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("error 5 "), std::string::npos) << r.err;
  EXPECT_EQ(Pelreg({"delete", "HKLM", kSettingKey, "Logging"}).rc, 1);
  EXPECT_EQ(Pelreg({"query", "HKLM", kSettingKey, "Logging"}).out, "Logging    REG_DWORD    0x1\n");
  EXPECT_EQ(Pelreg({"set", "HKCU", kSettingKey, "Logging", "dword", "2"}).rc, 0) << "the user hive stays writable";
  ::chmod(file.c_str(), 0644);
}

// An export, imported by another process into an empty root, gives the same tree.
TEST(Pelreg, ExportReimportedIntoAnEmptyRootGivesTheSameTree) {
  const fs::path other = pel::InstanceRoot() / "other-root";
  const std::string base = pel::reg::kProductKey;
  ASSERT_EQ(Pelreg({"set", "HKLM", base + "\\Setting", "Logging", "dword", "0x80000001"}).rc, 0);
  ASSERT_EQ(Pelreg({"set", "HKLM", base + "\\Setting", "InstallPath", "sz", "C:\\Program Files\\\"Pelorin\""}).rc, 0);
  ASSERT_EQ(Pelreg({"set", "HKLM", base + "\\Setting\\CaptureSize", "00", "sz", "720x480 標準"}).rc, 0);
  ASSERT_EQ(Pelreg({"set", "HKLM", base + "\\DeviceOrder", "num", "dword", "2"}).rc, 0);
  ASSERT_EQ(Pelreg({"set", "HKLM", base + "\\tuner\\A\\Video", "List", "multi_sz", "x", "y"}).rc, 0);
  ASSERT_EQ(Pelreg({"set", "HKLM", base + "\\tuner\\A\\Video", "Raw", "binary", "00ff"}).rc, 0);
  ASSERT_EQ(Pelreg({"set", "HKLM", base + "\\tuner\\A\\Video", "Q", "qword", "1"}).rc, 0);

  for (const char* flag : {"", "--regedit4"}) {
    SCOPED_TRACE(flag);
    fs::remove_all(other);
    const fs::path file = pel::InstanceRoot() / "tree.reg";
    std::vector<std::string> exportArgs{"export", "HKLM", base, file.string()};
    if (*flag) exportArgs.push_back(flag);
    Result ex = Pelreg(exportArgs);
    ASSERT_EQ(ex.rc, 0) << ex.err;

    Result im = Pelreg({"import", file.string()}, other);
    ASSERT_EQ(im.rc, 0) << im.err;
    EXPECT_EQ(im.out, "imported 7 keys, 7 values; deleted 0 keys, 0 values\n");

    std::vector<std::string> toStdout{"export", "HKLM", base, "-"};
    if (*flag) toStdout.push_back(flag);
    Result again = Pelreg(toStdout, other);
    ASSERT_EQ(again.rc, 0) << again.err;
    EXPECT_EQ(again.out, pel::testkit::ReadFile(file.string()));
    EXPECT_EQ(Pelreg({"query", "HKLM", base + "\\setting\\capturesize", "00"}, other).out,
              "00    REG_SZ    720x480 標準\n");
  }
}

TEST(Pelreg, ImportReportsSkippedKeysAndSyntaxErrors) {
  const fs::path file = pel::InstanceRoot() / "in.reg";
  {
    std::ofstream out(file, std::ios::binary);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\In]\r\n\"a\"=dword:00000001\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Out]\r\n\"b\"=dword:00000002\r\n";
  }
  Result r = Pelreg({"import", file.string(), "--under", "HKLM\\software\\in"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "skipped [HKEY_LOCAL_MACHINE\\SOFTWARE\\Out]\nimported 1 keys, 1 values; deleted 0 keys, 0 values\n");
  EXPECT_EQ(Pelreg({"query", "HKLM", "SOFTWARE\\Out"}).rc, 1);

  {
    std::ofstream out(file, std::ios::binary);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\In]\r\n\"a\"=dword:00000009\r\n\"c\"=hex:1,2,zz\r\n";
  }
  r = Pelreg({"import", file.string()});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find(file.string() + ":5: bad hex byte"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error 11 "), std::string::npos) << r.err;
  EXPECT_EQ(Pelreg({"query", "HKLM", "SOFTWARE\\In", "a"}).out, "a    REG_DWORD    0x1\n") << "nothing changed";
}

}  // namespace
