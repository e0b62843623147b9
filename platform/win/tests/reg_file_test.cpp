/*
 * Checks that .reg text is imported into, and exported from, the registry of the test instance
 * exactly. Tests seed keys below SOFTWARE\ImportTest with Set, run an import or export, then read
 * the stored type and raw bytes back with Query, or look for a key with KeyExists. Import outcomes
 * are judged by the return code, by the counts and error line in the report, and by the registry
 * itself, since a refused import must leave both hives as they were. The hives are shared state:
 * the fixture clears the test keys after each test, and a test that changes the trace settings or
 * the instance root puts them back itself.
 */
#include "platform/win/reg_file.h"

#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Cleans up after each test, so keys left in either hive cannot make a later test pass or fail.
class RegFile : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      const fs::path file = pel::RegistryHivePath(root);
      // The mode is restored before the delete because one test leaves the machine hive's file at
      // 0444, and a write to a hive in that state is refused with ERROR_ACCESS_DENIED. A hive
      // without a file yet is skipped.
      if (fs::exists(file)) ::chmod(file.c_str(), 0644);
      RegDeleteTreeA(root, "SOFTWARE\\ImportTest");
    }
  }
};

// The value as type and bytes; type REG_NONE with "<missing>" when it is not there.
std::pair<DWORD, std::string> Query(HKEY root, const char* key, const char* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &h)) return {REG_NONE, "<missing>"};
  DWORD type = 0, size = 0;
  std::string data;
  // The first call passes no buffer and yields only type and size; the second fills the string
  // sized from it. Nothing is trimmed, so a text value comes back with its stored terminator and
  // must be compared with Z("..."), not with the bare text.
  if (RegQueryValueExA(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  } else {
    // The type alone cannot tell a missing value from a stored REG_NONE value with no data, such
    // as "Nothing" in the first import test. The marker text does that.
    type = REG_NONE;
    data = "<missing>";
  }
  RegCloseKey(h);
  return {type, data};
}

// Every failure to open counts as absence, not just a key that is not found.
bool KeyExists(HKEY root, const char* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &h)) return false;
  RegCloseKey(h);
  return true;
}

