#include "installaid/file_ops.h"

#include "platform/win/process.h"

#include <QApplication>
#include <QMessageBox>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

namespace installaid {
namespace {

constexpr const char* kBuyHint = "弊社サイトから購入方法をご確認ください。";
constexpr size_t kProcessLimit = 1024, kModuleLimit = 1024;

WarningBox& Box() {
  static WarningBox box;
  return box;
}

}  // namespace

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
