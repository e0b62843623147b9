#include "tvengine/station_db.h"

#include "foundation/stationfile/station_file.h"
#include "platform/com/class_table.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "tvengine/dispatch_helpers.h"
#include "tvengine/reg_key.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

PEL_TRACE_CHANNEL(stationdb);

namespace pelsetup2 {

namespace {


// The leading decimal number of a key ("12", "80.7"); 0 when it has none.
double LeadingNumber(std::string_view key) {
  std::size_t i = 0;
  while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
  if (i < key.size() && key[i] == '.') {
    ++i;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
  }
  if (i == 0 || (i == 1 && key[0] == '.')) return 0;
  return std::strtod(std::string(key.substr(0, i)).c_str(), nullptr);
}

std::uint16_t LeadingCode(std::string_view value) {
  std::uint32_t code = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    code = code * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return static_cast<std::uint16_t>(code);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(pel::ToNativePath(path), ec);
}

HRESULT Bstr(const std::string& text, BSTR* out) {
  *out = pel::SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::string Arg(BSTR b) {
  return std::string(pel::BstrView(b));
}

// The index-th string of a BSTR array: S_FALSE with an empty string out of range.
HRESULT StringAt(SAFEARRAY* psa, LONG index, BSTR* out) {
  const ULONG count = psa ? psa->rgsabound[0].cElements : 0;
  if (static_cast<ULONG>(index) >= count) return SUCCEEDED(Bstr("", out)) ? S_FALSE : E_OUTOFMEMORY;
  BSTR element = static_cast<BSTR*>(psa->pvData)[index];
  return Bstr(std::string(pel::BstrView(element)), out);
}

}  // namespace

StationList ParseStationFile(const std::string& path, bool ruvurNames) {
  StationList list;
  pel::CIniFile ini;
  if (pel::LoadStationFile(path, ini) != S_OK) return list;  // a read error is logged by the reader
  for (int p = 1;; ++p) {
    const std::string name = ini.GetString("Prefs", std::to_string(p), "");
    if (name.empty()) break;
    PrefectureEntry pref;
    pref.name = std::string(pel::CutToCp932Bytes(name, 260));
    for (int r = 1;; ++r) {
      const std::vector<std::string> lines =
          ini.SectionLines(std::to_string(p) + "-" + std::to_string(r));
      if (lines.empty()) break;
      RegionEntry region;
      for (const std::string& line : lines) {
        const std::size_t eq = line.find('=', 1);
        if (line.empty() || eq == std::string::npos) break;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key.size() == 4 && pel::AsciiEqualNoCase(key, "name")) {
          region.name = value;
          continue;
        }
        const double f = LeadingNumber(key);
        StationEntry s;
        if (f >= 1.0 && f <= 62.0) {
          s.number = static_cast<std::uint32_t>(f);
        } else if (f >= 76.1 && f <= 89.9) {
          s.number = static_cast<std::uint32_t>(std::floor(f * 1000000.0));
        } else {
          continue;
        }
        s.code = LeadingCode(value);
        if (ruvurNames) {
          const std::string found = ini.GetString("RUVURCodes", value, std::to_string(s.number));
          s.name = std::string(pel::CutToCp932Bytes(found, 31));
        } else {
          s.name = value;
        }
        region.stations.push_back(std::move(s));
      }
      pref.regions.push_back(std::move(region));
    }
    list.push_back(std::move(pref));
  }
  return list;
}

std::string StationFolder() { return pel::WithTrailingSeparator(pel::InstallFolder().string()); }

const PrefectureEntry* FindPrefecture(const StationList& list, const std::string& name) {
  for (const PrefectureEntry& p : list)
    if (p.name == name) return &p;
  return nullptr;
}

const RegionEntry* FindRegion(const PrefectureEntry& pref, const std::string& name) {
  for (const RegionEntry& r : pref.regions)
    if (r.name == name) return &r;
  return nullptr;
}

// ---- CStation ----

CStation::CStation() {
  using namespace disp;
  table_.Add({"Channel", kFirst, DISPATCH_PROPERTYGET, [this](const pel::DispArgs&, VARIANT* r) {
                ULONG v = 0;
                const HRESULT result = get_Channel(&v);
                return SetUI4(result, v, r);
              }});
  table_.Add({"Channel", kFirst, DISPATCH_PROPERTYPUT, [this](const pel::DispArgs& a, VARIANT*) {
                ULONG v = 0;
                const HRESULT hr = a.GetUI4(0, v);
                return FAILED(hr) ? hr : put_Channel(v);
              }});
  table_.Add({"Name", kFirst + 1, DISPATCH_PROPERTYGET, [this](const pel::DispArgs&, VARIANT* r) {
                BSTR b = nullptr;
                const HRESULT result = get_Name(&b);
                return SetBstr(result, b, r);
              }});
  table_.Add({"Name", kFirst + 1, DISPATCH_PROPERTYPUT, [this](const pel::DispArgs& a, VARIANT*) {
                BstrArg b;
                const HRESULT hr = b.Read(a, 0);
                return FAILED(hr) ? hr : put_Name(b);
              }});
  table_.Add({"STCode", kFirst + 2, DISPATCH_PROPERTYGET, [this](const pel::DispArgs&, VARIANT* r) {
                USHORT v = 0;
                const HRESULT result = get_STCode(&v);
                return SetUI4(result, v, r);
              }});
  table_.Add({"STCode", kFirst + 2, DISPATCH_PROPERTYPUT, [this](const pel::DispArgs& a, VARIANT*) {
                ULONG v = 0;
                const HRESULT hr = a.GetUI4(0, v);
                if (FAILED(hr)) return hr;
                return v > 0xFFFF ? DISP_E_OVERFLOW : put_STCode(static_cast<USHORT>(v));
              }});
}

HRESULT CStation::get_Channel(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = channel_;
  return S_OK;
}
HRESULT CStation::put_Channel(ULONG v) {
  channel_ = v;
  return S_OK;
}
HRESULT CStation::get_Name(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  if (!hasName_) {
    *pVal = nullptr;
    return S_OK;
  }
  return Bstr(name_, pVal);
}
HRESULT CStation::put_Name(BSTR v) {
  hasName_ = v != nullptr;
  name_ = Arg(v);
  return S_OK;
}
HRESULT CStation::get_STCode(USHORT* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = code_;
  return S_OK;
}
HRESULT CStation::put_STCode(USHORT v) {
  code_ = v;
  return S_OK;
}

// ---- CStationDB ----

CStationDB::CStationDB() {
  using namespace disp;
  table_.Add({"Prefs", kFirst, DISPATCH_PROPERTYGET, [this](const pel::DispArgs&, VARIANT* r) {
                SAFEARRAY* a = nullptr;
                const HRESULT result = get_Prefs(&a);
                return SetArray(result, VT_BSTR, a, r);
              }});
  table_.Add(
      {"PrefsAt", kFirst + 1, DISPATCH_PROPERTYGET, [this](const pel::DispArgs& args, VARIANT* r) {
         LONG i = 0;
         HRESULT hr = args.GetI4(0, i);
         if (FAILED(hr)) return hr;
         BSTR b = nullptr;
         const HRESULT result = get_PrefsAt(i, &b);
         return SetBstr(result, b, r);
       }});
  table_.Add(
      {"Regions", kFirst + 2, DISPATCH_PROPERTYGET, [this](const pel::DispArgs& args, VARIANT* r) {
         BstrArg pref;
         HRESULT hr = pref.Read(args, 0);
         if (FAILED(hr)) return hr;
         SAFEARRAY* a = nullptr;
         const HRESULT result = get_Regions(pref, &a);
         return SetArray(result, VT_BSTR, a, r);
       }});
  table_.Add({"RegionsAt", kFirst + 3, DISPATCH_PROPERTYGET,
              [this](const pel::DispArgs& args, VARIANT* r) {
                BstrArg pref;
                LONG i = 0;
                HRESULT hr = pref.Read(args, 0);
                if (SUCCEEDED(hr)) hr = args.GetI4(1, i);
                if (FAILED(hr)) return hr;
                BSTR b = nullptr;
                const HRESULT result = get_RegionsAt(pref, i, &b);
                return SetBstr(result, b, r);
              }});
  auto stations = [this](bool fm) {
    return [this, fm](const pel::DispArgs& args, VARIANT* r) {
      BstrArg pref, region;
      HRESULT hr = pref.Read(args, 0);
      if (SUCCEEDED(hr)) hr = region.Read(args, 1);
      if (FAILED(hr)) return hr;
      SAFEARRAY* a = nullptr;
      const HRESULT result = fm ? get_FMStations(pref, region, &a) : get_Stations(pref, region, &a);
      return SetArray(result, VT_DISPATCH, a, r);
    };
  };
  table_.Add({"Stations", kFirst + 4, DISPATCH_PROPERTYGET, stations(false)});
  table_.Add({"FMStations", kFirst + 5, DISPATCH_PROPERTYGET, stations(true)});
  table_.Add({"StationsAt", kFirst + 6, DISPATCH_PROPERTYGET,
              [this](const pel::DispArgs& args, VARIANT* r) {
                BstrArg pref, region;
                LONG i = 0;
                HRESULT hr = pref.Read(args, 0);
                if (SUCCEEDED(hr)) hr = region.Read(args, 1);
                if (SUCCEEDED(hr)) hr = args.GetI4(2, i);
                if (FAILED(hr)) return hr;
                IStation* s = nullptr;
                const HRESULT result = get_StationsAt(pref, region, i, &s);
                return SetDispatch(result, s, r);
              }});
}

CStationDB::~CStationDB() {
  SafeArrayDestroy(prefsCache_);
  SafeArrayDestroy(regionsCache_);
  SafeArrayDestroy(stationsCache_);
}

HRESULT CStationDB::FinalConstruct() {
  const std::string folder = StationFolder();
  const std::string tv = pel::PathJoin(folder, "StationDB.ini");
  if (FileExists(tv)) {
    tv_ = ParseStationFile(tv, true);
  } else {
    tv_ = ParseStationFile(pel::PathJoin(folder, "TVPIStationDB.ini"), false);
  }
  const std::string fm = pel::PathJoin(folder, "FMStationDB.ini");
  if (FileExists(fm)) fm_ = ParseStationFile(fm, false);
  PEL_TRACE(stationdb, "%zu TV and %zu FM prefectures from %s", tv_.size(), fm_.size(),
            folder.c_str());
  return S_OK;
}

HRESULT CStationDB::get_Prefs(SAFEARRAY** ppVal) {
  if (!ppVal) return E_POINTER;
  std::vector<std::string> names;
  for (const PrefectureEntry& p : tv_) names.push_back(p.name);
  return MakeBstrArray(names, ppVal);
}

HRESULT CStationDB::get_PrefsAt(LONG index, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!prefsCache_) {
    const HRESULT hr = get_Prefs(&prefsCache_);
    if (FAILED(hr)) return hr;
  }
  return StringAt(prefsCache_, index, pVal);
}

