// Device enumeration: registered filters and provided devices listed by category, their
// property bags and binding to the filter.
#include "graph_filters.h"

#include "platform/dshow/device_enum.h"

#include <gtest/gtest.h>

namespace {

using namespace graphf;

inline constexpr CLSID kClsidCard = pel::MakeGuid("{6A1F0010-2C3B-4D5E-8F60-718293A4B5C6}");
inline constexpr CLSID kClsidCamera = pel::MakeGuid("{6A1F0011-2C3B-4D5E-8F60-718293A4B5C6}");

std::string ReadText(IPropertyBag* bag, const char16_t* name, HRESULT* hr) {
  VARIANT v;
  VariantInit(&v);
  *hr = bag->Read(name, &v, nullptr);
  std::string s = SUCCEEDED(*hr) && v.vt == VT_BSTR ? std::string(pel::BstrView(v.bstrVal)) : std::string();
  VariantClear(&v);
  return s;
}

struct Listed {
  std::string name, path, clsid;
  bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Listed& l) { return o << l.name << "|" << l.path << "|" << l.clsid; }

std::vector<Listed> List(ICreateDevEnum* devices, const GUID& category, HRESULT* result) {
  std::vector<Listed> v;
  CComPtr<IEnumMoniker> e;
  *result = devices->CreateClassEnumerator(category, &e, 0);
  if (*result != S_OK) return v;
  IMoniker* m = nullptr;
  ULONG got = 0;
  while (e->Next(1, &m, &got) == S_OK) {
    CComPtr<IMoniker> mk;
    mk.Attach(m);
    CComPtr<IPropertyBag> bag;
    EXPECT_EQ(mk->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)), S_OK);
    HRESULT hr = S_OK;
    Listed l;
    l.name = ReadText(bag, u"FriendlyName", &hr);
    EXPECT_EQ(hr, S_OK);
    l.path = ReadText(bag, u"DevicePath", &hr);
    l.clsid = ReadText(bag, u"CLSID", &hr);
    EXPECT_EQ(hr, S_OK);
    v.push_back(l);
  }
  return v;
}

class DeviceEnum : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterOnce();
    ASSERT_EQ(pel::RegisterSystemDeviceEnum(), S_OK);
    ASSERT_EQ(devices_.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  }
  CComPtr<ICreateDevEnum> devices_;
};

TEST_F(DeviceEnum, ListsRegisteredFiltersAndProvidedDevicesByCategory) {
  // Renderer B also serves as an audio renderer; the converters as video compressors.
  ASSERT_EQ(pel::RegisterFilter(kRenderSetup, CLSID_AudioRendererCategory), S_OK);
  ASSERT_EQ(pel::RegisterFilter(kConvLowSetup, CLSID_VideoCompressorCategory), S_OK);
  ASSERT_EQ(pel::RegisterFilter(kConvHighSetup, CLSID_VideoCompressorCategory), S_OK);
  const DWORD cookie = pel::AddDeviceProvider([](const GUID& category) {
    std::vector<pel::DeviceEntry> v;
    if (category == CLSID_VideoInputDeviceCategory) {
      v.push_back({u"Capture Card 1", u"\\\\?\\pci#card1", kClsidCard, {}});
      v.push_back({u"Camera", u"\\\\?\\usb#cam", kClsidCamera, {}});
    }
    if (category == AM_KSCATEGORY_CROSSBAR) v.push_back({u"Card 1 Crossbar", u"\\\\?\\pci#card1#xbar", kClsidCard, {}});
    return v;
  });
  struct Case {
    const char* what;
    GUID category;
    HRESULT result;
    std::vector<Listed> listed;
  } cases[] = {
      {"video input",
       CLSID_VideoInputDeviceCategory,
       S_OK,
       {{"Capture Card 1", "\\\\?\\pci#card1", "{6A1F0010-2C3B-4D5E-8F60-718293A4B5C6}"},
        {"Camera", "\\\\?\\usb#cam", "{6A1F0011-2C3B-4D5E-8F60-718293A4B5C6}"}}},
      {"crossbar", AM_KSCATEGORY_CROSSBAR, S_OK, {{"Card 1 Crossbar", "\\\\?\\pci#card1#xbar", "{6A1F0010-2C3B-4D5E-8F60-718293A4B5C6}"}}},
      {"audio renderer", CLSID_AudioRendererCategory, S_OK, {{"Renderer B", "", "{6A1F0004-2C3B-4D5E-8F60-718293A4B5C6}"}}},
      // Highest merit first, whatever the order of registration.
      {"video compressor",
       CLSID_VideoCompressorCategory,
       S_OK,
       {{"Converter High", "", "{6A1F0001-2C3B-4D5E-8F60-718293A4B5C6}"},
        {"Converter Low", "", "{6A1F0002-2C3B-4D5E-8F60-718293A4B5C6}"}}},
      {"tv tuner (empty)", AM_KSCATEGORY_TVTUNER, S_FALSE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(List(devices_, c.category, &hr), c.listed);
    EXPECT_EQ(hr, c.result);
  }
  pel::RemoveDeviceProvider(cookie);
  HRESULT hr = S_OK;
  EXPECT_TRUE(List(devices_, CLSID_VideoInputDeviceCategory, &hr).empty());
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(DeviceEnum, MonikerBindsTheFilterAndItsBagRefusesUnknownNamesAndWrites) {
  ASSERT_EQ(pel::RegisterFilter(kRenderSetup, CLSID_AudioRendererCategory), S_OK);
  CComPtr<IEnumMoniker> e;
  ASSERT_EQ(devices_->CreateClassEnumerator(CLSID_AudioRendererCategory, &e, 0), S_OK);
  CComPtr<IMoniker> mk;
  ULONG got = 0;
  ASSERT_EQ(e->Next(1, &mk, &got), S_OK);
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(mk->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&f)), S_OK);
  CLSID clsid{};
  f->GetClassID(&clsid);
  EXPECT_EQ(clsid, kClsidRenderB);

  CComPtr<IPropertyBag> bag;
  ASSERT_EQ(mk->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)), S_OK);
  HRESULT hr = S_OK;
  ReadText(bag, u"DevicePath", &hr);  // a registered filter has no device path
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ReadText(bag, u"Nonsense", &hr);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString("Other");
  EXPECT_EQ(bag->Write(u"FriendlyName", &v), E_ACCESSDENIED);
  VariantClear(&v);
  EXPECT_EQ(ReadText(bag, u"FriendlyName", &hr), "Renderer B");

  // Enumerator state: past the end, Reset, Clone keeps the position.
  EXPECT_EQ(e->Skip(1), S_FALSE);
  CComPtr<IMoniker> none;
  EXPECT_EQ(e->Next(1, &none, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(e->Reset(), S_OK);
  CComPtr<IEnumMoniker> copy;
  ASSERT_EQ(e->Clone(&copy), S_OK);
  CComPtr<IMoniker> again;
  EXPECT_EQ(copy->Next(1, &again, &got), S_OK);
}

std::vector<std::string> Names(IEnumMoniker* e) {
  std::vector<std::string> v;
  IMoniker* m = nullptr;
  ULONG got = 0;
  while (e && e->Next(1, &m, &got) == S_OK) {
    CComPtr<IMoniker> mk;
    mk.Attach(m);
    CComPtr<IPropertyBag> bag;
    mk->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag));
    HRESULT hr = S_OK;
    v.push_back(ReadText(bag, u"FriendlyName", &hr));
  }
  return v;
}

