// RUVUR-EPG files: names, containers, body encoding, body header and records.
#include "common/epg_file.h"

#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ruvur {
namespace {

DWORD ReadBigEndian32(const BYTE* p) {
  return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
}

void WriteBigEndian32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// A run of ASCII digits read as decimal. The service's files are trusted to hold digits
// here; other bytes simply give an odd number, never a read out of bounds.
unsigned ReadDigits(const BYTE* p, std::size_t n) {
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10u + static_cast<unsigned>(p[i] - '0');
  return v;
}

void WriteDigits(BYTE* p, std::size_t n, unsigned v) {
  for (std::size_t i = n; i-- > 0;) {
    p[i] = static_cast<BYTE>('0' + v % 10u);
    v /= 10u;
  }
}

// YYMMDDhhmm (or YYMMDD when withTime is false) into a SYSTEMTIME, year 2000 + YY.
SYSTEMTIME ReadStamp(const BYTE* p, bool withTime) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(2000 + ReadDigits(p, 2));
  st.wMonth = static_cast<WORD>(ReadDigits(p + 2, 2));
  st.wDay = static_cast<WORD>(ReadDigits(p + 4, 2));
  if (withTime) {
    st.wHour = static_cast<WORD>(ReadDigits(p + 6, 2));
    st.wMinute = static_cast<WORD>(ReadDigits(p + 8, 2));
  }
  return st;
}

void WriteStamp(BYTE* p, const SYSTEMTIME& st, bool withTime) {
  WriteDigits(p, 2, st.wYear % 100u);
  WriteDigits(p + 2, 2, st.wMonth);
  WriteDigits(p + 4, 2, st.wDay);
  if (withTime) {
    WriteDigits(p + 6, 2, st.wHour);
    WriteDigits(p + 8, 2, st.wMinute);
  }
}

// A text of `length` CP932 bytes kept to at most `max` bytes: cut at a character boundary,
// so that a cut never leaves half of a two-byte character.
std::size_t BoundedCp932Length(const BYTE* text, std::size_t length, std::size_t max) {
  if (length <= max) return length;
  return pel::Cp932CutLength(std::string_view(reinterpret_cast<const char*>(text), length), max);
}

// Encoding 0: the bytes as they are; encoding 1: descramble, then inflate.
HRESULT DecodeBody(ByteSpan raw, int encoding, ByteArray& body, const EpgScrambleKey& key) {
  body.clear();
  if (encoding == 0) {
    body.assign(raw.data, raw.data + raw.size);
    return S_OK;
  }
  if (encoding != 1) return E_FAIL;
  ByteArray plain(raw.size);
  DescrambleEpgBody(raw, plain, key);
  return InflateEpgBody(plain, body) ? S_OK : E_FAIL;
}

ByteArray EncodeBody(ByteSpan body, int encoding, const EpgScrambleKey& key) {
  if (encoding == 0) return ByteArray(body.data, body.data + body.size);
  uLongf packedSize = compressBound(static_cast<uLong>(body.size));
  ByteArray packed(packedSize);
  if (compress2(packed.data(), &packedSize, body.data, static_cast<uLong>(body.size), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packedSize);
  ByteArray scrambled(packed.size());
  ScrambleEpgBody(packed, scrambled, key);
  return scrambled;
}

}  // namespace

// ---- names ----

const char* EpgKindExtension(BYTE kind) {
  switch (kind) {
    case kEpgKindProgram: return ".EPT";
    case kEpgKindExtText: return ".EP1";
    case kEpgKindThird: return ".EP2";
    default: return ".XXX";
  }
}

std::string MakeEpgFileName(USHORT stationCode, int date, BYTE kind) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d%04d%s", static_cast<int>(stationCode), date, EpgKindExtension(kind));
  return name;
}

BYTE EpgKindFromFileName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kEpgKindNone;
  const std::string_view ext = name.substr(dot);
  for (BYTE kind : {kEpgKindProgram, kEpgKindExtText, kEpgKindThird})
    if (pel::AsciiEqualNoCase(ext, EpgKindExtension(kind))) return kind;
  return kEpgKindNone;
}

bool MatchesEpgFilePattern(std::string_view name) {
  return name.size() == 12 && pel::AsciiEqualNoCase(name.substr(8, 3), ".EP");
}

bool ParseEpgFileName(std::string_view name, EpgFileName& parsed) {
  if (name.size() < 8) return false;
  const BYTE kind = EpgKindFromFileName(name);
  if (kind == kEpgKindNone) return false;
  unsigned n = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = n * 10u + static_cast<unsigned>(name[i] - '0');
  }
  parsed.stationCode = static_cast<USHORT>(n / 10000u);
  parsed.date = static_cast<USHORT>(n % 10000u);
  parsed.kind = kind;
  return true;
}

