// The module as a client meets it: registered in the instance's machine hive, its classes
// created by class identifier, the factory's objects, the unload rule.
#include "tvengine/tests/tvengine_client.h"

#include <dlfcn.h>

namespace {

using tvtest::ModuleTest;

struct Entries {
  void* handle = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  Entries() {
    handle = ::dlopen(tvtest::kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    canUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
        ::dlsym(handle, "DllGetClassObject"));
  }
  ~Entries() {
    if (handle) ::dlclose(handle);
  }
};

std::string ClassKey(const GUID& clsid) {
  return "SOFTWARE\\Classes\\CLSID\\" + pel::GuidToString(clsid);
}

struct Coclass {
  const CLSID* clsid;
  const char* name;
  const char* progId;
};
const Coclass kCoclasses[] = {
    {&CLSID_CPelsetup2Factory, "CPelsetup2Factory", "CPelsetup2Factory.coclass.1"},
    {&CLSID_CGetCapSetNumberObj, "CGetCapSetNumberObj", "CGetCapSetNumberObj.coclass.1"},
    {&CLSID_CPELORINRegObj, "CPELORINRegObj", "CPELORINRegObj.coclass.1"},
    {&CLSID_CStation, "CStation", "CStation.CStation.1"},
    {&CLSID_CStationDB, "CStationDB", "CStationDB.CStationDB.1"},
    {&CLSID_CMixerDeviceObj, "CMixerDeviceObj", "CMixerDeviceObj.coclass.1"},
    {&CLSID_CSelectedMixerDeviceObj, "CSelectedMixerDeviceObj",
     "CSelectedMixerDeviceObj.coclass.1"},
    {&CLSID_CMixerControlObj, "CMixerControlObj", "CMixerControlObj.coclass.1"},
    {&CLSID_CAppEngineObj, "CAppEngineObj", "CAppEngineObj.coclass.1"},
    {&CLSID_CTVGraphObj, "CTVGraphObj", "CTVGraphObj.coclass.1"},
    {&CLSID_CPlayGraphObj, "CPlayGraphObj", "CPlayGraphObj.coclass.1"},
    {&CLSID_CTVFrequencyObj, "CTVFrequencyObj", "CTVFrequencyObj.coclass.1"},
    {&CLSID_CTVAutoTuneObj, "CTVAutoTuneObj", "CTVAutoTuneObj.coclass.1"},
    {&CLSID_CChManagerObj, "CChManagerObj", "CChManagerObj.coclass.1"},
};

// An outer object that aggregates one object of the module: it answers IUnknown itself
// and every other interface through the inner object's IUnknown, and counts its
// references.
class COuter final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  IUnknown* inner = nullptr;
  ULONG refs = 1;
};

TEST_F(ModuleTest, RegistersEveryServedClassWithItsNamesAndTheTypeLibrary) {
  const std::string path = std::filesystem::canonical(tvtest::kModule).string();
  for (const Coclass& c : kCoclasses) {
    SCOPED_TRACE(c.name);
    const std::string key = ClassKey(*c.clsid);
    const std::string friendly = std::string(c.name) + " Object";
    const std::string progId = c.progId;
    const std::string viProgId = progId.substr(0, progId.rfind('.'));
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key, nullptr), friendly);
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key + "\\InprocServer32", nullptr), path);
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key + "\\InprocServer32", "ThreadingModel"),
              "apartment");
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key + "\\ProgID", nullptr), progId);
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key + "\\VersionIndependentProgID", nullptr),
              viProgId);
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key + "\\TypeLib", nullptr),
              pel::GuidToString(LIBID_Pelsetup2Lib));
    EXPECT_TRUE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, key + "\\Programmable"));
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, key, "AppID"),
              pel::GuidToString(APPID_Pelsetup2Lib));
    EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + viProgId + "\\CurVer",
                                nullptr),
              progId);
    CLSID fromProgId{};
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &fromProgId), S_OK);
    EXPECT_EQ(fromProgId, *c.clsid);
  }
  const std::string lib =
      "SOFTWARE\\Classes\\TypeLib\\" + pel::GuidToString(LIBID_Pelsetup2Lib) + "\\1.0";
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, lib, nullptr), kPelsetup2LibHelpString);
  auto app = pel::LookupAppId(APPID_Pelsetup2Lib);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "Pelsetup2Lib");
}

