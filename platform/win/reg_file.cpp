// .reg file export and import.

#include "platform/win/reg_file.h"

#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

namespace pel {
namespace {

constexpr char kHeader5[] = "Windows Registry Editor Version 5.00";
constexpr char kHeader4[] = "REGEDIT4";
constexpr std::size_t kMaxImportBytes = 256u * 1024 * 1024;
constexpr std::size_t kHexLineWidth = 76;

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

PEL_TRACE_CHANNEL(registry);

constexpr bool EqualNoCase(std::string_view a, std::string_view b) { return AsciiEqualNoCase(a, b); }
constexpr bool StartsNoCase(std::string_view s, std::string_view prefix) { return AsciiStartsWithNoCase(s, prefix); }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// "name" with \\ and \" written as escapes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Text of a string value to write as hex: UTF-16LE in Unicode files, CP932 in REGEDIT4.
bool StringBytesForFile(std::string_view utf8, RegFileFormat format, std::string& out) {
  if (format == RegFileFormat::Regedit4) return Utf8ToCp932(utf8, out);
  std::u16string wide;
  if (!Utf8ToUtf16(utf8, wide)) return false;
  out.clear();
  for (char16_t u : wide) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return true;
}

bool StringBytesFromFile(std::string_view bytes, bool unicode, std::string& utf8) {
  if (!unicode) return Cp932ToUtf8(bytes, utf8);
  if (bytes.size() % 2) return false;
  std::u16string wide;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return Utf16ToUtf8(wide, utf8);
}

void AppendHex(std::string& text, std::string prefix, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string line = std::move(prefix);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    line += kDigits[b >> 4];
    line += kDigits[b & 0xF];
    if (i + 1 < bytes.size()) {
      line += ',';
      if (line.size() > kHexLineWidth) {
        text += line + "\\\r\n";
        line = "  ";
      }
    }
  }
  text += line + "\r\n";
}

// A line break inside a name would end its line early: such a name cannot be written.
bool NameFitsALine(std::string_view name) { return name.find_first_of("\r\n") == std::string_view::npos; }

LSTATUS FormatValue(std::string_view name, DWORD type, std::string_view data, RegFileFormat format,
                    std::string& text) {
  if (!NameFitsALine(name)) return ERROR_INVALID_DATA;
  std::string prefix = (name.empty() ? std::string("@") : Quote(name)) + "=";
  if (type == REG_SZ && !data.empty() && data.back() == '\0' &&
      data.substr(0, data.size() - 1).find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos) {
    text += prefix + Quote(data.substr(0, data.size() - 1)) + "\r\n";
    return ERROR_SUCCESS;
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD v = 0;
    std::memcpy(&v, data.data(), 4);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v));
    text += prefix + buf + "\r\n";
    return ERROR_SUCCESS;
  }
  std::string bytes(data);
  if (IsStringType(type) && !StringBytesForFile(data, format, bytes)) return ERROR_NO_UNICODE_TRANSLATION;
  if (type == REG_BINARY) {
    prefix += "hex:";
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
    prefix += buf;
  }
  AppendHex(text, std::move(prefix), bytes);
  return ERROR_SUCCESS;
}

LSTATUS ExportTree(HKEY key, const std::string& fullName, RegFileFormat format, std::string& text) {
  if (!NameFitsALine(fullName)) return ERROR_INVALID_DATA;
  text += "[" + fullName + "]\r\n";
  DWORD maxName = 0, maxData = 0, maxSub = 0;
  if (LONG e = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, &maxSub, nullptr, nullptr, &maxName,
                                &maxData, nullptr, nullptr))
    return e;
  std::string name(maxName + 1, '\0');
  std::string data(maxData, '\0');
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size());
    DWORD dataLen = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG e = RegEnumValueA(key, i, name.data(), &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                           &dataLen);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e == ERROR_MORE_DATA) {  // grown meanwhile: larger buffers, the same index again
      name.resize(kRegMaxValueNameLength + 1);
      if (dataLen > data.size()) data.resize(dataLen);
      --i;
      continue;
    }
    if (e) return e;
    if ((e = FormatValue(std::string_view(name.data(), nameLen), type, std::string_view(data.data(), dataLen), format,
                         text)))
      return e;
  }
  text += "\r\n";
  std::vector<std::string> subKeys;
  std::string sub(maxSub + 1, '\0');
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(sub.size());
    const LONG e = RegEnumKeyExA(key, i, sub.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e == ERROR_MORE_DATA) {
      sub.assign(kRegMaxKeyNameLength + 1, '\0');
      --i;
      continue;
    }
    if (e) return e;
    subKeys.emplace_back(sub.data(), len);
  }
  for (const std::string& s : subKeys) {
    CUniqueHKey child;
    LONG e = RegOpenKeyExA(key, s.c_str(), 0, KEY_READ, child.put());
    if (e == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (e) return e;
    if ((e = ExportTree(child.get(), fullName + "\\" + s, format, text))) return e;
  }
  return ERROR_SUCCESS;
}

