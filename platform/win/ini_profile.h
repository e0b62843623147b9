// INI profile files: the GetPrivateProfile* / WritePrivateProfile* calls with the results
// callers of the Windows functions rely on, and the parsed form CIniFile behind them.
//
// Names and values are UTF-8 in and out. The file's own encoding is the caller's choice:
// the plain A functions read and write UTF-8 files; the overloads in pel:: that take an
// IniEncoding first also handle CP932 files (the earlier version's per-recording files,
// files that outside programs write). A CP932 file holding bytes that do not convert is
// an error: reads see it as unreadable (default results, last error
// ERROR_NO_UNICODE_TRANSLATION) and writes leave it untouched.
//
// Reading rules (the same everywhere):
//   - lines end in LF or CR LF; a UTF-8 byte-order mark at the start is skipped;
//   - "[name]" starts a section (blanks around the name are dropped; without the ']' the
//     name runs to the end of the line); lines before the first section belong to none;
//   - "key=value" is an entry; key and value lose their leading and trailing blanks, and
//     a read value loses one pair of matching surrounding quotes ('...' or "...");
//   - a line without '=' inside a section is a key with an empty value;
//   - lines whose first non-blank character is ';' are comments;
//   - section and key names compare without regard to ASCII letter case; a section that
//     appears twice is read as one (the first entry of a key wins).
//
// Writing keeps every other line as it stands (bytes, comments, order, unknown lines,
// line endings) and replaces the file atomically: a temporary file in the same folder,
// fsync, rename. Writers of one folder are serialised with an advisory lock on the folder,
// so two processes updating INI files there never lose each other's changes. Names or
// values that cannot be written as one line (line breaks, NUL, '=' in a key, ']' in a
// section name) are refused instead of being written into the file.
//
// Every profile call reads and parses the file anew (nothing is cached, so a change by
// another process is seen at once); code that reads many values of one table loads a
// CIniFile once and asks it.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

enum class IniEncoding { Utf8, Cp932 };

// The profile-integer rule of GetPrivateProfileInt on a value text: leading blanks, an
// optional sign, then decimal digits up to the first non-digit, or hexadecimal digits
// after "0x"/"0X". A text with no digits gives 0. The value wraps modulo 2^32 as a
// 32-bit accumulator does; negative numbers come back as their two's complement.
UINT ParseProfileInt(std::string_view text);

class CIniFile {
 public:
  CIniFile() = default;

  // Reads a file (a path with '\' separators is accepted). S_OK; S_FALSE when the file
  // does not exist (the contents are then empty and Save creates it); an HRESULT of the
  // Win32 error otherwise (ERROR_NO_UNICODE_TRANSLATION for a CP932 file that does not
  // convert, ERROR_ACCESS_DENIED, ...). On failure the object is left empty.
  HRESULT Load(std::string_view path, IniEncoding encoding = IniEncoding::Utf8);

  // Takes the bytes of a file as they would be read from disk.
  HRESULT Parse(std::string_view bytes, IniEncoding encoding = IniEncoding::Utf8);

  // The file's bytes: untouched lines as read, changed and new lines in the encoding.
  HRESULT Serialize(std::string& bytes) const;

  // Writes to the path of Load (Save) or to another path (SaveAs), replacing the file
  // atomically. E_UNEXPECTED for Save without a path.
  HRESULT Save() const;
  HRESULT SaveAs(std::string_view path) const;

  const std::string& Path() const { return path_; }
  IniEncoding Encoding() const { return encoding_; }

  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;

  // The value as GetPrivateProfileString reads it (trimmed, one pair of quotes removed);
  // nullopt when the section or key is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  // GetPrivateProfileInt: the default when the key is missing or its value empty.
  UINT GetInt(std::string_view section, std::string_view key, INT def) const;

  // Section names, each once, in file order.
  std::vector<std::string> Sections() const;
  // Key names of a section, each once, in file order.
  std::vector<std::string> Keys(std::string_view section) const;
  // The entries of a section as GetPrivateProfileSection gives them: "key=value" with
  // key and value trimmed (quotes kept), or the key alone for a line without '='.
  std::vector<std::string> SectionLines(std::string_view section) const;

  // Sets a value: replaces the first entry of the key, or adds the key at the end of the
  // section, or adds the section at the end of the file. E_INVALIDARG for names or
  // values that cannot be written as one line; HRESULT_FROM_WIN32(
  // ERROR_NO_UNICODE_TRANSLATION) when a CP932 file cannot hold the text.
  HRESULT Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every entry of the key; true when one was there.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes every copy of the section with its lines; true when one was there.
  bool DeleteSection(std::string_view section);

