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
#include "muxlab/splitter/splitter_filter.h"
#include "platform/com/class_table.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

std::atomic<LONG> gLocks{0};
// Class objects handed out and not yet released: their code must stay loaded as well.
std::atomic<LONG> gFactories{0};

class CModuleFactory final : public pel::CComObjectBase<CModuleFactory, IClassFactory> {
 public:
  explicit CModuleFactory(const CLSID& clsid) : clsid_(clsid) { ++gFactories; }
  ~CModuleFactory() override { --gFactories; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (clsid_ == muxlab::CLSID_MpegSplitterFilter) return MPEG::CMpegSplitterFilter::CreateInstance(outer, iid, object);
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

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Of the class table's filters and analysis objects only the splitter is part of this
  // module yet: the others are registered but no class object is handed out for them.
  if (!IsHeaderClass(clsid) && clsid != muxlab::CLSID_MpegSplitterFilter) return CLASS_E_CLASSNOTAVAILABLE;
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
  return muxlab::LiveHeaderObjects() == 0 && MPEG::CMpegSplitterFilter::LiveFilters() == 0 && gLocks.load() == 0 &&
                 gFactories.load() == 0
             ? S_OK
             : S_FALSE;
}

namespace {

pel::ClassRegistration RegistrationOf(const ServerEntry& e, const std::string& path) {
  pel::ClassRegistration reg;
  reg.clsid = e.clsid;
  reg.description = e.name;
  reg.progId = e.progId;
  reg.versionIndependentProgId = e.versionIndependentProgId;
  reg.inprocServer = path;
  reg.threadingModel = "Both";
  return reg;
}

// All classes or none: a failure (a read-only hive, a ProgID that another class holds)
// takes back the classes registered before it.
HRESULT RegisterServer() {
  const std::string path = pel::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject));
  if (path.empty()) return SELFREG_E_CLASS;
  const std::vector<ServerEntry> entries = ServerEntries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HRESULT hr = pel::RegisterClass(RegistrationOf(entries[i], path));
    if (FAILED(hr)) {
      for (std::size_t k = 0; k < i; ++k) pel::UnregisterClass(entries[k].clsid);
      return hr;
    }
  }
  // The muxlabLib type library has no registration service on this platform; its
  // identifiers stay as constants (muxlab_guids.h).
  return S_OK;
}

// A hive that refuses the first removal keeps every class.
HRESULT UnregisterServer() {
  const std::vector<ServerEntry> entries = ServerEntries();
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HRESULT hr = pel::UnregisterClass(entries[i].clsid);
    if (FAILED(hr)) {
      if (i == 0) return hr;
      result = hr;
    }
  }
  return result;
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
