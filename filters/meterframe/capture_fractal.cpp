/*
 * Passes video on pin pair 0 and PCM audio on pair 1 through to the output of the same index,
 * drawing a picture into the video frames in place. The peak of each audio buffer sets the level
 * of the shared canvas, and the next video frame is drawn with it; canvasLock_ keeps the two
 * streams apart. If no video input is connected when streaming starts, a worker thread paced by a
 * clock makes blank frames and sends them through the same Receive. That thread needs a tick on
 * frameSemaphore_ and an open frameEvent_, which NewSegment sets and BeginFlush resets.
 */
#include "filters/meterframe/capture_fractal.h"

#include "platform/dshow/clock.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

PEL_TRACE_CHANNEL(meterframe);

namespace {

// Buffer sizes in bytes for pair 0 and pair 1. DecideBufferSize treats them as minimums and
// refuses an allocator that grants less.
constexpr LONG kVideoBuffer = 691200;
constexpr LONG kAudioBuffer = 192000;

bool IsVideoSubtype(const GUID& g) {
  return g == MEDIASUBTYPE_YUY2 || g == MEDIASUBTYPE_RGB555 || g == MEDIASUBTYPE_YV12 || g == MEDIASUBTYPE_I420 ||
         g == MEDIASUBTYPE_IYUV;
}

// Both fields are checked because a type can name a subtype and carry no format block, as those
// offered by GetInputMediaType do.
bool HasFormat(const CMediaType* mt) { return mt->cbFormat > 0 && mt->pbFormat; }

// The bitmap header of a video-info format block, or false.
bool BitmapOf(const CMediaType* mt, BITMAPINFOHEADER* bmi) {
  if (!HasFormat(mt)) return false;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    // Copying the bytes avoids any demand on the alignment of the format block. Only the fixed
    // header is taken, not masks or a palette behind it.
    std::memcpy(bmi, mt->pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof *bmi);
    return true;
  }
  if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    std::memcpy(bmi, mt->pbFormat + offsetof(VIDEOINFOHEADER2, bmiHeader), sizeof *bmi);
    return true;
  }
  return false;
}

}  // namespace

CUnknown* CCaptureFractalFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  // The failure code is set before the attempt, so any exception thrown by the constructor leaves
  // it in place.
  if (hr) *hr = E_OUTOFMEMORY;
  CCaptureFractalFilter* f = nullptr;
  try {
    f = new CCaptureFractalFilter(outer);
  } catch (...) {
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return f;
}

CCaptureFractalFilter::CCaptureFractalFilter(IUnknown* outer)
    : CMultiPinTransformFilter(nullptr, 2, 2, outer, CLSID_CaptureFractal, FALSE) {
}

CCaptureFractalFilter::~CCaptureFractalFilter() {
  // The generator calls back into this object, so it has to be joined before the members it uses
  // are destroyed, even if streaming was never stopped.
  EndGenerator();
}

HRESULT CCaptureFractalFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == ICaptureFractal::kIid) {
    if (!object) return E_POINTER;
    return GetInterface(static_cast<ICaptureFractal*>(this), object);
  }
  return CMultiPinTransformFilter::NonDelegatingQueryInterface(iid, object);
}

// Receive reads this for each sample. While it is on, frames go out undrawn and audio no longer
// reaches the canvas. StartStreaming turns it off when there is no video input.
HRESULT CCaptureFractalFilter::SetPassThrough(BOOL on) {
  passThrough_ = on != FALSE;
  return S_OK;
}

// While on, each audio buffer sets the fixed level 1 instead of its peak, and the colour does not
// step.
HRESULT CCaptureFractalFilter::SetSilent(BOOL on) {
  silent_ = on != FALSE;
  return S_OK;
}

bool CCaptureFractalFilter::HasCanvas() {
  CAutoLock lock(&canvasLock_);
  return canvas_ != nullptr;
}

// Describes the frames MakeFrames produces. The canvas made in StartStreaming and the data length
// set in MakeFrames rest on the same width, height and two bytes per pixel, so the three have to
// change together.
CMediaType CCaptureFractalFilter::GeneratedType() {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = kGeneratedFramePeriod;
  vih.dwBitRate = 4608000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kGeneratedWidth;
  vih.bmiHeader.biHeight = kGeneratedHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = MakeFourcc('Y', 'U', 'Y', '2');
  vih.bmiHeader.biSizeImage = kGeneratedWidth * kGeneratedHeight * 2;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return mt;
}

