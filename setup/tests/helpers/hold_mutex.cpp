// hold_mutex NAME: creates the named mutex, prints "held" and keeps it until its standard
// input closes (another process standing in for the viewer or a configuration run).
#include "platform/win/kernel_objects.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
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
