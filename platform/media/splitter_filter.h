// Splitters on libavformat: one filter that demuxes a pulled byte stream (an input pin
// connected to a source's IAsyncReader) or a file it opens itself (IFileSourceFilter),
// with one output pin per stream it can describe. A thread of its own reads packets and
// hands each as one sample (larger ones in pieces) to its stream's pin; each connected
// pin sends its samples, new segments and end of stream downstream from a queue with a
// thread of its own, so a stream whose downstream blocks (a paused renderer holding its
// first sample) never keeps the others from theirs. A read failure mid-stream is an
// EC_ERRORABORT, and every output then ends its stream.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/output_queue.h"
#include "platform/dshow/seeking.h"
#include "platform/media/demuxer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pel::media {

struct SplitterKind {
  const CLSID* clsid;
  const char16_t* name;
  bool fileSource;                // IFileSourceFilter, no input pin
  std::vector<GUID> inputSubtypes;  // of MEDIATYPE_Stream; empty: any
};

class CAvSplitterFilter;

// The filter's one position: every output pin answers IMediaSeeking with it. A new start
// flushes downstream and goes on from the key frames before it.
class CSplitterSeeking final : public CSourceSeeking {
 public:
  CSplitterSeeking(CAvSplitterFilter* f, CCritSec* lock, HRESULT* hr);
  void SetDuration(REFERENCE_TIME d) {
    m_rtDuration = d;
    m_rtStop = d;
  }
  REFERENCE_TIME Start() const { return m_rtStart; }
  // The stop position a caller set, or -1: the stream runs to its end (a source that grows
  // runs past the length it had when it was opened).
  REFERENCE_TIME StopTime() const { return stopSet_ ? m_rtStop : -1; }

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override {
    stopSet_ = true;
    return S_OK;
  }
  HRESULT ChangeRate() override { return m_dRateSeeking == 1.0 ? S_OK : E_INVALIDARG; }

 private:
  CAvSplitterFilter* f_;
  std::atomic<bool> stopSet_{false};
};

class CAvSplitterOutput final : public CBaseOutputPin {
 public:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  CAvSplitterOutput(CAvSplitterFilter* f, HRESULT* hr, const std::u16string& name, const CMediaType& mt, int stream);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Active makes the pin's queue; the filter closes it once its reading thread is gone.
  HRESULT Active() override;
  HRESULT BreakConnect() override;
  void CloseQueue() { queue_.reset(); }
  // Through the queue while there is one, in the order they are called.
  HRESULT Deliver(IMediaSample* sample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  int Stream() const { return stream_; }
  // Delivers the packet as one or more samples; S_FALSE when downstream wants no more.
  HRESULT DeliverPacket(const AVPacket* packet, bool timed, REFERENCE_TIME start, REFERENCE_TIME duration,
                        bool discontinuity);
  bool done = false;

 private:
  CMediaType type_;
  int stream_;
  std::unique_ptr<COutputQueue> queue_;
};

class CAvSplitterInput final : public CBaseInputPin {
 public:
  CAvSplitterInput(CAvSplitterFilter* f, HRESULT* hr);
  // A pull connection only.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;

 private:
  CAvSplitterFilter* f_;
};

class CAvSplitterFilter final : public CBaseFilter, public IFileSourceFilter {
 public:
  CAvSplitterFilter(const SplitterKind& kind, IUnknown* outer, HRESULT* hr);
  ~CAvSplitterFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  // IFileSourceFilter (file-source splitters only).
  HRESULT Load(const WCHAR* file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override;

  const SplitterKind& Kind() const { return kind_; }
  // Opens the demuxer over the reader and makes the output pins.
  HRESULT OpenReader(IAsyncReader* reader);
  HRESULT CloseReader();
  CSplitterSeeking* Seeking() { return seeking_.get(); }
  // Moves to t (100 ns): at once when stopped, else flushing downstream first.
  HRESULT SeekTo(REFERENCE_TIME t);

 private:
  HRESULT MakeOutputs();
  void Deliver();
  void StopThread();
  void StartThread();
  void CloseQueues();

  const SplitterKind& kind_;
  CCritSec lock_;
  std::unique_ptr<CAvSplitterInput> input_;
  std::vector<std::unique_ptr<CAvSplitterOutput>> outputs_;
  std::unique_ptr<CAvDemuxer> demuxer_;
  IAsyncReader* reader_ = nullptr;  // referenced
  std::u16string file_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<CSplitterSeeking> seeking_;
  std::mutex seekLock_;
  REFERENCE_TIME segmentStart_ = 0;
};

}  // namespace pel::media
