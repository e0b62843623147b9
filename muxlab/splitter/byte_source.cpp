/*
 * Reads a regular file at arbitrary offsets through one descriptor. Open has to succeed first;
 * until then Length and SyncRead return E_UNEXPECTED. pread takes its own offset, so reads share
 * no file position.
 */
#include "muxlab/splitter/byte_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MPEG {

CFileByteSource::~CFileByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT CFileByteSource::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
  struct stat st {};
  // Offsets and a length need a regular file, so a pipe or a directory is refused.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CFileByteSource::Length(LONGLONG* total) {
  if (!total) return E_POINTER;
  if (fd_ < 0) return E_UNEXPECTED;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
  *total = st.st_size;
  return S_OK;
}

HRESULT CFileByteSource::SyncRead(LONGLONG pos, LONG n, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  if (fd_ < 0) return E_UNEXPECTED;
  if (pos < 0 || n < 0) return E_INVALIDARG;
  LONG done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, buffer + done, static_cast<size_t>(n - done), pos + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
    }
    // End of file. With 10 bytes left and n = 16, done stays 10, six bytes are zeroed and S_FALSE
    // is returned.
    if (r == 0) break;
    done += static_cast<LONG>(r);
  }
  if (done < n) {
    std::memset(buffer + done, 0, static_cast<size_t>(n - done));
    return S_FALSE;
  }
  return S_OK;
}

}  // namespace MPEG
