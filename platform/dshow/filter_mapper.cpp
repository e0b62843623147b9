// The registered filters: this process's table, the filters in the machine hive and the
// source types and extensions that choose a file's source filter.
#include "platform/dshow/filter_mapper.h"

#include "platform/dshow/filter_hive.h"

#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/win/codepage.h"
#include "platform/win/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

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

// ---- The filters in the machine hive ----

namespace {

using namespace hive;

constexpr DWORD kMaxFilterData = 1u << 20;
constexpr DWORD kMaxCategories = 1024;
constexpr DWORD kMaxInstances = 4096;

// "FilterData" holds a filter's pins, little-endian throughout:
//   4 bytes  "PFD1" (mark and version of this layout)
//   u32      pin count (at most kMaxPins)
//   per pin, in order:
//     u32    flags: REG_PINFLAG_B_ZERO, _RENDERER, _MANY, _OUTPUT
//     u32    name length in UTF-16 units (at most kMaxPinName)
//     u32    media type count (at most kMaxTypes)
//     name   the name's UTF-16 units, 2 bytes each
//     types  per type its major type, then its subtype: GUIDs of 16 bytes each
//            (Data1 u32, Data2 u16, Data3 u16, then the 8 bytes of Data4)
// and nothing after the last pin. Data that does not read exactly so is garbled.
constexpr BYTE kFilterDataMark[4] = {'P', 'F', 'D', '1'};

class CDataWriter {
 public:
  void Bytes(const BYTE* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void U16(WORD v) {
    out_.push_back(static_cast<BYTE>(v));
    out_.push_back(static_cast<BYTE>(v >> 8));
  }
  void U32(DWORD v) {
    U16(static_cast<WORD>(v));
    U16(static_cast<WORD>(v >> 16));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Bytes(g.Data4, sizeof g.Data4);
  }
  std::vector<BYTE>& Data() { return out_; }

 private:
  std::vector<BYTE> out_;
};

class CDataReader {
 public:
  explicit CDataReader(std::span<const BYTE> data) : data_(data) {}
  bool Bytes(BYTE* p, size_t n) {
    if (data_.size() - pos_ < n) return false;
    std::memcpy(p, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool U16(WORD& v) {
    BYTE b[2];
    if (!Bytes(b, 2)) return false;
    v = static_cast<WORD>(b[0] | b[1] << 8);
    return true;
  }
  bool U32(DWORD& v) {
    WORD lo = 0, hi = 0;
    if (!U16(lo) || !U16(hi)) return false;
    v = lo | static_cast<DWORD>(hi) << 16;
    return true;
  }
  bool Guid(GUID& g) { return U32(g.Data1) && U16(g.Data2) && U16(g.Data3) && Bytes(g.Data4, sizeof g.Data4); }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  std::span<const BYTE> data_;
  size_t pos_ = 0;
};

std::vector<BYTE> EncodeFilterData(const std::vector<RegPin>& pins) {
  CDataWriter w;
  w.Bytes(kFilterDataMark, sizeof kFilterDataMark);
  w.U32(static_cast<DWORD>(pins.size()));
  for (const RegPin& p : pins) {
    w.U32((p.zero ? REG_PINFLAG_B_ZERO : 0) | (p.rendered ? REG_PINFLAG_B_RENDERER : 0) |
          (p.many ? REG_PINFLAG_B_MANY : 0) | (p.output ? REG_PINFLAG_B_OUTPUT : 0));
    w.U32(static_cast<DWORD>(p.name.size()));
    w.U32(static_cast<DWORD>(p.types.size()));
    for (char16_t c : p.name) w.U16(c);
    for (const RegPinType& t : p.types) {
      w.Guid(t.major);
      w.Guid(t.minor);
    }
  }
  return std::move(w.Data());
}

std::optional<std::vector<RegPin>> DecodeFilterData(std::span<const BYTE> data) {
  CDataReader r(data);
  BYTE mark[sizeof kFilterDataMark];
  DWORD count = 0;
  if (!r.Bytes(mark, sizeof mark) || std::memcmp(mark, kFilterDataMark, sizeof mark) != 0) return std::nullopt;
  if (!r.U32(count) || count > kMaxPins) return std::nullopt;
  std::vector<RegPin> pins(count);
  for (RegPin& p : pins) {
    DWORD flags = 0, nameLength = 0, types = 0;
    if (!r.U32(flags) || !r.U32(nameLength) || !r.U32(types)) return std::nullopt;
    if (nameLength > kMaxPinName || types > kMaxTypes) return std::nullopt;
    p.zero = flags & REG_PINFLAG_B_ZERO;
    p.rendered = flags & REG_PINFLAG_B_RENDERER;
    p.many = flags & REG_PINFLAG_B_MANY;
    p.output = flags & REG_PINFLAG_B_OUTPUT;
    p.name.resize(nameLength);
    for (char16_t& c : p.name) {
      WORD u = 0;
      if (!r.U16(u)) return std::nullopt;
      c = static_cast<char16_t>(u);
    }
    p.types.resize(types);
    for (RegPinType& t : p.types)
      if (!r.Guid(t.major) || !r.Guid(t.minor)) return std::nullopt;
  }
  if (!r.AtEnd()) return std::nullopt;
  return pins;
}

const std::string kClsidKey = "SOFTWARE\\Classes\\CLSID\\";
std::string CategoryListKey() { return kClsidKey + GuidToString(CLSID_ActiveMovieCategories); }
std::string CategoryKey(const GUID& category) { return CategoryListKey() + "\\Instance\\" + GuidToString(category); }
std::string InstancesKey(const GUID& category) { return kClsidKey + GuidToString(category) + "\\Instance"; }

enum class ValueState { Absent, Bad, Ok };

// A key of the machine hive, closed with its object.
class CHiveKey {
 public:
  CHiveKey() = default;
  CHiveKey(const CHiveKey&) = delete;
  CHiveKey& operator=(const CHiveKey&) = delete;
  ~CHiveKey() {
    if (h_) RegCloseKey(h_);
  }
  LSTATUS Open(const std::string& path) { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h_); }
  LSTATUS Create(const std::string& path) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr);
  }
  // A value of type type and at most max bytes.
  ValueState Read(const char* name, DWORD type, DWORD max, std::vector<BYTE>& out) const {
    DWORD got = 0, size = 0;
    const LSTATUS e = RegQueryValueExA(h_, name, nullptr, &got, nullptr, &size);
    if (e == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return ValueState::Absent;
    if (e != ERROR_SUCCESS || got != type || size > max) return ValueState::Bad;
    out.resize(size);
    if (RegQueryValueExA(h_, name, nullptr, &got, out.data(), &size) != ERROR_SUCCESS || got != type)
      return ValueState::Bad;
    out.resize(std::min<size_t>(size, out.size()));
    return ValueState::Ok;
  }
  ValueState ReadText(const char* name, std::string& out) const {
    std::vector<BYTE> v;
    const ValueState s = Read(name, REG_SZ, 4096, v);
    if (s != ValueState::Ok) return s;
    out.assign(v.begin(), v.end());
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return ValueState::Ok;
  }
  ValueState ReadDword(const char* name, DWORD& out) const {
    std::vector<BYTE> v;
    const ValueState s = Read(name, REG_DWORD, 4, v);
    if (s != ValueState::Ok) return s;
    if (v.size() != 4) return ValueState::Bad;
    out = v[0] | v[1] << 8 | v[2] << 16 | static_cast<DWORD>(v[3]) << 24;
    return ValueState::Ok;
  }
  LSTATUS Write(const char* name, DWORD type, const void* data, size_t size) {
    return RegSetValueExA(h_, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  }
  LSTATUS WriteText(const char* name, const std::string& text) {
    return Write(name, REG_SZ, text.c_str(), text.size() + 1);
  }
  // The names of the first max subkeys (names too long for a key are passed over).
  std::vector<std::string> Subkeys(DWORD max) const {
    std::vector<std::string> v;
    for (DWORD i = 0; v.size() < max; ++i) {
      char name[kRegMaxKeyNameLength + 1];
      DWORD length = sizeof name;
      const LSTATUS e = RegEnumKeyExA(h_, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (e == static_cast<LSTATUS>(ERROR_MORE_DATA)) continue;
      if (e != ERROR_SUCCESS) break;
      v.emplace_back(name, length);
    }
    return v;
  }

 private:
  HKEY h_ = nullptr;
};

HRESULT FromRegistry(LSTATUS e) { return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

std::optional<ULONGLONG> ReadStamp() {
  CHiveKey k;
  std::vector<BYTE> v;
  if (k.Open(CategoryListKey()) != ERROR_SUCCESS || k.Read("ChangeStamp", REG_QWORD, 8, v) != ValueState::Ok ||
      v.size() != 8)
    return std::nullopt;
  ULONGLONG stamp = 0;
  for (int i = 7; i >= 0; --i) stamp = stamp << 8 | v[static_cast<size_t>(i)];
  return stamp;
}

// Within a hive transaction: tells every process that the mapper's entries changed.
LSTATUS WriteNewStamp() {
  static std::mutex m;
  static std::mt19937_64 random{std::random_device{}()};
  ULONGLONG stamp = 0;
  {
    std::lock_guard l(m);
    stamp = random();
  }
  BYTE v[8];
  for (int i = 0; i < 8; ++i) v[i] = static_cast<BYTE>(stamp >> (8 * i));
  CHiveKey k;
  LSTATUS e = k.Create(CategoryListKey());
  if (e == ERROR_SUCCESS) e = k.Write("ChangeStamp", REG_QWORD, v, sizeof v);
  return e;
}

// Within a hive transaction: lists a category (with its name and merit when given).
LSTATUS WriteCategory(const GUID& category, const std::string* name, DWORD merit) {
  CHiveKey k;
  LSTATUS e = k.Create(CategoryKey(category));
  if (e == ERROR_SUCCESS) e = k.WriteText("CLSID", GuidToString(category));
  if (e == ERROR_SUCCESS && name) e = k.WriteText("FriendlyName", *name);
  if (e == ERROR_SUCCESS && name) e = k.Write("Merit", REG_DWORD, &merit, sizeof merit);
  return e;
}

// One entry of a category; nothing when it is not a sound one.
std::optional<RegFilter> ReadHiveEntry(const std::string& path, const GUID& category) {
  CHiveKey k;
  if (k.Open(path) != ERROR_SUCCESS) return std::nullopt;
  RegFilter f;
  std::string text;
  if (k.ReadText("CLSID", text) != ValueState::Ok) return std::nullopt;
  const auto clsid = ParseGuid(text);
  if (!clsid || *clsid == GUID_NULL) return std::nullopt;
  f.clsid = *clsid;
  f.categories.push_back(category);
  if (k.ReadDword("Merit", f.merit) != ValueState::Ok) return std::nullopt;
  switch (k.ReadText("FriendlyName", text)) {
    case ValueState::Bad: return std::nullopt;
    case ValueState::Ok:
      if (!Utf8ToUtf16(text, f.name)) return std::nullopt;
      break;
    case ValueState::Absent: break;
  }
  std::vector<BYTE> data;
  switch (k.Read("FilterData", REG_BINARY, kMaxFilterData, data)) {
    case ValueState::Bad: return std::nullopt;
    case ValueState::Ok: {
      auto pins = DecodeFilterData(data);
      if (!pins) return std::nullopt;
      f.pins = std::move(*pins);
      break;
    }
    case ValueState::Absent: break;  // listed in its category, matched by no type
  }
  return f;
}

// Every sound entry of every listed category, one RegFilter (of one category) each.
std::vector<RegFilter> ReadHiveFilters() {
  std::vector<RegFilter> out;
  CHiveKey list;
  if (list.Open(CategoryListKey() + "\\Instance") != ERROR_SUCCESS) return out;
  for (const std::string& name : list.Subkeys(kMaxCategories)) {
    const auto category = ParseGuid(name);
    if (!category) continue;
    const std::string base = InstancesKey(*category);
    CHiveKey instances;
    if (instances.Open(base) != ERROR_SUCCESS) continue;
    for (const std::string& instance : instances.Subkeys(kMaxInstances))
      if (auto f = ReadHiveEntry(base + "\\" + instance, *category)) out.push_back(std::move(*f));
  }
  return out;
}

// What this process last read of the hive, kept while the hive file and its stamp stay.
struct HiveView {
  std::mutex m;
  bool filled = false;
  std::string hive;
  std::optional<ULONGLONG> stamp;
  std::shared_ptr<const std::vector<RegFilter>> filters;
};

std::shared_ptr<const std::vector<RegFilter>> HiveFilters() {
  static HiveView* view = new HiveView();  // outlives every static object that looks up
  std::lock_guard l(view->m);
  std::string hive = RegistryHivePath(HKEY_LOCAL_MACHINE).string();
  // The stamp comes first: a change made during the reading shows at the next lookup.
  const std::optional<ULONGLONG> stamp = ReadStamp();
  if (!view->filled || view->hive != hive || view->stamp != stamp) {
    view->filters = std::make_shared<const std::vector<RegFilter>>(ReadHiveFilters());
    view->hive = std::move(hive);
    view->stamp = stamp;
    view->filled = true;
  }
  return view->filters;
}

// The process's filters, then the hive's entries that no process entry of the same CLSID
// and category hides.
std::vector<RegFilter> AllFilters() {
  std::vector<RegFilter> v;
  {
    Tables& t = T();
    std::lock_guard l(t.m);
    v = t.filters;
  }
  const auto own = static_cast<std::ptrdiff_t>(v.size());
  const auto hive = HiveFilters();
  for (const RegFilter& h : *hive) {
    const bool hidden = std::any_of(v.begin(), v.begin() + own, [&](const RegFilter& f) {
      return f.clsid == h.clsid && HasCategory(f, h.categories.front());
    });
    if (!hidden) v.push_back(h);
  }
  return v;
}

bool Listed(const std::vector<RegFilter>& v, REFCLSID clsid) {
  return std::any_of(v.begin(), v.end(), [&](const RegFilter& f) { return f.clsid == clsid; });
}

}  // namespace

namespace hive {

std::optional<std::string> InstanceName(const WCHAR* instance, REFCLSID filter) {
  if (!instance) return GuidToString(filter);
  std::string name;
  if (!Utf16ToUtf8(instance, name) || name.empty() || name.size() > kRegMaxKeyNameLength ||
      name.find('\\') != std::string::npos)
    return std::nullopt;
  return name;
}

HRESULT WriteHiveFilter(const RegFilter& f, const GUID& category, const std::string& instance) {
  std::string name;
  if (!Utf16ToUtf8(f.name, name)) return E_INVALIDARG;
  const std::vector<BYTE> data = EncodeFilterData(f.pins);
  const std::string path = InstancesKey(category) + "\\" + instance;
  return FromRegistry(RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    LSTATUS e = WriteCategory(category, nullptr, 0);
    if (e != ERROR_SUCCESS) return e;
    // The entry is written anew: registering again leaves one entry, with no old values.
    e = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    if (e != ERROR_SUCCESS && e != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return e;
    CHiveKey k;
    e = k.Create(path);
    if (e == ERROR_SUCCESS) e = k.WriteText("FriendlyName", name);
    if (e == ERROR_SUCCESS) e = k.WriteText("CLSID", GuidToString(f.clsid));
    if (e == ERROR_SUCCESS) e = k.Write("Merit", REG_DWORD, &f.merit, sizeof f.merit);
    if (e == ERROR_SUCCESS) e = k.Write("FilterData", REG_BINARY, data.data(), data.size());
    if (e == ERROR_SUCCESS) e = WriteNewStamp();
    return e;
  }));
}

HRESULT DeleteHiveFilter(const GUID& category, const std::string& instance) {
  bool found = true;
  const std::string path = InstancesKey(category) + "\\" + instance;
  const HRESULT hr = FromRegistry(RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    LSTATUS e = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    if (e == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) {
      found = false;
      return ERROR_SUCCESS;
    }
    if (e == ERROR_SUCCESS) e = WriteNewStamp();
    return e;
  }));
  if (FAILED(hr)) return hr;
  return found ? S_OK : S_FALSE;
}

HRESULT WriteHiveCategory(const GUID& category, DWORD merit, const WCHAR* description) {
  std::string name;
  if (description && !Utf16ToUtf8(description, name)) return E_INVALIDARG;
  return FromRegistry(RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    LSTATUS e = WriteCategory(category, &name, merit);
    if (e == ERROR_SUCCESS) e = WriteNewStamp();
    return e;
  }));
}

}  // namespace hive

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

