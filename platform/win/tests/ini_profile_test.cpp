/*
 * Checks the private-profile calls, CIniFile and UpdateIniFile against real files on disk, both as
 * UTF-8 and as CP932. A typical test writes exact bytes, makes one or more calls, then compares
 * the returned count, the buffer and the last error, or reads the file back and compares it byte
 * for byte. Guard bytes behind the buffers show that a call stays within the size it was given.
 * The later tests cover replacing a file by rename, edits that are refused, two processes writing
 * at once and very large tables. Expected strings are UTF-8 literals, so this source has to stay
 * UTF-8.
 */
#include "platform/win/ini_profile.h"

#include "platform/win/codepage.h"
#include "platform/win/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own, named after the test, under the Temp folder. The folder is
// emptied before a test and not removed after it, so the files of the last run stay there until
// the same test runs again.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pel::FolderPath(pel::Folder::Temp) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers have to go first: some tests expect a file to be absent, and the rename test lists
    // the whole folder and accepts a single entry.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is returned. Binary mode and the string's own length keep CR, LF and NUL bytes exactly as
  // given.
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A file that cannot be opened reads as an empty string, just like an empty file. Tests that
  // care about the difference have to ask the file system.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Turns a UTF-8 literal into the CP932 bytes a file should hold. A failed conversion is recorded
  // as a test failure and the test goes on with whatever is in out.
  static std::string Cp932(const std::string& utf8) {
    std::string out;
    EXPECT_TRUE(pel::Utf8ToCp932(utf8, out)) << utf8;
    return out;
  }

  fs::path dir_;
};

// Lists returned in a buffer, split at the NULs up to the empty entry.
std::vector<std::string> SplitList(const char* buf, DWORD count) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Each entry is read up to its NUL, so the buffer must be terminated even where count ends. With
  // "A\0BC\0" and count 5, i goes 0, 2, 5 and the list is A, BC.
  while (i < count && buf[i] != '\0') {
    std::string s(buf + i);
    // The length is used before the move below, because a moved-from string no longer has a
    // dependable size.
    i += s.size() + 1;
    out.push_back(std::move(s));
  }
  return out;
}

// Nearly every line stands for one parsing rule: blanks around names and values, matching,
// mismatched and lone quotes, an empty value, a line without '=', and a comment that looks like a
// key. [general] repeats [General] in another case, so its keys join the first copy and its second
// Name stays hidden. The list tests depend on the order of these lines, so an insertion changes
// their expected results as well.
const char kSample[] =
    "; leading comment\n"
    "top=outside every section\n"
    "[General]\n"
    "Name = Pelorin  \n"
    "Quoted = \"  spaced  \"\n"
    "Single='x'\n"
    "Mismatch=\"abc'\n"
    "Empty=\n"
    "NoEquals\n"
    "  Indented\t=\tyes\n"
    "; Commented=1\n"
    "Lone=\"\n"
    "[general]\n"
    "Extra=second copy\n"
    "Name=shadowed\n"
    "[ Spaced Section ]\n"
    "Key=v\n"
    "[Japanese]\n"
    "Title=録画予約\n";

