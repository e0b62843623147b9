#include "tvengine/reg_key.h"

#include <cstdlib>
#include <vector>

namespace pelsetup2 {

namespace {
constexpr DWORD kDefaultReadSize = 512;
}

LSTATUS CRegKey::Open(HKEY root, const std::string& path, REGSAM access) {
  Close();
  HKEY key = nullptr;
  LSTATUS rc;
  if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
    rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                         &key, nullptr);
  else
    rc = RegOpenKeyExA(root, path.c_str(), 0, access, &key);
  if (rc == ERROR_SUCCESS) key_ = key;
  return rc;
}

LSTATUS CRegKey::Create(HKEY root, const std::string& path, REGSAM access) {
  Close();
  HKEY key = nullptr;
  const LSTATUS rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     access, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) key_ = key;
  return rc;
}

void CRegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

LSTATUS CRegKey::GetString(const char* name, std::string& text, bool expand) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  std::vector<char> data(size + 1, '\0');
  rc = RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (rc != ERROR_SUCCESS) return rc;
  text.assign(data.data());
  if (type == REG_EXPAND_SZ && expand) text = ExpandEnvironmentText(text);
  return ERROR_SUCCESS;
}

std::string CRegKey::GetStringOr(const char* name, const std::string& def, bool expand) const {
  if (!key_) return def;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return def;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size >= kDefaultReadSize) return def;
  std::string text;
  if (GetString(name, text, expand) != ERROR_SUCCESS) return def;
  if (text.size() + 1 >= kDefaultReadSize) return def;  // expanded beyond the buffer
  return text;
}

DWORD CRegKey::GetDwordOr(const char* name, DWORD def) const {
  if (!key_) return def;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS)
    return def;
  return type == REG_DWORD && size == sizeof value ? value : def;
}

LSTATUS CRegKey::SetString(const char* name, const std::string& text) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LSTATUS CRegKey::SetDword(const char* name, DWORD value) const {
  if (!key_) return ERROR_INVALID_HANDLE;
  return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value);
}

std::string ExpandEnvironmentText(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
    } else {
      out.append(text, open, close - open + 1);
    }
    i = close + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

int ReadRegistryString(HKEY key, const char* name, std::string& text, DWORD firstSize,
                       int attempts) {
  text.clear();
  DWORD capacity = firstSize ? firstSize : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::vector<char> data(capacity, '\0');
    DWORD size = capacity, type = 0;
    const LSTATUS rc =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_MORE_DATA) {
      if (capacity <= kRegMaxValueDataSize) capacity *= 2;
      continue;
    }
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 1 &&
        size <= capacity && data[size - 1] == '\0') {
      text.assign(data.data());
      return 0;
    }
  }
  return 8;
}

}  // namespace pelsetup2
