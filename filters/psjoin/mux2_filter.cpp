/*
 * Carries samples between the graph and the multiplexing engine, with a queue in the middle.
 * Receive hands the bytes of each input sample to the engine on the caller's thread; the worker
 * loop takes them from the queue and sends packs through SendPack to output 0. StartStreaming, Run
 * and EndFlush start a worker when none exists, after resetting the engine's run state; pause,
 * stop, end of stream and destruction finish it through EndWorker. The end-of-stream flags are
 * guarded by the receive lock.
 */
#include "filters/psjoin/mux2_filter.h"

#include "platform/win/trace.h"

#include <chrono>
#include <cstring>
#include <thread>

PEL_TRACE_CHANNEL(psjoin);

namespace {

constexpr GUID kMpeg1AudioPayload = FourccSubtype(WAVE_FORMAT_MPEG);  // {00000050-0000-0010-8000-00AA00389B71}
constexpr DWORD kStopRequest = 1;

bool HasFormat(const CMediaType* mt) { return mt->cbFormat > 0 && mt->pbFormat; }

void Pause30ms() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace

CUnknown* CMpegMux2Filter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  if (hr) *hr = E_OUTOFMEMORY;
  CMpegMux2Filter* f = nullptr;
  try {
    f = new CMpegMux2Filter(outer);
  } catch (...) {
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return f;
}

CMpegMux2Filter::CMpegMux2Filter(IUnknown* outer)
    : CMultiPinTransformFilter(nullptr, 2, 1, outer, CLSID_MpegMux2Filter, FALSE) {
}

CMpegMux2Filter::~CMpegMux2Filter() {
  // The worker leaves its loops only on a request, so closing the thread without one would wait
  // forever.
  if (worker_.ThreadExists()) EndWorker();
}

HRESULT CMpegMux2Filter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMpegMuxGroupStarts::kIid) return GetInterface(static_cast<IMpegMuxGroupStarts*>(this), object);
  return CMultiPinTransformFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMpegMux2Filter::SetGroupStarts(BOOL on) {
  engine_.SetGroupStarts(on != FALSE);
  return S_OK;
}

HRESULT CMpegMux2Filter::GetGroupStarts(BOOL* on) {
  if (!on) return E_POINTER;
  *on = engine_.GroupStarts() ? TRUE : FALSE;
  return S_OK;
}

HRESULT CMpegMux2Filter::CheckInputType(int i, const CMediaType* mt) {
  if (i == 0 && mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO)
    return HasFormat(mt) ? S_OK : S_FALSE;
  if (i == 1 && mt->majortype == MEDIATYPE_Audio &&
      (mt->subtype == MEDIASUBTYPE_MPEG2_AUDIO || mt->subtype == kMpeg1AudioPayload))
    return HasFormat(mt) ? S_OK : S_FALSE;
  return S_FALSE;
}

HRESULT CMpegMux2Filter::CheckOutputType(int, const CMediaType*) { return S_OK; }

HRESULT CMpegMux2Filter::GetInputMediaType(int i, int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 1) return E_UNEXPECTED;
  if (i == 0) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    return S_OK;
  }
  if (i == 1) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CMpegMux2Filter::GetOutputMediaType(int, int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || !GetInputPin(0)) return E_UNEXPECTED;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  return S_OK;
}

HRESULT CMpegMux2Filter::CompleteInputConnect(int i, const CMediaType* mt) {
  if (i != 1) return S_OK;
  // The MPEG-1 wave format carries the bit rate; a shorter block carries none.
  if (!HasFormat(mt) || mt->cbFormat < sizeof(MPEG1WAVEFORMAT)) {
    PEL_TRACE(psjoin, "audio connected without an MPEG-1 wave format: the bit rate stays unknown");
    return S_FALSE;
  }
  MPEG1WAVEFORMAT wf;
  // Copied out because the format block is a plain byte pointer with no promised alignment.
  std::memcpy(&wf, mt->pbFormat, sizeof wf);
  engine_.SetAudioBitRate(wf.dwHeadBitrate);
  return S_OK;
}

HRESULT CMpegMux2Filter::DecideBufferSize(int, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  // The downstream request is not followed: 10 buffers of 46080 bytes.
  ALLOCATOR_PROPERTIES want{10, 46080, 16, 0}, got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked, so the result is compared.
  if (got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer || got.cbAlign < want.cbAlign) {
    PEL_TRACE(psjoin, "allocator granted %ld x %ld bytes: too little", static_cast<long>(got.cBuffers),
              static_cast<long>(got.cbBuffer));
    return E_FAIL;
  }
  if (properties) *properties = got;
  return S_OK;
}

HRESULT CMpegMux2Filter::StartStreaming() {
  HRESULT hr = CMultiPinTransformFilter::StartStreaming();
  // The engine is reset before the worker exists, so the worker's first pass already sees the new
  // run.
  engine_.StartRun();
  {
    CAutoLock lock(&m_csReceive);
    ForgetEnds();
  }
  if (!worker_.ThreadExists()) worker_.Create();
  return hr;
}