HRESULT CCaptureFractalFilter::CheckInputType(int i, const CMediaType* mt) {
  if (i == 0 && mt->majortype == MEDIATYPE_Video && IsVideoSubtype(mt->subtype)) return HasFormat(mt) ? S_OK : S_FALSE;
  if (i == 1 && mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_PCM)
    return HasFormat(mt) ? S_OK : S_FALSE;
  return S_FALSE;
}

// The types offered carry no format block, and CheckInputType would refuse them as they stand.
// They only tell the upstream pin which subtypes to try; it has to supply the full format.
HRESULT CCaptureFractalFilter::GetInputMediaType(int i, int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (i == 0) {
    static const GUID* kSubtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_I420,
                                      &MEDIASUBTYPE_RGB555};
    // The bound has to match the number of entries in kSubtypes, or the index below runs past the
    // array.
    if (position >= 5) return VFW_S_NO_MORE_ITEMS;
    *mt = CMediaType(MEDIATYPE_Video);  // frees what the caller's type held
    mt->SetSubtype(kSubtypes[position]);
    return S_OK;
  }
  if (i == 1) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = CMediaType(MEDIATYPE_Audio);  // frees what the caller's type held
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    return S_OK;
  }
  return S_FALSE;
}

// An output mirrors the input of the same index. Only output 0 may connect without its input, and
// then only as YUY2 for the generator; audio output has to wait until the audio input is
// connected.
HRESULT CCaptureFractalFilter::CheckOutputType(int j, const CMediaType* mt) {
  CMultiPinInputPin* input = GetInputPin(j);
  if (j == 0 && (!input || !input->IsConnected())) {
    return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_YUY2 && mt->formattype == FORMAT_VideoInfo
               ? S_OK
               : S_FALSE;
  }
  if (!input || !input->IsConnected()) return S_FALSE;
  const CMediaType& in = input->CurrentMediaType();
  if (mt->majortype != in.majortype || mt->subtype != in.subtype) return S_FALSE;
  if (j == 0) return mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_VideoInfo2 ? S_OK : S_FALSE;
  return mt->formattype == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
}

HRESULT CCaptureFractalFilter::GetOutputMediaType(int j, int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CMultiPinInputPin* input = GetInputPin(j);
  if (j == 0 && (!input || !input->IsConnected())) {
    *mt = GeneratedType();
    return S_OK;
  }
  // An unconnected input has no type to offer.
  if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *mt = input->CurrentMediaType();
  return S_OK;
}

HRESULT CCaptureFractalFilter::CompleteInputConnect(int i, const CMediaType* mt) {
  if (i != 0) return S_OK;
  BITMAPINFOHEADER bmi{};
  DWORD fourcc = 0;
  if (BitmapOf(mt, &bmi)) {
    videoWidth_ = bmi.biWidth;
    videoHeight_ = std::abs(bmi.biHeight);  // a top-down picture has a negative height
    fourcc = bmi.biCompression;
  }
  // The audio stream may be using the old canvas in Receive while it is replaced here. A null
  // result is not an error: the connection stands and Receive skips the drawing.
  CAutoLock lock(&canvasLock_);
  canvas_ = meterframe::CFractalCanvas::Make(fourcc, videoWidth_, videoHeight_);
  if (!canvas_) PEL_TRACE(meterframe, "video of FourCC %08x: no canvas, frames pass unchanged", fourcc);
  return S_OK;
}

HRESULT CCaptureFractalFilter::CompleteOutputConnect(int j, const CMediaType*) {
  // Input j takes the allocator of output j's downstream pin from now on.
  CMultiPinInputPin* input = GetInputPin(j);
  // If the input was connected first, GetAllocator had no downstream pin to ask and answered
  // E_NOTIMPL. Reconnecting runs the negotiation again, now with that pin in place.
  if (input && input->IsConnected() && GetFilterGraph()) GetFilterGraph()->Reconnect(input);
  return S_OK;
}

HRESULT CCaptureFractalFilter::DecideBufferSize(int j, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  ALLOCATOR_PROPERTIES want{4, j == 0 ? kVideoBuffer : kAudioBuffer, 16, 0}, got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked, so the actual values are
  // compared.
  if (got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer || got.cbAlign < 16) return E_FAIL;
  if (properties) *properties = got;
  return S_OK;
}

