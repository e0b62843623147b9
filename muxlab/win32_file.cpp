/*
 * Gives POSIX files and memory an interface that answers with HRESULTs. A file object holds one
 * descriptor: Open or Attach sets it, Read and Write move data through the shared Transfer loop
 * and record the count, and Close or Detach gives the descriptor up after calling a hook for
 * derived classes. The byte buffer either borrows or owns its memory, and the payload built on it
 * hands the bytes out from a moving read position. The locked block maps its own pages and pins
 * them in memory.
 */
#include "muxlab/win32_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also sets the thread's last error, so callers can use either the HRESULT or GetLastError.
HRESULT FromErrno(int err) {
  const DWORD e = Win32ErrorFromErrno(err);
  SetLastError(e);
  return HRESULT_FROM_WIN32(e);
}

}  // namespace

CWin32File::~CWin32File() {
  // Only the base part is left here: derived hooks have run in the derived destructor.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The new file is opened before the old one is closed, so a failed Open leaves the current file as
// it was. With neither access bit set the file is opened for reading.
HRESULT CWin32File::Open(const std::string& path, DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC;
  if ((access & kRead) && (access & kWrite))
    flags |= O_RDWR;
  else if (access & kWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (disposition == kCreateAlways) flags |= O_CREAT | O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return FromErrno(errno);
  if (fd_ >= 0) {
    // Opening over an open file must not lose the old descriptor.
    Close();
  }
  // Attach refuses while fd_ is set, so the Close above has to come first or the new descriptor
  // would be lost.
  Attach(fd, path);
  return S_OK;
}

HRESULT CWin32File::OpenRead(const std::string& path) { return Open(path, kRead, kOpenExisting); }
HRESULT CWin32File::OpenWrite(const std::string& path) { return Open(path, kWrite, kCreateAlways); }
HRESULT CWin32File::OpenReadWrite(const std::string& path) { return Open(path, kRead | kWrite, kCreateAlways); }

HRESULT CWin32File::Attach(int fd, const std::string& path) {
  if (fd_ >= 0) return S_FALSE;
  fd_ = fd;
  name_ = path;
  // The hook runs last, so that a derived class finds the descriptor and name already set.
  return OnOpened();
}

// Moves count bytes with op (read or write), going on after short transfers and
// interruptions; done receives the bytes moved.
template <class Op>
HRESULT Transfer(Op op, DWORD count, DWORD& done) {
  // done is up to date even when an error ends the loop: if 4 of 10 bytes were moved before the
  // failure, it says 4.
  done = 0;
  while (done < count) {
    const ssize_t n = op(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno);
    }
    // A transfer of 0 bytes means end of file for a read; going on would loop for ever.
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  return S_OK;
}

HRESULT CWin32File::Read(void* buffer, DWORD count) {
  auto* p = static_cast<BYTE*>(buffer);
  const HRESULT hr = Transfer([&](DWORD done) { return ::read(fd_, p + done, count - done); }, count, transferred_);
  if (FAILED(hr)) return hr;
  // With 100 bytes asked for and 40 left, the first call returns S_FILEREAD_SHORT and only the
  // next one sets atEnd_ and returns E_FILEREAD_END. A request for 0 bytes is not taken as the
  // end.
  if (transferred_ == 0 && count != 0) {
    atEnd_ = true;
    return E_FILEREAD_END;
  }
  return transferred_ < count ? S_FILEREAD_SHORT : S_OK;
}

HRESULT CWin32File::Write(const void* buffer, DWORD count, void*) {
  const auto* p = static_cast<const BYTE*>(buffer);
  const HRESULT hr = Transfer([&](DWORD done) { return ::write(fd_, p + done, count - done); }, count, transferred_);
  if (FAILED(hr)) return hr;
  return transferred_ < count ? S_FILEREAD_SHORT : S_OK;
}

HRESULT CWin32File::GetPosition(ULONGLONG* position) {
  if (!position) return E_POINTER;
  const off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) return FromErrno(errno);
  *position = static_cast<ULONGLONG>(p);
  return S_OK;
}

HRESULT CWin32File::Seek(LONGLONG offset, DWORD origin) {
  const int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
  // An unknown origin is turned down before lseek, so the position does not change.
  if (origin > FILE_END) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) return FromErrno(errno);
  return S_OK;
}

HRESULT CWin32File::GetSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return FromErrno(errno);
  *size = static_cast<ULONGLONG>(st.st_size);
  return S_OK;
}

HRESULT CWin32File::Flush() {
  if (::fsync(fd_) != 0) return FromErrno(errno);
  return S_OK;
}

HRESULT CWin32File::ResetState() {
  atEnd_ = false;
  transferred_ = 0;
  return S_OK;
}

// The hook runs while the descriptor is still open, so a derived class can finish its work on it.
// It also runs when no file is open.
void CWin32File::Close() {
  OnClosing();
  ResetState();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns -1 when no file was open.
int CWin32File::Detach() {
  OnDetaching();
  ResetState();
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

HRESULT CDataBuffer::Allocate(DWORD size, bool zero) {
  Release();
  // Release clears the pointer of owned memory only, so a borrowed one has to be dropped here.
  data_ = nullptr;
  if (size == 0) return S_OK;
  auto* p = static_cast<BYTE*>(std::malloc(size));
  if (!p) return E_OUTOFMEMORY;
  if (zero) std::memset(p, 0, size);
  data_ = p;
  size_ = size;
  owned_ = true;
  return S_OK;
}

// In mode 0 the caller's bytes must outlive their use here. In mode 1 source must not point into
// this buffer's own memory, which Release frees before the copy.
HRESULT CDataBuffer::Set(const BYTE* source, DWORD size, int mode) {
  Release();
  data_ = nullptr;
  if (mode == 0) {
    data_ = const_cast<BYTE*>(source);
    size_ = size;
    return S_OK;
  }
  if (mode != 1) return E_FAIL;
  const HRESULT hr = Allocate(size, false);
  if (FAILED(hr)) return hr;
  if (size) std::memcpy(data_, source, size);
  return S_OK;
}

void CDataBuffer::Release() {
  size_ = 0;
  if (owned_) {
    std::free(data_);
    data_ = nullptr;
    owned_ = false;
  }
}

// The pointer handed out leads into the buffer and holds until the next Set, Allocate or Release.
// With size 10 and read position 8, asking for 4 gives 2 bytes and S_FALSE; the call after that
// returns E_FAIL.
HRESULT CPacketPayload::Take(DWORD count, const BYTE** data, DWORD* taken) {
  if (count == 0 || !data || readPos_ >= size_) return E_FAIL;
  const DWORD left = size_ - readPos_;
  const DWORD n = count < left ? count : left;
  *data = data_ + readPos_;
  if (taken) *taken = n;
  readPos_ += n;
  return n < count ? S_FALSE : S_OK;
}

DWORD CLockedBuffer::AllocationGranularity() {
  // Windows hands out address space in 64 KiB granules; keep the same block size.
  return 65536;
}

HRESULT CLockedBuffer::Allocate() {
  Release();
  const DWORD size = AllocationGranularity();
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return FromErrno(errno);
  // Stored before the lock is tried, so that Release can unmap the block if mlock fails.
  address_ = p;
  size_ = size;
  if (::mlock(p, size) != 0) return FromErrno(errno);
  return S_OK;
}

void CLockedBuffer::Release() {
  if (!address_) return;
  ::munlock(address_, size_);
  ::munmap(address_, size_);
  address_ = nullptr;
  size_ = 0;
}