HRESULT CStationDB::get_Regions(BSTR bstrPref, SAFEARRAY** ppVal) {
  if (!ppVal) return E_POINTER;
  std::vector<std::string> names;
  if (const PrefectureEntry* p = FindPrefecture(tv_, Arg(bstrPref)))
    for (const RegionEntry& r : p->regions) names.push_back(r.name);
  return MakeBstrArray(names, ppVal);
}

HRESULT CStationDB::get_RegionsAt(BSTR bstrPref, LONG index, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  const std::string pref = Arg(bstrPref);
  if (!regionsCache_ || pref != regionsPref_) {
    SafeArrayDestroy(regionsCache_);
    regionsCache_ = nullptr;
    regionsPref_ = pref;
    const HRESULT hr = get_Regions(bstrPref, &regionsCache_);
    if (FAILED(hr)) return hr;
  }
  return StringAt(regionsCache_, index, pVal);
}

HRESULT CStationDB::BuildStations(const StationList& list, const std::string& prefName,
                                  const std::string& regionName, bool missingFails,
                                  SAFEARRAY** out) const {
  *out = nullptr;
  const PrefectureEntry* pref = FindPrefecture(list, prefName);
  const RegionEntry* region = pref ? FindRegion(*pref, regionName) : nullptr;
  if (!region && missingFails) return E_FAIL;
  const std::size_t count = region ? region->stations.size() : 0;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_DISPATCH, 0, static_cast<ULONG>(count));
  if (!psa) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < count; ++i) {
    const StationEntry& s = region->stations[i];
    CComPtr<IStation> station;
    HRESULT hr = CoCreateInstance(CLSID_CStation, nullptr, CLSCTX_ALL, IStation::kIid,
                                  reinterpret_cast<void**>(&station));
    if (SUCCEEDED(hr)) hr = station->put_Channel(s.number);
    CComBSTR name(s.name);
    if (SUCCEEDED(hr)) hr = station->put_Name(name);
    if (SUCCEEDED(hr)) hr = station->put_STCode(s.code);
    LONG at = static_cast<LONG>(i);
    if (SUCCEEDED(hr)) hr = SafeArrayPutElement(psa, &at, static_cast<IDispatch*>(station.Get()));
    if (FAILED(hr)) {
      PEL_TRACE(stationdb, "station object not made (%08x)", static_cast<unsigned>(hr));
      SafeArrayDestroy(psa);
      return hr;
    }
  }
  *out = psa;
  return S_OK;
}

