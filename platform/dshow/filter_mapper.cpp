#include "platform/dshow/filter_mapper.h"

#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/win/codepage.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace pel {
namespace {

struct Tables {
  std::mutex m;
  std::vector<RegFilter> filters;  // registration order
  std::vector<SourceType> types;
  std::vector<std::pair<std::u16string, CLSID>> extensions;  // lower-case ext
};

Tables& T() {
  static Tables t;
  return t;
}

std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return r;
}

bool TypeMatches(const RegPinType& reg, const RegPinType& want) {
  auto one = [](const GUID& a, const GUID& b) { return a == GUID_NULL || b == GUID_NULL || a == b; };
  return one(reg.major, want.major) && one(reg.minor, want.minor);
}

bool PinMatches(const RegPin& pin, const std::vector<RegPinType>& wants) {
  if (wants.empty()) return true;
  if (pin.types.empty()) return true;  // a pin that lists no types takes any
  for (const auto& t : pin.types)
    for (const auto& w : wants)
      if (TypeMatches(t, w)) return true;
  return false;
}

bool HasCategory(const RegFilter& f, const GUID& c) {
  return std::find(f.categories.begin(), f.categories.end(), c) != f.categories.end();
}

std::vector<RegFilter> ByMerit(std::vector<RegFilter> v) {
  std::stable_sort(v.begin(), v.end(), [](const RegFilter& a, const RegFilter& b) { return a.merit > b.merit; });
  return v;
}

}  // namespace

HRESULT RegisterFilter(RegFilter filter) {
  if (filter.clsid == GUID_NULL) return E_INVALIDARG;
  if (filter.categories.empty()) filter.categories.push_back(CLSID_LegacyAmFilterCategory);
  Tables& t = T();
  std::lock_guard l(t.m);
  for (auto& f : t.filters) {
    if (f.clsid != filter.clsid) continue;
    for (const auto& c : f.categories)
      if (!HasCategory(filter, c)) filter.categories.push_back(c);
    f = std::move(filter);
    return S_OK;
  }
  t.filters.push_back(std::move(filter));
  return S_OK;
}

HRESULT RegisterFilter(const AMOVIESETUP_FILTER& setup, const GUID& category) {
  if (!setup.clsID) return E_INVALIDARG;
  RegFilter f;
  f.clsid = *setup.clsID;
  if (setup.strName) f.name = setup.strName;
  f.merit = setup.dwMerit;
  f.categories.push_back(category);
  for (UINT i = 0; setup.lpPin && i < setup.nPins; ++i) {
    const AMOVIESETUP_PIN& p = setup.lpPin[i];
    RegPin pin;
    if (p.strName) pin.name = p.strName;
    pin.output = p.bOutput;
    pin.rendered = p.bRendered;
    pin.zero = p.bZero;
    pin.many = p.bMany;
    for (UINT k = 0; p.lpMediaType && k < p.nMediaTypes; ++k) {
      const auto& mt = p.lpMediaType[k];
      pin.types.push_back(RegPinType{mt.clsMajorType ? *mt.clsMajorType : GUID_NULL,
                                     mt.clsMinorType ? *mt.clsMinorType : GUID_NULL});
    }
    f.pins.push_back(std::move(pin));
  }
  return RegisterFilter(std::move(f));
}

HRESULT UnregisterFilter(REFCLSID clsid) {
  Tables& t = T();
  std::lock_guard l(t.m);
  const auto n = std::erase_if(t.filters, [&](const RegFilter& f) { return f.clsid == clsid; });
  return n ? S_OK : S_FALSE;
}

