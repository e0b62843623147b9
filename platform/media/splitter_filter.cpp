#include "platform/media/splitter_filter.h"

#include "platform/media/media_format.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

namespace {
std::u16string PinName(const CMediaType& mt, int n) {
  std::u16string name = mt.majortype == MEDIATYPE_Video ? u"Video" : u"Audio";
  if (n > 0) {
    for (char c : std::to_string(n + 1)) name.push_back(static_cast<char16_t>(c));
  }
  return name;
}

// Uncompressed pictures as the file stores them (an AVI's frames): the subtype its tag or
// picture format names, the bytes passed on as they are. False for a layout not offered.
bool MakeUncompressedType(const AVCodecParameters& p, AVRational frameRate, CMediaType* mt) {
  if (p.codec_type != AVMEDIA_TYPE_VIDEO || p.codec_id != AV_CODEC_ID_RAWVIDEO || p.width <= 0 || p.height <= 0)
    return false;
  struct Layout {
    DWORD fourcc;
    AVPixelFormat format;
    const GUID* subtype;
    WORD bits;
  };
  static const Layout kLayouts[] = {
      {MakeFourcc('Y', 'U', 'Y', '2'), AV_PIX_FMT_YUYV422, &MEDIASUBTYPE_YUY2, 16},
      {MakeFourcc('U', 'Y', 'V', 'Y'), AV_PIX_FMT_UYVY422, &MEDIASUBTYPE_UYVY, 16},
      {MakeFourcc('Y', 'V', '1', '2'), AV_PIX_FMT_NONE, &MEDIASUBTYPE_YV12, 12},
      {MakeFourcc('I', '4', '2', '0'), AV_PIX_FMT_YUV420P, &MEDIASUBTYPE_I420, 12},
      {MakeFourcc('I', 'Y', 'U', 'V'), AV_PIX_FMT_NONE, &MEDIASUBTYPE_IYUV, 12},
      {0, AV_PIX_FMT_BGR24, &MEDIASUBTYPE_RGB24, 24},
      {0, AV_PIX_FMT_BGRA, &MEDIASUBTYPE_RGB32, 32},
      {0, AV_PIX_FMT_BGR0, &MEDIASUBTYPE_RGB32, 32},
  };
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts)
    if (p.codec_tag != 0 && l.fourcc == p.codec_tag) layout = &l;
  if (!layout)
    for (const Layout& l : kLayouts)
      if (!layout && l.format == static_cast<AVPixelFormat>(p.format) && (p.codec_tag == 0 || l.fourcc != 0)) layout = &l;
  if (!layout) return false;
  VIDEOINFOHEADER v{};
  v.rcSource = {0, 0, p.width, p.height};
  v.rcTarget = v.rcSource;
  v.AvgTimePerFrame =
      frameRate.num > 0 && frameRate.den > 0 ? static_cast<REFERENCE_TIME>(1e7 / av_q2d(frameRate) + 0.5) : 0;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = p.width;
  v.bmiHeader.biHeight = p.height;  // RGB rows bottom up, as a DIB stores them
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = layout->bits;
  v.bmiHeader.biCompression = layout->fourcc;  // BI_RGB (0) for the RGB layouts
  const ULONGLONG stride = layout->bits >= 16 ? ((static_cast<ULONGLONG>(p.width) * layout->bits / 8 + 3) & ~3ULL)
                                              : static_cast<ULONGLONG>(p.width);
  v.bmiHeader.biSizeImage = static_cast<DWORD>(layout->bits >= 16 ? stride * static_cast<ULONGLONG>(p.height)
                                                                  : stride * static_cast<ULONGLONG>(p.height) * 3 / 2);
  v.dwBitRate = static_cast<DWORD>(std::min<ULONGLONG>(
      0xffffffffULL, v.AvgTimePerFrame > 0 ? v.bmiHeader.biSizeImage * 8ULL * 10000000ULL / v.AvgTimePerFrame : 0));
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(layout->subtype);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(v.bmiHeader.biSizeImage);
  BYTE* b = mt->AllocFormatBuffer(sizeof v);
  if (!b) return false;
  std::memcpy(b, &v, sizeof v);
  return true;
}

}  // namespace

