#include "foundation/log/log.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace Utlo::Log;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path TempDir() { return pel::FolderPath(pel::Folder::Temp); }

void ClearTemp() {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(TempDir(), ec)) fs::remove_all(e.path(), ec);
}

void SetLogging(DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key, "Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
  RegCloseKey(key);
}

struct HelperRun {
  int exitCode = -1;
  std::string stderrText;
};

// Runs the helper with args; its standard error is kept.
HelperRun RunHelper(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(PEL_HELPER_DIR) + "/log_helper"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = pel::testkit::RunProgram(argv);
  return {run.exitCode, run.err};
}

// Log lines without their time stamps.
std::vector<std::string> Entries(const std::string& file) {
  std::vector<std::string> out;
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\t)");
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find("\r\n", pos);
    std::string line = file.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    out.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  return out;
}

class LogProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pel::EnsureFolderPath(pel::Folder::Temp).empty());
    ClearTemp();
  }
  fs::path FixedLog() const { return TempDir() / "pelorin.log"; }
};

struct EntryCase {
  DWORD logging;
  std::vector<std::string> args;
  bool fileExpected;
  std::vector<std::string> entries;  // without time stamps
  std::string debugger;              // expected standard error, time stamps removed
};

TEST_F(LogProcessTest, CategoriesFileAndDebuggerOutput) {
  const std::vector<EntryCase> cases = {
      {0x80000001,
       {"printf", "0x80000000", "10000001", "kept", "printf", "0x20000000", "10000002", "dropped", "printf",
        "0x90000000", "10000003", "both", "printf", "0x10000000", "10000004", "debugger only"},
       true,
       {"0x80000000\t10000001\tkept", "0x90000000\t10000003\tboth"},
       "both\ndebugger only\n"},
      // the categories match, but without bit 0x1 nothing reaches a file
      {0x80000000,
       {"printf", "0x80000000", "10000001", "kept", "raw", "raw line\r\n", "printf", "0x10000000", "10000004", "dbg"},
       false,
       {},
       "dbg\n"},
      {0x80000001,
       {"hresult", "0x80004005", "0x80000000", "10000010", "failed step", "hresult", "0", "0x90000000", "10000011",
        "ok", "hresult", "1", "0x90000000", "10000012", "false"},
       true,
       {"0x80000000\t10000010\tfailed step\thr[0x80004005]"},
       ""},
      {0x80000001,
       {"result", "0", "0x80000000", "10000020", "not failed", "result", "1", "0x80000000", "10000021", "failed",
        "null", "0x90000000", "10000022"},
       true,
       {"0x80000000\t10000021\tfailed", "0x90000000\t10000022\t"},
       ""},
      {0x40000001, {"raw", "raw text\r\n", "printf", "0x40000000", "10000030", "w32[0x5]"}, true,
       {"raw text", "0x40000000\t10000030\tw32[0x5]"}, ""},
  };
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\t)");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    ClearTemp();
    SetLogging(cases[i].logging);
    const HelperRun run = RunHelper(cases[i].args);
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ(cases[i].debugger, std::regex_replace(run.stderrText, stamp, ""));
    if (!cases[i].fileExpected) {
      EXPECT_TRUE(fs::is_empty(TempDir())) << "no file without bit 0x1";
      continue;
    }
    const std::string file = ReadAll(FixedLog());
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ("\r\n", file.substr(file.size() - 2));
    const std::vector<std::string> got = Entries(file);
    EXPECT_EQ(cases[i].entries, got);
  }
}

TEST_F(LogProcessTest, HResultLineEndsWithTheCode) {
  SetLogging(0x80000001);
  ASSERT_EQ(0, RunHelper({"hresult", "0x80004005", "0x80000000", "10000001", "x"}).exitCode);
  const std::string file = ReadAll(FixedLog());
  const std::string tail = "\tx\thr[0x80004005]\r\n";
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(tail, file.substr(file.size() - tail.size()));
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\t0x80000000\t10000001\tx\thr\[0x80004005\]\r\n)")));
}

