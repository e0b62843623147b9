#include "mpegcodec/filter/video_decoder_filter.h"

#include "mpegcodec/filter/convert.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "platform/win/trace.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

PEL_TRACE_CHANNEL(dshow);

namespace mpegcodec {

namespace {

std::atomic<LONG> gLiveDecoders{0};

// How far before the segment's start a picture may begin and still be delivered.
constexpr REFERENCE_TIME kPrerollSlack = 10000;  // 1 ms

constexpr DWORD kFourccYV12 = MakeFourcc('Y', 'V', '1', '2');
constexpr DWORD kFourccIYUV = MakeFourcc('I', 'Y', 'U', 'V');
constexpr DWORD kFourccI420 = MakeFourcc('I', '4', '2', '0');
constexpr DWORD kFourccYUY2 = MakeFourcc('Y', 'U', 'Y', '2');

// The pins answer "In" and "Out" as their ids.
class CDecoderInputPin final : public CTransformInputPin {
 public:
  CDecoderInputPin(CTransformFilter* filter, HRESULT* hr) : CTransformInputPin("decoder input", filter, hr, u"Input") {}
  HRESULT QueryId(WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = CopyToTaskMem(u"In");
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    return static_cast<CMpeg2VideoDecoder*>(m_pTransformFilter)->GetInputMediaType(position, mt);
  }
};

class CDecoderOutputPin final : public CTransformOutputPin {
 public:
  CDecoderOutputPin(CTransformFilter* filter, HRESULT* hr)
      : CTransformOutputPin("decoder output", filter, hr, u"Output") {}
  HRESULT QueryId(WCHAR** id) override {
    if (!id) return E_POINTER;
    *id = CopyToTaskMem(u"Out");
    return *id ? S_OK : E_OUTOFMEMORY;
  }
};

const BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo2 && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

}  // namespace

CMpeg2VideoDecoder::CMpeg2VideoDecoder(IUnknown* outer, HRESULT* hr)
    : CTransformFilter("VELMORA MPEG-2 Video Decoder", outer, CLSID_Mpeg2VideoDecoder) {
  context_ = CreateDecoder();
  if (!context_ && hr) *hr = E_OUTOFMEMORY;
  splitter_.ResetSplitter();
  ++gLiveDecoders;
}

CMpeg2VideoDecoder::~CMpeg2VideoDecoder() {
  if (context_) DestroyDecoder(context_);
  --gLiveDecoders;
}

LONG CMpeg2VideoDecoder::LiveFilters() { return gLiveDecoders.load(); }

CUnknown* CMpeg2VideoDecoder::CreateInstance(IUnknown* outer, HRESULT* hr) {
  HRESULT local = S_OK;
  if (!hr) hr = &local;
  *hr = S_OK;
  CMpeg2VideoDecoder* f = nullptr;
  try {
    f = new CMpeg2VideoDecoder(outer, hr);
  } catch (const std::bad_alloc&) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (FAILED(*hr)) {
    delete f;
    return nullptr;
  }
  return f;
}

CMpeg2VideoDecoder* CMpeg2VideoDecoder::Create(IUnknown* outer, HRESULT* hr) {
  auto* f = static_cast<CMpeg2VideoDecoder*>(CreateInstance(outer, hr));
  if (f) f->NonDelegatingAddRef();
  return f;
}

HRESULT CMpeg2VideoDecoder::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == ISpecifyPropertyPages::kIid) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMpeg2VideoDecoder::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = CLSID_Mpeg2DecoderPropertyPage;
  return S_OK;
}

HRESULT CMpeg2VideoDecoder::CreatePins() {
  HRESULT hr = S_OK;
  m_pInput = new CDecoderInputPin(this, &hr);
  m_pOutput = new CDecoderOutputPin(this, &hr);
  return hr;
}

HRESULT CMpeg2VideoDecoder::FindPin(const WCHAR* id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return VFW_E_NOT_FOUND;
  const std::u16string_view name(id);
  int index = name == u"In" ? 0 : name == u"Out" ? 1 : -1;
  if (index < 0) return VFW_E_NOT_FOUND;
  CBasePin* p = GetPin(index);
  if (!p) return E_OUTOFMEMORY;
  *pin = p;
  p->AddRef();
  return S_OK;
}

// ---- types ----

HRESULT CMpeg2VideoDecoder::CheckInputType(const CMediaType* mt) {
  if (mt->majortype == GUID_NULL) return S_OK;
  if (mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO &&
      mt->formattype == FORMAT_MPEG2Video && mt->pbFormat && mt->cbFormat > 0)
    return S_OK;
  PEL_TRACE(dshow, "mpeg2 decoder: input type refused (not MPEG-2 video with an MPEG2VIDEOINFO block)");
  return S_FALSE;
}

