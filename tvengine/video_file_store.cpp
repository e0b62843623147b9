#include "tvengine/video_file_store.h"

#include "platform/win/ascii.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "tvengine/movie_info.h"
#include "tvengine/reg_key.h"

#include <filesystem>

PEL_TRACE_CHANNEL(videostore);

namespace pelsetup2 {

namespace {

using pel::reg::kVideoFileKey;
constexpr const char* kValueName = pel::reg::kRecentPlayedVideo.name;

std::string ValueName(std::size_t i) {
  return i == 0 ? kValueName : kValueName + std::to_string(i);
}

// base + "." + ext as it exists on this file system, whose names keep their letter case:
// the extension as given, then in upper and in lower case. Empty when none exists.
std::string ExistingWithExtension(const std::string& base, const std::string& ext) {
  for (const std::string& e : {ext, pel::AsciiUpper(ext), pel::AsciiLower(ext)}) {
    const std::string candidate = base + "." + e;
    if (PathExists(candidate)) return candidate;
  }
  return {};
}

// The information file of a path base (".INI" as the recording writes it, or ".ini").
std::string InfoFileOf(const std::string& base) {
  const std::string found = ExistingWithExtension(base, "INI");
  return found.empty() ? base + ".INI" : found;
}

}  // namespace

std::string RemoveExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path;
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos && dot < sep) return path;
  return path.substr(0, dot);
}

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(pel::ToNativePath(path), ec);
}

std::string CVideoFileStore::GetFolder() const {
  std::string folder = kDefaultFolder;
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ) != ERROR_SUCCESS) return folder;
  std::string text;
  if (ReadRegistryString(key.Handle(), pel::reg::kVideoFilePath.name, text) == 0 && !text.empty())
    folder = text;
  return folder;
}

std::string CVideoFileStore::MakePath(const std::string& name) const {
  std::string folder = GetFolder();
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::size_t start = 0;
  while (start < name.size() && (name[start] == '\\' || name[start] == '/')) ++start;
  const char sep =
      folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos ? '/' : '\\';
  return folder + sep + name.substr(start);
}

std::string CVideoFileStore::FindVideoFile(const std::string& base) const {
  const std::string ext = ReadMovieString(InfoFileOf(base), "ext", "");
  if (!ext.empty()) {
    const std::string candidate = ExistingWithExtension(base, ext);
    if (!candidate.empty()) return candidate;
  }
  for (const char* e : {"AVI", "MPG", "WMV", "ASF", "MPEG"}) {
    const std::string candidate = ExistingWithExtension(base, e);
    if (!candidate.empty()) return candidate;
  }
  return {};
}

VideoFileEntry CVideoFileStore::ReadInfo(const std::string& source) const {
  VideoFileEntry e;
  const std::string info = InfoFileOf(RemoveExtension(source));
  e.path = RemoveExtension(source);
  e.recording = ReadMovieInt(info, "recording", 0) != 0;
  e.title = ReadMovieString(info, "title", e.path);
  return e;
}

void CVideoFileStore::Load() {
  const std::string folder = GetFolder();
  const std::string native = pel::ToNativePath(folder);
  std::vector<std::string> orphans;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(native, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string ext = it->path().extension().string();
    if (!pel::AsciiEqualNoCase(ext, ".ini") || !it->is_regular_file(ec)) continue;
    const std::string info = pel::PathJoin(folder, name);
    const std::string video = FindVideoFile(RemoveExtension(info));
    if (PathExists(video)) {
      WriteMovieString(info, "recording", "0");
    } else {
      orphans.push_back(name);
    }
  }
  for (const std::string& name : orphans) {
    std::error_code rm;
    std::filesystem::remove(pel::ToNativePath(pel::PathJoin(folder, name)), rm);
    PEL_TRACE(videostore, "removed %s without its video", name.c_str());
  }
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kVideoFileKey, KEY_READ) != ERROR_SUCCESS) return;
  for (std::size_t n = 0;; ++n) {
    std::string path;
    if (ReadRegistryString(key.Handle(), ValueName(n).c_str(), path) != 0) break;
    if (!path.empty()) Add(path, false);
  }
}

void CVideoFileStore::Add(const std::string& given, bool save) {
  std::string path = given;
  if (!PathExists(FindVideoFile(path))) {
    path = MakePath(path);
    if (!PathExists(FindVideoFile(path))) return;
  }
  VideoFileEntry entry = ReadInfo(path + ".INI");
  for (const VideoFileEntry& e : list_)
    if (e.path == path) return;
  if (list_.size() >= kMaxEntries) list_.erase(list_.begin());
  entry.path = path;
  list_.push_back(std::move(entry));
  if (save) Save();
}

void CVideoFileStore::Save() const {
  {
    CRegKey create;
    if (create.Create(HKEY_LOCAL_MACHINE, kVideoFileKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
      return;
  }
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kVideoFileKey, KEY_WRITE) != ERROR_SUCCESS) return;
  for (std::size_t i = 0; i < list_.size(); ++i) key.SetString(ValueName(i).c_str(), list_[i].path);
  for (std::size_t i = list_.size(); i < kMaxEntries; ++i)
    RegDeleteValueA(key.Handle(), ValueName(i).c_str());
}

const std::vector<VideoFileEntry>& CVideoFileStore::GetList() {
  std::vector<VideoFileEntry> fresh;
  for (const VideoFileEntry& e : list_) {
    if (!PathExists(FindVideoFile(e.path))) continue;
    VideoFileEntry f = ReadInfo(e.path + ".INI");
    if (f.recording) {
      const std::string codec = ReadMovieString(InfoFileOf(e.path), "video codec", "");
      if (codec.find("MPEG2") == std::string::npos) continue;
    }
    fresh.push_back(std::move(f));
  }
  list_ = std::move(fresh);
  return list_;
}

}  // namespace pelsetup2
