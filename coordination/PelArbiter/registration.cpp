#include "coordination/PelArbiter/registration.h"

#include "interface/pel_arbiter_ids.h"
#include "platform/com/class_table.h"
#include "platform/com/local_server.h"
#include "platform/sys/user_service.h"
#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace pel::arbiter {
namespace {
// Registry key names spell the identities in braced upper-case text.
const std::string kClsidText = pel::GuidToString(CLSID_PelArbiter);
const std::string kLibIdText = pel::GuidToString(LIBID_PelArbiter);
const std::string kIPelArbiterText = pel::GuidToString(IID_IPelArbiter);
const std::string kEventsText = pel::GuidToString(DIID__IPelArbiterEvents);


const std::string kClasses = "SOFTWARE\\Classes\\";

LSTATUS SetKeyValue(const std::string& key, const char* name, const std::string& text) {
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kClasses + key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
  RegCloseKey(h);
  return rc;
}

void DeleteLocalService() {
  if (auto app = pel::LookupAppId(APPID_PelArbiter); app && !app->localService.empty()) {
    app->localService.clear();
    pel::RegisterAppId(*app);
  }
}

// systemd quoting of one word of ExecStart.
std::string Quoted(const std::string& word) {
  std::string q = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') q += '\\';
    if (c == '%') {
      q += "%%";
      continue;
    }
    q += c;
  }
  return q + "\"";
}

}  // namespace

void ShowMessage(const char* caption, const char* text) { std::fprintf(stderr, "%s: %s\n", caption, text); }

static pel::AppIdRegistration AppId(const std::string& localService) {
  pel::AppIdRegistration app;
  app.appId = APPID_PelArbiter;
  app.name = kAppIdName;
  app.localService = localService;
  app.exeName = kExeName;
  return app;
}

