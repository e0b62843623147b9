// "File Source (Async.)": IFileSourceFilter over a regular file read with positioned reads;
// the output type comes from the registered source types the file's first bytes match.
#include "platform/dshow/system_filter_makers.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/pull.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>

namespace {

class CFileStream final : public CAsyncStream {
 public:
  HRESULT Open(const std::string& path) {
    fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
    struct stat st{};
    if (::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      fd_.Reset();
      return E_INVALIDARG;
    }
    size_ = st.st_size;
    return S_OK;
  }
  HRESULT Read(LONGLONG pos, LONG n, BYTE* buffer, LONG* got) override {
    *got = 0;
    if (!fd_) return E_UNEXPECTED;
    if (pos < 0 || n < 0) return E_INVALIDARG;
    while (*got < n) {
      const ssize_t r = ::pread(fd_.Get(), buffer + *got, static_cast<size_t>(n - *got), pos + *got);
      if (r < 0) {
        if (errno == EINTR) continue;
        return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
      }
      if (r == 0) break;
      *got += static_cast<LONG>(r);
    }
    return S_OK;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    if (total) *total = size_;
    if (available) *available = size_;
    return S_OK;
  }

 private:
  pel::CUniqueFd fd_;
  LONGLONG size_ = 0;
};

class CFileSource final : public CAsyncReader, public IFileSourceFilter {
 public:
  explicit CFileSource(HRESULT* hr) : CAsyncReader("File Source (Async.)", nullptr, &stream_, CMediaType(), hr) {
    m_clsid = CLSID_AsyncReader;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IFileSourceFilter::kIid) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CAsyncReader::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT Load(const WCHAR* file, const AM_MEDIA_TYPE* mt) override {
    if (!file || !*file) return E_POINTER;
    CAutoLock l(&m_csFilter);
    if (loaded_) return E_UNEXPECTED;  // one file per filter
    std::string path;
    if (!pel::Utf16ToUtf8(file, path)) return E_INVALIDARG;
    HRESULT hr = stream_.Open(path);
    if (FAILED(hr)) return hr;
    if (mt) {
      m_mt = *mt;
    } else {
      // The subtype of the first source type registered for this filter that the file's
      // first bytes match; a plain byte stream when none does.
      m_mt = CMediaType(MEDIATYPE_Stream);
      m_mt.SetSubtype(&GUID_NULL);
      LONGLONG size = 0;
      stream_.Length(&size, nullptr);
      const auto found = pel::MatchSourceType(CLSID_AsyncReader, size, [this](LONGLONG pos, std::span<BYTE> out) {
        LONG got = 0;
        const auto n = static_cast<LONG>(out.size());
        return SUCCEEDED(stream_.Read(pos, n, out.data(), &got)) && got == n;
      });
      if (found) {
        m_mt.SetType(&found->major);
        m_mt.SetSubtype(&found->minor);
      }
    }
    name_ = file;
    loaded_ = true;
    return S_OK;
  }
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override {
    if (!file) return E_POINTER;
    CAutoLock l(&m_csFilter);
    *file = nullptr;
    if (!loaded_) return E_FAIL;
    *file = CopyToTaskMem(name_);
    if (mt) CopyMediaType(mt, &m_mt);
    return S_OK;
  }

 private:
  CFileStream stream_;  // constructed before the base uses it: only its address is taken
  std::u16string name_;
  bool loaded_ = false;
};

}  // namespace

CUnknown* pel::sysfilters::NewFileSource(IUnknown*, HRESULT* hr) { return Made(new CFileSource(hr), hr); }