HRESULT RegisterFilterTemplates(std::span<const CFactoryTemplate> templates, const GUID& category) {
  HRESULT hr = RegisterTemplates(templates);
  if (FAILED(hr)) return hr;
  for (const auto& tp : templates) {
    if (!tp.m_pAMovieSetup_Filter) continue;
    hr = RegisterFilter(*tp.m_pAMovieSetup_Filter, category);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::optional<RegFilter> LookupFilter(REFCLSID clsid) {
  Tables& t = T();
  std::lock_guard l(t.m);
  for (const auto& f : t.filters)
    if (f.clsid == clsid) return f;
  return std::nullopt;
}

std::vector<RegFilter> FiltersInCategory(const GUID& category) {
  std::vector<RegFilter> v;
  {
    Tables& t = T();
    std::lock_guard l(t.m);
    for (const auto& f : t.filters)
      if (HasCategory(f, category)) v.push_back(f);
  }
  return ByMerit(std::move(v));
}

std::vector<RegFilter> MatchFilters(const FilterQuery& q) {
  std::vector<RegFilter> v;
  {
    Tables& t = T();
    std::lock_guard l(t.m);
    for (const auto& f : t.filters) {
      if (f.merit < q.minMerit) continue;
      if (q.category && !HasCategory(f, *q.category)) continue;
      if (q.inputNeeded) {
        const bool ok = std::any_of(f.pins.begin(), f.pins.end(), [&](const RegPin& p) {
          return !p.output && (!q.render || p.rendered) && PinMatches(p, q.inputTypes);
        });
        if (!ok) continue;
      }
      if (q.outputNeeded) {
        const bool ok = std::any_of(f.pins.begin(), f.pins.end(),
                                    [&](const RegPin& p) { return p.output && PinMatches(p, q.outputTypes); });
        if (!ok) continue;
      }
      v.push_back(f);
    }
  }
  return ByMerit(std::move(v));
}

HRESULT RegisterSourceType(const SourceType& type) {
  if (type.source == GUID_NULL || type.checks.empty()) return E_INVALIDARG;
  for (const auto& c : type.checks) {
    if (c.value.empty() || c.value.size() > kMaxCheckBytes) return E_INVALIDARG;
    if (!c.mask.empty() && c.mask.size() != c.value.size()) return E_INVALIDARG;
  }
  Tables& t = T();
  std::lock_guard l(t.m);
  t.types.push_back(type);
  return S_OK;
}

HRESULT RegisterSourceExtension(std::u16string_view ext, REFCLSID source) {
  if (ext.size() < 2 || ext[0] != u'.' || source == GUID_NULL) return E_INVALIDARG;
  Tables& t = T();
  std::lock_guard l(t.m);
  const std::u16string key = Lower(ext);
  for (auto& e : t.extensions)
    if (e.first == key) {
      e.second = source;
      return S_OK;
    }
  t.extensions.emplace_back(key, source);
  return S_OK;
}

HRESULT UnregisterSource(REFCLSID source) {
  Tables& t = T();
  std::lock_guard l(t.m);
  const auto n = std::erase_if(t.types, [&](const SourceType& s) { return s.source == source; }) +
                 std::erase_if(t.extensions, [&](const auto& e) { return e.second == source; });
  return n ? S_OK : S_FALSE;
}

namespace {

bool ReadAt(std::FILE* f, LONGLONG offset, LONGLONG size, std::vector<BYTE>& out) {
  if (offset < 0) offset += size;
  if (offset < 0 || offset + static_cast<LONGLONG>(out.size()) > size) return false;
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(out.data(), 1, out.size(), f) == out.size();
}

bool ChecksMatch(std::FILE* f, LONGLONG size, const SourceType& type) {
  for (const auto& c : type.checks) {
    std::vector<BYTE> got(c.value.size());
    if (!ReadAt(f, c.offset, size, got)) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      const BYTE m = c.mask.empty() ? 0xFF : c.mask[i];
      if ((got[i] & m) != (c.value[i] & m)) return false;
    }
  }
  return true;
}

}  // namespace

HRESULT FindSourceForFile(std::u16string_view file, SourceMatch* match) {
  if (!match) return E_POINTER;
  *match = SourceMatch{};
  std::string path;
  if (file.empty() || !Utf16ToUtf8(file, path)) return E_INVALIDARG;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  LONGLONG size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);

  std::vector<SourceType> types;
  std::optional<CLSID> byExtension;
  {
    Tables& t = T();
    std::lock_guard l(t.m);
    types = t.types;
    const size_t dot = file.find_last_of(u'.');
    const size_t slash = file.find_last_of(u"/\\");
    if (dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash)) {
      const std::u16string ext = Lower(file.substr(dot));
      for (const auto& e : t.extensions)
        if (e.first == ext) byExtension = e.second;
    }
  }
  HRESULT hr = VFW_E_UNSUPPORTED_STREAM;
  if (byExtension) {
    match->source = *byExtension;
    // The type of the source's own pattern when the bytes agree, else left to the source.
    for (const auto& t : types)
      if (t.source == *byExtension && size >= 0 && ChecksMatch(f, size, t)) {
        match->major = t.major;
        match->minor = t.minor;
        break;
      }
    hr = S_OK;
  } else if (size >= 0) {
    for (const auto& t : types)
      if (ChecksMatch(f, size, t)) {
        *match = SourceMatch{t.source, t.major, t.minor};
        hr = S_OK;
        break;
      }
  }
  std::fclose(f);
  return hr;
}

}  // namespace pel