// ---- Position ----

CSplitterSeeking::CSplitterSeeking(CAvSplitterFilter* f, CCritSec* lock, HRESULT* hr)
    : CSourceSeeking("splitter position", f->GetOwner(), hr, lock), f_(f) {}

HRESULT CSplitterSeeking::ChangeStart() {
  if (m_rtStart < 0) m_rtStart = 0;
  return f_->SeekTo(m_rtStart);
}

// ---- Output ----

HRESULT CAvSplitterOutput::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) {
    auto* s = static_cast<CAvSplitterFilter*>(m_pFilter)->Seeking();
    return GetInterface(static_cast<IMediaSeeking*>(s), object);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

CAvSplitterOutput::CAvSplitterOutput(CAvSplitterFilter* f, HRESULT* hr, const std::u16string& name, const CMediaType& mt,
                                     int stream)
    : CBaseOutputPin("splitter output", f, f->Lock(), hr, name.c_str()), type_(mt), stream_(stream) {}

HRESULT CAvSplitterOutput::CheckMediaType(const CMediaType* mt) {
  return mt->majortype == type_.majortype && mt->subtype == type_.subtype &&
                 (mt->formattype == type_.formattype || mt->formattype == GUID_NULL)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAvSplitterOutput::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = type_;
  return S_OK;
}

HRESULT CAvSplitterOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // The reading thread waits for a buffer of a stream whose downstream holds its samples (a
  // paused renderer): the buffers of that stream are what the others may run ahead by. The
  // audio's 64 are more than a second of compressed audio, more than the video decoder
  // takes in before its first picture; the video's 8 pictures are more than the audio's
  // first sample needs.
  const bool video = type_.majortype == MEDIATYPE_Video;
  const LONG size = video ? 2 * 1024 * 1024 : 128 * 1024;
  const LONG count = video ? 8 : 64;
  ALLOCATOR_PROPERTIES want{std::max<LONG>(request->cBuffers, count), std::max(request->cbBuffer, size), 1, 0}, got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cbBuffer > 0 ? S_OK : E_FAIL;
}

HRESULT CAvSplitterOutput::DeliverPacket(const AVPacket* packet, bool timed, REFERENCE_TIME start,
                                         REFERENCE_TIME duration, bool discontinuity) {
  int offset = 0;
  bool first = true;
  while (offset < packet->size) {
    IMediaSample* s = nullptr;
    HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const int n = std::min<int>(packet->size - offset, s->GetSize());
    std::memcpy(p, packet->data + offset, static_cast<size_t>(n));
    s->SetActualDataLength(n);
    if (first && timed) {
      REFERENCE_TIME stop = start + std::max<REFERENCE_TIME>(duration, 1);
      s->SetTime(&start, &stop);
    }
    s->SetSyncPoint(first && (packet->flags & AV_PKT_FLAG_KEY) != 0);
    s->SetDiscontinuity(first && discontinuity);
    hr = Deliver(s);
    s->Release();
    if (hr != S_OK) return hr;
    offset += n;
    first = false;
  }
  return S_OK;
}

HRESULT CAvSplitterOutput::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr) || queue_) return hr;
  // Always queued: a decoder's Receive does not block by itself, but the renderer behind it may.
  auto queue = std::make_unique<COutputQueue>(GetConnected(), &hr, FALSE, TRUE, 1, FALSE);
  if (FAILED(hr)) {
    PEL_TRACE(media, "stream %d has no output queue: 0x%08x", stream_, static_cast<unsigned>(hr));
    CBaseOutputPin::Inactive();
    return hr;
  }
  // A stream downstream wants no more of is done (DeliverPacket's S_FALSE).
  queue->StopOnRefusal(true);
  queue_ = std::move(queue);
  return S_OK;
}

HRESULT CAvSplitterOutput::BreakConnect() {
  queue_.reset();
  return CBaseOutputPin::BreakConnect();
}

HRESULT CAvSplitterOutput::Deliver(IMediaSample* sample) {
  if (!queue_) return CBaseOutputPin::Deliver(sample);
  sample->AddRef();  // the queue takes over a reference of its own
  return queue_->Receive(sample);
}

