// What the tests share: the built Pelsetup2Lib module registered in the test's instance
// root and reached as a client reaches it (CoCreateInstance by class identifier), and
// small registry and file fixtures.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "platform/com/class_table.h"
#include "platform/win/codepage.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvtest {

inline const std::string kModule = PEL_TVENGINE_MODULE;

// Registers the module once per test program and joins COM on this thread.
class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(pel::RegisterModule(kModule), S_OK);
  }
  template <typename I>
  static CComPtr<I> Create(REFCLSID clsid) {
    CComPtr<I> p;
    EXPECT_EQ(p.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    return p;
  }
  static CComPtr<IPelsetup2Factory> Factory() {
    return Create<IPelsetup2Factory>(CLSID_CPelsetup2Factory);
  }
};

inline std::vector<std::string> Strings(SAFEARRAY* psa) {
  std::vector<std::string> v;
  if (!psa) return v;
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
    v.emplace_back(pel::BstrView(static_cast<BSTR*>(psa->pvData)[i]));
  return v;
}

// An owning SAFEARRAY pointer.
struct SafeArray {
  SAFEARRAY* p = nullptr;
  ~SafeArray() { SafeArrayDestroy(p); }
  SAFEARRAY** operator&() { return &p; }
  ULONG Count() const { return p ? p->rgsabound[0].cElements : 0; }
};

inline std::optional<std::string> RegString(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[2048] = {};
  DWORD size = sizeof data, type = 0;
  const LSTATUS rc =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  return std::string(data);
}

inline std::optional<DWORD> RegDword(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  const LSTATUS rc =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

inline bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Writes UTF-8 text as a CP932 file.
inline bool WriteCp932(const std::string& path, const std::string& utf8) {
  std::string bytes;
  if (!pel::Utf8ToCp932(utf8, bytes)) return false;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return pel::testkit::WriteFile(path, bytes);
}

inline std::string ReadCp932(const std::string& path) {
  std::string utf8;
  pel::Cp932ToUtf8(pel::testkit::ReadFile(path), utf8);
  return utf8;
}

}  // namespace tvtest
