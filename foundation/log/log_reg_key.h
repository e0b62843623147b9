// A registry key handle that turns every Win32 result into an HRESULT and reports each
// failure to an optional log sink ("regerr ..." lines).
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"

#include <boost/any.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace Utlo {

// Receives the wrapper's failure reports.
class ILogSink {
 public:
  virtual void Print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual ~ILogSink() = default;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

// The viewer's standard sink: each report becomes a log entry of category 0x20000000,
// message number 10000270, written whenever the log file is on.
class CModuleTraceSink : public ILogSink {
 public:
  void Print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  ULONG AddRef() override;
  ULONG Release() override;
  // The process's one instance.
  static CModuleTraceSink* Instance();

 private:
  std::atomic<ULONG> refs_{1};
};

class CLogRegKey {
 public:
  explicit CLogRegKey(ILogSink* sink = nullptr) : sink_(sink) {}
  ~CLogRegKey() { Close(); }
  CLogRegKey(const CLogRegKey&) = delete;
  CLogRegKey& operator=(const CLogRegKey&) = delete;

  HKEY Key() const { return key_; }

  HRESULT Open(HKEY parent, const char* subKey, REGSAM access);
  HRESULT Create(HKEY parent, const char* keyName, char* className, DWORD options, REGSAM access,
                 SECURITY_ATTRIBUTES* security, DWORD* disposition);
  // A REG_DWORD of 4 bytes; another type gives HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
  HRESULT QueryDWORD(const char* name, DWORD* value);
  // REG_SZ or REG_EXPAND_SZ (not expanded); the buffer of initialSize bytes doubles on
  // ERROR_MORE_DATA, at most attempts reads; E_ABORT when they are used up.
  HRESULT QueryCString(const char* name, std::string& value, DWORD initialSize, int attempts);
  // A REG_BINARY value in a buffer from std::malloc that the caller releases with std::free;
  // on success the previous *data is released and replaced.
  HRESULT QueryBinary(const char* name, BYTE** data, DWORD* size);
  // A REG_BINARY value into the caller's buffer of *size bytes.
  HRESULT QueryBinaryValue(const char* name, BYTE* buffer, DWORD* size);
  HRESULT EnumKey(DWORD index, std::string& name, FILETIME* lastWrite, DWORD initialSize, int attempts);
  // value holds a DWORD, a std::string or a std::vector<BYTE>; a type that is not read
  // gives HRESULT_FROM_WIN32(ERROR_BAD_FORMAT) with name and type filled in.
  HRESULT EnumValue(DWORD index, std::string& name, DWORD* type, boost::any& value, DWORD initialSize, int attempts);
  HRESULT Close();

 private:
  HRESULT Hold(HKEY key);

  HKEY key_ = nullptr;
  ILogSink* sink_;
};

}  // namespace Utlo
