// Creating objects: the apartment calls, the class table (CLSID <-> ProgID <-> factory),
// class registration, in-process modules as shared libraries, and the switches that the
// local servers share.
//
// Registration keeps what Windows keeps under HKLM\SOFTWARE\Classes:
//   CLSID\{clsid}                 (default) description, "AppID" = {appid}
//   CLSID\{clsid}\InprocServer32  (default) module path, "ThreadingModel"
//   CLSID\{clsid}\LocalServer32   (default) command line of the server program
//   CLSID\{clsid}\ProgID, \VersionIndependentProgID
//   <ProgID>\CLSID                (default) {clsid}
//   AppID\{appid}                 (default) name, optional "LocalService"
// (the registry of platform/win, shared by every process of the instance). Class objects
// registered with CoRegisterClassObject live in the process that registered them.
//
// An in-process module is a shared library exporting (extern "C"):
//   HRESULT DllGetClassObject(REFCLSID, REFIID, void**);
//   HRESULT DllCanUnloadNow();   // S_OK when no object and no lock of the module is alive
//   HRESULT DllRegisterServer(); HRESULT DllUnregisterServer();
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using CLSCTX = DWORD;
inline constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
inline constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr CLSCTX CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr CLSCTX CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr CLSCTX CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr CLSCTX CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

using REGCLS = DWORD;
inline constexpr REGCLS REGCLS_SINGLEUSE = 0;
inline constexpr REGCLS REGCLS_MULTIPLEUSE = 1;
inline constexpr REGCLS REGCLS_MULTI_SEPARATE = 2;
inline constexpr REGCLS REGCLS_SUSPENDED = 4;

// Answers of the cross-process calls (the local servers).
inline constexpr HRESULT RPC_E_CALL_REJECTED = static_cast<HRESULT>(0x80010001u);
inline constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);
inline constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);

inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

// The calling thread joins COM. S_OK the first time, S_FALSE again; each success needs a
// CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
void CoUninitialize();

// In process (CLSCTX_INPROC_SERVER): a class object registered in this process, else
// the registered module is loaded and asked. Local server (CLSCTX_LOCAL_SERVER): through
// the local-server layer when the process has enabled it (pel_comserver). Classes not
// registered: REGDB_E_CLASSNOTREG; aggregation asked of a class that refuses it:
// CLASS_E_NOAGGREGATION.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object);
// Makes factory reachable. Local-server registrations are published on the bus by the
// local-server layer; REGCLS_SUSPENDED ones once CoResumeClassObjects is called.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
// Activation requests that reach this process's published class objects wait (they are
// answered once CoResumeClassObjects is called); objects already made keep working.
HRESULT CoSuspendClassObjects();

// Accepted once per process (S_OK; RPC_E_TOO_LATE afterwards). The access rule stays the session bus's own: connections of
// the same user only; the arguments are not used.
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServices, void* authServiceList, void* reserved1,
                             DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);
// Puts an object into its running state: every object of this layer runs once it exists
// (local servers are started by activation), so S_OK for any object; E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);
// Unloads the modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

HRESULT CLSIDFromProgID(LPCSTR progId, LPCLSID clsid);
// *progId is a new BSTR-free C string owned by the caller (free with CoTaskMemFree).
HRESULT ProgIDFromCLSID(REFCLSID clsid, char** progId);
void* CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(void* p);

template <typename T>
HRESULT CComPtr<T>::CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context) {
  Release();
  return ::CoCreateInstance(clsid, outer, context, T::kIid, reinterpret_cast<void**>(&p_));
}

namespace pel {

// One class's registration.
struct ClassRegistration {
  CLSID clsid{};
  std::string description;
  std::string progId;                     // "Library.Class.1"
  std::string versionIndependentProgId;   // "Library.Class"
  std::string inprocServer;               // module path (InprocServer32)
  std::string threadingModel;             // "Apartment", "Both", ...
  std::string localServer;                // command line (LocalServer32)
  std::optional<GUID> appId;
};

struct AppIdRegistration {
  GUID appId{};
  std::string name;
  std::string localService;  // "LocalService" value, empty when absent
  std::string exeName;       // "Program.EXE" that maps to the AppID, empty when none
};

// Writes or replaces a class's keys in one registry transaction; E_INVALIDARG for
// GUID_NULL, a ProgID that is taken by another class, or one that is not a plain key name
// (empty, over 39 characters, with '\' or '/'); a registry failure as its HRESULT.
HRESULT RegisterClass(const ClassRegistration& reg);
// Removes the class's keys and the ProgID keys that still name it; S_FALSE when nothing
// was registered.
HRESULT UnregisterClass(REFCLSID clsid);
std::optional<ClassRegistration> LookupClass(REFCLSID clsid);
HRESULT RegisterAppId(const AppIdRegistration& reg);
HRESULT UnregisterAppId(const GUID& appId);
std::optional<AppIdRegistration> LookupAppId(const GUID& appId);

// Loads a module and registers or unregisters it (DllRegisterServer/DllUnregisterServer).
HRESULT RegisterModule(const std::string& path);
HRESULT UnregisterModule(const std::string& path);
// The path of the module (shared library or program) that holds address, for
// DllRegisterServer to write into InprocServer32.
std::string ModulePathOf(const void* address);

// The local-server layer: how CoCreateInstance/CoGetClassObject reach a class in another
// process, and where CoRegisterClassObject publishes a local-server class object.
struct LocalServerHooks {
  std::function<HRESULT(REFCLSID, const ClassRegistration&, REFIID, void**)> create;
  std::function<HRESULT(REFCLSID, IUnknown*, DWORD flags)> publish;
  std::function<void(REFCLSID)> withdraw;
  std::function<void(bool suspended)> suspend;
};
void SetLocalServerHooks(LocalServerHooks hooks);

// The switches the local servers share, each introduced by '-' or '/'.
enum class ServerSwitch { None, UnregServer, RegServer, Service, Automation, Embedding };

// Scans a command line from the start for the next '-' or '/'; the text behind it is
// compared without regard to case, up to the end of the command line, with each name of
// accepted in order; the first match ends the scan, text matching none moves the scan on
// to the next '-' or '/'. So "-Embedding" is the last thing on the line.
ServerSwitch ParseServerSwitch(std::string_view commandLine, const std::vector<ServerSwitch>& accepted);
// argv[1..] joined by single blanks, as the command line of the scan above.
std::string CommandLineOf(int argc, char** argv);
std::string_view ServerSwitchName(ServerSwitch s);

// Factory for a class whose objects are made by a function (for modules and servers).
class CClassFactory final : public CComObjectBase<CClassFactory, IClassFactory> {
 public:
  using Creator = std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)>;
  // A class object does not keep its server or module alive (only objects and locks do).
  explicit CClassFactory(Creator creator) : creator_(std::move(creator)) { ObjectCountDecrement(); }
  ~CClassFactory() override { ObjectCountIncrement(); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  Creator creator_;
};

// A creator for a class T made with new T() that does not aggregate.
template <typename T>
CClassFactory::Creator CreatorOf() {
  return [](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* p = new T();
    HRESULT hr = p->QueryInterface(iid, object);
    p->Release();
    return hr;
  };
}

}  // namespace pel
