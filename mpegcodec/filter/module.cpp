// The mpegcodec in-process module: its entry points, the class objects of its filters
// and their registration in the machine hive (class keys with threading model "Both",
// and the filters with the filter mapper, in the category of ordinary filters).
#include "mpegcodec/filter/audio_converter_filter.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "mpegcodec/filter/property_page.h"
#include "mpegcodec/filter/registration.h"
#include "mpegcodec/filter/video_decoder_filter.h"
#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

// Locks held through LockServer and class factories alive; either one above zero keeps the module
// loaded.
std::atomic<LONG> gLocks{0};
std::atomic<LONG> gFactories{0};

// The module's class table: the decoder, its property page, the audio converter.
const std::vector<CFactoryTemplate>& ModuleTemplates() {
  // Built on first use and kept for the life of the module, so the entry pointers that TemplateOf
  // hands out stay valid.
  static const std::vector<CFactoryTemplate> table = [] {
    const auto filters = mpegcodec::FilterTemplates();
    std::vector<CFactoryTemplate> t{filters[0]};
    // The page has no filter setup data. Code that talks to the filter mapper therefore walks
    // FilterTemplates, not this table, and may read the setup pointer without a check.
    t.push_back(CFactoryTemplate{u"VELMORA MPEG-2 Video Dec PropPage", &mpegcodec::CLSID_Mpeg2DecoderPropertyPage,
                                 mpegcodec::CMpeg2DecoderProp::CreateInstance, nullptr, nullptr});
    // Relies on the decoder being the first filter; the rest follow the page.
    t.insert(t.end(), filters.begin() + 1, filters.end());
    return t;
  }();
  return table;
}

const CFactoryTemplate* TemplateOf(const CLSID& clsid) {
  for (const CFactoryTemplate& t : ModuleTemplates())
    if (t.IsClassID(clsid)) return &t;
  return nullptr;
}

class CModuleFactory final : public pel::CComObjectBase<CModuleFactory, IClassFactory> {
 public:
  explicit CModuleFactory(const CFactoryTemplate* t) : template_(t) { ++gFactories; }
  ~CModuleFactory() override { --gFactories; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // None of the module's classes can be made as part of an outer object through this factory.
    if (outer) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* o = template_->CreateInstance(nullptr, &hr);
    // A creator may return null without setting an error; that is reported as lack of memory.
    if (!o) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The new object has no reference yet. This one keeps it alive during the query; releasing it
    // afterwards leaves the caller's reference, or destroys the object if the interface was
    // refused.
    o->NonDelegatingAddRef();
    hr = o->NonDelegatingQueryInterface(iid, object);
    o->NonDelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ++gLocks;
    else if (gLocks.load() > 0) --gLocks;
    return S_OK;
  }

 private:
  const CFactoryTemplate* template_;
};

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';  // the names are ASCII
  return out;
}

// The module's own mapper object, made directly: a class object entered in the
// process's class table would point into this module's code after the host unloads it
// again (registration loads the module only for the call).
HRESULT FilterMapper(CComPtr<IFilterMapper2>& mapper) {
  IFilterMapper2* m = nullptr;
  const HRESULT hr = pel::CreateFilterMapper2(IFilterMapper2::kIid, reinterpret_cast<void**>(&m));
  // Attach takes over the reference that came with the new mapper, so none is added here.
  if (SUCCEEDED(hr)) mapper.Attach(m);
  return hr;
}

