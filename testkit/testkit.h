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

// Registry values for fixtures; each returns the Win32 result of the write.
LSTATUS SetRegString(HKEY root, const std::string& path, const std::string& name, const std::string& value);
LSTATUS SetRegDword(HKEY root, const std::string& path, const std::string& name, DWORD value);

}  // namespace pel::testkit
