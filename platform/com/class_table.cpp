#include "platform/com/class_table.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace pel {

namespace {
std::atomic<LONG> gObjects{0};
}  // namespace

LONG ObjectCount() { return gObjects.load(); }
void ObjectCountIncrement() { gObjects.fetch_add(1); }
void ObjectCountDecrement() { gObjects.fetch_sub(1); }

namespace {

struct ClassObjectEntry {
  DWORD cookie;
  CLSID clsid;
  CComPtr<IUnknown> factory;
  DWORD context;
  DWORD flags;
  bool published;
};

struct Module {
  std::string path;
  void* handle;
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**);
  HRESULT (*canUnloadNow)();
};

struct State {
  std::recursive_mutex mutex;
  std::vector<ClassObjectEntry> classObjects;
  DWORD nextCookie = 1;
  std::map<CLSID, ClassRegistration> classes;
  std::map<std::string, CLSID, std::less<>> progIds;  // lower-cased
  std::map<GUID, AppIdRegistration> appIds;
  std::vector<Module> modules;
  LocalServerHooks hooks;
};

State& S() {
  static State* s = new State();  // outlives every static object that releases into it
  return *s;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

thread_local int tInitCount = 0;

HRESULT LoadModule(const std::string& path, Module& out) {
  std::lock_guard lock(S().mutex);
  for (const Module& m : S().modules)
    if (m.path == path) {
      out = m;
      return S_OK;
    }
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  Module m{path, h, reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(h, "DllGetClassObject")),
           reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllCanUnloadNow"))};
  if (!m.getClassObject) {
    ::dlclose(h);
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  S().modules.push_back(m);
  out = m;
  return S_OK;
}

HRESULT CallModuleEntry(const std::string& path, const char* entry) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(h, entry));
  HRESULT hr = fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ::dlclose(h);
  return hr;
}

HRESULT GetInprocClassObject(REFCLSID clsid, REFIID iid, void** object) {
  {
    std::lock_guard lock(S().mutex);
    for (ClassObjectEntry& e : S().classObjects)
      if (e.clsid == clsid && (e.context & CLSCTX_INPROC_SERVER)) return e.factory->QueryInterface(iid, object);
  }
  auto reg = LookupClass(clsid);
  if (!reg) return REGDB_E_CLASSNOTREG;
  if (reg->inprocServer.empty()) return REGDB_E_CLASSNOTREG;
  Module m;
  HRESULT hr = LoadModule(reg->inprocServer, m);
  if (FAILED(hr)) return hr;
  return m.getClassObject(clsid, iid, object);
}

}  // namespace

HRESULT RegisterClass(const ClassRegistration& reg) {
  if (reg.clsid == GUID_NULL) return E_INVALIDARG;
  std::lock_guard lock(S().mutex);
  for (const std::string& p : {reg.progId, reg.versionIndependentProgId}) {
    if (p.empty()) continue;
    auto it = S().progIds.find(Lower(p));
    if (it != S().progIds.end() && it->second != reg.clsid) return E_INVALIDARG;
  }
  UnregisterClass(reg.clsid);
  S().classes[reg.clsid] = reg;
  for (const std::string& p : {reg.progId, reg.versionIndependentProgId})
    if (!p.empty()) S().progIds[Lower(p)] = reg.clsid;
  return S_OK;
}

HRESULT UnregisterClass(REFCLSID clsid) {
  std::lock_guard lock(S().mutex);
  auto it = S().classes.find(clsid);
  if (it == S().classes.end()) return S_FALSE;
  for (auto p = S().progIds.begin(); p != S().progIds.end();)
    p = p->second == clsid ? S().progIds.erase(p) : std::next(p);
  S().classes.erase(it);
  return S_OK;
}

std::optional<ClassRegistration> LookupClass(REFCLSID clsid) {
  std::lock_guard lock(S().mutex);
  auto it = S().classes.find(clsid);
  if (it == S().classes.end()) return std::nullopt;
  return it->second;
}

HRESULT RegisterAppId(const AppIdRegistration& reg) {
  if (reg.appId == GUID_NULL) return E_INVALIDARG;
  std::lock_guard lock(S().mutex);
  S().appIds[reg.appId] = reg;
  return S_OK;
}

HRESULT UnregisterAppId(const GUID& appId) {
  std::lock_guard lock(S().mutex);
  return S().appIds.erase(appId) ? S_OK : S_FALSE;
}

std::optional<AppIdRegistration> LookupAppId(const GUID& appId) {
  std::lock_guard lock(S().mutex);
  auto it = S().appIds.find(appId);
  if (it == S().appIds.end()) return std::nullopt;
  return it->second;
}

HRESULT RegisterModule(const std::string& path) { return CallModuleEntry(path, "DllRegisterServer"); }
HRESULT UnregisterModule(const std::string& path) { return CallModuleEntry(path, "DllUnregisterServer"); }

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

void SetLocalServerHooks(LocalServerHooks hooks) {
  std::lock_guard lock(S().mutex);
  S().hooks = std::move(hooks);
}

std::string_view ServerSwitchName(ServerSwitch s) {
  switch (s) {
    case ServerSwitch::UnregServer: return "UnregServer";
    case ServerSwitch::RegServer: return "RegServer";
    case ServerSwitch::Service: return "Service";
    case ServerSwitch::Automation: return "Automation";
    case ServerSwitch::Embedding: return "Embedding";
    case ServerSwitch::None: break;
  }
  return {};
}

