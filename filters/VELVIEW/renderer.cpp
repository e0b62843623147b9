// The filter and its pins: media types, connections, states and the sample pipeline.
#include "filters/VELVIEW/renderer.h"

#include "filters/VELVIEW/gl_view.h"
#include "filters/VELVIEW/module_state.h"
#include "platform/win/mm_timer.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <thread>

// Connects the renderer to the filter graph and moves samples through it. The input pin takes
// m_csReceive and passes each sample to the filter's Receive, which may hold it during a pause,
// shows it through Present and copies it to the output pin, whose queue delivers it. State changes
// and flushes come from other threads: they set a flag, wake the sample held in Receive and only
// then touch what it was using. Renderers in the process share the settings path, the instance
// list and the recording count through Module().
PEL_TRACE_CHANNEL(dshow);

namespace velview {

ModuleState& Module() {
  // Built on first use, and C++ makes that safe when several threads arrive together. Its list is
  // guarded by listLock and its settings path by keyLock.
  static ModuleState m;
  return m;
}

namespace {

constexpr std::size_t kFrameBuffer = 691200;  // one 720 x 480 YUY2 frame
constexpr ULONG kMaxFormatBlock = 1024;
constexpr LONG kMaxDimension = 4096;

// The bitmap header of a VideoInfo or VideoInfo2 format block, or null.
const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE* mt) {
  // The block size is checked against each structure before the header inside it is used, so a
  // truncated format block gives null.
  if (!mt->pbFormat) return nullptr;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
  return nullptr;
}
BITMAPINFOHEADER* Header(AM_MEDIA_TYPE* mt) {
  // Casting const away is valid because the caller passed a type it may modify.
  return const_cast<BITMAPINFOHEADER*>(Header(static_cast<const AM_MEDIA_TYPE*>(mt)));
}

DWORD SubtypeFourcc(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_YUY2) return kYUY2;
  if (subtype == MEDIASUBTYPE_YV12) return kYV12;
  if (subtype == MEDIASUBTYPE_IYUV) return kIYUV;
  if (subtype == MEDIASUBTYPE_I420) return kI420;
  // 0 stands for RGB in the rest of the code; CheckInputType has already refused other unknown
  // subtypes.
  return 0;
}

// GUID_NULL works as a wildcard only in the second argument, the proposed type.
bool GuidMatches(const GUID& want, const GUID& got) { return got == GUID_NULL || want == got; }

}  // namespace

// ---- pins ----

CVideoInputPin::CVideoInputPin(CDeinterlaceRenderer* r, HRESULT* hr)
    : CTransformInputPin("renderer input", r, hr, u"Input1"), r_(r) {}

HRESULT CVideoInputPin::QueryId(WCHAR** id) {
  if (!id) return E_POINTER;
  *id = CopyToTaskMem(u"In");
  return *id ? S_OK : E_OUTOFMEMORY;
}

// Offers only major type and subtype, without a format block, in order of preference.
// CheckInputType also accepts I420 and RGB24, which are not offered here.
HRESULT CVideoInputPin::GetMediaType(int position, CMediaType* mt) {
  static const GUID* const kOffered[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_IYUV};
  if (position < 0) return E_INVALIDARG;
  if (position >= 3) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(kOffered[position]);
  return S_OK;
}

// The renderer flushes whether or not "~Output" is connected.
HRESULT CVideoInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // The base class goes first, so new samples are refused before the held one is woken.
  // m_csReceive must not be taken here: a sample waiting in Receive owns it, and this flush is
  // what gets it out.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return r_->BeginFlush();
}

