#include "setup/pelsetup_run.h"

#include "interface/pel_arbiter_ids.h"
#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "setup/station_table.h"
#include "setup/tuner_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

PEL_TRACE_CHANNEL(pelsetup);

namespace pelsetup {
namespace {

DWORD g_logMode = 0;

SetupBoxShower& Shower() {
  static SetupBoxShower shower;
  return shower;
}

std::optional<std::string>& CachedDisplayName() {
  static std::optional<std::string> name;
  return name;
}


}  // namespace

// ---- Log ----

std::filesystem::path SetupLogPath() { return pel::FolderPath(pel::Folder::CommonAppData) / "Pelsetup.log"; }

void ReadSetupLogMode() {
  CSetupRegKey key;
  const pel::reg::RegSetting& mode = pel::reg::kPelsetupLogMode;
  g_logMode = key.Open(HKEY_LOCAL_MACHINE, mode.key, KEY_READ) == ERROR_SUCCESS
                  ? key.QueryDWORDOr(mode.name, mode.numberDefault)
                  : mode.numberDefault;
}

void SetSetupLogMode(DWORD mode) { g_logMode = mode; }

void WriteSetupLog(const char* format, ...) {
  if (g_logMode == 0) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // At most 511 bytes of the machine's code page, never half a character.
  std::string line(pel::CutToCp932Bytes(std::string_view(buffer, std::strlen(buffer)), 511));
  line += '\n';
  const std::filesystem::path path = SetupLogPath();
  pel::EnsureDirectory(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    PEL_TRACE(pelsetup, "log line dropped: cannot open %s", path.c_str());
    return;
  }
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

// ---- Message boxes ----

void SetSetupBoxShower(SetupBoxShower shower) { Shower() = std::move(shower); }

void ShowSetupBox(const SetupBox& box) {
  if (Shower()) {
    Shower()(box);
    return;
  }
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
    return;
  }
  QMessageBox m(box.icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                QString::fromStdString(box.caption), QString::fromStdString(box.text), QMessageBox::Ok, box.owner);
  if (box.topmost) m.setWindowFlag(Qt::WindowStaysOnTopHint);
  m.exec();
}

// ---- Programs, folders, edition ----

int RunProgram(const std::string& path) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "open";
  info.lpFile = path.c_str();
  info.nShow = 1;
  const BOOL ok = !path.empty() && ShellExecuteExA(&info);
  const DWORD error = path.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
  const int value = path.empty() ? SE_ERR_FNF : static_cast<int>(reinterpret_cast<INT_PTR>(info.hInstApp));
  if (ok && value > 32) return 0;
  SetupBox box;
  box.icon = BoxIcon::Warning;
  box.topmost = true;
  switch (value) {
    case 2: box.text = "指定されたファイルが見つかりません。"; break;
    case 3: box.text = "指定されたパスが見つかりません。"; break;
    case 5: box.text = "ファイルアクセスが拒否されました。"; break;
    case 8: box.text = "メモリ不足です。"; break;
    case 27: box.text = "ファイル関連付けが完全ではないか無効です。"; break;
    case 31: box.text = "ファイル関連付けが不明です。"; break;
    case 32: box.text = "DLLが見つかりません。"; break;
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "E-%d ", value);
      box.text = text;
      box.caption = "警告";
    }
  }
  PEL_TRACE(pelsetup, "cannot start %s: shell result %d", path.c_str(), value);
  ShowSetupBox(box);
  // The caller logs the system's code of the failed start, not the box's.
  SetLastError(error);
  return -1;
}

std::string GetInstallFolder() { return pel::WithTrailingSeparator(GetInstallPathValue()); }

std::string GetInstallPathValue() { return pel::InstallFolder().string(); }

std::string JoinInstallPath(std::string_view folder, std::string_view name) {
  // The stored value may end in a separator or not; the name is written with '\'.
  return pel::PathJoin(folder, name);
}

