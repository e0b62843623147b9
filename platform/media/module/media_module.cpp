// The outside filters as an in-process module ("pelmedia.so"): the installer registers it
// once (DllRegisterServer), after which every process of the instance creates the filters
// by class identifier and finds them in the filter mapper and the compressor categories.
//
// Registration writes, under HKEY_LOCAL_MACHINE\SOFTWARE\Classes, CLSID\{clsid} (the
// filter's name) and CLSID\{clsid}\InprocServer32 (this module's path, "Both") for every
// filter, and enters each filter with its merit and pins through IFilterMapper2: in the
// category of ordinary filters, and the compressors in the video or audio compressor
// category as well.
#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/media/media_filters.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<LONG> gLocks{0};
std::atomic<LONG> gFactories{0};

class CMediaFactory final : public pel::CComObjectBase<CMediaFactory, IClassFactory> {
 public:
  explicit CMediaFactory(const CLSID& clsid) : clsid_(clsid) { ++gFactories; }
  ~CMediaFactory() override { --gFactories; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return pel::CreateFromTemplates(pel::MediaFilterTemplates(), clsid_, outer, iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ++gLocks;
    else if (gLocks.load() > 0) --gLocks;
    return S_OK;
  }

 private:
  CLSID clsid_;
};

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';  // the names are ASCII
  return out;
}

// The categories a filter is listed in besides the ordinary one.
std::vector<GUID> ExtraCategories(const CLSID& clsid) {
  if (clsid == CLSID_Mpeg4Compressor || clsid == CLSID_MsMpeg4V3Compressor || clsid == CLSID_MsMpeg4V2Compressor)
    return {CLSID_VideoCompressorCategory};
  if (clsid == CLSID_MpegAudioEncoder || clsid == CLSID_Mp3AudioEncoder || clsid == CLSID_AacAudioEncoder)
    return {CLSID_AudioCompressorCategory};
  return {};
}

HRESULT MapperRegister(IFilterMapper2* mapper, const CFactoryTemplate& t) {
  const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
  if (!setup) return S_OK;
  std::vector<REGFILTERPINS> pins;
  for (UINT i = 0; i < setup->nPins; ++i) {
    const AMOVIESETUP_PIN& p = setup->lpPin[i];
    pins.push_back(REGFILTERPINS{p.strName, p.bRendered, p.bOutput, p.bZero, p.bMany, p.clsConnectsToFilter,
                                 p.strConnectsToPin, p.nMediaTypes, reinterpret_cast<const REGPINTYPES*>(p.lpMediaType)});
  }
  REGFILTER2 reg{};
  reg.dwVersion = 1;
  reg.dwMerit = setup->dwMerit;
  reg.cPins = static_cast<ULONG>(pins.size());
  reg.rgPins = pins.data();
  std::vector<GUID> categories = {CLSID_LegacyAmFilterCategory};
  for (const GUID& c : ExtraCategories(*t.m_ClsID)) categories.push_back(c);
  for (const GUID& c : categories) {
    HRESULT hr = mapper->RegisterFilter(*t.m_ClsID, t.m_Name, nullptr, &c, nullptr, &reg);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT RegisterAll() {
  const std::string path = pel::ModulePathOf(reinterpret_cast<const void*>(&MapperRegister));
  if (path.empty()) return SELFREG_E_CLASS;
  const auto templates = pel::MediaFilterTemplates();
  std::vector<CLSID> done;
  auto undo = [&] {
    for (const CLSID& c : done) pel::UnregisterClass(c);
  };
  for (const CFactoryTemplate& t : templates) {
    pel::ClassRegistration reg;
    reg.clsid = *t.m_ClsID;
    reg.description = Narrow(t.m_Name);
    reg.inprocServer = path;
    reg.threadingModel = "Both";
    const HRESULT hr = pel::RegisterClass(reg);
    if (FAILED(hr)) {
      undo();
      return hr;
    }
    done.push_back(*t.m_ClsID);
  }
  CComPtr<IFilterMapper2> mapper;
  HRESULT hr = pel::CreateFilterMapper2(IFilterMapper2::kIid, reinterpret_cast<void**>(&mapper));
  for (const CFactoryTemplate& t : templates) {
    if (FAILED(hr)) break;
    hr = MapperRegister(mapper, t);
  }
  if (FAILED(hr)) undo();
  return hr;
}

HRESULT UnregisterAll() {
  CComPtr<IFilterMapper2> mapper;
  HRESULT hr = pel::CreateFilterMapper2(IFilterMapper2::kIid, reinterpret_cast<void**>(&mapper));
  for (const CFactoryTemplate& t : pel::MediaFilterTemplates()) {
    if (SUCCEEDED(hr)) {
      mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *t.m_ClsID);
      for (const GUID& c : ExtraCategories(*t.m_ClsID)) mapper->UnregisterFilter(&c, nullptr, *t.m_ClsID);
    }
    pel::UnregisterClass(*t.m_ClsID);
  }
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  bool served = false;
  for (const CFactoryTemplate& t : pel::MediaFilterTemplates()) served = served || t.IsClassID(clsid);
  if (!served) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new (std::nothrow) CMediaFactory(clsid);
  if (!f) return E_OUTOFMEMORY;
  HRESULT hr = f->QueryInterface(iid, object);
  f->Release();
  return hr;
}

// The filters this module makes do not count themselves, so it is never unloaded.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  try {
    return RegisterAll();
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  try {
    return UnregisterAll();
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
