// Filters and pins: CBaseFilter (states, clock, graph and event sink), CBasePin (the
// connection protocol), CBaseInputPin (IMemInputPin, flushing, streaming checks) and
// CBaseOutputPin (allocator negotiation and delivery), with their enumerators.
//
// Connection: the output pin's Connect proposes media types (the given one when it is
// complete, otherwise the input pin's types and then its own, or the other order with
// m_bTryMyTypesFirst), checks each with CheckConnect and CheckMediaType, and calls the
// input pin's ReceiveConnection; CompleteConnect on both sides finishes it, and the
// output pin's CompleteConnect agrees the allocator (DecideAllocator). Pins count their
// references on their filter.
#pragma once

#include "platform/dshow/allocator.h"
#include "platform/dshow/media_types.h"

#include <string>

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const WCHAR* name,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(WCHAR** id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IQualityControl: passes the message to the sink set, if any.
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // Overridables of the connection protocol.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* mt);  // VFW_S_NO_MORE_ITEMS past the end
  virtual HRESULT SetMediaType(const CMediaType* mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  // State changes of the filter, for connected pins.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  bool IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  bool IsStopped() const;
  bool IsFlushing() const { return m_bFlushing; }
  CMediaType& CurrentMediaType() { return m_mt; }
  const std::u16string& Name() const { return m_pName; }
  CBaseFilter* Filter() const { return m_pFilter; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  HRESULT AgreeMediaType(IPin* receive, const CMediaType* mt);
  HRESULT TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* e);
  HRESULT AttemptConnection(IPin* receive, const CMediaType* mt);
  HRESULT DisconnectInternal();

  std::u16string m_pName;
  IPin* m_Connected = nullptr;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;  // not referenced
  CMediaType m_mt;
  std::atomic<bool> m_bRunTimeError{false};
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  std::atomic<bool> m_bFlushing{false};
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFll;
  double m_dRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const WCHAR* name);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  // The base checks the streaming state (CheckStreaming); derived classes call it first.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  // S_OK when a sample may be received: VFW_E_WRONG_STATE when stopped, S_FALSE while
  // flushing, VFW_E_RUNTIME_ERROR after a run-time error.
  virtual HRESULT CheckStreaming();
  bool IsReadOnly() const { return m_bReadOnly; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  bool m_bReadOnly = false;
};

// An input pin of a filter that renders a stream (a file writer, a sink): its end of
// stream completes the stream for the graph (EC_COMPLETE) once the filter runs.
class CRenderedInputPin : public CBaseInputPin {
 public:
  CRenderedInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const WCHAR* name);

  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME start) override;

 protected:
  void DoCompleteHandling();
  bool m_bAtEndOfStream = false;
  bool m_bCompleteNotified = false;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const WCHAR* name);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // The output side answers these with E_UNEXPECTED (they flow downstream only).
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  // Allocator negotiation: the input pin's allocator first, then our own.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  IMemAllocator* Allocator() const { return m_pAllocator; }
  IMemInputPin* InputPin() const { return m_pInputPin; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(const char* objectName, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT GetClassID(CLSID* clsid) override;
  // Stop makes every connected pin inactive, Pause from stopped makes them active, Run
  // from stopped pauses first and records the base time.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** e) override;
  HRESULT FindPin(const WCHAR* id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) override;
  HRESULT QueryVendorInfo(WCHAR**) override { return E_NOTIMPL; }

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // The stream time now: the clock's time minus the base time (VFW_E_NO_CLOCK without one).
  HRESULT StreamTime(REFERENCE_TIME* time);
  // Sends an event to the graph; EC_COMPLETE and the like carry this filter as param2.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  bool IsActive();
  bool IsStopped();
  FILTER_STATE State() { return m_State; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  CCritSec* Lock() const { return m_pLock; }
  const std::u16string& FilterName() const { return m_pName; }
  IReferenceClock* Clock() const { return m_pClock; }
  REFERENCE_TIME StartTime() const { return m_tStart; }

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // referenced
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::u16string m_pName;
  IFilterGraph* m_pGraph = nullptr;       // not referenced: the graph owns the filter
  IMediaEventSink* m_pSink = nullptr;     // not referenced
};

// A UTF-16 string copied into task memory (for QueryId and names), or null.
WCHAR* CopyToTaskMem(const std::u16string& s);
// Copies a name into a fixed array of capacity characters, cut to fit and NUL-terminated.
void CopyName(WCHAR* target, std::size_t capacity, const std::u16string& s);
