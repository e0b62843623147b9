// The watch for the user's presence near the end of a recording: armed for some seconds
// with the stop time it belongs to, it asks the session, once a second, how long the
// user has been idle, and notes activity when the user touched the keyboard or mouse
// after the watch was armed. The scheduler reads it before it lets the machine sleep.
//
// The session answers through the screen saver's GetSessionIdleTime (milliseconds of
// idleness); where only the login manager's IdleHint exists, a session that is not
// idle counts as activity. No key or pointer state is ever read by this process.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class QTimer;

namespace quillon {

// Milliseconds since the user's last input, or nothing when the session cannot tell.
using IdleReader = std::function<std::optional<std::int64_t>()>;
// The session bus's screen saver, then the login manager's IdleHint.
IdleReader SessionIdleReader();

class CActivityWatch {
 public:
  explicit CActivityWatch(IdleReader reader = SessionIdleReader());
  ~CActivityWatch();

  void Arm(int seconds, std::int64_t stopTime);
  bool IsWatching(std::int64_t stopTime) const { return watching_ && stopTime_ == stopTime; }
  bool ActivitySeen() const { return activity_; }
  // One second of the watch (the timer calls it).
  void Tick();

 private:
  IdleReader reader_;
  QTimer* timer_;
  bool watching_ = false;
  bool activity_ = false;
  int secondsLeft_ = 0;
  std::int64_t elapsedMs_ = 0;
  std::int64_t stopTime_ = 0;
};

}  // namespace quillon
