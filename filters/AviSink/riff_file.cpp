/*
 * The writer appends chunks with writev and counts the end position itself in pos_, while
 * corrections to earlier bytes go through pwrite and leave that end alone. The reader keeps its
 * own position too and reads with pread, first the three header chunks in Open, then one data
 * chunk for each Next. Both turn errno into an HRESULT through LastErrorResult.
 */
#include "filters/AviSink/riff_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace avisink {

// Must run before another call changes errno. An errno without a Windows counterpart becomes
// ERROR_WRITE_FAULT, because HRESULT_FROM_WIN32(0) would be S_OK and hide the failure.
HRESULT LastErrorResult() {
  const DWORD e = ::Win32ErrorFromErrno(errno);
  return HRESULT_FROM_WIN32(e ? e : ERROR_WRITE_FAULT);
}

HRESULT CRiffWriter::Create(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  pos_ = 0;
  return fd_.Valid() ? S_OK : LastErrorResult();
}

namespace {
// Repeats writev until total bytes are out, and changes the caller's iovec array on the way.
HRESULT WriteAll(int fd, iovec* v, int n, size_t total) {
  while (total > 0) {
    const ssize_t w = ::writev(fd, v, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return LastErrorResult();
    }
    if (w == 0) {
      // A write of nothing sets no errno, so one is chosen here; going round again could loop for
      // ever.
      errno = ENOSPC;
      return LastErrorResult();
    }
    size_t left = static_cast<size_t>(w);
    total -= left;
    // Skips the finished pieces and then shortens the one cut in the middle. With pieces of 8, 100
    // and 0 bytes and 50 written, the header is skipped and the data goes on at offset 42 with 58
    // left.
    while (n > 0 && left >= v->iov_len) {
      left -= v->iov_len;
      ++v;
      --n;
    }
    if (n > 0) {
      v->iov_base = static_cast<BYTE*>(v->iov_base) + left;
      v->iov_len -= left;
    }
  }
  return S_OK;
}
}  // namespace

HRESULT CRiffWriter::WriteChunk(DWORD fourcc, const void* data, DWORD size, LONGLONG* dataPos) {
  DWORD head[2] = {fourcc, size};
  BYTE pad = 0;
  // The size field leaves out the pad byte: 5 bytes of data store a size of 5 but take 8 + 5 + 1 =
  // 14 bytes in the file.
  iovec v[3] = {{head, 8}, {const_cast<void*>(data), size}, {&pad, size & 1}};
  if (dataPos) *dataPos = pos_ + 8;
  const size_t total = 8 + size + (size & 1);
  HRESULT hr = WriteAll(fd_.Get(), v, 3, total);
  if (SUCCEEDED(hr)) pos_ += static_cast<LONGLONG>(total);
  return hr;
}

HRESULT CRiffWriter::Write(const void* data, size_t size) {
  iovec v{const_cast<void*>(data), size};
  HRESULT hr = WriteAll(fd_.Get(), &v, 1, size);
  if (SUCCEEDED(hr)) pos_ += static_cast<LONGLONG>(size);
  return hr;
}

HRESULT CRiffWriter::WriteAt(LONGLONG pos, const void* data, size_t size) {
  const BYTE* p = static_cast<const BYTE*>(data);
  while (size > 0) {
    // pwrite does not move the descriptor's offset, so the next writev still appends at the end.
    const ssize_t w = ::pwrite(fd_.Get(), p, size, pos);
    if (w < 0) {
      if (errno == EINTR) continue;
      return LastErrorResult();
    }
    if (w == 0) {
      errno = ENOSPC;
      return LastErrorResult();
    }
    p += w;
    pos += w;
    size -= static_cast<size_t>(w);
  }
  return S_OK;
}

HRESULT CStreamChunkReader::Open(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_.Valid()) return LastErrorResult();
  struct stat st{};
  if (::fstat(fd_.Get(), &st) != 0) return LastErrorResult();
  size_ = st.st_size;
  pos_ = 0;
  ended_ = false;
  // The three header chunks, in their order.
  const DWORD want[3] = {Fourcc("strh"), Fourcc("strf"), Fourcc("strn")};
  std::vector<BYTE>* into[3] = {nullptr, &strf_, &strn_};
  for (int i = 0; i < 3; ++i) {
    DWORD id = 0;
    std::vector<BYTE> data;
    HRESULT hr = ReadChunk(&id, &data);
    // A file that ends early or has its header chunks in another order is no stream chunk file.
    if (hr == S_FALSE || (SUCCEEDED(hr) && id != want[i])) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (FAILED(hr)) return hr;
    if (i == 0) {
      if (data.size() < sizeof strh_) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      std::memcpy(&strh_, data.data(), sizeof strh_);
    } else {
      *into[i] = std::move(data);
    }
  }
  return S_OK;
}

HRESULT CStreamChunkReader::ReadChunk(DWORD* fourcc, std::vector<BYTE>* data) {
  // Fewer than 8 bytes cannot hold a chunk header and count as the end.
  if (pos_ + 8 > size_) return S_FALSE;
  DWORD head[2];
  ssize_t r = ::pread(fd_.Get(), head, 8, pos_);
  if (r != 8) return r < 0 ? LastErrorResult() : S_FALSE;
  // The size must lie inside the file: a damaged size ends the supply instead of
  // asking for gigabytes.
  if (static_cast<LONGLONG>(head[1]) > size_ - pos_ - 8) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  data->resize(head[1]);
  size_t got = 0;
  while (got < head[1]) {
    r = ::pread(fd_.Get(), data->data() + got, head[1] - got, pos_ + 8 + static_cast<LONGLONG>(got));
    if (r < 0 && errno == EINTR) continue;
    // Reading nothing here means the file became shorter after Open took its size.
    if (r <= 0) return r < 0 ? LastErrorResult() : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    got += static_cast<size_t>(r);
  }
  *fourcc = head[0];
  // Moves past the pad byte as well, and only after a complete read.
  pos_ += 8 + head[1] + (head[1] & 1);
  return S_OK;
}

HRESULT CStreamChunkReader::Next(DWORD* fourcc, std::vector<BYTE>* data) {
  if (ended_) return S_FALSE;
  const HRESULT hr = ReadChunk(fourcc, data);
  // A failure is returned once; later calls give S_FALSE.
  if (hr != S_OK) ended_ = true;
  return hr;
}

}  // namespace avisink