HRESULT CMpeg2VideoDecoder::CheckOutputType(const CMediaType* mt) {
  if (mt->majortype == MEDIATYPE_Video && (mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_VideoInfo))
    return S_OK;
  PEL_TRACE(dshow, "mpeg2 decoder: output type refused (not video in a VIDEOINFOHEADER or VIDEOINFOHEADER2)");
  return S_FALSE;
}

HRESULT CMpeg2VideoDecoder::CheckTransform(const CMediaType*, const CMediaType* out) { return CheckOutputType(out); }

HRESULT CMpeg2VideoDecoder::GetInputMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return E_UNEXPECTED;
  if (!mt) return E_POINTER;
  mt->InitMediaType();
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
  mt->formattype = FORMAT_MPEG2Video;
  return S_OK;
}

HRESULT CMpeg2VideoDecoder::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  const CMediaType& in = InputPin()->CurrentMediaType();
  if (!in.pbFormat || in.cbFormat < sizeof(VIDEOINFOHEADER2)) return E_UNEXPECTED;
  if (position > 7) return E_UNEXPECTED;
  if (!mt) return E_POINTER;
  VIDEOINFOHEADER2 v2;
  std::memcpy(&v2, in.pbFormat, sizeof v2);
  v2.rcTarget = v2.rcSource;
  VIDEOINFOHEADER v1{};
  v1.AvgTimePerFrame = v2.AvgTimePerFrame;
  v1.bmiHeader = v2.bmiHeader;
  static const GUID* const kSubtypes[4] = {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_I420,
                                           &MEDIASUBTYPE_YUY2};
  static constexpr DWORD kFourccs[4] = {kFourccYV12, kFourccIYUV, kFourccI420, kFourccYUY2};
  const int row = position % 4;
  const LONG w = v2.bmiHeader.biWidth, h = v2.bmiHeader.biHeight;
  const bool packed = row == 3;
  const DWORD size = packed ? static_cast<DWORD>(w * h * 2) : static_cast<DWORD>(w * h + (w * h) / 2);
  auto fill = [&](BITMAPINFOHEADER& b, DWORD& bitRate) {
    b.biBitCount = packed ? 16 : 12;
    b.biCompression = kFourccs[row];
    b.biSizeImage = size;
    bitRate = size * 30;
  };
  mt->InitMediaType();
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = *kSubtypes[row];
  if (position < 4) {
    fill(v2.bmiHeader, v2.dwBitRate);
    mt->formattype = FORMAT_VideoInfo2;
    if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&v2), sizeof v2)) return E_OUTOFMEMORY;
  } else {
    fill(v1.bmiHeader, v1.dwBitRate);
    mt->formattype = FORMAT_VideoInfo;
    if (!mt->SetFormat(reinterpret_cast<const BYTE*>(&v1), sizeof v1)) return E_OUTOFMEMORY;
  }
  mt->SetSampleSize(size);
  return S_OK;
}

HRESULT CMpeg2VideoDecoder::CompleteConnect(PIN_DIRECTION dir, IPin*) {
  // A connection with an unexpected format answers S_FALSE and stands.
  return dir == PINDIR_INPUT ? CompleteInputConnect(InputPin()->CurrentMediaType())
                             : CompleteOutputConnect(m_pOutput->CurrentMediaType());
}

HRESULT CMpeg2VideoDecoder::CompleteInputConnect(const CMediaType& mt) {
  if (mt.formattype != FORMAT_MPEG2Video || !mt.pbFormat || mt.cbFormat < offsetof(MPEG2VIDEOINFO, dwSequenceHeader))
    return S_FALSE;
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt.pbFormat);
  if (info->hdr.rcSource.right == 0 || info->hdr.rcSource.bottom == 0) {
    info->hdr.rcSource.right = 720;
    info->hdr.rcSource.bottom = 480;
  }
  if (info->cbSequenceHeader == 0) return S_OK;
  // The header bytes must lie inside the block.
  const size_t at = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  const size_t n = std::min<size_t>(info->cbSequenceHeader, mt.cbFormat - at);
  const uint8_t* bytes = mt.pbFormat + at;
  sequenceHeader_.assign(bytes, bytes + n);
  return S_OK;
}

HRESULT CMpeg2VideoDecoder::CompleteOutputConnect(const CMediaType& mt) {
  const BITMAPINFOHEADER* b = HeaderOf(mt);
  if (!b) return S_FALSE;
  outputFourcc_ = b->biCompression;
  outputHeader_ = *b;
  return S_OK;
}