HRESULT CAvSplitterOutput::DeliverEndOfStream() {
  if (!queue_) return CBaseOutputPin::DeliverEndOfStream();
  queue_->EOS();
  return S_OK;
}

HRESULT CAvSplitterOutput::DeliverBeginFlush() {
  if (!queue_) return CBaseOutputPin::DeliverBeginFlush();
  queue_->BeginFlush();
  return S_OK;
}

HRESULT CAvSplitterOutput::DeliverEndFlush() {
  if (!queue_) return CBaseOutputPin::DeliverEndFlush();
  queue_->EndFlush();
  return S_OK;
}

HRESULT CAvSplitterOutput::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!queue_) return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
  queue_->NewSegment(start, stop, rate);
  return S_OK;
}

// ---- Input ----

CAvSplitterInput::CAvSplitterInput(CAvSplitterFilter* f, HRESULT* hr)
    : CBaseInputPin("splitter input", f, f->Lock(), hr, u"Input"), f_(f) {}

HRESULT CAvSplitterInput::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMemInputPin::kIid) return E_NOINTERFACE;
  return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CAvSplitterInput::CheckMediaType(const CMediaType* mt) {
  if (mt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  const auto& subs = f_->Kind().inputSubtypes;
  if (subs.empty()) return S_OK;
  return std::find(subs.begin(), subs.end(), mt->subtype) != subs.end() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAvSplitterInput::CheckConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IAsyncReader* r = nullptr;
  if (FAILED(pin->QueryInterface(IAsyncReader::kIid, reinterpret_cast<void**>(&r))) || !r) return E_NOINTERFACE;
  r->Release();
  return S_OK;
}

HRESULT CAvSplitterInput::CompleteConnect(IPin* pin) {
  IAsyncReader* r = nullptr;
  if (FAILED(pin->QueryInterface(IAsyncReader::kIid, reinterpret_cast<void**>(&r))) || !r) return E_NOINTERFACE;
  HRESULT hr = f_->OpenReader(r);
  r->Release();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pin);
}

HRESULT CAvSplitterInput::BreakConnect() {
  f_->CloseReader();
  return CBaseInputPin::BreakConnect();
}

// ---- Filter ----

CAvSplitterFilter::CAvSplitterFilter(const SplitterKind& kind, IUnknown* outer, HRESULT* hr)
    : CBaseFilter("FFmpeg splitter", outer, &lock_, *kind.clsid), kind_(kind) {
  InitAv();
  m_pName = kind.name;
  if (!kind.fileSource) input_ = std::make_unique<CAvSplitterInput>(this, hr);
  seeking_ = std::make_unique<CSplitterSeeking>(this, &lock_, hr);
}

CAvSplitterFilter::~CAvSplitterFilter() {
  StopThread();
  outputs_.clear();
  demuxer_.reset();
  if (reader_) reader_->Release();
}

HRESULT CAvSplitterFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IFileSourceFilter::kIid && kind_.fileSource)
    return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

int CAvSplitterFilter::GetPinCount() {
  CAutoLock l(&lock_);
  return static_cast<int>((input_ ? 1 : 0) + outputs_.size());
}

CBasePin* CAvSplitterFilter::GetPin(int n) {
  CAutoLock l(&lock_);
  if (n < 0) return nullptr;
  if (input_) {
    if (n == 0) return input_.get();
    --n;
  }
  return n < static_cast<int>(outputs_.size()) ? outputs_[static_cast<size_t>(n)].get() : nullptr;
}

HRESULT CAvSplitterFilter::MakeOutputs() {
  AVFormatContext* ctx = demuxer_->Context();
  int videos = 0, audios = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    CMediaType mt;
    const AVStream* s = ctx->streams[i];
    const AVRational rate = s->avg_frame_rate.num ? s->avg_frame_rate : s->r_frame_rate;
    if (!MakeUncompressedType(*s->codecpar, rate, &mt) && !MakeStreamType(*s->codecpar, rate, &mt)) {
      PEL_TRACE(media, "stream %u (%s) has no output", i, avcodec_get_name(s->codecpar->codec_id));
      continue;
    }
    int& count = mt.majortype == MEDIATYPE_Video ? videos : audios;
    HRESULT hr = S_OK;
    outputs_.push_back(std::make_unique<CAvSplitterOutput>(this, &hr, PinName(mt, count++), mt, static_cast<int>(i)));
  }
  return outputs_.empty() ? VFW_E_UNSUPPORTED_STREAM : S_OK;
}

