// The media server's own daily log: "log/YYYYMMDD.log" in the servers' folder.
//
// A line is written when the level ([Log] level of "Mirelle.ini", default 2, read once per
// process) is at least the line's type: note 1, error 2, warning 3, information 4. Line:
// "YYYY/MM/DD hh:mm:ss.mmm TYPE : message" with CR LF, the message cut at 511 bytes and the
// whole line at 319 bytes (it always keeps its terminator). Lines of several threads stay
// whole and in order.
#pragma once

namespace mrl {

enum class LogType { Note = 1, Error = 2, Warn = 3, Info = 4 };

void LogLine(LogType type, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define MRL_LOG_NOTE(...) ::mrl::LogLine(::mrl::LogType::Note, __VA_ARGS__)
#define MRL_LOG_ERROR(...) ::mrl::LogLine(::mrl::LogType::Error, __VA_ARGS__)
#define MRL_LOG_WARN(...) ::mrl::LogLine(::mrl::LogType::Warn, __VA_ARGS__)
#define MRL_LOG_INFO(...) ::mrl::LogLine(::mrl::LogType::Info, __VA_ARGS__)

// The level in force (read on first use).
int LogLevel();

}  // namespace mrl
