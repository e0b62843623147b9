// The download log: one file per day below the cache folder, started afresh when it has
// grown past 5,120 bytes, logs of more than five days ago removed, writers of every
// process taking turns through the named mutex "LOGGER_MUTEX". Without Debug = 1 the
// logger exists but writes nothing.
#pragma once

#include "platform/win/types.h"

#include <string>

namespace gfetch {

class CEPGLogger {
 public:
  CEPGLogger();
  ~CEPGLogger();
  CEPGLogger(const CEPGLogger&) = delete;
  CEPGLogger& operator=(const CEPGLogger&) = delete;

  // Prepares today's file in the folder; stays inactive when that fails.
  void Open(const std::string& folder);
  // Appends the text and a line feed (when active).
  void Write(const std::string& text);
  // Removes every "*.log" of the folder whose day lies more than five days back:
  // -1 when a removal failed, 1 when any was removed, 0 when none.
  static int RemoveOldLogs(const std::string& folder);
  bool Active() const { return active_; }
  const std::string& Path() const { return path_; }
  // Whether the destructor shows the log (off for a run that must not reach a person).
  void SetShowAtEnd(bool show) { showAtEnd_ = show; }

 private:
  std::string path_;
  bool active_ = false;
  bool showAtEnd_ = true;
  HANDLE mutex_ = nullptr;
};

}  // namespace gfetch
