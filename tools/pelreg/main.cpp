// pelreg: the suite's registry from the command line.
//
//   pelreg query  HIVE KEY [VALUE]
//   pelreg set    HIVE KEY VALUE TYPE DATA...
//   pelreg delete HIVE KEY [VALUE] [--tree]
//   pelreg list   HIVE KEY
//   pelreg export HIVE KEY FILE|- [--regedit4]
//   pelreg import FILE [--under 'HKLM\KEY']
//
// HIVE is HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. An empty VALUE names the
// default value. TYPE is sz, expand_sz, multi_sz, dword, qword or binary; numbers are
// decimal or 0x hex, multi_sz items are separate arguments or split at a literal "\0",
// binary data is hex bytes (separators ' ', ',' and ':' allowed).
// Options may stand anywhere; after "--" every argument is data, even one that starts
// with "--". Errors go to stderr with the Win32 error number; the exit code is 1 (2 for
// usage).

#include "platform/win/reg_file.h"
#include "platform/win/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* ErrorText(LONG e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid handle";
    case ERROR_INVALID_DATA: return "invalid data";
    case ERROR_BAD_FORMAT: return "bad file format";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_BAD_PATHNAME: return "bad key path";
    case ERROR_KEY_DELETED: return "key deleted";
    case ERROR_NO_UNICODE_TRANSLATION: return "text cannot be written in the file's code page";
    case ERROR_CANTOPEN: return "cannot open the file";
    case ERROR_CANTWRITE: return "cannot write the file";
    case ERROR_LOCK_VIOLATION: return "hive busy";
    case ERROR_REGISTRY_CORRUPT: return "hive file corrupt";
    default: return "registry error";
  }
}

int Fail(const char* what, LONG e) {
  std::fprintf(stderr, "pelreg: %s: error %ld (%s)\n", what, static_cast<long>(e), ErrorText(e));
  return kFailed;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "pelreg: %s\n"
               "usage: pelreg query  HIVE KEY [VALUE]\n"
               "       pelreg set    HIVE KEY VALUE sz|expand_sz|multi_sz|dword|qword|binary DATA...\n"
               "       pelreg delete HIVE KEY [VALUE] [--tree]\n"
               "       pelreg list   HIVE KEY\n"
               "       pelreg export HIVE KEY FILE|- [--regedit4]\n"
               "       pelreg import FILE [--under HIVE\\KEY]\n"
               "options may stand anywhere; after -- every argument is data\n",
               why);
  return kUsage;
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_UNKNOWN";
  }
}

std::string HexBytes(std::string_view data) {
  std::string out;
  char buf[4];
  for (unsigned char b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

std::string FormatData(DWORD type, std::string_view data) {
  char buf[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      const std::size_t end = data.find('\0');
      return std::string(data.substr(0, end));
    }
    case REG_MULTI_SZ: {
      std::string out;
      std::size_t start = 0;
      while (start < data.size()) {
        std::size_t end = data.find('\0', start);
        if (end == std::string_view::npos) end = data.size();
        if (end == start) break;  // the closing empty item
        if (!out.empty()) out += "\\0";
        out.append(data.substr(start, end - start));
        start = end + 1;
      }
      return out;
    }
    case REG_DWORD:
      if (data.size() == 4) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
        return buf;
      }
      break;
    case REG_QWORD:
      if (data.size() == 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, data.data(), 8);
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
      }
      break;
    default:
      break;
  }
  return HexBytes(data);
}

void PrintValue(std::string_view name, DWORD type, std::string_view data) {
  const std::string shown = name.empty() ? std::string("(Default)") : std::string(name);
  std::printf("%s    %s    %s\n", shown.c_str(), TypeName(type), FormatData(type, data).c_str());
}

bool ParseNumber(const char* text, std::uint64_t max, std::uint64_t& v) {
  if (!*text || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long n = std::strtoull(text, &end, hex ? 16 : 10);
  if (errno || *end || end == text + (hex ? 2 : 0) || n > max) return false;
  v = n;
  return true;
}

bool ParseHexBytes(std::string_view text, std::string& out) {
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ':') {
      if (high >= 0) return false;  // a lone digit
      continue;
    }
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>((high << 4) | d);
      high = -1;
    }
  }
  return high < 0;
}

