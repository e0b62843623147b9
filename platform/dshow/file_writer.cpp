// The File Writer: IFileSinkFilter2; each run writes the file from the start and cuts it
// to what the run wrote; a failed write stops the stream with EC_ERRORABORT.
#include "platform/dshow/system_filter_makers.h"
#include "platform/dshow/byte_sink_pin.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

class CFileWriter;

class CWriterInput final : public CByteSinkPin {
 public:
  CWriterInput(CFileWriter* f, CCritSec* lock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  HRESULT Consume(const BYTE* p, LONG n) override;

  CFileWriter* f_;
};

class CFileWriter final : public CBaseFilter, public IFileSinkFilter2 {
 public:
  CFileWriter() : CBaseFilter("File Writer", nullptr, &lock_, CLSID_FileWriter) {
    HRESULT hr = S_OK;
    pin_ = std::make_unique<CWriterInput>(this, &lock_, &hr);
  }
  ~CFileWriter() override { Close(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IFileSinkFilter::kIid || iid == IFileSinkFilter2::kIid)
      return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }

  HRESULT SetFileName(const WCHAR* file, const AM_MEDIA_TYPE*) override {
    if (!file || !*file) return E_INVALIDARG;
    std::string path;
    if (!pel::Utf16ToUtf8(file, path)) return E_INVALIDARG;
    CAutoLock l(&lock_);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    name_ = file;
    path_ = path;
    return S_OK;
  }
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override {
    if (!file) return E_POINTER;
    CAutoLock l(&lock_);
    *file = name_.empty() ? nullptr : CopyToTaskMem(name_);
    if (mt) {
      *mt = AM_MEDIA_TYPE{};
      if (pin_->IsConnected()) CopyMediaType(mt, &pin_->CurrentMediaType());
    }
    return name_.empty() ? E_FAIL : S_OK;
  }
  HRESULT SetMode(DWORD flags) override {
    if (flags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
    mode_ = flags;
    return S_OK;
  }
  HRESULT GetMode(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = mode_;
    return S_OK;
  }

  // Opens the file for a run: written from the start, cut to what this run writes.
  HRESULT Open() {
    CAutoLock l(&lock_);
    if (path_.empty()) return VFW_E_NO_SINK;  // no file name set
    Close();
    fd_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd_) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
    return S_OK;
  }
  void Close() { fd_.Reset(); }
  HRESULT Write(const BYTE* p, LONG n) {
    std::lock_guard l(write_);
    while (n > 0) {
      if (!fd_) return E_UNEXPECTED;
      const ssize_t w = ::write(fd_.Get(), p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
      }
      p += w;
      n -= static_cast<LONG>(w);
    }
    return S_OK;
  }
  std::mutex write_;

 private:
  CCritSec lock_;
  std::unique_ptr<CWriterInput> pin_;
  std::u16string name_;
  std::string path_;
  DWORD mode_ = 0;
  pel::CUniqueFd fd_;
};

CWriterInput::CWriterInput(CFileWriter* f, CCritSec* lock, HRESULT* hr)
    : CByteSinkPin("file writer input", f, lock, hr, u"in"), f_(f) {}

HRESULT CWriterInput::Consume(const BYTE* p, LONG n) { return f_->Write(p, n); }
HRESULT CWriterInput::Active() {
  HRESULT hr = f_->Open();
  if (FAILED(hr)) return hr;
  return CByteSinkPin::Active();
}
HRESULT CWriterInput::Inactive() {
  HRESULT hr = CByteSinkPin::Inactive();
  std::lock_guard l(f_->write_);
  f_->Close();
  return hr;
}

}  // namespace

CUnknown* pel::sysfilters::NewFileWriter(IUnknown*, HRESULT* hr) { return Made(new CFileWriter(), hr); }
