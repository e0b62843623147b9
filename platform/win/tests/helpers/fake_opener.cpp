// Stands in for the desktop's opener: appends its arguments, one line each, to the file
// named by PEL_OPENER_LOG, and then a line "--".
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* log = std::getenv("PEL_OPENER_LOG");
  if (log == nullptr) return 1;
  std::ofstream out(log, std::ios::app);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  out << "--\n";
  return out ? 0 : 1;
}