bool IsNamedMutexFree(const char* name) {
  HANDLE h = CreateMutexA(nullptr, FALSE, name);
  const bool existed = h == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
  if (h) CloseHandle(h);
  return !existed;
}

DWORD IsVeruEdition() {
  // The key is opened for reading and writing: one that only admits readers counts as
  // the plain edition.
  pel::CUniqueHKey raw;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kVeru.key, 0, KEY_READ | KEY_WRITE, raw.put()) != ERROR_SUCCESS)
    return pel::reg::kVeru.numberDefault;
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExA(raw.get(), pel::reg::kVeru.name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return 0;
  return value;
}

const std::string& GetProductDisplayName() {
  auto& name = CachedDisplayName();
  if (!name) name = IsVeruEdition() != 0 ? "PELORIN Veru" : "PELORIN";
  return *name;
}

void ForgetProductDisplayName() { CachedDisplayName().reset(); }

// ---- Command line ----

bool HasStartViewerSwitch(std::string_view commandLine) {
  size_t i = 0;
  while (i < commandLine.size()) {
    while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    size_t end = i;
    while (end < commandLine.size() && commandLine[end] != ' ' && commandLine[end] != '\t') ++end;
    const std::string_view token = commandLine.substr(i, end - i);
    if (token == "/StartPELORIN" || token == "-StartPELORIN") return true;
    i = end;
  }
  return false;
}

// ---- Registry key wrapper ----

LSTATUS CSetupRegKey::Open(HKEY parent, const std::string& path, REGSAM access) {
  Close();
  if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
    return RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, access, nullptr, key_.put(), nullptr);
  return RegOpenKeyExA(parent, path.c_str(), 0, access, key_.put());
}

LSTATUS CSetupRegKey::Create(HKEY parent, const std::string& path, REGSAM access) {
  Close();
  return RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, access, nullptr, key_.put(), nullptr);
}