// ---- reading ----

HRESULT ReadEpgFile(const std::string& path, ByteArray& data, std::size_t maxSize) {
  data.clear();
  pel::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
  constexpr std::size_t kWindow = 64 * 1024;
  for (;;) {
    const std::size_t have = data.size();
    // One byte more than allowed tells an over-long file from one of exactly maxSize.
    const std::size_t want = std::min(kWindow, maxSize + 1 - have);
    data.resize(have + want);
    const ssize_t n = ::read(fd.Get(), data.data() + have, want);
    if (n < 0) {
      if (errno == EINTR) {
        data.resize(have);
        continue;
      }
      const HRESULT hr = HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
      data.clear();
      return hr;
    }
    data.resize(have + static_cast<std::size_t>(n));
    if (n == 0) return S_OK;
    if (data.size() > maxSize) {
      data.clear();
      return E_OUTOFMEMORY;
    }
  }
}

// ---- containers ----

HRESULT ReadEpgFileHeader(ByteSpan head, std::uint64_t fileLength, EpgFileInfo& info) {
  if (fileLength == 0 || head.data == nullptr) return E_INVALIDARG;
  if (fileLength < kEpgFileHeaderSize || head.size < kEpgFileHeaderSize) return E_FAIL;
  const BYTE* p = head.data;
  const BYTE kind = p[0] >> 4;
  if (kind != kEpgKindProgram && kind != kEpgKindExtText && kind != kEpgKindThird) return E_FAIL;
  if (ReadBigEndian32(p + 3) != fileLength - 34) return E_FAIL;
  const BYTE variant = p[34] & 0x0F;
  if (variant != 0 && variant != 1 && variant != 4) return E_FAIL;
  if (ReadBigEndian32(p + 35) != fileLength - kEpgFileHeaderSize) return E_FAIL;
  if ((p[34] >> 4) > 1) return E_FAIL;  // neither plain nor scrambled and compressed

  EpgFileInfo parsed{};
  parsed.stamp = ReadStamp(p + 19, true);
  parsed.stationCode = static_cast<WORD>(ReadDigits(p + 7, 4));
  parsed.number = static_cast<WORD>(ReadDigits(p + 15, 4));
  parsed.month = static_cast<BYTE>(ReadDigits(p + 11, 2));
  parsed.day = static_cast<BYTE>(ReadDigits(p + 13, 2));
  parsed.kind = kind;
  info = parsed;
  return S_OK;
}

HRESULT UnpackEpgFile(ByteSpan file, ByteArray& body, EpgFileInfo& info, const EpgScrambleKey& key) {
  if (file.size == 0 || file.data == nullptr) return E_INVALIDARG;
  const HRESULT hr = ReadEpgFileHeader(file, file.size, info);
  if (FAILED(hr)) return hr;
  const BYTE* p = file.data;
  return DecodeBody(ByteSpan(p + kEpgFileHeaderSize, file.size - kEpgFileHeaderSize), p[34] >> 4, body, key);
}

HRESULT ReadEpgFileHead(const std::string& path, std::size_t count, ByteArray& head, std::uint64_t& fileLength) {
  head.clear();
  fileLength = 0;
  pel::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
  if (!S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);  // no length to check against
  if (static_cast<std::uint64_t>(st.st_size) > kMaxEpgFileSize) return E_OUTOFMEMORY;
  head.resize(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(st.st_size)));
  std::size_t have = 0;
  while (have < head.size()) {
    const ssize_t n = ::read(fd.Get(), head.data() + have, head.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const HRESULT hr = HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
      head.clear();
      return hr;
    }
    if (n == 0) break;  // cut while being read
    have += static_cast<std::size_t>(n);
  }
  head.resize(have);
  fileLength = static_cast<std::uint64_t>(st.st_size);
  return S_OK;
}

HRESULT UnpackEpgTable(ByteSpan file, ByteArray& body, BYTE& kind, const EpgScrambleKey& key) {
  if (file.size == 0 || file.data == nullptr) return E_INVALIDARG;
  if (file.size < kEpgTableHeaderSize) return E_FAIL;
  const BYTE* p = file.data;
  const BYTE k = p[0] >> 4;
  if (k != 4 && k != 5 && k != 6) return E_FAIL;
  if (ReadBigEndian32(p + 3) != file.size - 8) return E_FAIL;
  const BYTE variant = p[8] & 0x0F;
  if (variant != 5 && variant != 6 && variant != 7) return E_FAIL;
  if (ReadBigEndian32(p + 9) != file.size - kEpgTableHeaderSize) return E_FAIL;
  kind = k;
  return DecodeBody(ByteSpan(p + kEpgTableHeaderSize, file.size - kEpgTableHeaderSize), p[8] >> 4, body, key);
}

