#include "foundation/stationfile/station_file.h"

#include "platform/win/codepage.h"
#include "platform/win/hresult.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

PEL_TRACE_CHANNEL(stationfile);

namespace pel {
namespace {

// Station files are a few tens of kilobytes; anything beyond this is not one.
constexpr off_t kMaxStationFileSize = 4 * 1024 * 1024;

bool IsSectionHeader(std::string_view line) {
  const std::size_t at = line.find_first_not_of(" \t");
  return at != std::string_view::npos && line[at] == '[';
}

HRESULT ReadBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? S_FALSE : HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxStationFileSize) {
    const int err = errno;
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return st.st_size > kMaxStationFileSize ? HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)
                                            : HRESULT_FROM_WIN32(Win32ErrorFromErrno(err));
  }
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return HRESULT_FROM_WIN32(Win32ErrorFromErrno(err));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return S_OK;
}

}  // namespace

HRESULT ParseStationFile(std::string_view bytes, std::string_view name, CIniFile& ini, int* skipped) {
  if (skipped) *skipped = 0;
  std::string kept;
  kept.reserve(bytes.size());
  std::string scratch;
  bool sectionLost = false;
  int left = 0, number = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    const std::string_view line = bytes.substr(at, end - at);
    at = end;
    ++number;
    const bool header = IsSectionHeader(line);
    if (!Cp932ToUtf8(line, scratch)) {
      ++left;
      sectionLost = header;
      PEL_TRACE(stationfile, "%.*s: line %d is not CP932 text and is left out%s", static_cast<int>(name.size()),
                name.data(), number, header ? ", with its section" : "");
      continue;
    }
    if (header) sectionLost = false;
    if (sectionLost) {
      ++left;
      continue;
    }
    kept.append(line);
  }
  if (skipped) *skipped = left;
  return ini.Parse(kept, IniEncoding::Cp932);
}

HRESULT LoadStationFile(std::string_view path, CIniFile& ini, int* skipped) {
  if (skipped) *skipped = 0;
  const std::string native = ToNativePath(path);
  std::string bytes;
  const HRESULT hr = ReadBytes(native, bytes);
  if (hr != S_OK) {
    ini.Parse("", IniEncoding::Cp932);
    if (FAILED(hr)) PEL_TRACE(stationfile, "%s cannot be read (%08x)", native.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  return ParseStationFile(bytes, native, ini, skipped);
}

}  // namespace pel
