#include "platform/com/class_table.h"

#include "platform/win/registry.h"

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
  std::vector<Module> modules;
  LocalServerHooks hooks;
};

State& S() {
  static State* s = new State();  // outlives every static object that releases into it
  return *s;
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
    // A multiple-use local-server class object also serves its own process in process.
    for (ClassObjectEntry& e : S().classObjects)
      if (e.clsid == clsid && ((e.context & CLSCTX_INPROC_SERVER) ||
                               ((e.context & CLSCTX_LOCAL_SERVER) && (e.flags & REGCLS_MULTIPLEUSE))))
        return e.factory->QueryInterface(iid, object);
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

namespace {

const char kClasses[] = "SOFTWARE\\Classes";

HRESULT FromRegistry(LSTATUS e) { return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

// A ProgID is a key name of its own under Classes: no separators, at most 39 characters.
bool ValidProgId(std::string_view p) {
  if (p.empty() || p.size() > 39) return false;
  for (char c : p)
    if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string ClassesPath(std::string_view tail) { return std::string(kClasses) + "\\" + std::string(tail); }
std::string ClsidPath(REFCLSID clsid) { return ClassesPath("CLSID\\" + GuidToString(clsid)); }
std::string AppIdPath(const GUID& appId) { return ClassesPath("AppID\\" + GuidToString(appId)); }

class CKey {
 public:
  CKey() = default;
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;
  ~CKey() {
    if (h_) RegCloseKey(h_);
  }
  LSTATUS Open(const std::string& path, REGSAM sam = KEY_READ) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &h_);
  }
  LSTATUS Create(const std::string& path) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr);
  }
  // A REG_SZ value; false when missing, of another type or too long.
  bool Read(const char* name, std::string& out) const {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(h_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > 65536) return false;
    std::string buf(size, '\0');
    if (RegQueryValueExA(h_, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) != ERROR_SUCCESS)
      return false;
    buf.resize(std::min<size_t>(size, buf.size()));
    while (!buf.empty() && buf.back() == '\0') buf.pop_back();
    out = std::move(buf);
    return true;
  }
  LSTATUS Write(const char* name, const std::string& value) {
    return RegSetValueExA(h_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  }

 private:
  HKEY h_ = nullptr;
};

// Writes one key with its default value and further named values.
LSTATUS WriteKey(const std::string& path, const std::string& value,
                 std::initializer_list<std::pair<const char*, std::string>> named = {}) {
  CKey k;
  LSTATUS e = k.Create(path);
  if (e != ERROR_SUCCESS) return e;
  e = k.Write(nullptr, value);
  for (const auto& [n, v] : named)
    if (e == ERROR_SUCCESS && !v.empty()) e = k.Write(n, v);
  return e;
}

std::optional<CLSID> ClsidOfProgId(std::string_view progId) {
  CKey k;
  std::string text;
  if (k.Open(ClassesPath(std::string(progId) + "\\CLSID")) != ERROR_SUCCESS || !k.Read(nullptr, text))
    return std::nullopt;
  return ParseGuid(text);
}

LSTATUS DeleteClassKeys(REFCLSID clsid, bool& existed) {
  existed = false;
  std::string progIds[2];
  {
    CKey k;
    if (k.Open(ClsidPath(clsid)) != ERROR_SUCCESS) return ERROR_SUCCESS;
    existed = true;
    CKey p, v;
    if (p.Open(ClsidPath(clsid) + "\\ProgID") == ERROR_SUCCESS) p.Read(nullptr, progIds[0]);
    if (v.Open(ClsidPath(clsid) + "\\VersionIndependentProgID") == ERROR_SUCCESS) v.Read(nullptr, progIds[1]);
  }
  for (const std::string& p : progIds) {
    // A ProgID key goes only when it still names this class.
    if (!ValidProgId(p)) continue;
    auto owner = ClsidOfProgId(p);
    if (owner && *owner == clsid) {
      LSTATUS e = RegDeleteTreeA(HKEY_LOCAL_MACHINE, ClassesPath(p).c_str());
      if (e != ERROR_SUCCESS && e != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return e;
    }
  }
  return RegDeleteTreeA(HKEY_LOCAL_MACHINE, ClsidPath(clsid).c_str());
}

}  // namespace

HRESULT RegisterClass(const ClassRegistration& reg) {
  if (reg.clsid == GUID_NULL) return E_INVALIDARG;
  for (const std::string& p : {reg.progId, reg.versionIndependentProgId}) {
    if (p.empty()) continue;
    if (!ValidProgId(p)) return E_INVALIDARG;
  }
  // A class registered already as asked is left as it is: rewriting it deletes its keys
  // first, and another process that reads them key by key meanwhile (a program creating
  // the class while the next one registers the same module) would find it gone.
  if (const auto current = LookupClass(reg.clsid)) {
    const auto names = [&](const std::string& p) { return p.empty() || ClsidOfProgId(p) == std::optional<CLSID>(reg.clsid); };
    if (current->description == reg.description && current->progId == reg.progId &&
        current->versionIndependentProgId == reg.versionIndependentProgId &&
        current->inprocServer == reg.inprocServer && current->threadingModel == reg.threadingModel &&
        current->localServer == reg.localServer && current->appId == reg.appId && names(reg.progId) &&
        names(reg.versionIndependentProgId))
      return S_OK;
  }
  HRESULT result = S_OK;
  LSTATUS e = RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    for (const std::string& p : {reg.progId, reg.versionIndependentProgId}) {
      if (p.empty()) continue;
      auto owner = ClsidOfProgId(p);
      if (owner && *owner != reg.clsid) {
        result = E_INVALIDARG;  // the ProgID names another class
        return ERROR_INVALID_PARAMETER;
      }
    }
    bool existed = false;
    LSTATUS r = DeleteClassKeys(reg.clsid, existed);
    const std::string key = ClsidPath(reg.clsid);
    if (r == ERROR_SUCCESS)
      r = WriteKey(key, reg.description, {{"AppID", reg.appId ? GuidToString(*reg.appId) : std::string()}});
    if (r == ERROR_SUCCESS && !reg.inprocServer.empty())
      r = WriteKey(key + "\\InprocServer32", reg.inprocServer, {{"ThreadingModel", reg.threadingModel}});
    if (r == ERROR_SUCCESS && !reg.localServer.empty()) r = WriteKey(key + "\\LocalServer32", reg.localServer);
    if (r == ERROR_SUCCESS && !reg.progId.empty()) {
      r = WriteKey(key + "\\ProgID", reg.progId);
      if (r == ERROR_SUCCESS) r = WriteKey(ClassesPath(reg.progId), reg.description);
      if (r == ERROR_SUCCESS) r = WriteKey(ClassesPath(reg.progId + "\\CLSID"), GuidToString(reg.clsid));
    }
    if (r == ERROR_SUCCESS && !reg.versionIndependentProgId.empty()) {
      r = WriteKey(key + "\\VersionIndependentProgID", reg.versionIndependentProgId);
      if (r == ERROR_SUCCESS) r = WriteKey(ClassesPath(reg.versionIndependentProgId), reg.description);
      if (r == ERROR_SUCCESS)
        r = WriteKey(ClassesPath(reg.versionIndependentProgId + "\\CLSID"), GuidToString(reg.clsid));
      if (r == ERROR_SUCCESS && !reg.progId.empty())
        r = WriteKey(ClassesPath(reg.versionIndependentProgId + "\\CurVer"), reg.progId);
    }
    return r;
  });
  if (FAILED(result)) return result;
  return FromRegistry(e);
}