// Blocks of 256 bytes, each starting from the reset state; the state advances with the
// scrambled byte.
void DescrambleEpgBody(ByteSpan in, ByteArray& out, const EpgScrambleKey& key) {
  const std::size_t n = std::min(in.size, out.size());
  WORD state = key.reset;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 256 == 0) state = key.reset;
    const BYTE b = in.data[i];
    out[i] = static_cast<BYTE>(b ^ (state >> 8));
    state = static_cast<WORD>(state + b + key.increment);
  }
}

void ScrambleEpgBody(ByteSpan in, ByteArray& out, const EpgScrambleKey& key) {
  const std::size_t n = std::min(in.size, out.size());
  WORD state = key.reset;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 256 == 0) state = key.reset;
    const BYTE s = static_cast<BYTE>(in.data[i] ^ (state >> 8));
    out[i] = s;
    state = static_cast<WORD>(state + s + key.increment);
  }
}

bool InflateEpgBody(ByteSpan in, ByteArray& out) {
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(in.data);
  zs.avail_in = static_cast<uInt>(in.size);
  if (inflateInit(&zs) != Z_OK) return false;
  bool ok = true;
  for (std::size_t round = 0; round < kEpgMaxInflateRounds; ++round) {
    BYTE window[kEpgInflateWindow];
    zs.next_out = window;
    zs.avail_out = sizeof window;
    const int ret = inflate(&zs, Z_SYNC_FLUSH);
    if (ret != Z_OK && ret != Z_STREAM_END) {
      ok = false;
      break;
    }
    const std::size_t produced = sizeof window - zs.avail_out;
    out.insert(out.end(), window, window + produced);
    if (ret == Z_STREAM_END) break;
    if (produced < sizeof window) {
      // The input ran out before the stream's end: a cut body is not a good body.
      ok = false;
      break;
    }
  }
  inflateEnd(&zs);
  return ok;
}

// ---- body ----

const BYTE* ParseEpgBodyHeader(const BYTE* body, std::size_t size, EpgBodyHeader& header) {
  if (body == nullptr || size < kEpgMinBodySize) return nullptr;
  const std::size_t h = body[0];
  if (h < 3 || h > size) return nullptr;
  EpgBodyHeader parsed{};
  parsed.headerLength = h;
  parsed.stationCode = static_cast<USHORT>(ReadDigits(body + 1, 4));
  parsed.date = ReadStamp(body + 5, false);
  const std::size_t nameLength = BoundedCp932Length(body + 12, std::min<std::size_t>(body[11], size - 12),
                                                    kEpgStationNameMax);
  std::memcpy(parsed.stationName, body + 12, nameLength);
  parsed.stationName[nameLength] = '\0';
  parsed.number = static_cast<USHORT>(ReadDigits(body + 32, 4));
  parsed.editTime = ReadStamp(body + 36, true);
  parsed.areaLength = (std::size_t{body[h - 3]} << 16) | (std::size_t{body[h - 2]} << 8) | body[h - 1];
  header = parsed;
  return body + h;
}

void EpgRecordArea(const BYTE* body, std::size_t size, const EpgBodyHeader& header, const BYTE*& begin,
                   const BYTE*& end) {
  const std::size_t h = std::min(header.headerLength, size);
  begin = body + h;
  end = body + h + std::min(header.areaLength, size - h);
}

ULONGLONG ReadEpgProgramId(const BYTE* six) {
  ULONGLONG v = 0;
  for (int i = 5; i >= 0; --i) v = (v << 8) | six[i];
  return v;
}

