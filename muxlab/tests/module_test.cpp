// The muxlab module as a host sees it: loaded as a shared library through the COM class
// table, registered into the machine hive, its splitter created by CLSID.
#include "muxlab/automation/header_dispatch.h"
#include "muxlab/class_table.h"
#include "platform/dshow/qt/property_pages.h"
#include "muxlab/tests/run_process.h"
#include "muxlab/muxlab_guids.h"
#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/dshow/media_types.h"
#include "platform/win/registry.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kModule = PEL_MUXLAB_MODULE;

std::string Key(const GUID& clsid) { return "SOFTWARE\\Classes\\CLSID\\" + pel::GuidToString(clsid); }

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A string value of a key (name null: the default value), or nothing.
std::optional<std::string> Value(const std::string& path, const char* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[1024] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  const LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::string(data);
}

DWORD SubkeyCount(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD subKeys = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  return subKeys;
}

// The module's own entry points, from the copy the class table has loaded (the same
// path gives the same handle).
struct ModuleEntries {
  void* handle = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  ModuleEntries() {
    handle = ::dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    canUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(handle, "DllGetClassObject"));
  }
  ~ModuleEntries() {
    if (handle) ::dlclose(handle);
  }
};

// Whether the module is mapped in this process.
bool IsLoaded() {
  void* h = ::dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

class MuxlabModule : public ::testing::Test {
 protected:
  void TearDown() override { pel::UnregisterModule(kModule); }
};

// Only the classes the module can create are registered: the splitter. The other entries
// of the class table wait for their classes, and the header coclasses have no class object
// (the library's code makes them).
TEST_F(MuxlabModule, RegistersCreatesAndUnregistersWhatItServes) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);

  for (const muxlab::ClassEntry& e : muxlab::kClassTable) {
    std::string name;
    for (char16_t c : e.name) name += static_cast<char>(c);
    SCOPED_TRACE(name);
    if (!e.built) {
      EXPECT_FALSE(KeyExists(Key(*e.clsid)));
      EXPECT_FALSE(pel::LookupClass(*e.clsid).has_value());
      continue;
    }
    EXPECT_EQ(Value(Key(*e.clsid)), name);
    EXPECT_EQ(Value(Key(*e.clsid) + "\\InprocServer32"), kModule);
    EXPECT_EQ(Value(Key(*e.clsid) + "\\InprocServer32", "ThreadingModel"), "Both");
  }
  for (const muxlab::HeaderClass& c : muxlab::kHeaderClasses) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(KeyExists(Key(*c.clsid)));
    EXPECT_FALSE(KeyExists(std::string("SOFTWARE\\Classes\\muxlab.") + c.name));
    CComPtr<IDispatch> d;
    EXPECT_EQ(d.CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  }

  {
    CComPtr<IBaseFilter> splitter;
    ASSERT_EQ(splitter.CoCreateInstance(muxlab::CLSID_MpegSplitterFilter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ModuleEntries module;
    ASSERT_NE(module.canUnloadNow, nullptr);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // an object of the module lives
  }
  {
    ModuleEntries module;
    EXPECT_EQ(module.canUnloadNow(), S_OK);  // the last object is gone

    // A lock on a class object keeps the module as an object does.
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(module.getClassObject(muxlab::CLSID_MpegSplitterFilter, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // a class object in hand keeps its code too
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Release();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // the lock outlives the class object
    ASSERT_EQ(module.getClassObject(muxlab::CLSID_MpegSplitterFilter, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Release();
    EXPECT_EQ(module.canUnloadNow(), S_OK);
  }
  // With nothing alive the class table unloads the module, and loads it again on demand.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded());
  {
    CComPtr<IBaseFilter> again;
    ASSERT_EQ(again.CoCreateInstance(muxlab::CLSID_MpegSplitterFilter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_TRUE(IsLoaded());
    CoFreeUnusedLibraries();  // a live object keeps its code
    EXPECT_TRUE(IsLoaded());
    CLSID clsid{};
    EXPECT_EQ(again->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, muxlab::CLSID_MpegSplitterFilter);
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded());

  ASSERT_EQ(pel::UnregisterModule(kModule), S_OK);
  for (const muxlab::ClassEntry& e : muxlab::kClassTable) EXPECT_FALSE(KeyExists(Key(*e.clsid)));
  CComPtr<IBaseFilter> gone;
  EXPECT_EQ(gone.CoCreateInstance(muxlab::CLSID_MpegSplitterFilter, nullptr, CLSCTX_INPROC_SERVER),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST_F(MuxlabModule, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  const std::string splitter = Key(muxlab::CLSID_MpegSplitterFilter);
  EXPECT_EQ(SubkeyCount(splitter), 1u);  // InprocServer32
  EXPECT_EQ(Value(splitter + "\\InprocServer32"), kModule);
  ASSERT_EQ(pel::UnregisterModule(kModule), S_OK);
  EXPECT_FALSE(KeyExists(splitter));
  // Unregistering what is not registered is not an error.
  EXPECT_EQ(pel::UnregisterModule(kModule), S_OK);
}

TEST_F(MuxlabModule, AReadOnlyHiveFailsRegistrationAndKeepsEverything) {
  // The hive file exists once something was written.
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  const std::filesystem::path hive = pel::RegistryHivePath(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(std::filesystem::exists(hive));
  const GUID& splitter = muxlab::CLSID_MpegSplitterFilter;

  // Unregistering from a read-only hive fails and leaves the classes as they were.
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  EXPECT_EQ(pel::UnregisterModule(kModule), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(KeyExists(Key(splitter)));
  EXPECT_TRUE(pel::LookupClass(splitter).has_value());
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  ASSERT_EQ(pel::UnregisterModule(kModule), S_OK);

  // Registering into a read-only hive fails and registers nothing, here or there.
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  EXPECT_EQ(pel::RegisterModule(kModule), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  EXPECT_FALSE(KeyExists(Key(splitter)));
  EXPECT_FALSE(pel::LookupClass(splitter).has_value());
  CComPtr<IBaseFilter> f;
  EXPECT_EQ(f.CoCreateInstance(splitter, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
}

TEST_F(MuxlabModule, AnotherProcessRegistersIntoTheSameHive) {
  const std::string helper = std::string(PEL_HELPER_DIR) + "/muxlab_regsvr";
  const auto reg = muxlab_test::RunProcess({helper, "register", kModule});
  ASSERT_EQ(reg.status, 0);
  EXPECT_EQ(reg.out, pel::GuidToString(muxlab::CLSID_MpegSplitterFilter) + " pins:1\n");
  // This process reads what the other one wrote.
  EXPECT_EQ(Value(Key(muxlab::CLSID_MpegSplitterFilter) + "\\InprocServer32"), kModule);
  EXPECT_EQ(Value(Key(muxlab::CLSID_MpegSplitterFilter)), "VELMORA MPEG-1/2 Splitter");
  EXPECT_EQ(muxlab_test::RunProcess({helper, "unregister", kModule}).status, 0);
  EXPECT_FALSE(KeyExists(Key(muxlab::CLSID_MpegSplitterFilter)));
  EXPECT_EQ(muxlab_test::RunProcess({helper, "register", "/nonexistent/muxlab.so"}).status, 1);
}

// The splitter's filter registration as another process's filter mapper sees it.
TEST_F(MuxlabModule, AnotherProcessFindsTheSplitterByItsInputType) {
  const std::string lookup = PEL_FILTER_LOOKUP;
  const std::string g = pel::GuidToString(muxlab::CLSID_MpegSplitterFilter);
  const std::string line = g + " 00600001 VELMORA MPEG-1/2 Splitter\n";
  auto match = [&](const GUID& minor) {
    return muxlab_test::RunProcess({lookup, "match", pel::GuidToString(MEDIATYPE_Stream), pel::GuidToString(minor)});
  };
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);  // again: still one registration
  const std::string entry =
      "SOFTWARE\\Classes\\CLSID\\" + pel::GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + g;
  EXPECT_EQ(Value(entry, "FriendlyName"), "VELMORA MPEG-1/2 Splitter");
  EXPECT_EQ(Value(entry, "CLSID"), g);
  EXPECT_EQ(match(MEDIASUBTYPE_MPEG2_PROGRAM).out, line);
  EXPECT_EQ(match(MEDIASUBTYPE_MPEG1System).out, line);
  EXPECT_EQ(match(MEDIASUBTYPE_MPEG2_TRANSPORT).out, "");

  auto t = [](const GUID& major, const GUID& minor) {
    return "  " + pel::GuidToString(major) + " " + pel::GuidToString(minor) + "\n";
  };
  const auto record = muxlab_test::RunProcess({lookup, "lookup", g});
  ASSERT_EQ(record.status, 0);
  EXPECT_EQ(record.out, line + "category " + pel::GuidToString(CLSID_LegacyAmFilterCategory) + "\n" +
                            "pin \"\" in\n" + t(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM) +
                            t(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System) +
                            "pin \"\" out\n" + t(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO) +
                            t(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload) +
                            "pin \"\" out\n" + t(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO) +
                            t(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload) + t(MEDIATYPE_Audio, FourccSubtype(0x50)));
  // The multiplexer's record: two inputs and the output, at the merit of a filter that
  // is only ever added by its class id.
  const std::string mux = pel::GuidToString(muxlab::CLSID_MpegMuxFilter);
  const auto muxRecord = muxlab_test::RunProcess({lookup, "lookup", mux});
  ASSERT_EQ(muxRecord.status, 0);
  EXPECT_EQ(muxRecord.out, mux + " 00200000 VELMORA MPEG-1/2 Multiplexer\n" + "category " +
                               pel::GuidToString(CLSID_LegacyAmFilterCategory) + "\n" + "pin \"\" in\n" +
                               t(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO) + t(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet) +
                               "pin \"\" in\n" + t(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO) +
                               t(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet) + "pin \"\" out\n" +
                               t(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM) +
                               t(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System));

  ASSERT_EQ(pel::UnregisterModule(kModule), S_OK);
  EXPECT_FALSE(KeyExists(entry));
  EXPECT_EQ(match(MEDIASUBTYPE_MPEG2_PROGRAM).out, "");
  EXPECT_EQ(muxlab_test::RunProcess({lookup, "lookup", g}).status, 1);
}

// What the registration is for: a program that knows nothing of muxlab renders a program
// stream, its graph builder picking the splitter from the hive and loading the module.
TEST_F(MuxlabModule, AnotherProcessRendersAProgramStreamThroughTheRegisteredSplitter) {
  const char* root = std::getenv("PELORIN_ROOT");
  ASSERT_NE(root, nullptr);
  const std::string file = std::string(root) + "/clip.vob";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                          "-f lavfi -i sine=frequency=440:duration=1:sample_rate=48000 "
                          "-c:v mpeg2video -c:a mp2 -f vob " + file;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  // Null renderers take the elementary streams: no decoder is registered there.
  const auto r = muxlab_test::RunProcess({PEL_GRAPHRUN, "--null", file});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("clip.vob.Output -> VELMORA MPEG-1/2 Splitter.Input [Stream/MPEG2_PROGRAM"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("VELMORA MPEG-1/2 Splitter.Video"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result: complete"), std::string::npos) << r.out;
}

// The multiplexer's page comes from the module as the property frame asks for it.
TEST_F(MuxlabModule, TheMultiplexerPageIsMadeByItsClassObject) {
  ModuleEntries module;
  ASSERT_NE(module.getClassObject, nullptr);
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(module.getClassObject(muxlab::CLSID_MpegMuxProp, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* page = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IPropertyPage::kIid, reinterpret_cast<void**>(&page)), S_OK);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // a page of the module lives
  page->Release();
}

TEST_F(MuxlabModule, ClassObjectsByIdentifier) {
  ModuleEntries module;
  ASSERT_NE(module.getClassObject, nullptr);
  struct Case {
    GUID clsid;
    HRESULT expected;
  } cases[] = {
      {muxlab::CLSID_MpegSplitterFilter, S_OK},
      // The header coclasses are made by the library's code, never by a class object.
      {muxlab::CLSID_PStdBufferSize, CLASS_E_CLASSNOTAVAILABLE},
      {muxlab::CLSID_Mpeg1PackHeader, CLASS_E_CLASSNOTAVAILABLE},
      {muxlab::CLSID_Mpeg2PES, CLASS_E_CLASSNOTAVAILABLE},
      {muxlab::CLSID_MpegMuxFilter, S_OK},
      // The analysis packs have no class object.
      {muxlab::CLSID_AnalyzePackBar_Pack, CLASS_E_CLASSNOTAVAILABLE},
      {pel::MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}"), CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pel::GuidToString(c.clsid));
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(module.getClassObject(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), c.expected);
    if (c.expected != S_OK) {
      EXPECT_FALSE(factory);
      continue;
    }
    CComPtr<IBaseFilter> d;
    EXPECT_EQ(factory->CreateInstance(nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&d)), S_OK);
    EXPECT_TRUE(d);
    // An object of the module is never aggregated.
    IUnknown* outer = d.Get();
    void* inner = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &inner), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
  }
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  // The splitter: a filter with its class id and one input pin; the module stays while it lives.
  {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(module.getClassObject(muxlab::CLSID_MpegSplitterFilter, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&filter)), S_OK);
    factory.Release();
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, muxlab::CLSID_MpegSplitterFilter);
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    IPin* got[2] = {};
    ULONG n = 0;
    EXPECT_EQ(pins->Next(2, got, &n), S_FALSE);
    ASSERT_EQ(n, 1u);
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    EXPECT_EQ(got[0]->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_INPUT);
    got[0]->Release();
    pins.Release();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

}  // namespace
