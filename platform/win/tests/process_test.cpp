#include "platform/win/process.h"
#include "platform/win/paths.h"
#include "platform/win/thread_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kPeer = std::string(PEL_HELPER_DIR) + "/kobj_peer";
const std::string kOpener = std::string(PEL_HELPER_DIR) + "/fake_opener";

fs::path TempDir() { return pel::EnsureFolderPath(pel::Folder::Temp); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

DWORD WaitExit(PROCESS_INFORMATION& pi) {
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 9999;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

// ---------------------------------------------------------------------------------------

TEST(CommandLine, SplitsAsTheWindowsRuntimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x\\thumbshot.exe\" \"D:\\v 1.ts\" \"E:\\t\\5.bmp\"",
       {"C:\\Program Files\\x\\thumbshot.exe", "D:\\v 1.ts", "E:\\t\\5.bmp"}},
      {"a\\\\b c", {"a\\\\b", "c"}},             // backslashes not before a quote stay
      {"\"a\\\"b\"", {"a\"b"}},                   // \" is a quote
      {"\"a\\\\\" b", {"a\\", "b"}},              // \\" is a backslash and the end of the quote
      {"\"a\\\\\\\"b\"", {"a\\\"b"}},             // \\\" is a backslash and a quote
      {"\"\"", {""}},                             // an empty argument
      {"x\"y z\"w", {"xy zw"}},                   // quotes inside a word
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},     // "" inside quotes is a quote
      {"$(rm -rf x) ; `id` | y", {"$(rm", "-rf", "x)", ";", "`id`", "|", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(pel::CommandLineToArgs(c.line), c.args);
  }
}

TEST(CreateProcess, ArgumentsFolderAndEnvironmentReachTheProgramAsGiven) {
  const fs::path report = TempDir() / "report.bin";
  const fs::path folder = TempDir() / "work folder";
  fs::create_directories(folder);
  const std::vector<std::string> args = {"report", report.string(), "two words", "", "\"quoted\"", "back\\slash\\",
                                         "$(touch pwned)", "; echo no", "*", "日本語の名前.ts"};
  const std::vector<std::string> env = {"PEL_PROBE=probe value", "PATH=/usr/bin:/bin"};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, args, folder.c_str(), &env, &pi)) << GetLastError();
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  EXPECT_EQ(WaitExit(pi), 0u);
  std::vector<std::string> expected = {folder.string(), "probe value"};
  expected.insert(expected.end(), args.begin() + 2, args.end());
  EXPECT_EQ(SplitNul(ReadFile(report)), expected);
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  // Without a folder and environment the child has this process's.
  setenv("PEL_PROBE", "inherited", 1);
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"report", report.string()}, nullptr, nullptr, &pi));
  EXPECT_EQ(WaitExit(pi), 0u);
  unsetenv("PEL_PROBE");
  EXPECT_EQ(SplitNul(ReadFile(report)), (std::vector<std::string>{fs::current_path().string(), "inherited"}));
}

TEST(CreateProcess, CommandLineFormNeverGoesThroughAShell) {
  const fs::path report = TempDir() / "cmdline.bin";
  std::string line = "\"" + kPeer + "\" report \"" + report.string() + "\" \"a b\" c;d $(id) \"e\\\"f\"";
  char env[] = "PEL_PROBE=block\0OTHER=1\0";
  PROCESS_INFORMATION pi{};
  STARTUPINFOA si{};
  si.cb = sizeof si;
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, env, TempDir().c_str(), &si, &pi));
  EXPECT_EQ(WaitExit(pi), 0u);
  EXPECT_EQ(SplitNul(ReadFile(report)),
            (std::vector<std::string>{TempDir().string(), "block", "a b", "c;d", "$(id)", "e\"f"}));
}

TEST(CreateProcess, ProgramNamedWithExeAndBackslashes) {
  // "<folder>\\kobj_peer.exe" starts <folder>/kobj_peer.
  const std::string dir = std::string(PEL_HELPER_DIR);
  std::string line = "\"" + dir + "\\kobj_peer.exe\" exit 5";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
      << GetLastError();
  EXPECT_EQ(WaitExit(pi), 5u);
  ASSERT_TRUE(CreateProcessA((dir + "\\kobj_peer.EXE").c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, nullptr, &pi));
  EXPECT_EQ(WaitExit(pi), 100u);  // no command: the peer's usage result
}