TEST_F(LogProcessTest, OverLongTextIsCutButKeepsItsLineEnd) {
  SetLogging(0x80000001);
  ASSERT_EQ(0, RunHelper({"long", "0x80000000", "10000001", "3000", "hresult", "0x80004005", "0x80000000", "10000002",
                          "after"})
                   .exitCode);
  const std::string file = ReadAll(FixedLog());
  const size_t first = file.find("\r\n");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(2047u, first + 2) << "the cut line is 2047 characters with its line end";
  const std::vector<std::string> got = Entries(file);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("0x80000000\t10000002\tafter\thr[0x80004005]", got[1]) << "the next entry stands on its own line";
  // an over-long text with the HRESULT keeps both its code and its line end
  ClearTemp();
  ASSERT_EQ(0, RunHelper({"long", "0x80000000", "1", "0", "hresult", "0x80004005", "0x80000000", "10000002", std::string(3000, 'y')}).exitCode);
  const std::string second = ReadAll(FixedLog());
  const std::string tail = "y\thr[0x80004005]\r\n";
  EXPECT_EQ(tail, second.substr(second.size() - tail.size()));
  EXPECT_EQ(2047u, second.size() - second.find("\r\n") - 2);
}

TEST_F(LogProcessTest, LinesLoggedJustBeforeExitAreWritten) {
  SetLogging(0x20000001);
  ASSERT_EQ(0, RunHelper({"many", "300", "0x20000000", "10000005"}).exitCode);
  const std::vector<std::string> got = Entries(ReadAll(FixedLog()));
  ASSERT_EQ(300u, got.size());
  for (int n = 0; n < 300; ++n) EXPECT_EQ("0x20000000\t10000005\tline " + std::to_string(n), got[n]);
}

TEST_F(LogProcessTest, FlushEachLineWritesBeforeTheCallReturns) {
  SetLogging(0x20000201);
  EXPECT_EQ(0, RunHelper({"printf", "0x20000000", "10000001", "at once", "check", "\tat once\r\n"}).exitCode);
  // without bit 0x200 the line waits for the next batch
  ClearTemp();
  SetLogging(0x20000001);
  EXPECT_EQ(3, RunHelper({"printf", "0x20000000", "10000001", "later", "check", "\tlater\r\n"}).exitCode);
  EXPECT_NE(std::string::npos, ReadAll(FixedLog()).find("\tlater\r\n"));
}

TEST_F(LogProcessTest, RegistrySinkWritesWheneverTheFileIsOn) {
  // category 0x20000000 is not in "Logging", yet the sink's entry is written
  SetLogging(0x80000001);
  ASSERT_EQ(0, RunHelper({"sink", "SOFTWARE\\x"}).exitCode);
  EXPECT_EQ(std::vector<std::string>{"0x20000000\t10000270\tregerr open. hr[0x80070002],SOFTWARE\\x"},
            Entries(ReadAll(FixedLog())));
  ClearTemp();
  SetLogging(0x20000000);
  ASSERT_EQ(0, RunHelper({"sink", "y"}).exitCode);
  EXPECT_TRUE(fs::is_empty(TempDir()));
}

TEST_F(LogProcessTest, LoggingOfAnotherTypeCountsAsMissing) {
  // The bytes of 0x80000001 stored as something other than a REG_DWORD select nothing, as
  // every other reader of the value takes it.
  const BYTE bytes[] = {0x01, 0x00, 0x00, 0x80};
  for (const DWORD type : {DWORD{REG_BINARY}, DWORD{REG_DWORD_BIG_ENDIAN}, DWORD{REG_SZ}}) {
    SCOPED_TRACE("type " + std::to_string(type));
    ClearTemp();
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Logging", 0, type, bytes, sizeof bytes));
    RegCloseKey(key);
    ASSERT_EQ(0, RunHelper({"printf", "0x80000000", "10000001", "not wanted"}).exitCode);
    EXPECT_TRUE(fs::is_empty(TempDir()));
  }
}

TEST_F(LogProcessTest, PerRunFileName) {
  SetLogging(0x20000003);
  ASSERT_EQ(0, RunHelper({"printf", "0x20000000", "10000001", "per run"}).exitCode);
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(TempDir())) files.push_back(e.path());
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(pelorin_\d{8}_\d{6}_\d+\.log)")));
  EXPECT_NE(std::string::npos, ReadAll(files[0]).find("\tper run\r\n"));
}