LSTATUS CSetupRegKey::SetString(const char* name, const std::string& text) {
  if (!key_) return ERROR_INVALID_HANDLE;
  return RegSetValueExA(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LSTATUS CSetupRegKey::SetDWORD(const char* name, DWORD value) {
  if (!key_) return ERROR_INVALID_HANDLE;
  return RegSetValueExA(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS CSetupRegKey::SetRaw(const char* name, const void* bytes, DWORD length) {
  if (!key_) return ERROR_INVALID_HANDLE;
  return RegSetValueExA(key_.get(), name, 0, REG_BINARY, static_cast<const BYTE*>(bytes), length);
}

LSTATUS CSetupRegKey::QueryString(const char* name, std::string& text, DWORD maxBytes, bool expand) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  DWORD type = 0, size = 0;
  LSTATUS e = RegQueryValueExA(key_.get(), name, nullptr, &type, nullptr, &size);
  if (e != ERROR_SUCCESS) return e;
  if (type != REG_SZ && !(type == REG_EXPAND_SZ && expand)) return ERROR_INVALID_DATA;
  if (size > maxBytes) return ERROR_MORE_DATA;
  std::string buffer(size, '\0');
  e = RegQueryValueExA(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (e != ERROR_SUCCESS) return e;
  buffer.resize(strnlen(buffer.data(), size));
  if (type == REG_EXPAND_SZ) {
    // %NAME% from the environment; an unknown name stays as written.
    std::string out;
    for (size_t i = 0; i < buffer.size();) {
      const size_t end = buffer[i] == '%' ? buffer.find('%', i + 1) : std::string::npos;
      if (end == std::string::npos) {
        out += buffer[i++];
        continue;
      }
      const std::string var = buffer.substr(i + 1, end - i - 1);
      const char* v = var.empty() ? nullptr : std::getenv(var.c_str());
      out += v ? std::string(v) : buffer.substr(i, end - i + 1);
      i = end + 1;
    }
    buffer = out;
  }
  text = std::move(buffer);
  return ERROR_SUCCESS;
}

std::string CSetupRegKey::QueryStringOr(const char* name, const std::string& def) const {
  std::string text;
  return QueryString(name, text, 512) == ERROR_SUCCESS ? text : def;
}

LSTATUS CSetupRegKey::QueryDWORD(const char* name, DWORD& value) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  DWORD v = 0, type = 0, size = sizeof v;
  const LSTATUS e = RegQueryValueExA(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  if (e == ERROR_MORE_DATA) return ERROR_FILE_NOT_FOUND;
  if (e != ERROR_SUCCESS) return e;
  if (type != REG_DWORD || size != sizeof v) return ERROR_FILE_NOT_FOUND;
  value = v;
  return ERROR_SUCCESS;
}

DWORD CSetupRegKey::QueryDWORDOr(const char* name, DWORD def) const {
  DWORD v = def;
  return QueryDWORD(name, v) == ERROR_SUCCESS ? v : def;
}

bool CSetupRegKey::ValueExists(const char* name) const {
  if (!key_) return false;
  DWORD type = 0, size = 0;
  return RegQueryValueExA(key_.get(), name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

LSTATUS CSetupRegKey::SetTyped(const char* name, const std::string& text, const std::string& typeName) {
  // The decimal value of a number text as the C runtime reads it: leading blanks, a sign,
  // digits up to the first other character; no digits give 0.
  auto number = [&] { return static_cast<DWORD>(std::strtoll(text.c_str(), nullptr, 10)); };
  if (pel::AsciiEqualNoCase(typeName, "REG_SZ")) return SetString(name, text);
  if (pel::AsciiEqualNoCase(typeName, "REG_DWORD")) return SetDWORD(name, number());
  if (pel::AsciiEqualNoCase(typeName, "REG_BINARY")) {
    const DWORD v = number();
    const BYTE bytes[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                           static_cast<BYTE>(v >> 24)};
    return SetRaw(name, bytes, sizeof bytes);
  }
  PEL_TRACE(pelsetup, "value %s not written: unknown type \"%s\"", name, typeName.c_str());
  return ERROR_INVALID_PARAMETER;
}

bool CSetupRegKey::KeyFails(HKEY parent, const std::string& path) {
  pel::CUniqueHKey key;
  return RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS;
}

LSTATUS CSetupRegKey::DeleteKey(HKEY parent, const std::string& path) {
  return RegDeleteKeyA(parent, path.c_str());
}

// ---- The run ----

namespace {

constexpr const char* kRule = "===========================================================";
using pel::reg::kRendererKey;
constexpr const char* kOverlayValue = pel::reg::kUseHardwareOverlay.name;
// The suite's programs in the install folder; here they carry no ".exe".
constexpr const char* kViewerProgram = "pelorin";
constexpr const char* kQuillonProgram = "QUILLON";

void RefuseStart(const std::string& text, const char* log) {
  ShowSetupBox({nullptr, text, kCaption, BoxIcon::Error, true});
  WriteSetupLog("%s", log);
}

}  // namespace

int RunPelsetup(std::string_view commandLine, const PelsetupRunHooks& hooks) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ReadSetupLogMode();
  const bool startViewer = HasStartViewerSwitch(commandLine);
  WriteSetupLog("%s", kRule);
  WriteSetupLog("Pelsetup 起動 [%s %s]", __DATE__, __TIME__);
  WriteSetupLog("引数: %s", startViewer ? "/StartPELORIN" : "");

  auto endRefused = [&] {
    if (SUCCEEDED(com)) CoUninitialize();
    return kExitRefused;
  };
  if (!IsNamedMutexFree(kViewerMutex)) {
    RefuseStart(GetProductDisplayName() + "関連アプリケーションが起動中です。",
                "PELORIN関連アプリケーションが起動中です。終了します。");
    return endRefused();
  }
  if (!IsNamedMutexFree(kConfigurationMutex)) {
    RefuseStart("チューナ設定が起動中です。", "チューナ設定が起動中です。終了します。");
    return endRefused();
  }
  // Its existence is the signal; nobody waits on it.
  HANDLE configuration = CreateMutexA(nullptr, FALSE, kConfigurationMutex);
  auto closeConfiguration = [&] {
    if (configuration) CloseHandle(configuration);
    configuration = nullptr;
  };

  auto dialog = std::make_unique<CTunerSettingsDialog>();
  if (FAILED(dialog->HoldAllTuners())) {
    RefuseStart(GetProductDisplayName() + "関連アプリケーションが起動中です。",
                "PELORIN関連アプリケーションが起動中です。終了します。");
    dialog.reset();
    closeConfiguration();
    return endRefused();
  }

  bool quillonStopped = false;
  if (HWND quillon = FindWindowA(nullptr, "QUILLON Window")) {
    SendMessageA(quillon, WM_COMMAND, 102, 0);
    quillonStopped = true;
    WriteSetupLog("Quillonを終了させました。");
  }

  // A value never written is restored as on, the renderer's own choice when it is missing.
  DWORD savedOverlay = 1;
  bool overlaySaved = false;
  {
    CSetupRegKey renderer;
    if (renderer.Create(HKEY_CURRENT_USER, kRendererKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
      savedOverlay = renderer.QueryDWORDOr(kOverlayValue, savedOverlay);
      overlaySaved = true;
      renderer.SetDWORD(kOverlayValue, 0);
    }
  }

  const int result = hooks.showDialog ? hooks.showDialog(*dialog) : dialog->DoModal(QApplication::activeWindow());
  closeConfiguration();

  if (overlaySaved) {
    CSetupRegKey renderer;
    if (renderer.Open(HKEY_CURRENT_USER, kRendererKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
      renderer.SetDWORD(kOverlayValue, savedOverlay);
  }

  const std::string folder = GetInstallFolder();
  if (startViewer) {
    if (HasNoPresetStations() || GetDeviceOrderCount() == 0) {
      WriteSetupLog("プリセットテーブルが定義されていない、またはデバイスオーダーが0なのでPELORINを起動しません。");
    } else {
      WriteSetupLog("PELORINを起動します。");
      if (RunProgram(JoinInstallPath(folder, kViewerProgram)) == -1) {
        const int error = static_cast<int>(GetLastError());
        ShowSetupBox({nullptr, GetProductDisplayName() + " の起動に失敗しました。", kCaption, BoxIcon::Warning, true});
        WriteSetupLog("PELORINの起動に失敗。%d", error);
      }
    }
  } else if (quillonStopped) {
    WriteSetupLog("Quillonを再度起動させます。");
    // The manager told to quit may still be saving its tables; one started meanwhile
    // would find it and end at once. Its window goes when it has ended (at most 15 s).
    for (int i = 0; i < 300 && FindWindowA(nullptr, "QUILLON Window"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (RunProgram(JoinInstallPath(folder, kQuillonProgram)) == -1) {
      const int error = static_cast<int>(GetLastError());
      ShowSetupBox({nullptr, "Quillon起動に失敗しました。", kCaption, BoxIcon::Warning, true});
      WriteSetupLog("Quillonの起動に失敗。%d", error);
    }
  }

  WriteSetupLog("Pelsetup 正常終了");
  WriteSetupLog("%s", kRule);
  // The arbiter object goes with the dialog object, and with it every tuner held; that
  // is a COM call, so it comes before the thread leaves COM.
  dialog.reset();
  closeConfiguration();
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

void RegisterPelsetupRuntime() {
  static const bool done = [] {
    const HRESULT filters = pel::RegisterSystemFilters();
    if (FAILED(filters))
      PEL_TRACE(pelsetup, "system filters not registered [%08X]", static_cast<unsigned>(filters));
    if (!pel::arbiter::RegisterPelArbiterForClients())
      PEL_TRACE(pelsetup, "the arbitration server is not registered");
    return true;
  }();
  (void)done;
}

}  // namespace pelsetup
