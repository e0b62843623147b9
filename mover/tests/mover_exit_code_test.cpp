// PelorinMover as the installer starts it: through CreateProcess, on a display of its own
// (Xvfb), its wizard finished from outside with the keyboard (xdotool); the installer
// waits for the full exit code 12325, which the kernel alone would cut to 37.
#include "mover/migration_settings.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/process.h"
#include "testkit/private_display.h"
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

TEST(MoverExitCode, TheFinishedWizardsCodeReachesAParentStartedThroughCreateProcess) {
  if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
  pel::testkit::CPrivateDisplay display;
  ASSERT_FALSE(display.Display().empty()) << "Xvfb did not start";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string text = *e;
    if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(text);
  }
  env.push_back("DISPLAY=" + display.Display());
  env.push_back("QT_QPA_PLATFORM=xcb");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(pel::CreateProcessArgv(PEL_MOVER, {"/progress"}, nullptr, &env, &pi));

  // The progress page runs to its end (nothing to import); Enter presses its finish button.
  pel::testkit::ProgramOptions x;
  x.env["DISPLAY"] = display.Display();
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
