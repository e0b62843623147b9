#include "platform/win/paths.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#ifndef PELORIN_SHARE_DIR
#define PELORIN_SHARE_DIR "/usr/local/share/pelorin"
#endif

namespace fs = std::filesystem;

namespace pel {
namespace {

fs::path EnvPath(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  return fs::path(v);
}

fs::path Home() {
  fs::path h = EnvPath("HOME");
  return h.empty() ? fs::path("/tmp") : h;
}

fs::path XdgData() {
  fs::path p = EnvPath("XDG_DATA_HOME");
  return p.empty() ? Home() / ".local/share" : p;
}

fs::path XdgConfig() {
  fs::path p = EnvPath("XDG_CONFIG_HOME");
  return p.empty() ? Home() / ".config" : p;
}

fs::path XdgRuntime() {
  fs::path p = EnvPath("XDG_RUNTIME_DIR");
  if (!p.empty()) return p;
  return fs::path("/tmp") / ("pelorin-runtime-" + std::to_string(::getuid()));
}

}  // namespace

fs::path InstanceRoot() { return EnvPath("PELORIN_ROOT"); }

fs::path FolderPath(Folder folder) {
  const fs::path root = InstanceRoot();
  if (!root.empty()) {
    switch (folder) {
      case Folder::MachineHive: return root / "machine";
      case Folder::UserHive: return root / "user";
      case Folder::CommonAppData: return root / "machine" / "data";
      case Folder::Install: return root / "install";
      case Folder::Temp: return root / "tmp";
      case Folder::Runtime: return root / "run";
      case Folder::Desktop: return root / "user" / "Desktop";
      case Folder::Pictures: return root / "user" / "Pictures";
      case Folder::CommonPictures: return root / "machine" / "Pictures";
      case Folder::ProgramFiles: return root / "programs";
      case Folder::ProgramFilesCommon: return root / "programs" / "common";
    }
    return {};
  }
  switch (folder) {
    case Folder::MachineHive: return XdgData() / "pelorin";
    case Folder::UserHive: return XdgConfig() / "pelorin";
    case Folder::CommonAppData: return XdgData() / "pelorin";
    case Folder::Install: {
      fs::path p = EnvPath("PELORIN_INSTALL_DIR");
      return p.empty() ? fs::path(PELORIN_SHARE_DIR) : p;
    }
    case Folder::Temp: {
      fs::path p = EnvPath("TMPDIR");
      return p.empty() ? fs::path("/tmp") : p;
    }
    case Folder::Runtime: return XdgRuntime() / "pelorin";
    case Folder::Desktop: return Home() / "Desktop";
    case Folder::Pictures: return Home() / "Pictures";
    case Folder::CommonPictures: return XdgData() / "pelorin" / "Pictures";
    case Folder::ProgramFiles: return fs::path(PELORIN_SHARE_DIR).parent_path().parent_path() / "lib";
    case Folder::ProgramFilesCommon: return fs::path(PELORIN_SHARE_DIR).parent_path().parent_path() / "lib" / "common";
  }
  return {};
}

bool EnsureDirectory(const fs::path& dir, fs::perms perms) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // Create level by level so that every new level gets the mode asked for.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (fs::is_directory(built, ec)) continue;
    if (::mkdir(built.c_str(), static_cast<mode_t>(perms)) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(dir, ec);
}

fs::path EnsureFolderPath(Folder folder) {
  fs::path p = FolderPath(folder);
  const fs::perms perms = folder == Folder::Runtime ? fs::perms::owner_all
                                                    : fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec;
  if (folder == Folder::Runtime) {
    // The runtime folder holds the user's private objects: its parent may be shared.
    if (!EnsureDirectory(p.parent_path(), fs::perms::owner_all)) return {};
    if (!EnsureDirectory(p, perms)) return {};
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    if ((st.st_mode & 077) != 0) ::chmod(p.c_str(), 0700);
    return p;
  }
  return EnsureDirectory(p, perms) ? p : fs::path{};
}

std::string ToNativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string PathJoin(std::string_view base, std::string_view more) {
  std::string b = ToNativePath(base);
  std::string m = ToNativePath(more);
  while (!m.empty() && m.front() == '/') m.erase(m.begin());
  if (b.empty()) return m;
  if (m.empty()) return b;
  if (b.back() != '/') b.push_back('/');
  return b + m;
}

std::string WithTrailingSeparator(std::string_view path) {
  std::string p = ToNativePath(path);
  if (p.empty() || p.back() != '/') p.push_back('/');
  return p;
}

}  // namespace pel

namespace {

bool FolderForCsidl(int csidl, pel::Folder& out) {
  switch (csidl & 0xFF) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: out = pel::Folder::Desktop; return true;
    case CSIDL_COMMON_APPDATA: out = pel::Folder::CommonAppData; return true;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: out = pel::Folder::UserHive; return true;
    case CSIDL_MYPICTURES: out = pel::Folder::Pictures; return true;
    case CSIDL_COMMON_PICTURES: out = pel::Folder::CommonPictures; return true;
    case CSIDL_PROGRAM_FILES: out = pel::Folder::ProgramFiles; return true;
    case CSIDL_PROGRAM_FILES_COMMON: out = pel::Folder::ProgramFilesCommon; return true;
    default: return false;
  }
}

HRESULT FolderText(int csidl, bool create, char* path) {
  if (path == nullptr) return E_POINTER;
  path[0] = '\0';
  pel::Folder f;
  if (!FolderForCsidl(csidl, f)) return E_INVALIDARG;
  std::filesystem::path p = create ? pel::EnsureFolderPath(f) : pel::FolderPath(f);
  std::error_code ec;
  if (p.empty() || !std::filesystem::is_directory(p, ec)) return E_FAIL;
  const std::string s = p.string();
  if (s.size() + 1 > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(path, s.c_str(), s.size() + 1);
  return S_OK;
}

}  // namespace

BOOL SHGetSpecialFolderPathA(HWND, char* path, int csidl, BOOL create) {
  return SUCCEEDED(FolderText(csidl, create != FALSE, path)) ? TRUE : FALSE;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, char* path) {
  return FolderText(csidl, (csidl & CSIDL_FLAG_CREATE) != 0, path);
}

DWORD GetTempPathA(DWORD bufferLength, char* buffer) {
  std::filesystem::path p = pel::EnsureFolderPath(pel::Folder::Temp);
  if (p.empty()) p = pel::FolderPath(pel::Folder::Temp);
  const std::string s = pel::WithTrailingSeparator(p.string());
  if (buffer == nullptr || bufferLength < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}
