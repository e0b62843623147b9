#include "foundation/log/log_reg_key.h"

#include "foundation/log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Utlo {

namespace {

constexpr DWORD kTraceId = 10000270;
constexpr DWORD kTraceCategory = 0x20000000;

HRESULT FromWin32(LSTATUS e) {
  return e == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(e) & 0xFFFFu));
}

unsigned Handle32(HKEY key) { return static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(key)); }

}  // namespace

void CModuleTraceSink::Print(const char* format, ...) {
  char text[Log::kMaxText + 1] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  Log::WriteEntry(kTraceCategory, kTraceId, text);
}

ULONG CModuleTraceSink::AddRef() { return ++refs_; }

ULONG CModuleTraceSink::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

CModuleTraceSink* CModuleTraceSink::Instance() {
  static CModuleTraceSink* sink = new CModuleTraceSink;  // lives for the process
  return sink;
}

HRESULT CLogRegKey::Hold(HKEY key) {
  HRESULT hr = Close();
  key_ = key;
  return hr;
}

HRESULT CLogRegKey::Close() {
  if (key_ == nullptr) return S_OK;
  const LSTATUS e = RegCloseKey(key_);
  key_ = nullptr;
  return FromWin32(e);
}

HRESULT CLogRegKey::Open(HKEY parent, const char* subKey, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS e = RegOpenKeyExA(parent, subKey, 0, access, &key);
  if (e == ERROR_SUCCESS) return Hold(key);
  const HRESULT hr = FromWin32(e);
  if (sink_ != nullptr)
    sink_->Print("regerr open. hr[%#x],%#x,%#x,%s", static_cast<unsigned>(hr), static_cast<unsigned>(access),
                 Handle32(parent), subKey != nullptr ? subKey : "");
  return hr;
}

HRESULT CLogRegKey::Create(HKEY parent, const char* keyName, char* className, DWORD options, REGSAM access,
                           SECURITY_ATTRIBUTES* security, DWORD* disposition) {
  HKEY key = nullptr;
  DWORD disp = 0;
  const LSTATUS e = RegCreateKeyExA(parent, keyName, 0, className, options, access, security, &key, &disp);
  if (e == ERROR_SUCCESS) {
    if (disposition != nullptr) *disposition = disp;
    return Hold(key);
  }
  const HRESULT hr = FromWin32(e);
  if (sink_ != nullptr)
    sink_->Print("regerr create. hr[%#x],%#x,%#x,%#x,%#x,%s", static_cast<unsigned>(hr),
                 static_cast<unsigned>(access), static_cast<unsigned>(options),
                 static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(className)), Handle32(parent),
                 keyName != nullptr ? keyName : "");
  return hr;
}

HRESULT CLogRegKey::QueryDWORD(const char* name, DWORD* value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  LSTATUS e = RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (e == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof data)) e = ERROR_INVALID_DATA;
  if (e == ERROR_SUCCESS) {
    if (value != nullptr) *value = data;
    return S_OK;
  }
  const HRESULT hr = FromWin32(e);
  if (sink_ != nullptr) sink_->Print("regerr qdw. hr[%#x],%s", static_cast<unsigned>(hr), name != nullptr ? name : "");
  return hr;
}