HRESULT CAvSplitterFilter::OpenReader(IAsyncReader* reader) {
  CAutoLock l(&lock_);
  if (demuxer_) return VFW_E_ALREADY_CONNECTED;
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  auto d = std::make_unique<CAvDemuxer>();
  hr = d->Open(
      [reader](int64_t pos, int n, uint8_t* out, int* got) {
        *got = 0;
        LONGLONG total = 0, available = 0;
        HRESULT r = reader->Length(&total, &available);
        if (FAILED(r)) return r;
        if (pos >= available) return S_OK;
        const LONG want = static_cast<LONG>(std::min<LONGLONG>(n, available - pos));
        r = reader->SyncRead(pos, want, out);
        if (FAILED(r)) return r;
        *got = want;
        return S_OK;
      },
      available);
  if (FAILED(hr)) return hr;
  d->FollowSize([reader]() -> int64_t {
    LONGLONG total = 0, available = 0;
    return SUCCEEDED(reader->Length(&total, &available)) ? available : 0;
  });
  demuxer_ = std::move(d);
  hr = MakeOutputs();
  if (FAILED(hr)) {
    demuxer_.reset();
    return hr;
  }
  reader_ = reader;
  reader_->AddRef();
  seeking_->SetDuration(demuxer_->Duration());
  segmentStart_ = 0;
  return S_OK;
}

HRESULT CAvSplitterFilter::CloseReader() {
  StopThread();
  CAutoLock l(&lock_);
  for (auto& o : outputs_) {
    if (IPin* peer = o->GetConnected()) {
      peer->Disconnect();
      o->Disconnect();
    }
  }
  outputs_.clear();
  demuxer_.reset();
  if (reader_) reader_->Release();
  reader_ = nullptr;
  return S_OK;
}

HRESULT CAvSplitterFilter::Load(const WCHAR* file, const AM_MEDIA_TYPE*) {
  if (!file || !*file) return E_POINTER;
  std::string path;
  if (!pel::Utf16ToUtf8(file, path)) return E_INVALIDARG;
  CAutoLock l(&lock_);
  if (demuxer_) return E_UNEXPECTED;  // one file per filter
  auto d = std::make_unique<CAvDemuxer>();
  HRESULT hr = d->OpenFile(path);
  if (FAILED(hr)) return hr;
  demuxer_ = std::move(d);
  hr = MakeOutputs();
  if (FAILED(hr)) {
    demuxer_.reset();
    return hr;
  }
  file_ = file;
  seeking_->SetDuration(demuxer_->Duration());
  segmentStart_ = 0;
  return S_OK;
}

HRESULT CAvSplitterFilter::GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock l(&lock_);
  *file = nullptr;
  if (file_.empty()) return E_FAIL;
  *file = CopyToTaskMem(file_);
  if (mt) {
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = MEDIASUBTYPE_Asf;
  }
  return S_OK;
}

HRESULT CAvSplitterFilter::Pause() {
  CAutoLock l(&lock_);
  const bool starting = m_State == State_Stopped;
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) && starting) CloseQueues();
  if (FAILED(hr) || !starting || !demuxer_) return hr;
  bool any = false;
  for (auto& o : outputs_) {
    o->done = !o->IsConnected();
    any = any || o->IsConnected();
  }
  if (!any) return hr;
  StartThread();
  return hr;
}

void CAvSplitterFilter::StartThread() {
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  thread_ = std::thread([this] { Deliver(); });
}

