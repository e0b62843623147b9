#include "guidefetch/epg_logger.h"

#include "guidefetch/text_routines.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/process.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace gfetch {
namespace {

constexpr std::uintmax_t kRestartSize = 5120;
constexpr INT kShowNormal = 1;  // SW_SHOWNORMAL

std::string DayName(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%y%m%d.log", &tm);
  return name;
}

}  // namespace

CEPGLogger::CEPGLogger() { mutex_ = CreateMutexA(nullptr, FALSE, "LOGGER_MUTEX"); }

CEPGLogger::~CEPGLogger() {
  if (active_ && showAtEnd_) ShellExecuteA(nullptr, "open", path_.c_str(), nullptr, nullptr, kShowNormal);
  if (mutex_) CloseHandle(mutex_);
}

void CEPGLogger::Open(const std::string& folder) {
  const std::string dir = AddBackslash(folder);
  const std::time_t now = std::time(nullptr);
  path_ = dir + DayName(now);
  if (MakeDirectories(dir) != 0) return;
  RemoveOldLogs(dir);
  std::error_code ec;
  const bool restart = std::filesystem::exists(path_, ec) && std::filesystem::file_size(path_, ec) > kRestartSize;
  std::ofstream out(path_, restart ? std::ios::trunc : std::ios::app);
  if (!out) return;
  std::tm tm{};
  localtime_r(&now, &tm);
  char header[64];
  std::strftime(header, sizeof header, "\n========== %H:%M:%S ==========\n", &tm);
  out << header;
  active_ = static_cast<bool>(out.flush());
}

void CEPGLogger::Write(const std::string& text) {
  if (!active_) return;
  if (!mutex_) return;
  const DWORD w = WaitForSingleObject(mutex_, 15000);
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return;
  {
    std::ofstream out(path_, std::ios::app);
    out << text << '\n';
  }
  ReleaseMutex(mutex_);
}

int CEPGLogger::RemoveOldLogs(const std::string& folder) {
  const std::string dir = AddBackslash(folder);
  const std::string cutoff = DayName(std::time(nullptr) - 5 * 86400);
  int result = 0;
  std::error_code ec;
  // Every log file is looked at, whatever order the folder lists them in.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    if (name >= cutoff) continue;
    std::error_code rm;
    if (!std::filesystem::remove(entry.path(), rm)) return -1;
    result = 1;
  }
  return result;
}

}  // namespace gfetch