// One change that an import makes.
struct Op {
  enum Kind { kKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  HKEY root;
  std::string path;
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
  DWORD line;
};

class CParser {
 public:
  CParser(std::string_view text, bool unicodeHint, const RegImportOptions& options, RegImportReport& report)
      : options_(options), report_(report), unicode_(unicodeHint) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines_.push_back(TrimRight(text.substr(start, end - start)));
      start = end + 1;
    }
  }

  bool Parse(std::vector<Op>& ops) {
    std::size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    if (i == lines_.size()) return Fail(1, "empty file");
    const std::string_view header = Trim(lines_[i]);
    if (header == kHeader5) {
      unicode_ = true;
    } else if (header == kHeader4) {
      unicode_ = false;
    } else {
      return Fail(static_cast<DWORD>(i + 1), "not a registry file header");
    }
    bool inKey = false, skipping = false;
    HKEY root = nullptr;
    std::string path;
    for (++i; i < lines_.size(); ++i) {
      const DWORD lineNo = static_cast<DWORD>(i + 1);
      const std::string_view line = Trim(lines_[i]);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        if (line.back() != ']') return Fail(lineNo, "key line without ']'");
        std::string_view inner = line.substr(1, line.size() - 2);
        const bool del = !inner.empty() && inner.front() == '-';
        if (del) inner.remove_prefix(1);
        if (inner.find('\0') != std::string_view::npos) return Fail(lineNo, "NUL in a key name");
        if (!ParseKeyName(inner, root, path)) return Fail(lineNo, "bad key name");
        skipping = !Included(root, path);
        if (skipping) report_.skippedKeys.emplace_back(line.substr(1, line.size() - 2));
        if (!skipping) ops.push_back(Op{del ? Op::kDeleteKey : Op::kKey, root, path, {}, REG_NONE, {}, lineNo});
        inKey = !del;
        continue;
      }
      if (line.front() != '"' && line.front() != '@') return Fail(lineNo, "not a key or value line");
      if (!inKey) return Fail(lineNo, "value outside a key");
      Op op{Op::kSetValue, root, path, {}, REG_NONE, {}, lineNo};
      std::string_view rest = line;
      if (rest.front() == '@') {
        rest.remove_prefix(1);
      } else if (!ReadQuoted(rest, op.name)) {
        return Fail(lineNo, "bad value name");
      } else if (op.name.find('\0') != std::string::npos) {
        // The registry calls take names as C strings: the name would end at the NUL and
        // name another value.
        return Fail(lineNo, "NUL in a value name");
      }
      rest = TrimLeft(rest);
      if (rest.empty() || rest.front() != '=') return Fail(lineNo, "'=' expected");
      rest = TrimLeft(rest.substr(1));
      if (!ParseData(rest, i, op)) return false;
      if (!skipping) ops.push_back(std::move(op));
    }
    return true;
  }

 private:
  bool Fail(DWORD line, std::string what) {
    report_.errorLine = line;
    report_.error = std::move(what);
    return false;
  }

  static bool ParseKeyName(std::string_view inner, HKEY& root, std::string& path) {
    if (!RegSplitPath(inner, root, path)) return false;
    std::size_t start = 0;
    while (!path.empty() && start <= path.size()) {
      std::size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      if (end == start || end - start > kRegMaxKeyNameLength) return false;
      start = end + 1;
    }
    return true;
  }

  bool Included(HKEY root, const std::string& path) const {
    if (!options_.underRoot) return true;
    if (root != options_.underRoot) return false;
    std::string_view under = options_.underKey;
    while (!under.empty() && under.back() == '\\') under.remove_suffix(1);
    if (under.empty()) return true;
    return EqualNoCase(path, under) || (StartsNoCase(path, under) && path.size() > under.size() &&
                                        path[under.size()] == '\\');
  }

  // A quoted text with \\ and \" escapes; rest moves past the closing quote.
  static bool ReadQuoted(std::string_view& rest, std::string& out) {
    if (rest.empty() || rest.front() != '"') return false;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '\\' && i + 1 < rest.size() && (rest[i + 1] == '\\' || rest[i + 1] == '"')) {
        out += rest[++i];
      } else if (c == '"') {
        rest.remove_prefix(i + 1);
        return true;
      } else {
        out += c;
      }
    }
    return false;
  }

  static bool EndOfLine(std::string_view rest) {
    rest = TrimLeft(rest);
    return rest.empty() || rest.front() == ';';
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static bool ParseHexNumber(std::string_view s, std::uint64_t& v, std::size_t maxDigits) {
    if (s.empty() || s.size() > maxDigits) return false;
    v = 0;
    for (char c : s) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = (v << 4) | static_cast<unsigned>(d);
    }
    return true;
  }

  bool ParseData(std::string_view rest, std::size_t& i, Op& op) {
    const DWORD lineNo = op.line;
    if (rest.size() >= 1 && rest.front() == '-' && EndOfLine(rest.substr(1))) {
      op.kind = Op::kDeleteValue;
      return true;
    }
    if (!rest.empty() && rest.front() == '"') {
      std::string text;
      if (!ReadQuoted(rest, text)) return Fail(lineNo, "unterminated string");
      if (!EndOfLine(rest)) return Fail(lineNo, "text after the string");
      op.type = REG_SZ;
      op.data = std::move(text);
      op.data += '\0';
      return true;
    }
    if (StartsNoCase(rest, "dword:")) {
      std::string_view digits = rest.substr(6);
      const std::size_t end = digits.find(';');
      digits = Trim(digits.substr(0, end));
      std::uint64_t v = 0;
      if (!ParseHexNumber(digits, v, 8)) return Fail(lineNo, "bad dword");
      const DWORD d = static_cast<DWORD>(v);
      op.type = REG_DWORD;
      op.data.assign(reinterpret_cast<const char*>(&d), 4);
      return true;
    }
    if (!StartsNoCase(rest, "hex")) return Fail(lineNo, "unknown value data");
    rest.remove_prefix(3);
    DWORD type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      std::uint64_t t = 0;
      if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), t, 8))
        return Fail(lineNo, "bad hex type");
      type = static_cast<DWORD>(t);
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Fail(lineNo, "':' expected after hex");
    rest.remove_prefix(1);
    // Gather the continuation lines: each line but the last ends with '\'.
    std::string list;
    for (;;) {
      std::string_view part = TrimRight(rest);
      const bool more = !part.empty() && part.back() == '\\';
      if (more) part.remove_suffix(1);
      list.append(part);
      if (!more) break;
      if (++i >= lines_.size() || Trim(lines_[i]).empty()) return Fail(lineNo, "continuation line missing");
      rest = TrimLeft(lines_[i]);
    }
    std::string bytes;
    std::string_view l = Trim(list);
    if (!l.empty()) {
      std::size_t start = 0;
      while (start <= l.size()) {
        std::size_t end = l.find(',', start);
        if (end == std::string_view::npos) end = l.size();
        const std::string_view tok = Trim(l.substr(start, end - start));
        std::uint64_t b = 0;
        if (!ParseHexNumber(tok, b, 2)) {
          if (tok.empty() && end == l.size() && start > 0) break;  // one trailing comma
          return Fail(lineNo, "bad hex byte");
        }
        bytes += static_cast<char>(b);
        start = end + 1;
      }
    }
    op.type = type;
    if (IsStringType(type)) {
      std::string text;
      if (!StringBytesFromFile(bytes, unicode_, text)) return Fail(lineNo, "string bytes do not decode");
      op.data = std::move(text);
    } else {
      op.data = std::move(bytes);
    }
    return true;
  }

  const RegImportOptions& options_;
  RegImportReport& report_;
  bool unicode_;
  std::vector<std::string_view> lines_;
};

