// The machine hive's filter entries as the filter mapper object writes them (internal to
// filter_mapper.cpp and filter_mapper_object.cpp).
#pragma once

#include "platform/dshow/filter_mapper.h"

#include <optional>
#include <string>

namespace pel::hive {

// Bounds on what a registration may hold (and a hive entry may claim).
inline constexpr ULONG kMaxPins = 64;
inline constexpr UINT kMaxTypes = 256;
inline constexpr size_t kMaxPinName = 256;

// A plain key name for an instance: the name given, or the filter's CLSID; none for a
// name that cannot be a key.
std::optional<std::string> InstanceName(const WCHAR* instance, REFCLSID filter);
HRESULT WriteHiveFilter(const RegFilter& f, const GUID& category, const std::string& instance);
// S_FALSE when the category held no such entry.
HRESULT DeleteHiveFilter(const GUID& category, const std::string& instance);
HRESULT WriteHiveCategory(const GUID& category, DWORD merit, const WCHAR* description);

}  // namespace pel::hive
