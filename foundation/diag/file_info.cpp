/*
 * Logs listings of the folders that matter to the product: the install path from the registry, its
 * folders under the two program file locations, and the folder of the running executable.
 * WriteFileInfo finds each path, converts Windows paths to native ones and passes them to
 * WriteFolderTree, which recurses through ListSearch. A path that cannot be found is reported as
 * failed under its heading and the next one is tried. File and folder lines go both to the log and
 * to the status; section headings go only to the log.
 */
#include "foundation/diag/report.h"

#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace Utlo::Diag {

namespace {

void Write(const std::string& text) { Log::WriteText(text.c_str()); }

void Show(ReportStatus& status, const std::string& line) {
  status.SetText(line.c_str());
  Write(line);
}

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Adds a slash only where one is missing, so joining to the root gives "/name" and not "//name".
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

struct Entry {
  std::string name;
  bool folder = false;
  struct stat st {};
};

// The entries a search finds: a folder's contents for "folder/*.*", the named entry itself
// otherwise (a path with a trailing separator names nothing). Sorted by name, so that the
// report does not depend on the order of the file system. Links are not followed.
bool Search(const std::string& searchPath, std::vector<Entry>& found) {
  const std::string wildcard = "/*.*";
  if (searchPath.size() > wildcard.size() &&
      searchPath.compare(searchPath.size() - wildcard.size(), wildcard.size(), wildcard) == 0) {
    const std::string dir = searchPath.substr(0, searchPath.size() - wildcard.size());
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    while (dirent* e = ::readdir(d)) {
      Entry entry;
      entry.name = e->d_name;
      if (entry.name == "." || entry.name == "..") continue;
      // An entry that vanished since readdir returned it, or cannot be examined, is left out and
      // the rest of the folder is still listed.
      if (::lstat(Join(dir, entry.name).c_str(), &entry.st) != 0) continue;
      entry.folder = S_ISDIR(entry.st.st_mode);
      found.push_back(std::move(entry));
    }
    ::closedir(d);
  } else {
    if (searchPath.empty() || searchPath.back() == '/') return false;
    Entry entry;
    const size_t slash = searchPath.find_last_of('/');
    entry.name = slash == std::string::npos ? searchPath : searchPath.substr(slash + 1);
    if (::lstat(searchPath.c_str(), &entry.st) != 0) return false;
    entry.folder = S_ISDIR(entry.st.st_mode);
    found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // An empty folder gives false just like one that cannot be opened, so neither adds lines below
  // its heading.
  return !found.empty();
}

// Writes the files of a level first and descends into the folders afterwards. Otherwise files that
// sort after a subfolder would appear under that subfolder's heading.
void ListSearch(const std::string& searchPath, ReportStatus& status, int depth) {
  std::vector<Entry> found;
  if (!Search(searchPath, found)) return;
  const std::string base = Parent(searchPath);
  std::vector<std::string> folders;
  for (const Entry& e : found) {
    if (e.folder) {
      folders.push_back(Join(base, e.name));
      continue;
    }
    // Linux keeps no settable creation time; the last write time stands in for it.
    std::tm tm{};
    // localtime_r fills the caller's own tm, not a shared buffer. Its years count from 1900 and
    // its months from 0, hence the corrections below.
    const time_t t = e.st.st_mtim.tv_sec;
    localtime_r(&t, &tm);
    char line[1024];
    std::snprintf(line, sizeof line, "%s\t%04d/%02d/%02d  %02d:%02d:%02d\t%d\r\n", e.name.c_str(), tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(static_cast<std::uint32_t>(e.st.st_size)));
    Show(status, line);
  }
  // The first call has depth 0, so the check first holds at depth 65: the files there are still
  // listed, but its subfolders get neither heading nor listing.
  if (depth > 64) return;  // deeper trees are cut rather than risking the stack
  for (const std::string& folder : folders) {
    Show(status, "[" + folder + "]\r\n");
    ListSearch(Join(folder, "*.*"), status, depth + 1);
  }
}

// Lists only the product's subfolder. If that does not exist, the heading stands alone; "failed."
// means that the system folder itself could not be determined.
void ListSpecialFolder(int csidl, const char* heading, ReportStatus& status) {
  char path[260];
  if (SHGetFolderPathA(nullptr, csidl, nullptr, 0, path) == S_OK) {
    Write(std::string(heading) + "\r\n");
    WriteFolderTree(Join(pel::ToNativePath(path), "Velmora"), status);
  } else {
    Write(std::string(heading) + "\r\nfailed.\r\n");
  }
}

}  // namespace

// Given a folder without "*.*", the first search finds the folder itself, so its own bracketed
// line comes before its contents. A path to a file gives a single line.
void WriteFolderTree(const std::string& path, ReportStatus& status) { ListSearch(path, status, 0); }

void WriteFileInfo(ReportStatus& status) {
  Write("\r\n//////// Start of File Info ////////\r\n");
  CLogRegKey key;
  // Stays empty when the key cannot be opened, so that case writes the registry error and then
  // "failed." under the heading as well.
  std::string installPath;
  const char* productKey = pel::reg::kInstallPath.key;
  if (FAILED(key.Open(HKEY_LOCAL_MACHINE, productKey, KEY_READ))) {
    char line[256];
    std::snprintf(line, sizeof line, "failed. registry open(%#x,%s)\r\n", 0x80000002u, productKey);
    Write(line);
  } else if (FAILED(key.QueryCString(pel::reg::kInstallPath.name, installPath, 128, 7))) {
    Write("failed. registry query(InstallPath)\r\n");
  }
  if (!installPath.empty()) {
    Write("[Install Path]\r\n");
    WriteFolderTree(pel::ToNativePath(installPath), status);
  } else {
    Write("[Install Path]\r\nfailed.\r\n");
  }
  ListSpecialFolder(CSIDL_PROGRAM_FILES, "[Program Files]", status);
  ListSpecialFolder(CSIDL_PROGRAM_FILES_COMMON, "[Program Files Common]", status);
  const std::string exe = OwnExecutablePath();
  if (!exe.empty()) {
    Write("[Current]\r\n");
    WriteFolderTree(Parent(exe), status);
  } else {
    Write("[Current]\r\nfailed.\r\n");
  }
  Write("//////// End of File Info ////////\r\n");
  key.Close();
}

}  // namespace Utlo::Diag
