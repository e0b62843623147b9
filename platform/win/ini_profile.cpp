#include "platform/win/ini_profile.h"

#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pel {
namespace {

// INI files are small; anything larger is not one and is refused rather than read whole.
constexpr std::size_t kMaxIniFileSize = 32u * 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) { return AsciiEqualNoCase(a, b); }

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// The longest prefix of at most max bytes that does not end inside a UTF-8 character.
std::size_t Utf8CutLength(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  auto isCont = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  std::size_t i = max;
  for (int k = 0; k < 3 && i > 0 && isCont(i); ++k) --i;
  if (!isCont(i) && i + Utf8CharLength(static_cast<unsigned char>(s[i])) > max) return i;
  return max;
}

DWORD CopyValue(std::string_view text, char* buffer, DWORD size) {
  if (size == 0) return 0;
  if (text.size() < size) {
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<DWORD>(text.size());
  }
  const std::size_t n = Utf8CutLength(text, size - 1);
  if (n != 0) std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, 0, size - n);
  return size - 1;
}

DWORD CopyList(const std::vector<std::string>& items, char* buffer, DWORD size) {
  if (size == 0) return 0;
  std::size_t total = 0;
  for (const auto& s : items) total += s.size() + 1;
  if (total + 1 <= size) {
    char* p = buffer;
    for (const auto& s : items) {
      std::memcpy(p, s.data(), s.size());
      p += s.size();
      *p++ = '\0';
    }
    *p = '\0';
    if (items.empty() && size >= 2) buffer[1] = '\0';
    return static_cast<DWORD>(total);
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  // Cut: as much of the list as fits in size - 2 bytes, then two terminators.
  const std::size_t avail = size - 2;
  std::size_t used = 0;
  for (const auto& s : items) {
    if (used + s.size() + 1 <= avail) {
      std::memcpy(buffer + used, s.data(), s.size());
      used += s.size();
      buffer[used++] = '\0';
      continue;
    }
    const std::size_t n = Utf8CutLength(s, avail - used);
    std::memcpy(buffer + used, s.data(), n);
    used += n;
    break;
  }
  std::memset(buffer + used, 0, size - used);
  return size - 2;
}

HRESULT LastErrorResult(DWORD error) { return HRESULT_FROM_WIN32(error); }

HRESULT ReadWholeFile(const std::string& path, std::string& bytes, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return S_FALSE;
    }
    return LastErrorResult(Win32ErrorFromErrno(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    return LastErrorResult(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxIniFileSize) {
    ::close(fd);
    return LastErrorResult(ERROR_NOT_ENOUGH_MEMORY);
  }
  std::string data;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return LastErrorResult(Win32ErrorFromErrno(err));
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > kMaxIniFileSize) {
      ::close(fd);
      return LastErrorResult(ERROR_NOT_ENOUGH_MEMORY);
    }
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  bytes.swap(data);
  return S_OK;
}

// The file a write must replace: a symbolic link is followed so that the link stays.
std::string WriteTarget(const std::string& native) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(native, ec))) {
    const fs::path real = fs::weakly_canonical(native, ec);
    if (!ec) return real.string();
  }
  return native;
}