// Runs a table of lookups through one call and checks four things per row: the count, the text,
// the last error and the bytes around the text. A default that is used still reports
// ERROR_FILE_NOT_FOUND, while an empty value found in the file counts as success.
TEST_F(IniTest, ReadsValuesAsTheProfileCallsDo) {
  const std::string file = WriteFile("sample.ini", kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    DWORD size;
    std::string expected;
    // Characters stored without the NUL. For a cut value this is size - 1, even when the text
    // itself had to end earlier at a character boundary.
    DWORD result;
    DWORD lastError;
  };
  // "Pelorin" needs 8 bytes with its NUL: size 8 returns 7, size 7 returns 6 with "Pelori", size 4
  // returns 3 with "Pel". "録画予約" has 12 bytes: size 6 leaves room for 5, only the 3 bytes of the
  // first character fit, and the result is still 5. Defaults lose trailing blanks but keep leading
  // ones, and a null default reads as empty. Keys above the first header cannot be reached through
  // an empty section name.
  const Case cases[] = {
      {"General", "Name", "d", 64, "Pelorin", 7, ERROR_SUCCESS},
      {"GENERAL", "nAmE", "d", 64, "Pelorin", 7, ERROR_SUCCESS},
      {"General", "Quoted", "d", 64, "  spaced  ", 10, ERROR_SUCCESS},
      {"General", "Single", "d", 64, "x", 1, ERROR_SUCCESS},
      {"General", "Mismatch", "d", 64, "\"abc'", 5, ERROR_SUCCESS},
      {"General", "Lone", "d", 64, "\"", 1, ERROR_SUCCESS},
      {"General", "Empty", "d", 64, "", 0, ERROR_SUCCESS},
      {"General", "NoEquals", "d", 64, "", 0, ERROR_SUCCESS},
      {"General", "Indented", "d", 64, "yes", 3, ERROR_SUCCESS},
      {"General", "Extra", "d", 64, "second copy", 11, ERROR_SUCCESS},  // a repeated section reads as one
      {"Spaced Section", "KEY", "d", 64, "v", 1, ERROR_SUCCESS},
      {"General", "Commented", "dflt", 64, "dflt", 4, ERROR_FILE_NOT_FOUND},
      {"General", "Missing", "dflt  \t", 64, "dflt", 4, ERROR_FILE_NOT_FOUND},
      {"General", "Missing", nullptr, 64, "", 0, ERROR_FILE_NOT_FOUND},
      {"Nowhere", "Name", "  lead", 64, "  lead", 6, ERROR_FILE_NOT_FOUND},
      {"", "top", "d", 64, "d", 1, ERROR_FILE_NOT_FOUND},
      {"General", "Name", "d", 4, "Pel", 3, ERROR_SUCCESS},
      {"General", "Name", "d", 8, "Pelorin", 7, ERROR_SUCCESS},
      {"General", "Name", "d", 7, "Pelori", 6, ERROR_SUCCESS},
      {"General", "Name", "d", 1, "", 0, ERROR_SUCCESS},
      {"General", "Missing", "default", 4, "def", 3, ERROR_FILE_NOT_FOUND},
      {"Japanese", "Title", "d", 64, "録画予約", 12, ERROR_SUCCESS},
      // A cut never splits a character: 5 bytes hold one 3-byte character.
      {"Japanese", "Title", "d", 6, "録", 5, ERROR_SUCCESS},
      {"Japanese", "Title", "d", 7, "録画", 6, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
    // The buffer is larger than the size passed on and filled with 'Z', so the byte at c.size
    // shows a write past the end.
    std::vector<char> buf(c.size + 4, 'Z');
    // A marker value: the rows that expect ERROR_SUCCESS pass only if the call sets the last error
    // itself and does not merely leave it alone.
    SetLastError(12345);
    const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf.data(), c.size, file.c_str());
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(std::string(buf.data()), c.expected);
    EXPECT_EQ(GetLastError(), c.lastError);
    // Covers the terminator and, after a cut inside a character, the gap behind the text. In the
    // size 6 row the text has 3 bytes and n is 5, so bytes 3, 4 and 5 must be zero; for an uncut
    // value only the NUL is looked at.
    for (DWORD i = static_cast<DWORD>(c.expected.size()); i < std::min<DWORD>(c.size, n + 1); ++i) {
      EXPECT_EQ(buf[i], '\0') << "byte " << i << " after the text is zeroed";
    }
    EXPECT_EQ(buf[c.size], 'Z') << "nothing is written past the buffer";
  }
}

