// PelorinMover as the installer starts it: through CreateProcess, on a display of its own
// (Xvfb), its wizard finished from outside with the keyboard (xdotool); the installer
// waits for the full exit code 12325, which the kernel alone would cut to 37.
#include "mover/migration_settings.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/process.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool Have(const char* program) {
  return pel::testkit::RunProgram({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).exitCode == 0;
}

// An Xvfb server on a free display; the display's name, or empty.
class CDisplay {
 public:
  CDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // only the write end goes to the server
    if (!pel::CreateProcessArgv("Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                         "-nolisten", "tcp"},
                                nullptr, nullptr, &pi_))
      pi_ = {};
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~CDisplay() {
    if (!pi_.hProcess) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  const std::string& Name() const { return name_; }

 private:
  PROCESS_INFORMATION pi_{};
  std::string name_;
};

TEST(MoverExitCode, TheFinishedWizardsCodeReachesAParentStartedThroughCreateProcess) {
  if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
  CDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string text = *e;
    if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(text);
  }
  env.push_back("DISPLAY=" + display.Name());
  env.push_back("QT_QPA_PLATFORM=xcb");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(pel::CreateProcessArgv(PEL_MOVER, {"/progress"}, nullptr, &env, &pi));

  // The progress page runs to its end (nothing to import); Enter presses its finish button.
  pel::testkit::ProgramOptions x;
  x.env["DISPLAY"] = display.Name();
  const auto found =
      pel::testkit::RunProgram({"xdotool", "search", "--sync", "--name", "ビデオ情報移行ウィザード"}, x);
  ASSERT_EQ(found.exitCode, 0) << found.err;
  const std::string window = found.out.substr(0, found.out.find('\n'));
  DWORD wait = WAIT_TIMEOUT;
  for (int attempt = 0; attempt < 120 && wait == WAIT_TIMEOUT; ++attempt) {
    pel::testkit::RunProgram({"xdotool", "windowfocus", "--sync", window, "key", "Return"}, x);
    wait = WaitForSingleObject(pi.hProcess, 500);
  }
  if (wait == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
  ASSERT_EQ(wait, WAIT_OBJECT_0) << "the wizard did not finish";
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(mover::kExitFinished));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

}  // namespace
