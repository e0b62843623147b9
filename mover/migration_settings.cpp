/*
 * Loads the tool's settings from the local machine's registry, writes back the fields still
 * marked, and turns the command line into the flags word that decides pages and work. Reading
 * marks every field, so a caller that wants a partial write clears marks first and then sets what
 * it changes. One settings object serves the whole process; the switch parser and the product name
 * both draw on it. Messages pass through one replaceable shower, which the program launcher also
 * uses for its failures.
 */
#include "mover/migration_settings.h"

#include "platform/win/ascii.h"
#include "platform/win/process.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

namespace mover {
namespace {

constexpr const char* kShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// A missing key, another type or another size all end in def. v is put back to def because the
// query may already have filled it: the text "ab" takes three bytes with its terminator and fits
// the four-byte buffer. The field is marked even when def was used.
void ReadDword(const char* keyPath, const char* name, DWORD def, Setting<DWORD>& f) {
  pel::CUniqueHKey key;
  DWORD v = def, type = 0, size = sizeof v;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS ||
      RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof v)
    v = def;
  f.Set(v);
}

// At most 260 bytes with the terminator; a trailing '\' is added to a non-empty text.
void ReadString(const char* keyPath, const char* name, Setting<std::string>& f) {
  pel::CUniqueHKey key;
  char buf[260] = {};
  DWORD type = 0, size = sizeof buf;
  std::string v;
  // The last byte read must be the terminator, so an unterminated or longer value counts as
  // missing and gives an empty text. strnlen then cuts at the first null inside the data.
  // REG_EXPAND_SZ texts are taken as stored, without expansion.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.put()) == ERROR_SUCCESS &&
      RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size <= sizeof buf && buf[size - 1] == 0)
    v.assign(buf, strnlen(buf, size));
  // A folder ends with a separator: '/' for a path written with them, else '\'.
  if (!v.empty() && v.back() != '\\' && v.back() != '/') v += v.find('/') != std::string::npos ? '/' : '\\';
  // So "C:\Video" is kept as "C:\Video\" and "/srv/video" as "/srv/video/"; an empty text stays
  // empty, which the storage page takes as not configured.
  f.Set(v);
}

void WriteDword(const char* keyPath, const char* name, const Setting<DWORD>& f) {
  if (!f.isSet) return;
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&f.value), sizeof f.value);
}

void WriteString(const char* keyPath, const char* name, const Setting<std::string>& f) {
  if (!f.isSet) return;
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size counts the terminator, which ReadString demands when it reads the value again.
  RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(f.value.c_str()),
                 static_cast<DWORD>(f.value.size() + 1));
}

MessageShower& Shower() {
  static MessageShower shower;
  return shower;
}

}  // namespace

MigrationSettings& MigrationSettings::Instance() {
  // Built on the first call together with a first registry read, and never deleted, so references
  // to it hold until the process ends.
  static MigrationSettings* settings = [] {
    auto* s = new MigrationSettings();
    s->Exchange(false);
    return s;
  }();
  return *settings;
}

void MigrationSettings::Exchange(bool write) {
  using namespace pel::reg;
  const auto name = [](const RegValue& value, int i) { return ValueName(value, static_cast<unsigned>(i)); };
  if (!write) {
    ReadString(kShellFolders, "Common AppData", CommonAppData);
    ReadDword(kMachineFlag1.key, kMachineFlag1.name, kMachineFlag1.numberDefault, flag1);
    ReadDword(kMachineFlag2.key, kMachineFlag2.name, kMachineFlag2.numberDefault, flag2);
    ReadString(kInstallPath.key, kInstallPath.name, InstallPath);
    ReadString(kVideoFilePath.key, kVideoFilePath.name, VideoFilePath);
    ReadDword(kVeru.key, kVeru.name, kVeru.numberDefault, Veru);
    for (int i = 0; i < 3; ++i) {
      // The first folder counts as enabled until the value says otherwise.
      ReadDword(kVideoStorageKey, name(kStorageEnable, i).c_str(), i == 0 ? 1 : kStorageEnable.numberDefault,
                Enable[i]);
      ReadDword(kVideoStorageKey, name(kStorageCapacity, i).c_str(), kStorageCapacity.numberDefault, Capacity[i]);
      ReadString(kVideoStorageKey, name(kStoragePath, i).c_str(), Path[i]);
    }
    return;
  }
  // Writing does not clear the marks: a second call writes the same fields again.
  WriteString(kShellFolders, "Common AppData", CommonAppData);
  WriteDword(kMachineFlag2.key, kMachineFlag2.name, flag2);
  WriteDword(kMachineFlag1.key, kMachineFlag1.name, flag1);
  WriteString(kInstallPath.key, kInstallPath.name, InstallPath);
  WriteString(kVideoFilePath.key, kVideoFilePath.name, VideoFilePath);
  WriteDword(kVeru.key, kVeru.name, Veru);
  for (int i = 0; i < 3; ++i) WriteDword(kVideoStorageKey, name(kStorageEnable, i).c_str(), Enable[i]);
  for (int i = 0; i < 3; ++i) WriteString(kVideoStorageKey, name(kStoragePath, i).c_str(), Path[i]);
  for (int i = 0; i < 3; ++i) WriteDword(kVideoStorageKey, name(kStorageCapacity, i).c_str(), Capacity[i]);
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    // A quote only switches the state and is dropped wherever it stands: a" b"c gives the one word
    // a bc. An unclosed quote runs to the end of the text, and only the space separates words.
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == ' ' && !quoted) break;
      word += c;
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

