#include "installaid/file_ops.h"

#include "platform/win/process.h"
#include "platform/win/trace.h"

#include <QApplication>
#include <QMessageBox>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

PEL_TRACE_CHANNEL(installaid);

namespace installaid {
namespace {

constexpr const char* kBuyHint = "弊社サイトから購入方法をご確認ください。";
constexpr size_t kProcessLimit = 1024, kModuleLimit = 1024;

WarningBox& Box() {
  static WarningBox box;
  return box;
}

// Copies source to a new file beside target, then renames it onto target: the target
// holds either its old bytes or all of the source's.
bool CopyOnto(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    errno = EINVAL;
    return false;
  }
  const std::string part = target + ".moving-" + std::to_string(::getpid());
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  const int err = errno;
  ok = ok && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  ok = ok && ::rename(part.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int why = errno ? errno : err;
    ::unlink(part.c_str());
    errno = why;
  }
  return ok;
}

}  // namespace

bool MoveFileIntoPlace(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return false;
  struct stat from{}, to{};
  if (::lstat(source.c_str(), &from) != 0) {
    PEL_TRACE(installaid, "move %s -> %s: %s (the target is kept)", source.c_str(), target.c_str(),
              std::strerror(errno));
    return false;
  }
  if (S_ISDIR(from.st_mode)) {
    PEL_TRACE(installaid, "move %s -> %s: the source is a folder", source.c_str(), target.c_str());
    return false;
  }
  if (::stat(target.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
    // The source is the target already (another spelling of its path, or another link
    // to it): it is in place, and removing either name could lose it.
    return true;
  }
  // rename replaces the target in one step: it is never missing meanwhile.
  if (::rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) {
    PEL_TRACE(installaid, "move %s -> %s: %s", source.c_str(), target.c_str(), std::strerror(errno));
    return false;
  }
  // Another file system: the copy is complete at the target before the source goes.
  if (!CopyOnto(source, target)) {
    PEL_TRACE(installaid, "copy %s -> %s: %s (the target is kept)", source.c_str(), target.c_str(),
              std::strerror(errno));
    return false;
  }
  if (::unlink(source.c_str()) != 0)
    PEL_TRACE(installaid, "moved %s -> %s, but the source stays: %s", source.c_str(), target.c_str(),
              std::strerror(errno));
  return true;
}

std::string OpenFailureText(int value) {
  const char* reason = nullptr;
  switch (value) {
    case 2: reason = "指定されたファイルが見つかりません。"; break;
    case 3: reason = "指定されたパスが見つかりません。"; break;
    case 5: reason = "ファイルアクセスが拒否されました。"; break;
    case 8: reason = "メモリ不足です。"; break;
    case 27: reason = "ファイル関連付けが完全ではないか無効です。"; break;
    case 31: reason = "ファイル関連付けが不明です。"; break;
    case 32: reason = "DLLが見つかりません。"; break;
    default: break;
  }
  if (reason) return std::string(reason) + "\n" + kBuyHint;
  char buf[32];
  std::snprintf(buf, sizeof buf, "E-%d ", value);
  return buf + std::string(kBuyHint);
}

void SetWarningBox(WarningBox box) { Box() = std::move(box); }

void ShowWarning(HWND owner, const std::string& text) {
  const std::string title = "警告";
  if (Box()) {
    Box()(owner, text, title);
    return;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

bool OpenWithShell(HWND owner, const char* file, const char* parameters, const char* folder) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = "open";
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = folder;
  info.nShow = 1;  // SW_SHOWNORMAL
  const bool named = file && *file;
  const BOOL ok = named ? ShellExecuteExA(&info) : FALSE;
  const int value = named ? static_cast<int>(reinterpret_cast<INT_PTR>(info.hInstApp)) : SE_ERR_FNF;
  if (ok && value > 32) return true;
  ShowWarning(owner, OpenFailureText(value));
  return false;
}

int VolumeKindForFsType(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x5346544Eul:  // ntfs
    case 0x7366746Eul:  // ntfs3
      return 1;
    case 0x4D44ul:  // msdos / vfat
      return 2;
    default:
      return -2;
  }
}

unsigned FindProcessUsingFile(const std::string& path) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  unsigned found = 0;
  size_t processes = 0;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (!end || *end != 0 || pid == 0) continue;
    if (++processes > kProcessLimit) break;
    std::ifstream maps(std::string("/proc/") + e->d_name + "/maps");
    if (!maps) continue;  // a process this user may not read
    std::set<std::string> modules;
    for (std::string line; std::getline(maps, line) && modules.size() < kModuleLimit;) {
      const size_t slash = line.find('/');
      if (slash == std::string::npos) continue;
      std::string file = line.substr(slash);
      modules.insert(file);
      if (file == path) {
        found = static_cast<unsigned>(pid);
        break;
      }
    }
    if (found) break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace installaid
