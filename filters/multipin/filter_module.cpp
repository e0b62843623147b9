/*
 * Makes filter objects for a table of filter classes and enters that table in the registry and the
 * filter mapper, or removes it. GetClassObject wraps one table entry in a CFactory, whose
 * CreateInstance calls the entry's create function. Filters, factories and server locks are
 * counted apart, and CanUnloadNow asks for zero in all three. Factories refer to the table and do
 * not copy it, so it must outlive them.
 */
#include "filters/multipin/filter_module.h"

#include "platform/com/class_table.h"
#include "platform/com/unknown.h"

#include <atomic>
#include <string>

namespace pelfilters {

namespace {

std::atomic<LONG> gObjects{0};
std::atomic<LONG> gLocks{0};
std::atomic<LONG> gFactories{0};

class CFactory final : public pel::CComObjectBase<CFactory, IClassFactory> {
 public:
  explicit CFactory(const FilterClass& c) : class_(c) { ++gFactories; }
  ~CFactory() override { --gFactories; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* made = nullptr;
    try {
      made = class_.create(nullptr, &hr);
    } catch (...) {
      hr = E_OUTOFMEMORY;
    }
    // A null object with a success code is reported as lack of memory, so the caller does not see
    // success without an object.
    if (!made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The object has no reference yet, so it is deleted directly and not released.
    if (FAILED(hr)) {
      delete made;
      return hr;
    }
    // A temporary reference spans the query: the count goes from 0 to 1, a successful query makes
    // it 2 and the release leaves 1 for the caller. When the query fails, the release takes it
    // from 1 to 0 and the object is destroyed.
    made->NonDelegatingAddRef();
    hr = made->NonDelegatingQueryInterface(iid, object);
    made->NonDelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    // An unlock at zero is ignored, as a negative count would keep CanUnloadNow at S_FALSE.
    if (lock) ++gLocks;
    else if (gLocks.load() > 0) --gLocks;
    return S_OK;
  }

 private:
  const FilterClass& class_;
};

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (const WCHAR* p = text; p && *p; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

HRESULT Mapper(CComPtr<IFilterMapper2>& mapper) {
  HRESULT hr = pel::RegisterFilterMapper2();
  if (SUCCEEDED(hr)) hr = mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER);
  return hr;
}

HRESULT RegisterFilter(IFilterMapper2* mapper, const FilterClass& c) {
  std::vector<REGFILTERPINS> pins;
  // The entries borrow the names and type lists of c; reg.rgPins is set only after the last
  // push_back, when the vector no longer moves.
  for (const FilterPin& p : c.pins)
    pins.push_back(REGFILTERPINS{p.name, FALSE, p.output, FALSE, FALSE, nullptr, p.connectsToPin,
                                 static_cast<UINT>(p.types.size()), p.types.data()});
  REGFILTER2 reg{};
  reg.dwVersion = 1;
  reg.dwMerit = c.merit;
  reg.cPins = static_cast<ULONG>(pins.size());
  reg.rgPins = pins.data();
  return mapper->RegisterFilter(*c.clsid, c.name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &reg);
}

}  // namespace

void ObjectMade() { ++gObjects; }
void ObjectGone() { --gObjects; }
LONG LiveObjects() { return gObjects.load(); }

HRESULT GetClassObject(std::span<const FilterClass> classes, REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const FilterClass& c : classes) {
    if (*c.clsid != clsid) continue;
    CFactory* f = nullptr;
    try {
      f = new CFactory(c);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr = f->QueryInterface(iid, object);
    f->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
  return gObjects.load() == 0 && gLocks.load() == 0 && gFactories.load() == 0 ? S_OK : S_FALSE;
}

HRESULT RegisterServer(std::span<const FilterClass> classes, const void* moduleAddress) {
  const std::string path = pel::ModulePathOf(moduleAddress);
  if (path.empty()) return SELFREG_E_CLASS;
  // done and filters count the entries completed in each pass and so bound the rollback. With
  // three classes and a mapper failure on the second, done is 3 and filters is 1: one filter and
  // three classes are taken back. If a class registration fails, filters is still 0 and the empty
  // mapper is not touched.
  size_t done = 0;
  HRESULT hr = S_OK;
  for (; done < classes.size(); ++done) {
    pel::ClassRegistration reg;
    reg.clsid = *classes[done].clsid;
    reg.description = Narrow(classes[done].name);
    reg.inprocServer = path;
    reg.threadingModel = "Both";
    hr = pel::RegisterClass(reg);
    if (FAILED(hr)) break;
  }
  CComPtr<IFilterMapper2> mapper;
  size_t filters = 0;
  if (SUCCEEDED(hr)) hr = Mapper(mapper);
  if (SUCCEEDED(hr)) {
    for (; filters < classes.size(); ++filters) {
      hr = RegisterFilter(mapper, classes[filters]);
      if (FAILED(hr)) break;
    }
  }
  if (FAILED(hr)) {
    for (size_t k = 0; k < filters; ++k)
      mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *classes[k].clsid);
    for (size_t k = 0; k < done; ++k) pel::UnregisterClass(*classes[k].clsid);
  }
  return hr;
}

HRESULT UnregisterServer(std::span<const FilterClass> classes) {
  CComPtr<IFilterMapper2> mapper;
  HRESULT hr = Mapper(mapper);
  if (FAILED(hr)) return hr;
  for (const FilterClass& c : classes) {
    hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *c.clsid);
    // An unknown filter counts as removed. Any other error ends the call before a class is
    // unregistered.
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;
  }
  HRESULT result = S_OK;
  for (const FilterClass& c : classes) {
    hr = pel::UnregisterClass(*c.clsid);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

}  // namespace pelfilters
