#include "platform/win/loop/window_table.h"

#include "platform/win/ascii.h"
#include "platform/win/hresult.h"
#include "platform/win/messages.h"
#include "platform/win/paths.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace pel::loop {
namespace {

constexpr std::string_view kWindowPrefix = "wnd-";
constexpr std::string_view kHeader = "PELWND1";

std::string HandleText(HWND hwnd) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%016llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return buf;
}

// Header line "PELWND1 <tid> <pid> <class length> <title length>", then the two texts.
std::string Serialize(const WindowInfo& info) {
  std::string s = std::string(kHeader) + " " + std::to_string(info.tid) + " " +
                  std::to_string(info.pid) + " " + std::to_string(info.className.size()) + " " +
                  std::to_string(info.title.size()) + "\n";
  s += info.className;
  s += info.title;
  return s;
}

template <typename T>
bool ParseNumber(std::string_view& s, T* out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (ec != std::errc() || p == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  return true;
}

bool Parse(std::string_view s, WindowInfo* info) {
  const auto eol = s.find('\n');
  if (eol == std::string_view::npos || s.substr(0, kHeader.size()) != kHeader) return false;
  std::string_view head = s.substr(kHeader.size(), eol - kHeader.size());
  std::size_t classLen = 0;
  std::size_t titleLen = 0;
  if (!ParseNumber(head, &info->tid) || !ParseNumber(head, &info->pid) ||
      !ParseNumber(head, &classLen) || !ParseNumber(head, &titleLen)) {
    return false;
  }
  if (classLen > kMaxWindowText || titleLen > kMaxWindowText) return false;
  const std::string_view body = s.substr(eol + 1);
  if (body.size() != classLen + titleLen) return false;
  info->className.assign(body.substr(0, classLen));
  info->title.assign(body.substr(classLen));
  return true;
}

bool WriteAll(int fd, const std::string& s) {
  if (::ftruncate(fd, 0) != 0) return false;
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::pwrite(fd, s.data() + done, s.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string* s, std::size_t limit) {
  s->clear();
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof(buf), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    s->append(buf, static_cast<std::size_t>(n));
    at += n;
    if (s->size() > limit) return false;
  }
}

// Reads one window file; removes it when its owner has gone.
bool ReadWindowFile(const fs::path& path, WindowInfo* info) {
  const pel::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) {
    // Nobody holds it: the window's process ended without removing it.
    ::unlink(path.c_str());
    return false;
  }
  std::string text;
  return ReadAll(fd.Get(), &text, 2 * kMaxWindowText + 128) && Parse(text, info);
}

bool ParseHandleName(std::string_view name, HWND* hwnd) {
  if (name.substr(0, kWindowPrefix.size()) != kWindowPrefix) return false;
  name.remove_prefix(kWindowPrefix.size());
  if (name.size() != 16) return false;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), v, 16);
  if (ec != std::errc() || p != name.data() + name.size() || v == 0) return false;
  *hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
  return true;
}

fs::path WindowPath(HWND hwnd) {
  return pel::FolderPath(pel::Folder::Runtime) / (std::string(kWindowPrefix) + HandleText(hwnd));
}

}  // namespace

HWND AllocateWindowHandle(DWORD* error) {
  const fs::path dir = pel::EnsureFolderPath(pel::Folder::Runtime);
  if (dir.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  pel::CUniqueFd fd(::open((dir / "window-handles").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || ::flock(fd.Get(), LOCK_EX) != 0) {
    *error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  // The last handle given, as four bytes; an empty or damaged counter starts again below
  // the living windows' handles, which the check below skips.
  std::uint32_t last = 0;
  if (::pread(fd.Get(), &last, sizeof(last), 0) != static_cast<ssize_t>(sizeof(last))) last = 0;
  std::uint32_t next = last;
  for (std::uint32_t tries = 0;; ++tries) {
    next = next < kFirstWindowHandle || next >= kLastWindowHandle ? kFirstWindowHandle : (next + 2) & ~1u;
    const HWND candidate = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(next));
    std::error_code ec;
    if (!fs::exists(WindowPath(candidate), ec)) break;
    WindowInfo alive;
    if (!ReadWindowFile(WindowPath(candidate), &alive)) break;  // left over: removed now
    if (tries > 1'000'000) {
      *error = ERROR_NOT_ENOUGH_QUOTA;
      return nullptr;
    }
  }
  if (::pwrite(fd.Get(), &next, sizeof(next), 0) != static_cast<ssize_t>(sizeof(next))) {
    *error = ERROR_WRITE_FAULT;
    return nullptr;
  }
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(next));
}

int PublishWindow(const WindowInfo& info, DWORD* error) {
  const fs::path dir = pel::EnsureFolderPath(pel::Folder::Runtime);
  if (dir.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return -1;
  }
  const std::string name = std::string(kWindowPrefix) + HandleText(info.hwnd);
  // Written under a name finders ignore, locked, then renamed: a finder never sees an
  // entry that is not yet held.
  const fs::path temp = dir / ("tmp-" + name);
  pel::CUniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }
  if (::flock(fd.Get(), LOCK_EX) != 0 || !WriteAll(fd.Get(), Serialize(info)) ||
      ::rename(temp.c_str(), (dir / name).c_str()) != 0) {
    *error = Win32ErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return -1;
  }
  return fd.Release();  // held by the window until UnpublishWindow
}

