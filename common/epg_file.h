// RUVUR-EPG data files as they lie in the EPG cache folder: file names, the programme
// file and table file containers, the body encoding (descramble, then zlib inflation),
// the body header, the programme and long-text records and the genre code table.
//
// Every multi-byte binary number in these files is big-endian unless noted; numbers
// written as ASCII digits are decimal; texts are CP932 bytes. Every length read from a
// file is checked against the bytes that are there.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvur {

using ByteArray = std::vector<BYTE>;

// A byte buffer: a pointer and a length, owned elsewhere.
struct ByteSpan {
  const BYTE* data = nullptr;
  std::size_t size = 0;
  ByteSpan() = default;
  ByteSpan(const BYTE* d, std::size_t n) : data(d), size(n) {}
  ByteSpan(const ByteArray& a) : data(a.data()), size(a.size()) {}  // NOLINT
};

// Programme file kinds (the high nibble of the container's first byte).
inline constexpr BYTE kEpgKindProgram = 0;   // .EPT
inline constexpr BYTE kEpgKindExtText = 7;   // .EP1
inline constexpr BYTE kEpgKindThird = 8;     // .EP2
inline constexpr BYTE kEpgKindAny = 255;     // any of the three, in a store lookup
inline constexpr BYTE kEpgKindNone = 0xFF;   // a name that is no programme file

inline constexpr std::size_t kEpgFileHeaderSize = 58;
inline constexpr std::size_t kEpgTableHeaderSize = 32;
inline constexpr std::size_t kEpgMinBodySize = 46;  // shorter bodies are not parsed
inline constexpr std::size_t kEpgMaxInflateRounds = 1024;
inline constexpr std::size_t kEpgInflateWindow = 1024;
inline constexpr std::size_t kEpgMaxProgramText = 1023;
inline constexpr std::size_t kEpgMaxExtText = 1014;
inline constexpr std::size_t kEpgStationNameMax = 20;
inline constexpr std::size_t kEpgGenreNameMax = 28;

inline constexpr const char kGenreTableName[] = "KC000001.KCT";
inline constexpr const char kTctTableName[] = "ZZZZZZZZ.TCT";
inline constexpr const char kMttTableName[] = "MA000001.MTT";

// The two constants of the descramble step. They are a key of the service's format and
// so a setting (see epg_settings.h); the defaults are used when none is set.
struct EpgScrambleKey {
  WORD reset = 0x5A3C;
  WORD increment = 0x9E37;
};

// The record that unpacking a programme file gives beside the body. Its 24-byte layout
// is handed to the guide control as six DWORDs, so it must stay exactly this.
#pragma pack(push, 1)
struct EpgFileInfo {
  SYSTEMTIME stamp;     // container time stamp (year 2000 + YY)
  WORD stationCode;
  WORD number;          // carried, not interpreted
  BYTE month;           // programme day
  BYTE day;
  BYTE kind;            // 0, 7 or 8
  BYTE reserved;        // 0
};
#pragma pack(pop)
static_assert(sizeof(EpgFileInfo) == 24, "EpgFileInfo is six DWORDs");

// The parsed body header of a programme file.
struct EpgBodyHeader {
  USHORT stationCode = 0;
  USHORT number = 0;
  SYSTEMTIME date{};      // year, month, day
  SYSTEMTIME editTime{};  // year, month, day, hour, minute
  char stationName[kEpgStationNameMax + 1] = {};
  std::size_t headerLength = 0;  // H: the record area starts here
  std::size_t areaLength = 0;    // stated length of the record area
};

// A parsed programme record.
struct EpgProgramRecord {
  char genreCode[3] = {};
  BYTE scrambleFlag = 0;   // 0-3; 2 means set
  BYTE extensionFlag = 0;  // 0-3; 2 means set
  ULONGLONG programId1 = 0;
  ULONGLONG programId2 = 0;
  BYTE startHour = 0, startMinute = 0, startSecond = 0;
  BYTE endHour = 0, endMinute = 0, endSecond = 0;
  std::string text;     // CP932 bytes as read
  std::string extText;  // CP932 bytes from the .EP1 file, empty when none
};

// One genre table line.
struct GenreTableEntry {
  char code[2] = {};
  std::string name;  // CP932, at most 28 bytes
};

// ---- names ----

// The extension (with the dot) of a kind: ".EPT", ".EP1", ".EP2", or ".XXX" for others.
const char* EpgKindExtension(BYTE kind);
// "%04d%04d" of (station code, date) and the kind's extension.
std::string MakeEpgFileName(USHORT stationCode, int date, BYTE kind);
// The kind of a file name's extension, compared without regard to case; kEpgKindNone when
// the name is no programme file.
BYTE EpgKindFromFileName(std::string_view name);
// A programme file name read back: eight leading decimal digits, a dot and a known
// extension. N / 10000 is the station code, N mod 10000 the date.
struct EpgFileName {
  USHORT stationCode = 0;
  USHORT date = 0;  // month * 100 + day
  BYTE kind = kEpgKindNone;
};
bool ParseEpgFileName(std::string_view name, EpgFileName& parsed);
// True when the name matches "????????.EP?" (any case): eight characters, ".EP" and one.
bool MatchesEpgFilePattern(std::string_view name);

// ---- reading ----

