// Shared helpers of the suite's tests: files, child programs and registry values.
//
// Every test program links this library (cmake/pelorin.cmake pel_add_tests). Child
// programs are started with an argument vector, never through a shell; their standard
// output and error are collected apart and the exit code is reported as the shell would
// (128 + signal for a child killed by a signal).
#pragma once

#include "platform/win/registry.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pel::testkit {

// The whole file, or an empty string (a test that needs to tell "missing" apart checks
// std::filesystem::exists first).
std::string ReadFile(const std::string& path);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
// Writes (replaces) the file; false when it cannot be written.
bool WriteFile(const std::string& path, const std::string& bytes);

// The test's instance root (PELORIN_ROOT set by scripts/test-root), with a trailing part
// joined when given.
std::string RootPath(const std::string& relative = {});

// The local time of a calendar date and clock time (the zone's own daylight rule), as
// std::mktime gives it.
std::int64_t LocalTime(int year, int month, int day, int hour, int minute, int second = 0);

struct ProgramResult {
  int exitCode = -1;  // 0..255, 128 + signal, or -1 when the program could not start
  std::string out;    // standard output
  std::string err;    // standard error
  bool timedOut = false;
};

struct ProgramOptions {
  std::string input;                                  // written to the child's standard input
  std::map<std::string, std::optional<std::string>> env;  // set (value) or removed (nullopt)
  std::chrono::milliseconds timeout{60000};           // the child is killed after this
  bool mergeErrors = false;                           // standard error into out
};

// Runs argv[0] (a path, or a name looked up in PATH) with the rest as its arguments.
ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// A child program the test talks to while it runs: lines to its standard input, lines
// from its standard output (its standard error goes to the test's own). The destructor
// closes the input, waits a moment and kills what is left.
class CChildProcess {
 public:
  CChildProcess(const std::vector<std::string>& argv, const ProgramOptions& options = {});
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }
  // Writes the line and a line feed; false when the child no longer reads.
  bool WriteLine(const std::string& line);
  // The next line without its line feed; empty after the time limit or at the end.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Closes the child's standard input (its end of input).
  void CloseInput();
  void Kill(int signal = 9);
  // Closes the input and waits: the exit code as RunProgram gives it, -1 after the limit.
  int Finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  int exitCode_ = -1;
  bool reaped_ = false;
};

// Registry values for fixtures; each returns the Win32 result of the write.
LSTATUS SetRegString(HKEY root, const std::string& path, const std::string& name, const std::string& value);
LSTATUS SetRegDword(HKEY root, const std::string& path, const std::string& name, DWORD value);

}  // namespace pel::testkit