// ---- IFilterMapper2 ----

namespace pel {
namespace {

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
  HRESULT CreateCategory(REFCLSID category, DWORD, const WCHAR*) override {
    return category == GUID_NULL ? E_INVALIDARG : S_OK;  // categories exist as filters name them
  }
  HRESULT UnregisterFilter(const CLSID*, const WCHAR*, REFCLSID filter) override {
    return pel::UnregisterFilter(filter) == S_OK ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  HRESULT RegisterFilter(REFCLSID filter, const WCHAR* name, IMoniker** moniker, const CLSID* category,
                         const WCHAR*, const REGFILTER2* reg) override {
    if (!reg) return E_POINTER;
    if (moniker) *moniker = nullptr;
    if (reg->dwVersion != 1 && reg->dwVersion != 2) return E_INVALIDARG;
    // Bounds on what a caller's table may claim.
    constexpr ULONG kMaxPins = 64;
    constexpr UINT kMaxTypes = 256;
    RegFilter f;
    f.clsid = filter;
    if (name) f.name = name;
    f.merit = reg->dwMerit;
    f.categories.push_back(category ? *category : CLSID_LegacyAmFilterCategory);
    if (reg->dwVersion == 1) {
      if (reg->cPins > kMaxPins || (reg->cPins && !reg->rgPins)) return E_INVALIDARG;
      for (ULONG i = 0; i < reg->cPins; ++i) {
        const REGFILTERPINS& p = reg->rgPins[i];
        if (p.nMediaTypes > kMaxTypes || (p.nMediaTypes && !p.lpMediaType)) return E_INVALIDARG;
        RegPin pin;
        if (p.strName) pin.name = p.strName;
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
    return pel::RegisterFilter(std::move(f));
  }
  HRESULT EnumMatchingFilters(IEnumMoniker** e, DWORD, BOOL, DWORD minMerit, BOOL inputNeeded, DWORD inputTypeCount,
                              const GUID* inputTypes, const REGPINMEDIUM*, const CLSID*, BOOL render,
                              BOOL outputNeeded, DWORD outputTypeCount, const GUID* outputTypes,
                              const REGPINMEDIUM*, const CLSID*) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    constexpr DWORD kMaxTypes = 256;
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
  static const HRESULT hr = [] {
    auto* factory = new CClassFactory([](IUnknown* outer, REFIID iid, void** object) {
      if (outer) return CLASS_E_NOAGGREGATION;
      return CreateFilterMapper2(iid, object);
    });
    DWORD cookie = 0;
    HRESULT r = CoRegisterClassObject(CLSID_FilterMapper2, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    return r;
  }();
  return hr;
}

}  // namespace pel
