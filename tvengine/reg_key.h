// The small registry key wrapper of the library, and the registry string reader that the
// engines share.
//
// CRegKey holds at most one open key. Open creates the key when the access asks to set
// values or create subkeys (KEY_SET_VALUE or KEY_CREATE_SUB_KEY), otherwise it only opens
// it; on failure the wrapper holds nothing and the Windows error is returned. Text reads
// answer REG_SZ as stored and REG_EXPAND_SZ expanded when asked; any other type fails.
// The "with default" reads return the default when the value is missing, of another type,
// or (strings) 512 bytes or longer with its terminator.
#pragma once

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <string>

namespace pelsetup2 {

// The product keys (HKLM and HKCU).
using pel::reg::kProductKey;
using pel::reg::kSettingKey;
using pel::reg::kDeviceOrderKey;

class CRegKey {
 public:
  CRegKey() = default;
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  ~CRegKey() { Close(); }

  LSTATUS Open(HKEY root, const std::string& path, REGSAM access);
  LSTATUS Create(HKEY root, const std::string& path, REGSAM access);
  void Close();
  HKEY Handle() const { return key_; }
  bool IsOpen() const { return key_ != nullptr; }

  LSTATUS GetString(const char* name, std::string& text, bool expand) const;
  std::string GetStringOr(const char* name, const std::string& def, bool expand) const;
  DWORD GetDwordOr(const char* name, DWORD def) const;
  LSTATUS SetString(const char* name, const std::string& text) const;
  LSTATUS SetDword(const char* name, DWORD value) const;

 private:
  HKEY key_ = nullptr;
};

// %NAME% references replaced by the environment's values (unknown names stay as written).
std::string ExpandEnvironmentText(const std::string& text);

// Reads a REG_SZ or REG_EXPAND_SZ value (unexpanded) that ends with its terminator; an
// empty value counts. Each read is one attempt; the buffer starts at firstSize bytes and
// doubles after ERROR_MORE_DATA (so 128 bytes and 7 attempts read up to 8 KiB). 0 on
// success; 8 when the attempts are used up. text is emptied first and set only on success.
int ReadRegistryString(HKEY key, const char* name, std::string& text, DWORD firstSize = 128,
                       int attempts = 7);

}  // namespace pelsetup2
