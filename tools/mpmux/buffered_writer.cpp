/*
 * Collects the bytes of incoming samples in memory and writes them to a file in large pieces. The
 * pin drives the filter: activation opens the file, samples are appended, the end of the stream
 * flushes, and deactivation flushes again and closes. A failed write is kept in failure_, which
 * later calls to Append return at once and which the end of the stream turns into an abort event.
 */
#include "tools/mpmux/buffered_writer.h"

#include "platform/win/trace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(mpegmux);

namespace mpmux {

namespace {
constexpr size_t kBufferBytes = 1 << 20;
HRESULT FromErrno(int e) { return e == ENOSPC ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : E_FAIL; }
}  // namespace

CBufferedWriterPin::CBufferedWriterPin(CBufferedWriter* f, CCritSec* lock, HRESULT* hr)
    : CByteSinkPin("buffered writer input", f, lock, hr, u"in"), f_(f) {}

HRESULT CBufferedWriterPin::Consume(const BYTE* p, LONG n) { return f_->Append(p, static_cast<size_t>(n)); }

HRESULT CBufferedWriterPin::EndOfStream() {
  // Everything is in the file before the graph hears that the stream is complete.
  const HRESULT hr = f_->Flush();
  // Flush returns failure_ even with an empty buffer, so a write that failed during an earlier
  // Append also aborts the graph here.
  if (FAILED(hr)) {
    m_bRunTimeError = true;
    f_->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  return CByteSinkPin::EndOfStream();
}

HRESULT CBufferedWriterPin::Active() {
  HRESULT hr = f_->Open();
  if (FAILED(hr)) return hr;
  return CByteSinkPin::Active();
}

HRESULT CBufferedWriterPin::Inactive() {
  HRESULT hr = CByteSinkPin::Inactive();
  f_->Flush();
  f_->Close();
  return hr;
}

CBufferedWriter::CBufferedWriter(std::string path)
    : CBaseFilter("buffered file writer", nullptr, &lock_, GUID_NULL), path_(std::move(path)) {
  HRESULT hr = S_OK;
  pin_ = std::make_unique<CBufferedWriterPin>(this, &lock_, &hr);
}

CBufferedWriter* CBufferedWriter::Create(const std::string& path) {
  auto* f = new CBufferedWriter(path);
  f->NonDelegatingAddRef();
  return f;
}

HRESULT CBufferedWriter::Open() {
  Close();
  fd_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd_) {
    failure_ = FromErrno(errno);
    PEL_TRACE(mpegmux, "cannot create %s: %s", path_.c_str(), std::strerror(errno));
    return failure_;
  }
  buffer_.resize(kBufferBytes);
  used_ = 0;
  written_ = 0;
  return S_OK;
}

HRESULT CBufferedWriter::WriteOut(const BYTE* p, size_t n) {
  // write() may take fewer bytes than asked for, so the loop goes on with the rest.
  while (n > 0) {
    if (!fd_) return E_UNEXPECTED;
    const ssize_t w = ::write(fd_.Get(), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (SUCCEEDED(failure_)) failure_ = FromErrno(errno);
      PEL_TRACE(mpegmux, "write to %s failed: %s", path_.c_str(), std::strerror(errno));
      return failure_;
    }
    p += w;
    n -= static_cast<size_t>(w);
    written_ += static_cast<ULONGLONG>(w);
  }
  return S_OK;
}

HRESULT CBufferedWriter::Append(const BYTE* p, size_t n) {
  if (FAILED(failure_)) return failure_;
  // Packs of 2048 bytes fill the 1048576-byte buffer exactly with the 512th; the 513th flushes
  // first.
  if (used_ + n > buffer_.size()) {
    HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
    // Too big for the buffer even when empty; the flush above keeps it behind the earlier bytes.
    if (n > buffer_.size()) return WriteOut(p, n);
  }
  std::memcpy(buffer_.data() + used_, p, n);
  used_ += n;
  return S_OK;
}

HRESULT CBufferedWriter::Flush() {
  if (used_ == 0 || !fd_) return failure_;
  const HRESULT hr = WriteOut(buffer_.data(), used_);
  // Emptied on failure too, so a later Flush does not write the same bytes again.
  used_ = 0;
  return hr;
}

void CBufferedWriter::Close() { fd_.Reset(); }

}  // namespace mpmux