TEST_F(ModuleTest, UnregisterTakesEverythingBackAndRegisterRestoresIt) {
  ASSERT_EQ(pel::UnregisterModule(tvtest::kModule), S_OK);
  for (const Coclass& c : kCoclasses)
    EXPECT_FALSE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, ClassKey(*c.clsid))) << c.name;
  EXPECT_FALSE(tvtest::KeyExists(
      HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\TypeLib\\" + pel::GuidToString(LIBID_Pelsetup2Lib)));
  CComPtr<IPelsetup2Factory> f;
  EXPECT_EQ(f.CoCreateInstance(CLSID_CPelsetup2Factory, nullptr, CLSCTX_INPROC_SERVER),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(pel::RegisterModule(tvtest::kModule), S_OK);
  EXPECT_TRUE(Factory());
}

TEST_F(ModuleTest, ClassObjectsAnswerServedClassesOnly) {
  Entries m;
  ASSERT_TRUE(m.getClassObject);
  IClassFactory* cf = nullptr;
  EXPECT_EQ(m.getClassObject(LIBID_Pelsetup2Lib, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(cf, nullptr);
  ASSERT_EQ(m.getClassObject(CLSID_CStation, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
            S_OK);
  COuter outer;
  void* other = nullptr;
  // Aggregated, only the inner IUnknown may be asked for.
  EXPECT_EQ(cf->CreateInstance(&outer, IStation::kIid, &other), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(cf->CreateInstance(nullptr, IMixerDevice::kIid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  cf->Release();
  EXPECT_EQ(outer.refs, 1u);
}

TEST_F(ModuleTest, EveryClassIsCreatedByItsClassIdentifier) {
  for (const Coclass& c : kCoclasses) {
    CComPtr<IDispatch> object;
    EXPECT_EQ(object.CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK) << c.name;
    EXPECT_TRUE(object) << c.name;
  }
}

TEST_F(ModuleTest, EveryClassCanBeAggregated) {
  Entries m;
  ASSERT_TRUE(m.canUnloadNow);
  for (const Coclass& c : kCoclasses) {
    SCOPED_TRACE(c.name);
    COuter outer;
    ASSERT_EQ(CoCreateInstance(*c.clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    ASSERT_TRUE(outer.inner);
    EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.refs, 1u) << "the inner object holds no reference on its outer one";
    // Its interfaces count on the outer object and lead back to it.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    DISPID id = 0;
    const char* name = "NoSuchMember";
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
    dispatch->Release();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(m.canUnloadNow(), S_FALSE);
    // The inner IUnknown keeps the object's own count: its last Release ends the object.
    IUnknown* again = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, outer.inner);
    EXPECT_EQ(again->Release(), 1u);
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(m.canUnloadNow(), S_OK);
  }
}

TEST_F(ModuleTest, CanUnloadNowFollowsObjectsAndServerLocks) {
  Entries m;
  ASSERT_TRUE(m.canUnloadNow && m.getClassObject);
  CoFreeUnusedLibraries();
  ASSERT_EQ(m.canUnloadNow(), S_OK);
  {
    CComPtr<IPelsetup2Factory> f = Factory();
    ASSERT_TRUE(f);
    EXPECT_EQ(m.canUnloadNow(), S_FALSE);
    CComPtr<IStationDB> db;
    ASSERT_EQ(f->CreateStationDB(&db), S_OK);
    f.Release();
    EXPECT_EQ(m.canUnloadNow(), S_FALSE);  // the station database still lives
  }
  EXPECT_EQ(m.canUnloadNow(), S_OK);
  IClassFactory* cf = nullptr;
  ASSERT_EQ(
      m.getClassObject(CLSID_CPelsetup2Factory, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
      S_OK);
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  cf->Release();
  EXPECT_EQ(m.canUnloadNow(), S_FALSE);
  ASSERT_EQ(
      m.getClassObject(CLSID_CPelsetup2Factory, IID_IClassFactory, reinterpret_cast<void**>(&cf)),
      S_OK);
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);
  cf->Release();
  EXPECT_EQ(m.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, FactoryMethodsRefuseNullAndMakeNewObjects) {
  CComPtr<IPelsetup2Factory> f = Factory();
  ASSERT_TRUE(f);
  Entries m;
  EXPECT_EQ(f->CreateMixerDevice(nullptr), E_POINTER);
  EXPECT_EQ(f->CreateSelectedMixerDevice(nullptr), E_POINTER);
  EXPECT_EQ(f->CreateAppEngine(nullptr), E_POINTER);
  EXPECT_EQ(f->CreateStationDB(nullptr), E_POINTER);
  EXPECT_EQ(f->CreateGetCapSetNumber(nullptr), E_POINTER);

  CComPtr<IMixerDevice> m1, m2;
  ASSERT_EQ(f->CreateMixerDevice(&m1), S_OK);
  ASSERT_EQ(f->CreateMixerDevice(&m2), S_OK);
  EXPECT_NE(m1.Get(), m2.Get());
  CComPtr<IEnumerateMixerDevice> e = CComPtr<IEnumerateMixerDevice>::From(m1.Get());
  EXPECT_TRUE(e);  // the wizard asks the mixer device for its device list
  CComPtr<IStationDB> d1, d2;
  ASSERT_EQ(f->CreateStationDB(&d1), S_OK);
  ASSERT_EQ(f->CreateStationDB(&d2), S_OK);
  EXPECT_NE(d1.Get(), d2.Get());
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(f->CreateAppEngine(&app), S_OK);
  CComPtr<IGetCapSetNumber> cpu;
  ASSERT_EQ(f->CreateGetCapSetNumber(&cpu), S_OK);
  CComPtr<ISelectedMixerDevice> sel;
  ASSERT_EQ(f->CreateSelectedMixerDevice(&sel), S_OK);

  // The selected device answers IMixerDevice with the same pointer as ISelectedMixerDevice.
  IMixerDevice* asBase = nullptr;
  ASSERT_EQ(sel->QueryInterface(IMixerDevice::kIid, reinterpret_cast<void**>(&asBase)), S_OK);
  EXPECT_EQ(static_cast<void*>(asBase), static_cast<void*>(static_cast<IMixerDevice*>(sel.Get())));
  asBase->Release();

  // Every object answers IUnknown, IDispatch and its interfaces, nothing else.
  for (IUnknown* object : std::initializer_list<IUnknown*>{m1, d1, app, cpu, sel, f}) {
    IUnknown* u = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&u)), S_OK);
    u->Release();
    EXPECT_EQ(object->QueryInterface(IStation::kIid, reinterpret_cast<void**>(&u)), E_NOINTERFACE);
    EXPECT_EQ(u, nullptr);
  }
}

TEST_F(ModuleTest, RegistryObjectAndStationAreCreatedDirectly) {
  CComPtr<IVideoReg> video = Create<IVideoReg>(CLSID_CPELORINRegObj);
  ASSERT_TRUE(video);
  EXPECT_TRUE(CComPtr<IDeviceOrderReg>::From(video.Get()));
  CComPtr<IStation> station;
  ASSERT_EQ(station.CoCreateInstance(CLSID_CStation, nullptr, CLSCTX_ALL), S_OK);
  CComPtr<IMixerControl> control = Create<IMixerControl>(CLSID_CMixerControlObj);
  ASSERT_TRUE(control);
  LONG initialized = -1;
  EXPECT_EQ(control->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, 0);
}

}  // namespace
