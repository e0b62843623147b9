// What the configuration program's tests share: the built TV engine library registered
// in the test's instance root, the install folder with its files, the simulated cards,
// registry reads, and a clean product key for every test.
#pragma once

#include "platform/com/class_table.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "setup/pelsetup_run.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace setuptest {

namespace fs = std::filesystem;

inline constexpr const char* kProduct = pel::reg::kProductKey;

inline std::optional<std::string> RegString(HKEY root, const std::string& path, const char* name) {
  pelsetup::CSetupRegKey key;
  std::string text;
  if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS || key.QueryString(name, text, 1 << 16) != ERROR_SUCCESS)
    return std::nullopt;
  return text;
}

inline std::optional<DWORD> RegDword(HKEY root, const std::string& path, const char* name) {
  pelsetup::CSetupRegKey key;
  DWORD v = 0;
  if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS || key.QueryDWORD(name, v) != ERROR_SUCCESS) return std::nullopt;
  return v;
}

inline std::optional<std::vector<BYTE>> RegBinary(HKEY root, const std::string& path, const char* name) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
  BYTE data[256];
  DWORD type = 0, size = sizeof data;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, data, &size) != ERROR_SUCCESS || type != REG_BINARY)
    return std::nullopt;
  return std::vector<BYTE>(data, data + size);
}

inline bool RegKeyExists(HKEY root, const std::string& path) {
  return !pelsetup::CSetupRegKey::KeyFails(root, path);
}

// Number of values of a key (-1 when it cannot be opened).
inline int RegValueCount(HKEY root, const std::string& path) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return -1;
  DWORD values = 0;
  RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  return static_cast<int>(values);
}

inline std::string Install(const std::string& relative = {}) {
  return pel::testkit::RootPath(relative.empty() ? "install" : "install/" + relative);
}

inline void WriteInstallFile(const std::string& relative, const std::string& bytes) {
  fs::create_directories(fs::path(Install(relative)).parent_path());
  ASSERT_TRUE(pel::testkit::WriteFile(Install(relative), bytes)) << relative;
}

// HWSET.INI is written in the Japanese code page, as the suite installs it.
inline void WriteHwsetIni(const std::string& utf8) {
  std::string cp932;
  ASSERT_TRUE(pel::Utf8ToCp932(utf8, cp932));
  WriteInstallFile("HWSET.INI", cp932);
}

// hwsim.ini: the simulated cards of the instance.
inline void WriteCards(const std::string& text) {
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), text));
}

// Every test starts from an empty product key with InstallPath naming the root's install
// folder, and an empty renderer key.
inline void ResetRegistry() {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProduct);
  RegDeleteTreeA(HKEY_CURRENT_USER, kProduct);
  fs::create_directories(Install());
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kProduct, "InstallPath", Install()), ERROR_SUCCESS);
}

// Joins COM on the test thread and registers the built TV engine library once.
class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
  }
  void SetUp() override { ResetRegistry(); }
};

// The log of the configuration program as lines.
inline std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  const std::string text = pel::testkit::ReadFile(pelsetup::SetupLogPath().string());
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

inline bool LogHas(const std::string& line) {
  for (const std::string& l : LogLines())
    if (l == line) return true;
  return false;
}

inline int LogCount(const std::string& line) {
  int n = 0;
  for (const std::string& l : LogLines()) n += l == line;
  return n;
}

}  // namespace setuptest
