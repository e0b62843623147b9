#include "platform/win/program_path.h"

#include <dlfcn.h>
#include <unistd.h>

namespace pel {

std::filesystem::path ProgramPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::filesystem::path ProgramFolder() { return ProgramPath().parent_path(); }

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::filesystem::path ModuleFolderOf(const void* address) {
  const std::string path = ModulePathOf(address);
  if (path.empty()) return {};
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(path, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

}  // namespace pel