ServerSwitch ParseServerSwitch(std::string_view line, const std::vector<ServerSwitch>& accepted) {
  size_t pos = 0;
  while ((pos = line.find_first_of("-/", pos)) != std::string_view::npos) {
    const std::string_view rest = line.substr(pos + 1);
    for (ServerSwitch s : accepted)
      if (EqualsNoCase(rest, ServerSwitchName(s))) return s;
    ++pos;
  }
  return ServerSwitch::None;
}

std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return creator_(outer, iid, object);
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock) ObjectCountIncrement();
  else ObjectCountDecrement();
  return S_OK;
}

}  // namespace pel

using pel::S;

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD) { return pel::tInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (pel::tInitCount > 0) --pel::tInitCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    hr = pel::GetInprocClassObject(clsid, iid, object);
    if (SUCCEEDED(hr) || hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    // Class objects of other processes are not handed out: CoCreateInstance reaches them.
    std::lock_guard lock(S().mutex);
    for (pel::ClassObjectEntry& e : S().classObjects)
      if (e.clsid == clsid && (e.context & CLSCTX_LOCAL_SERVER)) return e.factory->QueryInterface(iid, object);
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IID_IUnknown) return E_INVALIDARG;  // an aggregated object is asked for its IUnknown
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    CComPtr<IClassFactory> factory;
    hr = pel::GetInprocClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) return factory->CreateInstance(outer, iid, object);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    if (outer) return CLASS_E_NOAGGREGATION;
    std::function<HRESULT(REFCLSID, const pel::ClassRegistration&, REFIID, void**)> create;
    {
      std::lock_guard lock(S().mutex);
      create = S().hooks.create;
    }
    auto reg = pel::LookupClass(clsid);
    if (!reg || reg->localServer.empty()) return REGDB_E_CLASSNOTREG;
    if (!create) return CO_E_SERVER_EXEC_FAILURE;
    return create(clsid, *reg, iid, object);
  }
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, LPDWORD cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  *cookie = 0;
  std::function<HRESULT(REFCLSID, IUnknown*, DWORD)> publish;
  DWORD c;
  {
    std::lock_guard lock(S().mutex);
    c = S().nextCookie++;
    S().classObjects.push_back({c, clsid, CComPtr<IUnknown>(factory), context, flags, false});
    publish = S().hooks.publish;
  }
  if ((context & CLSCTX_LOCAL_SERVER) && !(flags & REGCLS_SUSPENDED)) {
    HRESULT hr = publish ? publish(clsid, factory, flags) : CO_E_NOTINITIALIZED;
    if (FAILED(hr)) {
      CoRevokeClassObject(c);
      return hr;
    }
    std::lock_guard lock(S().mutex);
    for (auto& e : S().classObjects)
      if (e.cookie == c) e.published = true;
  }
  *cookie = c;
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  std::vector<std::pair<CLSID, std::pair<CComPtr<IUnknown>, DWORD>>> todo;
  std::function<HRESULT(REFCLSID, IUnknown*, DWORD)> publish;
  {
    std::lock_guard lock(S().mutex);
    publish = S().hooks.publish;
    for (auto& e : S().classObjects)
      if ((e.context & CLSCTX_LOCAL_SERVER) && !e.published) {
        e.published = true;
        todo.push_back({e.clsid, {e.factory, e.flags}});
      }
  }
  for (auto& [clsid, f] : todo) {
    HRESULT hr = publish ? publish(clsid, f.first, f.second & ~REGCLS_SUSPENDED) : CO_E_NOTINITIALIZED;
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  CComPtr<IUnknown> factory;
  CLSID clsid{};
  bool withdraw = false;
  std::function<void(REFCLSID)> hook;
  {
    std::lock_guard lock(S().mutex);
    auto& v = S().classObjects;
    auto it = std::find_if(v.begin(), v.end(), [&](const pel::ClassObjectEntry& e) { return e.cookie == cookie; });
    if (it == v.end()) return E_INVALIDARG;
    factory = std::move(it->factory);
    clsid = it->clsid;
    withdraw = it->published;
    v.erase(it);
    hook = S().hooks.withdraw;
  }
  if (withdraw && hook) hook(clsid);
  return S_OK;
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(S().mutex);
  auto& mods = S().modules;
  for (auto it = mods.begin(); it != mods.end();) {
    if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
      ::dlclose(it->handle);
      it = mods.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT CLSIDFromProgID(LPCSTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::lock_guard lock(S().mutex);
  auto it = S().progIds.find(pel::Lower(progId));
  if (it == S().progIds.end()) return CO_E_CLASSSTRING;
  *clsid = it->second;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, char** progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  auto reg = pel::LookupClass(clsid);
  if (!reg) return REGDB_E_CLASSNOTREG;
  if (reg->progId.empty()) return REGDB_E_READREGDB;
  char* p = static_cast<char*>(CoTaskMemAlloc(reg->progId.size() + 1));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, reg->progId.c_str(), reg->progId.size() + 1);
  *progId = p;
  return S_OK;
}

void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
