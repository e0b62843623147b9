// The program behind the tests' "hold_mutex NAME" helpers: creates the named mutex, prints
// "held" and keeps it until its standard input closes (another process standing in for the
// viewer or a configuration run). Header-only, for the helper programs link their folder's
// libraries and not the testkit.
#pragma once

#include "platform/win/kernel_objects.h"

#include <cstdio>
#include <unistd.h>

namespace pel::testkit {

inline int RunHoldMutex(int argc, char** argv) {
  if (argc != 2) return 64;
  HANDLE h = CreateMutexA(nullptr, TRUE, argv[1]);
  if (!h) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  CloseHandle(h);
  return 0;
}

}  // namespace pel::testkit