// The data of `set` in the stored form of its type.
bool BuildData(const std::string& typeName, const std::vector<std::string>& args, DWORD& type, std::string& data) {
  std::uint64_t n = 0;
  if (typeName == "sz" || typeName == "expand_sz") {
    if (args.size() != 1) return false;
    type = typeName == "sz" ? REG_SZ : REG_EXPAND_SZ;
    data = args[0] + '\0';
    return true;
  }
  if (typeName == "multi_sz") {
    type = REG_MULTI_SZ;
    data.clear();
    for (const std::string& a : args) {
      std::size_t start = 0;
      for (;;) {
        const std::size_t cut = a.find("\\0", start);
        const std::string item = a.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (item.empty()) return false;  // an empty item would end the list
        data += item + '\0';
        if (cut == std::string::npos) break;
        start = cut + 2;
      }
    }
    data += '\0';
    return true;
  }
  if (typeName == "dword") {
    if (args.size() != 1 || !ParseNumber(args[0].c_str(), 0xFFFFFFFFull, n)) return false;
    type = REG_DWORD;
    const DWORD v = static_cast<DWORD>(n);
    data.assign(reinterpret_cast<const char*>(&v), 4);
    return true;
  }
  if (typeName == "qword") {
    if (args.size() != 1 || !ParseNumber(args[0].c_str(), ~0ull, n)) return false;
    type = REG_QWORD;
    data.assign(reinterpret_cast<const char*>(&n), 8);
    return true;
  }
  if (typeName == "binary") {
    type = REG_BINARY;
    data.clear();
    for (const std::string& a : args)
      if (!ParseHexBytes(a, data)) return false;
    return true;
  }
  return false;
}

int Query(HKEY root, const std::string& key, const char* value) {
  pel::CUniqueHKey k;
  if (LONG e = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, k.put())) return Fail("cannot open the key", e);
  if (value) {
    DWORD type = 0, size = 0;
    std::string data;
    LONG e = RegQueryValueExA(k.get(), value, nullptr, &type, nullptr, &size);
    while (e == ERROR_SUCCESS) {
      data.resize(size);
      e = RegQueryValueExA(k.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
      if (e == ERROR_MORE_DATA) {
        e = ERROR_SUCCESS;  // grown meanwhile
        continue;
      }
      data.resize(size);
      break;
    }
    if (e) return Fail("cannot read the value", e);
    PrintValue(value, type, data);
    return 0;
  }
  DWORD maxName = 0, maxData = 0;
  if (LONG e = RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                                &maxData, nullptr, nullptr))
    return Fail("cannot read the key", e);
  std::string name(maxName + 1, '\0'), data(maxData, '\0');
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size()), type = 0;
    const LONG e = RegEnumValueA(k.get(), i, name.data(), &nameLen, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &dataLen);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e == ERROR_MORE_DATA) {
      name.resize(kRegMaxValueNameLength + 1);
      if (dataLen > data.size()) data.resize(dataLen);
      --i;
      continue;
    }
    if (e) return Fail("cannot read the values", e);
    PrintValue(std::string_view(name.data(), nameLen), type, std::string_view(data.data(), dataLen));
  }
  return 0;
}

int List(HKEY root, const std::string& key) {
  pel::CUniqueHKey k;
  if (LONG e = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, k.put())) return Fail("cannot open the key", e);
  char name[kRegMaxKeyNameLength + 1];
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof name;
    const LONG e = RegEnumKeyExA(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e) return Fail("cannot list the subkeys", e);
    std::printf("%s\n", name);
  }
  return 0;
}

int Set(HKEY root, const std::string& key, const std::string& value, const std::string& typeName,
        const std::vector<std::string>& args) {
  DWORD type = 0;
  std::string data;
  if (!BuildData(typeName, args, type, data)) return Fail("bad type or data", ERROR_INVALID_PARAMETER);
  pel::CUniqueHKey k;
  if (LONG e = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr))
    return Fail("cannot create the key", e);
  if (LONG e = RegSetValueExA(k.get(), value.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())))
    return Fail("cannot write the value", e);
  return 0;
}

