// The MPEG-1/2 splitter filter: one input pin that pulls an MPEG-1 system stream or an
// MPEG-2 program stream through IAsyncReader, and one output pin per elementary stream
// found in its first mebibyte (the engine's media types and pin names). A streaming
// thread walks the source pack by pack and hands each packet's payload, copied into a
// sample of the output pin's allocator, to the pin's output queue; the output pins answer
// IMediaSeeking through the engine's duration and seek.
#pragma once

#include "muxlab/splitter/payload_reader.h"
#include "muxlab/splitter/seek_engine.h"
#include "muxlab/splitter/stream_discovery.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/output_queue.h"
#include "platform/dshow/seeking.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace MPEG {

class CMpegSplitterFilter;

// The engine's byte source over the upstream pin's IAsyncReader (referenced).
class CAsyncReaderByteSource final : public IByteSource {
 public:
  explicit CAsyncReaderByteSource(IAsyncReader* reader);
  ~CAsyncReaderByteSource() override;
  CAsyncReaderByteSource(const CAsyncReaderByteSource&) = delete;
  CAsyncReaderByteSource& operator=(const CAsyncReaderByteSource&) = delete;
  HRESULT Length(LONGLONG* total) override;
  HRESULT SyncRead(LONGLONG pos, LONG n, BYTE* buffer) override;

 private:
  IAsyncReader* reader_;
};

class CSplitterInputPin final : public CBasePin {
 public:
  CSplitterInputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  CMpegSplitterFilter* filter_;
};

class CSplitterOutputPin final : public CBaseOutputPin, public CSourceSeeking {
 public:
  CSplitterOutputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr, const std::u16string& name,
                     CSplitterStream* record);
  ~CSplitterOutputPin() override;

  // Both bases are IUnknowns: the pin answers for both, counting on the filter.
  HRESULT QueryInterface(REFIID iid, void** object) override { return CBaseOutputPin::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBaseOutputPin::AddRef(); }
  ULONG Release() override { return CBaseOutputPin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ULONG NonDelegatingAddRef() override { return CBaseOutputPin::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CBaseOutputPin::NonDelegatingRelease(); }

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;

  DWORD StreamId() const { return record_->GetStreamId(); }
  // Streaming side (the filter's thread).
  HRESULT DeliverPayload(const PayloadChunk& c, LONGLONG timeOffset, bool discontinuity);
  void QueueNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  void QueueEndOfStream();
  void QueueBeginFlush(bool downstream);
  void QueueEndFlush(bool downstream);
  ULONGLONG BytesDelivered() const { return bytes_.load(); }

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override;

 private:
  CMpegSplitterFilter* filter_;
  CSplitterStream* record_;
  std::mutex queueLock_;
  std::unique_ptr<COutputQueue> queue_;
  std::atomic<ULONGLONG> bytes_{0};
};

class CMpegSplitterFilter final : public CBaseFilter, public IOutputPinFactory {
 public:
  // A new filter with one reference.
  static CMpegSplitterFilter* Create(IUnknown* outer, HRESULT* hr);
  // For a class factory: a new filter answering iid.
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object);
  ~CMpegSplitterFilter() override;
  // Filters alive in this process (a module that hands them out stays loaded meanwhile).
  static LONG LiveFilters();

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  HRESULT CreateOutputPin(const std::wstring& name, CSplitterStream* record) override;

  // Input side: called as the input pin connects and disconnects.
  HRESULT OnInputConnect(IAsyncReader* reader);
  void OnInputDisconnect();

  // Seeking (from the output pins).
  HRESULT Duration(LONGLONG* duration);
  HRESULT SeekTo(LONGLONG t);
  LONGLONG ReportedPosition();
  IPin* Input() { return input_.get(); }

 private:
  explicit CMpegSplitterFilter(IUnknown* outer);
  friend CUnknown* NewSplitterObject(IUnknown* outer, HRESULT* hr);
  static CMpegSplitterFilter* NewUnreferenced(HRESULT* hr);
  void StartStreaming();
  void StopStreaming(bool flush);
  void StreamingThread(LONGLONG startByte, LONGLONG segmentStart);

  CCritSec filterLock_;
  std::unique_ptr<CSplitterInputPin> input_;
  std::vector<CSplitterOutputPin*> outputs_;  // owned (deleted with the filter)
  std::vector<CSplitterOutputPin*> retired_;  // pins of an earlier input connection
  std::vector<std::unique_ptr<CStreamParserCore>> retiredParsers_;
  std::unique_ptr<CAsyncReaderByteSource> source_;
  std::unique_ptr<CStreamParserCore> parser_;
  std::unique_ptr<CSeekEngine> engine_;
  ULONGLONG firstPts_ = 0;
  bool hasFirstPts_ = false;

  std::mutex streamLock_;  // the thread and its start point
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  LONGLONG startByte_ = 0;
  LONGLONG segmentStart_ = 0;
};

// Enters the splitter in this process's class table and the filter mapper (its name,
// merit and pins), and program and system streams among the File Source's types by their
// pack start, so that RenderFile picks the splitter for them. Once per process.
HRESULT RegisterSplitterFilter();

}  // namespace MPEG