HRESULT RegisterServer(const std::string& serverPath) {
  pel::ClassRegistration reg;
  reg.clsid = CLSID_PelArbiter;
  reg.description = kClassDescription;
  reg.progId = kProgId;
  reg.versionIndependentProgId = kVersionIndependentProgId;
  reg.localServer = "\"" + serverPath + "\"";
  reg.appId = APPID_PelArbiter;
  if (HRESULT hr = pel::RegisterClass(reg); FAILED(hr)) return hr;
  if (HRESULT hr = pel::RegisterAppId(AppId("")); FAILED(hr)) return hr;  // no "LocalService"
  // The type library and its interfaces.
  const std::string lib = std::string("TypeLib\\") + kLibIdText + "\\1.0";
  const struct {
    std::string key;
    const char* name;
    std::string value;
  } values[] = {
      {std::string("CLSID\\") + kClsidText + "\\TypeLib", nullptr, kLibIdText},
      {lib, nullptr, kTypeLibHelp},
      {std::string("Interface\\") + kIPelArbiterText, nullptr, "IPelArbiter"},
      {std::string("Interface\\") + kIPelArbiterText + "\\TypeLib", nullptr, kLibIdText},
      {std::string("Interface\\") + kEventsText, nullptr, "_IPelArbiterEvents"},
      {std::string("Interface\\") + kEventsText + "\\TypeLib", nullptr, kLibIdText},
  };
  for (const auto& v : values) {
    if (LSTATUS rc = SetKeyValue(v.key, v.name, v.value); rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  return S_OK;
}

std::string ServiceUnitName() { return std::string(kServiceName) + ".service"; }

std::filesystem::path ServiceUnitPath() {
  return pel::sys::UserUnitPath(kServiceName);
}

int RunUserSystemctl(const std::vector<std::string>& args) {
  return pel::sys::RunUserSystemctl(args);
}

namespace {

// Ends an arbiter that serves on the session bus outside the service manager (or that it
// did not stop): SIGTERM, the service's end, and a wait for its name to go.
void StopRunningServer() {
  if (QCoreApplication::instance() == nullptr) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  const QString name = QString::fromStdString(pel::BusNameForProgId(kProgId));
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon->isServiceRegistered(name).value()) return;
  const uint pid = daemon->servicePid(name).value();
  if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return;
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return;
  // The server tells every owner before it ends.
  const QDeadlineTimer deadline(30000);
  while (daemon->isServiceRegistered(name).value() && !deadline.hasExpired()) QThread::msleep(20);
  if (daemon->isServiceRegistered(name).value())
    std::fprintf(stderr, "%s: the running server did not end\n", kServiceName);
}

}  // namespace

HRESULT InstallService(const std::string& serverPath) {
  if (FAILED(RegisterServer(serverPath))) return E_FAIL;
  if (FAILED(pel::RegisterAppId(AppId(kServiceName)))) return E_FAIL;
  // The user's own service manager stands in for the system's: the unit goes where it
  // looks for the user's units.
  const std::filesystem::path unit = ServiceUnitPath();
  std::error_code ec;
  if (unit.empty() || (std::filesystem::create_directories(unit.parent_path(), ec), ec) ||
      !std::filesystem::is_directory(unit.parent_path(), ec)) {
    ShowMessage(kServiceName, kTextNoServiceManager);
    DeleteLocalService();  // no service, so no service to hand the server to
    return E_FAIL;
  }
  if (std::filesystem::exists(unit, ec)) return S_OK;  // an existing service counts as installed
  const std::filesystem::path temp = unit.string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "[Unit]\n"
        << "Description=" << kServiceDisplayName << "\n"
        << "# " << kServiceDescription << "\n"
        << "\n[Service]\n"
        << "Type=simple\n"
        << "ExecStart=" << Quoted(serverPath) << "\n"
        << "TimeoutStopSec=" << kStopTimeoutSeconds << "\n";
    const auto root = pel::InstanceRoot();
    if (!root.empty()) out << "Environment=" << Quoted("PELORIN_ROOT=" + root.string()) << "\n";
    out << "Restart=on-failure\n"
        << "\n[Install]\n"
        << "WantedBy=default.target\n";
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      ShowMessage(kServiceName, kTextNoService);
      DeleteLocalService();
      return E_FAIL;
    }
  }
  std::filesystem::rename(temp, unit, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    ShowMessage(kServiceName, kTextNoService);
    DeleteLocalService();
    return E_FAIL;
  }
  // Where the user's manager runs, it learns of the unit, starts it with the session and
  // starts it now. Without one the unit waits for the next session that has a manager.
  const int reload = RunUserSystemctl({"daemon-reload"});
  if (reload < 0) return S_OK;
  if (reload != 0 || RunUserSystemctl({"enable", ServiceUnitName()}) != 0) {
    std::filesystem::remove(unit, ec);
    RunUserSystemctl({"daemon-reload"});
    ShowMessage(kServiceName, kTextNoService);
    DeleteLocalService();
    return E_FAIL;
  }
  if (RunUserSystemctl({"start", ServiceUnitName()}) != 0) {
    ShowMessage(kServiceName, kTextNoService);  // installed, but not running
    return E_FAIL;
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  std::error_code ec;
  const std::filesystem::path unit = ServiceUnitPath();
  const bool installed = !unit.empty() && std::filesystem::exists(unit, ec);
  // The service's server ends here: through the manager that runs it, and directly when
  // no manager does (or it left the server running).
  const bool service = installed || !LocalServiceValue().empty();
  if (installed) RunUserSystemctl({"disable", "--now", ServiceUnitName()});
  if (service) StopRunningServer();
  if (installed) {
    std::filesystem::remove(unit, ec);
    RunUserSystemctl({"daemon-reload"});
  }
  DeleteLocalService();
  pel::UnregisterClass(CLSID_PelArbiter);
  const std::string keys[] = {
      std::string("TypeLib\\") + kLibIdText,
      std::string("Interface\\") + kIPelArbiterText,
      std::string("Interface\\") + kEventsText,
  };
  for (const std::string& k : keys) RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kClasses + k).c_str());
  return S_OK;
}

std::string LocalServiceValue() {
  const auto app = pel::LookupAppId(APPID_PelArbiter);
  return app ? app->localService : std::string();
}

}  // namespace pel::arbiter
