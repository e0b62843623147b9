// The muxlab in-process module: its entry points, the classes it hands out and its
// registration in the machine hive.
//
// The module registers and serves the classes of its class table that are built into it
// (muxlab/class_table.h); each gets, under HKEY_LOCAL_MACHINE\SOFTWARE\Classes,
//   CLSID\{clsid}                 (default) class name
//   CLSID\{clsid}\InprocServer32  (default) this module's path, "ThreadingModel" "Both"
// and is entered in the process's class table, so that CoCreateInstance reaches it at
// once. Then it registers the filters among them with the filter mapper (IFilterMapper2,
// in the category of ordinary filters), which keeps them in the machine hive for every
// process. The header automation objects have no class object: the library's own code
// makes them and hands them out.
#include "muxlab/automation/analysis_objects.h"
#include "muxlab/automation/header_dispatch.h"
#include "muxlab/class_table.h"
#include "muxlab/mux/mux_filter.h"
#include "muxlab/mux/mux_prop.h"
#include "muxlab/splitter/splitter_filter.h"
#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/media_types.h"

#include <array>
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
    if (muxlab::IsAnalysisClass(clsid_)) return muxlab::CreateAnalysisObject(clsid_, iid, object);
    if (clsid_ == muxlab::CLSID_MpegMuxFilter) return mpg2mux::CMpegMuxFilter::CreateInstance(outer, iid, object);
    if (clsid_ == muxlab::CLSID_MpegMuxProp) return mpg2mux::CMpegMuxProp::CreateInstance(outer, iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ++gLocks;
    else if (gLocks.load() > 0) --gLocks;
    return S_OK;
  }

 private:
  CLSID clsid_;
};

// The class-table entries built into this module.
bool Served(const CLSID& clsid) {
  const muxlab::ClassEntry* e = muxlab::FindClass(clsid);
  return e && e->built;
}

// One class as the module registers it.
struct ServerEntry {
  CLSID clsid;
  std::string name;
};

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';  // the names are ASCII
  return out;
}

