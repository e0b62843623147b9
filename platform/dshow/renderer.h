// Renderers: CBaseRenderer takes samples on one input pin and presents each at its
// start time on the graph's clock (at once without a clock or without times). In Pause
// it holds the first sample (the filter is ready then: GetState answers
// VFW_S_STATE_INTERMEDIATE until a sample or the end of stream arrives, and so does a Run
// that follows such a pause before it completed). After the last
// sample of a stream it tells the graph EC_COMPLETE (at Run already when its input is not
// connected: it has nothing to wait for). A flush or Stop releases a waiting
// sample at once. CBaseVideoRenderer adds frame statistics and quality messages
// upstream.
#pragma once

#include "platform/dshow/filter.h"
#include "platform/dshow/seeking.h"

#include <mutex>

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, const WCHAR* name);

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* hr);
  ~CBaseRenderer() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;

  // What a renderer provides.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  // Optional.
  virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual void OnReceiveFirstSample(IMediaSample*) {}
  virtual void OnRenderStart(IMediaSample*) {}
  virtual void OnRenderEnd(IMediaSample*) {}
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  // S_OK: draw now; S_FALSE: wait for the time; a failure: drop the sample.
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop);
  // After each drawn sample, with how late it was (negative: early). No clock: not called.
  virtual void OnRendered(IMediaSample* sample, REFERENCE_TIME late) {}

  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();

  CRendererInputPin* InputPin() { return m_pInputPin; }
  bool IsEndOfStream();
  bool HasSample();
  // The renderer's seeking object.
  CRendererPosPassThru* Position();

 protected:
  friend class CRendererInputPin;
  // Asks the graph for EC_COMPLETE once per stream.
  void SendEndOfStreamLocked(std::unique_lock<std::mutex>& l);
  void Wake() { m_evWake.Set(); }

  CCritSec m_InterfaceLock;
  CRendererInputPin* m_pInputPin = nullptr;
  CRendererPosPassThru* m_pPosition = nullptr;

  std::mutex m_;               // guards the fields below
  CAMEvent m_evWake;           // the clock's advise, or a change of state
  CAMEvent m_evReady{true};    // set once Pause has something to show (or nothing to wait for)
  bool m_bEOS = false;
  bool m_bEOSDelivered = false;
  bool m_bFlushing = false;
  bool m_bHaveSample = false;
  bool m_bStreaming = false;
  DWORD_PTR m_dwAdvise = 0;
};

class CBaseVideoRenderer : public CBaseRenderer {
 public:
  CBaseVideoRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* hr);

  void OnRendered(IMediaSample* sample, REFERENCE_TIME late) override;
  HRESULT Pause() override;
  LONG FramesDrawn() const { return m_cFramesDrawn; }
  LONG FramesDropped() const { return m_cFramesDropped; }
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) override;

 protected:
  std::atomic<LONG> m_cFramesDrawn{0};
  std::atomic<LONG> m_cFramesDropped{0};
  // Samples later than this are dropped instead of drawn (0: never drop).
  REFERENCE_TIME m_rtDropLate = 0;
};
