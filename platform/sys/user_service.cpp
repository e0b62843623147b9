#include "platform/sys/user_service.h"

#include "platform/win/unique_fd.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace pel::sys {

namespace {

// The child's end as a readable descriptor (it becomes readable when the child exits).
CUniqueFd OpenProcessFd(pid_t pid) {
  return CUniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

std::filesystem::path UserUnitPath(std::string_view serviceName) {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return config / "systemd" / "user" / (std::string(serviceName) + ".service");
}

int RunAndWait(const std::string& program, const std::vector<std::string>& args, int waitMs) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  // Without a process descriptor (a kernel before 5.3) the wait has no bound.
  const CUniqueFd exited = OpenProcessFd(pid);
  bool ended = true;
  if (exited.Valid()) {
    pollfd pfd{exited.Get(), POLLIN, 0};
    int n;
    do {
      n = ::poll(&pfd, 1, waitMs);
    } while (n < 0 && errno == EINTR);
    ended = n > 0;
  }
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ended ? ExitCodeOf(status) : -1;
}

int RunUserSystemctl(const std::vector<std::string>& args) {
  std::string program = "systemctl";
  if (const char* given = std::getenv("PELORIN_SYSTEMCTL")) {
    program = given;
    if (program.empty()) return -1;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime == nullptr ||
        !std::filesystem::exists(std::filesystem::path(runtime) / "systemd" / "private", ec))
      return -1;
  }
  std::vector<std::string> words{"--user"};
  words.insert(words.end(), args.begin(), args.end());
  return RunAndWait(program, words, kSystemctlWaitMs);
}

}  // namespace pel::sys
