// In-process objects: QueryInterface, the smart pointer, the class table and modules,
// dispatch tables, connection points and the server switches.
#include "platform/com/class_table.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>

#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

const std::string kModule = std::string(PEL_COM_MODULE_DIR) + "/pel_com_testmodule.so";
constexpr CLSID CLSID_Counter = pel::MakeGuid("{6C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}");

struct IShape : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{11111111-2222-3333-4444-555555555555}");
  using Base = IUnknown;
  virtual LONG Sides() = 0;
};
struct ISquare : IShape {
  static constexpr IID kIid = pel::MakeGuid("{11111111-2222-3333-4444-555555555556}");
  using Base = IShape;
  virtual LONG Edge() = 0;
};
struct IColour : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{11111111-2222-3333-4444-555555555557}");
  using Base = IUnknown;
  virtual LONG Rgb() = 0;
};

class CSquare final : public pel::CComObjectBase<CSquare, ISquare, IColour> {
 public:
  explicit CSquare(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~CSquare() override {
    if (destroyed_) *destroyed_ = true;
  }
  LONG Sides() override { return 4; }
  LONG Edge() override { return 3; }
  LONG Rgb() override { return 0xFF0000; }

 private:
  bool* destroyed_;
};

TEST(ObjectModel, QueryInterfaceAnswersInterfacesAndBasesWithOneIdentity) {
  bool destroyed = false;
  CComPtr<ISquare> sq;
  sq.Attach(new CSquare(&destroyed));
  CComPtr<IShape> shape;
  ASSERT_EQ(sq.QueryInterface(&shape), S_OK);
  EXPECT_EQ(shape->Sides(), 4);
  CComPtr<IColour> colour = CComPtr<IColour>::From(shape.Get());
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->Rgb(), 0xFF0000);
  CComPtr<IUnknown> u1 = CComPtr<IUnknown>::From(colour.Get()), u2 = CComPtr<IUnknown>::From(sq.Get());
  EXPECT_EQ(u1.Get(), u2.Get());  // one IUnknown whatever the way in
  CComPtr<IDispatch> none;
  EXPECT_EQ(sq.QueryInterface(&none), E_NOINTERFACE);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(sq->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  const LONG live = pel::ObjectCount();
  sq.Release(); shape.Release(); colour.Release(); u1.Release();
  EXPECT_FALSE(destroyed);
  u2.Release();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(pel::ObjectCount(), live - 1);
}

TEST(ClassTable, ModuleRegistersLoadsCreatesAndUnregisters) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(d.CoCreateInstance(CLSID_Counter), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(pel::RegisterModule("/nonexistent/module.so"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  auto reg = pel::LookupClass(CLSID_Counter);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->inprocServer, kModule);
  EXPECT_EQ(reg->progId, "PelComTest.Counter.1");

  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID("pelcomtest.COUNTER", &byName), S_OK);  // ProgIDs ignore case
  EXPECT_EQ(byName, CLSID_Counter);
  EXPECT_EQ(CLSIDFromProgID("PelComTest.Nothing", &byName), CO_E_CLASSSTRING);
  char* prog = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Counter, &prog), S_OK);
  EXPECT_STREQ(prog, "PelComTest.Counter.1");
  CoTaskMemFree(prog);

  ASSERT_EQ(d.CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComVariant three(LONG(3)), result;
  ASSERT_EQ(pel::InvokeByName(d, "add", DISPATCH_METHOD, {&three}, &result), S_OK);
  ASSERT_EQ(pel::InvokeByName(d, "ADD", DISPATCH_METHOD, {&three}, &result), S_OK);
  EXPECT_EQ(result.lVal, 6);
  CComVariant value;
  ASSERT_EQ(pel::InvokeByName(d, "Value", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  EXPECT_EQ(value.lVal, 6);
  EXPECT_EQ(pel::InvokeByName(d, "Missing", DISPATCH_METHOD, {}, &value), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(pel::InvokeDispatch(d, 2, DISPATCH_PROPERTYPUT, {&three}, nullptr), DISP_E_MEMBERNOTFOUND);
  CComVariant text("x");
  EXPECT_EQ(pel::InvokeDispatch(d, 1, DISPATCH_METHOD, {&text}, &value), DISP_E_TYPEMISMATCH);

  CComPtr<IUnknown> outerless;
  CSquare* outer = new CSquare();
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, outer->GetUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outerless)),
            CLASS_E_NOAGGREGATION);
  outer->Release();

  // The module stays while its object lives, and goes once nothing of it is alive.
  CoFreeUnusedLibraries();
  ASSERT_EQ(pel::InvokeByName(d, "Value", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  d.Release();
  CoFreeUnusedLibraries();

  ASSERT_EQ(pel::UnregisterModule(kModule), S_OK);
  EXPECT_FALSE(pel::LookupClass(CLSID_Counter));
  EXPECT_EQ(CLSIDFromProgID("PelComTest.Counter", &byName), CO_E_CLASSSTRING);
  EXPECT_EQ(d.CoCreateInstance(CLSID_Counter), REGDB_E_CLASSNOTREG);
}

TEST(ClassTable, ClassObjectsOfTheProcessAndProgIdConflicts) {
  constexpr CLSID kSquare = pel::MakeGuid("{22222222-2222-3333-4444-555555555555}");
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CSquare>());
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kSquare, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory->Release();
  CComPtr<IShape> shape;
  ASSERT_EQ(shape.CoCreateInstance(kSquare, nullptr, CLSCTX_ALL), S_OK);
  EXPECT_EQ(shape->Sides(), 4);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(shape.CoCreateInstance(kSquare), REGDB_E_CLASSNOTREG);
  // A local-server class without the local-server layer cannot be reached.
  pel::ClassRegistration reg;
  reg.clsid = kSquare;
  reg.progId = "PelComTest.Square.1";
  reg.localServer = "/bin/false -Embedding";
  ASSERT_EQ(pel::RegisterClass(reg), S_OK);
  EXPECT_EQ(shape.CoCreateInstance(kSquare, nullptr, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);
  pel::ClassRegistration other;
  other.clsid = pel::MakeGuid("{33333333-2222-3333-4444-555555555555}");
  other.progId = "pelcomtest.square.1";
  EXPECT_EQ(pel::RegisterClass(other), E_INVALIDARG);  // the ProgID names another class
  EXPECT_EQ(pel::UnregisterClass(kSquare), S_OK);
  EXPECT_EQ(pel::UnregisterClass(kSquare), S_FALSE);
}

// A sink that records its events and may disconnect itself during one.
class CSink final : public pel::CComObjectBase<CSink, IDispatch> {
 public:
  CSink(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    pel::DispArgs args(p);
    LONG n = 0;
    args.GetI4(0, n);
    log_->push_back(name_ + ":" + std::to_string(id) + ":" + std::to_string(n));
    if (onEvent) onEvent();
    if (answer != S_OK) return answer;
    CComVariant v(true);
    if (args.Count() > 1) args.SetOut(1, v);
    return S_OK;
  }
  HRESULT answer = S_OK;
  std::function<void()> onEvent;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

constexpr IID IID_Events = pel::MakeGuid("{44444444-2222-3333-4444-555555555555}");

class CSource final : public pel::CComObjectBase<CSource, IConnectionPointContainer> {
 public:
  CSource() : point_(new pel::CConnectionPoint(this, IID_Events)) {}
  ~CSource() override {
    point_->UnadviseAll();
    point_->Detach();
    point_->Release();
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    if (iid != IID_Events) return CONNECT_E_NOCONNECTION;
    *p = point_;
    point_->AddRef();
    return S_OK;
  }
  pel::CConnectionPoint* point_;
};

TEST(ConnectionPoints, SinksInConnectionOrderStopAtFirstFailure) {
  std::vector<std::string> log;
  CComPtr<IConnectionPointContainer> src;
  src.Attach(new CSource());
  CComPtr<CSink> a, b, c;
  a.Attach(new CSink(&log, "a"));
  b.Attach(new CSink(&log, "b"));
  c.Attach(new CSink(&log, "c"));
  DWORD ca = 0, cb = 0, cc = 0;
  ASSERT_EQ(pel::AtlAdvise(src, a->GetUnknown(), IID_Events, &ca), S_OK);
  ASSERT_EQ(pel::AtlAdvise(src, b->GetUnknown(), IID_Events, &cb), S_OK);
  ASSERT_EQ(pel::AtlAdvise(src, c->GetUnknown(), IID_Events, &cc), S_OK);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(pel::AtlAdvise(src, a->GetUnknown(), IID_NULL, &ca), CONNECT_E_NOCONNECTION);

  auto* point = static_cast<CSource*>(src.Get())->point_;
  CComVariant index(LONG(7));
  VARIANT_BOOL released = VARIANT_FALSE;
  VARIANT byref = pel::MakeByRef(VT_BOOL, &released);
  EXPECT_EQ(point->FireDispatch(1, {&index, &byref}), S_OK);
  EXPECT_EQ(released, VARIANT_TRUE);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1:7", "b:1:7", "c:1:7"}));

  // b fails: c is not called; a disconnecting itself during the event upsets nothing.
  log.clear();
  b->answer = E_ACCESSDENIED;
  a->onEvent = [&] { EXPECT_EQ(point->Unadvise(ca), S_OK); };
  EXPECT_EQ(point->FireDispatch(1, {&index}), E_ACCESSDENIED);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1:7", "b:1:7"}));
  EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Count(), 2u);

  // Sinks that cannot take the interface are refused; nobody connected is S_OK.
  CComPtr<IConnectionPoint> cp;
  ASSERT_EQ(src->FindConnectionPoint(IID_Events, &cp), S_OK);
  CComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back.Get(), src.Get());
  CSquare* notASink = new CSquare();
  DWORD x = 0;
  EXPECT_EQ(cp->Advise(notASink->GetUnknown(), &x), CONNECT_E_CANNOTCONNECT);
  notASink->Release();
  EXPECT_EQ(cp->Unadvise(cb), S_OK);
  EXPECT_EQ(cp->Unadvise(cc), S_OK);
  log.clear();
  EXPECT_EQ(point->FireDispatch(1, {&index}), S_OK);
  EXPECT_TRUE(log.empty());
}

// The default value of a key under HKLM\SOFTWARE\Classes, or "<missing>".
std::string ClassesValue(const std::string& key, const char* name = nullptr) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Classes\\" + key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
    return "<missing>";
  char buf[1024] = {};
  DWORD size = sizeof buf, type = 0;
  LSTATUS e = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(h);
  return e == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<missing>";
}