HRESULT CCaptureFractalFilter::GetAllocatorRequirements(int i, ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  *properties = ALLOCATOR_PROPERTIES{3, i == 0 ? kVideoBuffer : kAudioBuffer, 16, 0};
  CMultiPinOutputPin* out = GetOutputPin(i);
  if (out && out->InputPin()) return out->InputPin()->GetAllocatorRequirements(properties);
  return E_NOTIMPL;
}

HRESULT CCaptureFractalFilter::GetAllocator(int i, IMemAllocator** allocator) {
  CMultiPinOutputPin* out = GetOutputPin(i);
  if (!out || !out->InputPin()) return E_NOTIMPL;
  HRESULT hr = out->InputPin()->GetAllocator(allocator);
  // Receive delivers the very sample it was given, so the output pin has to know the same
  // allocator that upstream fills from.
  if (SUCCEEDED(hr) && allocator && *allocator) out->SetAllocator(*allocator);
  return hr;
}

HRESULT CCaptureFractalFilter::NotifyAllocator(int i, IMemAllocator* allocator, BOOL readOnly) {
  CMultiPinOutputPin* out = GetOutputPin(i);
  if (!out || !out->InputPin()) return E_NOTIMPL;
  HRESULT hr = out->InputPin()->NotifyAllocator(allocator, readOnly);
  // Recorded only once the downstream pin has agreed, so a refusal leaves the output pin's
  // allocator as it was.
  if (SUCCEEDED(hr)) out->SetAllocator(allocator);
  return hr;
}

HRESULT CCaptureFractalFilter::StartStreaming() {
  HRESULT hr = CMultiPinTransformFilter::StartStreaming();
  CMultiPinInputPin* video = GetInputPin(0);
  if (video && video->IsConnected()) return hr;
  {
    CAutoLock lock(&canvasLock_);
    canvas_ = std::make_unique<meterframe::CFractalCanvasYUY2>(kGeneratedWidth, kGeneratedHeight);
  }
  // Generated buffers hold no picture until Receive draws one, so drawing has to be on.
  passThrough_ = false;
  // A generator that ended by itself is joined and replaced.
  if (generator_.ThreadExists() && !generatorRunning_) generator_.Close();
  if (!generator_.ThreadExists()) {
    // The clock is taken here, under the filter lock, so that the generator never needs
    // that lock (Stop holds it while it waits for the generator). Without a clock in the
    // graph the filter's own system clock paces the frames.
    if (generatorClock_) generatorClock_->Release();
    generatorClock_ = m_pClock;
    if (generatorClock_) generatorClock_->AddRef();
    else generatorClock_ = CSystemClock::Create();
    // Both flags are set before the thread starts. Set afterwards, generatorRunning_ could
    // overwrite the false written by a thread that had already ended, and the next start would not
    // replace it.
    stopGenerator_ = false;
    generatorRunning_ = true;
    if (!generator_.Create()) generatorRunning_ = false;
  }
  return hr;
}

// Order matters: the flag goes up before the wake, so the woken thread sees it, and the clock is
// released only after Close has joined the thread, which uses it through a plain pointer. A second
// call finds no thread and no clock and does nothing.
void CCaptureFractalFilter::EndGenerator() {
  if (generator_.ThreadExists()) {
    stopGenerator_ = true;
    frameSemaphore_.Release(1);  // wakes a generator waiting for the clock
    generator_.Close();
  }
  if (generatorClock_) generatorClock_->Release();
  generatorClock_ = nullptr;
}

HRESULT CCaptureFractalFilter::StopStreaming() {
  EndGenerator();
  return S_OK;
}

HRESULT CCaptureFractalFilter::BeginFlush(int i) {
  // Closes the gate before the flush goes on, so the generator starts no new frame until the next
  // NewSegment.
  frameEvent_.Reset();
  return CMultiPinTransformFilter::BeginFlush(i);
}

HRESULT CCaptureFractalFilter::NewSegment(int i, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CMultiPinInputPin* video = GetInputPin(0);
  if (!video || !video->IsConnected()) {
    // With no video input nothing else brings the segment to output 0. The qualified call runs
    // CBasePin's own version and not an override.
    if (CMultiPinOutputPin* out = GetOutputPin(0)) out->CBasePin::NewSegment(start, stop, rate);
  }
  // The time is reset before the gate opens, so the first frame of the new segment is stamped 0.
  generatorTime_ = 0;
  frameEvent_.Set();
  return CMultiPinTransformFilter::NewSegment(i, start, stop, rate);
}

