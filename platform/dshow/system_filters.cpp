#include "platform/dshow/system_filters.h"

#include "platform/dshow/alsa_output.h"
#include "platform/dshow/capture_graph_builder.h"

#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/pull.h"
#include "platform/dshow/renderer.h"
#include "platform/win/codepage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- Null Renderer ----

class CNullRenderer final : public CBaseRenderer {
 public:
  explicit CNullRenderer(HRESULT* hr) : CBaseRenderer(CLSID_NullRenderer, "Null Renderer", nullptr, hr) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// ---- Tee ----

class CTee;

class CTeeOutput final : public CBaseOutputPin {
 public:
  CTeeOutput(CTee* tee, HRESULT* hr, const std::u16string& name);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* receive) override;
  // Every output passes on the upstream allocator, read-only: one sample reaches all.
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

 private:
  CTee* tee_;
};

class CTeeInput final : public CBaseInputPin {
 public:
  CTeeInput(CTee* tee, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CTee* tee_;
};

class CTee final : public CBaseFilter {
 public:
  CTee(REFCLSID clsid, const char* name) : CBaseFilter(name, nullptr, &lock_, clsid) {
    HRESULT hr = S_OK;
    input_ = std::make_unique<CTeeInput>(this, &hr);
    AddOutput();
  }
  int GetPinCount() override {
    CAutoLock l(&lock_);
    return static_cast<int>(1 + outputs_.size());
  }
  CBasePin* GetPin(int n) override {
    CAutoLock l(&lock_);
    if (n == 0) return input_.get();
    if (n < 1 || n > static_cast<int>(outputs_.size())) return nullptr;
    return outputs_[n - 1].get();
  }
  // Keeps one free output pin.
  void OutputConnected() {
    CAutoLock l(&lock_);
    for (auto& o : outputs_)
      if (!o->IsConnected()) return;
    AddOutput();
  }
  CTeeInput* Input() { return input_.get(); }
  template <typename F>
  HRESULT ForConnected(F f) {
    std::vector<CTeeOutput*> outs;
    {
      CAutoLock l(&lock_);
      for (auto& o : outputs_)
        if (o->IsConnected()) outs.push_back(o.get());
    }
    HRESULT result = S_OK;
    for (auto* o : outs) {
      HRESULT hr = f(o);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

 private:
  void AddOutput() {
    HRESULT hr = S_OK;
    outputs_.push_back(std::make_unique<CTeeOutput>(this, &hr, u"Output" + ToU16(++made_)));
  }
  static std::u16string ToU16(int n) {
    std::u16string s;
    for (char c : std::to_string(n)) s.push_back(static_cast<char16_t>(c));
    return s;
  }
  CCritSec lock_;
  std::unique_ptr<CTeeInput> input_;
  std::vector<std::unique_ptr<CTeeOutput>> outputs_;
  int made_ = 0;
};

CTeeOutput::CTeeOutput(CTee* tee, HRESULT* hr, const std::u16string& name)
    : CBaseOutputPin("tee output", tee, tee->Lock(), hr, name.c_str()), tee_(tee) {}

HRESULT CTeeOutput::CheckMediaType(const CMediaType* mt) {
  CTeeInput* in = tee_->Input();
  if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
  return *mt == in->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTeeOutput::GetMediaType(int position, CMediaType* mt) {
  CTeeInput* in = tee_->Input();
  if (position < 0) return E_INVALIDARG;
  if (!in->IsConnected() || position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = in->CurrentMediaType();
  return S_OK;
}

HRESULT CTeeOutput::CompleteConnect(IPin* receive) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receive);
  if (SUCCEEDED(hr)) tee_->OutputConnected();
  return hr;
}

HRESULT CTeeOutput::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  IMemAllocator* upstream = tee_->Input()->Allocator();
  if (!upstream) return VFW_E_NO_ALLOCATOR;
  HRESULT hr = pin->NotifyAllocator(upstream, TRUE);
  if (FAILED(hr)) return hr;
  upstream->AddRef();
  *allocator = upstream;
  return S_OK;
}

CTeeInput::CTeeInput(CTee* tee, HRESULT* hr) : CBaseInputPin("tee input", tee, tee->Lock(), hr, u"Input"), tee_(tee) {}

HRESULT CTeeInput::CheckConnect(IPin* pin) {
  // The type cannot change under connected outputs.
  bool outputs = false;
  tee_->ForConnected([&](CTeeOutput*) {
    outputs = true;
    return S_OK;
  });
  if (outputs) return VFW_E_ALREADY_CONNECTED;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTeeInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  // One output refusing does not starve the others.
  tee_->ForConnected([&](CTeeOutput* o) { return o->Deliver(sample); });
  return S_OK;
}
HRESULT CTeeInput::EndOfStream() {
  return tee_->ForConnected([](CTeeOutput* o) { return o->DeliverEndOfStream(); });
}
HRESULT CTeeInput::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return tee_->ForConnected([](CTeeOutput* o) { return o->DeliverBeginFlush(); });
}
HRESULT CTeeInput::EndFlush() {
  CBaseInputPin::EndFlush();
  return tee_->ForConnected([](CTeeOutput* o) { return o->DeliverEndFlush(); });
}
HRESULT CTeeInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBaseInputPin::NewSegment(start, stop, rate);
  return tee_->ForConnected([&](CTeeOutput* o) { return o->DeliverNewSegment(start, stop, rate); });
}