TEST_F(LogProcessTest, PlantedLinkDoesNotRedirectTheLog) {
  const fs::path victim = fs::path(pel::InstanceRoot()) / "victim.txt";
  { std::ofstream(victim) << "keep me"; }
  fs::create_symlink(victim, FixedLog());
  SetLogging(0x20000001);
  ASSERT_EQ(0, RunHelper({"printf", "0x20000000", "10000001", "safe"}).exitCode);
  EXPECT_EQ("keep me", ReadAll(victim));
  ASSERT_FALSE(fs::is_symlink(FixedLog()));
  struct stat st {};
  ASSERT_EQ(0, ::stat(FixedLog().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_NE(std::string::npos, ReadAll(FixedLog()).find("\tsafe\r\n"));
}

TEST(LogFileName, TakenPerRunNamesGetANumber) {
  pel::EnsureFolderPath(pel::Folder::Temp);
  ClearTemp();
  for (int attempt = 0; attempt < 5; ++attempt) {  // a second may tick between two names
    ClearTemp();
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
      std::string name;
      MakeLogFileName(name, true);
      std::ofstream(name) << "x";
      names.push_back(name);
    }
    const std::string base = names[0].substr(0, names[0].size() - 4);
    if (names[1] != base + "(2).log" && names[1].find("(2)") == std::string::npos) continue;
    EXPECT_EQ(base + "(2).log", names[1]);
    EXPECT_EQ(base + "(3).log", names[2]);
    EXPECT_EQ(TempDir().string() + "/", names[0].substr(0, TempDir().string().size() + 1));
    return;
  }
  FAIL() << "the clock moved on at every attempt";
}

TEST(LogFileName, FixedName) {
  std::string name;
  MakeLogFileName(name, false);
  EXPECT_EQ((TempDir() / "pelorin.log").string(), name);
}

TEST(LogEntryLine, Layout) {
  const SYSTEMTIME st{2026, 3, 0, 7, 9, 5, 4, 32};
  struct Case {
    DWORD category;
    DWORD id;
    const char* text;
    bool withHr;
    HRESULT hr;
    const char* expected;
  } cases[] = {
      {0x80000000, 10000001, "text", false, 0, "2026/03/07 09:05:04.032\t0x80000000\t10000001\ttext\r\n"},
      {0x20000000, 10000920, "", false, 0, "2026/03/07 09:05:04.032\t0x20000000\t10000920\t\r\n"},
      {0x40000000, 10000002, "w", true, static_cast<HRESULT>(0x8007000E),
       "2026/03/07 09:05:04.032\t0x40000000\t10000002\tw\thr[0x8007000e]\r\n"},
      {0x80000000, 3, nullptr, false, 0, "2026/03/07 09:05:04.032\t0x80000000\t00000003\t\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, FormatEntryLine(st, c.category, c.id, c.text, c.withHr, c.hr));
}

TEST(LogWriter, QueueLimitWithoutFile) {
  CLogWriter writer("", 1000, false, 5000);
  EXPECT_FALSE(writer.HasFile());
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer.Enqueue(new std::string("l\r\n")));
  EXPECT_FALSE(writer.Enqueue(new std::string("lost\r\n")));
  EXPECT_EQ(5000u, writer.QueuedLines());
  writer.Flush();  // no file: the queue keeps its lines
  EXPECT_EQ(5000u, writer.QueuedLines());
}

TEST(LogWriter, DestructionWritesEveryQueuedLineInOrder) {
  pel::EnsureFolderPath(pel::Folder::Temp);
  const fs::path file = TempDir() / "writer.log";
  fs::remove(file);
  std::string expected;
  {
    CLogWriter writer(file.c_str(), 1000, false, 5000);
    ASSERT_TRUE(writer.HasFile());
    for (int i = 0; i < 1000; ++i) {
      std::string line = "line " + std::to_string(i) + "\r\n";
      expected += line;
      ASSERT_TRUE(writer.Enqueue(new std::string(line)));
    }
  }
  EXPECT_EQ(expected, ReadAll(file));
}

}  // namespace
