#include "foundation/diag/report.h"

#include "platform/win/process.h"

namespace Utlo::Diag {

std::string OwnExecutablePath() {
  char path[260];
  const DWORD n = GetModuleFileNameExA(GetCurrentProcess(), nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  return std::string(path, n);
}

}  // namespace Utlo::Diag