// ---- File Writer ----

class CFileWriter;

class CWriterInput final : public CRenderedInputPin {
 public:
  CWriterInput(CFileWriter* f, CCritSec* lock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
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
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
    return S_OK;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  HRESULT Write(const BYTE* p, LONG n) {
    std::lock_guard l(write_);
    while (n > 0) {
      if (fd_ < 0) return E_UNEXPECTED;
      const ssize_t w = ::write(fd_, p, static_cast<size_t>(n));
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
  int fd_ = -1;
};

CWriterInput::CWriterInput(CFileWriter* f, CCritSec* lock, HRESULT* hr)
    : CRenderedInputPin("file writer input", f, lock, hr, u"in"), f_(f) {}

HRESULT CWriterInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p))) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  if (n < 0 || n > sample->GetSize()) return E_INVALIDARG;
  hr = f_->Write(p, n);
  if (FAILED(hr)) {
    // A failed write is an error of the stream, never silently lost data.
    m_bRunTimeError = true;
    f_->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}
HRESULT CWriterInput::Active() {
  HRESULT hr = f_->Open();
  if (FAILED(hr)) return hr;
  return CRenderedInputPin::Active();
}
HRESULT CWriterInput::Inactive() {
  HRESULT hr = CRenderedInputPin::Inactive();
  std::lock_guard l(f_->write_);
  f_->Close();
  return hr;
}

// ---- File Source (async) ----