// Creates the key with any missing parents, then stores the bytes exactly as given, so text must
// bring its own terminator. A failed ASSERT leaves only this function; the calling test goes on.
void Set(HKEY root, const char* key, const char* name, DWORD type, const std::string& data) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(h, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// The four bytes as they lie in memory, which is how a REG_DWORD is stored: Dword(5) is 05 00 00
// 00.
std::string Dword(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// REG_SZ data counts its terminating NUL, so Z("x") is two bytes long.
std::string Z(const char* s) { return std::string(s) + '\0'; }

TEST_F(RegFile, ImportsEveryFormOfAUnicodeFile) {
  // Seeds what the file is to delete: a single value here, and below it a key with a subkey, so
  // that deleting "Old" has to take a whole subtree.
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Setting", "Stale", REG_DWORD, Dword(1));
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Old\\Deeper", "x", REG_DWORD, Dword(1));

  pel::RegImportReport report;
  ASSERT_EQ(pel::RegImportFile(PEL_TEST_DATA_DIR "/unicode_all_forms.reg", {}, report), ERROR_SUCCESS)
      << report.errorLine << ": " << report.error;
  EXPECT_EQ(report.keysWritten, 2u);
  EXPECT_EQ(report.keysDeleted, 1u);
  // Nine values are checked below in the Setting key, and LastRecQuality in the user hive makes
  // ten. "Stale" is the one deleted value.
  EXPECT_EQ(report.valuesWritten, 10u);
  EXPECT_EQ(report.valuesDeleted, 1u);

  const char* k = "SOFTWARE\\ImportTest\\Setting";
  std::string blob;
  for (int i = 0; i < 32; ++i) blob += static_cast<char>(i);
  // Expected data is raw bytes. "Multi" needs its explicit length because it holds NULs: "one" and
  // NUL are 4 bytes, the UTF-8 character is 3, and two NULs end the list, 9 in all. "Big" is
  // 0x0102030405060708 with the low byte first.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"", REG_SZ, Z("default text")},
      {"Logging", REG_DWORD, Dword(0x80000001)},
      {"Path", REG_SZ, Z("C:\\Program Files\\\"quoted\"")},
      {"Title", REG_SZ, Z("録画予約")},
      {"Blob", REG_BINARY, blob},
      {"Nothing", REG_NONE, ""},
      {"Expand", REG_EXPAND_SZ, Z("%TEMP%\\x")},
      {"Multi", REG_MULTI_SZ, std::string("one\0二\0\0", 9)},
      {"Big", REG_QWORD, "\x08\x07\x06\x05\x04\x03\x02\x01"},
      {"Stale", REG_NONE, "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [type, data] = Query(HKEY_LOCAL_MACHINE, k, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // Registry key names ignore case, so this lower-case spelling finds the key however the file
  // spells it.
  EXPECT_EQ(Query(HKEY_CURRENT_USER, "software\\importtest\\general0", "LastRecQuality").second, Dword(3));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Old"));
}

// A REGEDIT4 file is CP932: a trail byte 0x5C inside a name is no separator.
TEST_F(RegFile, ImportsACp932File) {
  pel::RegImportReport report;
  ASSERT_EQ(pel::RegImportFile(PEL_TEST_DATA_DIR "/regedit4_japanese.reg", {}, report), ERROR_SUCCESS)
      << report.errorLine << ": " << report.error;
  // The last character of this key name is 95 5C in CP932. Splitting the path on bytes before
  // decoding would cut the name there.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\番組表", "局名").second, Z("ＮＨＫ総合"));
  const auto [type, data] = Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\番組表", "Expand");
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(data, Z("表\\%x%"));
}

// A file with a fault changes nothing, not even what the lines before it say.
TEST_F(RegFile, SyntaxErrorReportsTheLineAndChangesNothing) {
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Keep", "Old", REG_DWORD, Dword(5));
  // Valid lines that delete a value, add one, and touch the second hive, so an import applied line
  // by line would show in at least one of the checks after each case.
  const std::string good =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\Keep]\r\n"
      "\"Old\"=-\r\n"
      "\"New\"=dword:00000001\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\ImportTest\\User]\r\n"
      "\"New\"=\"x\"\r\n";
  struct Case {
    std::string tail;  // after the header, a blank line and the good lines (lines 1-7)
    DWORD line;
  } cases[] = {
      {"\"Bad\"=dword:123456789\r\n", 8},
      {"\"Bad\"=dword:xyz\r\n", 8},
      {"\"Bad\"=\"unterminated\r\n", 8},
      {"\"Bad\"=\"a\" junk\r\n", 8},
      {"\"Bad\"=hex:01,zz\r\n", 8},
      {"\"Bad\"=hex:01,02,\\\r\n  03,\\\r\n", 8},
      {"\"Bad\"=hex(7):41\r\n", 8},  // odd UTF-16 length
      {"\"Bad\"=hex(q):01\r\n", 8},
      {"\"Bad\"=wat\r\n", 8},
      {"Bad=1\r\n", 8},
      {"\r\n; comment\r\n\"Bad\"\r\n", 10},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Open\r\n", 8},
      {"[HKEY_CLASSES_ROOT\\x]\r\n", 8},
      {"[HKLM\\SOFTWARE\\\\x]\r\n", 8},
      {"[-HKLM\\SOFTWARE\\ImportTest\\Gone]\r\n\"v\"=dword:1\r\n", 9},
  };
  // The seeded state is set up once for all cases, which works only because each refused import
  // leaves it untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    pel::RegImportReport report;
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n" + good + c.tail;
    EXPECT_EQ(pel::RegImportText(text, {}, report), static_cast<LSTATUS>(ERROR_BAD_FORMAT));
    EXPECT_EQ(report.errorLine, c.line) << report.error;
    EXPECT_FALSE(report.error.empty());
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Keep", "Old").second, Dword(5));
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Keep", "New").second, "<missing>");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\ImportTest\\User"));
  }
  pel::RegImportReport report;
  EXPECT_EQ(pel::RegImportText("REGEDIT5\r\n", {}, report), static_cast<LSTATUS>(ERROR_BAD_FORMAT));
  EXPECT_EQ(report.errorLine, 1u);
  // A UTF-16 byte order mark followed by a single byte, which is half a code unit.
  EXPECT_EQ(pel::RegImportText("\xFF\xFE\x41", {}, report), static_cast<LSTATUS>(ERROR_BAD_FORMAT));
  // The same file without a fault is taken whole.
  ASSERT_EQ(pel::RegImportText("REGEDIT4\r\n\r\n" + good, {}, report), ERROR_SUCCESS) << report.error;
  // The good lines do take effect once no faulty tail follows them.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Keep", "Old").second, "<missing>");
  EXPECT_EQ(Query(HKEY_CURRENT_USER, "SOFTWARE\\ImportTest\\User", "New").second, Z("x"));
}

