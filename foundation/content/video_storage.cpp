// Storage folders and recording file names of the recording context.
#include "foundation/content/content_record.h"

#include "foundation/content/file_data_table.h"
#include "foundation/content/file_names.h"
#include "foundation/content/storage_probe.h"
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "platform/win/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

namespace {

constexpr DWORD kCategoryError = 0x20000000;
// Bytes a base name must leave for the longest suffix ("[10000]", "(10000)") and an extension.
constexpr std::size_t kNameReserve = 7 + 7 + 4;

LONGLONG CapacityBytes(DWORD capacity) {
  return static_cast<LONGLONG>(capacity) << 30;
}

// Free space of the path, or "enough" (logged) when it cannot be asked.
bool HasRoomFor(const std::string& path) {
  ULONGLONG free = 0;
  if (!GetStorageProbe().FreeBytes(path, free)) {
    Utlo::Log::LogHResult(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), kCategoryError, 10000440, "%s",
                          path.c_str());
    return true;
  }
  return free >= static_cast<ULONGLONG>(kMinimumFreeSpace);
}

std::string ValueName(int i, const char* what) {
  char name[32];
  std::snprintf(name, sizeof name, "%02d%s", i, what);
  return name;
}

}  // namespace

std::string CContentRecord::MakePath(const std::string& name) const {
  if (folder.empty()) return {};
  return pel::PathJoin(folder, name);
}

bool CContentRecord::SelectFolder() {
  folder.clear();
  capacity = 0;
  LONGLONG needed = kMinimumRecordingRoom;
  if (request.HasStop() && format && format->settings) {
    const double days =
        static_cast<DATE>(request.stop) - static_cast<DATE>(COleDateTime::GetCurrentTime());
    const LONGLONG seconds = static_cast<LONGLONG>(std::llround(days * 86400.0));
    const LONGLONG bytesPerSecond =
        (static_cast<LONGLONG>(format->settings->bitrate) + format->settings->audioBitrate) * 1024 /
        8;
    // A stop time in the past asks no less than the minimum.
    if (seconds > 0 && bytesPerSecond > 0) needed += seconds * bytesPerSecond;
  }
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  if (FAILED(key.Open(HKEY_LOCAL_MACHINE, kVideoStorageKey, KEY_READ | KEY_WRITE))) return false;
  CDBConnection connection;
  for (int i = 0;; ++i) {
    DWORD enable = 0;
    if (FAILED(key.QueryDWORD(ValueName(i, "Enable").c_str(), &enable))) return false;
    if (enable == 0) continue;
    std::string path;
    key.QueryCString(ValueName(i, "Path").c_str(), path, 128, 8);
    DWORD folderCapacity = 0;
    if (FAILED(key.QueryDWORD(ValueName(i, "Capacity").c_str(), &folderCapacity)))
      folderCapacity = 0;
    if (path.empty()) return false;
    path = pel::ToNativePath(path);
    const std::string root = GetStorageProbe().RootOf(path);
    if (root.empty()) continue;
    if (!HasRoomFor(root)) continue;
    const LONGLONG used = CFileDataTable::GetFolderUsage(connection, root);
    if (used + needed < CapacityBytes(folderCapacity)) {
      if (!pel::EnsureDirectory(path)) {
        Utlo::Log::LogHResult(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), kCategoryError, 10000440,
                              "%s", path.c_str());
        continue;
      }
      folder = path;
      capacity = folderCapacity;
      return true;
    }
  }
}

bool CContentRecord::IsFolderFull(ICaptureDevice* device) {
  if (folder.empty()) return true;
  if (!HasRoomFor(folder)) return true;
  CDBConnection connection;
  const LONGLONG used =
      CFileDataTable::GetFolderUsage(connection, GetStorageProbe().RootOf(folder));
  return used + GetCurrentFileSize(device) + kRecordingSafetyMargin > CapacityBytes(capacity);
}

bool CContentRecord::IsFileSizeLimitReached(ICaptureDevice* device) {
  if (!device || !format) return false;
  DWORD limit = format->settings ? format->settings->maxRecFileSize : 0;
  const DWORD own = format->GetMaxFileSize();
  if (limit == 0 || (own != 0 && own < limit)) limit = own;
  // A limit no larger than the margin would split at once: it counts as none.
  if (limit <= kFileSizeLimitMarginKiB) return false;
  const ULONGLONG threshold = static_cast<ULONGLONG>(limit - kFileSizeLimitMarginKiB) * 1024;
  return static_cast<ULONGLONG>(GetCurrentFileSize(device)) >= threshold;
}

LONGLONG CContentRecord::GetCurrentFileSize(ICaptureDevice* device) {
  if (format) {
    ULONGLONG bytes = 0;
    if (format->GetWrittenSize(device, bytes)) return static_cast<LONGLONG>(bytes);
  }
  const std::string path = MakePath(baseName + DottedExtension());
  return path.empty() ? 0 : GetFileSize64(path);
}

HRESULT CContentRecord::ReserveFile(const std::string& name) {
  const std::string path = MakePath(name + DottedExtension());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno == EEXIST ? HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
                           : HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  ::close(fd);
  reservedPath_ = path;
  return S_OK;
}

HRESULT CContentRecord::MakeUniqueFileName(const RecordRequest& source) {
  RegisterContent(source);
  baseName.clear();
  if (folder.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  const std::string title = CutToFit(folder, MakeFileSafeTitle(request.title), kNameReserve);
  if (!FitsFileSystem(folder, title, kNameReserve)) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

  // The names in the folder that start with the title, read once.
  std::vector<std::string> taken;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, title.size(), title) == 0) taken.push_back(name);
  }
  for (int n = 0; n < kUniqueNameCandidates; ++n) {
    const std::string candidate = n == 0 ? title : title + "[" + std::to_string(n + 1) + "]";
    bool used = false;
    for (const auto& name : taken) {
      if (name.compare(0, candidate.size(), candidate) == 0) {
        used = true;
        break;
      }
    }
    if (used) continue;
    const HRESULT hr = ReserveFile(candidate);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) continue;  // another recorder took it just now
    if (FAILED(hr)) return hr;
    baseName = candidate;
    return S_OK;
  }
  // Every candidate is taken: fail rather than write over a recording.
  return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

void CContentRecord::PrepareNextFile() {
  SelectFolder();
  if (fileIndex != 0) {
    const std::size_t suffix = ("(" + std::to_string(fileIndex + 1) + ")").size();
    baseName.erase(baseName.size() >= suffix ? baseName.size() - suffix : 0);
  }
  const std::string stem = baseName;
  // The next number whose file is not there yet (a file is never written over).
  for (int tries = 0; tries < kUniqueNameCandidates; ++tries) {
    ++fileIndex;
    baseName = stem + "(" + std::to_string(fileIndex + 1) + ")";
    if (folder.empty() || ReserveFile(baseName) != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) break;
  }
  fileStart = COleDateTime::GetCurrentTime();
}
