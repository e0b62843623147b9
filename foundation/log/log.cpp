/*
 * Turns log calls into time-stamped lines, queues them in memory and lets a worker thread write
 * them to a file in batches. An entry passes the category test in Emit, gets its time in
 * WriteEntry and reaches the queue through WriteText, which creates the writer on first use. Flush
 * empties the queue on each timer tick and once more at shutdown. The write lock is taken before
 * the queue lock, and a shared lock around both keeps the exit step from deleting the writer while
 * a thread is logging.
 */
#include "foundation/log/log.h"

#include "platform/win/kernel_objects.h"
#include "platform/win/paths.h"
#include "platform/win/thread_id.h"
#include "platform/win/threads.h"
#include "platform/win/win_time.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Utlo::Log {

namespace {

constexpr DWORD kQueueLimit = 5000;
constexpr size_t kBatchReserve = 0x20000;
constexpr DWORD kShutdownWaitMs = 10000;

// Formats into a buffer of kMaxText + 1 characters; an over-long result is cut, a failed
// one is empty, a null format gives an empty text.
std::string FormatText(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  char buffer[kMaxText + 1];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return std::string();
  // vsnprintf returns the length the full text needs, not what it stored. If kMaxText were 10, a
  // text of 15 characters would give n = 15 with 10 stored, and the minimum keeps those 10.
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), kMaxText));
}