HRESULT CVideoInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse order of BeginFlush: the filter clears its flushing state before the pin lets
  // samples in again.
  HRESULT hr = r_->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CVideoInputPin::Receive(IMediaSample* sample) {
  // Held for the whole sample, its waits included. Whoever needs this lock must first wake the
  // sample inside, or it waits as long as the sample does.
  CAutoLock lock(&r_->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // S_FALSE, the answer during a flush, must stop here as well, so the test is not FAILED.
  if (hr != S_OK) return hr;
  return r_->Receive(sample);
}

HRESULT CVideoInputPin::Inactive() { return CBaseInputPin::Inactive(); }

CVideoOutputPin::CVideoOutputPin(CDeinterlaceRenderer* r, HRESULT* hr)
    : CTransformOutputPin("renderer output", r, hr, u"~Output") {}

CVideoOutputPin::~CVideoOutputPin() = default;

HRESULT CVideoOutputPin::QueryId(WCHAR** id) {
  if (!id) return E_POINTER;
  *id = CopyToTaskMem(u"Out");
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVideoOutputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = CTransformOutputPin::CompleteConnect(receive);
  if (FAILED(hr)) return hr;
  // The queue always uses its own thread, so a slow recording branch doesn't hold up the thread
  // that shows the pictures.
  queue_ = std::make_unique<COutputQueue>(receive, &hr, FALSE, TRUE, 1, FALSE, 10);
  if (FAILED(hr)) queue_.reset();
  return hr;
}

HRESULT CVideoOutputPin::BreakConnect() {
  // The queue holds on to the connected pin and runs a thread that delivers to it, so it goes
  // before the connection does.
  queue_.reset();
  return CTransformOutputPin::BreakConnect();
}

// The caller keeps its own reference and still has to release it, as CDeinterlaceRenderer::Receive
// does on leaving.
HRESULT CVideoOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin || !queue_) return VFW_E_NOT_CONNECTED;
  sample->AddRef();  // the queue takes a reference over
  return queue_->Receive(sample);
}
HRESULT CVideoOutputPin::DeliverEndOfStream() {
  if (!m_Connected || !queue_) return VFW_E_NOT_CONNECTED;
  // The end of stream goes through the queue, so it arrives after the samples already waiting
  // there.
  queue_->EOS();
  return S_OK;
}
HRESULT CVideoOutputPin::DeliverBeginFlush() {
  if (!m_Connected || !queue_) return VFW_E_NOT_CONNECTED;
  queue_->BeginFlush();
  return S_OK;
}
HRESULT CVideoOutputPin::DeliverEndFlush() {
  if (!m_Connected || !queue_) return VFW_E_NOT_CONNECTED;
  queue_->EndFlush();
  return S_OK;
}
HRESULT CVideoOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!m_Connected || !queue_) return VFW_E_NOT_CONNECTED;
  queue_->NewSegment(start, stop, rate);
  return S_OK;
}

// ---- construction ----

CDeinterlaceRenderer::CDeinterlaceRenderer(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* hr)
    : CTransformFilter(name, outer, clsid),
      glFeed_(std::make_shared<CGlFeed>([this](GlScene* scene) { return FillGlScene(scene); })) {
  // Nothing is awaited yet, so GetState must not block on a picture.
  ready_.Set();
  convert_[0].resize(kFrameBuffer);
  convert_[1].resize(kFrameBuffer);
  third_.resize(kFrameBuffer);
  {
    // The first renderer in the process fills in the default path; later ones use whatever path is
    // set by then.
    std::lock_guard k(Module().keyLock);
    if (Module().path.empty()) Module().path = kDefaultRegistryPath;
    ReadSettings(Module().root, Module().path.c_str(), &settings_);
  }
  HRESULT local = CreatePins();
  // Leaves position_ unset, which is why the other methods test it before use.
  if (FAILED(local)) {
    if (hr) *hr = local;
    return;
  }
  position_ = new CRendererPosPassThru("renderer position", GetOwner(), &local, m_pInput);
  if (FAILED(local) && hr) *hr = local;
  // The own window: hidden, never shown by the renderer.
  auto* app = QCoreApplication::instance();
  // Widgets may be created only on the application's main thread. Built on another thread, or
  // without a Qt application, the renderer has no window of its own.
  if (app && QThread::currentThread() == app->thread()) {
    own_ = new QWidget();
    own_->setWindowTitle(QStringLiteral("PELORIN Renderer"));
    own_->setGeometry(100, 100, 640, 480);
    own_->setAttribute(Qt::WA_DontShowOnScreen, false);
    SetTarget(own_);
  }
  ApplySettings();
}

HRESULT CDeinterlaceRenderer::CreatePins() {
  // A second call does nothing, so pins that already exist are not replaced.
  if (m_pInput) return S_OK;
  HRESULT hr = S_OK;
  m_pInput = new (std::nothrow) CVideoInputPin(this, &hr);
  m_pOutput = new (std::nothrow) CVideoOutputPin(this, &hr);
  picturePin_ = new (std::nothrow) CPictureInputPin(this, &hr);
  if (!m_pInput || !m_pOutput || !picturePin_) return E_OUTOFMEMORY;
  return hr;
}

CUnknown* CDeinterlaceRenderer::CreateInstance(IUnknown* outer, HRESULT* hr) {
  return NewReferenced<CDeinterlaceRenderer>(hr, [&](HRESULT* h) {
           return new CDeinterlaceRenderer("VELMORA Video Renderer", outer, CLSID_VelmoraVideoRenderer, h);
         });
}

