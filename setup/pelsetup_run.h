// Pelsetup's frame: the run from process start to end around the tuner dialog (the
// exclusion against the viewer and a second configuration run, the tuners held at the
// arbitration server, QUILLON stopped, the hardware overlay switched off meanwhile, and
// at the end the viewer or QUILLON started), and the routines the whole program
// shares: the log, starting programs, the install folder, the edition's name, the
// registry key wrapper and the message boxes.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace pelsetup {

using pel::reg::kProductKey;
inline constexpr const char* kViewerMutex = "Global\\PELORINMUTEX";
inline constexpr const char* kConfigurationMutex = "Global\\PELORINMUTEX_CHCONFIG";
inline constexpr const char* kCaption = "チューナ設定";
inline constexpr int kExitRefused = -1;

// ---- Log ----
// The log file: "c:\Pelsetup.log" of the machine, which here is Pelsetup.log in the
// common application data folder.
std::filesystem::path SetupLogPath();
// Loads PelsetupLogMode (HKLM product key; 0 when missing or not a DWORD) as the log switch.
void ReadSetupLogMode();
// Sets the log switch directly (the start reads it with ReadSetupLogMode).
void SetSetupLogMode(DWORD mode);
// printf-style; while the switch is on, the text (at most 511 bytes, cut at a character
// boundary) and a line break are appended to the log at once. A log that cannot be opened
// drops the line.
void WriteSetupLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Message boxes ----
enum class BoxIcon { Error, Warning };
struct SetupBox {
  QWidget* owner = nullptr;  // null: no owner
  std::string text, caption;
  BoxIcon icon = BoxIcon::Error;
  bool topmost = false;
};
// Shows a box (modal, OK only). Tests replace the shower to see and answer the boxes.
using SetupBoxShower = std::function<void(const SetupBox&)>;
void SetSetupBoxShower(SetupBoxShower shower);
void ShowSetupBox(const SetupBox& box);

// ---- Programs, folders, edition ----
// Starts a program with the shell verb "open": 0, or -1 after the warning box that names
// the shell's error.
int RunProgram(const std::string& path);
// The install folder (pel::InstallFolder: InstallPath, else the instance's install
// folder) with a trailing separator.
std::string GetInstallFolder();
// The same without the trailing separator, for names to be joined to.
std::string GetInstallPathValue();
// Joins a name written with '\' separators ("helper\capset_DVD.xml") to a folder.
std::string JoinInstallPath(std::string_view folder, std::string_view name);
// True only when the named mutex could be created and did not exist before; closed again.
bool IsNamedMutexFree(const char* name);
// The DWORD "Veru" of the settings key (0 when it cannot be read).
DWORD IsVeruEdition();
// "PELORIN Veru" for that edition, else "PELORIN"; read once per process.
const std::string& GetProductDisplayName();
// Forgets the cached edition (tests).
void ForgetProductDisplayName();

// ---- Command line ----
// True when one token (split at blanks and tabs) is "/StartPELORIN" or "-StartPELORIN",
// compared byte for byte.
bool HasStartViewerSwitch(std::string_view commandLine);

// ---- Registry key wrapper ----
// One open key handle, closed by the destructor. Results are Win32 codes (0 = success).
class CSetupRegKey {
 public:
  CSetupRegKey() = default;
  CSetupRegKey(const CSetupRegKey&) = delete;
  CSetupRegKey& operator=(const CSetupRegKey&) = delete;
  ~CSetupRegKey() { Close(); }

  // Creates the key when the access asks for set-value or create-subkey rights, else
  // only opens it.
  LSTATUS Open(HKEY parent, const std::string& path, REGSAM access);
  // Always opens or creates.
  LSTATUS Create(HKEY parent, const std::string& path, REGSAM access);
  void Close() { key_.reset(); }
  HKEY Handle() const { return key_.get(); }
  explicit operator bool() const { return static_cast<bool>(key_); }

  LSTATUS SetString(const char* name, const std::string& text);
  LSTATUS SetDWORD(const char* name, DWORD value);
  LSTATUS SetRaw(const char* name, const void* bytes, DWORD length);
  // REG_SZ, or REG_EXPAND_SZ expanded when asked; other types fail.
  LSTATUS QueryString(const char* name, std::string& text, DWORD maxBytes = 512, bool expand = false) const;
  std::string QueryStringOr(const char* name, const std::string& def) const;
  // REG_DWORD only; other types count as missing.
  LSTATUS QueryDWORD(const char* name, DWORD& value) const;
  DWORD QueryDWORDOr(const char* name, DWORD def) const;
  bool ValueExists(const char* name) const;
  // "REG_SZ" writes the text, "REG_DWORD" its decimal value (0 when it is not a number),
  // "REG_BINARY" the decimal value's four bytes, lowest first (type names in any case);
  // another type writes nothing and fails with ERROR_INVALID_PARAMETER.
  LSTATUS SetTyped(const char* name, const std::string& text, const std::string& typeName);

  static bool KeyFails(HKEY parent, const std::string& path);
  static LSTATUS DeleteKey(HKEY parent, const std::string& path);

 private:
  pel::CUniqueHKey key_;
};

// ---- The run ----
class CTunerSettingsDialog;

// What the run does besides its own steps; tests replace the parts that wait for a user.
struct PelsetupRunHooks {
  // Shows the tuner dialog modally and answers its result (default: exec()).
  std::function<int(CTunerSettingsDialog&)> showDialog;
};
// What the program registers in its own process before the run: the system's filters and
// the device enumerator (the wizard lists the sound devices through them), and the
// arbitration server's class as the registry knows it, with its interfaces, so that the
// tuner dialog can hold every tuner. Once per process.
void RegisterPelsetupRuntime();

// The whole run on the calling (user-interface) thread; the answer is the exit code.
int RunPelsetup(std::string_view commandLine, const PelsetupRunHooks& hooks = {});

}  // namespace pelsetup