// An absent file behaves like an empty one: defaults come back, lists are empty, and the string
// call reports ERROR_FILE_NOT_FOUND.
TEST_F(IniTest, MissingFileGivesDefaultsAndEmptyLists) {
  const std::string file = PathOf("absent.ini");
  char buf[16];
  SetLastError(0);
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "fallback", buf, sizeof buf, file.c_str()), 8u);
  EXPECT_STREQ(buf, "fallback");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The default goes in signed and comes back unsigned with the same bits, so -3 returns as
  // 4294967293.
  EXPECT_EQ(GetPrivateProfileIntA("S", "K", -3, file.c_str()), static_cast<UINT>(-3));
  // Refilled so that the two NULs of the empty list must come from the call and not from the
  // earlier text.
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, file.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(GetPrivateProfileStringA("S", nullptr, "x", buf, sizeof buf, file.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(GetPrivateProfileSectionA("S", buf, sizeof buf, file.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_FALSE(fs::exists(file)) << "reading never creates the file";
}

TEST_F(IniTest, ListsSectionsKeysAndEntriesWithTheCutResults) {
  const std::string file = WriteFile("sample.ini", kSample);
  char buf[512];
  // Section names, each once, in file order; the count leaves out the final NUL.
  DWORD n = GetPrivateProfileSectionNamesA(buf, sizeof buf, file.c_str());
  EXPECT_EQ(SplitList(buf, n), (std::vector<std::string>{"General", "Spaced Section", "Japanese"}));
  // The names with one NUL each: 7 + 1, 14 + 1 and 8 + 1, together 32. The extra NUL that closes
  // the list sits at buf[32] and is not counted.
  EXPECT_EQ(n, 8u + 15u + 9u);
  EXPECT_EQ(buf[n], '\0');
  // A null section turns the string call into the section list; the key plays no part and the
  // result equals the dedicated call's.
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, "ignored", "d", buf, sizeof buf, file.c_str()), n);

  // A null key lists the key names of both copies of the section. Name appears once although it
  // occurs twice, Extra comes from the second copy, and the comment line is left out.
  n = GetPrivateProfileStringA("general", nullptr, "d", buf, sizeof buf, file.c_str());
  EXPECT_EQ(SplitList(buf, n), (std::vector<std::string>{"Name", "Quoted", "Single", "Mismatch", "Empty", "NoEquals",
                                                         "Indented", "Lone", "Extra"}));

  // Unlike the key list, this one keeps the repeated Name entry. Blanks around '=' are gone, but
  // quotes stay, and the line without '=' is given as it stands.
  n = GetPrivateProfileSectionA("General", buf, sizeof buf, file.c_str());
  EXPECT_EQ(SplitList(buf, n),
            (std::vector<std::string>{"Name=Pelorin", "Quoted=\"  spaced  \"", "Single='x'", "Mismatch=\"abc'",
                                      "Empty=", "NoEquals", "Indented=yes", "Lone=\"", "Extra=second copy",
                                      "Name=shadowed"}));

  struct Cut {
    DWORD size;
    std::string bytes;  // the whole buffer
    // A list that fits returns its length without the closing NUL; a cut one returns size - 2,
    // because two NULs must still follow. Size 32 keeps 30 bytes, so "Japanese" loses its last
    // letter; size 11 keeps 9, "General", its NUL and "S". Sizes 2 and 1 have room for terminators
    // only and return 0.
    DWORD result;
  };
  // "General\0Spaced Section\0Japanese\0\0" needs 33 bytes.
  const Cut cuts[] = {
      {33, std::string("General\0Spaced Section\0Japanese\0\0", 33), 32},
      {32, std::string("General\0Spaced Section\0Japanes\0\0", 32), 30},
      {11, std::string("General\0Sp\0", 11).substr(0, 9) + std::string(2, '\0'), 9},
      {10, std::string("General\0\0\0", 10), 8},
      {2, std::string(2, '\0'), 0},
      {1, std::string(1, '\0'), 0},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::vector<char> out(c.size + 1, 'Z');
    EXPECT_EQ(GetPrivateProfileSectionNamesA(out.data(), c.size, file.c_str()), c.result);
    EXPECT_EQ(std::string(out.data(), c.size), c.bytes);
    EXPECT_EQ(out[c.size], 'Z');
  }

  // A cut list entry never splits a character: "Title=録画予約" cut inside "画".
  const std::string jp = WriteFile("jp.ini", "[J]\nTitle=録画予約\n");
  // Of the 12 bytes two are for the closing NULs, leaving 10. "Title=" and "録" take 9, and the
  // tenth would be the first byte of "画", so it is zeroed while the result stays 10.
  std::vector<char> out(12, 'Z');
  EXPECT_EQ(GetPrivateProfileSectionA("J", out.data(), 12, jp.c_str()), 10u);
  EXPECT_EQ(std::string(out.data(), 12), std::string("Title=録\0\0\0", 12));
}

// Follows the caller's loop against a list far larger than the first buffer. The 300 names take
// 6490 bytes with their NULs, so the sizes tried are 1024, 2048, 4096 and 8192.
TEST_F(IniTest, GrowingBufferReadsAListOfAnyLength) {
  // The callers' idiom: double the buffer while the result is its size minus 2.
  std::string text;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("Card model number " + std::to_string(i));
    text += "[" + names.back() + "]\nCaptureDevice00=PCI\\VEN_" + std::to_string(i) + "\n";
  }
  const std::string file = WriteFile("hwset.ini", text);
  std::vector<char> buf(1024);
  DWORD n = 0;
  int reads = 0;
  for (;;) {
    ++reads;
    n = GetPrivateProfileSectionNamesA(buf.data(), static_cast<DWORD>(buf.size()), file.c_str());
    // A result of size - 2 can mean a cut list, so the loop reads again. A complete list that
    // happens to have that length costs one more read and nothing else; one that exactly fills the
    // buffer returns size - 1 and ends the loop.
    if (n != buf.size() - 2) break;
    buf.resize(buf.size() * 2);
  }
  EXPECT_GT(reads, 1);
  EXPECT_EQ(SplitList(buf.data(), n), names);
}