CDeinterlaceRenderer::~CDeinterlaceRenderer() {
  // Order matters here. Paint callbacks are cut off first, then the renderer leaves the shared
  // list so that no other instance finds it, and only then are the window and display taken down.
  // Whether it owned the overlay is remembered for the handover at the end.
  glFeed_->Detach();  // a paint of the OpenGL widget no longer asks this renderer
  bool owned = false;
  {
    std::lock_guard l(Module().listLock);
    auto& v = Module().instances;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    owned = ownsOverlay_ && (settings_.flags & kFlagOverlay);
  }
  // Gives back this renderer's share of the count; otherwise IsRecording would stay true for the
  // others.
  if (recording_) Module().recording.fetch_sub(1);
  delete position_;
  SetTarget(nullptr);
  {
    std::lock_guard d(display_);
    ReleaseDisplay();
  }
  if (own_) {
    // A widget must be deleted on its own thread, so from elsewhere the deletion is left to that
    // thread's event loop.
    if (QThread::currentThread() == own_->thread())
      delete own_;
    else
      own_->deleteLater();
  }
  if (droppedFrames_) droppedFrames_->Release();
  delete picturePin_;
  if (owned) {
    // The list is copied so that AssignOverlay runs without listLock. The front entry is the
    // renderer that joined a graph last.
    std::vector<CDeinterlaceRenderer*> others;
    {
      std::lock_guard l(Module().listLock);
      others = Module().instances;
    }
    if (!others.empty()) others.front()->AssignOverlay();
  }
}

HRESULT CDeinterlaceRenderer::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IVideoRendererControl::kIid || iid == IID_IVideoRendererControl2)
    return GetInterface(static_cast<IVideoRendererControl*>(this), object);
  if (iid == IVideoRendererCrop::kIid) return GetInterface(static_cast<IVideoRendererCrop*>(this), object);
  if (iid == IVideoRendererStep::kIid) return GetInterface(static_cast<IVideoRendererStep*>(this), object);
  if (iid == IMediaSeeking::kIid) {
    CAutoLock lock(&m_csFilter);
    if (!position_) return E_NOINTERFACE;
    // position_ has this filter as its owner, so its plain QueryInterface would lead straight back
    // here.
    return position_->NonDelegatingQueryInterface(iid, object);
  }
  // Frame stepping is not offered.
  if (iid == IID_IVideoFrameStep) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

// No reference is added, unlike FindPin, whose caller has to release the pin.
CBasePin* CDeinterlaceRenderer::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  if (n == 2) return picturePin_;
  return nullptr;
}

HRESULT CDeinterlaceRenderer::FindPin(const WCHAR* id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return VFW_E_NOT_FOUND;
  const std::u16string name(id);
  CBasePin* p = name == u"Input1" ? GetPin(0) : name == u"~Output" ? GetPin(1) : name == u"Input2" ? GetPin(2) : nullptr;
  if (!p) return VFW_E_NOT_FOUND;
  *pin = p;
  p->AddRef();
  return S_OK;
}

HRESULT CDeinterlaceRenderer::JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) {
  HRESULT hr = CTransformFilter::JoinFilterGraph(graph, name);
  if (FAILED(hr)) return hr;
  std::lock_guard l(Module().listLock);
  auto& v = Module().instances;
  // Removing the entry first prevents duplicates when the filter joins again. A null graph means
  // it is leaving, and it then stays off the list.
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  if (graph) v.insert(v.begin(), this);
  return hr;
}

void CDeinterlaceRenderer::UpdateRecording() {
  const bool now = m_pOutput && m_pOutput->IsConnected() && State() != State_Stopped;
  // The exchange returns the previous value, so the shared count moves only on a real change.
  // Repeated calls in the same state add nothing, and the method can be called after any event
  // that might matter.
  if (now != recording_.exchange(now)) Module().recording.fetch_add(now ? 1 : -1);
}

// True while any renderer in the process records, not just this one.
bool CDeinterlaceRenderer::IsRecording() { return Module().recording.load() > 0; }

void CDeinterlaceRenderer::ApplySettings() {
  SetRenderFlags(settings_.flags);
  std::lock_guard d(display_);
  UpdateOverlayDisplay(true);
}

// ---- media types ----