HRESULT RegisterFilterTemplatesFor(CClassObjectCookies& owner, std::span<const CFactoryTemplate> templates,
                                   const GUID& category) {
  HRESULT hr = RegisterTemplatesFor(owner, templates);
  if (FAILED(hr)) return hr;
  for (const auto& tp : templates) {
    if (!tp.m_pAMovieSetup_Filter) continue;
    hr = RegisterFilter(*tp.m_pAMovieSetup_Filter, category);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::optional<RegFilter> LookupFilter(REFCLSID clsid) {
  std::optional<RegFilter> found;
  for (RegFilter& f : AllFilters()) {
    if (f.clsid != clsid) continue;
    if (!found) {
      found = std::move(f);
      continue;
    }
    // The same filter in further categories.
    for (const GUID& c : f.categories)
      if (!HasCategory(*found, c)) found->categories.push_back(c);
  }
  return found;
}

std::vector<RegFilter> FiltersInCategory(const GUID& category) {
  std::vector<RegFilter> v;
  for (RegFilter& f : AllFilters())
    if (HasCategory(f, category) && !Listed(v, f.clsid)) v.push_back(std::move(f));
  return ByMerit(std::move(v));
}

std::vector<RegFilter> MatchFilters(const FilterQuery& q) {
  std::vector<RegFilter> v;
  for (RegFilter& f : AllFilters()) {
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
    // A filter in several categories is offered once.
    if (!Listed(v, f.clsid)) v.push_back(std::move(f));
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

bool ChecksMatch(const SourceType& type, LONGLONG size, const ByteReader& read) {
  for (const auto& c : type.checks) {
    const LONGLONG offset = c.offset < 0 ? c.offset + size : c.offset;
    if (offset < 0 || offset > size - static_cast<LONGLONG>(c.value.size())) return false;
    std::vector<BYTE> got(c.value.size());
    if (!read(offset, got)) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      const BYTE m = c.mask.empty() ? 0xFF : c.mask[i];
      if ((got[i] & m) != (c.value[i] & m)) return false;
    }
  }
  return true;
}

std::vector<SourceType> SourceTypes() {
  Tables& t = T();
  std::lock_guard l(t.m);
  return t.types;
}

}  // namespace

std::optional<SourceMatch> MatchSourceType(REFCLSID source, LONGLONG size, const ByteReader& read) {
  if (size < 0 || !read) return std::nullopt;
  for (const SourceType& t : SourceTypes())
    if (t.source == source && ChecksMatch(t, size, read)) return SourceMatch{t.source, t.major, t.minor};
  return std::nullopt;
}

HRESULT FindSourceForFile(std::u16string_view file, SourceMatch* match) {
  if (!match) return E_POINTER;
  *match = SourceMatch{};
  std::string path;
  if (file.empty() || !Utf16ToUtf8(file, path)) return E_INVALIDARG;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  LONGLONG size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  const ByteReader read = [f](LONGLONG offset, std::span<BYTE> out) {
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), f) == out.size();
  };

  const std::vector<SourceType> types = SourceTypes();
  std::optional<CLSID> byExtension;
  {
    Tables& t = T();
    std::lock_guard l(t.m);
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
    if (auto m = MatchSourceType(*byExtension, size, read)) *match = *m;
    hr = S_OK;
  } else if (size >= 0) {
    for (const auto& t : types)
      if (ChecksMatch(t, size, read)) {
        *match = SourceMatch{t.source, t.major, t.minor};
        hr = S_OK;
        break;
      }
  }
  std::fclose(f);
  return hr;
}

}  // namespace pel
