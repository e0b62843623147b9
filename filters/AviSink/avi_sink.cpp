#include "filters/AviSink/avi_sink.h"

#include "platform/win/codepage.h"
#include "platform/win/trace.h"

#include <cstring>

PEL_TRACE_CHANNEL(avisink);

using avisink::StreamKind;
using avisink::StreamSetup;

namespace avisink {

std::string NarrowPath(std::u16string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size()) c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
    pel::AppendUtf8Char(c, out);
  }
  return out;
}

}  // namespace avisink

namespace {

constexpr size_t kMaxPath = 260;

size_t Length(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The stream a connection type makes; false for a type without the format it needs.
bool SetupFromType(const CMediaType& mt, StreamSetup* s) {
  using avisink::Fourcc;
  if (mt.subtype == MEDIASUBTYPE_AviSinkSubtitle) {
    s->kind = StreamKind::Extra;
    s->strh.fccType = Fourcc("vids");
    s->strh.fccHandler = Fourcc("DIVX");
    s->strh.dwFlags = 1;
    BITMAPINFOHEADER bih{40, 0, 0, 1, 4, Fourcc("DXSB"), 0, 0, 0, 0, 0};
    s->strf.assign(reinterpret_cast<BYTE*>(&bih), reinterpret_cast<BYTE*>(&bih) + 40);
    const char name[] = "Subtitle ";
    s->strn.assign(name, name + sizeof name);
    return true;
  }
  if (mt.majortype == MEDIATYPE_Video) {
    const BITMAPINFOHEADER* bih = nullptr;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
      bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    if (!bih) return false;
    const BYTE* base = reinterpret_cast<const BYTE*>(bih);
    const size_t avail = mt.cbFormat - static_cast<size_t>(base - mt.pbFormat);
    const size_t n = std::min<size_t>(std::max<DWORD>(bih->biSize, 40), avail);
    s->kind = StreamKind::Video;
    s->strh.fccType = Fourcc("vids");
    s->strh.fccHandler = Fourcc("DIVX");
    s->strh.rcFrame.right = static_cast<int16_t>(bih->biWidth);
    s->strh.rcFrame.bottom = static_cast<int16_t>(bih->biHeight < 0 ? -bih->biHeight : bih->biHeight);
    s->strf.assign(base, base + n);
    s->strn = {'V', 'i', 'd', 'e', 'o', 0};
    return true;
  }
  if (mt.majortype == MEDIATYPE_Audio) {
    if (mt.cbFormat < sizeof(WAVEFORMATEX)) return false;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    const bool ac3 = mt.subtype == MEDIASUBTYPE_DOLBY_AC3;
    const size_t n = std::min<size_t>(sizeof(WAVEFORMATEX) + (ac3 ? 0 : wf->cbSize), mt.cbFormat);
    s->kind = StreamKind::Audio;
    s->strh.fccType = Fourcc("auds");
    s->strf.assign(mt.pbFormat, mt.pbFormat + n);
    if (ac3) reinterpret_cast<WAVEFORMATEX*>(s->strf.data())->cbSize = 0;
    s->vbr = wf->nBlockAlign == 1152 && !ac3;
    s->strn = {'A', 'u', 'd', 'i', 'o', 0};
    return true;
  }
  return false;
}

}  // namespace

// ---- the input pin ----

CAviSinkInputPin::CAviSinkInputPin(CAviSink* filter, HRESULT* hr, const WCHAR* name)
    : CBaseInputPin("AVI Writer input", filter, &filter->filterLock_, hr, name),
      sink_(filter),
      input_(&filter->writer_) {}

HRESULT CAviSinkInputPin::CheckMediaType(const CMediaType* mt) {
  return (mt->majortype == MEDIATYPE_Video || mt->majortype == MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

HRESULT CAviSinkInputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receive);
  if (FAILED(hr)) return hr;
  StreamSetup setup;
  if (!SetupFromType(m_mt, &setup)) {
    PEL_TRACE(avisink, "connection refused: the type has no usable format block");
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  hr = input_.Connect(setup);
  if (FAILED(hr)) return hr;
  sink_->EnsureFreePin();
  return S_OK;
}

HRESULT CAviSinkInputPin::BreakConnect() {
  input_.Disconnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CAviSinkInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) data = nullptr;
  REFERENCE_TIME t0 = 0, t1 = 0;
  const HRESULT th = sample->GetTime(&t0, &t1);
  const bool hasStart = SUCCEEDED(th);
  const bool hasStop = th == S_OK;
  hr = input_.Receive(data, sample->GetActualDataLength(), hasStart ? &t0 : nullptr, hasStop ? &t1 : nullptr,
                      sample->IsSyncPoint() == S_OK);
  if (FAILED(hr)) PEL_TRACE(avisink, "sample refused: %08x", static_cast<unsigned>(hr));
  return hr;
}

HRESULT CAviSinkInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  finished_ = true;
  sink_->PinFinished();
  return S_OK;
}