HRESULT CDeinterlaceRenderer::CheckInputType(const CMediaType* mt) {
  if (mt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const GUID& s = mt->subtype;
  if (s != MEDIASUBTYPE_RGB24 && s != MEDIASUBTYPE_YV12 && s != MEDIASUBTYPE_IYUV && s != MEDIASUBTYPE_I420 &&
      s != MEDIASUBTYPE_YUY2)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->formattype != FORMAT_VideoInfo && mt->formattype != FORMAT_VideoInfo2) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->cbFormat > kMaxFormatBlock) {
    PEL_TRACE(dshow, "VELVIEW: format block of %u bytes refused", static_cast<unsigned>(mt->cbFormat));
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const BITMAPINFOHEADER* h = Header(mt);
  if (!h) return VFW_E_TYPE_NOT_ACCEPTED;
  const LONG height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  // The limits also keep the size calculations within a LONG: 4096 x 4096 x 3 is 50331648.
  if (h->biWidth < 2 || h->biWidth > kMaxDimension || height < 2 || height > kMaxDimension) return VFW_E_TYPE_NOT_ACCEPTED;
  // The YUV formats share chroma between neighbouring pixels, so both sides must be even; only
  // RGB24 may have odd sizes.
  if (SubtypeFourcc(s) && (h->biWidth % 2 || height % 2)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
  const BITMAPINFOHEADER* h = Header(mt);
  if (!h || (mt->formattype != FORMAT_VideoInfo && mt->formattype != FORMAT_VideoInfo2))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const LONG height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  if (dir == PINDIR_OUTPUT) {
    // An output size of 0 means the output follows the input size.
    const LONG ow = outWidth_ ? outWidth_ : in_.width, oh = outHeight_ ? outHeight_ : in_.height;
    if (h->biWidth != ow || height != oh) return VFW_E_TYPE_NOT_ACCEPTED;
    outFourcc_ = SubtypeFourcc(mt->subtype);
    outStride_ = FrameStride(outFourcc_, h->biWidth, h->biBitCount ? h->biBitCount : 16);
    return S_OK;
  }
  in_.subtype = mt->subtype;
  in_.fourcc = SubtypeFourcc(mt->subtype);
  in_.width = h->biWidth;
  in_.height = height;
  // The depth follows from the subtype, so a wrong or zero bit count in the header does no harm.
  in_.bitCount = mt->subtype == MEDIASUBTYPE_RGB24 ? 24 : in_.fourcc == kYUY2 ? 16 : 12;
  in_.stride = FrameStride(in_.fourcc, in_.width, in_.bitCount);
  // in_.height is positive; the header keeps the sign, which tells bottom-up RGB from top-down.
  in_.header = *h;
  inputType_ = *mt;
  // The conversion buffers hold one frame as YUY2 (at least one 720 x 480 frame).
  const std::size_t need = std::max<std::size_t>(kFrameBuffer, static_cast<std::size_t>(in_.width) * in_.height * 3);
  for (auto& b : convert_) b.resize(need);
  third_.resize(need);
  return S_OK;
}

HRESULT CDeinterlaceRenderer::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // No input format is known yet, so the possible subtypes are listed without a size. Once
  // connected, there is a single offer, derived from the input type.
  if (!in_.width) {
    static const GUID* const kTypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_IYUV,
                                         &MEDIASUBTYPE_I420};
    if (position >= 4) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(kTypes[position]);
    return S_OK;
  }
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = inputType_;
  BITMAPINFOHEADER* h = Header(mt);
  if (!h) return E_UNEXPECTED;
  if (mt->formattype == FORMAT_VideoInfo) {
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    // The source and target rectangles describe the input picture and may not fit a reduced
    // output, so they are cleared.
    v->rcSource = RECT{};
    v->rcTarget = RECT{};
  } else {
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat);
    v->rcSource = RECT{};
    v->rcTarget = RECT{};
  }
  const LONG ow = outWidth_ ? outWidth_ : in_.width, oh = outHeight_ ? outHeight_ : in_.height;
  h->biWidth = ow;
  // The output keeps the row order of the input, because the copy in Receive doesn't turn the
  // picture over.
  h->biHeight = in_.header.biHeight < 0 ? -oh : oh;
  h->biSizeImage = static_cast<DWORD>(ow * oh * 2);
  h->biCompression = in_.fourcc;
  mt->SetSampleSize(h->biSizeImage);
  return S_OK;
}

