#include "tools/graphrun/graphrun.h"

#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pel::GraphRun(args, std::cout, std::cerr);
}