HRESULT CStationDB::get_Stations(BSTR bstrPref, BSTR bstrRegion, SAFEARRAY** ppVal) {
  if (!ppVal) return E_POINTER;
  SAFEARRAY* psa = nullptr;
  const HRESULT hr = BuildStations(tv_, Arg(bstrPref), Arg(bstrRegion), true, &psa);
  if (SUCCEEDED(hr)) *ppVal = psa;
  return hr;
}

HRESULT CStationDB::get_FMStations(BSTR bstrPref, BSTR bstrRegion, SAFEARRAY** ppVal) {
  if (!ppVal) return E_POINTER;
  SAFEARRAY* psa = nullptr;
  const HRESULT hr = BuildStations(fm_, Arg(bstrPref), Arg(bstrRegion), false, &psa);
  if (SUCCEEDED(hr)) *ppVal = psa;
  return hr;
}

HRESULT CStationDB::get_StationsAt(BSTR bstrPref, BSTR bstrRegion, LONG index, IStation** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = nullptr;
  const std::string pref = Arg(bstrPref), region = Arg(bstrRegion);
  if (!stationsCache_ || pref != stationsPref_ || region != stationsRegion_) {
    SafeArrayDestroy(stationsCache_);
    stationsCache_ = nullptr;
    stationsPref_ = pref;
    stationsRegion_ = region;
    const HRESULT hr = BuildStations(tv_, pref, region, true, &stationsCache_);
    if (FAILED(hr)) {
      stationsPref_.clear();
      stationsRegion_.clear();
      return hr;
    }
  }
  const ULONG count = stationsCache_->rgsabound[0].cElements;
  if (static_cast<ULONG>(index) >= count) return S_FALSE;
  IDispatch* element = static_cast<IDispatch**>(stationsCache_->pvData)[index];
  return element->QueryInterface(IStation::kIid, reinterpret_cast<void**>(ppVal));
}

}  // namespace pelsetup2