HRESULT CCaptureFractalFilter::Receive(int i, IMediaSample* sample) {
  if (!passThrough_) {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    // The lock ends with this block, before Deliver, so a slow downstream filter on one stream
    // does not hold up the other.
    CAutoLock lock(&canvasLock_);
    meterframe::CFractalCanvas* canvas = canvas_.get();
    if (!canvas) {
      // No picture for this format (RGB555, an unknown layout): the frame passes.
    } else if (i == 0) {
      if (SUCCEEDED(sample->GetPointer(&data)) && data) {
        canvas->SetBuffer(data, length);
        canvas->Fill();
        canvas->DrawCells();
        // The sample's memory goes back to its allocator later, so the canvas must not keep the
        // pointer.
        canvas->SetBuffer(nullptr, 0);
      }
    } else if (silent_) {
      canvas->PutLevel(1);
    } else if (SUCCEEDED(sample->GetPointer(&data)) && data) {
      SHORT peak = 0;
      for (LONG n = 0; n < length / 2; ++n) {
        // Joins two bytes, low one first: 0x34, 0x12 gives 0x1234, or 4660. The peak starts at 0,
        // so negative values never raise it, and all channels are scanned as one run.
        const SHORT v = static_cast<SHORT>(data[2 * n] | (data[2 * n + 1] << 8));
        if (v > peak) peak = v;
      }
      canvas->PutLevel(peak);
      canvas->StepColour();
    }
  }
  Deliver(i, sample);
  return S_OK;
}

// ---- frame generator ----

DWORD CCaptureFractalFilter::CGenerator::ThreadProc() {
  filter_->MakeFrames();
  // The thread object still exists after this function returns; this flag is how StartStreaming
  // tells a finished generator from a working one.
  filter_->generatorRunning_ = false;
  return 0;
}

void CCaptureFractalFilter::MakeFrames() {
  IReferenceClock* clock = generatorClock_;
  REFERENCE_TIME t0 = 0;
  clock->GetTime(&t0);
  DWORD_PTR cookie = 0;
  // The clock releases the semaphore once per frame period. Ticks that come while a frame is being
  // made are counted, so a late generator catches up instead of losing them.
  if (FAILED(clock->AdvisePeriodic(t0, kGeneratedFramePeriod, frameSemaphore_.Handle(), &cookie))) {
    PEL_TRACE(meterframe, "the clock gives no periodic advise: no frames are made");
    return;
  }
  while (!stopGenerator_) {
    if (!frameSemaphore_.Wait(1000)) {
      PEL_TRACE(meterframe, "no clock tick for a second: the generator ends");
      break;
    }
    // EndGenerator releases the semaphore itself, so a successful wait may mean stop and not a
    // tick. The flag is checked again after the second wait for a stop that came meanwhile.
    if (stopGenerator_) break;
    // While the gate is closed the tick is used up and no time is added. The short limit keeps the
    // loop coming back to the stop flag.
    if (!frameEvent_.Wait(30)) continue;
    if (stopGenerator_) break;
    IMediaSample* sample = nullptr;
    if (SUCCEEDED(GetDeliveryBuffer(0, &sample, nullptr, nullptr, 0)) && sample) {
      REFERENCE_TIME t = generatorTime_;
      sample->SetSyncPoint(TRUE);
      sample->SetPreroll(FALSE);
      sample->SetDiscontinuity(FALSE);
      sample->SetActualDataLength(std::min<LONG>(sample->GetSize(), kGeneratedWidth * kGeneratedHeight * 2));
      REFERENCE_TIME t1 = t;
      sample->SetTime(&t, &t1);
      // Enters as if it had arrived on input 0, so drawing and delivery take the same path as for
      // connected video.
      Receive(0, sample);
      sample->Release();
    }
    // Advances even when no buffer was available, so stamps keep step with the ticks: if the third
    // frame is lost, the times run 0, 1, 3 periods.
    generatorTime_ += kGeneratedFramePeriod;
  }
  // Ends the ticks before the thread leaves, as the semaphore they release belongs to this filter.
  clock->Unadvise(cookie);
}