TEST(Registration, KeysAreKeptWhereWindowsKeepsThem) {
  const CLSID clsid = pel::MakeGuid("{55555555-2222-3333-4444-555555555555}");
  const GUID appId = pel::MakeGuid("{66666666-2222-3333-4444-555555555555}");
  const std::string id = pel::GuidToString(clsid);
  pel::ClassRegistration reg;
  reg.clsid = clsid;
  reg.description = "Arbiter Object";
  reg.progId = "PelComReg.Arbiter.1";
  reg.versionIndependentProgId = "PelComReg.Arbiter";
  reg.localServer = "/opt/pelorin/bin/arbiter";
  reg.appId = appId;
  ASSERT_EQ(pel::RegisterClass(reg), S_OK);
  EXPECT_EQ(ClassesValue("CLSID\\" + id), "Arbiter Object");
  EXPECT_EQ(ClassesValue("CLSID\\" + id, "AppID"), pel::GuidToString(appId));
  EXPECT_EQ(ClassesValue("CLSID\\" + id + "\\LocalServer32"), "/opt/pelorin/bin/arbiter");
  EXPECT_EQ(ClassesValue("CLSID\\" + id + "\\InprocServer32"), "<missing>");
  EXPECT_EQ(ClassesValue("CLSID\\" + id + "\\ProgID"), "PelComReg.Arbiter.1");
  EXPECT_EQ(ClassesValue("CLSID\\" + id + "\\VersionIndependentProgID"), "PelComReg.Arbiter");
  EXPECT_EQ(ClassesValue("PelComReg.Arbiter.1\\CLSID"), id);
  EXPECT_EQ(ClassesValue("PelComReg.Arbiter\\CurVer"), "PelComReg.Arbiter.1");

  // The same registration again leaves the keys as they are (rewriting deletes them
  // first, and another process reading them key by key meanwhile would find the class
  // gone); a changed one is written.
  auto writeTime = [&] {
    HKEY k = nullptr;
    FILETIME ft{};
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + id).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0ULL;
    RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ft);
    RegCloseKey(k);
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  const unsigned long long written = writeTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(pel::RegisterClass(reg), S_OK);
  EXPECT_EQ(writeTime(), written);
  pel::ClassRegistration moved = reg;
  moved.localServer = "/opt/pelorin/bin/arbiter2";
  ASSERT_EQ(pel::RegisterClass(moved), S_OK);
  EXPECT_EQ(ClassesValue("CLSID\\" + id + "\\LocalServer32"), "/opt/pelorin/bin/arbiter2");
  EXPECT_GT(writeTime(), written);
  ASSERT_EQ(pel::RegisterClass(reg), S_OK);

  ASSERT_EQ(pel::RegisterAppId({appId, "PelArbiter", "", "PelArbiter.EXE"}), S_OK);
  EXPECT_EQ(ClassesValue("AppID\\" + pel::GuidToString(appId)), "PelArbiter");
  EXPECT_EQ(ClassesValue("AppID\\PelArbiter.EXE", "AppID"), pel::GuidToString(appId));
  ASSERT_EQ(pel::RegisterAppId({appId, "PelArbiter", "PelArbiter", "PelArbiter.EXE"}), S_OK);
  auto app = pel::LookupAppId(appId);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->localService, "PelArbiter");
  EXPECT_EQ(app->exeName, "PelArbiter.EXE");
  ASSERT_EQ(pel::UnregisterAppId(appId), S_OK);
  EXPECT_EQ(ClassesValue("AppID\\PelArbiter.EXE", "AppID"), "<missing>");
  EXPECT_EQ(pel::UnregisterAppId(appId), S_FALSE);

  // Names that would reach outside their key are refused, and nothing is written.
  for (const char* bad : {"..\\CLSID", "a/b", "", "ThisProgIdIsFarLongerThanThirtyNineCharacters.1"}) {
    pel::ClassRegistration r = reg;
    r.clsid = pel::MakeGuid("{77777777-2222-3333-4444-555555555555}");
    r.progId = bad;
    r.versionIndependentProgId.clear();
    EXPECT_EQ(pel::RegisterClass(r), bad[0] ? E_INVALIDARG : S_OK) << bad;
    CLSID c{};
    if (bad[0]) {
      EXPECT_EQ(CLSIDFromProgID(bad, &c), CO_E_CLASSSTRING) << bad;
    }
  }
  pel::UnregisterClass(pel::MakeGuid("{77777777-2222-3333-4444-555555555555}"));

  // Re-registering with another ProgID drops the old ProgID's keys.
  reg.progId = "PelComReg.Arbiter.2";
  ASSERT_EQ(pel::RegisterClass(reg), S_OK);
  EXPECT_EQ(ClassesValue("PelComReg.Arbiter.1\\CLSID"), "<missing>");
  EXPECT_EQ(ClassesValue("PelComReg.Arbiter.2\\CLSID"), id);
  ASSERT_EQ(pel::UnregisterClass(clsid), S_OK);
  EXPECT_EQ(ClassesValue("CLSID\\" + id), "<missing>");
  EXPECT_EQ(ClassesValue("PelComReg.Arbiter\\CLSID"), "<missing>");
}

