// .reg files: export of a key tree and import, in both formats the suite meets:
//   "REGEDIT4"                              CP932 text, string data in CP932
//   "Windows Registry Editor Version 5.00"  UTF-16LE with a byte-order mark
// Both are read; an import checks the whole file before it changes anything and then
// applies it in one transaction per hive.
#pragma once

#include "platform/win/registry.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

enum class RegFileFormat {
  Unicode,   // "Windows Registry Editor Version 5.00", UTF-16LE with BOM
  Regedit4,  // "REGEDIT4", CP932
};

// The long name of a predefined root ("HKEY_LOCAL_MACHINE"), empty for another handle.
std::string RegRootName(HKEY root);
// HKEY_LOCAL_MACHINE / HKLM, HKEY_CURRENT_USER / HKCU (any case); nullptr otherwise.
HKEY RegRootFromName(std::string_view name);
// Splits "HKLM\SOFTWARE\x" into root and key path; false for an unknown root.
bool RegSplitPath(std::string_view full, HKEY& root, std::string& path);

// The file text of key (below root) and everything under it, in the bytes of the format.
// ERROR_FILE_NOT_FOUND for a missing key; ERROR_NO_UNICODE_TRANSLATION when a name or a
// string cannot be written in the format's code page (in REGEDIT4 files also U+00A5 and
// U+203E, see codepage.h); ERROR_INVALID_DATA for a key or
// value name with a line break, which no .reg line can hold.
LSTATUS RegExportKey(HKEY root, std::string_view key, RegFileFormat format, std::string& bytes);
LSTATUS RegExportKeyToFile(HKEY root, std::string_view key, RegFileFormat format, const std::filesystem::path& file);

struct RegImportOptions {
  // When set, only keys at or below underKey of underRoot are imported; the others are
  // skipped and listed in the report.
  HKEY underRoot = nullptr;
  std::string underKey;
};

struct RegImportReport {
  DWORD keysWritten = 0;
  DWORD keysDeleted = 0;
  DWORD valuesWritten = 0;
  DWORD valuesDeleted = 0;
  std::vector<std::string> skippedKeys;  // as written in the file, without brackets
  DWORD errorLine = 0;                   // 1-based line of a syntax or write error; 0 when none
  std::string error;                     // what was wrong there
};

// ERROR_SUCCESS, ERROR_BAD_FORMAT for a syntax error (a NUL in a key or value name is
// one; nothing is changed and the report names the line), or the registry error that
// stopped the import (nothing is changed). A refused import shows on the trace channel
// "registry".
LSTATUS RegImportText(std::string_view bytes, const RegImportOptions& options, RegImportReport& report);
LSTATUS RegImportFile(const std::filesystem::path& file, const RegImportOptions& options, RegImportReport& report);

}  // namespace pel