 private:
  enum class Kind : std::uint8_t { Other, Blank, Comment, Section, Entry };
  // One line of the file, as offsets: parsing a large table allocates nothing per line.
  struct Line {
    std::uint32_t rawAt = 0, rawLength = 0;    // CP932 files: the bytes as read, in raw_
    std::uint32_t textAt = 0, textLength = 0;  // the UTF-8 text, in text_ or edits_[edit]
    std::int32_t edit = -1;                    // a changed or new line: its text in edits_
    std::uint32_t nameAt = 0, nameLength = 0;  // section name or key (trimmed), in the text
    std::uint32_t valueAt = 0, valueLength = 0;  // trimmed value of an entry, in the text
    const char* eol = "";  // "\r\n", "\n", or "" for a last line without a break
    Kind kind = Kind::Other;
    bool hasEquals = false;
  };
  struct Range {
    std::size_t header;  // index of the "[...]" line
    std::size_t end;     // one past the section's last line
  };

  static void Classify(std::string_view text, Line& line);
  Line NewLine(std::string text, const char* eol);
  std::string_view TextOf(const Line& line) const;
  std::string_view NameOf(const Line& line) const { return TextOf(line).substr(line.nameAt, line.nameLength); }
  std::string_view ValueOf(const Line& line) const { return TextOf(line).substr(line.valueAt, line.valueLength); }
  std::vector<Range> FindSections(std::string_view section) const;
  const char* NewLineEnding() const;
  HRESULT CheckEncodable(std::string_view text) const;

  std::string path_;
  IniEncoding encoding_ = IniEncoding::Utf8;
  bool bom_ = false;
  std::string raw_;   // the bytes read (kept for CP932 files, whose text is converted)
  std::string text_;  // the file's text in UTF-8
  std::vector<std::string> edits_;
  std::vector<Line> lines_;
};

// Reads the file, lets edit change it, and writes it back atomically, all under the lock
// of its folder. A file that does not exist starts empty and is created. When edit fails
// or returns S_FALSE (nothing to write), the file is not written. A file that cannot be
// read is never overwritten.
HRESULT UpdateIniFile(std::string_view path, IniEncoding encoding,
                      const std::function<HRESULT(CIniFile&)>& edit);

// The profile calls on a file of the given encoding (see the global A functions below).
// Buffer sizes count bytes of the UTF-8 result; a caller that bounds a text in bytes of
// the ANSI code page cuts the result with CutToCp932Bytes (codepage.h).
DWORD GetPrivateProfileStringA(IniEncoding encoding, LPCSTR section, LPCSTR key, LPCSTR def,
                               LPSTR buffer, DWORD size, LPCSTR file);
UINT GetPrivateProfileIntA(IniEncoding encoding, LPCSTR section, LPCSTR key, INT def, LPCSTR file);
DWORD GetPrivateProfileSectionA(IniEncoding encoding, LPCSTR section, LPSTR buffer, DWORD size,
                                LPCSTR file);
DWORD GetPrivateProfileSectionNamesA(IniEncoding encoding, LPSTR buffer, DWORD size, LPCSTR file);
BOOL WritePrivateProfileStringA(IniEncoding encoding, LPCSTR section, LPCSTR key, LPCSTR value,
                                LPCSTR file);

}  // namespace pel

// The Windows profile calls on UTF-8 files.
//
// GetPrivateProfileStringA: with a section and a key, copies the value, or the default
// (nullptr means "", trailing blanks dropped) when the file, section or key is missing,
// and returns its length; a value that does not fit is cut (never inside a UTF-8
// character, the rest of the buffer zeroed) and the result is size - 1. With section
// nullptr it lists the section names, with key nullptr the section's keys: each name ends
// in NUL and the list in a second NUL; the result counts the bytes without the last NUL;
// a list that does not fit is cut with two NULs at the end of the buffer and the result
// is size - 2. The last error is ERROR_FILE_NOT_FOUND when the default was used.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size,
                               LPCSTR file);
// The profile-integer rule on the value; the default when the key is missing or empty.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT def, LPCSTR file);
// The section's entries as a double-NUL-terminated list (pel::CIniFile::SectionLines),
// with the list results of GetPrivateProfileStringA.
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);
// The section names as a double-NUL-terminated list.
DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file);
// Sets a value; key nullptr deletes the section, value nullptr deletes the key. FALSE
// with the last error set on failure (ERROR_INVALID_PARAMETER for text that cannot be
// written as one line).
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