// No file of the service comes near this; anything larger is refused.
inline constexpr std::size_t kMaxEpgFileSize = 64u * 1024u * 1024u;
// Reads a whole file through a bounded window, so that a file that is not regular (a
// device, a pipe) or one that grows while it is read never takes more than maxSize bytes:
// S_OK, the Win32 error of the open or read as HRESULT, or E_OUTOFMEMORY when the file
// holds more than maxSize bytes. data is empty on failure.
HRESULT ReadEpgFile(const std::string& path, ByteArray& data, std::size_t maxSize = kMaxEpgFileSize);

// ---- containers and body encoding ----

HRESULT UnpackEpgFile(ByteSpan file, ByteArray& body, EpgFileInfo& info, const EpgScrambleKey& key = {});
// The container checks of UnpackEpgFile on the first 58 bytes of a programme file of
// fileLength bytes, and info from its fields, without reading or decoding the body:
// E_INVALIDARG for an empty file, E_FAIL for a failed check or an unknown encoding.
HRESULT ReadEpgFileHeader(ByteSpan head, std::uint64_t fileLength, EpgFileInfo& info);
// The first `count` bytes of a regular file and the file's length; the Win32 error as
// HRESULT when it cannot be read, E_OUTOFMEMORY when it is larger than any EPG file.
HRESULT ReadEpgFileHead(const std::string& path, std::size_t count, ByteArray& head, std::uint64_t& fileLength);
HRESULT UnpackEpgTable(ByteSpan file, ByteArray& body, BYTE& kind, const EpgScrambleKey& key = {});

// out must already have the length of in.
void DescrambleEpgBody(ByteSpan in, ByteArray& out, const EpgScrambleKey& key = {});
// The inverse step, used by the writer: out must have the length of in.
void ScrambleEpgBody(ByteSpan in, ByteArray& out, const EpgScrambleKey& key = {});
// Appends the inflated bytes to out; at most 1 MiB of output is taken.
bool InflateEpgBody(ByteSpan in, ByteArray& out);

// ---- body ----

// Reads the header of a body of `size` bytes; returns the record area (body + H), or null
// for a null body or one too short for its header. Strings are copied bounded.
const BYTE* ParseEpgBodyHeader(const BYTE* body, std::size_t size, EpgBodyHeader& header);
// The record area [begin, end) of a parsed body: from H for the stated length, but never
// beyond the body.
void EpgRecordArea(const BYTE* body, std::size_t size, const EpgBodyHeader& header, const BYTE*& begin,
                   const BYTE*& end);

// Reads one programme record starting at record, with end the end of the record area.
// Returns the position of its text (record + L), or null when the fixed part does not fit.
const BYTE* ParseEpgProgramRecord(const BYTE* record, const BYTE* end, EpgProgramRecord& parsed);
// Takes the text of a record from text (bounded by end): the bytes up to the next '\n',
// at most maxText of them. next receives the start of the next record, just after that
// '\n' however far it is, or end when the area holds no more '\n'.
std::string TakeEpgRecordText(const BYTE* text, const BYTE* end, std::size_t maxText, const BYTE*& next);

// The record walk over the record area [begin, end) of a kind-0 body: each record with its
// text of at most 1023 bytes; the walk goes on after the record's '\n'. A record whose
// fixed part is damaged (L below 28, or beyond the area) is skipped up to its next '\n'
// and the walk goes on; skipped (when given) receives the number of bytes passed over.
std::vector<EpgProgramRecord> WalkEpgProgramRecords(const BYTE* begin, const BYTE* end,
                                                    std::size_t* skipped = nullptr);
// The same over the record area of a kind-7 body: programme id and long text of at most
// 1014 bytes per record. A last piece too short for the id and its 3 bytes is passed over.
struct EpgExtText {
  ULONGLONG programId = 0;
  std::string text;  // CP932 bytes as read
};
std::vector<EpgExtText> WalkEpgExtRecords(const BYTE* begin, const BYTE* end, std::size_t* skipped = nullptr);

// 48-bit little-endian unsigned value of six bytes.
ULONGLONG ReadEpgProgramId(const BYTE* six);

// The genre table's lines: as many as the body has '\n'. Each line is its pair and a name,
// the rest of the line with at most 28 bytes kept.
std::vector<GenreTableEntry> ParseGenreTable(ByteSpan body);

// ---- writer (for the tools, the tests and the benchmark) ----

// A programme file: the container around a body, encoded (0 plain, 1 scrambled and
// compressed). Fields of info give the header's digits.
ByteArray BuildEpgFile(const EpgFileInfo& info, ByteSpan body, int encoding, const EpgScrambleKey& key = {});
// A table file of kind 4, 5 or 6 around a body.
ByteArray BuildEpgTable(BYTE kind, ByteSpan body, int encoding, const EpgScrambleKey& key = {});
// A body: the header (H = 49: 46 fixed bytes and the 3-byte area length) and the record area.
ByteArray BuildEpgBody(const EpgBodyHeader& header, ByteSpan recordArea);
// One programme record (L = 28) with its text and '\n'.
void AppendEpgProgramRecord(ByteArray& area, const EpgProgramRecord& record);
// One long-text record with its text and '\n'.
void AppendEpgExtRecord(ByteArray& area, ULONGLONG programId, std::string_view text);
// Genre table body from entries.
ByteArray BuildGenreTable(const std::vector<GenreTableEntry>& entries);

}  // namespace ruvur
