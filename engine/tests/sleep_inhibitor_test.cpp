// The sleep lock against a stand-in of logind on the test's private session bus (a second
// process): the call logind sees, and the lock released when the descriptor is closed.
#include "engine/recorder/sleep_inhibitor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(SleepInhibitor, HeldUntilReleased) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string helper = std::string(PEL_HELPER_DIR) + "/fake_logind";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    ::close(out[0]);
    execl(helper.c_str(), helper.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  ASSERT_EQ(ReadLine(out[0]), "ready");
  {
    CLogindSleepInhibitor lock(false);
    ASSERT_TRUE(lock.Acquire("recording \"news\""));
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(ReadLine(out[0]), "inhibit sleep PELORIN recording \"news\" block");
    EXPECT_TRUE(lock.Acquire("again")) << "held already: no second call";
    lock.Release();
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(ReadLine(out[0]), "released");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out[0]);
  // Nobody answers now: refused, nothing held.
  CLogindSleepInhibitor lock(false);
  EXPECT_FALSE(lock.Acquire("late"));
  EXPECT_FALSE(lock.Held());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
