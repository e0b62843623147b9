#include "platform/dshow/pull.h"

#include <chrono>

// ---- CPullPin ----

CPullPin::CPullPin() = default;

CPullPin::~CPullPin() { Disconnect(); }

HRESULT CPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync) {
  if (!pUnk) return E_POINTER;
  CAutoLock lock(&m_AccessLock);
  if (m_pReader) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = pUnk->QueryInterface(IAsyncReader::kIid, reinterpret_cast<void**>(&m_pReader));
  if (FAILED(hr) || !m_pReader) {
    m_pReader = nullptr;
    return E_NOINTERFACE;
  }
  hr = DecideAllocator(pAlloc, nullptr);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  LONGLONG total = 0, available = 0;
  hr = m_pReader->Length(&total, &available);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  m_tDuration = total * UNITS;
  m_tStop = m_tDuration;
  m_tStart = 0;
  m_bSync = bSync != FALSE;
  return S_OK;
}

HRESULT CPullPin::Disconnect() {
  CAutoLock lock(&m_AccessLock);
  StopThread();
  if (m_pReader) {
    m_pReader->Release();
    m_pReader = nullptr;
  }
  if (m_pAlloc) {
    m_pAlloc->Release();
    m_pAlloc = nullptr;
  }
  return S_OK;
}

HRESULT CPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* props) {
  ALLOCATOR_PROPERTIES request{3, 64 * 1024, 0, 0};
  if (!props) props = &request;
  IMemAllocator* actual = nullptr;
  HRESULT hr = m_pReader->RequestAllocator(pAlloc, props, &actual);
  if (FAILED(hr)) return hr;
  if (m_pAlloc) m_pAlloc->Release();
  m_pAlloc = actual;
  return S_OK;
}

HRESULT CPullPin::Duration(REFERENCE_TIME* duration) {
  if (!duration) return E_POINTER;
  *duration = m_tDuration;
  return S_OK;
}

HRESULT CPullPin::Active() { return StartThread(); }

HRESULT CPullPin::Inactive() { return StopThread(); }

HRESULT CPullPin::StartThread() {
  CAutoLock lock(&m_AccessLock);
  if (!m_pAlloc || !m_pReader) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  if (!ThreadExists()) {
    hr = m_pAlloc->Commit();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
  }
  m_State = TM_Start;
  return static_cast<HRESULT>(CallWorker(TM_Start));
}

HRESULT CPullPin::PauseThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  // Any read waiting for a buffer wakes while the thread is asked to park.
  m_pReader->BeginFlush();
  m_State = TM_Pause;
  HRESULT hr = static_cast<HRESULT>(CallWorker(TM_Pause));
  m_pReader->EndFlush();
  return hr;
}

HRESULT CPullPin::StopThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return S_FALSE;
  // Decommit first: a thread waiting for a buffer that downstream holds gives up.
  if (m_pAlloc) m_pAlloc->Decommit();
  if (m_pReader) m_pReader->BeginFlush();
  m_State = TM_Exit;
  CallWorker(TM_Exit);
  Close();
  if (m_pReader) m_pReader->EndFlush();
  return S_OK;
}

HRESULT CPullPin::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
  CAutoLock lock(&m_AccessLock);
  const ThreadMsg was = m_State;
  if (was != TM_Start) {
    m_tStart = tStart;
    m_tStop = tStop;
    return S_OK;
  }
  BeginFlush();
  PauseThread();
  // The new range is in place before the flush ends, so the owner's end of flush already
  // sees where the thread restarts.
  m_tStart = tStart;
  m_tStop = tStop;
  EndFlush();
  return StartThread();
}

DWORD CPullPin::ThreadProc() {
  for (;;) {
    const DWORD cmd = GetRequest();
    switch (cmd) {
      case TM_Exit:
        Reply(S_OK);
        return 0;
      case TM_Pause:
        Reply(S_OK);
        break;
      case TM_Start:
        Reply(S_OK);
        Process();
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  }
}

void CPullPin::Process() {
  ALLOCATOR_PROPERTIES props{};
  HRESULT hr = m_pAlloc->GetProperties(&props);
  if (FAILED(hr) || props.cbBuffer <= 0) {
    OnError(FAILED(hr) ? hr : E_UNEXPECTED);
    return;
  }
  const LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
  const REFERENCE_TIME tStart = AlignDown(m_tStart / UNITS, align) * UNITS;
  REFERENCE_TIME tCurrent = tStart;
  bool discontinuity = true;
  for (;;) {
    if (CheckRequest(nullptr)) return;  // a command waits: park, restart or leave
    BeforeRead();
    const REFERENCE_TIME tStop = m_tStop;
    if (tCurrent >= tStop) {
      if (WaitForMore()) continue;
      EndOfStream();
      return;
    }
    IMediaSample* sample = nullptr;
    hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      OnError(hr);
      return;
    }
    REFERENCE_TIME tStopThis = tCurrent + static_cast<REFERENCE_TIME>(props.cbBuffer) * UNITS;
    if (tStopThis > tStop) tStopThis = AlignUp(tStop / UNITS, align) * UNITS;
    if (tStopThis > tCurrent + static_cast<REFERENCE_TIME>(sample->GetSize()) * UNITS)
      tStopThis = tCurrent + static_cast<REFERENCE_TIME>(sample->GetSize()) * UNITS;
    sample->SetTime(&tCurrent, &tStopThis);
    if (discontinuity) {
      sample->SetDiscontinuity(TRUE);
      discontinuity = false;
    }
    if (m_bSync) {
      hr = m_pReader->SyncReadAligned(sample);
    } else {
      hr = m_pReader->Request(sample, 0);
      if (SUCCEEDED(hr)) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        hr = m_pReader->WaitForNext(INFINITE, &done, &user);
      }
    }
    if (FAILED(hr)) {
      sample->Release();
      OnError(hr);
      return;
    }
    // Times relative to the start; the last buffer ends at the stop position.
    REFERENCE_TIME t0 = tCurrent - tStart, t1 = tStopThis - tStart;
    if (tStopThis > tStop) {
      const LONGLONG over = (tStopThis - tStop) / UNITS;
      const LONG length = sample->GetActualDataLength();
      sample->SetActualDataLength(over < length ? static_cast<LONG>(length - over) : 0);
      t1 = tStop - tStart;
    }
    sample->SetTime(&t0, &t1);
    tCurrent = tStopThis;
    hr = Receive(sample);
    sample->Release();
    if (hr != S_OK) {
      if (FAILED(hr)) OnError(hr);
      return;
    }
  }
}