HRESULT UnregisterClass(REFCLSID clsid) {
  bool existed = false;
  LSTATUS e = RegistryTransaction(HKEY_LOCAL_MACHINE, [&] { return DeleteClassKeys(clsid, existed); });
  if (e != ERROR_SUCCESS) return FromRegistry(e);
  return existed ? S_OK : S_FALSE;
}

std::optional<ClassRegistration> LookupClass(REFCLSID clsid) {
  CKey k;
  const std::string key = ClsidPath(clsid);
  if (k.Open(key) != ERROR_SUCCESS) return std::nullopt;
  ClassRegistration reg;
  reg.clsid = clsid;
  k.Read(nullptr, reg.description);
  std::string appId;
  if (k.Read("AppID", appId)) reg.appId = ParseGuid(appId);
  CKey inproc, local, prog, vi;
  if (inproc.Open(key + "\\InprocServer32") == ERROR_SUCCESS) {
    inproc.Read(nullptr, reg.inprocServer);
    inproc.Read("ThreadingModel", reg.threadingModel);
  }
  if (local.Open(key + "\\LocalServer32") == ERROR_SUCCESS) local.Read(nullptr, reg.localServer);
  if (prog.Open(key + "\\ProgID") == ERROR_SUCCESS) prog.Read(nullptr, reg.progId);
  if (vi.Open(key + "\\VersionIndependentProgID") == ERROR_SUCCESS) vi.Read(nullptr, reg.versionIndependentProgId);
  return reg;
}

