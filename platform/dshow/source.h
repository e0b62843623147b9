// Push sources: CSource holds output pins, CSourceStream is an output pin with a
// worker thread that fills buffers (FillBuffer) and delivers them until the stream ends
// (FillBuffer answers S_FALSE) or the pin is stopped. Inactive decommits the allocator
// first, so a thread waiting for a buffer that downstream holds wakes up and stops.
#pragma once

#include "platform/dshow/filter.h"

#include <vector>

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const char* objectName, IUnknown* outer, REFCLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  // Pins add themselves on construction; the filter deletes them.
  HRESULT AddPin(CSourceStream* pin);
  HRESULT RemovePin(CSourceStream* pin);
  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  CCritSec m_cStateLock;
  std::vector<CSourceStream*> m_paStreams;
};

class CSourceStream : public CBaseOutputPin, public CAMThread {
 public:
  CSourceStream(const char* objectName, HRESULT* hr, CSource* filter, const WCHAR* name);
  ~CSourceStream() override;

  // Fills one sample: S_OK delivers it, S_FALSE ends the stream, a failure ends it
  // and tells the graph (EC_ERRORABORT).
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // The pin's one type (GetMediaType(CMediaType*)) or a list (GetMediaType(int, ...)).
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }

  HRESULT Active() override;
  HRESULT Inactive() override;

  enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

 protected:
  // Thread control for a derived pin (a seek stops and restarts the thread).
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  using CBaseOutputPin::Run;

  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  CSource* m_pFilter;
};