// Fixes how text becomes a number: an optional sign directly before the digits, decimal or 0x
// hexadecimal, and a stop at the first character that does not fit. A value without digits gives
// 0, whereas an empty or absent one gives the default.
TEST_F(IniTest, IntegersFollowTheProfileRule) {
  struct Case {
    const char* value;  // nullptr: the key is absent
    UINT expected;
  };
  // "0XfFz" reads FF and stops at z, giving 255. "- 4" has a blank after the sign, so no digit
  // follows and the result is 0. 4294967297 is 2^32 + 1 and wraps to 1.
  const Case cases[] = {
      {"42", 42},
      {"-17", static_cast<UINT>(-17)},
      {"+5", 5},
      {"12abc", 12},
      {"3.9", 3},
      {"abc", 0},
      {"- 4", 0},
      {"0x1F", 31},
      {"0XfFz", 255},
      {"-0x10", static_cast<UINT>(-16)},
      {"0x", 0},
      {"\"7\"", 7},
      {"'-2'", static_cast<UINT>(-2)},
      {"4294967295", 4294967295u},
      {"4294967297", 1},  // a 32-bit accumulator wraps
      {"", 99},           // an empty value gives the default
      {nullptr, 99},
  };
  std::string text = "[N]\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The row without a value writes no line, but the numbering still follows the index, so each
    // key name matches its row in the second loop.
    if (cases[i].value) text += "k" + std::to_string(i) + " = " + cases[i].value + "\n";
  }
  const std::string file = WriteFile("numbers.ini", text);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value ? cases[i].value : "(absent)");
    // Written as "k" under [N] and looked up as "K" under "n", so each row also depends on names
    // being compared without regard to case.
    const std::string key = "K" + std::to_string(i);
    EXPECT_EQ(GetPrivateProfileIntA("n", key.c_str(), 99, file.c_str()), cases[i].expected);
  }
  // Called directly because values read from a file have lost their outer blanks already; this
  // shows that the parser skips leading blanks and tabs itself.
  EXPECT_EQ(pel::ParseProfileInt(" \t 25x"), 25u);
  EXPECT_EQ(GetPrivateProfileIntA("N", nullptr, 7, file.c_str()), 7u);
}