TEST(ServerSwitches, ScanRules) {
  using pel::ServerSwitch;
  const std::vector<ServerSwitch> viewer = {ServerSwitch::UnregServer, ServerSwitch::RegServer,
                                            ServerSwitch::Automation, ServerSwitch::Embedding};
  struct Case {
    const char* line;
    ServerSwitch expected;
  } cases[] = {
      {"-Embedding", ServerSwitch::Embedding},
      {"/embedding", ServerSwitch::Embedding},
      {"-EMBEDDING", ServerSwitch::Embedding},
      {"-Embedding extra", ServerSwitch::None},  // compared to the end of the line
      {"file.mpg /RegServer", ServerSwitch::RegServer},
      {"-x -y /UnregServer", ServerSwitch::UnregServer},
      {"--Automation", ServerSwitch::Automation},  // the second '-' starts a match
      {"-Service", ServerSwitch::None},            // not accepted by this program
      {"", ServerSwitch::None},
      {"RegServer", ServerSwitch::None},
  };
  for (const Case& c : cases) EXPECT_EQ(pel::ParseServerSwitch(c.line, viewer), c.expected) << c.line;
  EXPECT_EQ(pel::ParseServerSwitch("/Service", {ServerSwitch::RegServer, ServerSwitch::Service}), ServerSwitch::Service);
  char a0[] = "prog", a1[] = "-a", a2[] = "/RegServer";
  char* argv[] = {a0, a1, a2};
  EXPECT_EQ(pel::CommandLineOf(3, argv), "-a /RegServer");
}

