// The filter mapper object (IFilterMapper2): registrations in the machine hive and the
// search by merit and pin types.
#include "platform/dshow/filter_hive.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter_mapper.h"

#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"

#include <vector>

namespace pel {
namespace {

using namespace hive;

std::vector<RegPinType> PairsOf(DWORD count, const GUID* types) {
  std::vector<RegPinType> v;
  for (DWORD i = 0; types && i < count; ++i) v.push_back(RegPinType{types[2 * i], types[2 * i + 1]});
  return v;
}

RegPinType TypeOf(const REGPINTYPES& t) {
  return RegPinType{t.clsMajorType ? *t.clsMajorType : GUID_NULL, t.clsMinorType ? *t.clsMinorType : GUID_NULL};
}

class CFilterMapper2 final : public CComObjectBase<CFilterMapper2, IFilterMapper2> {
 public:
  HRESULT CreateCategory(REFCLSID category, DWORD merit, const WCHAR* description) override {
    if (category == GUID_NULL) return E_INVALIDARG;
    return WriteHiveCategory(category, merit, description);
  }
  HRESULT UnregisterFilter(const CLSID* category, const WCHAR* instance, REFCLSID filter) override {
    const auto key = InstanceName(instance, filter);
    if (!key) return E_INVALIDARG;
    const HRESULT hr = DeleteHiveFilter(category ? *category : CLSID_LegacyAmFilterCategory, *key);
    return hr == S_FALSE ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hr;
  }
  HRESULT RegisterFilter(REFCLSID filter, const WCHAR* name, IMoniker** moniker, const CLSID* category,
                         const WCHAR* instance, const REGFILTER2* reg) override {
    if (!reg) return E_POINTER;
    if (moniker) *moniker = nullptr;
    if (filter == GUID_NULL) return E_INVALIDARG;
    if (reg->dwVersion != 1 && reg->dwVersion != 2) return E_INVALIDARG;
    const auto key = InstanceName(instance, filter);
    if (!key) return E_INVALIDARG;
    RegFilter f;
    f.clsid = filter;
    if (name) f.name = name;
    f.merit = reg->dwMerit;
    const GUID& where = category ? *category : CLSID_LegacyAmFilterCategory;
    f.categories.push_back(where);
    if (reg->dwVersion == 1) {
      if (reg->cPins > kMaxPins || (reg->cPins && !reg->rgPins)) return E_INVALIDARG;
      for (ULONG i = 0; i < reg->cPins; ++i) {
        const REGFILTERPINS& p = reg->rgPins[i];
        if (p.nMediaTypes > kMaxTypes || (p.nMediaTypes && !p.lpMediaType)) return E_INVALIDARG;
        RegPin pin;
        if (p.strName) pin.name = p.strName;
        if (pin.name.size() > kMaxPinName) return E_INVALIDARG;
        pin.output = p.bOutput;
        pin.rendered = p.bRendered;
        pin.zero = p.bZero;
        pin.many = p.bMany;
        for (UINT k = 0; k < p.nMediaTypes; ++k) pin.types.push_back(TypeOf(p.lpMediaType[k]));
        f.pins.push_back(std::move(pin));
      }
    } else {
      if (reg->cPins2 > kMaxPins || (reg->cPins2 && !reg->rgPins2)) return E_INVALIDARG;
      for (ULONG i = 0; i < reg->cPins2; ++i) {
        const REGFILTERPINS2& p = reg->rgPins2[i];
        if (p.nMediaTypes > kMaxTypes || (p.nMediaTypes && !p.lpMediaType)) return E_INVALIDARG;
        RegPin pin;
        pin.output = p.dwFlags & REG_PINFLAG_B_OUTPUT;
        pin.rendered = p.dwFlags & REG_PINFLAG_B_RENDERER;
        pin.zero = p.dwFlags & REG_PINFLAG_B_ZERO;
        pin.many = p.dwFlags & REG_PINFLAG_B_MANY;
        for (UINT k = 0; k < p.nMediaTypes; ++k) pin.types.push_back(TypeOf(p.lpMediaType[k]));
        f.pins.push_back(std::move(pin));
      }
    }
    return WriteHiveFilter(f, where, *key);
  }
  HRESULT EnumMatchingFilters(IEnumMoniker** e, DWORD, BOOL, DWORD minMerit, BOOL inputNeeded, DWORD inputTypeCount,
                              const GUID* inputTypes, const REGPINMEDIUM*, const CLSID*, BOOL render,
                              BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                              const REGPINMEDIUM*, const CLSID*) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    if (inputTypeCount > kMaxTypes || outputTypeCount > kMaxTypes) return E_INVALIDARG;
    FilterQuery q;
    q.minMerit = minMerit;
    q.inputNeeded = inputNeeded;
    q.inputTypes = PairsOf(inputTypeCount, inputTypes);
    q.render = render;
    q.outputNeeded = outputNeeded;
    q.outputTypes = PairsOf(outputTypeCount, outputTypes);
    std::vector<DeviceEntry> found;
    for (const RegFilter& f : MatchFilters(q)) found.push_back(DeviceEntry{f.name, f.devicePath, f.clsid, {}});
    return CreateDeviceMonikerEnum(CLSID_LegacyAmFilterCategory, std::move(found), e);
  }
};

}  // namespace

HRESULT CreateFilterMapper2(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  auto* m = new CFilterMapper2();
  HRESULT hr = m->QueryInterface(iid, object);
  m->Release();
  return hr;
}

HRESULT RegisterFilterMapper2() {
  static const HRESULT hr = RegisterOwnClassObject(CLSID_FilterMapper2, [](IUnknown* outer, REFIID iid, void** object) {
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateFilterMapper2(iid, object);
  });
  return hr;
}

}  // namespace pel
