#include "platform/sys/wake_alarm.h"

#include "platform/win/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace pel::sys {
namespace {

// The armed time, 0 when none is armed (the clock's file reads empty then).
bool ReadAlarm(const std::string& file, std::int64_t& at) {
  CUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char text[32];
  const ssize_t n = ::read(fd.Get(), text, sizeof text - 1);
  if (n < 0) return false;
  text[n] = '\0';
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  at = end == text || v < 0 ? 0 : static_cast<std::int64_t>(v);
  return true;
}

// The clock takes a new time only after the old one is cleared (it answers EBUSY
// otherwise); a time not ahead clears it.
int WriteAlarm(const std::string& file, std::int64_t at) {
  CUniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) return errno;
  const std::string text = std::to_string(at) + "\n";
  if (::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace

std::string WakeAlarmFile() {
  const char* file = std::getenv("PELORIN_WAKEALARM_FILE");
  return file != nullptr && *file != '\0' ? file : "/sys/class/rtc/rtc0/wakealarm";
}

int ArmWakeAlarm(std::int64_t epochSeconds) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (epochSeconds <= now) return EINVAL;
  const std::string file = WakeAlarmFile();
  std::int64_t armed = 0;
  if (!ReadAlarm(file, armed)) return errno;
  if (armed > now && armed <= epochSeconds) return 0;
  if (armed != 0) {
    if (const int e = WriteAlarm(file, 0); e != 0) return e;
  }
  return WriteAlarm(file, epochSeconds);
}

void ClearWakeAlarm(std::int64_t epochSeconds) {
  const std::string file = WakeAlarmFile();
  std::int64_t armed = 0;
  if (ReadAlarm(file, armed) && armed == epochSeconds && armed != 0) WriteAlarm(file, 0);
}

}  // namespace pel::sys
