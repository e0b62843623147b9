#include "foundation/content/storage_probe.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

namespace {

class CFileSystemProbe final : public IStorageProbe {
 public:
  std::string RootOf(const std::string& folder) override {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(folder), ec).lexically_normal();
    if (ec) return {};
    if (p.has_filename() == false && p != p.root_path()) p = p.parent_path();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      p = p.parent_path();
      if (::stat(p.c_str(), &st) != 0) return {};
    }
    // Up while the parent is on the same device.
    while (p != p.root_path()) {
      struct stat parent {};
      if (::stat(p.parent_path().c_str(), &parent) != 0 || parent.st_dev != st.st_dev) break;
      p = p.parent_path();
    }
    return p.string();
  }

  bool FreeBytes(const std::string& path, ULONGLONG& bytes) override {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return false;
    bytes = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
    return true;
  }
};

CFileSystemProbe g_fileSystem;
IStorageProbe* g_probe = &g_fileSystem;

}  // namespace

IStorageProbe& GetStorageProbe() {
  return *g_probe;
}
void SetStorageProbe(IStorageProbe* probe) {
  g_probe = probe ? probe : &g_fileSystem;
}