HRESULT CDeinterlaceRenderer::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (!GuidMatches(in->majortype, out->majortype) || !GuidMatches(in->subtype, out->subtype) ||
      !GuidMatches(in->formattype, out->formattype))
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* h = Header(out);
  if (!h) return VFW_E_TYPE_NOT_ACCEPTED;
  const LONG ow = outWidth_ ? outWidth_ : in_.width, oh = outHeight_ ? outHeight_ : in_.height;
  const LONG height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  if (h->biWidth != ow || height != oh) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const LONG ow = outWidth_ ? outWidth_ : in_.width, oh = outHeight_ ? outHeight_ : in_.height;
  // A planar frame has 12 bits per pixel: 720 x 480 takes 518400 bytes.
  const LONG size = IsPlanar(in_.fourcc) ? ow * oh * 3 / 2 : FrameStride(in_.fourcc, ow, in_.bitCount) * oh;
  // Sixteen buffers, aligned to 16 bytes, without a prefix. The downstream pin's own request is
  // not used.
  ALLOCATOR_PROPERTIES want{16, size, 16, 0}, got{};
  (void)request;
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than it was asked for, so the size it granted is what counts.
  return got.cbBuffer >= size ? S_OK : E_FAIL;
}

HRESULT CDeinterlaceRenderer::CompleteConnect(PIN_DIRECTION dir, IPin* pin) {
  if (dir == PINDIR_OUTPUT) {
    UpdateRecording();
    return S_OK;
  }
  // Live source: dropped-frame counts upstream, a push source, or a capture pin.
  if (droppedFrames_) {
    droppedFrames_->Release();
    droppedFrames_ = nullptr;
  }
  bool live = false;
  // The reference obtained here is kept until the input is disconnected or reconnected, or the
  // renderer is destroyed.
  pin->QueryInterface(IAMDroppedFrames::kIid, reinterpret_cast<void**>(&droppedFrames_));
  if (droppedFrames_) live = true;
  PIN_INFO info{};
  if (!live && SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) {
    CComPtr<IAMFilterMiscFlags> misc = CComPtr<IAMFilterMiscFlags>::From(info.pFilter);
    const bool source = misc && (misc->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_SOURCE);
    CComPtr<IEnumPins> pins;
    if (SUCCEEDED(info.pFilter->EnumPins(&pins)) && pins) {
      IPin* p = nullptr;
      while (!live && pins->Next(1, &p, nullptr) == S_OK) {
        // A push source pin counts only when its filter calls itself a source; the capture
        // category below counts on any filter.
        if (source && CComPtr<IAMPushSource>::From(p)) live = true;
        if (CComPtr<IKsPropertySet> ks = CComPtr<IKsPropertySet>::From(p)) {
          GUID category{};
          DWORD got = 0;
          if (SUCCEEDED(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                                &got)) &&
              category == PIN_CATEGORY_CAPTURE)
            live = true;
        }
        p->Release();
      }
    }
  }
  // QueryPinInfo adds a reference to the filter, which has to be released here.
  if (info.pFilter) info.pFilter->Release();
  if (live) live_ = true;
  segmentStart_ = 0;
  {
    std::lock_guard d(display_);
    ReleaseDisplay();
    if (FAILED(CreateOverlay())) ownsOverlay_ = false;
  }
  // The output type is derived from the input, so an existing output connection has to be
  // negotiated again.
  if (m_pOutput->IsConnected() && m_pGraph) m_pGraph->Reconnect(m_pOutput);
  return S_OK;
}

HRESULT CDeinterlaceRenderer::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_OUTPUT) {
    outWidth_ = outHeight_ = 0;
    UpdateRecording();
    return S_OK;
  }
  if (droppedFrames_) {
    droppedFrames_->Release();
    droppedFrames_ = nullptr;
  }
  // A width of 0 marks the input as unconnected, and GetMediaType goes back to its open list of
  // subtypes.
  in_ = InputFormat{};
  return S_OK;
}

// ---- states ----

HRESULT CDeinterlaceRenderer::StartStreaming() {
  CBusy busy;
  if (position_) position_->ResetMediaTime();
  frameCounter_ = 0;
  clockCorrection_ = 0;
  firstShown_ = false;
  segmentTick_ = GetTickCount();
  if (m_pInput->IsConnected()) {
    std::lock_guard d(display_);
    ReleaseDisplay();
    if (FAILED(CreateOverlay())) ownsOverlay_ = false;
    UpdateOverlayDisplay(visible_);
    InvalidateTarget();
    presentEvent_.Reset();
    // Stop leaves wake_ set on purpose. If it stayed set, the first wait after this start would
    // end at once.
    wake_.Reset();
  }
  return S_OK;
}