std::string ParentFolder(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

HRESULT WriteAtomically(const std::string& path, const std::string& bytes) {
  const std::string folder = ParentFolder(path);
  std::string tmpl = (fs::path(folder) / ("." + fs::path(path).filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return LastErrorResult(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return LastErrorResult(Win32ErrorFromErrno(err));
  };
  struct stat st {};
  const mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return LastErrorResult(Win32ErrorFromErrno(err));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return LastErrorResult(Win32ErrorFromErrno(err));
  }
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return S_OK;
}

// Holds the advisory lock of a folder while a file in it is read, changed and replaced.
// flock locks of separate opens exclude each other, between threads as between processes.
class CFolderLock {
 public:
  explicit CFolderLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~CFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  CFolderLock(const CFolderLock&) = delete;
  CFolderLock& operator=(const CFolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::string_view OrEmpty(LPCSTR s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

UINT ParseProfileInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  UINT value = 0;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      value = value * 16u + static_cast<UINT>(d);
    }
  } else {
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10u + static_cast<UINT>(text[i] - '0');
    }
  }
  return negative ? 0u - value : value;
}

// ---- CIniFile ----

void CIniFile::Classify(std::string_view text, Line& line) {
  auto mark = [&](std::string_view part, std::uint32_t& at, std::uint32_t& length) {
    at = static_cast<std::uint32_t>(part.data() - text.data());
    length = static_cast<std::uint32_t>(part.size());
  };
  line.nameAt = line.nameLength = line.valueAt = line.valueLength = 0;
  line.hasEquals = false;
  const std::string_view t = Trim(text);
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == ';') {
    line.kind = Kind::Comment;
  } else if (t.front() == '[') {
    line.kind = Kind::Section;
    std::string_view inner = t.substr(1);
    const std::size_t close = inner.find(']');
    if (close != inner.npos) inner = inner.substr(0, close);
    mark(Trim(inner), line.nameAt, line.nameLength);
  } else {
    line.kind = Kind::Entry;
    const std::size_t eq = t.find('=');
    if (eq == t.npos) {
      mark(t, line.nameAt, line.nameLength);
    } else {
      line.hasEquals = true;
      mark(Trim(t.substr(0, eq)), line.nameAt, line.nameLength);
      mark(Trim(t.substr(eq + 1)), line.valueAt, line.valueLength);
    }
  }
}

CIniFile::Line CIniFile::NewLine(std::string text, const char* eol) {
  Line line;
  line.edit = static_cast<std::int32_t>(edits_.size());
  line.textLength = static_cast<std::uint32_t>(text.size());
  line.eol = eol;
  edits_.push_back(std::move(text));
  Classify(edits_.back(), line);
  return line;
}

std::string_view CIniFile::TextOf(const Line& line) const {
  if (line.edit >= 0) return edits_[static_cast<std::size_t>(line.edit)];
  return std::string_view(text_).substr(line.textAt, line.textLength);
}

namespace {

// Splits bytes into lines at LF (a CR before it belongs to the line break) and calls
// each(offset, length, eol).
template <typename F>
void SplitLines(std::string_view bytes, F&& each) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t nl = bytes.find('\n', pos);
    if (nl == bytes.npos) {
      each(pos, bytes.size() - pos, "");
      return;
    }
    std::size_t end = nl;
    const char* eol = "\n";
    if (end > pos && bytes[end - 1] == '\r') {
      --end;
      eol = "\r\n";
    }
    each(pos, end - pos, eol);
    pos = nl + 1;
  }
}

}  // namespace

HRESULT CIniFile::Parse(std::string_view bytes, IniEncoding encoding) {
  lines_.clear();
  edits_.clear();
  raw_.clear();
  text_.clear();
  encoding_ = encoding;
  bom_ = false;
  if (bytes.size() > kMaxIniFileSize) return LastErrorResult(ERROR_NOT_ENOUGH_MEMORY);
  std::string text;
  if (encoding == IniEncoding::Cp932) {
    if (!Cp932ToUtf8(bytes, text)) return LastErrorResult(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
      bom_ = true;
      bytes.remove_prefix(3);
    }
    text = std::string(bytes);
  }
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  SplitLines(text, [&](std::size_t at, std::size_t length, const char* eol) {
    Line line;
    line.textAt = static_cast<std::uint32_t>(at);
    line.textLength = static_cast<std::uint32_t>(length);
    line.eol = eol;
    Classify(std::string_view(text).substr(at, length), line);
    lines.push_back(line);
  });
  if (encoding == IniEncoding::Cp932) {
    // CP932 is stateless and its trail bytes never take the values of CR or LF, so the
    // n-th line of the bytes is the n-th line of the converted text.
    std::size_t n = 0;
    bool same = true;
    SplitLines(bytes, [&](std::size_t at, std::size_t length, const char* eol) {
      if (n >= lines.size() || std::strcmp(lines[n].eol, eol) != 0) {
        same = false;
        return;
      }
      lines[n].rawAt = static_cast<std::uint32_t>(at);
      lines[n].rawLength = static_cast<std::uint32_t>(length);
      ++n;
    });
    if (!same || n != lines.size()) return E_UNEXPECTED;
    raw_ = std::string(bytes);
  }
  text_.swap(text);
  lines_.swap(lines);
  return S_OK;
}

