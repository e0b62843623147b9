// The filter mapper: every registered filter's CLSID, name, merit, categories, pins and
// pin media types, queried by media type, merit and category; and the table of source
// filters chosen for a file by its extension or by check bytes at given offsets.
//
// Filters live in two places. The process's own table holds what pel::RegisterFilter and
// RegisterFilterTemplates enter (the modules' factory templates); it lasts as long as the
// process. What a module registers through IFilterMapper2 (its DllRegisterServer) goes to
// the machine hive, where every process of the instance finds it:
//   HKLM\SOFTWARE\Classes\CLSID\{category}\Instance\{filter clsid}
//     "FriendlyName" REG_SZ, "CLSID" REG_SZ, "Merit" REG_DWORD, "FilterData" REG_BINARY
//     (the pins and their media types; its layout is described in filter_mapper.cpp)
//   HKLM\SOFTWARE\Classes\CLSID\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\Instance\{category}
//     lists each category that holds filters ("CLSID", and "FriendlyName"/"Merit" when
//     made by CreateCategory); its parent key's "ChangeStamp" REG_QWORD takes a new
//     value with every change the mapper makes, so a process reads the hive again only
//     after such a change (an entry written by other means shows in a new process, or
//     after the mapper's next change).
// The lookups below see both: the process's entry wins over a hive entry of the same
// CLSID and category. A hive entry whose values are missing, of the wrong type or
// garbled is left out.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The category of ordinary filters (what templates register under by default).
inline constexpr GUID CLSID_LegacyAmFilterCategory = pel::MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");

namespace pel {

// A major type and subtype; GUID_NULL in either is a wildcard.
struct RegPinType {
  GUID major;
  GUID minor;
};

struct RegPin {
  std::u16string name;
  bool output = false;
  bool rendered = false;
  bool zero = false;
  bool many = false;
  std::vector<RegPinType> types;
};

struct RegFilter {
  CLSID clsid{};
  std::u16string name;
  DWORD merit = MERIT_NORMAL;
  std::vector<GUID> categories;
  std::vector<RegPin> pins;
  // Extra values of the category entry (as a device's property bag shows them).
  std::u16string devicePath;
};

// Adds or replaces (same CLSID) a filter; categories add up over calls for one CLSID.
// E_INVALIDARG for GUID_NULL.
HRESULT RegisterFilter(RegFilter filter);
HRESULT RegisterFilter(const AMOVIESETUP_FILTER& setup, const GUID& category = CLSID_LegacyAmFilterCategory);
// Removes the filter from every category; S_FALSE when it was not there.
HRESULT UnregisterFilter(REFCLSID clsid);
// Registers each template's class in the class table and its setup data in the mapper.
HRESULT RegisterFilterTemplatesFor(CClassObjectCookies& owner, std::span<const CFactoryTemplate> templates,
                                   const GUID& category = CLSID_LegacyAmFilterCategory);
namespace {
// The class objects go with the calling file's code (see RegisterOwnClassObject).
inline HRESULT RegisterFilterTemplates(std::span<const CFactoryTemplate> templates,
                                       const GUID& category = CLSID_LegacyAmFilterCategory) {
  CClassObjectCookies& own = OwnClassObjects();
  return RegisterFilterTemplatesFor(own, templates, category);
}
}  // namespace

std::optional<RegFilter> LookupFilter(REFCLSID clsid);
// The filters of a category, highest merit first (registration order among equals).
std::vector<RegFilter> FiltersInCategory(const GUID& category);

struct FilterQuery {
  DWORD minMerit = MERIT_DO_NOT_USE + 1;  // filters below are left out
  bool inputNeeded = false;
  std::vector<RegPinType> inputTypes;  // one of them must match an input pin; empty: any
  bool render = false;                 // the input pin must be a rendered one
  bool outputNeeded = false;
  std::vector<RegPinType> outputTypes;
  const GUID* category = nullptr;      // null: every category
};
// Matching filters, highest merit first.
std::vector<RegFilter> MatchFilters(const FilterQuery& query);

// Check bytes: the bytes at offset (from the end when negative), masked, equal value.
struct CheckBytes {
  LONGLONG offset = 0;
  std::vector<BYTE> mask;  // empty: every bit counts; else as long as value
  std::vector<BYTE> value;
};
// A file type a source filter reads: matched when every one of its check bytes matches.
struct SourceType {
  GUID major{};
  GUID minor{};
  CLSID source{};
  std::vector<CheckBytes> checks;
};
inline constexpr size_t kMaxCheckBytes = 4096;

// E_INVALIDARG for an empty list, a mask of the wrong length or a pattern past kMaxCheckBytes.
HRESULT RegisterSourceType(const SourceType& type);
// ext with its dot ("" is refused), compared without case.
HRESULT RegisterSourceExtension(std::u16string_view ext, REFCLSID source);
// Removes the types and extensions of a source; S_FALSE when it had none.
HRESULT UnregisterSource(REFCLSID source);

struct SourceMatch {
  CLSID source{};
  GUID major{};
  GUID minor{};
};
// Reads out.size() bytes at offset (from the start) into out; false when they are not all there.
using ByteReader = std::function<bool(LONGLONG offset, std::span<BYTE> out)>;
// The first type registered for source whose check bytes all match a stream of size
// bytes, read through read.
std::optional<SourceMatch> MatchSourceType(REFCLSID source, LONGLONG size, const ByteReader& read);

// The source of a file: its extension first, then the check bytes of the registered
// types in registration order. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a file that
// cannot be opened, VFW_E_UNSUPPORTED_STREAM when nothing matches.
HRESULT FindSourceForFile(std::u16string_view file, SourceMatch* match);

}  // namespace pel

namespace pel {
// The mapper as a COM object (IFilterMapper2). RegisterFilter (REGFILTER2 version 1 or 2)
// and UnregisterFilter write the machine hive (a registry failure is returned as its
// HRESULT); EnumMatchingFilters sees the process's table and the hive.
HRESULT CreateFilterMapper2(REFIID iid, void** object);
// Makes CLSID_FilterMapper2 reachable through CoCreateInstance in this process.
HRESULT RegisterFilterMapper2();
}  // namespace pel
