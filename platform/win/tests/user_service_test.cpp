// The user's service manager as the daemons reach it: the unit file's place from the
// environment, systemctl (or the stand-in PELORIN_SYSTEMCTL names) run as a real child
// process, and a child that does not end in time counted as failed, killed and reaped.
#include "platform/sys/user_service.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for the scope, then puts it back.
class CEnv {
 public:
  CEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~CEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserService, UnitPathFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home;
    fs::path expected;
  } const cases[] = {
      {"/cfg", "/home/u", "/cfg/systemd/user/svc.service"},
      {std::nullopt, "/home/u", "/home/u/.config/systemd/user/svc.service"},
      {"relative/cfg", "/home/u", "/home/u/.config/systemd/user/svc.service"},
      {"", "/home/u", "/home/u/.config/systemd/user/svc.service"},
      {std::nullopt, std::nullopt, {}},
      {"relative/cfg", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
    CEnv xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(pel::sys::UserUnitPath("svc"), c.expected);
  }
}

TEST(UserService, RunAndWaitAnswersTheChildsEnd) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int waitMs;
    int expected;
  } const cases[] = {
      {"exit 0", "sh", {"-c", "exit 0"}, 60000, 0},
      {"exit 3", "sh", {"-c", "exit 3"}, 60000, 3},
      {"ended by a signal", "sh", {"-c", "kill -KILL $$"}, 60000, 128},
      {"no such program", "pelorin-no-such-program", {}, 60000, -1},
      // Never ends by itself: the bound ends the wait as a failure, not as success.
      {"does not end in time", "sleep", {"600"}, 100, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pel::sys::RunAndWait(c.program, c.args, c.waitMs), c.expected);
    // Every child is reaped: none is left running or unwaited for.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(UserService, SystemctlOrItsStandIn) {
  const fs::path calls = pel::testkit::RootPath("systemctl-calls");
  const fs::path fake = pel::testkit::RootPath("fake-systemctl");
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\necho \"$@\" >> '" << calls.string()
           << "'\n[ \"$2\" = fail ] && exit 5\nexit 0\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::optional<std::string> standIn, runtime;
    std::vector<std::string> args;
    int expected;
    std::string called;
  } const cases[] = {
      {"the stand-in",
       fake.string(),
       std::nullopt,
       {"enable", "x.service"},
       0,
       "--user enable x.service\n"},
      {"its failure", fake.string(), std::nullopt, {"fail"}, 5, "--user fail\n"},
      {"no manager (empty stand-in)", "", std::nullopt, {"start", "x.service"}, -1, ""},
      {"no user manager running",
       std::nullopt,
       pel::testkit::RootPath("no-runtime"),
       {"start"},
       -1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls);
    CEnv standIn("PELORIN_SYSTEMCTL", c.standIn), runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(pel::sys::RunUserSystemctl(c.args), c.expected);
    std::ifstream in(calls);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), c.called);
  }
}

}  // namespace