int Delete(HKEY root, const std::string& key, const char* value, bool tree) {
  if (value) {
    pel::CUniqueHKey k;
    if (LONG e = RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE, k.put())) return Fail("cannot open the key", e);
    if (LONG e = RegDeleteValueA(k.get(), value)) return Fail("cannot delete the value", e);
    return 0;
  }
  if (key.empty()) return Fail("a hive root cannot be deleted", ERROR_ACCESS_DENIED);
  const LONG e = tree ? RegDeleteTreeA(root, key.c_str()) : RegDeleteKeyA(root, key.c_str());
  if (e == ERROR_ACCESS_DENIED && !tree) {
    // Say why when the key has subkeys.
    pel::CUniqueHKey k;
    DWORD subKeys = 0;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS &&
        RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) == ERROR_SUCCESS &&
        subKeys > 0)
      return Fail("the key has subkeys (use --tree)", e);
  }
  if (e) return Fail("cannot delete the key", e);
  return 0;
}

int Export(HKEY root, const std::string& key, const std::string& file, bool regedit4) {
  const pel::RegFileFormat format = regedit4 ? pel::RegFileFormat::Regedit4 : pel::RegFileFormat::Unicode;
  if (file == "-") {
    std::string bytes;
    if (LONG e = pel::RegExportKey(root, key, format, bytes)) return Fail("cannot export", e);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      return Fail("cannot write the output", ERROR_CANTWRITE);
    return 0;
  }
  if (LONG e = pel::RegExportKeyToFile(root, key, format, file)) return Fail("cannot export", e);
  return 0;
}

int Import(const std::string& file, const char* under) {
  pel::RegImportOptions options;
  if (under && !pel::RegSplitPath(under, options.underRoot, options.underKey))
    return Usage("--under needs HKLM\\KEY or HKCU\\KEY");
  pel::RegImportReport report;
  const LONG e = pel::RegImportFile(file, options, report);
  for (const std::string& skipped : report.skippedKeys) std::printf("skipped [%s]\n", skipped.c_str());
  if (e) {
    if (report.errorLine)
      std::fprintf(stderr, "pelreg: %s:%lu: %s\n", file.c_str(), static_cast<unsigned long>(report.errorLine),
                   report.error.c_str());
    else if (!report.error.empty())
      std::fprintf(stderr, "pelreg: %s: %s\n", file.c_str(), report.error.c_str());
    return Fail("import failed, nothing changed", e);
  }
  std::printf("imported %lu keys, %lu values; deleted %lu keys, %lu values\n",
              static_cast<unsigned long>(report.keysWritten), static_cast<unsigned long>(report.valuesWritten),
              static_cast<unsigned long>(report.keysDeleted), static_cast<unsigned long>(report.valuesDeleted));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool tree = false, regedit4 = false;
  const char* under = nullptr;
  bool literal = false;  // after "--" every argument is taken as it stands
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (literal) {
      args.push_back(a);
    } else if (a == "--") {
      literal = true;
    } else if (a == "--tree") {
      tree = true;
    } else if (a == "--regedit4") {
      regedit4 = true;
    } else if (a == "--under") {
      if (++i >= argc) return Usage("--under needs a key");
      under = argv[i];
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return Usage("no command");
  const std::string cmd = args[0];
  if (cmd == "import") {
    if (args.size() != 2) return Usage("import takes one file");
    return Import(args[1], under);
  }
  if (args.size() < 3) return Usage("HIVE and KEY expected");
  HKEY root = pel::RegRootFromName(args[1]);
  if (!root) return Usage("HIVE is HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER");
  const std::string& key = args[2];
  if (cmd == "query") {
    if (args.size() > 4) return Usage("query takes HIVE KEY [VALUE]");
    return Query(root, key, args.size() == 4 ? args[3].c_str() : nullptr);
  }
  if (cmd == "list") {
    if (args.size() != 3) return Usage("list takes HIVE KEY");
    return List(root, key);
  }
  if (cmd == "set") {
    if (args.size() < 6) return Usage("set takes HIVE KEY VALUE TYPE DATA...");
    return Set(root, key, args[3], args[4], std::vector<std::string>(args.begin() + 5, args.end()));
  }
  if (cmd == "delete") {
    if (args.size() > 4) return Usage("delete takes HIVE KEY [VALUE]");
    if (tree && args.size() == 4) return Usage("--tree deletes a key, not a value");
    return Delete(root, key, args.size() == 4 ? args[3].c_str() : nullptr, tree);
  }
  if (cmd == "export") {
    if (args.size() != 4) return Usage("export takes HIVE KEY FILE|-");
    return Export(root, key, args[3], regedit4);
  }
  return Usage("unknown command");
}
