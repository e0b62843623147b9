#include "servers/mrllive/network_writer.h"

#include "platform/dshow/byte_sink_pin.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

PEL_TRACE_CHANNEL(mrllive);

namespace {

// The socket a name stands for: exactly eight hexadecimal digits; -1 for anything else.
long long SocketOfName(std::u16string_view name) {
  if (name.size() != 8) return -1;
  unsigned long long v = 0;
  for (char16_t c : name) {
    int d = -1;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    if (d < 0) return -1;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<long long>(v);
}

class CNetworkWriter;

class CNetworkInput final : public CByteSinkPin {
 public:
  CNetworkInput(CNetworkWriter* f, CCritSec* lock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Active() override;

 private:
  HRESULT Consume(const BYTE* p, LONG n) override;
  void OnConsumeFailed(HRESULT hr) override {
    PEL_TRACE(mrllive, "stream send failed [%08X]; the stream ends", static_cast<unsigned>(hr));
  }

  CNetworkWriter* f_;
};

class CNetworkWriter final : public CBaseFilter, public IFileSinkFilter {
 public:
  CNetworkWriter() : CBaseFilter("Network Writer", nullptr, &lock_, CLSID_NetworkWriter) {
    HRESULT hr = S_OK;
    pin_ = std::make_unique<CNetworkInput>(this, &lock_, &hr);
  }
  ~CNetworkWriter() override { LetGo(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IFileSinkFilter::kIid)
      return GetInterface(static_cast<IFileSinkFilter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }

  HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    const long long value = SocketOfName(file);
    if (value < 0) return E_INVALIDARG;
    if (static_cast<unsigned long long>(value) == kNoSocket) {
      LetGo();
      return S_OK;
    }
    if (value > 0x7FFFFFFF) return E_INVALIDARG;
    // The writer keeps a descriptor of its own on the connection; a name that stands for
    // no descriptor leaves the current connection as it is.
    const int fd = ::fcntl(static_cast<int>(value), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return E_INVALIDARG;
    LetGo();
    std::lock_guard l(write_);
    // A client that stops reading ends the stream instead of holding the graph: the kernel
    // keeps a fixed amount for it (not the megabytes it would grow to) and each sample must
    // have gone within the send time-out.
    const int buffer = kSendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    socket_.Reset(fd);
    fd_.store(fd);
    headerSent_ = false;
    used_ = false;
    name_ = file;
    return S_OK;
  }
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override {
    if (!file) return E_POINTER;
    std::lock_guard l(write_);
    *file = name_.empty() ? nullptr : CopyToTaskMem(name_);
    if (mt) *mt = AM_MEDIA_TYPE{};
    return name_.empty() ? E_FAIL : S_OK;
  }

  // A connection that streamed is shut down first (a send that waits ends at once); then
  // the writer's descriptor is closed.
  void LetGo() {
    const int fd = fd_.exchange(-1);
    if (fd >= 0 && used_.load()) ::shutdown(fd, SHUT_RDWR);
    std::lock_guard l(write_);
    socket_.Reset();
    name_.clear();
  }
  void StartRun() {
    std::lock_guard l(write_);
    headerSent_ = false;
  }
  // S_OK, or the send's error (the connection is gone).
  HRESULT Write(const BYTE* p, LONG n) {
    std::lock_guard l(write_);
    if (!socket_) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    used_ = true;
    if (!headerSent_) {
      static constexpr char kHeader[] =
          "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\nConnection: close\r\n\r\n";
      const HRESULT hr = SendAll(reinterpret_cast<const BYTE*>(kHeader), sizeof kHeader - 1);
      if (FAILED(hr)) return hr;
      headerSent_ = true;
    }
    return SendAll(p, n);
  }

 private:
  // The bytes within the send time-out: a client that takes them slower than that, or not
  // at all, fails the send.
  HRESULT SendAll(const BYTE* p, LONG n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kSendTimeoutSeconds);
    while (n > 0) {
      const ssize_t w = ::send(socket_.Get(), p, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w >= 0) {
        p += w;
        n -= static_cast<LONG>(w);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(ETIMEDOUT));
      // A shutdown by LetGo wakes the wait; the next send then fails.
      pollfd writable{socket_.Get(), POLLOUT, 0};
      if (::poll(&writable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
        return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
    }
    return S_OK;
  }

  CCritSec lock_;
  std::unique_ptr<CNetworkInput> pin_;
  std::mutex write_;
  pel::CUniqueFd socket_;
  std::atomic<int> fd_{-1};
  bool headerSent_ = false;
  std::atomic<bool> used_{false};
  std::u16string name_;
};

CNetworkInput::CNetworkInput(CNetworkWriter* f, CCritSec* lock, HRESULT* hr)
    : CByteSinkPin("network writer input", f, lock, hr, u"In"), f_(f) {}

HRESULT CNetworkInput::Consume(const BYTE* p, LONG n) { return f_->Write(p, n); }

HRESULT CNetworkInput::Active() {
  f_->StartRun();
  return CByteSinkPin::Active();
}

}  // namespace

HRESULT RegisterNetworkWriter() {
  return pel::RegisterOwnClassObject(
      CLSID_NetworkWriter, [](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* writer = new CNetworkWriter();
        writer->NonDelegatingAddRef();
        const HRESULT hr = writer->NonDelegatingQueryInterface(iid, object);
        writer->NonDelegatingRelease();
        return hr;
      });
}