TEST(Apartment, SecurityIsSetOnceAndEveryObjectRuns) {
  // The access rule stays the session bus's own; a second call is too late.
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), RPC_E_TOO_LATE);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
  auto* factory = new pel::CClassFactory([](IUnknown*, REFIID, void**) { return E_NOTIMPL; });
  EXPECT_EQ(OleRun(factory), S_OK);
  factory->Release();
  // Without the local-server layer there is nothing to hold or let go.
  EXPECT_EQ(CoSuspendClassObjects(), S_OK);
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
}

// A kernel handle belongs to the process, not to the module whose code made it: an event made in a module is the same object for the program (a clock
// of the program sets the event a module's renderer waits on), and the other way round.
TEST(ModuleHandles, AHandleMeansOneObjectInEveryModule) {
  void* module = ::dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);  // stays loaded
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto moduleCreate = reinterpret_cast<HANDLE (*)()>(::dlsym(module, "PelTestModuleCreateEvent"));
  auto moduleWait = reinterpret_cast<DWORD (*)(HANDLE)>(::dlsym(module, "PelTestModuleWait"));
  auto moduleSet = reinterpret_cast<BOOL (*)(HANDLE)>(::dlsym(module, "PelTestModuleSetEvent"));
  auto moduleClose = reinterpret_cast<BOOL (*)(HANDLE)>(::dlsym(module, "PelTestModuleCloseHandle"));
  ASSERT_TRUE(moduleCreate && moduleWait && moduleSet && moduleClose);
  // The program's own handles come first, so that the module's numbers are not the
  // program's by chance.
  std::vector<HANDLE> own;
  for (int i = 0; i < 3; ++i) own.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));

  struct Case {
    const char* maker;
    HANDLE event;
    DWORD (*wait)(HANDLE);
    BOOL (*set)(HANDLE);
  };
  const Case cases[] = {
      {"module", moduleCreate(), [](HANDLE h) { return WaitForSingleObject(h, 0); }, moduleSet},
      {"program", CreateEventA(nullptr, TRUE, FALSE, nullptr), moduleWait,
       [](HANDLE h) { return SetEvent(h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maker);
    ASSERT_NE(c.event, nullptr);
    EXPECT_EQ(c.wait(c.event), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(c.set(c.event));
    EXPECT_EQ(c.wait(c.event), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(c.event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(moduleWait(c.event), static_cast<DWORD>(WAIT_OBJECT_0));
    // A duplicate the program makes names the same object.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), c.event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(ResetEvent(copy));
    EXPECT_EQ(moduleWait(c.event), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(copy));
  }
  EXPECT_TRUE(moduleClose(cases[1].event));
  EXPECT_TRUE(CloseHandle(cases[0].event));
  for (HANDLE h : own) CloseHandle(h);
}

}  // namespace