TEST(CreateProcess, Failures) {
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(pel::CreateProcessArgv((TempDir() / "no-such-program").string(), {}, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(pel::CreateProcessArgv("no-such-program-in-path", {}, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(pel::CreateProcessArgv(kPeer, {}, (TempDir() / "missing").c_str(), nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  const fs::path plain = TempDir() / "not-a-program.txt";
  std::ofstream(plain) << "text";
  fs::permissions(plain, fs::perms::owner_all);
  EXPECT_FALSE(pel::CreateProcessArgv(plain.string(), {}, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  char empty[] = "";
  EXPECT_FALSE(CreateProcessA(nullptr, empty, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Process, ExitCodes) {
  for (DWORD code : {0u, 1u, 42u, 255u}) {
    SCOPED_TRACE(code);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"exit", std::to_string(code)}, nullptr, nullptr, &pi));
    // Both handles are signalled at the end.
    HANDLE both[2] = {pi.hProcess, pi.hThread};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitExit(pi), code);
  }
}

// The kernel hands on eight bits of an exit code; the suite's programs keep all 32 for a
// parent that started them here. A record that is not the child's own, or that the
// kernel's bits contradict, does not count.
TEST(Process, FullExitCodesOfTheSuitesPrograms) {
  struct Case {
    std::vector<std::string> args;
    DWORD code;
  } cases[] = {{{"keep", "12325"}, 12325},
               {{"keep", "4294967295"}, 4294967295u},
               {{"keep", "7"}, 7},
               {{"exitprocess", "70000"}, 70000},
               {{"exit", "12325"}, 12325 & 0xFF},
               {{"grandchild", "12325"}, 12325 & 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(pel::CreateProcessArgv(kPeer, c.args, nullptr, nullptr, &pi));
    EXPECT_EQ(WaitExit(pi), c.code);
  }
  // Also with an environment of the caller's, and through the command-line form.
  PROCESS_INFORMATION pi{};
  const std::vector<std::string> env = {"A=1"};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"keep", "65536"}, nullptr, &env, &pi));
  EXPECT_EQ(WaitExit(pi), 65536u);
  std::string line = "\"" + kPeer + "\" keep 1000000";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(WaitExit(pi), 1000000u);
  // No record is left behind in the runtime folder.
  for (const auto& e : fs::directory_iterator(pel::FolderPath(pel::Folder::Runtime)))
    EXPECT_NE(e.path().filename().string().rfind("exit-", 0), 0u) << e.path();
}

TEST(Process, WaitMixesProcessesWithOtherObjects) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "StateBoard lock");
  PROCESS_INFORMATION sleeper{};
  PROCESS_INFORMATION quick{};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"sleep"}, nullptr, nullptr, &sleeper));
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"exit", "9"}, nullptr, nullptr, &quick));
  HANDLE h[3] = {event, sleeper.hProcess, quick.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 10), WAIT_TIMEOUT);
  // Another process sets the event: wait-any now finds it first.
  PROCESS_INFORMATION setter{};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"set-event", "StateBoard lock"}, nullptr, nullptr, &setter));
  EXPECT_EQ(WaitExit(setter), 0u);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateProcess(sleeper.hProcess, 4));
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitExit(sleeper), 4u);
  EXPECT_EQ(WaitExit(quick), 9u);
  CloseHandle(event);
}

TEST(Process, StillActiveUntilTerminated) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"sleep"}, nullptr, nullptr, &pi));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 7));
  EXPECT_EQ(WaitExit(pi), 7u);
}

TEST(Process, EndedByIdFromAnotherHandle) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"sleep"}, nullptr, nullptr, &pi));
  HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(pel::TerminateProcessById(pi.dwProcessId, 3));
  EXPECT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  // Every handle of this process to its child tells the same code.
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 3u);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(opened);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST(Process, OpenFailures) {
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A finished and collected child no longer exists.
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"exit", "0"}, nullptr, nullptr, &pi));
  const DWORD pid = pi.dwProcessId;
  EXPECT_EQ(WaitExit(pi), 0u);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, pid), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(pel::TerminateProcessById(pid, 1));
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(e, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(TerminateProcess(e, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

TEST(ProcessList, EnumAndSnapshotShowRunningProcesses) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(pel::CreateProcessArgv(kPeer, {"sleep"}, nullptr, nullptr, &pi));
  std::vector<DWORD> ids(4096);
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes));
  ids.resize(bytes / sizeof(DWORD));
  EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), pi.dwProcessId), ids.end());
  // A short buffer is filled and reported full.
  DWORD two[2];
  ASSERT_TRUE(EnumProcesses(two, sizeof two, &bytes));
  EXPECT_EQ(bytes, sizeof two);

  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool sawSelf = false;
  bool sawChild = false;
  for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      sawSelf = true;
      EXPECT_STREQ(entry.szExeFile, "test_platform_win_process_test");
      EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(::getppid()));
    }
    if (entry.th32ProcessID == pi.dwProcessId) {
      sawChild = true;
      EXPECT_STREQ(entry.szExeFile, "kobj_peer");
      EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
      EXPECT_GE(entry.cntThreads, 1u);
    }
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(sawChild);
  entry.dwSize = 8;
  EXPECT_FALSE(Process32First(snap, &entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(snap));

  // The executables' full paths, cut to the buffer when it is short.
  char path[MAX_PATH];
  ASSERT_EQ(GetModuleFileNameExA(pi.hProcess, nullptr, path, MAX_PATH), kPeer.size());
  EXPECT_EQ(std::string(path), kPeer);
  const DWORD own = GetModuleFileNameExA(GetCurrentProcess(), nullptr, path, MAX_PATH);
  ASSERT_GT(own, 0u);
  EXPECT_EQ(fs::path(path).filename(), "test_platform_win_process_test");
  EXPECT_EQ(GetModuleFileNameExA(pi.hProcess, nullptr, path, 5), 4u);
  EXPECT_EQ(std::string(path), kPeer.substr(0, 4));

  ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(WaitExit(pi), 1u);
}