HRESULT CMpegMux2Filter::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_csFilter);
  // The worker is missing here when a pause or an end of stream has finished it. The time line
  // goes on, so the engine gets StartWorkerRun, which keeps the video decoding time, and not
  // StartRun.
  if (m_State == State_Paused && !worker_.ThreadExists()) {
    {
      CAutoLock receive(&m_csReceive);
      ForgetEnds();
    }
    engine_.StartWorkerRun();
    worker_.Create();
  }
  return CMultiPinTransformFilter::Run(start);
}

void CMpegMux2Filter::EndWorker() {
  {
    // A Receive still running on an input finishes before the pending units are closed.
    CAutoLock lock(&m_csReceive);
    // This comes before the stop request, so the last unit of each stream is already queued when
    // the worker sees the request.
    engine_.FinishPending();
  }
  if (worker_.ThreadExists()) {
    // Blocks until ThreadProc replies, which it does after Finish or Abandon, so the queue has
    // been dealt with on return; Close then waits for the thread to exit.
    worker_.CallWorker(kStopRequest);
    worker_.Close();
  }
}

HRESULT CMpegMux2Filter::PauseStreaming() {
  EndWorker();
  return S_OK;
}

// The graph may stop a running filter without pausing it first: the run still ends
// with its queue sent and its worker gone.
HRESULT CMpegMux2Filter::StopStreaming() {
  if (worker_.ThreadExists()) EndWorker();
  return S_OK;
}

HRESULT CMpegMux2Filter::Receive(int i, IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) {
    PEL_TRACE(psjoin, "input %d: sample without a buffer", i);
    return S_FALSE;
  }
  const LONG length = sample->GetActualDataLength();
  // A negative length becomes 0 before the cast, which would turn it into a huge size. A failure
  // answered here can stem from an earlier pack, since the worker sends on its own thread.
  HRESULT hr = engine_.Receive(i, data, length > 0 ? static_cast<size_t>(length) : 0, timed, start);
  std::this_thread::yield();
  return FAILED(hr) ? hr : S_OK;
}

// Called under the receive lock. The end goes downstream once, after the last connected
// input has ended and the worker has written all it holds.
HRESULT CMpegMux2Filter::EndOfStream(int i) {
  if (i < 0 || i > 1) return S_OK;
  ended_[i] = true;
  for (int k = 0; k < 2; ++k) {
    CMultiPinInputPin* pin = GetInputPin(k);
    // If video ends first, the audio pin is connected and not ended, so this returns; the audio's
    // end then passes both checks. An unconnected input holds nothing up.
    if (pin && pin->IsConnected() && !ended_[k]) return S_OK;
  }
  if (worker_.ThreadExists()) EndWorker();
  PEL_TRACE(psjoin, "every input ended: queue written, end of stream passed on");
  return CMultiPinTransformFilter::EndOfStream(i);
}

// After a flush the inputs deliver again: their ends are forgotten, and a worker that an
// earlier end of stream finished is started again while the filter is not stopped.
HRESULT CMpegMux2Filter::EndFlush(int i) {
  HRESULT hr = CMultiPinTransformFilter::EndFlush(i);
  // The filter lock is taken before the receive lock, as in Run; opposite orders could deadlock.
  CAutoLock lock(&m_csFilter);
  {
    CAutoLock receive(&m_csReceive);
    ForgetEnds();
  }
  if (m_State != State_Stopped && !worker_.ThreadExists()) {
    engine_.StartWorkerRun();
    worker_.Create();
  }
  return hr;
}

HRESULT CMpegMux2Filter::CWorker::SendPack(const BYTE* data, size_t size, bool syncPoint) {
  IMediaSample* sample = nullptr;
  HRESULT hr = filter_->GetDeliveryBuffer(0, &sample, nullptr, nullptr, 0);
  if (FAILED(hr) || !sample) {
    PEL_TRACE(psjoin, "no delivery buffer: pack dropped (%08x)", static_cast<unsigned>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p || sample->GetSize() < static_cast<LONG>(size)) {
    sample->Release();
    return E_FAIL;
  }
  std::memcpy(p, data, size);
  sample->SetActualDataLength(static_cast<LONG>(size));
  // Set for every sample, because allocator buffers are reused and could keep the mark of an
  // earlier pack.
  sample->SetSyncPoint(syncPoint ? TRUE : FALSE);
  hr = filter_->Deliver(0, sample);
  sample->Release();
  return hr;
}

DWORD CMpegMux2Filter::CWorker::ThreadProc() {
  psjoin::CMux2Engine& engine = filter_->engine_;
  // Both rates first; a stop request ends the wait (nothing can be multiplexed yet).
  while (!engine.RatesKnown()) {
    // CheckRequest only peeks, so the caller stays blocked in CallWorker until Reply.
    if (CheckRequest(nullptr)) {
      engine.Abandon();
      Reply(0);
      return 0;
    }
    Pause30ms();
  }
  for (;;) {
    // Read before the queue is tried: the pending units were queued ahead of the request, so an
    // empty queue after a seen request means they are done. Read afterwards, units arriving
    // between the two steps could be left behind.
    const bool stopping = CheckRequest(nullptr);
    if (!engine.WorkOnce(*this)) {
      if (stopping) break;
      Pause30ms();
    }
  }
  engine.Finish(*this);
  Reply(0);
  return 0;
}