HRESULT CDeinterlaceRenderer::StopStreaming() {
  CBusy busy;
  if (m_pInput->IsConnected()) {
    std::lock_guard d(display_);
    ReleaseDisplay();
    InvalidateTarget();
  }
  return S_OK;
}

// Wakes the sample held in Receive and waits until it has left. The caller must not hold display_,
// because a sample woken in Present takes that lock again before it can leave.
void CDeinterlaceRenderer::WakeReceive() {
  std::unique_lock hold(receiveMutex_);
  if (!inside_) return;
  // The exit count is compared rather than inside_, because the next sample may enter before this
  // thread looks. A count going from 41 to 42 proves that the held one has left.
  const std::uint64_t exits = receiveExits_;
  wake_.Set();
  // The wait releases receiveMutex_, which the leaving sample needs. After five seconds it gives
  // up and counts that, so a stuck sample can't block a state change forever.
  if (!receiveLeft_.wait_for(hold, std::chrono::seconds(5), [&] { return receiveExits_ != exits; }))
    ++waitsGivenUp_;
}

HRESULT CDeinterlaceRenderer::Run(REFERENCE_TIME start) {
  AssignOverlay();
  HRESULT hr = CBaseFilter::Run(start);  // pauses first when stopped
  if (FAILED(hr)) return hr;
  {
    std::lock_guard s(snapMutex_);
    // A single snapshot still waiting for its frame survives; a series ends.
    if (snapState_ != 1) snapState_ = 0;
    seriesPrefix_.clear();
  }
  lastDropValid_ = false;
  pausedSamples_ = 0;
  frameCounter_ = 0;
  clockCorrection_ = 0;
  SuppressFieldRate();
  // Comes after the base class has switched to running, so the sample held by the pause goes on
  // under the new state.
  WakeReceive();
  InvalidateTarget();
  UpdateRecording();
  // The stream ended before the filter was running, so the completion held back by EndOfStream is
  // reported now.
  if (eosPending_) {
    eosPending_ = false;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return hr;
}

HRESULT CDeinterlaceRenderer::Pause() {
  InvalidateTarget();
  SuppressFieldRate();
  if (State() == State_Paused && inside_) {
    // One more frame through for every Pause while paused.
    WakeReceive();
    return S_OK;
  }
  CAutoLock lock(&m_csFilter);
  if (State() == State_Stopped && m_pInput->IsConnected()) {
    // EndOfStream, Stop and this path meet in stopping_, which must be cleared before samples
    // flow, or Receive would discard each one.
    AssignOverlay();
    stopping_ = false;
    {
      CAutoLock receive(&m_csReceive);
      StartStreaming();
    }
  }
  // After a step's picture the sample held behind it stays held: the paused count starts
  // at one, so nothing more is shown until the next step or Run. The step stays armed
  // until the state is Paused, so that no sample slips through in between.
  if (stepping_ && stepShown_)
    pausedSamples_ = 1;
  else if (State() == State_Running)
    WakeReceive();
  // The call skips CTransformFilter::Pause, which would call StartStreaming a second time.
  HRESULT hr = CBaseFilter::Pause();
  stepping_ = false;
  UpdateRecording();
  return hr;
}

HRESULT CDeinterlaceRenderer::Stop() {
  {
    std::lock_guard s(snapMutex_);
    if (snapState_ != 1) snapState_ = 0;
    seriesPrefix_.clear();
  }
  segmentStart_ = 0;
  stepping_ = false;
  // m_csFilter is taken before m_csReceive, as in Pause; the opposite order could deadlock the
  // two.
  CAutoLock lock(&m_csFilter);
  if (State() == State_Stopped) return S_OK;
  // Set before the wake, so the woken sample sees it and leaves instead of being shown.
  stopping_ = true;
  // The input first (no further buffers upstream), then a waiting sample is woken.
  if (m_pInput->IsConnected()) m_pInput->Inactive();
  if (picturePin_->IsConnected()) picturePin_->Inactive();
  // A sample that has taken the receive lock but not yet marked itself inside finds the
  // wake set when it comes to wait (the next Pause clears it).
  wake_.Set();
  WakeReceive();
  HRESULT hr = S_OK;
  {
    // Available only once the held sample is out, so the display is not released while Present
    // still uses it.
    CAutoLock receive(&m_csReceive);
    if (m_pOutput->IsConnected()) m_pOutput->Inactive();
    if (m_pInput->IsConnected()) hr = StopStreaming();
    m_State = State_Stopped;
  }
  if (position_) position_->ResetMediaTime();
  eosPending_ = false;
  ready_.Set();
  UpdateRecording();
  return hr;
}

HRESULT CDeinterlaceRenderer::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  const FILTER_STATE now = State();
  *state = now;
  // The state is already stored when the wait times out; the return code only says that the
  // picture for it hasn't been shown yet.
  if (now == State_Paused && !ready_.Wait(msTimeout)) return VFW_S_STATE_INTERMEDIATE;
  return S_OK;
}