// Text of an entry and, when the category asks for it, the same text for the debugger.
void Emit(DWORD category, DWORD id, bool withHr, HRESULT hr, const char* format, va_list args) {
  if ((category & GetLoggingFlags()) != 0) {
    // Formatting uses up a va_list, and both blocks of this function may need the arguments, so
    // each one formats from its own copy.
    va_list copy;
    va_copy(copy, args);
    const std::string text = FormatText(format, copy);
    va_end(copy);
    if (withHr)
      WriteEntry(hr, category, id, text.c_str());
    else
      WriteEntry(category, id, text.c_str());
  }
  // This depends on the category bit alone, so an entry can reach the debugger while the logging
  // flags keep it out of the file.
  if ((category & kCategoryDebugger) != 0 && format != nullptr) {
    va_list copy;
    va_copy(copy, args);
    const std::string text = FormatText(format, copy);
    va_end(copy);
    DebugPrint(text.c_str());
  }
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may take only part of the data: if 60 of 100 bytes go out, the next round starts at
    // byte 60 with 40 left. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates the log file afresh, mode 0600, never through a symbolic link: a name that is
// taken (by an old log or by anything planted there) is removed first, and the create
// itself insists on a new file.
int CreateLogFile(const std::string& path) {
  // Another process may take the name again between the unlink and the next open, hence several
  // attempts. A directory under that name is left alone and ends the attempt.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -1;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

// GetLocalTime for entry lines: the fields of one second are kept per thread, because the
// conversion to local time looks at the zone file on every call.
void LineTime(SYSTEMTIME* st) {
  thread_local time_t cachedSecond = -1;
  thread_local SYSTEMTIME cached{};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != cachedSecond) {
    GetLocalTime(&cached);
    cachedSecond = now.tv_sec;
    // GetLocalTime read the clock again; when a second passed in between, its fields win
    timespec again{};
    clock_gettime(CLOCK_REALTIME, &again);
    // The cached fields may now belong to the second after now, so the cache is marked stale and
    // the next call converts again.
    if (again.tv_sec != now.tv_sec) cachedSecond = -1;
  }
  *st = cached;
  st->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string FormatEntryLine(const SYSTEMTIME& st, DWORD category, DWORD id, const char* text, bool withHr,
                            HRESULT hr) {
  char head[96];
  // The category is padded to 8 characters including its prefix and the id to 8 digits: 0x10 and
  // 42 give "0x000010" and "00000042".
  const int headLen = std::snprintf(head, sizeof head, "%02d/%02d/%02d %02d:%02d:%02d.%03d\t%#08x\t%08d\t", st.wYear,
                                    st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds,
                                    static_cast<unsigned>(category), static_cast<int>(id));
  char tail[48];
  const int tailLen = withHr ? std::snprintf(tail, sizeof tail, "\thr[%#x]\r\n", static_cast<unsigned>(hr))
                             : std::snprintf(tail, sizeof tail, "\r\n");
  std::string line(head, static_cast<size_t>(headLen));
  // Head and tail are set aside first, so only the body is cut and the hr and line end survive.
  // With a 42-character head, the tail for hr 0x80004005 takes 17 and leaves kMaxText - 59 for the
  // text. kMaxText must exceed head and tail together, or this unsigned difference wraps.
  const size_t room = kMaxText - line.size() - static_cast<size_t>(tailLen);
  const std::string_view body = text != nullptr ? std::string_view(text) : std::string_view();
  line.append(body.substr(0, room));
  line.append(tail, static_cast<size_t>(tailLen));
  return line;
}

void LogPrintf(DWORD category, DWORD id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(category, id, false, S_OK, format, args);
  va_end(args);
}

void LogResult(bool failed, DWORD category, DWORD id, const char* format, ...) {
  if (!failed) return;
  va_list args;
  va_start(args, format);
  Emit(category, id, false, S_OK, format, args);
  va_end(args);
}

void LogHResult(HRESULT hr, DWORD category, DWORD id, const char* format, ...) {
  // Success codes other than S_OK, such as S_FALSE (1), are not negative and so are not logged
  // either.
  if (hr >= 0) return;
  va_list args;
  va_start(args, format);
  Emit(category, id, true, hr, format, args);
  va_end(args);
}

void WriteEntry(DWORD category, DWORD id, const char* text) {
  SYSTEMTIME st{};
  LineTime(&st);
  WriteText(FormatEntryLine(st, category, id, text, false, S_OK).c_str());
}

void WriteEntry(HRESULT hr, DWORD category, DWORD id, const char* text) {
  SYSTEMTIME st{};
  LineTime(&st);
  WriteText(FormatEntryLine(st, category, id, text, true, hr).c_str());
}

void DebugPrint(const char* text) {
  SYSTEMTIME st{};
  LineTime(&st);
  char line[kMaxText + 1];
  int n = std::snprintf(line, sizeof line, "%02d/%02d/%02d %02d:%02d:%02d.%03d\t%s\n", st.wYear, st.wMonth, st.wDay,
                        st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, text != nullptr ? text : "");
  if (n < 0) return;
  n = std::min<int>(n, static_cast<int>(kMaxText));
  WriteAll(STDERR_FILENO, line, static_cast<size_t>(n));
}

void MakeLogFileName(std::string& name, bool perRun) {
  char folder[260];
  const DWORD n = GetTempPathA(sizeof folder, folder);
  // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; both
  // cases fall back to /tmp/.
  std::string dir = (n == 0 || n >= sizeof folder) ? std::string("/tmp/") : std::string(folder, n);
  if (!perRun) {
    name = dir + "pelorin.log";
    return;
  }
  SYSTEMTIME st{};
  GetLocalTime(&st);
  char base[96];
  std::snprintf(base, sizeof base, "pelorin_%04d%02d%02d_%02d%02d%02d_%d", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, static_cast<int>(GetCurrentThreadId()));
  name = dir + base + ".log";
  // A taken name gets (2), then (3) and so on up to (999). If that is taken as well, it is kept,
  // and CreateLogFile replaces the old file.
  for (int i = 2; FileExists(name) && i <= 999; ++i) {
    char numbered[128];
    std::snprintf(numbered, sizeof numbered, "%s(%d)", base, i);
    name = dir + numbered + ".log";
  }
}

// --- writer ---------------------------------------------------------------

struct CLogWriter::Worker {
  pel::CWorkerThread thread;
  HANDLE timer = nullptr;
};

CLogWriter::CLogWriter(const char* fileName, DWORD periodMs, bool flushEachLine, DWORD queueLimit)
    : flushEachLine_(flushEachLine), queueLimit_(queueLimit) {
  if (fileName == nullptr || *fileName == '\0') return;
  fd_ = CreateLogFile(fileName);
  if (fd_ < 0) return;
  worker_ = std::make_unique<Worker>();
  worker_->timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  if (worker_->timer == nullptr) return;  // no batches then; the last Flush writes everything
  LARGE_INTEGER due{};
  // A negative due time is relative and counted in units of 100 ns, so a period of 1000 ms gives
  // -10000000.
  due.QuadPart = -static_cast<LONGLONG>(periodMs) * 10000;
  SetWaitableTimer(worker_->timer, &due, static_cast<LONG>(periodMs), nullptr, nullptr, FALSE);
  HANDLE timer = worker_->timer;
  worker_->thread.Start([this, timer](pel::CWorkerThread& self) {
    // When both handles are signalled the wait reports the lower index, so a stop request wins
    // over a timer tick. A failed wait ends the loop too.
    const HANDLE waits[2] = {self.StopEvent(), timer};
    for (;;) {
      const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (r != WAIT_OBJECT_0 + 1) break;
      Flush();
    }
    return 0u;
  });
}

CLogWriter::~CLogWriter() {
  if (worker_) {
    // The order matters: the thread is stopped before the last Flush, which picks up the lines
    // queued since the last batch, and the timer and file are closed only after that.
    if (worker_->timer != nullptr) CancelWaitableTimer(worker_->timer);
    worker_->thread.RequestStop();
    worker_->thread.Join(kShutdownWaitMs);
  }
  Flush();
  if (worker_ && worker_->timer != nullptr) CloseHandle(worker_->timer);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

size_t CLogWriter::QueuedLines() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

bool CLogWriter::Enqueue(std::string* line) {
  // Ownership is taken at once, so a line refused by a full queue is freed on return. The newest
  // line is the one lost; those already queued stay.
  std::unique_ptr<std::string> owned(line);
  if (flushEachLine_) {
    // The write lock comes first, as in Flush, so the two never wait for each other.
    std::lock_guard<std::mutex> w(writeLock_);
    std::lock_guard<std::mutex> g(lock_);
    if (queue_.size() >= queueLimit_) return false;
    queue_.push_back(std::move(owned));
    FlushLocked();
    return true;
  }
  std::lock_guard<std::mutex> g(lock_);
  if (queue_.size() >= queueLimit_) return false;
  queue_.push_back(std::move(owned));
  return true;
}

// Both locks held: writes the whole queue.
void CLogWriter::FlushLocked() {
  if (fd_ < 0) return;
  std::string batch;
  for (auto& line : queue_) batch += *line;
  queue_.clear();
  WriteAll(fd_, batch.data(), batch.size());  // a failed write loses its batch
}

void CLogWriter::Flush() {
  std::lock_guard<std::mutex> w(writeLock_);
  if (fd_ < 0) return;
  std::string batch;
  batch.reserve(kBatchReserve);
  for (;;) {
    std::unique_ptr<std::string> line;
    {
      // The queue lock is held for one line at a time and never during the write, so logging
      // threads do not wait for the disk. writeLock_, held throughout, keeps batches from two
      // callers in queue order.
      std::lock_guard<std::mutex> g(lock_);
      if (queue_.empty()) break;
      line = std::move(queue_.front());
      queue_.pop_front();
    }
    batch += *line;
  }
  if (!batch.empty()) WriteAll(fd_, batch.data(), batch.size());
}

namespace {

std::shared_mutex g_lifeLock;  // writers log under the shared side; exit takes it whole
CLogSettings* g_settings = nullptr;
CLogWriter* g_writer = nullptr;
bool g_gone = false;

void DestroyLogWriter() {
  // Waits until no thread is inside Enqueue. Deleting the writer then writes the remaining lines,
  // and g_gone makes later requests for it return null.
  std::unique_lock<std::shared_mutex> g(g_lifeLock);
  delete g_writer;
  g_writer = nullptr;
  delete g_settings;
  g_settings = nullptr;
  g_gone = true;
}

CLogWriter* GetLogWriterUnlocked() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* settings = new CLogSettings;
    // Read once: the file name and the flush mode stay fixed for the run, even if the flags change
    // later.
    const DWORD flags = GetLoggingFlags();
    if ((flags & kLogFile) != 0) MakeLogFileName(settings->fileName, (flags & kLogPerRunName) != 0);
    g_settings = settings;
    g_writer = new CLogWriter(settings->fileName.c_str(), settings->periodMs, (flags & kLogFlushEachLine) != 0,
                              kQueueLimit);
    std::atexit(DestroyLogWriter);
  });
  return g_gone ? nullptr : g_writer;
}

}  // namespace

CLogWriter* GetLogWriter() { return GetLogWriterUnlocked(); }

void WriteText(const char* text) {
  if ((GetLoggingFlags() & kLogFile) == 0) return;
  auto* line = new std::string(text != nullptr ? text : "");
  GetLogWriterUnlocked();  // made outside the shared lock: its creation registers the exit step
  std::shared_lock<std::shared_mutex> g(g_lifeLock);
  // The pointer is read again under the lock because the exit step may have run since the call
  // above; the line is then dropped. Otherwise Enqueue takes ownership of it.
  if (g_writer == nullptr) {
    delete line;
    return;
  }
  g_writer->Enqueue(line);
}

}  // namespace Utlo::Log
