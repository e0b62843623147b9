// Transform filters with one input and one output pin. CTransformFilter copies each
// input sample into an output buffer through Transform(in, out); CTransInPlaceFilter
// changes the sample itself and passes it on, sharing one allocator between its
// upstream and downstream neighbours when both accept it (it copies otherwise).
#pragma once

#include "platform/dshow/filter.h"
#include "platform/dshow/seeking.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr, const WCHAR* name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr, const WCHAR* name);

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  // Quality messages: the filter's AlterQuality, else upstream.
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  // IMediaSeeking is passed to the pin upstream of the filter's input.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ~CTransformOutputPin() override;

 protected:
  CTransformFilter* m_pTransformFilter;
  CPosPassThru* m_pPosition = nullptr;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // What a transform provides.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
  virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
  virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;

  // Optional overrides.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT AlterQuality(Quality) { return S_FALSE; }
  virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  CTransformInputPin* InputPin() { GetPin(0); return m_pInput; }
  CTransformOutputPin* OutputPin() { GetPin(1); return m_pOutput; }

 protected:
  // Creates the pins on first use; a derived class may make its own pin classes here.
  virtual HRESULT CreatePins();
  // A delivery buffer with the input sample's times and flags.
  virtual HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

  friend class CTransformInputPin;
  friend class CTransformOutputPin;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
  std::atomic<bool> m_bEOSDelivered{false};
  std::atomic<bool> m_bSampleSkipped{false};
  std::atomic<bool> m_bQualityChanged{false};
};

class CTransInPlaceFilter : public CTransformFilter {
 public:
  // modifiesData: false for a filter that only looks at the data (it may then pass
  // read-only samples without copying).
  CTransInPlaceFilter(const char* objectName, IUnknown* outer, REFCLSID clsid, bool modifiesData = true);

  virtual HRESULT Transform(IMediaSample* sample) = 0;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  HRESULT GetMediaType(int, CMediaType*) override { return E_UNEXPECTED; }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // True when upstream and downstream samples come from different allocators (or the
  // upstream ones are read-only while we change data): samples are then copied.
  bool UsingDifferentAllocators();

 protected:
  HRESULT CreatePins() override;
  bool m_bModifiesData;
  friend class CTransInPlaceInputPin;
  friend class CTransInPlaceOutputPin;
};