LSTATUS Apply(const std::vector<Op>& ops, RegImportReport& report) {
  CUniqueHKey current;
  for (const Op& op : ops) {
    LONG e = ERROR_SUCCESS;
    switch (op.kind) {
      case Op::kKey:
        e = RegCreateKeyExA(op.root, op.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, current.put(), nullptr);
        if (!e) ++report.keysWritten;
        break;
      case Op::kDeleteKey:
        current.reset();
        e = op.path.empty() ? ERROR_ACCESS_DENIED : RegDeleteTreeA(op.root, op.path.c_str());
        if (e == ERROR_FILE_NOT_FOUND) e = ERROR_SUCCESS;
        else if (!e) ++report.keysDeleted;
        break;
      case Op::kSetValue:
        e = RegSetValueExA(current.get(), op.name.c_str(), 0, op.type,
                           reinterpret_cast<const BYTE*>(op.data.data()), static_cast<DWORD>(op.data.size()));
        if (!e) ++report.valuesWritten;
        break;
      case Op::kDeleteValue:
        e = RegDeleteValueA(current.get(), op.name.c_str());
        if (e == ERROR_FILE_NOT_FOUND) e = ERROR_SUCCESS;
        else if (!e) ++report.valuesDeleted;
        break;
    }
    if (e) {
      report.errorLine = op.line;
      report.error = "registry error " + std::to_string(e);
      return e;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegRootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  return {};
}

HKEY RegRootFromName(std::string_view name) {
  if (EqualNoCase(name, "HKEY_LOCAL_MACHINE") || EqualNoCase(name, "HKLM")) return HKEY_LOCAL_MACHINE;
  if (EqualNoCase(name, "HKEY_CURRENT_USER") || EqualNoCase(name, "HKCU")) return HKEY_CURRENT_USER;
  return nullptr;
}

bool RegSplitPath(std::string_view full, HKEY& root, std::string& path) {
  const std::size_t cut = full.find('\\');
  root = RegRootFromName(full.substr(0, cut));
  if (!root) return false;
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : full.substr(cut + 1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  path.assign(rest);
  return true;
}

LSTATUS RegExportKey(HKEY root, std::string_view key, RegFileFormat format, std::string& bytes) {
  const std::string rootName = RegRootName(root);
  if (rootName.empty()) return ERROR_INVALID_HANDLE;
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  const std::string keyText(key);
  CUniqueHKey h;
  if (LONG e = RegOpenKeyExA(root, keyText.c_str(), 0, KEY_READ, h.put())) return e;
  std::string text = std::string(format == RegFileFormat::Unicode ? kHeader5 : kHeader4) + "\r\n\r\n";
  if (LONG e = ExportTree(h.get(), keyText.empty() ? rootName : rootName + "\\" + keyText, format, text)) return e;
  if (format == RegFileFormat::Regedit4) {
    if (!Utf8ToCp932(text, bytes)) return ERROR_NO_UNICODE_TRANSLATION;
    return ERROR_SUCCESS;
  }
  std::string wide;
  if (!StringBytesForFile(text, RegFileFormat::Unicode, wide)) return ERROR_NO_UNICODE_TRANSLATION;
  bytes = "\xFF\xFE" + wide;
  return ERROR_SUCCESS;
}

LSTATUS RegExportKeyToFile(HKEY root, std::string_view key, RegFileFormat format, const std::filesystem::path& file) {
  std::string bytes;
  if (LONG e = RegExportKey(root, key, format, bytes)) return e;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return ERROR_CANTOPEN;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

namespace {

LSTATUS ImportText(std::string_view bytes, const RegImportOptions& options, RegImportReport& report) {
  report = RegImportReport{};
  if (bytes.size() > kMaxImportBytes) {
    report.error = "file too large";
    return ERROR_BAD_FORMAT;
  }
  std::string text;
  bool unicode = false;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    unicode = true;
    if (!StringBytesFromFile(bytes.substr(2), true, text)) {
      report.errorLine = 1;
      report.error = "not UTF-16LE text";
      return ERROR_BAD_FORMAT;
    }
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text.assign(bytes.substr(3));
  } else if (!Cp932ToUtf8(bytes, text)) {
    report.errorLine = 1;
    report.error = "not CP932 text";
    return ERROR_BAD_FORMAT;
  }

  std::vector<Op> ops;
  CParser parser(text, unicode, options, report);
  if (!parser.Parse(ops)) {
    report.skippedKeys.clear();
    return ERROR_BAD_FORMAT;
  }

  // One transaction per hive, the machine hive always outside the user hive.
  bool machine = false, user = false;
  for (const Op& op : ops) (op.root == HKEY_LOCAL_MACHINE ? machine : user) = true;
  auto apply = [&]() -> LSTATUS { return Apply(ops, report); };
  auto inUser = [&]() -> LSTATUS { return user ? RegistryTransaction(HKEY_CURRENT_USER, apply) : apply(); };
  const LSTATUS result = machine ? RegistryTransaction(HKEY_LOCAL_MACHINE, inUser) : inUser();
  if (result != ERROR_SUCCESS) {
    report.keysWritten = report.keysDeleted = report.valuesWritten = report.valuesDeleted = 0;
    if (report.error.empty()) report.error = "registry error " + std::to_string(result);
  }
  return result;
}

}  // namespace

LSTATUS RegImportText(std::string_view bytes, const RegImportOptions& options, RegImportReport& report) {
  const LSTATUS result = ImportText(bytes, options, report);
  if (result != ERROR_SUCCESS)
    PEL_TRACE(registry, "import refused: error %ld at line %lu: %s", static_cast<long>(result),
              static_cast<unsigned long>(report.errorLine), report.error.c_str());
  return result;
}

LSTATUS RegImportFile(const std::filesystem::path& file, const RegImportOptions& options, RegImportReport& report) {
  report = RegImportReport{};
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return ERROR_FILE_NOT_FOUND;
  if (size > kMaxImportBytes) {
    report.error = "file too large";
    PEL_TRACE(registry, "import of %s refused: file too large", file.c_str());
    return ERROR_BAD_FORMAT;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return ERROR_CANTOPEN;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return ERROR_CANTREAD;
  return RegImportText(bytes, options, report);
}

}  // namespace pel
