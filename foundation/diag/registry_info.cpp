#include "foundation/diag/report.h"
#include "platform/win/ascii.h"

#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "platform/win/hresult.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace Utlo::Diag {

namespace {

constexpr HRESULT kNoMoreItems = static_cast<HRESULT>(0x80070103);
constexpr HRESULT kBadFormat = static_cast<HRESULT>(0x8007000B);

void Write(const std::string& text) { Log::WriteText(text.c_str()); }

void Show(ReportStatus& status, const std::string& line) {
  status.SetText(line.c_str());
  Write(line);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

void DumpValues(CLogRegKey& key, ReportStatus& status) {
  for (DWORD index = 0;; ++index) {
    std::string name;
    DWORD type = REG_NONE;
    boost::any value;
    const HRESULT hr = key.EnumValue(index, name, &type, value, 128, 7);
    if (hr == kNoMoreItems) return;
    char line[512];
    if (hr == kBadFormat) {
      std::snprintf(line, sizeof line, "registry enum failed. at %s(%#x)\r\n", name.c_str(), type);
      Show(status, line);
      continue;
    }
    if (FAILED(hr)) {
      std::snprintf(line, sizeof line, "registry enum at %d failed.\r\n", static_cast<int>(index + 1));
      Write(line);
      return;
    }
    if (IsSecretValueName(name)) {
      // Passwords and the like: the log tells that they are there, never what they are.
      Show(status, Quoted(name) + "=(present, not shown)\r\n");
      continue;
    }
    try {
      if (type == REG_SZ) {
        Show(status, Quoted(name) + "=" + Quoted(boost::any_cast<const std::string&>(value)) + "\r\n");
      } else if (type == REG_DWORD) {
        std::snprintf(line, sizeof line, "=dword:%08x\r\n", boost::any_cast<DWORD>(value));
        Show(status, Quoted(name) + line);
      } else if (type == REG_BINARY) {
        const std::string block = FormatByteDump(name, boost::any_cast<const std::vector<BYTE>&>(value));
        status.SetText(block.substr(0, block.find("\r\n")).c_str());
        Write(block);
      }
    } catch (const boost::bad_any_cast&) {
      Write("registry enum failed. at " + name + "\r\n");
    }
  }
}

void DumpKey(HKEY parent, const std::string& path, const std::string& prefix, ReportStatus& status, int depth) {
  CLogRegKey key;
  if (FAILED(key.Open(parent, path.c_str(), KEY_READ))) {
    Write("registry open failed. [" + prefix + "\\" + path + "]\r\n");
    return;
  }
  Show(status, "[" + prefix + "\\" + path + "]\r\n");
  DumpValues(key, status);
  if (depth >= static_cast<int>(kRegMaxKeyDepth)) return;
  for (DWORD index = 0;; ++index) {
    std::string sub;
    if (FAILED(key.EnumKey(index, sub, nullptr, 128, 7))) break;
    DumpKey(key.Key(), sub, prefix + "\\" + path, status, depth + 1);
  }
}

}  // namespace

bool IsSecretValueName(const std::string& name) {
  const std::string lower = pel::AsciiLower(name);
  for (const char* word : {"password", "passwd", "pwd", "secret", "token", "credential", "apikey", "api_key"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string FormatByteDump(const std::string& name, const std::vector<BYTE>& bytes) {
  std::string block;
  std::string line = "\"" + name + "\"=hex:";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x,", bytes[i]);
    line += hex;
    if ((line.size() == 77 || line.size() == 78) && i + 1 < bytes.size()) {
      block += line + "\\\r\n";
      line = "  ";
    }
  }
  if (!bytes.empty()) line.pop_back();
  block += line + "\r\n";
  return block;
}

void WriteRegistryInfo(ReportStatus& status) {
  Write("\r\n//////// Start of Registry Info ////////\r\n");
  struct Root {
    HKEY key;
    const char* path;
    const char* name;
  } const roots[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\VELMORA", "HKEY_LOCAL_MACHINE"},
      {HKEY_CURRENT_USER, "SOFTWARE\\VELMORA", "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-0", "HKEY_LOCAL_MACHINE"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-1", "HKEY_LOCAL_MACHINE"},
  };
  for (const Root& r : roots) DumpKey(r.key, r.path, r.name, status, 0);
  Write("//////// End of Registry Info ////////\r\n");
}

}  // namespace Utlo::Diag