bool UpdateWindow(int fd, const WindowInfo& info) { return WriteAll(fd, Serialize(info)); }

void UnpublishWindow(HWND hwnd, int fd) {
  const pel::CUniqueFd held(fd);
  ::unlink(WindowPath(hwnd).c_str());
}

bool LookupWindow(HWND hwnd, WindowInfo* info) {
  if (hwnd == nullptr) return false;
  if (!ReadWindowFile(WindowPath(hwnd), info)) return false;
  info->hwnd = hwnd;
  return true;
}

std::vector<WindowInfo> ListWindows() {
  std::vector<WindowInfo> out;
  std::error_code ec;
  fs::directory_iterator it(pel::FolderPath(pel::Folder::Runtime), ec);
  if (ec) return out;
  for (const auto& entry : it) {
    HWND hwnd = nullptr;
    if (!ParseHandleName(entry.path().filename().string(), &hwnd)) continue;
    WindowInfo info;
    if (!ReadWindowFile(entry.path(), &info)) continue;
    info.hwnd = hwnd;
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const WindowInfo& a, const WindowInfo& b) {
    return reinterpret_cast<std::uintptr_t>(a.hwnd) < reinterpret_cast<std::uintptr_t>(b.hwnd);
  });
  return out;
}

UINT RegisterMessageName(std::string_view name, DWORD* error) {
  if (name.empty() || name.size() > 255 || name.find('\n') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    *error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  static std::mutex cacheMutex;
  static std::map<std::string, UINT>* cache = new std::map<std::string, UINT>;
  const std::string key = pel::AsciiLower(name);
  std::lock_guard guard(cacheMutex);
  if (auto it = cache->find(key); it != cache->end()) return it->second;

  const fs::path dir = pel::EnsureFolderPath(pel::Folder::Runtime);
  if (dir.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return 0;
  }
  const fs::path path = dir / "window-messages";
  const pel::CUniqueFd table(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  const int fd = table.Get();
  if (!table) {
    *error = Win32ErrorFromErrno(errno);
    return 0;
  }
  if (::flock(fd, LOCK_EX) != 0) {
    *error = Win32ErrorFromErrno(errno);
    return 0;
  }
  // Lines "<number in hex> <name>"; names compare without case.
  std::string text;
  constexpr std::size_t kTableLimit = (kRegisteredMessageLast - kRegisteredMessageFirst + 1) * 264;
  if (!ReadAll(fd, &text, kTableLimit)) {
    *error = ERROR_INVALID_DATA;
    return 0;
  }
  // A damaged line (a crash in the middle of a write) is skipped, never dropped: numbers
  // that other processes already hold stay taken.
  UINT highest = kRegisteredMessageFirst - 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    pos = eol + 1;
    UINT number = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), number, 16);
    if (ec != std::errc() || p == line.data() + line.size() || *p != ' ') continue;
    if (number < kRegisteredMessageFirst || number > kRegisteredMessageLast) continue;
    highest = std::max(highest, number);
    const std::string_view entry = line.substr(static_cast<std::size_t>(p - line.data()) + 1);
    if (pel::AsciiEqualNoCase(entry, name)) {
      (*cache)[key] = number;
      return number;
    }
  }
  if (highest >= kRegisteredMessageLast) {
    *error = ERROR_NOT_ENOUGH_QUOTA;
    return 0;
  }
  const UINT number = highest + 1;
  char head[16];
  std::snprintf(head, sizeof(head), "%04X ", number);
  std::string line = head + std::string(name) + "\n";
  if (!text.empty() && text.back() != '\n') line.insert(0, "\n");  // ends a cut line
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < line.size()) {
    const ssize_t n = ::pwrite(fd, line.data() + done, line.size() - done,
                               static_cast<off_t>(text.size() + done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (!ok) {
    *error = ERROR_WRITE_FAULT;
    return 0;
  }
  (*cache)[key] = number;
  return number;
}

}  // namespace pel::loop
