// A filter module as a host sees it: registered into the machine hive, its filter made by
// class identifier through the class table, and unregistered again.
#pragma once

#include "platform/com/class_table.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/guid.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace modulehost {

inline std::string ClassKey(const GUID& clsid) { return "SOFTWARE\\Classes\\CLSID\\" + pel::GuidToString(clsid); }

// A string value of a key of the machine hive (name null: the default value), or nothing.
inline std::optional<std::string> Value(const std::string& path, const char* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[1024] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  const LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::string(data);
}

// Registers the module, checks the class keys, makes the filter by CLSID and checks its
// class and pin count, then unregisters it.
inline void CheckModule(const std::string& module, const GUID& clsid, const std::string& name, int pins) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(pel::RegisterModule(module), S_OK);
  EXPECT_EQ(Value(ClassKey(clsid)), name);
  EXPECT_EQ(Value(ClassKey(clsid) + "\\InprocServer32"), module);
  EXPECT_EQ(Value(ClassKey(clsid) + "\\InprocServer32", "ThreadingModel"), "Both");
  {
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(filter.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CLSID got{};
    EXPECT_EQ(filter->GetClassID(&got), S_OK);
    EXPECT_EQ(got, clsid);
    CComPtr<IEnumPins> e;
    ASSERT_EQ(filter->EnumPins(&e), S_OK);
    int count = 0;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &pin, &fetched) == S_OK) {
      ++count;
      pin->Release();
    }
    EXPECT_EQ(count, pins);
  }
  ASSERT_EQ(pel::UnregisterModule(module), S_OK);
  EXPECT_EQ(Value(ClassKey(clsid)), std::nullopt);
  CComPtr<IBaseFilter> gone;
  EXPECT_EQ(gone.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace modulehost
