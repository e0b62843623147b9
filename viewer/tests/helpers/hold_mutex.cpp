// Holds the named mutex given as its argument until its standard input ends; prints
// "held" once it has it.
#include "platform/win/kernel_objects.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HANDLE h = CreateMutexA(nullptr, FALSE, argv[1]);
  if (!h) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != EOF) {
  }
  CloseHandle(h);
  return 0;
}