HRESULT CAviSinkInputPin::EndFlush() {
  finished_ = false;
  return CBaseInputPin::EndFlush();
}

// ---- progress ----

class CAviSink::CProgress final : public CPosPassThru {
 public:
  CProgress(CAviSink* sink, HRESULT* hr, IPin* pin) : CPosPassThru("AVI Writer progress", sink->GetOwner(), hr, pin), sink_(sink) {}
  HRESULT GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = AM_SEEKING_CanGetCurrentPos;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    const DWORD want = *caps;
    *caps &= AM_SEEKING_CanGetCurrentPos;
    return *caps == want ? S_OK : (*caps ? S_FALSE : E_FAIL);
  }
  HRESULT IsFormatSupported(const GUID* f) override {
    if (!f) return E_POINTER;
    return (*f == TIME_FORMAT_FRAME || *f == TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
  }
  HRESULT QueryPreferredFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_FRAME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = format_;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override {
    if (!f) return E_POINTER;
    return *f == format_ ? S_OK : S_FALSE;
  }
  HRESULT SetTimeFormat(const GUID* f) override {
    if (!f) return E_POINTER;
    if (IsFormatSupported(f) != S_OK) return E_INVALIDARG;
    format_ = *f;
    return S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG* current) override {
    if (!current) return E_POINTER;
    *current = format_ == TIME_FORMAT_FRAME ? sink_->writer_.VideoFramesWritten() : sink_->writer_.LargestVideoTime();
    return S_OK;
  }

 private:
  CAviSink* sink_;
  GUID format_ = TIME_FORMAT_FRAME;
};

// ---- the filter ----

CAviSink::CAviSink(IUnknown* outer)
    : CBaseFilter("AVI Writer", outer, &filterLock_, CLSID_AviSink),
      writer_([this](HRESULT hr) { NotifyEvent(EC_ERRORABORT, hr, 0); }) {
  EnsureFreePin();
}

CAviSink::~CAviSink() {
  delete progress_;
  pins_.clear();
}