// ---- the sample pipeline ----

HRESULT CDeinterlaceRenderer::Receive(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const LONG need = IsPlanar(in_.fourcc) ? in_.width * in_.height * 3 / 2 : in_.stride * in_.height;
  if (sample->GetActualDataLength() < need) {
    PEL_TRACE(dshow, "VELVIEW: short sample of %ld bytes dropped (%ld needed)",
              static_cast<long>(sample->GetActualDataLength()), static_cast<long>(need));
    // Returning S_OK lets the source carry on with the next sample; an error could end the stream.
    return S_OK;
  }
  // 1. chroma order of the surface
  if (chromaSwap_ && IsPlanar(in_.fourcc)) SwapChromaPlanes(data, in_.width, in_.height);
  // 2. frame counter and live frame clock
  const uint64_t n = ++frameCounter_;
  if (m_pClock) {
    REFERENCE_TIME now = 0;
    m_pClock->GetTime(&now);
    if (n == 1) {
      frameClockBase_ = now;
    } else if (liveClock_) {
      // Thirty frames take 10010000 units of 100 ns, which is 29.97 frames per second. If frame 31
      // arrives 12012000 units after the first, it is 2002000 late, or 6 frames, and the counter
      // moves from 31 to 37. An early frame moves it back.
      const REFERENCE_TIME expected = frameClockBase_ + static_cast<REFERENCE_TIME>(n - 1) * 10010000 / 30;
      const LONG frames = static_cast<LONG>((now - expected) * 30 / 10010000);
      frameCounter_ += static_cast<uint64_t>(static_cast<int64_t>(frames));
      clockCorrection_ += frames;
    }
  }
  // 3. inside Receive until every exit
  {
    std::lock_guard hold(receiveMutex_);
    inside_ = true;
  }
  // Marks the exit on every return path. Declared before the release guard, it is destroyed after
  // it, so the output buffer is already given back when WakeReceive sees the exit.
  struct Leave {
    CDeinterlaceRenderer* r;
    ~Leave() {
      {
        std::lock_guard hold(r->receiveMutex_);
        r->inside_ = false;
        ++r->receiveExits_;
      }
      r->receiveLeft_.notify_all();
    }
  } leave{this};
  // 5. frames received
  ++framesReceived_;
  // 6. an output buffer for the recording branch
  IMediaSample* out = nullptr;
  if (m_pOutput->IsConnected()) {
    HRESULT hr = InitializeOutputSample(sample, &out);
    // One retry after 10 ms. If no buffer is free even then, the recording branch misses this
    // frame, but it is still shown.
    if (hr == VFW_E_TIMEOUT) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      hr = InitializeOutputSample(sample, &out);
    }
    if (hr == VFW_E_TIMEOUT) {
      out = nullptr;
    } else if (FAILED(hr)) {
      return hr;
    }
  }
  struct Release {
    IMediaSample*& s;
    ~Release() {
      if (s) s->Release();
    }
  } release{out};
  // 7. flushing
  if (flushing_) return S_FALSE;
  // 8. one frame per pause, and none after a step's picture until the graph pauses
  // A stopping renderer holds no sample back: Stop waits for this one to leave.
  if (stopping_) return S_OK;
  // The count rises only while paused: the first sample finds 0 and passes, the second finds 1 and
  // waits.
  if ((State() == State_Paused && pausedSamples_++ > 0) || (stepping_ && stepShown_)) {
    wake_.Wait();
    wake_.Reset();
    // A wake doesn't say why it came, so the flags are read again. After Run, or a Pause while
    // paused, neither test applies and the sample goes on.
    if (stopping_ || State() == State_Stopped) return S_OK;
    if (flushing_) return S_FALSE;
  }
  // The position is this picture's once it is the one shown: a picture held back by a
  // pause does not move it. While the graph runs, a picture whose time lies more than
  // 300 ms from the time since the segment began stands for that time instead; while it
  // is paused that time means nothing (the pictures of a seek come as fast as they are
  // decoded).
  REFERENCE_TIME start = 0, stop = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop)) && position_) {
    // Milliseconds of stream time since the segment began: at rate 2, one second gives 2000.
    const LONGLONG elapsed = static_cast<LONGLONG>((GetTickCount() - segmentTick_) * rate_);
    if (State() == State_Running && std::llabs(elapsed - start / 10000) > 300)
      position_->RegisterMediaTime(elapsed * 10000 + segmentStart_, elapsed * 10000 + segmentStart_ + 1);
    else
      position_->RegisterMediaTime(start + segmentStart_, stop + segmentStart_);
  }
  // 9. display
  bool display = displayEnabled_;
  if (out && (settings_.stopWhenRecording || !(settings_.flags & kFlagOverlay))) display = false;
  bool snapshotPending = false;
  {
    std::lock_guard s(snapMutex_);
    snapshotPending = snapState_ == 1;
  }
  // A requested snapshot reaches Present even when the display is off, because Present takes it
  // before its own display checks.
  if ((!ModuleBusy() && display) || snapshotPending) {
    Present(sample, data);
  } else if (!out && !live_) {
    // A frame that is neither shown nor copied still waits for its time, so playback keeps its
    // pace.
    WaitForPresentation(sample);
  }
  // The exchange lets only the first picture of a step signal stepDone_.
  if (stepping_ && State() == State_Running && !stepShown_.exchange(true)) stepDone_.Set();
  ready_.Set();  // a paused graph has its picture now, and the position is that picture's
  if (!out) return S_OK;
  // 10. the copy for "~Output"
  BYTE* dest = nullptr;
  out->GetPointer(&dest);
  const LONG ow = outWidth_ ? outWidth_ : in_.width, oh = outHeight_ ? outHeight_ : in_.height;
  const LONG ostride = outStride_ ? outStride_ : FrameStride(in_.fourcc, ow, in_.bitCount);
  const LONG room = out->GetSize();
  if (in_.fourcc == kYUY2) {
    if (ostride * oh > room) return E_FAIL;
    // The last argument is the reduction factor: 480 input lines to 240 output lines gives 2. Only
    // YUY2 is reduced; other formats are copied whole.
    ReduceYUY2(data, in_.stride, dest, ostride, in_.width, in_.height, in_.height / oh);
    out->SetActualDataLength(oh * ostride);
  } else {
    const LONG whole = IsPlanar(in_.fourcc) ? in_.width * in_.height * 3 / 2 : in_.stride * in_.height;
    if (whole > room) return E_FAIL;
    BlockCopy(dest, data, static_cast<std::size_t>(whole));
    out->SetActualDataLength(IsPlanar(in_.fourcc) ? whole : oh * ostride);
  }
  return m_pOutput->Deliver(out);
}