const BYTE* ParseEpgProgramRecord(const BYTE* record, const BYTE* end, EpgProgramRecord& parsed) {
  if (record == nullptr || end - record < 28) return nullptr;
  const std::size_t l = record[0];
  if (l < 28 || static_cast<std::size_t>(end - record) < l) return nullptr;
  parsed.startHour = static_cast<BYTE>(ReadDigits(record + 1, 2));
  parsed.startMinute = static_cast<BYTE>(ReadDigits(record + 3, 2));
  parsed.startSecond = static_cast<BYTE>(ReadDigits(record + 5, 2));
  parsed.endHour = static_cast<BYTE>(ReadDigits(record + 7, 2));
  parsed.endMinute = static_cast<BYTE>(ReadDigits(record + 9, 2));
  parsed.endSecond = static_cast<BYTE>(ReadDigits(record + 11, 2));
  parsed.programId1 = ReadEpgProgramId(record + 13);
  parsed.programId2 = ReadEpgProgramId(record + 19);
  parsed.genreCode[0] = static_cast<char>(record[25]);
  parsed.genreCode[1] = static_cast<char>(record[26]);
  parsed.genreCode[2] = '\0';
  parsed.scrambleFlag = record[27] & 0x03;
  parsed.extensionFlag = (record[27] >> 2) & 0x03;
  return record + l;
}

std::string TakeEpgRecordText(const BYTE* text, const BYTE* end, std::size_t maxText, const BYTE*& next) {
  const std::size_t avail = text < end ? static_cast<std::size_t>(end - text) : 0;
  const BYTE* nl = avail > 0 ? static_cast<const BYTE*>(std::memchr(text, '\n', avail)) : nullptr;
  // An over-long text is cut at maxText bytes; the next record still starts after its '\n',
  // so one long text loses only its own tail.
  const std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - text) : avail;
  next = nl != nullptr ? nl + 1 : text + avail;
  return std::string(reinterpret_cast<const char*>(text), BoundedCp932Length(text, length, maxText));
}

namespace {
// The start of the line after the one that starts at p, or end.
const BYTE* NextLine(const BYTE* p, const BYTE* end) {
  const BYTE* nl = p < end ? static_cast<const BYTE*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) : nullptr;
  return nl != nullptr ? nl + 1 : end;
}
}  // namespace

std::vector<EpgProgramRecord> WalkEpgProgramRecords(const BYTE* begin, const BYTE* end, std::size_t* skipped) {
  std::vector<EpgProgramRecord> records;
  std::size_t passed = 0;
  const BYTE* p = begin;
  while (p != nullptr && p < end) {
    EpgProgramRecord record;
    const BYTE* text = ParseEpgProgramRecord(p, end, record);
    if (text == nullptr) {
      // A damaged fixed part: pass over its line and go on with the next record.
      const BYTE* next = NextLine(p, end);
      passed += static_cast<std::size_t>(next - p);
      p = next;
      continue;
    }
    record.text = TakeEpgRecordText(text, end, kEpgMaxProgramText, p);
    records.push_back(std::move(record));
  }
  if (skipped != nullptr) *skipped = passed;
  return records;
}

std::vector<EpgExtText> WalkEpgExtRecords(const BYTE* begin, const BYTE* end, std::size_t* skipped) {
  std::vector<EpgExtText> texts;
  const BYTE* p = begin;
  while (p != nullptr && end - p >= 9) {
    EpgExtText t;
    t.programId = ReadEpgProgramId(p);
    t.text = TakeEpgRecordText(p + 9, end, kEpgMaxExtText, p);
    texts.push_back(std::move(t));
  }
  if (skipped != nullptr) *skipped = p != nullptr && p < end ? static_cast<std::size_t>(end - p) : 0;
  return texts;
}

std::vector<GenreTableEntry> ParseGenreTable(ByteSpan body) {
  std::vector<GenreTableEntry> entries;
  if (body.data == nullptr) return entries;
  const BYTE* p = body.data;
  const BYTE* end = body.data + body.size;
  // One entry per '\n': the first two bytes of the line are the pair, the rest of the line
  // is the name, of which at most 28 bytes are kept. A line shorter than its pair (an
  // empty line) gives an entry that matches no code. Bytes after the last '\n' are no line.
  while (p < end) {
    const BYTE* nl = static_cast<const BYTE*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) break;
    const std::size_t length = static_cast<std::size_t>(nl - p);
    GenreTableEntry e;
    if (length >= 1) e.code[0] = static_cast<char>(p[0]);
    if (length >= 2) {
      e.code[1] = static_cast<char>(p[1]);
      e.name.assign(reinterpret_cast<const char*>(p + 2), BoundedCp932Length(p + 2, length - 2, kEpgGenreNameMax));
    }
    entries.push_back(std::move(e));
    p = nl + 1;
  }
  return entries;
}

// ---- writer ----

