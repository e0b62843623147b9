// The transform filter base with N input pins and M output pins, fixed at construction.
//
// Every pin hands what it receives to the filter together with its own index, and the
// derived filter decides per stream:
//   input pin i  "Input-i"   type checks, media types, connection, flushing, end of stream,
//                            segments, samples and allocator negotiation -> ...(i, ...)
//   output pin j "Output-j"  type checks, media types, connection, buffer sizes -> ...(j, ...)
// QueryId answers "Int" for every input pin and "Out" for every output pin, so FindPin
// with those ids finds input 0 and output 0.
//
// Locks: the filter lock (the CBaseFilter lock, also the lock of every pin) is held by
// Stop, Pause, the input pins' type checks, enumeration, connection and flushing, and the
// output pins' connection; the receive lock serialises Receive and EndOfStream of every
// input. No path holds one while it takes the other.
//
// Flushing: the first BeginFlush on any input sends one BeginFlush downstream on every
// output; every EndFlush sends one EndFlush on every output.
//
// Allocators: input pin i offers GetAllocatorRequirements, GetAllocator and
// NotifyAllocator to the filter first (index i); only E_NOTIMPL lets the pin's own
// behaviour apply. A filter can so share the downstream allocator of output i with input
// i and work in place.
#pragma once

#include "platform/dshow/filter.h"
#include "platform/dshow/seeking.h"

#include <vector>

class CMultiPinTransformFilter;

class CMultiPinInputPin : public CBaseInputPin {
 public:
  CMultiPinInputPin(CMultiPinTransformFilter* filter, int index, HRESULT* hr);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT EndOfStream() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT QueryId(WCHAR** id) override;

  // Passes a quality message on upstream: to the quality sink when one is set, else to
  // the connected output pin.
  HRESULT PassNotify(Quality q);
  int Index() const { return index_; }

 private:
  CMultiPinTransformFilter* owner_;
  int index_;
};

class CMultiPinOutputPin : public CBaseOutputPin {
 public:
  CMultiPinOutputPin(CMultiPinTransformFilter* filter, int index, HRESULT* hr);
  ~CMultiPinOutputPin() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT QueryId(WCHAR** id) override;

  // The output side takes over the allocator it shares with an input (in-place work).
  void SetAllocator(IMemAllocator* allocator);
  int Index() const { return index_; }

 private:
  CMultiPinTransformFilter* owner_;
  int index_;
  CPosPassThru* position_ = nullptr;  // made on the first seeking request
};

class CMultiPinTransformFilter : public CBaseFilter {
 public:
  // inputs N, outputs M; tryMyTypesFirst makes every output pin propose its own media
  // types before those of the pin it connects to.
  CMultiPinTransformFilter(const char* objectName, int inputs, int outputs, IUnknown* outer, REFCLSID clsid,
                           BOOL tryMyTypesFirst);
  ~CMultiPinTransformFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT FindPin(const WCHAR* id, IPin** pin) override;

  // Null when i (j) is outside the range or the pin could not be made.
  virtual CMultiPinInputPin* GetInputPin(int i);
  virtual CMultiPinOutputPin* GetOutputPin(int j);

  // What a derived filter decides per stream (the defaults in brackets).
  virtual HRESULT CheckInputType(int i, const CMediaType* mt);              // S_OK
  virtual HRESULT CheckOutputType(int j, const CMediaType* mt);             // S_OK
  virtual HRESULT GetInputMediaType(int i, int position, CMediaType* mt);   // VFW_S_NO_MORE_ITEMS
  virtual HRESULT GetOutputMediaType(int j, int position, CMediaType* mt);  // VFW_S_NO_MORE_ITEMS
  virtual HRESULT CompleteInputConnect(int i, const CMediaType* mt);        // S_OK
  virtual HRESULT CompleteOutputConnect(int j, const CMediaType* mt);       // S_OK
  virtual HRESULT BreakInputConnect(int i);                                 // S_OK
  virtual HRESULT BreakOutputConnect(int j);                                // S_OK
  virtual HRESULT DecideBufferSize(int j, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties);  // S_OK
  virtual HRESULT StartStreaming();  // S_OK
  virtual HRESULT PauseStreaming();  // S_OK
  virtual HRESULT StopStreaming();   // S_OK
  virtual HRESULT BeginFlush(int i);
  virtual HRESULT EndFlush(int i);
  virtual HRESULT EndOfStream(int i);  // end of stream on every output
  virtual HRESULT NewSegment(int i, REFERENCE_TIME start, REFERENCE_TIME stop, double rate);  // on every output
  virtual HRESULT Receive(int i, IMediaSample* sample);  // S_OK, the sample is dropped
  // E_NOTIMPL when j is outside the range or the pin is missing.
  virtual HRESULT Deliver(int j, IMediaSample* sample);
  virtual HRESULT AlterQuality(Quality q);  // S_FALSE: pass the message upstream
  virtual HRESULT GetAllocatorRequirements(int i, ALLOCATOR_PROPERTIES* properties);  // E_NOTIMPL
  virtual HRESULT GetAllocator(int i, IMemAllocator** allocator);                       // E_NOTIMPL
  virtual HRESULT NotifyAllocator(int i, IMemAllocator* allocator, BOOL readOnly);      // E_NOTIMPL
  virtual HRESULT GetDeliveryBuffer(int j, IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                    DWORD flags);  // E_NOTIMPL when j is outside the range

  int InputCount() const { return inputCount_; }
  int OutputCount() const { return outputCount_; }
  bool IsFlushing() const { return flushing_; }

 protected:
  friend class CMultiPinInputPin;
  friend class CMultiPinOutputPin;

  CCritSec m_csFilter;   // the filter's lock, also every pin's
  CCritSec m_csReceive;  // samples and ends of stream of every input, one at a time

 private:
  void CreatePins();

  std::vector<CMultiPinInputPin*> inputs_;
  std::vector<CMultiPinOutputPin*> outputs_;
  bool pinsMade_ = false;
  BOOL tryMyTypesFirst_;
  int inputCount_;
  int outputCount_;
  std::atomic<bool> flushing_{false};
};