HRESULT CIniFile::Load(std::string_view path, IniEncoding encoding) {
  lines_.clear();
  edits_.clear();
  raw_.clear();
  text_.clear();
  bom_ = false;
  encoding_ = encoding;
  path_ = ToNativePath(path);
  std::string bytes;
  bool missing = false;
  HRESULT hr = ReadWholeFile(path_, bytes, missing);
  if (FAILED(hr)) return hr;
  if (missing) return S_FALSE;
  return Parse(bytes, encoding);
}

HRESULT CIniFile::Serialize(std::string& bytes) const {
  std::string out;
  out.reserve(text_.size() + raw_.size() + 64);
  if (bom_) out = "\xEF\xBB\xBF";
  for (const Line& line : lines_) {
    if (encoding_ == IniEncoding::Cp932) {
      if (line.edit >= 0) {
        std::string enc;
        if (!Utf8ToCp932(TextOf(line), enc)) return LastErrorResult(ERROR_NO_UNICODE_TRANSLATION);
        out += enc;
      } else {
        out.append(raw_, line.rawAt, line.rawLength);
      }
    } else {
      out += TextOf(line);
    }
    out += line.eol;
  }
  bytes.swap(out);
  return S_OK;
}

HRESULT CIniFile::Save() const {
  if (path_.empty()) return E_UNEXPECTED;
  return SaveAs(path_);
}

HRESULT CIniFile::SaveAs(std::string_view path) const {
  std::string bytes;
  HRESULT hr = Serialize(bytes);
  if (FAILED(hr)) return hr;
  return WriteAtomically(WriteTarget(ToNativePath(path)), bytes);
}

std::vector<CIniFile::Range> CIniFile::FindSections(std::string_view section) const {
  std::vector<Range> ranges;
  const std::string_view want = Trim(section);
  bool open = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::Section) continue;
    if (open) {
      ranges.back().end = i;
      open = false;
    }
    if (SameName(NameOf(lines_[i]), want)) {
      ranges.push_back({i, lines_.size()});
      open = true;
    }
  }
  return ranges;
}

bool CIniFile::HasSection(std::string_view section) const { return !FindSections(section).empty(); }

bool CIniFile::HasKey(std::string_view section, std::string_view key) const {
  return Get(section, key).has_value();
}

std::optional<std::string> CIniFile::Get(std::string_view section, std::string_view key) const {
  const std::string_view want = Trim(key);
  if (want.empty()) return std::nullopt;
  for (const Range& r : FindSections(section)) {
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
      const Line& l = lines_[i];
      if (l.kind == Kind::Entry && SameName(NameOf(l), want)) return std::string(Unquote(ValueOf(l)));
    }
  }
  return std::nullopt;
}

std::string CIniFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  std::optional<std::string> v = Get(section, key);
  return v ? *v : std::string(def);
}

UINT CIniFile::GetInt(std::string_view section, std::string_view key, INT def) const {
  std::optional<std::string> v = Get(section, key);
  if (!v || v->empty()) return static_cast<UINT>(def);
  return ParseProfileInt(*v);
}

namespace {

// Collects names in first-seen order, each once without regard to ASCII case, in one
// pass: a table of many keys lists in linear time.
class CNameList {
 public:
  void Add(std::string_view name) {
    if (seen_.insert(pel::AsciiUpper(name)).second) names_.emplace_back(name);
  }
  std::vector<std::string> Take() { return std::move(names_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> names_;
};

}  // namespace

std::vector<std::string> CIniFile::Sections() const {
  CNameList names;
  for (const Line& l : lines_) {
    if (l.kind == Kind::Section) names.Add(NameOf(l));
  }
  return names.Take();
}

std::vector<std::string> CIniFile::Keys(std::string_view section) const {
  CNameList keys;
  for (const Range& r : FindSections(section)) {
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
      const Line& l = lines_[i];
      if (l.kind == Kind::Entry && l.nameLength != 0) keys.Add(NameOf(l));
    }
  }
  return keys.Take();
}

std::vector<std::string> CIniFile::SectionLines(std::string_view section) const {
  std::vector<std::string> out;
  for (const Range& r : FindSections(section)) {
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
      const Line& l = lines_[i];
      if (l.kind != Kind::Entry) continue;
      std::string entry(NameOf(l));
      if (l.hasEquals) entry.append("=").append(ValueOf(l));
      out.push_back(std::move(entry));
    }
  }
  return out;
}

