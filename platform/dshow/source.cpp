/*
 * Runs push sources in which an output pin owns a worker thread that gets buffers, has the derived
 * class fill them and delivers them downstream. Active commits the allocator, creates the thread
 * and sends it CMD_INIT and then CMD_PAUSE; Inactive goes back through decommit, CMD_STOP,
 * CMD_EXIT and Close. Commands pass through CAMThread's request and reply calls, so the
 * controlling thread waits until the worker has answered. The pin list and the pins' state changes
 * are guarded by the filter's one state lock.
 */
#include "platform/dshow/source.h"

#include <algorithm>
#include <chrono>
#include <thread>

CSource::CSource(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &m_cStateLock, clsid) {}

CSource::~CSource() {
  // Pins remove themselves as they go.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[static_cast<size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  m_paStreams.push_back(pin);
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
  CAutoLock lock(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
  if (it == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(it);
  return S_OK;
}

CSourceStream::CSourceStream(const char* objectName, HRESULT* hr, CSource* filter, const WCHAR* name)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), hr, name), m_pFilter(filter) {
  filter->AddPin(this);
}

// RemovePin shortens the filter's list, which is what lets the delete loop in ~CSource come to an
// end.
CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mine;
  if (FAILED(GetMediaType(&mine))) return E_FAIL;
  return mine == *mt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mt) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (position < 0) return E_INVALIDARG;
  // Position 0 is the whole list. VFW_S_NO_MORE_ITEMS is a success code, so a FAILED test does not
  // notice the end.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(mt);
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) {
    // When OnThreadCreate fails, ThreadProc replies and returns by itself, so no CMD_EXIT is sent
    // before Close.
    Close();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommit first: a thread waiting in GetBuffer gives up.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) {
    // Stop has to come before Exit: DoBufferProcessingLoop answers CMD_EXIT with E_UNEXPECTED and
    // keeps delivering.
    Stop();
    Exit();
    Close();
  }
  return S_OK;
}

DWORD CSourceStream::ThreadProc() {
  DWORD com;
  do {
    com = GetRequest();
    if (com == CMD_EXIT) {
      Reply(S_OK);
      return 0;
    }
    if (com != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_INIT);
  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);
  do {
    com = GetRequest();
    switch (com) {
      case CMD_EXIT:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // Reply before entering the loop; otherwise Pause or Run would block its caller for as
        // long as the stream plays.
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (com != CMD_EXIT);
  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  DWORD com = 0;
  do {
    while (!CheckRequest(&com)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // Decommitted: a stop request follows.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        // Downstream refused it (flushing, stopping or an error): wait for a command.
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    if (com == CMD_RUN || com == CMD_PAUSE) {
      Reply(S_OK);
    } else if (com != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_STOP);
  // CMD_STOP is left unanswered here. It stays pending until GetRequest in ThreadProc picks it up
  // and replies, so Stop returns only after the loop has been left.
  return S_FALSE;
}