// A filter's setup data as the mapper takes it.
struct FilterSetup {
  std::vector<std::vector<REGPINTYPES>> types;
  std::vector<REGFILTERPINS> pins;
  REGFILTER2 reg{};
  explicit FilterSetup(const AMOVIESETUP_FILTER& s) {
    // Sized in full before any address is taken: growing the outer vector later could move its
    // elements, and each pin keeps a pointer to its own list of types.
    types.resize(s.nPins);
    for (UINT i = 0; i < s.nPins; ++i) {
      const AMOVIESETUP_PIN& p = s.lpPin[i];
      for (UINT k = 0; k < p.nMediaTypes; ++k)
        types[i].push_back(REGPINTYPES{p.lpMediaType[k].clsMajorType, p.lpMediaType[k].clsMinorType});
      pins.push_back(REGFILTERPINS{p.strName, p.bRendered, p.bOutput, p.bZero, p.bMany, p.clsConnectsToFilter,
                                   p.strConnectsToPin, static_cast<UINT>(types[i].size()), types[i].data()});
    }
    reg.dwVersion = 1;
    reg.dwMerit = s.dwMerit;
    reg.cPins = static_cast<ULONG>(pins.size());
    // Taken only after the last push_back, since an earlier address could be left dangling when
    // the vector grows.
    reg.rgPins = pins.data();
  }
};

HRESULT UnregisterAll() {
  CComPtr<IFilterMapper2> mapper;
  HRESULT hr = FilterMapper(mapper);
  if (FAILED(hr)) return hr;
  for (const CFactoryTemplate& t : mpegcodec::FilterTemplates()) {
    hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *t.m_ClsID);
    // A filter that isn't registered is no error. That lets a second unregistration succeed, and
    // lets RegisterAll use this to clean up when only some filters were entered.
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;
  }
  // This table includes the property page, which has a class key but no entry with the mapper.
  for (const CFactoryTemplate& t : ModuleTemplates()) pel::UnregisterClass(*t.m_ClsID);
  return S_OK;
}

// All or nothing: a failure takes back what was registered before it.
HRESULT RegisterAll() {
  // Any address inside this module would do; it serves to find the file that the class keys must
  // name.
  const std::string path = pel::ModulePathOf(reinterpret_cast<const void*>(&TemplateOf));
  if (path.empty()) return SELFREG_E_CLASS;
  HRESULT hr = S_OK;
  for (const CFactoryTemplate& t : ModuleTemplates()) {
    pel::ClassRegistration reg;
    reg.clsid = *t.m_ClsID;
    reg.description = Narrow(t.m_Name);
    reg.inprocServer = path;
    reg.threadingModel = "Both";
    hr = pel::RegisterClass(reg);
    if (FAILED(hr)) break;
  }
  CComPtr<IFilterMapper2> mapper;
  // Skipped after a failed class key, so hr still holds the first error when the cleanup below
  // runs.
  if (SUCCEEDED(hr)) hr = FilterMapper(mapper);
  for (const CFactoryTemplate& t : mpegcodec::FilterTemplates()) {
    if (FAILED(hr)) break;
    // Lives until the end of this turn, which covers the RegisterFilter call that reads through
    // its pointers.
    FilterSetup setup(*t.m_pAMovieSetup_Filter);
    hr = mapper->RegisterFilter(*t.m_ClsID, t.m_Name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &setup.reg);
  }
  // The cleanup's own result is dropped so that the caller sees the error that stopped the
  // registration.
  if (FAILED(hr)) UnregisterAll();
  return hr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const CFactoryTemplate* t = TemplateOf(clsid);
  if (!t) return CLASS_E_CLASSNOTAVAILABLE;
  CModuleFactory* f = nullptr;
  try {
    f = new CModuleFactory(t);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = f->QueryInterface(iid, object);
  // Drops this function's own reference. After a successful query the caller's reference keeps the
  // factory; after a refused one nothing does.
  f->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // Filters, property pages, locks and factories must all be gone, because any of them could still
  // call into this module's code.
  return mpegcodec::CMpeg2VideoDecoder::LiveFilters() == 0 && mpegcodec::CMpeg2AudioConverter::LiveFilters() == 0 &&
                 mpegcodec::CMpeg2DecoderProp::LivePages() == 0 &&
                 gLocks.load() == 0 && gFactories.load() == 0
             ? S_OK
             : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // Building the strings and vectors can throw, and no C++ exception may leave a C entry point, so
  // it is turned into an error code.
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