TEST_F(DeviceEnum, FilterMapperInterfaceRegistersAndFindsByTypeAndMerit) {
  ASSERT_EQ(pel::RegisterFilterMapper2(), S_OK);
  CComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  static const CLSID kMapped = pel::MakeGuid("{6A1F0012-2C3B-4D5E-8F60-718293A4B5C6}");
  static const GUID kSubX = FourccSubtype(MakeFourcc('X', 'X', 'X', 'X'));
  const REGPINTYPES in{&MEDIATYPE_Audio, &kSubX};
  const REGPINTYPES out{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
  const REGFILTERPINS2 pins[] = {{0, 1, 1, &in, 0, nullptr, nullptr},
                                 {REG_PINFLAG_B_OUTPUT, 1, 1, &out, 0, nullptr, nullptr}};
  REGFILTER2 reg{};
  reg.dwVersion = 2;
  reg.dwMerit = MERIT_NORMAL;
  reg.cPins2 = 2;
  reg.rgPins2 = pins;
  ASSERT_EQ(mapper->RegisterFilter(kMapped, u"X Decoder", nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &reg), S_OK);

  struct Case {
    const char* what;
    DWORD merit;
    GUID inMajor, inMinor;
    BOOL outputNeeded;
    GUID outMajor, outMinor;
    std::vector<std::string> found;
  } cases[] = {
      {"input type", MERIT_DO_NOT_USE, MEDIATYPE_Audio, kSubX, FALSE, GUID_NULL, GUID_NULL, {"X Decoder"}},
      {"wildcard subtype", MERIT_DO_NOT_USE, MEDIATYPE_Audio, GUID_NULL, TRUE, MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
       {"X Decoder"}},
      {"other subtype", MERIT_DO_NOT_USE, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FALSE, GUID_NULL, GUID_NULL, {}},
      {"wrong output", MERIT_DO_NOT_USE, MEDIATYPE_Audio, kSubX, TRUE, MEDIATYPE_Video, GUID_NULL, {}},
      {"merit too low", MERIT_PREFERRED, MEDIATYPE_Audio, kSubX, FALSE, GUID_NULL, GUID_NULL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GUID inTypes[] = {c.inMajor, c.inMinor};
    const GUID outTypes[] = {c.outMajor, c.outMinor};
    CComPtr<IEnumMoniker> e;
    ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, c.merit, TRUE, 1, inTypes, nullptr, nullptr, FALSE,
                                          c.outputNeeded, 1, outTypes, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(Names(e), c.found);
  }
  REGFILTER2 huge = reg;
  huge.cPins2 = 100000;  // more pins than any filter has: refused, not read
  EXPECT_EQ(mapper->RegisterFilter(kMapped, u"X", nullptr, nullptr, nullptr, &huge), E_INVALIDARG);
  huge.dwVersion = 3;
  EXPECT_EQ(mapper->RegisterFilter(kMapped, u"X", nullptr, nullptr, nullptr, &huge), E_INVALIDARG);
  ASSERT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kMapped), S_OK);
  EXPECT_FALSE(pel::LookupFilter(kMapped));
}

}  // namespace
