// A stand-in viewer process (tests/helpers/tile_viewer.cpp) driven through its pipes: it
// takes a StateBoard slot, says it shows a main window and tiles itself when told.
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

class CViewerProcess {
 public:
  explicit CViewerProcess(int slot) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string path = std::string(PEL_HELPER_DIR) + "/tile_viewer", s = std::to_string(slot);
      execl(path.c_str(), path.c_str(), s.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~CViewerProcess() {
    if (to_) Send("quit"), fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  void Send(const char* line) {
    std::fprintf(to_, "%s\n", line);
    std::fflush(to_);
  }
  std::string Line() {
    char buf[256] = {};
    if (!from_ || !std::fgets(buf, sizeof buf, from_)) return "<gone>";
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};