// The user key comes first in the text and its hive is still writable, so writing one hive after
// the other would leave that part behind. The seeding must come before the chmod, which needs the
// hive's file to exist and would block the write.
TEST_F(RegFile, ImportIntoAReadOnlyHiveChangesNothing) {
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Keep", "Old", REG_DWORD, Dword(5));
  const fs::path file = pel::RegistryHivePath(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  pel::RegImportReport report;
  const std::string text =
      "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\ImportTest\\U]\r\n\"a\"=dword:1\r\n"
      "[HKLM\\SOFTWARE\\ImportTest\\Keep]\r\n\"Old\"=dword:6\r\n";
  EXPECT_EQ(pel::RegImportText(text, {}, report), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\ImportTest\\U")) << "the user part is not kept either";
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Keep", "Old").second, Dword(5));
}

// The limit compares whole path components without regard to case: "Inside\Deeper" lies under
// "INSIDE", while "InsideNot" only shares its first letters. The root must match too, so the same
// path in the user hive is left out. Skipped keys are no error.
TEST_F(RegFile, ImportLimitedToASubtreeSkipsAndReportsTheRest) {
  const std::string text =
      "REGEDIT4\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\Inside]\r\n\"a\"=dword:1\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\Inside\\Deeper]\r\n\"b\"=dword:2\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\InsideNot]\r\n\"c\"=dword:3\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\ImportTest\\Inside]\r\n\"d\"=dword:4\r\n";
  pel::RegImportOptions options;
  options.underRoot = HKEY_LOCAL_MACHINE;
  options.underKey = "software\\importtest\\INSIDE";
  pel::RegImportReport report;
  ASSERT_EQ(pel::RegImportText(text, options, report), ERROR_SUCCESS) << report.error;
  EXPECT_EQ(report.valuesWritten, 2u);
  // Skipped keys are listed in file order, and a skipped deletion keeps its leading minus sign.
  EXPECT_EQ(report.skippedKeys,
            (std::vector<std::string>{"HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\InsideNot",
                                      "-HKEY_LOCAL_MACHINE\\SOFTWARE\\Other",
                                      "HKEY_CURRENT_USER\\SOFTWARE\\ImportTest\\Inside"}));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Inside\\Deeper", "b").second, Dword(2));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\InsideNot"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\ImportTest\\Inside"));
}

TEST_F(RegFile, ExportWritesTheRegedit4TextInCp932) {
  // Forty bytes are enough to force a line break in the hex output. The first line takes 22 of
  // them (00 to 15), ending in a comma and a backslash, and the remaining 18 follow after two
  // spaces.
  std::string longBlob;
  for (int i = 0; i < 40; ++i) longBlob += static_cast<char>(i);
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\表示", "", REG_SZ, Z("既定"));
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\表示", "Quote\"d", REG_SZ, Z("a\\b\"c"));
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\表示", "Logging", REG_DWORD, Dword(0x80000001));
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\表示", "Blob", REG_BINARY, longBlob);
  // A quoted string cannot span lines, so this text is expected as hex(1), with its terminator as
  // the final 00.
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\表示", "Lines", REG_SZ, Z("a\r\nb"));
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\表示\\Sub", "Q", REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8));
  std::string bytes;
  ASSERT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest", pel::RegFileFormat::Regedit4, bytes),
            ERROR_SUCCESS);
  std::string text;
  ASSERT_TRUE(pel::Cp932ToUtf8(bytes, text));
  // A key without values still gets its header line, and a key's own values come before its
  // subkeys. Quotes and backslashes are escaped in value names as well as in data.
  EXPECT_EQ(text,
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\表示]\r\n"
            "@=\"既定\"\r\n"
            "\"Quote\\\"d\"=\"a\\\\b\\\"c\"\r\n"
            "\"Logging\"=dword:80000001\r\n"
            "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
            "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\r\n"
            "\"Lines\"=hex(1):61,0d,0a,62,00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\表示\\Sub]\r\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n\r\n");

  // A character CP932 cannot hold fails the REGEDIT4 export; the Unicode one takes it.
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Emoji", "e", REG_SZ, Z("\xF0\x9F\x93\xBA"));
  EXPECT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest", pel::RegFileFormat::Regedit4, bytes),
            static_cast<LSTATUS>(ERROR_NO_UNICODE_TRANSLATION));
  ASSERT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest", pel::RegFileFormat::Unicode, bytes),
            ERROR_SUCCESS);
  // The byte order mark FF FE, then "Wi" as 57 00 69 00: UTF-16 with the low byte first.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFEW\0i\0", 6));
  EXPECT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey", pel::RegFileFormat::Unicode, bytes),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // A name with a line break would make a file that reads back otherwise: refused.
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Broken", "two\nlines", REG_DWORD, Dword(1));
  EXPECT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\Broken", pel::RegFileFormat::Unicode, bytes),
            static_cast<LSTATUS>(ERROR_INVALID_DATA));
}