ByteArray BuildEpgFile(const EpgFileInfo& info, ByteSpan body, int encoding, const EpgScrambleKey& key) {
  const ByteArray encoded = EncodeBody(body, encoding, key);
  ByteArray file(kEpgFileHeaderSize + encoded.size(), 0);
  BYTE* p = file.data();
  p[0] = static_cast<BYTE>(info.kind << 4);
  WriteBigEndian32(p + 3, static_cast<DWORD>(file.size() - 34));
  WriteDigits(p + 7, 4, info.stationCode);
  WriteDigits(p + 11, 2, info.month);
  WriteDigits(p + 13, 2, info.day);
  WriteDigits(p + 15, 4, info.number);
  WriteStamp(p + 19, info.stamp, true);
  p[34] = static_cast<BYTE>((encoding << 4) | 1);
  WriteBigEndian32(p + 35, static_cast<DWORD>(encoded.size()));
  std::copy(encoded.begin(), encoded.end(), file.begin() + kEpgFileHeaderSize);
  return file;
}

ByteArray BuildEpgTable(BYTE kind, ByteSpan body, int encoding, const EpgScrambleKey& key) {
  const ByteArray encoded = EncodeBody(body, encoding, key);
  ByteArray file(kEpgTableHeaderSize + encoded.size(), 0);
  BYTE* p = file.data();
  p[0] = static_cast<BYTE>(kind << 4);
  WriteBigEndian32(p + 3, static_cast<DWORD>(file.size() - 8));
  p[8] = static_cast<BYTE>((encoding << 4) | 5);
  WriteBigEndian32(p + 9, static_cast<DWORD>(encoded.size()));
  std::copy(encoded.begin(), encoded.end(), file.begin() + kEpgTableHeaderSize);
  return file;
}

ByteArray BuildEpgBody(const EpgBodyHeader& header, ByteSpan recordArea) {
  constexpr std::size_t h = 49;
  ByteArray body(h + recordArea.size, 0);
  BYTE* p = body.data();
  p[0] = h;
  WriteDigits(p + 1, 4, header.stationCode);
  WriteStamp(p + 5, header.date, false);
  const std::size_t nameLength = std::min(std::strlen(header.stationName), kEpgStationNameMax);
  p[11] = static_cast<BYTE>(nameLength);
  std::memcpy(p + 12, header.stationName, nameLength);
  WriteDigits(p + 32, 4, header.number);
  WriteStamp(p + 36, header.editTime, true);
  p[h - 3] = static_cast<BYTE>(recordArea.size >> 16);
  p[h - 2] = static_cast<BYTE>(recordArea.size >> 8);
  p[h - 1] = static_cast<BYTE>(recordArea.size);
  if (recordArea.size > 0) std::memcpy(body.data() + h, recordArea.data, recordArea.size);
  return body;
}

namespace {
void AppendProgramId(ByteArray& area, ULONGLONG id) {
  for (int i = 0; i < 6; ++i) area.push_back(static_cast<BYTE>(id >> (8 * i)));
}
void AppendTwoDigits(ByteArray& area, unsigned v) {
  area.push_back(static_cast<BYTE>('0' + (v / 10u) % 10u));
  area.push_back(static_cast<BYTE>('0' + v % 10u));
}
}  // namespace

void AppendEpgProgramRecord(ByteArray& area, const EpgProgramRecord& r) {
  area.push_back(28);
  for (unsigned v : {r.startHour, r.startMinute, r.startSecond, r.endHour, r.endMinute, r.endSecond})
    AppendTwoDigits(area, v);
  AppendProgramId(area, r.programId1);
  AppendProgramId(area, r.programId2);
  area.push_back(static_cast<BYTE>(r.genreCode[0]));
  area.push_back(static_cast<BYTE>(r.genreCode[1]));
  area.push_back(static_cast<BYTE>((r.scrambleFlag & 3) | ((r.extensionFlag & 3) << 2)));
  area.insert(area.end(), r.text.begin(), r.text.end());
  area.push_back('\n');
}

void AppendEpgExtRecord(ByteArray& area, ULONGLONG programId, std::string_view text) {
  AppendProgramId(area, programId);
  area.insert(area.end(), 3, BYTE{0});
  area.insert(area.end(), text.begin(), text.end());
  area.push_back('\n');
}

ByteArray BuildGenreTable(const std::vector<GenreTableEntry>& entries) {
  ByteArray body;
  for (const GenreTableEntry& e : entries) {
    body.push_back(static_cast<BYTE>(e.code[0]));
    body.push_back(static_cast<BYTE>(e.code[1]));
    body.insert(body.end(), e.name.begin(), e.name.end());
    body.push_back('\n');
  }
  return body;
}

}  // namespace ruvur
