// The muxlab in-process module: its entry points, the classes it hands out and its
// registration in the machine hive.
//
// Registration writes, under HKEY_LOCAL_MACHINE\SOFTWARE\Classes, for every class of the
// class table and every header coclass:
//   CLSID\{clsid}                 (default) class name
//   CLSID\{clsid}\InprocServer32  (default) this module's path, "ThreadingModel" "Both"
// and for the header coclasses their ProgIDs:
//   CLSID\{clsid}\ProgID, \VersionIndependentProgID   (default) "muxlab.Name.1", "muxlab.Name"
//   muxlab.Name.1\CLSID, muxlab.Name\CLSID             (default) {clsid}
// and enters the same classes in the process's class table, so that CoCreateInstance
// reaches them at once.
#include "muxlab/automation/header_dispatch.h"
#include "muxlab/class_table.h"
#include "platform/com/class_table.h"
#include "platform/win/registry.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<LONG> gLocks{0};
// Class objects handed out and not yet released: their code must stay loaded as well.
std::atomic<LONG> gFactories{0};

constexpr const char* kClassesRoot = "SOFTWARE\\Classes";

class CModuleFactory final : public pel::CComObjectBase<CModuleFactory, IClassFactory> {
 public:
  explicit CModuleFactory(const CLSID& clsid) : clsid_(clsid) { ++gFactories; }
  ~CModuleFactory() override { --gFactories; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return muxlab::CreateHeaderObject(clsid_, iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ++gLocks;
    else if (gLocks.load() > 0) --gLocks;
    return S_OK;
  }

 private:
  CLSID clsid_;
};

bool IsHeaderClass(const CLSID& clsid) {
  for (const muxlab::HeaderClass& c : muxlab::kHeaderClasses)
    if (*c.clsid == clsid) return true;
  return false;
}

// One class as the module registers it.
struct ServerEntry {
  CLSID clsid;
  std::string name;
  std::string progId;                    // empty for the class-table classes
  std::string versionIndependentProgId;
};

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';  // the names are ASCII
  return out;
}

std::vector<ServerEntry> ServerEntries() {
  std::vector<ServerEntry> v;
  for (const muxlab::ClassEntry& e : muxlab::kClassTable) v.push_back({*e.clsid, Narrow(e.name), {}, {}});
  for (const muxlab::HeaderClass& c : muxlab::kHeaderClasses) {
    const std::string base = std::string("muxlab.") + c.name;
    v.push_back({*c.clsid, c.name, base + ".1", base});
  }
  return v;
}

std::string ClsidKey(const CLSID& clsid) {
  return std::string(kClassesRoot) + "\\CLSID\\" + pel::GuidToString(clsid);
}

LSTATUS SetDefaultAndValue(const std::string& path, const std::string& value, const char* name = nullptr,
                           const std::string* second = nullptr) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                               nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
  if (rc == ERROR_SUCCESS && name && second)
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(second->c_str()),
                        static_cast<DWORD>(second->size() + 1));
  RegCloseKey(key);
  return rc;
}

LSTATUS WriteKeys(const ServerEntry& e, const std::string& modulePath) {
  const std::string clsidKey = ClsidKey(e.clsid);
  const std::string threading = "Both";
  LSTATUS rc = SetDefaultAndValue(clsidKey, e.name);
  if (rc == ERROR_SUCCESS) rc = SetDefaultAndValue(clsidKey + "\\InprocServer32", modulePath, "ThreadingModel", &threading);
  if (e.progId.empty()) return rc;
  const std::string clsidText = pel::GuidToString(e.clsid);
  if (rc == ERROR_SUCCESS) rc = SetDefaultAndValue(clsidKey + "\\ProgID", e.progId);
  if (rc == ERROR_SUCCESS) rc = SetDefaultAndValue(clsidKey + "\\VersionIndependentProgID", e.versionIndependentProgId);
  for (const std::string* p : {&e.progId, &e.versionIndependentProgId}) {
    if (rc != ERROR_SUCCESS) break;
    rc = SetDefaultAndValue(std::string(kClassesRoot) + "\\" + *p, e.name);
    if (rc == ERROR_SUCCESS) rc = SetDefaultAndValue(std::string(kClassesRoot) + "\\" + *p + "\\CLSID", clsidText);
  }
  return rc;
}

// The default value of a key, or empty.
std::string ReadDefault(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char buffer[128] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LSTATUS rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

LSTATUS DeleteTree(const std::string& path) {
  const LSTATUS rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LSTATUS RemoveKeys(const ServerEntry& e) {
  const std::string clsidText = pel::GuidToString(e.clsid);
  LSTATUS rc = ERROR_SUCCESS;
  // A ProgID is removed only while it still names this class.
  for (const std::string* p : {&e.progId, &e.versionIndependentProgId}) {
    if (p->empty() || rc != ERROR_SUCCESS) continue;
    const std::string key = std::string(kClassesRoot) + "\\" + *p;
    if (pel::EqualsNoCase(ReadDefault(key + "\\CLSID"), clsidText)) rc = DeleteTree(key);
  }
  if (rc == ERROR_SUCCESS) rc = DeleteTree(ClsidKey(e.clsid));
  return rc;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The filters and analysis objects of the class table are not part of this module yet:
  // their entries are registered but no class object is handed out for them.
  if (!IsHeaderClass(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  CModuleFactory* f = nullptr;
  try {
    f = new CModuleFactory(clsid);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = f->QueryInterface(iid, object);
  f->Release();
  return hr;
}

// S_OK when no header object, no lock and no class object of the module is alive: a class
// object a caller still holds points into this module's code as much as an object does.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return muxlab::LiveHeaderObjects() == 0 && gLocks.load() == 0 && gFactories.load() == 0 ? S_OK : S_FALSE;
}

namespace {

LSTATUS RemoveAllKeys(const std::vector<ServerEntry>& entries) {
  return pel::RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    for (const ServerEntry& e : entries) {
      const LSTATUS r = RemoveKeys(e);
      if (r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
  });
}

HRESULT RegisterServer() {
  const std::string path = pel::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject));
  if (path.empty()) return SELFREG_E_CLASS;
  const std::vector<ServerEntry> entries = ServerEntries();
  // All keys or none: one transaction of the machine hive.
  const LSTATUS rc = pel::RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    for (const ServerEntry& e : entries) {
      const LSTATUS r = WriteKeys(e, path);
      if (r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  for (const ServerEntry& e : entries) {
    pel::ClassRegistration reg;
    reg.clsid = e.clsid;
    reg.description = e.name;
    reg.progId = e.progId;
    reg.versionIndependentProgId = e.versionIndependentProgId;
    reg.inprocServer = path;
    reg.threadingModel = "Both";
    const HRESULT hr = pel::RegisterClass(reg);
    if (FAILED(hr)) {
      // A ProgID that another class of the process holds: take back what was written.
      for (const ServerEntry& done : entries) {
        if (done.clsid == e.clsid) break;
        pel::UnregisterClass(done.clsid);
      }
      RemoveAllKeys(entries);
      return hr;
    }
  }
  // The muxlabLib type library has no registration service on this platform; its
  // identifiers stay as constants (muxlab_guids.h).
  return S_OK;
}

HRESULT UnregisterServer() {
  const std::vector<ServerEntry> entries = ServerEntries();
  const LSTATUS rc = RemoveAllKeys(entries);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));  // nothing was removed
  for (const ServerEntry& e : entries) pel::UnregisterClass(e.clsid);
  return S_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  try {
    return RegisterServer();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  try {
    return UnregisterServer();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
