#include "installaid/setup_log.h"

#include "platform/win/codepage.h"
#include "platform/win/hresult.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

PEL_TRACE_CHANNEL(installaid);

namespace installaid {

std::filesystem::path SystemDriveFolder() {
  const std::filesystem::path root = pel::InstanceRoot();
  return (root.empty() ? pel::FolderPath(pel::Folder::CommonAppData) : root) / "C";
}

std::string SetupLogPath(std::string_view folder) {
  // The limit counts the path as the caller wrote it ("C:\\" for an empty folder).
  const std::string written = folder.empty() ? std::string("C:\\") : std::string(folder);
  const bool closed = written.back() == '\\' || written.back() == '/';
  if (written.size() + (closed ? 0 : 1) + std::strlen(kSetupLogName) > kSetupPathLimit) return {};
  std::string path;
  if (written.size() >= 2 && (written[0] == 'C' || written[0] == 'c') && written[1] == ':') {
    // The system drive is the instance's folder of it, never the machine's root.
    const std::filesystem::path drive = SystemDriveFolder();
    std::error_code ec;
    std::filesystem::create_directories(drive, ec);
    path = pel::PathJoin(drive.string(), written.substr(2));
  } else {
    path = pel::ToNativePath(written);
  }
  if (path.back() != '/') path += '/';
  return path + kSetupLogName;
}

bool AppendSetupMessage(std::string_view folder, std::string_view text) {
  const std::string path = SetupLogPath(folder);
  if (path.empty()) {
    PEL_TRACE(installaid, "log folder too long, entry dropped");
    return false;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kSetupLogLimit) std::filesystem::remove(path, ec);

  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  const std::time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%02d %02d:%02d:%02d.%03d] ", (tm.tm_year + 1900 - 2000) % 100,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  std::string entry = std::string(stamp) + std::string(text);
  if (entry.size() > kSetupEntryLimit) {
    // Cut at a character boundary: never inside a UTF-8 sequence.
    size_t n = kSetupEntryLimit;
    while (n > 0 && (static_cast<unsigned char>(entry[n]) & 0xC0) == 0x80) --n;
    entry.resize(n);
  }
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    PEL_TRACE(installaid, "cannot append to %s", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
  return std::fclose(f) == 0 && ok;
}

std::string SystemErrorText(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS: return "この操作を正しく終了しました。\n";
    case ERROR_FILE_NOT_FOUND: return "指定されたファイルが見つかりません。\n";
    case ERROR_ACCESS_DENIED: return "アクセスが拒否されました。\n";
    case ERROR_INVALID_HANDLE: return "ハンドルが無効です。\n";
    case ERROR_INVALID_DATA: return "データが無効です。\n";
    case ERROR_INSUFFICIENT_BUFFER: return "システム コールに渡されるデータ領域が小さすぎます。\n";
    case ERROR_NO_MORE_ITEMS: return "データはこれ以上ありません。\n";
    default: return "不明なエラーです。\n";
  }
}

}  // namespace installaid