CUnknown* CAviSink::CreateInstance(IUnknown* outer, HRESULT* hr) {
  CAviSink* f = nullptr;
  try {
    f = new CAviSink(outer);
  } catch (...) {
    if (hr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return f;
}

HRESULT CAviSink::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IFileSinkFilter::kIid) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
  if (iid == IAviSinkConfig::kIid) return GetInterface(static_cast<IAviSinkConfig*>(this), object);
  if (iid == ISpecifyPropertyPages::kIid) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  if (iid == IMediaSeeking::kIid) {
    CAutoLock l(&filterLock_);
    if (!progress_) {
      HRESULT hr = S_OK;
      progress_ = new CProgress(this, &hr, pins_.empty() ? nullptr : pins_[0].get());
    }
    return progress_->NonDelegatingQueryInterface(iid, object);
  }
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

int CAviSink::GetPinCount() {
  CAutoLock l(&filterLock_);
  return static_cast<int>(pins_.size());
}

CBasePin* CAviSink::GetPin(int n) {
  CAutoLock l(&filterLock_);
  return n >= 0 && n < static_cast<int>(pins_.size()) ? pins_[static_cast<size_t>(n)].get() : nullptr;
}

void CAviSink::EnsureFreePin() {
  CAutoLock l(&filterLock_);
  for (auto& p : pins_)
    if (!p->IsConnected() && !p->Input().Connected()) return;
  const std::string name = "Input" + std::to_string(pins_.size());
  const std::u16string wide(name.begin(), name.end());
  HRESULT hr = S_OK;
  pins_.push_back(std::make_unique<CAviSinkInputPin>(this, &hr, wide.c_str()));
}

void CAviSink::PinFinished() {
  {
    CAutoLock l(&filterLock_);
    for (auto& p : pins_)
      if (p->Input().Connected() && !p->Finished()) return;
  }
  {
    std::lock_guard l(completeLock_);
    if (completeSent_) return;
    completeSent_ = true;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// Samples flow as soon as the graph pauses, so a recording begins when the filter leaves
// Stopped (Pause, or Run straight from Stopped): the file is opened then, and the writer
// thread started for this run.
HRESULT CAviSink::StartRecording() {
  if (m_State != State_Stopped) return S_OK;
  for (auto& p : pins_) {
    p->Input().BeginRun();
    p->ResetFinished();
  }
  {
    std::lock_guard c(completeLock_);
    completeSent_ = false;
  }
  const HRESULT hr = writer_.Open(/*startThread=*/true);
  if (FAILED(hr)) PEL_TRACE(avisink, "the file cannot be opened: %08x", static_cast<unsigned>(hr));
  return hr;
}

HRESULT CAviSink::Run(REFERENCE_TIME start) {
  CAutoLock l(&filterLock_);
  const HRESULT hr = StartRecording();
  if (FAILED(hr)) return hr;
  return CBaseFilter::Run(start);
}

HRESULT CAviSink::Pause() {
  CAutoLock l(&filterLock_);
  const HRESULT hr = StartRecording();
  if (FAILED(hr)) return hr;
  return CBaseFilter::Pause();
}

HRESULT CAviSink::Stop() {
  CAutoLock l(&filterLock_);
  // The pins stop taking samples first; then the file is finished with all they gave.
  const HRESULT hr = CBaseFilter::Stop();
  const HRESULT closed = writer_.Close(/*full=*/true, /*nextPart=*/false);
  return FAILED(hr) ? hr : closed;
}

// ---- IFileSinkFilter ----

HRESULT CAviSink::SetFileName(const WCHAR* file, const AM_MEDIA_TYPE*) {
  if (!file) return E_POINTER;
  const size_t n = Length(file);
  if (n > kMaxPath) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  CAutoLock l(&filterLock_);
  try {
    fileName_.assign(file, n);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  hasFileName_ = true;
  writer_.SetFileName(avisink::NarrowPath(fileName_));
  return S_OK;
}

HRESULT CAviSink::GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock l(&filterLock_);
  *file = nullptr;
  if (hasFileName_) {
    *file = CopyToTaskMem(fileName_);
    if (!*file) return E_OUTOFMEMORY;
  }
  if (mt) std::memset(mt, 0, sizeof *mt);
  return S_OK;
}

// ---- IAviSinkConfig ----

template <typename F>
HRESULT CAviSink::Change(F&& f) {
  avisink::Settings s = writer_.GetSettings();
  f(s);
  writer_.SetSettings(s);
  return S_OK;
}

#define PEL_AVISINK_GET(expr)           \
  if (!out) return E_INVALIDARG;        \
  const avisink::Settings s = writer_.GetSettings(); \
  *out = (expr);                        \
  return S_OK

HRESULT CAviSink::SetCaptureMode(BOOL on) { return Change([&](auto& s) { s.captureMode = on != FALSE; }); }
HRESULT CAviSink::SetRate(DWORD rate) { return Change([&](auto& s) { s.rate = rate; }); }
HRESULT CAviSink::SetScale(DWORD scale) { return Change([&](auto& s) { s.scale = scale; }); }
HRESULT CAviSink::GetCaptureMode(BOOL* out) { PEL_AVISINK_GET(s.captureMode ? TRUE : FALSE); }
HRESULT CAviSink::GetRate(DWORD* out) { PEL_AVISINK_GET(s.rate); }
HRESULT CAviSink::GetScale(DWORD* out) { PEL_AVISINK_GET(s.scale); }
HRESULT CAviSink::SetFirstPass(BOOL on) { return Change([&](auto& s) { s.firstPass = on != FALSE; }); }
HRESULT CAviSink::GetFirstPass(BOOL* out) { PEL_AVISINK_GET(s.firstPass ? TRUE : FALSE); }
HRESULT CAviSink::SetAudioPreload(DWORD ms) { return Change([&](auto& s) { s.preloadMs = ms; }); }
HRESULT CAviSink::GetAudioPreload(DWORD* out) { PEL_AVISINK_GET(s.preloadMs); }
HRESULT CAviSink::SetBufferSize(LONGLONG bytes) { return Change([&](auto& s) { s.bufferSize = bytes; }); }
HRESULT CAviSink::GetBufferSize(LONGLONG* out) { PEL_AVISINK_GET(s.bufferSize); }
HRESULT CAviSink::SetSplitting(BOOL on) {
  return Change([&](auto& s) {
    s.splitting = on != FALSE;
    if (!on) s.partSize = 0;
  });
}
HRESULT CAviSink::GetSplitting(BOOL* out) { PEL_AVISINK_GET(s.splitting ? TRUE : FALSE); }
HRESULT CAviSink::SetFilePartSize(LONGLONG bytes) { return Change([&](auto& s) { s.partSize = bytes; }); }
HRESULT CAviSink::GetFilePartSize(LONGLONG* out) { PEL_AVISINK_GET(s.partSize); }
HRESULT CAviSink::SetMaxParts(LONG parts) { return Change([&](auto& s) { s.maxParts = parts; }); }

HRESULT CAviSink::GetPartCount(LONG* out) {
  if (!out) return E_INVALIDARG;
  *out = writer_.PartCount();
  return S_OK;
}

HRESULT CAviSink::GetSettings(AVISINK_SETTINGS* out) {
  if (!out) return E_INVALIDARG;
  const avisink::Settings s = writer_.GetSettings();
  *out = AVISINK_SETTINGS{s.captureMode, s.rate, s.scale, s.firstPass, s.preloadMs, s.splitting, s.partSize,
                          s.maxParts, s.bufferSize};
  return S_OK;
}

HRESULT CAviSink::SetSettings(const AVISINK_SETTINGS* in) {
  if (!in) return E_INVALIDARG;
  return Change([&](auto& s) {
    s.captureMode = in->captureMode != 0;
    s.rate = in->rate;
    s.scale = in->scale;
    s.firstPass = in->firstPass != 0;
    s.preloadMs = in->audioPreload;
    s.splitting = in->splitting != 0;
    s.partSize = in->filePartSize;
    s.maxParts = in->maxParts;
    s.bufferSize = in->bufferSize;
  });
}

HRESULT CAviSink::AddStreamFile(const WCHAR* path) {
  if (!path) return E_POINTER;
  if (Length(path) > kMaxPath) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return writer_.AddStreamFile(avisink::NarrowPath(path));
}

HRESULT CAviSink::SetAudioStreamFilePath(const WCHAR* path) {
  if (!path) return E_POINTER;
  if (Length(path) > kMaxPath) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  CAutoLock l(&filterLock_);
  for (auto& p : pins_) {
    if (p->Input().Connected() && p->Input().Kind() == StreamKind::Audio) {
      p->Input().SetSideFilePath(avisink::NarrowPath(path));
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CAviSink::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->cElems = 1;
  pages->pElems[0] = CLSID_AviSinkPropertyPage;
  return S_OK;
}

namespace avisink {

namespace {
const AMOVIESETUP_MEDIATYPE kAnyType{&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, &kAnyType}};
const AMOVIESETUP_FILTER kSetup{&CLSID_AviSink, u"AVI Writer", MERIT_DO_NOT_USE, 1, kPins};
const CFactoryTemplate kFilterTemplate{u"AVI Writer", &CLSID_AviSink, CAviSink::CreateInstance, nullptr, &kSetup};
}  // namespace

const CFactoryTemplate& FilterTemplate() { return kFilterTemplate; }

}  // namespace avisink
