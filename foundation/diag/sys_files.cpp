#include "foundation/diag/sys_files.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace Utlo::Diag {

bool ReadSysText(const std::string& path, std::string& text, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.clear();
  char chunk[4096];
  while (text.size() < maxBytes && in.read(chunk, sizeof chunk).gcount() > 0)
    text.append(chunk, std::min(static_cast<size_t>(in.gcount()), maxBytes - text.size()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  return true;
}

std::string SysAttr(const std::string& path) {
  std::string text;
  return ReadSysText(path, text) ? text : std::string();
}

std::string SysAttr(const std::string& dir, const char* name) { return SysAttr(dir + "/" + name); }

std::string SysLinkName(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::string();
  const std::string t(target, static_cast<size_t>(n));
  return t.substr(t.find_last_of('/') + 1);
}

std::vector<std::string> SysList(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Utlo::Diag
