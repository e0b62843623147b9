#include "installaid/folder_tree.h"

#include "platform/win/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

PEL_TRACE_CHANNEL(installaid);

namespace installaid {
namespace {

constexpr size_t kPathInputLimit = 261;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// A free name beside an existing file: "<first three characters of its name><4 hex>.tmp"
// in its folder, made once as a file (so no one else takes it) and deleted again.
std::string FreeNameBeside(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string prefix = name.empty() ? "bTV" : name.substr(0, 3);
  if (folder.back() != '/') folder += '/';
  for (unsigned n = static_cast<unsigned>(::getpid()) & 0xFFFF, tries = 0; tries < 0x10000; ++n, ++tries) {
    char unique[16];
    std::snprintf(unique, sizeof unique, "%04X.tmp", n & 0xFFFF);
    const std::string candidate = folder + prefix + unique;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    ::close(fd);
    ::unlink(candidate.c_str());
    return candidate;
  }
  return {};
}

}  // namespace

std::string CSetupPath::Prefix(size_t count) const {
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out;
}

std::string CSetupPath::Build(bool withNames, bool closing) const {
  std::string out = withNames ? Prefix(names.size()) : (rooted ? "/" : "");
  if (out.empty()) out = ".";
  if (closing && out.back() != '/') out += '/';
  return out;
}

CSetupPath SetupPath(std::string_view path) {
  CSetupPath p;
  if (path.empty()) return p;
  if (path.size() >= 2 && path[1] == ':') return p;                       // a drive letter
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return p;  // a share
  size_t at = 0;
  if (IsSeparator(path[0])) {
    p.rooted = true;
    at = 1;
  }
  if (at == path.size()) {
    p.valid = true;
    return p;
  }
  while (true) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view name = path.substr(at, end - at);
    if (name.empty()) return p;  // two separators in a row, or one at the end
    if (name == "..") {
      if (p.names.empty()) return p;
      p.names.pop_back();
    } else if (name != ".") {
      p.names.emplace_back(name);
    }
    if (end == path.size()) break;
    at = end + 1;
  }
  p.valid = true;
  return p;
}

bool CreateFolderTree(const CSetupPath& path, bool* createdDeepest) {
  if (createdDeepest) *createdDeepest = false;
  if (!path.valid) return false;
  if (path.names.empty()) return IsDirectory(path.Build());
  size_t level = 1;
  while (level <= path.names.size() && Exists(path.Prefix(level))) ++level;
  if (createdDeepest) *createdDeepest = level <= path.names.size();
  for (; level <= path.names.size(); ++level) {
    const std::string folder = path.Prefix(level);
    if (::mkdir(folder.c_str(), 0777) != 0) {
      PEL_TRACE(installaid, "mkdir %s: %s", folder.c_str(), std::strerror(errno));
      return false;
    }
  }
  return IsDirectory(path.Build());
}

bool GrantEveryone(const std::string& folder) {
  if (::chmod(folder.c_str(), 01777) != 0) {
    PEL_TRACE(installaid, "chmod %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  // The inherited list in the kernel's POSIX access-list form: a version word, then
  // (tag, permissions, id) entries for owner and owning group (rwx) and others (r-x).
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  struct {
    std::uint32_t version = 2;
    Entry entries[3] = {{0x01, 7, 0xFFFFFFFFu}, {0x04, 7, 0xFFFFFFFFu}, {0x20, 5, 0xFFFFFFFFu}};
  } acl;
  if (::setxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP) {
      // No access lists on this file system: the folder's own access stands, without inheritance.
      PEL_TRACE(installaid, "no inherited access list on %s", folder.c_str());
      return true;
    }
    PEL_TRACE(installaid, "inherited access list on %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool CreateFolderWithAccess(std::string_view input) {
  std::string path(input.substr(0, kPathInputLimit));
  if (!path.empty() && IsSeparator(path.back()) && path.size() > 1) path.pop_back();
  std::string native = path;
  for (char& c : native)
    if (c == '\\') c = '/';
  struct stat st{};
  if (!native.empty() && ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    native = FreeNameBeside(native);
    if (native.empty()) return false;
  }
  const CSetupPath parsed = SetupPath(native);
  bool created = false;
  if (!parsed.valid || !CreateFolderTree(parsed, &created)) return false;
  return !created || GrantEveryone(parsed.Build());
}

}  // namespace installaid
