#include "coordination/PelArbiter/registration.h"

#include "coordination/PelArbiter/pel_arbiter_ids.h"
#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace pel::arbiter {
namespace {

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

std::string AppIdKey() { return std::string("AppID\\") + kAppIdText; }

void DeleteLocalService() {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kClasses + AppIdKey()).c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS)
    return;
  RegDeleteValueA(h, "LocalService");
  RegCloseKey(h);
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

HRESULT RegisterServer(const std::string& serverPath) {
  const std::string clsid = std::string("CLSID\\") + kClsidText;
  const std::string lib = std::string("TypeLib\\") + kLibIdText + "\\1.0";
  const struct {
    std::string key;
    const char* name;
    std::string value;
  } values[] = {
      {AppIdKey(), nullptr, kAppIdName},
      {std::string("AppID\\") + kExeName, "AppID", kAppIdText},
      {clsid, nullptr, kClassDescription},
      {clsid, "AppID", kAppIdText},
      {clsid + "\\LocalServer32", nullptr, "\"" + serverPath + "\""},
      {clsid + "\\ProgID", nullptr, kProgId},
      {clsid + "\\VersionIndependentProgID", nullptr, kVersionIndependentProgId},
      {clsid + "\\TypeLib", nullptr, kLibIdText},
      {kProgId, nullptr, kClassDescription},
      {std::string(kProgId) + "\\CLSID", nullptr, kClsidText},
      {kVersionIndependentProgId, nullptr, kClassDescription},
      {std::string(kVersionIndependentProgId) + "\\CLSID", nullptr, kClsidText},
      {std::string(kVersionIndependentProgId) + "\\CurVer", nullptr, kProgId},
      {lib, nullptr, kTypeLibHelp},
      {std::string("Interface\\") + kIPelArbiterText, nullptr, "IPelArbiter"},
      {std::string("Interface\\") + kEventsText, nullptr, "_IPelArbiterEvents"},
  };
  for (const auto& v : values) {
    if (SetKeyValue(v.key, v.name, v.value) != ERROR_SUCCESS) return E_FAIL;
  }
  DeleteLocalService();
  return S_OK;
}

std::filesystem::path ServiceUnitPath() {
  return pel::FolderPath(pel::Folder::UserHive) / (std::string(kServiceName) + ".service");
}

HRESULT InstallService(const std::string& serverPath) {
  if (FAILED(RegisterServer(serverPath))) return E_FAIL;
  if (SetKeyValue(AppIdKey(), "LocalService", kServiceName) != ERROR_SUCCESS) return E_FAIL;
  // The user's own service manager stands in for the system's: its folder is the
  // instance's user folder.
  if (pel::EnsureFolderPath(pel::Folder::UserHive).empty()) {
    ShowMessage(kServiceName, kTextNoServiceManager);
    DeleteLocalService();  // no service, so no service to hand the server to
    return E_FAIL;
  }
  const std::filesystem::path unit = ServiceUnitPath();
  std::error_code ec;
  if (std::filesystem::exists(unit, ec)) return S_OK;  // an existing service counts as installed
  const std::filesystem::path temp = unit.string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "[Unit]\n"
        << "Description=" << kServiceDisplayName << "\n"
        << "# " << kServiceDescription << "\n"
        << "\n[Service]\n"
        << "Type=simple\n"
        << "ExecStart=" << Quoted(serverPath) << "\n";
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
  return S_OK;
}

HRESULT UnregisterServer() {
  std::error_code ec;
  std::filesystem::remove(ServiceUnitPath(), ec);
  DeleteLocalService();
  const std::string keys[] = {
      std::string("CLSID\\") + kClsidText,
      kProgId,
      kVersionIndependentProgId,
      std::string("TypeLib\\") + kLibIdText,
      std::string("Interface\\") + kIPelArbiterText,
      std::string("Interface\\") + kEventsText,
  };
  for (const std::string& k : keys) RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kClasses + k).c_str());
  return S_OK;
}

std::string LocalServiceValue() {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kClasses + AppIdKey()).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  char buf[260] = {};
  DWORD size = sizeof buf, type = 0;
  const LSTATUS rc = RegQueryValueExA(h, "LocalService", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0 || buf[size - 1] != '\0') return {};
  return buf;
}

}  // namespace pel::arbiter