HRESULT CMpeg2VideoDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  const LONG size = static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize());
  if (request->cbBuffer < size) request->cbBuffer = size;
  if (request->cBuffers < 1) request->cBuffers = 4;
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

// ---- streaming ----

void CMpeg2VideoDecoder::WaitNotBusy() const {
  while (busy_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CMpeg2VideoDecoder::Deliver(FrameSlot& slot) {
  const double period = GetFramePeriod(context_) * 10'000'000.0;
  REFERENCE_TIME start = slot.startTime;
  if (start == 0 && !stamped_) {
    // No picture of this segment had a time yet: one of the same group that had one
    // tells where this one lies.
    const ptrdiff_t index = &slot - context_->frames;
    if (index >= 0 && index < 3 && groupStartGop_ >= 0 && slotGop_[index] == groupStartGop_)
      start = groupStart_ + static_cast<REFERENCE_TIME>(std::llround(period * slot.temporal_reference));
    if (start == 0) start = lastStop_;
    stamped_ = true;
    stampedStart_ = start;
    sinceStamped_ = 0;
  } else if (start == 0) {
    // Counted on from the last stamped picture, so that the truncated frame periods of
    // a run of unstamped pictures do not add up.
    ++sinceStamped_;
    start = stampedStart_ + static_cast<REFERENCE_TIME>(std::llround(period * sinceStamped_));
    if (start < lastStop_ - 1 || start > lastStop_ + 1) start = lastStop_;
  } else if (slot.startTime != 0) {
    stamped_ = true;
    stampedStart_ = start;
    sinceStamped_ = 0;
  }
  REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(period);
  lastStop_ = stop;
  // Decoded only on the way to the segment's start: not delivered. A picture within a
  // millisecond of the start (times rounded on the way) is the one at the start.
  if (prerollSeen_ && start < -kPrerollSlack) {
    PEL_TRACE(dshow, "mpeg2 decoder: picture at %lld lies before the segment's start, not delivered",
              static_cast<long long>(start));
    return;
  }
  IMediaSample* out = nullptr;
  if (FAILED(m_pOutput->GetDeliveryBuffer(&out, &start, &stop, 0)) || !out) {
    PEL_TRACE(dshow, "mpeg2 decoder: no delivery buffer, picture at %lld dropped", static_cast<long long>(start));
    return;
  }
  if (slot.mediaTimesValid) {
    LONGLONG ms = slot.mediaStart, me = slot.mediaStop;
    out->SetMediaTime(&ms, &me);
  }
  BYTE* data = nullptr;
  out->GetPointer(&data);
  AM_MEDIA_TYPE* changed = nullptr;
  if (out->GetMediaType(&changed) == S_OK && changed) {
    if (const BITMAPINFOHEADER* b = HeaderOf(*changed)) {
      outputHeader_ = *b;
      outputHeader_.biWidth = std::abs(outputHeader_.biWidth);
      outputHeader_.biHeight = std::abs(outputHeader_.biHeight);
    }
    DeleteMediaType(changed);
  }
  SourcePicture src{slot.y, slot.u, slot.v, slot.width, slot.height, slot.lumaPitch, slot.chromaPitch,
                    slot.chromaFormat == CHROMA_422};
  OutputPicture dst{data, static_cast<size_t>(std::max<LONG>(out->GetSize(), 0)), outputHeader_.biWidth,
                    outputHeader_.biHeight};
  size_t length = 0;
  // 4:2:0 and 4:2:2 pictures are converted; a 4:4:4 one is delivered empty.
  if (slot.chromaFormat == CHROMA_444) PEL_TRACE(dshow, "mpeg2 decoder: 4:4:4 picture not converted");
  if (slot.chromaFormat != CHROMA_444 && data) {
    switch (outputFourcc_) {
      case kFourccI420:
      case kFourccIYUV: length = ConvertToPlanar(src, dst, true); break;
      case kFourccYV12: length = ConvertToPlanar(src, dst, false); break;
      case kFourccYUY2: length = ConvertToYUY2(src, dst); break;
      default: break;
    }
  }
  out->SetActualDataLength(static_cast<LONG>(std::min(length, dst.capacity)));
  out->SetTime(&start, &stop);
  m_pOutput->Deliver(out);
  out->Release();
}

void CMpeg2VideoDecoder::DecodeAndDeliver(const PictureBuffer& buffer) {
  if (buffer.overflow) {
    ++oversize_;
    PEL_TRACE(dshow, "mpeg2 decoder: picture larger than %d bytes or %d start codes, its rest dropped",
              splitter_.Capacity(), PictureBuffer::kMaxStartCodes);
  }
  for (int32_t i = 0; i < buffer.startCodeCount; ++i)
    if (buffer.startCodes[i].code == 0x1B8) {
      ++gopIndex_;
      break;
    }
  FrameSlot* slot = nullptr;
  {
    CAutoLock lock(&decoderLock_);
    const int32_t target = context_->decodeSlot;
    if (target >= 0 && target < 3) slotGop_[target] = gopIndex_;
    slot = DecodePicture(context_, buffer);
    // A picture with a time of its own fixes where its group starts, even one the core
    // could not decode (a B picture of an open group after a seek).
    if (buffer.startTime != 0 && context_->pic.picture_coding_type != 0) {
      const double period = GetFramePeriod(context_) * 10'000'000.0;
      groupStart_ = buffer.startTime - static_cast<REFERENCE_TIME>(std::llround(period * context_->pic.temporal_reference));
      groupStartGop_ = gopIndex_;
    }
  }
  if (slot) Deliver(*slot);
}

HRESULT CMpeg2VideoDecoder::Receive(IMediaSample* sample) {
  // Busy before the flush is looked at: a flush that begins in between waits for this
  // Receive instead of finding it idle.
  busy_ = true;
  if (flushing_.load()) {
    busy_ = false;
    return S_FALSE;
  }
  SampleTimes times;
  sample->GetTime(&times.start, &times.stop);
  LONGLONG ms = 0, me = 0;
  if (SUCCEEDED(sample->GetMediaTime(&ms, &me))) {
    times.hasMediaTimes = true;
    times.mediaStart = ms;
    times.mediaStop = me;
  }
  if (sample->IsPreroll() == S_OK) prerollSeen_ = true;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG n = sample->GetActualDataLength();
  if (data && n > 0 && context_) {
    if (headerPending_) {
      headerPending_ = false;
      const uint8_t* cursor = sequenceHeader_.data();
      const uint8_t* end = cursor + sequenceHeader_.size();
      // A sequence header closes no picture (the splitter was just reset).
      while (splitter_.SplitPicture(cursor, end, times)) {
      }
    }
    const uint8_t* cursor = data;
    const uint8_t* end = data + n;
    while (!flushing_.load()) {
      PictureBuffer* closed = splitter_.SplitPicture(cursor, end, times);
      if (!closed) break;
      // The sample's time belongs to the first picture that starts in it.
      times.start = times.stop = 0;
      DecodeAndDeliver(*closed);
    }
  }
  busy_ = false;
  return S_OK;
}

HRESULT CMpeg2VideoDecoder::EndOfStream() {
  // The picture held back in the splitter and the reference waiting for display.
  if (context_ && !flushing_.load()) {
    if (PictureBuffer* last = splitter_.Finish()) DecodeAndDeliver(*last);
    for (;;) {
      FrameSlot* slot = nullptr;
      {
        CAutoLock lock(&decoderLock_);
        slot = FlushDecoder(context_);
      }
      if (!slot) break;
      Deliver(*slot);
    }
  }
  return CTransformFilter::EndOfStream();
}

HRESULT CMpeg2VideoDecoder::BeginFlush() {
  flushing_ = true;
  const HRESULT hr = CTransformFilter::BeginFlush();
  WaitNotBusy();
  return hr;
}

HRESULT CMpeg2VideoDecoder::EndFlush() {
  // What the flush dropped is gone from the decoder too: the bytes of a picture not yet
  // closed and the decoded pictures waiting for display. An end of stream that follows
  // the flush with no data in between (a seek to the end) must not deliver them.
  WaitNotBusy();
  ResetStream();
  flushing_ = false;
  const HRESULT hr = CTransformFilter::EndFlush();
  WaitNotBusy();
  return hr;
}

HRESULT CMpeg2VideoDecoder::StartStreaming() {
  // A run after a stop is a stream of its own even when upstream starts no segment.
  ResetStream();
  return S_OK;
}

HRESULT CMpeg2VideoDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ResetStream();
  CTransformFilter::NewSegment(start, stop, rate);
  return S_OK;
}

void CMpeg2VideoDecoder::ResetStream() {
  lastStop_ = 0;
  stampedStart_ = 0;
  sinceStamped_ = 0;
  stamped_ = false;
  prerollSeen_ = false;
  groupStartGop_ = -1;
  if (context_) {
    CAutoLock lock(&decoderLock_);
    ResetDecoder(context_);
  }
  splitter_.ResetSplitter();
  // The stored sequence header goes in front of the segment's first bytes, with that
  // sample's times, so that the first picture keeps its time stamp.
  headerPending_ = !sequenceHeader_.empty();
}

}  // namespace mpegcodec