const char* CIniFile::NewLineEnding() const {
  for (const Line& l : lines_) {
    if (*l.eol != '\0') return l.eol;
  }
  return encoding_ == IniEncoding::Cp932 ? "\r\n" : "\n";
}

HRESULT CIniFile::CheckEncodable(std::string_view text) const {
  if (encoding_ != IniEncoding::Cp932) return S_OK;
  std::string enc;
  return Utf8ToCp932(text, enc) ? S_OK : LastErrorResult(ERROR_NO_UNICODE_TRANSLATION);
}

HRESULT CIniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view sec = Trim(section);
  const std::string_view k = Trim(key);
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return E_INVALIDARG;
  if (sec.find(']') != sec.npos || k.empty() || k.find('=') != k.npos || k.front() == '[' || k.front() == ';') {
    return E_INVALIDARG;
  }
  const std::vector<Range> ranges = FindSections(sec);
  // Replace the first entry of the key, keeping the key's spelling in the file.
  for (const Range& r : ranges) {
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
      if (lines_[i].kind != Kind::Entry || !SameName(NameOf(lines_[i]), k)) continue;
      std::string text = std::string(NameOf(lines_[i])) + "=" + std::string(value);
      HRESULT hr = CheckEncodable(text);
      if (FAILED(hr)) return hr;
      lines_[i] = NewLine(std::move(text), lines_[i].eol);
      return S_OK;
    }
  }
  std::string entryText = std::string(k) + "=" + std::string(value);
  HRESULT hr = CheckEncodable(entryText);
  if (FAILED(hr)) return hr;
  std::string headerText = "[" + std::string(sec) + "]";
  if (ranges.empty()) {
    hr = CheckEncodable(headerText);
    if (FAILED(hr)) return hr;
  }
  const char* eol = NewLineEnding();
  std::size_t at = lines_.size();
  if (!ranges.empty()) {
    // After the section's last entry (comments and blanks that follow it stay after it).
    const Range& r = ranges.front();
    at = r.header + 1;
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
      if (lines_[i].kind == Kind::Entry || lines_[i].kind == Kind::Other) at = i + 1;
    }
  }
  if (at == lines_.size() && !lines_.empty() && *lines_.back().eol == '\0') lines_.back().eol = eol;
  Line entry = NewLine(std::move(entryText), eol);
  if (!ranges.empty()) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), entry);
  } else {
    Line header = NewLine(std::move(headerText), eol);
    lines_.push_back(header);
    lines_.push_back(entry);
  }
  return S_OK;
}

bool CIniFile::DeleteKey(std::string_view section, std::string_view key) {
  const std::string_view k = Trim(key);
  if (k.empty()) return false;
  std::vector<Range> ranges = FindSections(section);
  bool removed = false;
  // From the back so that earlier indexes stay valid.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    for (std::size_t i = r->end; i-- > r->header + 1;) {
      if (lines_[i].kind == Kind::Entry && SameName(NameOf(lines_[i]), k)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
      }
    }
  }
  return removed;
}

bool CIniFile::DeleteSection(std::string_view section) {
  std::vector<Range> ranges = FindSections(section);
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(r->header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(r->end));
  }
  return !ranges.empty();
}

// ---- file-level calls ----

HRESULT UpdateIniFile(std::string_view path, IniEncoding encoding, const std::function<HRESULT(CIniFile&)>& edit) {
  const std::string target = WriteTarget(ToNativePath(path));
  CFolderLock lock(ParentFolder(target));
  CIniFile ini;
  HRESULT hr = ini.Load(target, encoding);
  if (FAILED(hr)) return hr;
  hr = edit(ini);
  if (hr != S_OK) return hr;
  return ini.SaveAs(target);
}