std::vector<ServerEntry> ServerEntries() {
  std::vector<ServerEntry> v;
  for (const muxlab::ClassEntry& e : muxlab::kClassTable)
    if (e.built) v.push_back({*e.clsid, Narrow(e.name)});
  return v;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!Served(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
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

// S_OK when no object, no lock and no class object of the module is alive: a class object
// a caller still holds points into this module's code as much as an object does. Header
// objects the library's code handed out count as objects of the module.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return muxlab::LiveHeaderObjects() == 0 && MPEG::CMpegSplitterFilter::LiveFilters() == 0 &&
                 muxlab::LiveAnalysisObjects() == 0 && mpg2mux::CMpegMuxFilter::LiveFilters() == 0 &&
                 mpg2mux::CMpegMuxProp::LivePages() == 0 && gLocks.load() == 0 &&
                 gFactories.load() == 0
             ? S_OK
             : S_FALSE;
}

namespace {

pel::ClassRegistration RegistrationOf(const ServerEntry& e, const std::string& path) {
  pel::ClassRegistration reg;
  reg.clsid = e.clsid;
  reg.description = e.name;
  reg.inprocServer = path;
  reg.threadingModel = "Both";
  return reg;
}

// All classes or none: a failure (a read-only hive) takes back the classes registered
// before it.
HRESULT RegisterServer(const std::vector<ServerEntry>& entries) {
  const std::string path = pel::ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject));
  if (path.empty()) return SELFREG_E_CLASS;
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
HRESULT UnregisterServer(const std::vector<ServerEntry>& entries) {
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

// The media types of the records, by the names the records give them.
struct TypeName {
  std::string_view name;
  GUID guid;
};
constexpr TypeName kTypeNames[] = {
    {"Stream", MEDIATYPE_Stream},
    {"Video", MEDIATYPE_Video},
    {"Audio", MEDIATYPE_Audio},
    {"MPEG2_PROGRAM", MEDIASUBTYPE_MPEG2_PROGRAM},
    {"MPEG1System", MEDIASUBTYPE_MPEG1System},
    {"MPEG2_VIDEO", MEDIASUBTYPE_MPEG2_VIDEO},
    {"MPEG2_AUDIO", MEDIASUBTYPE_MPEG2_AUDIO},
    {"MPEG1Payload", MEDIASUBTYPE_MPEG1Payload},
    {"MPEG1Packet", MEDIASUBTYPE_MPEG1Packet},
    {"MPEG1AudioPayload", FourccSubtype(0x50)},  // the subtype of wave format tag 0x50
};

const GUID* TypeOf(std::string_view name) {
  for (const TypeName& t : kTypeNames)
    if (t.name == name) return &t.guid;
  return nullptr;
}

// A filter record as the mapper takes it: pins with empty names, not rendered, neither
// zero nor many, connecting to no particular filter or pin.
class CFilterSetup {
 public:
  // False when the record names a type this table does not know.
  bool Build(const muxlab::FilterRecord& record) {
    for (std::size_t i = 0; i < record.pins.size(); ++i) {
      for (std::string_view type : record.pins[i].types) {
        if (type.empty()) continue;
        const std::size_t slash = type.find('/');
        if (slash == std::string_view::npos) return false;
        const GUID* major = TypeOf(type.substr(0, slash));
        const GUID* minor = TypeOf(type.substr(slash + 1));
        if (!major || !minor) return false;
        types_[i].push_back(REGPINTYPES{major, minor});
      }
      pins_[i] = REGFILTERPINS{u"", FALSE, record.pins[i].output, FALSE, FALSE, nullptr, nullptr,
                               static_cast<UINT>(types_[i].size()), types_[i].data()};
    }
    reg_.dwVersion = 1;
    reg_.dwMerit = record.merit;
    reg_.cPins = static_cast<ULONG>(pins_.size());
    reg_.rgPins = pins_.data();
    return true;
  }
  const REGFILTER2* Get() const { return &reg_; }

 private:
  std::array<std::vector<REGPINTYPES>, std::tuple_size_v<decltype(muxlab::FilterRecord::pins)>> types_;
  std::array<REGFILTERPINS, std::tuple_size_v<decltype(muxlab::FilterRecord::pins)>> pins_{};
  REGFILTER2 reg_{};
};

// The class-table entries whose filters this module registers: those with a record that
// the module serves.
std::vector<const muxlab::ClassEntry*> FilterEntries() {
  std::vector<const muxlab::ClassEntry*> v;
  for (const muxlab::ClassEntry& e : muxlab::kClassTable)
    if (e.filter && Served(*e.clsid)) v.push_back(&e);
  return v;
}

HRESULT FilterMapper(CComPtr<IFilterMapper2>& mapper) {
  // The mapper's class object in this module's own view of the class table.
  HRESULT hr = pel::RegisterFilterMapper2();
  if (SUCCEEDED(hr)) hr = mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER);
  return hr;
}

// Removes the filter registrations; one that is not there is no failure.
HRESULT UnregisterFilters(IFilterMapper2* mapper, std::span<const muxlab::ClassEntry* const> entries) {
  for (const muxlab::ClassEntry* e : entries) {
    const HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *e->clsid);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;
  }
  return S_OK;
}

// Every filter or none.
HRESULT RegisterFilters(IFilterMapper2* mapper) {
  const std::vector<const muxlab::ClassEntry*> entries = FilterEntries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const muxlab::ClassEntry& e = *entries[i];
    CFilterSetup setup;
    std::u16string name(e.filter->name);
    HRESULT hr = setup.Build(*e.filter) ? S_OK : E_UNEXPECTED;
    if (SUCCEEDED(hr))
      hr = mapper->RegisterFilter(*e.clsid, name.c_str(), nullptr, &CLSID_LegacyAmFilterCategory, nullptr, setup.Get());
    if (FAILED(hr)) {
      UnregisterFilters(mapper, std::span(entries).first(i));
      return hr;
    }
  }
  return S_OK;
}

HRESULT RegisterAll() {
  const std::vector<ServerEntry> entries = ServerEntries();
  HRESULT hr = RegisterServer(entries);
  if (FAILED(hr)) return hr;
  CComPtr<IFilterMapper2> mapper;
  hr = FilterMapper(mapper);
  if (SUCCEEDED(hr)) hr = RegisterFilters(mapper);
  if (FAILED(hr)) UnregisterServer(entries);  // the classes go with the filters
  return hr;
}

// The filters first: a hive that refuses their removal keeps the classes too.
HRESULT UnregisterAll() {
  CComPtr<IFilterMapper2> mapper;
  HRESULT hr = FilterMapper(mapper);
  if (SUCCEEDED(hr)) hr = UnregisterFilters(mapper, FilterEntries());
  if (FAILED(hr)) return hr;
  return UnregisterServer(ServerEntries());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  try {
    return RegisterAll();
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