HRESULT CLogRegKey::QueryCString(const char* name, std::string& value, DWORD initialSize, int attempts) {
  value.clear();
  HRESULT hr = E_ABORT;
  try {
    DWORD size = initialSize == 0 ? 1 : initialSize;
    for (int i = 0; i < attempts; ++i) {
      std::vector<char> buffer(size);
      DWORD type = 0;
      DWORD got = size;
      const LSTATUS e = RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
      if (e == ERROR_SUCCESS) {
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && (got == 0 || buffer[got - 1] == '\0')) {
          value.assign(buffer.data(), got == 0 ? 0 : std::strlen(buffer.data()));
          return S_OK;
        }
      } else if (e == ERROR_MORE_DATA) {
        if (size > kRegMaxValueDataSize) break;
        size *= 2;
      }
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (sink_ != nullptr)
    sink_->Print("regerr qcstr. hr[%#x],%s", static_cast<unsigned>(hr), name != nullptr ? name : "");
  return hr;
}

HRESULT CLogRegKey::QueryBinary(const char* name, BYTE** data, DWORD* size) {
  HRESULT hr = S_OK;
  *size = 0;
  DWORD type = 0;
  DWORD need = 0;
  LSTATUS e = RegQueryValueExA(key_, name, nullptr, &type, nullptr, &need);
  if (e != ERROR_SUCCESS) {
    hr = FromWin32(e);
  } else if (type != REG_BINARY) {
    hr = FromWin32(ERROR_INVALID_DATA);
  } else {
    BYTE* buffer = static_cast<BYTE*>(std::malloc(need == 0 ? 1 : need));
    if (buffer == nullptr) {
      hr = E_OUTOFMEMORY;
    } else {
      DWORD got = need;
      e = RegQueryValueExA(key_, name, nullptr, &type, buffer, &got);
      if (e == ERROR_SUCCESS && type == REG_BINARY && got <= need) {
        std::free(*data);
        *data = buffer;
        *size = got;
        return S_OK;
      }
      std::free(buffer);
      hr = E_ABORT;
    }
  }
  if (sink_ != nullptr)
    sink_->Print("regerr qabin. hr[%#x],%s", static_cast<unsigned>(hr), name != nullptr ? name : "");
  return hr;
}

HRESULT CLogRegKey::QueryBinaryValue(const char* name, BYTE* buffer, DWORD* size) {
  DWORD type = 0;
  LSTATUS e = RegQueryValueExA(key_, name, nullptr, &type, buffer, size);
  if (e == ERROR_SUCCESS && type != REG_BINARY) e = ERROR_INVALID_DATA;
  if (e == ERROR_SUCCESS) return S_OK;
  const HRESULT hr = FromWin32(e);
  if (sink_ != nullptr) sink_->Print("regerr qbin. hr[%#x],%s", static_cast<unsigned>(hr), name != nullptr ? name : "");
  return hr;
}

HRESULT CLogRegKey::EnumKey(DWORD index, std::string& name, FILETIME* lastWrite, DWORD initialSize, int attempts) {
  HRESULT hr = E_ABORT;
  DWORD size = initialSize == 0 ? 1 : initialSize;
  FILETIME local{};
  for (int i = 0; i < attempts; ++i) {
    std::vector<char> buffer(size);
    DWORD length = size;
    const LSTATUS e =
        RegEnumKeyExA(key_, index, buffer.data(), &length, nullptr, nullptr, nullptr, lastWrite ? lastWrite : &local);
    if (e == ERROR_SUCCESS) {
      name.assign(buffer.data(), std::min<DWORD>(length, size));
      return S_OK;
    }
    if (e != ERROR_MORE_DATA) {
      hr = FromWin32(e);
      break;
    }
    size *= 2;
  }
  if (sink_ != nullptr) sink_->Print("regerr ek. hr[%#x],%d", static_cast<unsigned>(hr), static_cast<int>(index));
  return hr;
}

HRESULT CLogRegKey::EnumValue(DWORD index, std::string& name, DWORD* type, boost::any& value, DWORD initialSize,
                              int attempts) {
  HRESULT hr = E_ABORT;
  DWORD size = initialSize == 0 ? 1 : initialSize;
  DWORD kind = REG_NONE;
  bool named = false;
  for (int i = 0; i < attempts; ++i) {
    std::vector<char> buffer(size);
    DWORD length = size;
    const LSTATUS e = RegEnumValueA(key_, index, buffer.data(), &length, nullptr, &kind, nullptr, nullptr);
    if (e == ERROR_SUCCESS) {
      name.assign(buffer.data(), std::min<DWORD>(length, size));
      named = true;
      break;
    }
    if (e != ERROR_MORE_DATA) {
      hr = FromWin32(e);
      break;
    }
    size *= 2;
  }
  if (named) {
    if (type != nullptr) *type = kind;
    if (kind == REG_DWORD) {
      DWORD data = 0;
      DWORD got = sizeof data;
      DWORD now = 0;
      LSTATUS e = RegQueryValueExA(key_, name.c_str(), nullptr, &now, reinterpret_cast<BYTE*>(&data), &got);
      if (e == ERROR_SUCCESS && (now != REG_DWORD || got != sizeof data)) e = ERROR_INVALID_DATA;
      hr = FromWin32(e);
      if (e == ERROR_SUCCESS) value = data;
    } else if (kind == REG_SZ) {
      std::string text;
      hr = QueryCString(name.c_str(), text, 128, 7);
      value = text;
    } else if (kind == REG_BINARY) {
      BYTE* data = nullptr;
      DWORD got = 0;
      hr = QueryBinary(name.c_str(), &data, &got);
      value = SUCCEEDED(hr) ? std::vector<BYTE>(data, data + got) : std::vector<BYTE>();
      std::free(data);
    } else {
      hr = FromWin32(ERROR_BAD_FORMAT);
    }
    if (SUCCEEDED(hr)) return S_OK;
  }
  if (sink_ != nullptr) sink_->Print("regerr ev. hr[%#x],%d", static_cast<unsigned>(hr), static_cast<int>(index));
  return hr;
}

}  // namespace Utlo