// A NUL cannot stand in a key or value name: a file that holds one is a bad file, and
// nothing of it is written (a name cut at the NUL would name another key or value).
TEST_F(RegFile, NulInANameIsABadFormat) {
  // The value that a cut name would hit: "App\0\Other" would shrink to "App" and "Path\0Backup" to
  // "Path", and "kept" would then be overwritten with "lost".
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\App", "Path", REG_SZ, Z("kept"));
  // Encodes the text as a Unicode .reg file: byte order mark, then each unit low byte first, so a
  // NUL in the text becomes 00 00.
  auto utf16 = [](std::string_view utf8) {
    std::u16string wide;
    EXPECT_TRUE(pel::Utf8ToUtf16(utf8, wide));
    std::string bytes = "\xFF\xFE";
    for (char16_t u : wide) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes;
  };
  using namespace std::string_literals;
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  struct Case {
    std::string text;
    DWORD line;
  } cases[] = {
      {header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\App\0\\Other]\r\n\"Path\"=\"lost\"\r\n"s, 3},
      {header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\App]\r\n\"Path\0Backup\"=\"lost\"\r\n"s, 4},
      {header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ImportTest\\App\0\\Other]\r\n\"Path\0Backup\"=\"lost\"\r\n"s, 3},
  };
  for (const Case& c : cases) {
    // Each text is tried as UTF-16 and as plain bytes, and both must give the same line.
    for (const std::string& bytes : {utf16(c.text), c.text}) {
      pel::RegImportReport report;
      EXPECT_EQ(pel::RegImportText(bytes, {}, report), static_cast<LSTATUS>(ERROR_BAD_FORMAT));
      EXPECT_EQ(report.errorLine, c.line) << report.error;
      EXPECT_EQ(report.valuesWritten, 0u);
      EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest\\App", "Path").second, Z("kept"));
    }
  }
}

// A yen sign has no CP932 letter of its own (glibc would write the '\' byte, and "A¥B"
// would read back as the key path "A\B"): a REGEDIT4 export refuses it in a key name,
// a value name or string data; the Unicode export keeps it.
TEST_F(RegFile, Regedit4ExportRefusesTheYenSign) {
  const std::string yen = "\xC2\xA5";
  const std::string key = "SOFTWARE\\ImportTest\\Yen";
  const std::pair<std::string, std::string> cases[] = {
      {"A" + yen + "B", "v"},
      {"Plain", "A" + yen + "B"},
  };
  for (const auto& [sub, name] : cases) {
    Set(HKEY_LOCAL_MACHINE, (key + "\\" + sub).c_str(), name.c_str(), REG_DWORD, Dword(1));
    std::string bytes;
    EXPECT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, key, pel::RegFileFormat::Regedit4, bytes),
              static_cast<LSTATUS>(ERROR_NO_UNICODE_TRANSLATION))
        << sub << " " << name;
    // Removed between cases, or the key name of the first would cause the refusal expected from
    // the value name of the second.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
  }
  Set(HKEY_LOCAL_MACHINE, key.c_str(), "Price", REG_SZ, Z(("100" + yen).c_str()));
  std::string bytes;
  EXPECT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, key, pel::RegFileFormat::Regedit4, bytes),
            static_cast<LSTATUS>(ERROR_NO_UNICODE_TRANSLATION));
  ASSERT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, key, pel::RegFileFormat::Unicode, bytes), ERROR_SUCCESS);
}

