// The Pelsetup2Lib in-process module: its entry points and its registration.
//
// Each coclass of the class table is registered under HKEY_LOCAL_MACHINE\SOFTWARE\Classes:
//   CLSID\{clsid}                 (default) "<class> Object", "AppID" = the module's AppID
//   CLSID\{clsid}\InprocServer32  (default) this module's path, "ThreadingModel" "apartment"
//   CLSID\{clsid}\ProgID, \VersionIndependentProgID, \Programmable (empty), \TypeLib = LIBID
//   <ProgID>, <version-independent ProgID> (with CurVer)
// the type library under TypeLib\{libid}\1.0 (help string, "0\linux" = this module,
// FLAGS, HELPDIR), and AppID\{appid} "Pelsetup2Lib" with "Pelsetup2Lib.DLL" mapping to it.
#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "tvengine/pelsetup2_factory.h"

#include <atomic>
#include <string>

PEL_TRACE_CHANNEL(pelsetup2);

namespace {

using pelsetup2::CoclassEntry;

// The platform's in-process registrations the module's graphs need: the system's filters,
// the filter mapper, the capture graph builder and the device enumerator, and the
// container types of the recordings played (the filters themselves are found through
// their registered modules). A host that only loads this module by class identifier may
// have made none of them; made once, they serve the whole process.
void EnsurePlatform() {
  static const bool done = [] {
    const HRESULT filters = pel::RegisterSystemFilters();
    if (FAILED(filters))
      PEL_TRACE(pelsetup2, "system filters not registered (%08x)", static_cast<unsigned>(filters));
    const HRESULT types = pel::RegisterMediaFileTypes();
    if (FAILED(types))
      PEL_TRACE(pelsetup2, "media file types not registered (%08x)", static_cast<unsigned>(types));
    return true;
  }();
  (void)done;
}

// Class objects handed out and not yet released: their code must stay loaded as well.
std::atomic<LONG> gFactories{0};

class CModuleFactory final : public pel::CComObjectBase<CModuleFactory, IClassFactory> {
 public:
  explicit CModuleFactory(const CoclassEntry& entry) : entry_(entry) { ++gFactories; }
  ~CModuleFactory() override { --gFactories; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    EnsurePlatform();
    return entry_.create(outer, iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      pelsetup2::ModuleLock();
    } else if (pelsetup2::ModuleLockCount() > 0) {
      pelsetup2::ModuleUnlock();
    }
    return S_OK;
  }

 private:
  const CoclassEntry& entry_;
};

const char kClasses[] = "SOFTWARE\\Classes\\";

std::string ClassKey(const GUID& clsid) {
  return kClasses + std::string("CLSID\\") + pel::GuidToString(clsid);
}
std::string TypeLibKey() {
  return kClasses + std::string("TypeLib\\") + pel::GuidToString(LIBID_Pelsetup2Lib);
}

LSTATUS WriteKey(const std::string& path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  if (name || !value.empty())
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return rc;
}

HRESULT FromStatus(LSTATUS rc) {
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

HRESULT RegisterCoclass(const CoclassEntry& e, const std::string& path) {
  pel::ClassRegistration reg;
  reg.clsid = *e.clsid;
  reg.description = std::string(e.name) + " Object";
  reg.progId = e.progId;
  reg.versionIndependentProgId = std::string(e.progId).substr(0, std::string(e.progId).rfind('.'));
  reg.inprocServer = path;
  reg.threadingModel = "apartment";
  reg.appId = APPID_Pelsetup2Lib;
  HRESULT hr = pel::RegisterClass(reg);
  if (SUCCEEDED(hr)) hr = FromStatus(WriteKey(ClassKey(*e.clsid) + "\\Programmable", nullptr, ""));
  if (SUCCEEDED(hr))
    hr = FromStatus(
        WriteKey(ClassKey(*e.clsid) + "\\TypeLib", nullptr, pel::GuidToString(LIBID_Pelsetup2Lib)));
  return hr;
}

HRESULT RegisterTypeLibrary(const std::string& path) {
  const std::string key = TypeLibKey() + "\\1.0";
  const std::size_t slash = path.rfind('/');
  HRESULT hr = FromStatus(WriteKey(key, nullptr, kPelsetup2LibHelpString));
  if (SUCCEEDED(hr)) hr = FromStatus(WriteKey(key + "\\0\\linux", nullptr, path));
  if (SUCCEEDED(hr)) hr = FromStatus(WriteKey(key + "\\FLAGS", nullptr, "0"));
  if (SUCCEEDED(hr))
    hr = FromStatus(WriteKey(key + "\\HELPDIR", nullptr,
                             slash == std::string::npos ? "" : path.substr(0, slash)));
  return hr;
}

HRESULT UnregisterAll() {
  HRESULT result = S_OK;
  for (const CoclassEntry& e : pelsetup2::Coclasses()) {
    const HRESULT hr = pel::UnregisterClass(*e.clsid);
    if (FAILED(hr)) result = hr;
  }
  const LSTATUS rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, TypeLibKey().c_str());
  if (rc != ERROR_SUCCESS && rc != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) && SUCCEEDED(result))
    result = FromStatus(rc);
  const HRESULT app = pel::UnregisterAppId(APPID_Pelsetup2Lib);
  if (FAILED(app) && SUCCEEDED(result)) result = app;
  return result;
}

// Every class, the type library and the AppID, or nothing: the first failure is answered
// and what was written before it is taken back.
HRESULT RegisterAll(const std::string& path) {
  HRESULT hr = S_OK;
  for (const CoclassEntry& e : pelsetup2::Coclasses()) {
    hr = RegisterCoclass(e, path);
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(path);
  if (SUCCEEDED(hr))
    hr = pel::RegisterAppId({APPID_Pelsetup2Lib, kPelsetup2LibName, "", "Pelsetup2Lib.DLL"});
  if (FAILED(hr)) {
    PEL_TRACE(pelsetup2, "registration failed (%08x); taken back", static_cast<unsigned>(hr));
    UnregisterAll();
  }
  return hr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const CoclassEntry* entry = pelsetup2::FindCoclass(clsid);
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
  CModuleFactory* f = nullptr;
  try {
    f = new CModuleFactory(*entry);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = f->QueryInterface(iid, object);
  f->Release();
  return hr;
}

// S_OK when no object, no lock and no class object of the module is alive.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return pelsetup2::ModuleLockCount() == 0 && gFactories.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  try {
    const std::string path = pel::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject));
    if (path.empty()) return SELFREG_E_CLASS;
    return RegisterAll(path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  try {
    return UnregisterAll();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