namespace {

// Loads for a read call; an unreadable file counts as missing, with the reason left in
// the last error.
bool LoadForRead(IniEncoding encoding, LPCSTR file, CIniFile& ini) {
  if (file == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const HRESULT hr = ini.Load(file, encoding);
  if (hr == S_OK) return true;
  SetLastError(hr == S_FALSE ? ERROR_FILE_NOT_FOUND : HRESULT_CODE(hr));
  return false;
}

}  // namespace

DWORD GetPrivateProfileStringA(IniEncoding encoding, LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer,
                               DWORD size, LPCSTR file) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CIniFile ini;
  const bool loaded = LoadForRead(encoding, file, ini);
  if (section == nullptr) {
    if (loaded) SetLastError(ERROR_SUCCESS);
    return CopyList(loaded ? ini.Sections() : std::vector<std::string>{}, buffer, size);
  }
  if (key == nullptr) {
    if (loaded) SetLastError(ERROR_SUCCESS);
    return CopyList(loaded ? ini.Keys(section) : std::vector<std::string>{}, buffer, size);
  }
  std::optional<std::string> value;
  if (loaded) value = ini.Get(section, key);
  if (value) {
    SetLastError(ERROR_SUCCESS);
    return CopyValue(*value, buffer, size);
  }
  if (loaded) SetLastError(ERROR_FILE_NOT_FOUND);
  std::string_view d = OrEmpty(def);
  while (!d.empty() && IsBlank(d.back())) d.remove_suffix(1);
  return CopyValue(d, buffer, size);
}

UINT GetPrivateProfileIntA(IniEncoding encoding, LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
  if (section == nullptr || key == nullptr) return static_cast<UINT>(def);
  CIniFile ini;
  if (!LoadForRead(encoding, file, ini)) return static_cast<UINT>(def);
  return ini.GetInt(section, key, def);
}

DWORD GetPrivateProfileSectionA(IniEncoding encoding, LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
  if (buffer == nullptr || section == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    if (buffer != nullptr) CopyList({}, buffer, size);
    return 0;
  }
  CIniFile ini;
  if (!LoadForRead(encoding, file, ini)) return CopyList({}, buffer, size);
  SetLastError(ERROR_SUCCESS);
  return CopyList(ini.SectionLines(section), buffer, size);
}

DWORD GetPrivateProfileSectionNamesA(IniEncoding encoding, LPSTR buffer, DWORD size, LPCSTR file) {
  return GetPrivateProfileStringA(encoding, nullptr, nullptr, nullptr, buffer, size, file);
}

BOOL WritePrivateProfileStringA(IniEncoding encoding, LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (section == nullptr && key == nullptr && value == nullptr) return TRUE;  // flush: nothing is cached
  if (section == nullptr || file == nullptr || *file == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const HRESULT hr = UpdateIniFile(file, encoding, [&](CIniFile& ini) -> HRESULT {
    if (key == nullptr) return ini.DeleteSection(section) ? S_OK : S_FALSE;
    if (value == nullptr) return ini.DeleteKey(section, key) ? S_OK : S_FALSE;
    return ini.Set(section, key, value);
  });
  if (FAILED(hr)) {
    SetLastError(hr == E_INVALIDARG ? ERROR_INVALID_PARAMETER : HRESULT_CODE(hr));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace pel

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file) {
  return pel::GetPrivateProfileStringA(pel::IniEncoding::Utf8, section, key, def, buffer, size, file);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
  return pel::GetPrivateProfileIntA(pel::IniEncoding::Utf8, section, key, def, file);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
  return pel::GetPrivateProfileSectionA(pel::IniEncoding::Utf8, section, buffer, size, file);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
  return pel::GetPrivateProfileSectionNamesA(pel::IniEncoding::Utf8, buffer, size, file);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  return pel::WritePrivateProfileStringA(pel::IniEncoding::Utf8, section, key, value, file);
}
