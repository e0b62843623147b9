/*
 * Hands out class objects for a factory table and writes that table to the registry and the filter
 * mapper, or takes it back out. Registration makes two passes, first the classes and then the
 * filters that have setup data. A failure in either pass runs ModuleUnregisterServer over the
 * whole table and returns the error that caused it.
 */
#include "filters/module/filter_module.h"

#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"

#include <string>
#include <vector>

namespace pel {

namespace {

// A null text gives an empty string. Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate
// pair leaves two.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

HRESULT Mapper(CComPtr<IFilterMapper2>& mapper) {
  HRESULT hr = RegisterFilterMapper2();
  if (SUCCEEDED(hr)) hr = mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER);
  return hr;
}

// The template's setup data as the mapper takes it.
struct CSetup {
  // reg points into pins and pins into types, so the object must stay in place, uncopied, until
  // the mapper call returns. types gets its full size first, and each inner list is filled before
  // its data() is taken; a later push_back there could leave the pin with a dangling pointer.
  explicit CSetup(const AMOVIESETUP_FILTER& f) {
    types.resize(f.nPins);
    for (UINT i = 0; i < f.nPins; ++i) {
      const AMOVIESETUP_PIN& p = f.lpPin[i];
      for (UINT k = 0; k < p.nMediaTypes; ++k)
        types[i].push_back(REGPINTYPES{p.lpMediaType[k].clsMajorType, p.lpMediaType[k].clsMinorType});
      pins.push_back(REGFILTERPINS{p.strName, p.bRendered, p.bOutput, p.bZero, p.bMany, p.clsConnectsToFilter,
                                   p.strConnectsToPin, static_cast<UINT>(types[i].size()), types[i].data()});
    }
    reg.dwVersion = 1;
    reg.dwMerit = f.dwMerit;
    reg.cPins = static_cast<ULONG>(pins.size());
    reg.rgPins = pins.data();
  }
  std::vector<std::vector<REGPINTYPES>> types;
  std::vector<REGFILTERPINS> pins;
  REGFILTER2 reg{};
};

}  // namespace

HRESULT ModuleGetClassObject(std::span<const CFactoryTemplate> templates, REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const CFactoryTemplate& t : templates) {
    if (!t.IsClassID(clsid) || !t.m_lpfnNew) continue;
    const CFactoryTemplate* one = &t;
    CClassFactory* f = nullptr;
    try {
      // The factory keeps a pointer into the table, so the table must outlive it. The one-entry
      // span limits creation to this template.
      f = new CClassFactory([one](IUnknown* outer, REFIID i, void** o) {
        return CreateFromTemplates(std::span<const CFactoryTemplate>(one, 1), *one->m_ClsID, outer, i, o);
      });
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = f->QueryInterface(iid, object);
    // Drops the creation reference: the caller's own remains, or the factory goes when the
    // interface was refused.
    f->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow() { return ObjectCount() == 0 ? S_OK : S_FALSE; }

HRESULT ModuleRegisterServer(std::span<const CFactoryTemplate> templates, const void* moduleAddress) {
  const std::string path = ModulePathOf(moduleAddress);
  if (path.empty()) return SELFREG_E_CLASS;
  for (const CFactoryTemplate& t : templates) {
    ClassRegistration reg;
    reg.clsid = *t.m_ClsID;
    reg.description = Narrow(t.m_Name);
    reg.inprocServer = path;
    reg.threadingModel = "Both";
    const HRESULT hr = RegisterClass(reg);
    if (FAILED(hr)) {
      ModuleUnregisterServer(templates);
      return hr;
    }
  }
  CComPtr<IFilterMapper2> mapper;
  HRESULT hr = Mapper(mapper);
  for (const CFactoryTemplate& t : templates) {
    // Also catches a failed Mapper call, so a null mapper is not used.
    if (FAILED(hr)) break;
    if (!t.m_pAMovieSetup_Filter) continue;
    CSetup setup(*t.m_pAMovieSetup_Filter);
    hr = mapper->RegisterFilter(*t.m_ClsID, t.m_pAMovieSetup_Filter->strName, nullptr, &CLSID_LegacyAmFilterCategory,
                                nullptr, &setup.reg);
  }
  if (FAILED(hr)) ModuleUnregisterServer(templates);
  return hr;
}

HRESULT ModuleUnregisterServer(std::span<const CFactoryTemplate> templates) {
  HRESULT result = S_OK;
  CComPtr<IFilterMapper2> mapper;
  const HRESULT mhr = Mapper(mapper);
  for (const CFactoryTemplate& t : templates) {
    if (SUCCEEDED(mhr) && t.m_pAMovieSetup_Filter) {
      const HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *t.m_ClsID);
      // A filter the mapper does not know is no error here, since a rollback also covers templates
      // whose filter was not registered yet.
      if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) result = hr;
    }
    const HRESULT hr = UnregisterClass(*t.m_ClsID);
    if (FAILED(hr)) result = hr;
  }
  return FAILED(mhr) ? mhr : result;
}

}  // namespace pel