// With PELORIN_DEBUG=+registry a refused import and a failed registry write leave a
// line on the trace.
TEST_F(RegFile, RefusedImportAndFailedWriteAreTraced) {
  const fs::path log = pel::FolderPath(pel::Folder::Temp) / "registry-trace.log";
  fs::create_directories(log.parent_path());
  // A log left by an earlier run could already hold the lines searched for below.
  fs::remove(log);
  setenv("PELORIN_DEBUG_LOG", log.c_str(), 1);
  setenv("PELORIN_DEBUG", "+registry", 1);
  // The channels are reset after the variables are set, and again after they are removed, so that
  // tracing follows the environment and does not carry on into later tests.
  pel::ResetTraceChannels();
  pel::RegImportReport report;
  EXPECT_EQ(pel::RegImportText("REGEDIT4\r\n[HKLM\\SOFTWARE\\ImportTest]\r\n\"v\"=wat\r\n", {}, report),
            static_cast<LSTATUS>(ERROR_BAD_FORMAT));
  pel::CUniqueHKey readOnly;
  Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest", "x", REG_DWORD, Dword(1));
  // The key is opened for reading only, so the write below fails on the rights of the handle while
  // the hive itself stays writable.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ImportTest", 0, KEY_READ, readOnly.put()), ERROR_SUCCESS);
  const DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(readOnly.get(), "Denied", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
            static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
  unsetenv("PELORIN_DEBUG");
  unsetenv("PELORIN_DEBUG_LOG");
  pel::ResetTraceChannels();
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("import refused: error 11 at line 3: unknown value data"), std::string::npos) << text;
  EXPECT_NE(text.find("RegSetValueExA HKLM\\SOFTWARE\\ImportTest \"Denied\": error 5"), std::string::npos) << text;
}

// An export imported into an empty instance root gives the same tree: the second
// export is the same file, byte for byte, in both formats.
TEST_F(RegFile, ExportImportedIntoAnEmptyRootGivesTheSameTree) {
  const char* k = "SOFTWARE\\ImportTest\\Tree";
  Set(HKEY_LOCAL_MACHINE, k, "", REG_SZ, Z("root default"));
  Set(HKEY_LOCAL_MACHINE, k, "Zeta", REG_DWORD, Dword(7));
  Set(HKEY_LOCAL_MACHINE, k, "alpha", REG_EXPAND_SZ, Z("%PATH%;録画"));
  Set(HKEY_LOCAL_MACHINE, k, "Multi", REG_MULTI_SZ, std::string("a\0b\\c\0\0", 8));
  Set(HKEY_LOCAL_MACHINE, k, "Empty", REG_BINARY, "");
  // A DWORD of two bytes does not fit the dword: form, yet its type and length have to survive the
  // round trip.
  Set(HKEY_LOCAL_MACHINE, k, "Short", REG_DWORD, "\x01\x02");
  Set(HKEY_LOCAL_MACHINE, (std::string(k) + "\\b\\c").c_str(), "x", REG_SZ, Z("\"q\""));
  Set(HKEY_LOCAL_MACHINE, (std::string(k) + "\\A").c_str(), "ｶﾅ", REG_QWORD, std::string(8, '\xFF'));

  // Taken before the root is switched, since it is needed to switch back.
  const fs::path first = pel::InstanceRoot();
  const fs::path second = first / "second-root";
  for (pel::RegFileFormat format : {pel::RegFileFormat::Unicode, pel::RegFileFormat::Regedit4}) {
    std::string before, after;
    ASSERT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, k, format, before), ERROR_SUCCESS);
    const fs::path file = first / "tmp-export.reg";
    // The file lies outside the second root, so it is still there after that root is removed and
    // made current.
    ASSERT_EQ(pel::RegExportKeyToFile(HKEY_LOCAL_MACHINE, k, format, file), ERROR_SUCCESS);

    // Both formats use the same second root, so the tree imported in the first pass has to go
    // before the second.
    fs::remove_all(second);
    // Open hives belong to the old root, so they are closed before each change of PELORIN_ROOT.
    pel::RegistryCloseHives();
    ASSERT_EQ(::setenv("PELORIN_ROOT", second.c_str(), 1), 0);
    // With no hive file present, whatever is exported below can only have come from the import.
    ASSERT_FALSE(fs::exists(pel::RegistryHivePath(HKEY_LOCAL_MACHINE)));
    pel::RegImportReport report;
    const LSTATUS imported = pel::RegImportFile(file, {}, report);
    // EXPECT rather than ASSERT, so that a failed import still reaches the lines that restore the
    // first root, on which the clean-up and later tests depend.
    EXPECT_EQ(imported, ERROR_SUCCESS) << report.errorLine << ": " << report.error;
    EXPECT_EQ(pel::RegExportKey(HKEY_LOCAL_MACHINE, k, format, after), ERROR_SUCCESS);
    pel::RegistryCloseHives();
    ASSERT_EQ(::setenv("PELORIN_ROOT", first.c_str(), 1), 0);
    EXPECT_EQ(after, before);
  }
}

}  // namespace
