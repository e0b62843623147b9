#include "platform/dshow/filter_mapper.h"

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
