// Imports arbitrary bytes as a .reg file, limited to HKEY_LOCAL_MACHINE\SOFTWARE\Fuzz of
// a private instance root. Nothing may crash; a failed import must leave the tree as it
// was; a tree that imported must export, and that export must import again and export
// to the same bytes.
#include "platform/win/reg_file.h"
#include "platform/win/registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr char kUnder[] = "SOFTWARE\\Fuzz";

std::string Export(pel::RegFileFormat format, LSTATUS& e) {
  std::string bytes;
  e = pel::RegExportKey(HKEY_LOCAL_MACHINE, kUnder, format, bytes);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/pelorin-fuzz-reg.XXXXXX";
  if (!mkdtemp(root)) std::abort();
  setenv("PELORIN_ROOT", root, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUnder);
  pel::CUniqueHKey top;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUnder, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, top.put(),
                      nullptr))
    std::abort();
  const DWORD marker = 0x5A5A;
  RegSetValueExA(top.get(), "Marker", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&marker),
                 sizeof marker);
  LSTATUS e = ERROR_SUCCESS;
  const std::string before = Export(pel::RegFileFormat::Unicode, e);
  if (e) std::abort();

  pel::RegImportOptions options;
  options.underRoot = HKEY_LOCAL_MACHINE;
  options.underKey = kUnder;
  pel::RegImportReport report;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (pel::RegImportText(text, options, report) != ERROR_SUCCESS) {
    if (Export(pel::RegFileFormat::Unicode, e) != before || e)
      std::abort();  // a failed import changes nothing
    return 0;
  }
  for (const pel::RegFileFormat format :
       {pel::RegFileFormat::Unicode, pel::RegFileFormat::Regedit4}) {
    const std::string first = Export(format, e);
    if (e == ERROR_FILE_NOT_FOUND) return 0;  // the import deleted the key itself
    // Names with line breaks, or text CP932 cannot hold, have no file form.
    if (e == ERROR_INVALID_DATA || e == ERROR_NO_UNICODE_TRANSLATION) continue;
    if (e) std::abort();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUnder);
    if (pel::RegImportText(first, options, report) != ERROR_SUCCESS) std::abort();
    if (Export(format, e) != first || e) std::abort();
  }
  return 0;
}