// ---------------------------------------------------------------------------------------
// Opening documents, folders and addresses

class ShellOpen : public testing::Test {
 protected:
  void SetUp() override {
    log_ = TempDir() / "opener.log";
    fs::remove(log_);
    setenv("PELORIN_OPENER", kOpener.c_str(), 1);
    setenv("PEL_OPENER_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PELORIN_OPENER");
    unsetenv("PEL_OPENER_LOG");
  }
  // Runs ShellExecuteEx, waits for what it started; the result value.
  INT_PTR Open(const char* verb, const std::string& file, const char* parameters = nullptr,
               const char* directory = nullptr) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = 1;
    const BOOL ok = ShellExecuteExA(&info);
    const auto r = reinterpret_cast<INT_PTR>(info.hInstApp);
    EXPECT_EQ(ok != FALSE, r > 32);
    if (info.hProcess != nullptr) {
      EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
      CloseHandle(info.hProcess);
    }
    return r;
  }
  fs::path log_;
};

TEST_F(ShellOpen, TargetsGoToTheOpenerAsOneArgument) {
  const fs::path doc = TempDir() / "help.pdf";
  std::ofstream(doc) << "%PDF";
  const fs::path folder = TempDir() / "Videos dir";
  fs::create_directories(folder);
  const std::string backslashed = TempDir().string() + "\\Videos dir";
  struct Case {
    const char* verb;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"open", doc.string(), doc.string()},
      {nullptr, folder.string(), folder.string()},
      {"open", backslashed, folder.string()},
      {"explore", folder.string(), folder.string()},
      {"open", "https://example.com/info?a=1&b=$(id)", "https://example.com/info?a=1&b=$(id)"},
      {"", "mailto:someone@example.com", "mailto:someone@example.com"},
  };
  std::string expectedLog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_GT(Open(c.verb, c.file), 32);
    expectedLog += c.expected + "\n--\n";
  }
  EXPECT_EQ(ReadFile(log_), expectedLog);
}

TEST_F(ShellOpen, RelativeToTheDirectoryAndExecutablesRunDirectly) {
  const fs::path doc = TempDir() / "notes.txt";
  std::ofstream(doc) << "x";
  EXPECT_GT(Open("open", "notes.txt", nullptr, TempDir().c_str()), 32);
  EXPECT_EQ(ReadFile(log_), doc.string() + "\n--\n");
  // An executable is started itself, with the parameters split into arguments.
  const fs::path report = TempDir() / "shell-report.bin";
  const std::string params = "report \"" + report.string() + "\" \"/StartPELORIN now\" x";
  EXPECT_GT(Open(nullptr, kPeer, params.c_str(), TempDir().c_str()), 32);
  const std::vector<std::string> got = SplitNul(ReadFile(report));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], TempDir().string());
  EXPECT_EQ(got[2], "/StartPELORIN now");
  EXPECT_EQ(got[3], "x");
}

TEST_F(ShellOpen, RelativeTargetIsNeverTakenForAnOption) {
  const fs::path dir = TempDir() / "cwd";
  fs::create_directories(dir);
  std::ofstream(dir / "--help") << "x";
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  EXPECT_GT(Open("open", "--help"), 32);
  fs::current_path(before);
  EXPECT_EQ(ReadFile(log_), (dir / "--help").string() + "\n--\n");
}

TEST_F(ShellOpen, Failures) {
  EXPECT_EQ(Open("open", (TempDir() / "missing.pdf").string()), SE_ERR_FNF);
  EXPECT_EQ(Open("open", ""), SE_ERR_FNF);
  EXPECT_EQ(Open("print", TempDir().string()), SE_ERR_NOASSOC);
  EXPECT_FALSE(fs::exists(log_));  // the opener never ran
  setenv("PELORIN_OPENER", (TempDir() / "no-opener").c_str(), 1);
  EXPECT_EQ(Open("open", TempDir().string()), SE_ERR_NOASSOC);
  // The plain call reports the same way.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "/no/such/file", nullptr, nullptr, 1)),
            SE_ERR_FNF);
}

}  // namespace
