#include "servers/mrlmedia/server_log.h"

#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/unique_fd.h"
#include "servers/mrlmedia/server_config.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace mrl {

int LogLevel() {
  static const int level = [] {
    pel::CIniFile ini;
    if (FAILED(ini.Load(MirelleIniPath()))) return 2;
    return static_cast<int>(ini.GetInt("Log", "level", 2));
  }();
  return level;
}

void LogLine(LogType type, const char* format, ...) {
  if (LogLevel() < static_cast<int>(type)) return;
  static const char* const kTypeText[] = {"", "NOTE ", "ERROR", "WARN ", "INFO "};
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char line[320];
  int length = std::snprintf(line, sizeof line - 2, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s: %s",
                             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, static_cast<int>(now.tv_usec / 1000), kTypeText[static_cast<int>(type)],
                             message);
  if (length < 0) return;
  if (length > static_cast<int>(sizeof line) - 3) length = sizeof line - 3;
  line[length++] = '\r';
  line[length++] = '\n';

  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const std::filesystem::path folder = LogFolder();
  pel::EnsureDirectory(folder);
  pel::CUniqueFd fd(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.Valid()) return;
  [[maybe_unused]] ssize_t written = ::write(fd.Get(), line, static_cast<std::size_t>(length));
}

}  // namespace mrl
