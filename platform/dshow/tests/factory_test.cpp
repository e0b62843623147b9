// Factory templates: creation by CLSID, aggregation rules, registration in the class
// table, and registration data in the shape a filter mapper reads.
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/filter_mapper.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

constexpr CLSID kClsidProbe = pel::MakeGuid("{6B1F4A10-2C55-4D7E-9B0A-3F6E2D1C4B01}");

class CProbe : public CBaseFilter {
 public:
  CProbe(IUnknown* outer) : CBaseFilter("probe", outer, &lock_, kClsidProbe) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr) { return new CProbe(outer); }
  CCritSec lock_;
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kTypes}};
const AMOVIESETUP_FILTER kProbeSetup = {&kClsidProbe, u"Probe", MERIT_DO_NOT_USE, 1, kPins};
const CFactoryTemplate kTemplates[] = {{u"Probe", &kClsidProbe, CProbe::CreateInstance, nullptr, &kProbeSetup}};

TEST(Factory, CreatesByClassId) {
  IBaseFilter* f = nullptr;
  ASSERT_EQ(pel::CreateFromTemplates(kTemplates, kClsidProbe, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&f)),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(f->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kClsidProbe);
  EXPECT_EQ(f->Release(), 0u);
  void* none = nullptr;
  EXPECT_EQ(pel::CreateFromTemplates(kTemplates, CLSID_FilterGraph, nullptr, IBaseFilter::kIid, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  struct Dummy : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  EXPECT_EQ(pel::CreateFromTemplates(kTemplates, kClsidProbe, &outer, IBaseFilter::kIid, &none), CLASS_E_NOAGGREGATION);
  // Aggregated: the inner object's own IUnknown comes back.
  IUnknown* inner = nullptr;
  ASSERT_EQ(pel::CreateFromTemplates(kTemplates, kClsidProbe, &outer, IID_IUnknown, reinterpret_cast<void**>(&inner)),
            S_OK);
  IBaseFilter* asFilter = nullptr;
  ASSERT_EQ(inner->QueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&asFilter)), S_OK);
  EXPECT_EQ(asFilter->AddRef(), 2u) << "the aggregated filter counts on its outer object";
  inner->Release();
}

TEST(Factory, RegisteredTemplatesAreFoundByCoCreateInstance) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(pel::RegisterTemplates(kTemplates), S_OK);
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(f.CoCreateInstance(kClsidProbe), S_OK);
  ASSERT_TRUE(f);
  CoUninitialize();
}

// A module's class objects are made by the module's code: they leave the class table when
// the module is unloaded, and a module loaded again registers them afresh.
TEST(Factory, AModulesClassObjectsGoWhenItIsUnloaded) {
  constexpr CLSID kClsidModuleProbe = pel::MakeGuid("{0E6A7B52-93C4-4F1D-A2B8-5C7D9E0F1A23}");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* module = ::dlopen(PEL_DSHOW_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto enter = reinterpret_cast<HRESULT (*)()>(::dlsym(module, "ProbeModuleRegister"));
    ASSERT_NE(enter, nullptr);
    ASSERT_EQ(enter(), S_OK);
    {
      CComPtr<IBaseFilter> f;
      ASSERT_EQ(f.CoCreateInstance(kClsidModuleProbe), S_OK);
      CLSID clsid{};
      ASSERT_EQ(f->GetClassID(&clsid), S_OK);
      EXPECT_EQ(clsid, kClsidModuleProbe);
    }
    EXPECT_TRUE(pel::LookupFilter(kClsidModuleProbe).has_value());
    ASSERT_EQ(::dlclose(module), 0);
    ASSERT_EQ(::dlopen(PEL_DSHOW_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD), nullptr) << "still loaded";
    CComPtr<IBaseFilter> gone;
    EXPECT_TRUE(FAILED(gone.CoCreateInstance(kClsidModuleProbe)));
    EXPECT_FALSE(gone);
  }
  CoUninitialize();
}

TEST(Factory, RegistrationDataDescribesPinsAndTypes) {
  const AMOVIESETUP_FILTER* s = kTemplates[0].m_pAMovieSetup_Filter;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->dwMerit, MERIT_DO_NOT_USE);
  ASSERT_EQ(s->nPins, 1u);
  EXPECT_FALSE(s->lpPin[0].bOutput);
  ASSERT_EQ(s->lpPin[0].nMediaTypes, 1u);
  EXPECT_EQ(*s->lpPin[0].lpMediaType[0].clsMinorType, MEDIASUBTYPE_YUY2);
  EXPECT_GT(MERIT_PREFERRED, MERIT_NORMAL);
  EXPECT_GT(MERIT_NORMAL, MERIT_UNLIKELY);
}

}  // namespace