class CFileStream final : public CAsyncStream {
 public:
  ~CFileStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HRESULT Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return HRESULT_FROM_WIN32(::Win32ErrorFromErrno(errno));
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return E_INVALIDARG;
    size_ = st.st_size;
    return S_OK;
  }
  HRESULT Read(LONGLONG pos, LONG n, BYTE* buffer, LONG* got) override {
    *got = 0;
    if (fd_ < 0) return E_UNEXPECTED;
    if (pos < 0 || n < 0) return E_INVALIDARG;
    while (*got < n) {
      const ssize_t r = ::pread(fd_, buffer + *got, static_cast<size_t>(n - *got), pos + *got);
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
  int fd_ = -1;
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

// ---- Audio renderer ----

// Takes PCM and renders it on the clock to the ALSA device; where no sound device can be
// opened the samples are timed and counted, then discarded.
class CAudioRenderer final : public CBaseRenderer, public IBasicAudio, public IAMAudioRendererStats {
 public:
  explicit CAudioRenderer(HRESULT* hr) : CBaseRenderer(CLSID_DSoundRender, "Default DirectSound Device", nullptr, hr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IBasicAudio::kIid) return GetInterface(static_cast<IBasicAudio*>(this), object);
    if (iid == IAMAudioRendererStats::kIid) return GetInterface(static_cast<IAMAudioRendererStats*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat)
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX w;
    std::memcpy(&w, mt->pbFormat, sizeof w);
    const bool bitsOk = w.wBitsPerSample == 8 || w.wBitsPerSample == 16 || w.wBitsPerSample == 24 ||
                        w.wBitsPerSample == 32;
    if (w.nChannels < 1 || w.nChannels > 8 || !bitsOk || w.nSamplesPerSec < 1000 || w.nSamplesPerSec > 384000 ||
        w.nBlockAlign != w.nChannels * (w.wBitsPerSample / 8))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT SetMediaType(const CMediaType* mt) override {
    std::memcpy(&format_, mt->pbFormat, sizeof format_);
    return S_OK;
  }
  HRESULT OnStartStreaming() override {
    out_.Open(format_);
    return S_OK;
  }
  HRESULT OnStopStreaming() override {
    out_.Close();
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    const LONG n = s->GetActualDataLength();
    if (n <= 0) return S_OK;
    bytes_ += static_cast<DWORD>(n);
    BYTE* data = nullptr;
    if (out_.IsOpen() && SUCCEEDED(s->GetPointer(&data))) deviceBytes_ += static_cast<DWORD>(out_.Write(data, n));
    return S_OK;
  }
  // IBasicAudio: hundredths of a decibel.
  HRESULT put_Volume(LONG v) override {
    if (v < -10000 || v > 0) return E_INVALIDARG;
    volume_ = v;
    return S_OK;
  }
  HRESULT get_Volume(LONG* v) override {
    if (!v) return E_POINTER;
    *v = volume_;
    return S_OK;
  }
  HRESULT put_Balance(LONG b) override {
    if (b < -10000 || b > 10000) return E_INVALIDARG;
    balance_ = b;
    return S_OK;
  }
  HRESULT get_Balance(LONG* b) override {
    if (!b) return E_POINTER;
    *b = balance_;
    return S_OK;
  }
  // Param 0: bytes rendered, and (second value) bytes the sound device took.
  HRESULT GetStatParam(DWORD param, DWORD* p1, DWORD* p2) override {
    if (!p1) return E_POINTER;
    if (param != 0) return E_INVALIDARG;
    *p1 = bytes_;
    if (p2) *p2 = deviceBytes_;
    return S_OK;
  }

 private:
  std::atomic<LONG> volume_{0};
  std::atomic<LONG> balance_{0};
  std::atomic<DWORD> bytes_{0};
  std::atomic<DWORD> deviceBytes_{0};
  WAVEFORMATEX format_{};
  pel::CAlsaOutput out_;
};

template <typename T>
CUnknown* Made(T* object, HRESULT* hr) {
  if (!object) *hr = E_OUTOFMEMORY;
  return object;
}
CUnknown* NewNullRenderer(IUnknown*, HRESULT* hr) { return Made(new CNullRenderer(hr), hr); }
CUnknown* NewInfTee(IUnknown*, HRESULT* hr) { return Made(new CTee(CLSID_InfTee, "Infinite Pin Tee Filter"), hr); }
CUnknown* NewTeeSink(IUnknown*, HRESULT* hr) {
  return Made(new CTee(CLSID_TeeSinkToSink, "Tee/Sink-to-Sink Converter"), hr);
}
CUnknown* NewFileWriter(IUnknown*, HRESULT* hr) { return Made(new CFileWriter(), hr); }
CUnknown* NewFileSource(IUnknown*, HRESULT* hr) { return Made(new CFileSource(hr), hr); }
CUnknown* NewAudioRenderer(IUnknown*, HRESULT* hr) { return Made(new CAudioRenderer(hr), hr); }

const AMOVIESETUP_MEDIATYPE kAnyType{&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kStreamType{&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_PIN kRendererPins[] = {{u"In", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType}};
const AMOVIESETUP_PIN kTeePins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {u"Output", FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 1, &kAnyType},
};
const AMOVIESETUP_MEDIATYPE kPcmType{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kAudioPins[] = {{u"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcmType}};
const AMOVIESETUP_PIN kSourcePins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamType}};

// The Null Renderer and the writer are chosen by name only, never by intelligent connection.
const AMOVIESETUP_FILTER kNullSetup{&CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, 1, kRendererPins};
const AMOVIESETUP_FILTER kInfTeeSetup{&CLSID_InfTee, u"Infinite Pin Tee Filter", MERIT_DO_NOT_USE, 2, kTeePins};
const AMOVIESETUP_FILTER kTeeSinkSetup{&CLSID_TeeSinkToSink, u"Tee/Sink-to-Sink Converter", MERIT_DO_NOT_USE, 2,
                                       kTeePins};
const AMOVIESETUP_FILTER kWriterSetup{&CLSID_FileWriter, u"File writer", MERIT_DO_NOT_USE, 1, kRendererPins};
const AMOVIESETUP_FILTER kAudioSetup{&CLSID_DSoundRender, u"Default DirectSound Device", MERIT_PREFERRED, 1, kAudioPins};
const AMOVIESETUP_FILTER kSourceSetup{&CLSID_AsyncReader, u"File Source (Async.)", MERIT_UNLIKELY, 1, kSourcePins};

const CFactoryTemplate kSystemTemplates[] = {
    {u"Null Renderer", &CLSID_NullRenderer, NewNullRenderer, nullptr, &kNullSetup},
    {u"Infinite Pin Tee Filter", &CLSID_InfTee, NewInfTee, nullptr, &kInfTeeSetup},
    {u"Tee/Sink-to-Sink Converter", &CLSID_TeeSinkToSink, NewTeeSink, nullptr, &kTeeSinkSetup},
    {u"File writer", &CLSID_FileWriter, NewFileWriter, nullptr, &kWriterSetup},
    {u"File Source (Async.)", &CLSID_AsyncReader, NewFileSource, nullptr, &kSourceSetup},
    {u"Default DirectSound Device", &CLSID_DSoundRender, NewAudioRenderer, nullptr, &kAudioSetup},
};

}  // namespace

namespace pel {

std::span<const CFactoryTemplate> SystemFilterTemplates() { return kSystemTemplates; }

HRESULT RegisterSystemFilters() {
  static const HRESULT hr = [] {
    HRESULT r = RegisterFilterTemplates(kSystemTemplates);
    if (FAILED(r)) return r;
    r = RegisterFilter(kTeeSinkSetup, AM_KSCATEGORY_SPLITTER);
    if (FAILED(r)) return r;
    r = RegisterFilter(kAudioSetup, CLSID_AudioRendererCategory);
    if (FAILED(r)) return r;
    r = RegisterFilterMapper2();
    if (FAILED(r)) return r;
    // MPEG program and MPEG-1 system streams begin with a pack start code; the next
    // byte's top bits tell MPEG-2 (01) from MPEG-1 (0010).
    r = RegisterSourceType(SourceType{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, CLSID_AsyncReader,
                                      {CheckBytes{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xC0}, {0x00, 0x00, 0x01, 0xBA, 0x40}}}});
    if (FAILED(r)) return r;
    r = RegisterSourceType(SourceType{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, CLSID_AsyncReader,
                                      {CheckBytes{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, {0x00, 0x00, 0x01, 0xBA, 0x20}}}});
    if (FAILED(r)) return r;
    r = RegisterCaptureGraphBuilder();
    if (FAILED(r)) return r;
    return RegisterSystemDeviceEnum();
  }();
  return hr;
}

}  // namespace pel
