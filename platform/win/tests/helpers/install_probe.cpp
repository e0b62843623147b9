// Second-process probe for the install-folder tests: prints the program's own path and the
// install folder as this process finds them, one per line.
#include "platform/win/product_registry.h"
#include "platform/win/program_path.h"

#include <cstdio>

int main() {
  std::printf("%s\n%s\n", pel::ProgramPath().c_str(), pel::InstallFolder().c_str());
  return 0;
}
