// One QUILLON per machine, none while the channel configuration runs, and the quit
// command of its hidden window.
#include "quillon_processes.h"

#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "testkit/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

extern char** environ;

using namespace quillon_test;

namespace {

class QuillonInstance : public QuillonProcesses {};

std::string RunQuillon(int* rc) {
  pel::testkit::ProgramOptions o;
  o.timeout = kSafety;
  o.mergeErrors = true;
  const auto r = pel::testkit::RunProgram({kQuillon}, o);
  *rc = r.exitCode;
  return Trim(r.out);
}

TEST_F(QuillonInstance, ASecondInstanceEndsAndTheGuardsRefuseWithTheirMessages) {
  const pid_t first = QuillonPid();
  ASSERT_GT(first, 0);
  int rc = -1;
  EXPECT_EQ(RunQuillon(&rc), "") << "a second instance in this session ends silently";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(QuillonPid(), first) << "the first keeps running";

  // Without the first: each guard in turn.
  ::kill(first, SIGTERM);
  ASSERT_EQ(quillon_->Finish(std::chrono::seconds(30)), 0);
  quillon_.reset();
  struct Case {
    std::vector<const char*> held;
    int rc;
    std::string said;
  } cases[] = {
      {{"Global\\PELORINMUTEX_CHCONFIG"}, 1, "録画予約マネージャ: 起動に失敗しました。"},
      {{"Global\\pelorin_Quillon"}, 1, "録画予約マネージャ: 他ユーザによって起動しています。"},
      {{"Global\\pelorin_Quillon", "Local\\L_pelorin_Quillon"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<HANDLE> handles;
    for (const char* name : c.held) handles.push_back(CreateMutexA(nullptr, TRUE, name));
    EXPECT_EQ(RunQuillon(&rc), c.said) << c.held[0];
    EXPECT_EQ(rc, c.rc) << c.held[0];
    for (HANDLE h : handles) {
      ReleaseMutex(h);
      CloseHandle(h);
    }
  }
  EXPECT_EQ(QuillonPidIfRunning(), 0);
}

using CXServer = pel::testkit::CPrivateDisplay;

// On a display the refusal is a message box that the user closes; the program then ends
// with its refusal.
TEST_F(QuillonInstance, ARefusedStartShowsItsMessageBoxOnTheDisplay) {
  const pid_t first = QuillonPid();
  ::kill(first, SIGTERM);
  ASSERT_EQ(quillon_->Finish(std::chrono::seconds(30)), 0);
  quillon_.reset();
  CXServer x;
  if (x.Display().empty()) GTEST_SKIP() << "no Xvfb";
  HANDLE chconfig = CreateMutexA(nullptr, TRUE, "Global\\PELORINMUTEX_CHCONFIG");
  pel::testkit::ProgramOptions o;
  o.env = {{"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  o.mergeErrors = true;
  pel::testkit::CChildProcess quillon({kQuillon}, o);
  const pel::testkit::ProgramOptions xo = {.env = {{"DISPLAY", x.Display()}}, .timeout = std::chrono::seconds(30)};
  const auto found = pel::testkit::RunProgram({"xdotool", "search", "--sync", "--name", "録画予約マネージャ"}, xo);
  ASSERT_EQ(found.exitCode, 0) << "no message box appeared";
  const std::string window = Trim(found.out.substr(0, found.out.find('\n')));
  // The box holds the refusal's text.
  const auto tree = pel::testkit::RunProgram({"xwininfo", "-id", window}, xo);
  EXPECT_NE(tree.out.find("録画予約マネージャ"), std::string::npos) << tree.out;
  EXPECT_EQ(QuillonPidIfRunning(), 0) << "the refused manager never runs";
  const auto shot = pel::testkit::RunProgram(
      {"sh", "-c", "xwd -silent -root | convert xwd:- " + std::string(PEL_BINARY_DIR) + "/scheduler/quillon_refused.png"},
      xo);
  (void)shot;  // a picture to look at, where the tools exist
  // No window manager: the box is given the focus, then the key that presses its OK.
  const auto pressed = pel::testkit::RunProgram({"xdotool", "windowfocus", "--sync", window, "key", "Return"}, xo);
  EXPECT_EQ(pressed.exitCode, 0) << pressed.out << pressed.err;
  EXPECT_EQ(quillon.Finish(std::chrono::seconds(30)), 1);
  ReleaseMutex(chconfig);
  CloseHandle(chconfig);
}

TEST_F(QuillonInstance, TheQuitCommandEndsTheRecordingOfTunerZeroAndSavesTheTables) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const std::string week = std::to_string(1 << ((tm.tm_wday + 6) % 7));
  int rc = -1;
  Ctl({"add", "終了テスト", "", "+2", "+60", week}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(WaitFor([] { return CountLogged("1 StartCapture") == 1; })) << pel::testkit::ReadFile(ViewerLogPath());
  HWND window = FindWindowA(nullptr, "QUILLON Window");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, 102, 0));
  EXPECT_EQ(quillon_->Finish(std::chrono::seconds(30)), 0);
  quillon_.reset();
  EXPECT_TRUE(Logged("1 StopCapture"));
  // The ended reservation made way for next week's; both tables are there.
  const std::string table = pel::testkit::ReadFile(WorkFile("schedule.tbl"));
  EXPECT_EQ(Lines(table).size(), 1u) << table;
  EXPECT_NE(table.find(LocalStamp(now + 7 * 86400).substr(0, 8)), std::string::npos) << table;
  EXPECT_TRUE(std::filesystem::exists(WorkFile("retrieved.tbl")));
}

}  // namespace