HRESULT CDeinterlaceRenderer::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // A zero or negative rate counts as 1.0 here, while the output pin gets the value as it came.
  rate_ = rate > 0 ? rate : 1.0;
  segmentStart_ = start;
  segmentTick_ = GetTickCount();
  // Lets the first sample of the new segment through while paused, so a seek shows its picture.
  pausedSamples_ = 0;
  if (position_) {
    // Until its first picture is shown the position is where the segment starts.
    position_->SetSegmentStart(start);
    position_->RegisterMediaTime(start, start + 1);
  }
  return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}

HRESULT CDeinterlaceRenderer::BeginFlush() {
  if (m_pOutput->IsConnected()) m_pOutput->DeliverBeginFlush();
  // Set before the wake, so the released sample returns S_FALSE instead of being shown.
  flushing_ = true;
  WakeReceive();
  return S_OK;
}

HRESULT CDeinterlaceRenderer::EndFlush() {
  if (position_) position_->ResetMediaTime();
  // A seek on a paused graph is complete once the picture at the new position is shown.
  if (State() == State_Paused && !live_) ready_.Reset();
  if (m_pOutput->IsConnected()) m_pOutput->DeliverEndFlush();
  flushing_ = false;
  // Clears a wake that no sample used up, which would otherwise release the next held sample too
  // early.
  wake_.Reset();
  return S_OK;
}

HRESULT CDeinterlaceRenderer::EndOfStream() {
  ready_.Set();  // nothing more comes to wait for
  // With a recording branch connected, completion is left to the filters downstream, so this
  // renderer doesn't report it as well.
  if (m_pOutput->IsConnected()) return m_pOutput->DeliverEndOfStream();
  // Rendered here: the stream is complete for the graph once the filter runs.
  if (State() == State_Running)
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  else
    eosPending_ = true;
  return S_OK;
}

}  // namespace velview