// ---- CAsyncOutputPin ----

CAsyncOutputPin::CAsyncOutputPin(CAsyncReader* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin("async output", filter, lock, hr, u"Output", PINDIR_OUTPUT), m_pReader(filter) {}

CAsyncOutputPin::~CAsyncOutputPin() {
  for (auto& r : requests_) r.first->Release();
}

HRESULT CAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IAsyncReader::kIid) {
    queriedForReader_ = true;
    return GetInterface(static_cast<IAsyncReader*>(this), object);
  }
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* mt) {
  const CMediaType& mine = m_pReader->StreamType();
  if (mt->majortype != mine.majortype) return S_FALSE;
  if (mt->subtype != GUID_NULL && mine.subtype != GUID_NULL && mt->subtype != mine.subtype) return S_FALSE;
  return S_OK;
}

HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = m_pReader->StreamType();
  return S_OK;
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pin) {
  queriedForReader_ = false;
  return CBasePin::CheckConnect(pin);
}

HRESULT CAsyncOutputPin::CompleteConnect(IPin* pin) {
  if (!queriedForReader_) return VFW_E_NO_TRANSPORT;
  return CBasePin::CompleteConnect(pin);
}

HRESULT CAsyncOutputPin::BeginFlush() {
  std::lock_guard l(m_);
  flushing_ = true;
  cv_.notify_all();
  return S_OK;
}

HRESULT CAsyncOutputPin::EndFlush() {
  std::lock_guard l(m_);
  flushing_ = false;
  return S_OK;
}

HRESULT CAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                          IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  ALLOCATOR_PROPERTIES want = *props;
  const LONG align = m_pReader->Stream()->Alignment();
  if (want.cbAlign < align) want.cbAlign = align;
  ALLOCATOR_PROPERTIES got{};
  if (preferred && SUCCEEDED(preferred->SetProperties(&want, &got)) && got.cbAlign % align == 0) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  CMemAllocator* a = CMemAllocator::Create();
  HRESULT hr = a->SetProperties(&want, &got);
  if (FAILED(hr)) {
    a->Release();
    return hr;
  }
  *actual = a;
  return S_OK;
}

HRESULT CAsyncOutputPin::ReadSample(IMediaSample* sample) {
  REFERENCE_TIME t0 = 0, t1 = 0;
  HRESULT hr = sample->GetTime(&t0, &t1);
  if (FAILED(hr)) return hr;
  const LONGLONG pos = t0 / UNITS;
  const LONGLONG n = (t1 - t0) / UNITS;
  if (pos < 0 || n < 0 || n > sample->GetSize()) return E_INVALIDARG;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  LONG got = 0;
  hr = m_pReader->Stream()->Read(pos, static_cast<LONG>(n), p, &got);
  if (FAILED(hr)) return hr;
  sample->SetActualDataLength(got);
  return got == n ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  std::lock_guard l(m_);
  if (flushing_) return VFW_E_WRONG_STATE;
  sample->AddRef();
  requests_.emplace_back(sample, user);
  cv_.notify_all();
  return S_OK;
}

HRESULT CAsyncOutputPin::WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::pair<IMediaSample*, DWORD_PTR> r;
  bool flushing = false;
  {
    std::unique_lock l(m_);
    auto ready = [&] { return !requests_.empty() || flushing_; };
    if (msTimeout == INFINITE) {
      cv_.wait(l, ready);
    } else if (!cv_.wait_for(l, std::chrono::milliseconds(msTimeout), ready)) {
      return VFW_E_TIMEOUT;
    }
    if (requests_.empty()) return VFW_E_WRONG_STATE;
    r = requests_.front();
    requests_.pop_front();
    flushing = flushing_;
  }
  // The caller gets the sample back with the reference the request took.
  *sample = r.first;
  *user = r.second;
  r.first->Release();
  if (flushing) return VFW_E_WRONG_STATE;
  return ReadSample(r.first);
}

HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return ReadSample(sample);
}

HRESULT CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  LONG got = 0;
  HRESULT hr = m_pReader->Stream()->Read(position, length, buffer, &got);
  if (FAILED(hr)) return hr;
  return got == length ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  return m_pReader->Stream()->Length(total, available);
}

// ---- CAsyncReader ----

CAsyncReader::CAsyncReader(const char* name, IUnknown* outer, CAsyncStream* stream, const CMediaType& mt, HRESULT* hr)
    : CBaseFilter(name, outer, &m_csFilter, GUID_NULL), m_pStream(stream), m_mt(mt) {
  m_OutputPin = new CAsyncOutputPin(this, &m_csFilter, hr);
}

CAsyncReader::~CAsyncReader() { delete m_OutputPin; }