HRESULT CAvSplitterFilter::SeekTo(REFERENCE_TIME t) {
  // The delivering thread takes the pins' lock: it is stopped without holding it.
  std::lock_guard seek(seekLock_);
  bool running;
  {
    CAutoLock l(&lock_);
    if (!demuxer_) return S_OK;
    running = m_State != State_Stopped && thread_.joinable();
  }
  if (running) {
    // The thread sees stop_ before its samples are refused: a refusal then ends it
    // without marking its stream done or ending the streams downstream.
    stop_ = true;
    for (auto& o : outputs_)
      if (o->IsConnected()) o->DeliverBeginFlush();
    StopThread();
    for (auto& o : outputs_)
      if (o->IsConnected()) o->DeliverEndFlush();
  }
  CAutoLock l(&lock_);
  HRESULT hr = demuxer_->Seek(t);
  if (FAILED(hr)) PEL_TRACE(media, "seek to %lld failed: 0x%08x", static_cast<long long>(t), static_cast<unsigned>(hr));
  segmentStart_ = t;
  if (running && m_State != State_Stopped) {
    for (auto& o : outputs_) o->done = !o->IsConnected();
    StartThread();
  }
  return hr;
}

HRESULT CAvSplitterFilter::Stop() {
  // Not while a seek flushes through the queues.
  std::lock_guard seek(seekLock_);
  stop_ = true;
  HRESULT hr;
  {
    // Decommitting the allocators wakes a thread waiting for a buffer.
    CAutoLock l(&lock_);
    hr = CBaseFilter::Stop();
  }
  StopThread();
  // Downstream stopped first and refuses what is still queued: the queues' threads end.
  CloseQueues();
  // The next run starts again from the position set.
  CAutoLock l(&lock_);
  if (demuxer_) demuxer_->Seek(segmentStart_);
  return hr;
}

void CAvSplitterFilter::CloseQueues() {
  for (auto& o : outputs_) o->CloseQueue();
}

void CAvSplitterFilter::StopThread() {
  stop_ = true;
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CAvSplitterFilter::Deliver() {
  auto packet = NewPacket();
  if (!packet) return;
  std::vector<CAvSplitterOutput*> byStream(demuxer_->Context()->nb_streams, nullptr);
  for (auto& o : outputs_)
    if (o->IsConnected()) byStream[static_cast<size_t>(o->Stream())] = o.get();
  const REFERENCE_TIME segment = segmentStart_;
  const REFERENCE_TIME stopAt = seeking_->StopTime() >= 0 ? seeking_->StopTime() : 0x7FFFFFFFFFFFFFFFll;
  for (auto& o : outputs_)
    if (o->IsConnected()) o->DeliverNewSegment(segment, stopAt, 1.0);
  HRESULT hr = S_OK;
  std::vector<bool> started(byStream.size(), false);
  while (!stop_) {
    hr = demuxer_->Read(packet.get());
    if (hr != S_OK) break;
    const auto index = static_cast<size_t>(packet->stream_index);
    CAvSplitterOutput* pin = index < byStream.size() ? byStream[index] : nullptr;
    if (pin && !pin->done) {
      const AVStream* s = demuxer_->Context()->streams[index];
      REFERENCE_TIME at = demuxer_->PacketTime(packet.get());
      if (at >= 0 && at > stopAt) {
        pin->done = true;  // past the stop position
        av_packet_unref(packet.get());
        if (std::all_of(outputs_.begin(), outputs_.end(), [](const auto& o) { return o->done; })) break;
        continue;
      }
      const bool timed = at >= 0;
      if (timed) at -= segment;  // times run from the segment's start (earlier ones are preroll)
      const HRESULT d = pin->DeliverPacket(packet.get(), timed, at,
                                           packet->duration > 0 ? FromTimeBase(packet->duration, s->time_base) : 0,
                                           !started[index]);
      started[index] = true;
      if (d != S_OK) {
        if (stop_) break;
        PEL_TRACE(media, "stream %zu refused a sample: 0x%08x", index, static_cast<unsigned>(d));
        pin->done = true;
      }
    }
    av_packet_unref(packet.get());
    if (std::all_of(outputs_.begin(), outputs_.end(), [](const auto& o) { return o->done; })) break;
  }
  av_packet_unref(packet.get());
  if (stop_) return;
  if (FAILED(hr)) {
    PEL_TRACE(media, "demuxing failed: 0x%08x", static_cast<unsigned>(hr));
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  for (auto& o : outputs_)
    if (o->IsConnected()) o->DeliverEndOfStream();
}

}  // namespace pel::media