HRESULT RegisterAppId(const AppIdRegistration& reg) {
  if (reg.appId == GUID_NULL) return E_INVALIDARG;
  if (!reg.exeName.empty() && !ValidProgId(reg.exeName)) return E_INVALIDARG;
  LSTATUS e = RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    LSTATUS r = RegDeleteTreeA(HKEY_LOCAL_MACHINE, AppIdPath(reg.appId).c_str());
    if (r != ERROR_SUCCESS && r != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return r;
    r = WriteKey(AppIdPath(reg.appId), reg.name, {{"LocalService", reg.localService}});
    if (r == ERROR_SUCCESS && !reg.exeName.empty())
      r = WriteKey(ClassesPath("AppID\\" + reg.exeName), std::string(), {{"AppID", GuidToString(reg.appId)}});
    return r;
  });
  return FromRegistry(e);
}

HRESULT UnregisterAppId(const GUID& appId) {
  bool existed = false;
  LSTATUS e = RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    auto reg = LookupAppId(appId);
    if (!reg) return ERROR_SUCCESS;
    existed = true;
    if (!reg->exeName.empty()) {
      LSTATUS r = RegDeleteTreeA(HKEY_LOCAL_MACHINE, ClassesPath("AppID\\" + reg->exeName).c_str());
      if (r != ERROR_SUCCESS && r != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return r;
    }
    return RegDeleteTreeA(HKEY_LOCAL_MACHINE, AppIdPath(appId).c_str());
  });
  if (e != ERROR_SUCCESS) return FromRegistry(e);
  return existed ? S_OK : S_FALSE;
}

std::optional<AppIdRegistration> LookupAppId(const GUID& appId) {
  CKey k;
  if (k.Open(AppIdPath(appId)) != ERROR_SUCCESS) return std::nullopt;
  AppIdRegistration reg;
  reg.appId = appId;
  k.Read(nullptr, reg.name);
  k.Read("LocalService", reg.localService);
  // The program name that maps to this AppID: the subkeys of AppID that are not GUIDs.
  {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassesPath("AppID").c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
      for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (name[0] == '{') continue;
        CKey exe;
        std::string id;
        if (exe.Open(ClassesPath(std::string("AppID\\") + name)) == ERROR_SUCCESS && exe.Read("AppID", id) &&
            ParseGuid(id) == std::optional<GUID>(appId)) {
          reg.exeName = name;
          break;
        }
      }
      RegCloseKey(h);
    }
  }
  return reg;
}

HRESULT RegisterModule(const std::string& path) { return CallModuleEntry(path, "DllRegisterServer"); }
HRESULT UnregisterModule(const std::string& path) { return CallModuleEntry(path, "DllUnregisterServer"); }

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
  std::function<void(bool)> resume;
  {
    std::lock_guard lock(S().mutex);
    resume = S().hooks.suspend;
  }
  if (resume) resume(false);
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(S().mutex);
    hook = S().hooks.suspend;
  }
  if (hook) hook(true);
  return S_OK;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  static std::atomic<bool> done{false};
  return done.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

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
  if (!pel::ValidProgId(progId)) return CO_E_CLASSSTRING;
  auto c = pel::ClsidOfProgId(progId);
  if (!c) return CO_E_CLASSSTRING;
  *clsid = *c;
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