// Words without a leading '/' or '-' and unknown names are passed over; names match in any case.
// Bits add up: "/db /progress" gives 0x20001.
std::uint32_t ParseMigrationSwitches(const std::vector<std::string>& words) {
  static const std::pair<const char*, std::uint32_t> kBits[] = {
      {"ini", kFlagIni},          {"db", kFlagDb},         {"nomigrate", kFlagNoMigrate}, {"select", kFlagSelect},
      {"progress", kFlagProgress}, {"strage", kFlagStrage}, {"nofinbtn", kFlagNoFinBtn},   {"reg", kFlagReg}};
  std::uint32_t flags = 0;
  for (const std::string& w : words) {
    if (w.empty() || (w[0] != '/' && w[0] != '-')) continue;
    const std::string name = w.substr(1);
    // Both installer switches answer at once and drop the bits gathered before them. 0xC00E0000 is
    // kFlagInstaller, kFlagNoMigrate, kFlagProgress, kFlagStrage and kFlagNoFinBtn together.
    if (pel::AsciiEqualNoCase(name, "installer1")) return 0xC00E0000u;
    if (pel::AsciiEqualNoCase(name, "installer2")) {
      MigrationSettings& s = MigrationSettings::Instance();
      // None of the three results here has a bit of kPageMask, so RunMigrationTool opens no wizard
      // for them. The 0 is returned directly so that it does not turn into kDefaultFlags below.
      if (s.flag2.value == 1) return 0x40000001u;
      if (s.flag2.value == 2 && !s.VideoFilePath.value.empty()) return 0x40000002u;
      return 0;
    }
    for (const auto& [n, bit] : kBits)
      if (pel::AsciiEqualNoCase(name, n)) flags |= bit;
  }
  return flags ? flags : kDefaultFlags;
}

const std::string& ProductDisplayName() {
  static const std::string name = MigrationSettings::Instance().Veru.value != 0 ? "PELORIN Veru" : "PELORIN";
  return name;
}

void SetMessageShower(MessageShower shower) { Shower() = std::move(shower); }

void ShowToolMessage(const std::string& text, const std::string& caption, char icon) {
  if (Shower()) {
    Shower()(text, caption, icon);
    return;
  }
  // The cast gives null without an application object and also for a plain QCoreApplication, where
  // no widget may be made; the text then goes to stderr.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QMessageBox box(icon == 's' ? QMessageBox::Critical : QMessageBox::Warning, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

int LaunchWithShell(const char* file, const char* parameters, const char* folder) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "open";
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = folder;
  info.nShow = 1;
  // A null or empty name never reaches the shell; it is treated as SE_ERR_FNF, which is 2, and
  // gets the "file not found" text.
  const BOOL ok = file && *file ? ShellExecuteExA(&info) : FALSE;
  const int value = file && *file ? static_cast<int>(reinterpret_cast<INT_PTR>(info.hInstApp)) : SE_ERR_FNF;
  // ShellExecuteExA leaves a value above 32 in hInstApp on success. A failure value not listed
  // below, such as 26, is shown as "E-26 ".
  if (ok && value > 32) return 0;
  const char* text = nullptr;
  switch (value) {
    case 2: text = "指定されたファイルが見つかりません。"; break;
    case 3: text = "指定されたパスが見つかりません。"; break;
    case 5: text = "ファイルアクセスが拒否されました。"; break;
    case 8: text = "メモリ不足です。"; break;
    case 27: text = "ファイル関連付けが完全ではないか無効です。"; break;
    case 31: text = "ファイル関連付けが不明です。"; break;
    case 32: text = "DLLが見つかりません。"; break;
    default: break;
  }
  if (text) {
    ShowToolMessage(text, "", 'w');
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "E-%d ", value);
    ShowToolMessage(buf, "警告", 'w');
  }
  return -1;
}

}  // namespace mover