// Four writes and three deletions on a hand-written file, each compared with the full expected
// bytes. Comments, blank lines, a line without '=' and the CRLF endings must come through wherever
// no edit touches them.
TEST_F(IniTest, WriteChangesOnlyItsLineAndKeepsTheRest) {
  const std::string original =
      "; settings written by hand\r\n"
      "[PELORIN]\r\n"
      "HWINFO = HWSET.INI ; shipped\r\n"
      "garbage line without meaning\r\n"
      "Version=1.0\r\n"
      "\r\n"
      "; comment about the next section\r\n"
      "[PLAY]\r\n"
      "RecSpanMax=5\r\n"
      "[pelorin]\r\n"
      "Late=1\r\n";
  const std::string file = WriteFile("PELORIN.ini", original);

  // The key is found ignoring case and its line keeps the spelling from the file, so the result is
  // "Version=2.0" and not "version=2.0".
  ASSERT_TRUE(WritePrivateProfileStringA("pelorin", "version", "2.0", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("PLAY", "RewindMax", "4", file.c_str()));
  // A new key goes to the end of the first copy of its section, before the blank and comment lines
  // that close it. It therefore lands after Version, and not under the later [pelorin].
  ASSERT_TRUE(WritePrivateProfileStringA("PELORIN", "Added", "yes", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("GUI", "DefaultListStyle", "1", file.c_str()));
  EXPECT_EQ(ReadFile(file),
            "; settings written by hand\r\n"
            "[PELORIN]\r\n"
            "HWINFO = HWSET.INI ; shipped\r\n"
            "garbage line without meaning\r\n"
            "Version=2.0\r\n"
            "Added=yes\r\n"
            "\r\n"
            "; comment about the next section\r\n"
            "[PLAY]\r\n"
            "RecSpanMax=5\r\n"
            "RewindMax=4\r\n"
            "[pelorin]\r\n"
            "Late=1\r\n"
            "[GUI]\r\n"
            "DefaultListStyle=1\r\n");

  // value nullptr deletes the key, key nullptr deletes every copy of the section.
  ASSERT_TRUE(WritePrivateProfileStringA("PELORIN", "HWINFO", nullptr, file.c_str()));
  // A section owns everything from its header to the next one, so the garbage line, the blank line
  // and the comment above [PLAY] go with it. The comment at the top of the file stands before any
  // header and stays.
  ASSERT_TRUE(WritePrivateProfileStringA("Pelorin", nullptr, nullptr, file.c_str()));
  // Deleting something that is not there counts as success and leaves the file's contents alone.
  ASSERT_TRUE(WritePrivateProfileStringA("Nowhere", "K", nullptr, file.c_str()));
  EXPECT_EQ(ReadFile(file),
            "; settings written by hand\r\n"
            "[PLAY]\r\n"
            "RecSpanMax=5\r\n"
            "RewindMax=4\r\n"
            "[GUI]\r\n"
            "DefaultListStyle=1\r\n");
  char buf[32];
  EXPECT_EQ(GetPrivateProfileStringA("PELORIN", "Version", "gone", buf, sizeof buf, file.c_str()), 4u);
}

// A new line takes the line ending the file already uses, and "\n" in a new file. In the row with
// [T] the unfinished last line gets "\r\n" first, and the appended section and key use the same
// ending.
TEST_F(IniTest, WriteCreatesFilesAndKeepsLineEndings) {
  struct Case {
    std::string before;  // empty: no file
    std::string after;
  };
  const Case cases[] = {
      {"", "[S]\nK=V\n"},
      {"[S]\nA=1", "[S]\nA=1\nK=V\n"},      // a last line without a break gets one first
      {"[T]\r\nA=1", "[T]\r\nA=1\r\n[S]\r\nK=V\r\n"},
      {"\xEF\xBB\xBF[S]\nK=old\n", "\xEF\xBB\xBF[S]\nK=V\n"},  // the byte-order mark stays
      {"[S]\nK=old\r\nB=2\n", "[S]\nK=V\r\nB=2\n"},           // each line keeps its own ending
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const std::string name = "f" + std::to_string(i++) + ".ini";
    // An empty before text means that the file is not created here, so the write itself has to
    // create it.
    const std::string file = c.before.empty() ? PathOf(name) : WriteFile(name, c.before);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "V", file.c_str()));
    EXPECT_EQ(ReadFile(file), c.after);
  }
}

// Parsing and serializing without an edit must return the input bytes, even for broken headers,
// lone CRs, control bytes and bytes that are not valid UTF-8. Every write of a single key relies
// on this for the lines it does not touch.
TEST_F(IniTest, UntouchedFilesSerializeToTheSameBytes) {
  const std::string cases[] = {
      "",
      "no newline at the end",
      "\n\n\r\n",
      "[S]\rK=1\r\n; a lone CR stays inside its line\n",
      "\xEF\xBB\xBF[S]\r\nK = 'v' \r\n",
      "[S\nbroken header\n=no key\n  [ T ]  trailing\nK\t=\t1\t\n",
      "[S]\nBin=\x01\x7F\xFF\xFE\n",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    pel::CIniFile ini;
    ASSERT_EQ(ini.Parse(c), S_OK);
    std::string out;
    ASSERT_EQ(ini.Serialize(out), S_OK);
    EXPECT_EQ(out, c);
  }
  // CP932 bytes whose conversion back would differ: kept as read.
  const std::string cp932 = "[S]\r\nA=\xFA\x4A\xEE\xF9\r\nB=\x83\x5C";
  pel::CIniFile ini;
  ASSERT_EQ(ini.Parse(cp932, pel::IniEncoding::Cp932), S_OK);
  // The text is converted for the caller while the line keeps its original bytes. The value of B
  // ends in byte 0x5C, the code of a backslash, which must be taken as the second half of "ソ".
  EXPECT_EQ(ini.GetString("S", "A", ""), "\u2160\uFFE2");
  EXPECT_EQ(ini.GetString("S", "B", ""), "ソ");
  std::string out;
  ASSERT_EQ(ini.Serialize(out), S_OK);
  EXPECT_EQ(out, cp932);
}

