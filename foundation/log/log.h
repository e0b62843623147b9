// The viewer's one text log: categorised, numbered entries and raw lines, formatted on the
// caller's thread and written in batches by a worker thread, so that no call waits for the
// disk. Which entries are written, and whether the file exists at all, is decided by the
// DWORD value "Logging" under HKEY_LOCAL_MACHINE "SOFTWARE\VELMORA\pelorin\1.0\Setting",
// read once per process.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Utlo::Log {

// Bits of "Logging".
inline constexpr DWORD kLogFile = 0x1;          // write the log file at all
inline constexpr DWORD kLogPerRunName = 0x2;    // a file name of its own for each run
inline constexpr DWORD kLogLoadMonitor = 0x4;   // run the load monitor
inline constexpr DWORD kLogFileInfo = 0x10;     // report sections
inline constexpr DWORD kLogRegistryInfo = 0x20;
inline constexpr DWORD kLogDirectXInfo = 0x40;
inline constexpr DWORD kLogUsbInfo = 0x80;
inline constexpr DWORD kLogDriversInfo = 0x100;
inline constexpr DWORD kLogFlushEachLine = 0x200;  // write each line at once
// Entry categories; 0x10000000 also reaches the debugger output whatever "Logging" says.
inline constexpr DWORD kCategoryDebugger = 0x10000000;

// Longest text and longest line, in characters (one more for the terminator).
inline constexpr size_t kMaxText = 2047;

// An error that carries the failing HRESULT besides its message.
class hresult_error : public std::runtime_error {
 public:
  hresult_error(const std::string& message, HRESULT hr) : std::runtime_error(message), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

void LogPrintf(DWORD category, DWORD id, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Written only when failed is true.
void LogResult(bool failed, DWORD category, DWORD id, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Written only when hr is negative; the line ends with "\thr[0x........]".
void LogHResult(HRESULT hr, DWORD category, DWORD id, const char* format, ...) __attribute__((format(printf, 4, 5)));

// Build an entry line and queue it, without looking at "Logging".
void WriteEntry(DWORD category, DWORD id, const char* text);
void WriteEntry(HRESULT hr, DWORD category, DWORD id, const char* text);
// Queues a raw line (the caller supplies its line end); dropped unless bit 0x1 is set.
void WriteText(const char* text);
// One line to the debugger output (standard error here).
void DebugPrint(const char* text);

// The kept "Logging" value, read on the first call.
DWORD GetLoggingFlags();

// The log file's full path in the instance's temp folder.
void MakeLogFileName(std::string& name, bool perRun);

// Builds an entry line as the file holds it. The text is cut so that the line, the
// HRESULT part (when withHr) and its line end fit in kMaxText characters: an over-long
// text never swallows the line end.
std::string FormatEntryLine(const SYSTEMTIME& st, DWORD category, DWORD id, const char* text, bool withHr,
                            HRESULT hr);

struct CLogSettings {
  DWORD periodMs = 1000;
  std::string fileName;  // empty unless bit 0x1 is set
};

class CLogWriter {
 public:
  CLogWriter(const char* fileName, DWORD periodMs, bool flushEachLine, DWORD queueLimit);
  // Stops the worker (waiting up to 10 s), writes what is still queued, closes the file.
  ~CLogWriter();
  CLogWriter(const CLogWriter&) = delete;
  CLogWriter& operator=(const CLogWriter&) = delete;

  // Takes the line in every case; false when the queue was full and the line was dropped.
  bool Enqueue(std::string* line);
  // Writes every queued line with one write; nothing without a file.
  void Flush();

  bool HasFile() const { return fd_ >= 0; }
  size_t QueuedLines() const;

 private:
  struct Worker;
  void FlushLocked();

  mutable std::mutex lock_;
  std::deque<std::unique_ptr<std::string>> queue_;
  bool flushEachLine_;
  DWORD queueLimit_;
  int fd_ = -1;
  std::mutex writeLock_;  // one Flush writes at a time, so batches stay in order
  std::unique_ptr<Worker> worker_;
};

// The process's writer: made with its settings on the first call and destroyed at exit.
// Null once the process has begun to exit.
CLogWriter* GetLogWriter();

}  // namespace Utlo::Log