TEST_F(IniTest, WriteReplacesTheFileAtomically) {
  const std::string file = WriteFile("a.ini", "[S]\nK=1\n");
  // A mode that differs from common defaults, so the check below shows that the replacement file
  // takes over the permissions of the old one.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // A reader holding the old file keeps seeing the old, complete contents.
  std::ifstream held(file, std::ios::binary);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "2", file.c_str()));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The open stream keeps the old inode in use, so its number cannot be given to the new file and
  // the comparison is dependable.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file was renamed over the old one";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  std::ostringstream old;
  old << held.rdbuf();
  EXPECT_EQ(old.str(), "[S]\nK=1\n");
  EXPECT_EQ(ReadFile(file), "[S]\nK=2\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a.ini"}) << "no temporary file stays behind";

  // Through a symbolic link the target changes and the link stays.
  const std::string link = PathOf("link.ini");
  // A rename onto the link's own path would turn the link into a plain file and leave the target
  // unchanged, so the write has to resolve the link first.
  fs::create_symlink(file, link);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "3", link.c_str()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(file), "[S]\nK=3\n");

  // A folder that does not exist is a failure, not a success.
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "V", PathOf("no/such/dir.ini").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  SetLastError(0);
  // An empty path is rejected as a bad argument, which is a different error from a folder that is
  // missing.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "V", ""));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(IniTest, BackslashPathsAreAccepted) {
  const std::string file = PathOf("w.ini");
  // On a POSIX file system a backslash is an ordinary character. Without translation this would
  // create a file with a backslash in its name beside the test folder, and w.ini would not exist.
  std::string windowsStyle = dir_.string() + "\\w.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "V", windowsStyle.c_str()));
  EXPECT_EQ(ReadFile(file), "[S]\nK=V\n");
}

// Each row holds text that would read back as something else: a line break starts a new line, ']'
// ends a header, '=' ends a key and ';' makes a comment. An empty key and a null section are
// refused as well, and one comparison at the end shows that no row changed the file.
TEST_F(IniTest, RefusesTextThatWouldBreakTheFile) {
  const std::string original = "[S]\nK=1\n";
  const std::string file = WriteFile("s.ini", original);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"S", "K", "1\r\n[Evil]\r\nX=1"}, {"S", "K", "1\nY=2"}, {"S", "K\nJ", "1"}, {"S\n[T", "K", "1"},
      {"S]", "K", "1"},                 {"S", "A=B", "1"},    {"S", "", "1"},    {"S", ";K", "1"},
      {nullptr, "K", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(ReadFile(file), original);
}

TEST_F(IniTest, Cp932FilesReadAndWriteWithoutTouchingOtherBytes) {
  // "ソ" ends in 0x5C and "ゾ" in ']' (0x5D); 0xFA4A is a duplicate code of "Ⅰ" that a
  // conversion back would turn into 0x8754, so an untouched line must keep its bytes.
  const std::string original = Cp932("; 録画情報\r\n[ゾーン]\r\nTitle=ソフト \"予約\"\r\nMark=") + "\xFA\x4A" +
                               Cp932("\r\n[番組]\r\nChannel=8\r\n");
  const std::string file = WriteFile("rec.ini", original);
  const pel::IniEncoding cp932 = pel::IniEncoding::Cp932;
  char buf[64];
  // The result counts bytes of the UTF-8 text handed to the caller, not the bytes in the file. The
  // quotes stay because only the last character of the value is one, not the first.
  EXPECT_EQ(pel::GetPrivateProfileStringA(cp932, "ゾーン", "Title", "", buf, sizeof buf, file.c_str()),
            std::string("ソフト \"予約\"").size());
  EXPECT_STREQ(buf, "ソフト \"予約\"");
  EXPECT_EQ(pel::GetPrivateProfileIntA(cp932, "番組", "Channel", 0, file.c_str()), 8u);
  // The second byte of "ゾ" equals ']', so a search for the end of the header by single bytes would
  // cut the name short.
  DWORD n = pel::GetPrivateProfileSectionNamesA(cp932, buf, sizeof buf, file.c_str());
  EXPECT_EQ(SplitList(buf, n), (std::vector<std::string>{"ゾーン", "番組"}));

  ASSERT_TRUE(pel::WritePrivateProfileStringA(cp932, "番組", "Channel", "12", file.c_str()));
  // A key that is new to the file: its text must be stored as CP932, and its line goes to the end
  // of the section with the file's CRLF.
  ASSERT_TRUE(pel::WritePrivateProfileStringA(cp932, "番組", "Station", "ＮＨＫ総合", file.c_str()));
  EXPECT_EQ(ReadFile(file), Cp932("; 録画情報\r\n[ゾーン]\r\nTitle=ソフト \"予約\"\r\nMark=") + "\xFA\x4A" +
                                Cp932("\r\n[番組]\r\nChannel=12\r\nStation=ＮＨＫ総合\r\n"));

  // Text CP932 cannot hold is refused and the file stays as it was.
  const std::string before = ReadFile(file);
  SetLastError(0);
  EXPECT_FALSE(pel::WritePrivateProfileStringA(cp932, "番組", "Channel", "\xF0\x9F\x93\xBA", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(ReadFile(file), before);

  // Read as UTF-8 the same file is just bytes: the CP932 names do not match.
  EXPECT_EQ(GetPrivateProfileIntA("番組", "Channel", -1, file.c_str()), static_cast<UINT>(-1));
}

// The yen sign and the overline would be written as the bytes of '\' and '~': a CP932
// file refuses them in section, key and value, and stays as it was.
TEST_F(IniTest, Cp932FileRefusesTheYenSign) {
  const std::string original = Cp932("[番組]\r\nChannel=8\r\n");
  const std::string file = WriteFile("yen.ini", original);
  const pel::IniEncoding cp932 = pel::IniEncoding::Cp932;
  // The literal is split before B because B is a hexadecimal digit and would otherwise become part
  // of the escape.
  const std::string yen = "A\xC2\xA5" "B", overline = "x\xE2\x80\xBE";
  // Each row puts the refused character into one of the three arguments while the others are
  // acceptable, so every argument has to be checked separately.
  const std::string cases[][3] = {
      {yen, "Key", "v"}, {"番組", yen, "v"}, {"番組", "Channel", yen}, {"番組", "Channel", overline},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(pel::WritePrivateProfileStringA(cp932, c[0].c_str(), c[1].c_str(), c[2].c_str(), file.c_str()))
        << c[0] << " " << c[1] << " " << c[2];
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(ReadFile(file), original);
  }
  // A UTF-8 file holds them as they are.
  const std::string utf8 = PathOf("yen-utf8.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("S", yen.c_str(), overline.c_str(), utf8.c_str()));
  EXPECT_EQ(ReadFile(utf8), "[S]\n" + yen + "=" + overline + "\n");
}

TEST_F(IniTest, UnconvertibleCp932FileIsAnErrorAndIsNeverRewritten) {
  // 0x81 0x20: a lead byte followed by a byte that cannot trail it.
  const std::string original = "[S]\r\nK=1\r\nBad=\x81\x20\r\n";
  const std::string file = WriteFile("bad.ini", original);
  const pel::IniEncoding cp932 = pel::IniEncoding::Cp932;
  pel::CIniFile ini;
  // One bad line makes the whole load fail, although K above it is readable. Nothing of the file
  // is kept, so the section list is empty.
  EXPECT_EQ(ini.Load(file, cp932), HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_TRUE(ini.Sections().empty());
  char buf[16];
  SetLastError(0);
  // The default comes back as usual, but the last error names the conversion failure, which lets a
  // caller tell a damaged file from a missing key.
  EXPECT_EQ(pel::GetPrivateProfileStringA(cp932, "S", "K", "def", buf, sizeof buf, file.c_str()), 3u);
  EXPECT_STREQ(buf, "def");
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_FALSE(pel::WritePrivateProfileStringA(cp932, "S", "K", "2", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(ReadFile(file), original);
}

// Covers the object form: loading, lookups, many edits in one UpdateIniFile call, and saving. The
// edit callback's result decides whether the file is written.
TEST_F(IniTest, ParsedFormReadsAndWritesInBulk) {
  const std::string file = WriteFile("searchkey.ini", "[Key01]\nTitle=おまかせ 1\nEnable=1\n");
  pel::CIniFile ini;
  ASSERT_EQ(ini.Load(file), S_OK);
  EXPECT_EQ(ini.GetString("key01", "title", "x"), "おまかせ 1");
  EXPECT_EQ(ini.GetInt("Key01", "Enable", 0), 1u);
  EXPECT_TRUE(ini.HasKey("KEY01", "enable"));
  EXPECT_FALSE(ini.HasKey("Key01", "Tuner"));
  EXPECT_FALSE(ini.HasSection("Key02"));

  // One locked read-modify-write for many values.
  ASSERT_EQ(pel::UpdateIniFile(file, pel::IniEncoding::Utf8, [](pel::CIniFile& f) {
              // Key01 exists and gains Tuner after its own two keys; Key02 to Key10 are created,
              // which gives the ten sections counted below.
              for (int i = 1; i <= 10; ++i) {
                char section[8];
                std::snprintf(section, sizeof section, "Key%02d", i);
                HRESULT hr = f.Set(section, "Tuner", std::to_string(-i));
                if (FAILED(hr)) return hr;
              }
              return S_OK;
            }),
            S_OK);
  ASSERT_EQ(ini.Load(file), S_OK);
  EXPECT_EQ(ini.Sections().size(), 10u);
  EXPECT_EQ(ini.Keys("Key01"), (std::vector<std::string>{"Title", "Enable", "Tuner"}));
  EXPECT_EQ(static_cast<INT>(ini.GetInt("Key10", "Tuner", 0)), -10);

  // A failing edit writes nothing.
  const std::string before = ReadFile(file);
  EXPECT_EQ(pel::UpdateIniFile(file, pel::IniEncoding::Utf8,
                               [](pel::CIniFile& f) {
                                 // The edit itself succeeds and changes the object in memory; only
                                 // the E_FAIL returned after it keeps the change out of the file.
                                 EXPECT_EQ(f.Set("Key01", "Title", "changed"), S_OK);
                                 return E_FAIL;
                               }),
            E_FAIL);
  EXPECT_EQ(ReadFile(file), before);

  pel::CIniFile absent;
  // S_FALSE marks an absent file as different from a failure. The object stays usable and
  // remembers the path, which is why the later Save needs no argument and creates the file.
  EXPECT_EQ(absent.Load(PathOf("none.ini")), S_FALSE);
  EXPECT_EQ(absent.Set("A", "B", "C"), S_OK);
  EXPECT_EQ(absent.Save(), S_OK);
  EXPECT_EQ(ReadFile(PathOf("none.ini")), "[A]\nB=C\n");
}

// Parent and helper each add 40 keys to one section at the same time. A write reads the whole file
// and replaces it, so without a lock shared by both processes one would drop keys the other had
// just added, and fewer than 80 would remain.
TEST_F(IniTest, WritersInTwoProcessesLoseNothing) {
  const std::string file = PathOf("shared.ini");
  constexpr int kEach = 40;
  const std::string helper = std::string(PEL_HELPER_DIR) + "/ini_profile_writer";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string count = std::to_string(kEach);
    ::execl(helper.c_str(), helper.c_str(), file.c_str(), "child", count.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < kEach; ++i) {
    const std::string key = "parent" + std::to_string(i);
    ASSERT_TRUE(WritePrivateProfileStringA("Shared", key.c_str(), "1", file.c_str()));
  }
  // The child must have ended with code 0 before the file is counted. Code 127 would mean that the
  // helper could not be started.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  pel::CIniFile ini;
  ASSERT_EQ(ini.Load(file), S_OK);
  EXPECT_EQ(ini.Keys("Shared").size(), 2u * kEach);
}

}  // namespace

// Listing keys and sections takes one pass over the file: a table of 10^5 keys (and one
// of 10^5 sections) lists at once. The bound is loose and functional; a comparison of
// every name with every other takes tens of seconds here.
TEST_F(IniTest, LargeTablesListInOnePass) {
  constexpr int kCount = 100000;
  // The first text puts all keys into one section, the second has only headers, so the key list
  // and the section list are stressed separately.
  std::string keys = "[Table]\n", sections;
  for (int i = 0; i < kCount; ++i) {
    keys += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    sections += "[S" + std::to_string(i) + "]\n";
  }
  keys += "key0=again\n";  // a repeat in another case is listed once
  const auto start = std::chrono::steady_clock::now();
  pel::CIniFile ini;
  ASSERT_EQ(ini.Parse(keys), S_OK);
  const std::vector<std::string> names = ini.Keys("table");
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(names.front(), "Key0");
  // The repeated key0 is the last line of the text, yet the last name is Key99999: a repeat is
  // matched to its first position.
  EXPECT_EQ(names.back(), "Key99999");
  // Parsing again replaces the earlier contents; if [Table] were kept, the count would be one
  // higher.
  ASSERT_EQ(ini.Parse(sections), S_OK);
  EXPECT_EQ(ini.Sections().size(), static_cast<std::size_t>(kCount));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
