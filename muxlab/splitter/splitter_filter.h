// The MPEG-1/2 splitter filter: one input pin that pulls an MPEG-1 system stream or an
// MPEG-2 program stream through IAsyncReader in 64 KiB buffers of the input ring, and one
// output pin per elementary stream found in its first mebibyte. The pull thread parses
// the ring's pending bytes in place and hands each payload, as a sample that points into
// the ring, to its output pin's queue; every queue delivers downstream on a thread of its
// own. All output pins answer IMediaSeeking with the master pin's seeking object.
#pragma once

#include "muxlab/splitter/seek_engine.h"
#include "muxlab/splitter/sequential_allocator.h"
#include "muxlab/splitter/stream_parser.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/output_queue.h"
#include "platform/dshow/pull.h"
#include "platform/dshow/seeking.h"

#include <atomic>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace MPEG {

class CMpegSplitterFilter;
class CMpegSplitterInputPin;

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

// The input's pull reader: synchronous whole-buffer reads in file order, the source's
// length asked again before every buffer so that a file still being written is followed
// to its current end.
class CSplitterPull final : public CPullPin {
 public:
  explicit CSplitterPull(CMpegSplitterInputPin* pin) : pin_(pin) {}
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // True once for the buffer read after the source's length changed.
  bool SourceGrew() const { return grew_; }
  // The byte position the next start begins at.
  LONGLONG StartByte() const { return m_tStart / UNITS; }
  LONGLONG StopByte() const { return m_tStop / UNITS; }
  // Stores a new start and stop for the next run without touching a running thread.
  void StoreRange(REFERENCE_TIME start, REFERENCE_TIME stop);

 protected:
  void BeforeRead() override;
  bool WaitForMore() override;

 private:
  // How long a growing source may stand still at its end before the stream ends.
  static constexpr int kGrowthWaitMs = 3000;
  CMpegSplitterInputPin* pin_;
  bool grew_ = false;
};

class CMpegSplitterInputPin final : public CBaseInputPin {
 public:
  CMpegSplitterInputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr);
  ~CMpegSplitterInputPin() override;

  // Only a pull connection: no IMemInputPin.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckStreaming() override;

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  CSequentialAllocator* Ring() const { return ring_; }
  CSplitterPull& Pull() { return pull_; }

 private:
  CMpegSplitterFilter* filter_;
  CSequentialAllocator* ring_ = nullptr;
  CSplitterPull pull_;
};

// How far downstream has taken the stream: per active output pin, the time of the latest
// timed payload that downstream let go of in the current segment (a renderer holds what it
// shows, a decoder what it still needs), and over the pins the least of them, so that a
// pin whose renderer holds the stream still (a paused one) holds the position there too.
// A pin that has let go of nothing counts at the segment's start. Payloads dropped by a
// flush and those of an earlier segment do not count. The pull thread parses ahead of this
// by as much as the ring and the queues hold.
class CTakenPosition {
 public:
  // A new segment from `start` (stream time axis): earlier samples no longer count.
  void Restart(LONGLONG start) {
    std::lock_guard l(m_);
    ++serial_;
    start_ = start;
    taken_.clear();
  }
  // Samples made before this no longer count, and what they counted is forgotten (a flush
  // drops them: at its end nothing delivered before it was taken).
  void Invalidate() {
    std::lock_guard l(m_);
    ++serial_;
    taken_.clear();
  }
  ULONGLONG Serial() {
    std::lock_guard l(m_);
    return serial_;
  }
  // The pins that count: those that deliver (from Active to Inactive).
  void AddPin(DWORD pin) {
    std::lock_guard l(m_);
    pins_.insert(pin);
  }
  void RemovePin(DWORD pin) {
    std::lock_guard l(m_);
    pins_.erase(pin);
    taken_.erase(pin);
  }
  void Taken(ULONGLONG serial, DWORD pin, LONGLONG time) {
    std::lock_guard l(m_);
    if (serial != serial_ || !pins_.count(pin)) return;
    LONGLONG& t = taken_.try_emplace(pin, start_).first->second;
    t = std::max(t, time);
  }
  LONGLONG Time() {
    std::lock_guard l(m_);
    if (pins_.empty()) return start_;
    LONGLONG least = -1;
    for (DWORD pin : pins_) {
      auto it = taken_.find(pin);
      const LONGLONG t = it == taken_.end() ? start_ : std::max(start_, it->second);
      if (least < 0 || t < least) least = t;
    }
    return least;
  }

 private:
  std::mutex m_;
  ULONGLONG serial_ = 1;
  LONGLONG start_ = 0;
  std::set<DWORD> pins_;
  std::map<DWORD, LONGLONG> taken_;
};

// The output samples: one per payload, made on the heap over the ring's bytes. A sample
// holds the ring buffer of its payload's first byte until downstream releases it; its
// release tells the taken position how far downstream has got.
class COutputSampleAllocator final : public CBaseAllocator {
 public:
  // A new allocator with one reference over the ring (referenced).
  static COutputSampleAllocator* Create(CSequentialAllocator* ring, HRESULT* hr,
                                        std::shared_ptr<CTakenPosition> taken = {}, DWORD pin = 0);
  ~COutputSampleAllocator() override;
  // A sample over (payload, length) with one reference, holding its ring buffer.
  HRESULT MakeSample(const BYTE* payload, LONG length, IMediaSample** sample);
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 protected:
  void Free() override {}

 private:
  COutputSampleAllocator(CSequentialAllocator* ring, HRESULT* hr, std::shared_ptr<CTakenPosition> taken, DWORD pin);
  CSequentialAllocator* ring_;
  std::shared_ptr<CTakenPosition> taken_;
  DWORD pin_;
};

class CMpegSplitterOutputPin final : public CBaseOutputPin, public CSourceSeeking, public ISplitterPinStream {
 public:
  CMpegSplitterOutputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr, const std::u16string& name,
                         CSplitterStream* record);
  ~CMpegSplitterOutputPin() override;

  // Both bases are IUnknowns: the pin answers for both, counting on the filter.
  HRESULT QueryInterface(REFIID iid, void** object) override { return CBaseOutputPin::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBaseOutputPin::AddRef(); }
  ULONG Release() override { return CBaseOutputPin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ULONG NonDelegatingAddRef() override { return CBaseOutputPin::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CBaseOutputPin::NonDelegatingRelease(); }

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT InitAllocator(IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;

  // IMediaSeeking (the master pin's object answers for all pins).
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  // Notes whether the caller seeks to the key picture (AM_SEEKING_SeekToKeyFrame).
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;

  // The stream interface (the pull thread).
  HRESULT DeliverData(const BYTE* payload, ULONG length, REFERENCE_TIME time, bool timePresent) override;

  // Sends what the queue holds, a whole batch or not, when now or when its first sample
  // came with a buffer at least a few before `buffer` (buffer numbers of the filter).
  void SendQueued(ULONGLONG buffer, bool now);
  DWORD StreamId() const { return record_->GetStreamId(); }
  const CSplitterStream* Record() const { return record_; }
  // Payload bytes handed to the queue since the pin last became active.
  ULONGLONG BytesDelivered() const { return bytes_.load(); }
  // The seeking values a new segment carries.
  void SegmentValues(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate);
  // The source grew: the duration and stop become `duration` (skipped while the filter
  // lock is busy; the next GetDuration refreshes them anyway).
  void OnDurationGrew(LONGLONG duration);
  void SetInitialDuration(LONGLONG duration);

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

 private:
  void CopySegmentValues();

  CMpegSplitterFilter* filter_;
  CSplitterStream* record_;
  std::atomic<bool> newSegment_{true};
  std::atomic<bool> toKeyFrame_{false};
  std::mutex queueLock_;
  std::unique_ptr<COutputQueue> queue_;
  ULONGLONG firstUnsent_ = 0;  // buffer number of the first sample queued since the last send
  std::atomic<ULONGLONG> bytes_{0};
  std::mutex segmentLock_;
  REFERENCE_TIME segStart_ = 0, segStop_ = 0;
  double segRate_ = 1.0;
};

// The seek engine of the filter: its positioning restarts the pull input.
class CSplitterSeekEngine final : public CSeekEngine {
 public:
  CSplitterSeekEngine(CMpegSplitterFilter* filter, IByteSource& source, int version, bool fixedRate)
      : CSeekEngine(source, version, fixedRate), filter_(filter) {}

 protected:
  HRESULT SetPosition(LONGLONG p, LONGLONG t) override;

 private:
  CMpegSplitterFilter* filter_;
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
  CMpegSplitterInputPin* Input() { return input_.get(); }
  // The first audio pin, else the first video pin, else the first pin; null without pins.
  CMpegSplitterOutputPin* MasterPin();
  // The output pins now (a copy taken under the pin-list lock).
  std::vector<CMpegSplitterOutputPin*> Outputs();

  // Input side.
  HRESULT InputConnected(IPin* pin);
  void RemoveOutputPins();
  bool AnyOutputConnected();
  HRESULT ProcessSample(IMediaSample* sample);
  HRESULT EndOfStreamAll();
  HRESULT BeginFlushAll();
  HRESULT EndFlushAll();
  void Reset();
  // The source's length changed: refresh the duration into the master pin.
  void RefreshDurationAfterGrowth();
  // 1 or 2 for the input's system kind, 0 while it is unconnected.
  int InputKind();
  // The elementary kinds of the connected outputs fit a system kind.
  bool OutputsFit(int systemKind);
  // The type is consistent with the other connected outputs (and `self` is skipped).
  bool OutputTypeFits(const CMediaType& mt, const CMpegSplitterOutputPin* self);

  // Seeking. After a seek to t > 0 the segment starts at t: the samples of the group
  // before t that the decoder needs to reach it come with times before 0 and are marked
  // preroll, so that the picture shown first is the one at t. A seek to the head starts the
  // segment at the file's first time stamp.
  // toKeyFrame: the segment starts at the key picture the delivery restarts from.
  HRESULT SeekTo(LONGLONG t, bool toKeyFrame = false);
  HRESULT SetPosition(LONGLONG p, LONGLONG t);
  HRESULT Duration(LONGLONG* duration);
  // The pins' current position, on the stream's time axis like their seeks and duration:
  // how far downstream has taken the stream, not how far the parser has read ahead.
  LONGLONG ReportedPosition();
  // The start of the segment the pins deliver now, on the stream's time axis (what their
  // NewSegment carries).
  REFERENCE_TIME SegmentStart() const { return segmentStart_.load(); }
  // The file's first time stamp (0 while unknown).
  LONGLONG TimeBase();
  // Samples before the segment's start are preroll (the segment begins at a seek's target).
  bool PrerollBeforeStart() const { return prerollBeforeStart_.load(); }
  std::shared_ptr<CTakenPosition> Taken() const { return taken_; }
  // A payload's time: the segment base is set by the first one after a reset, and the
  // current position follows. Returns the sample time (time - segment base).
  REFERENCE_TIME StampTime(REFERENCE_TIME time);
  CCritSec* ReceiveLock() { return &receiveLock_; }
  // The number of the input buffer being parsed (counts from 1).
  ULONGLONG BufferNumber() const { return buffers_; }

 private:
  explicit CMpegSplitterFilter(IUnknown* outer);
  friend CUnknown* NewSplitterObject(IUnknown* outer, HRESULT* hr);
  static CMpegSplitterFilter* NewUnreferenced(HRESULT* hr);
  HRESULT Resync();

  CCritSec filterLock_;
  CCritSec receiveLock_;
  std::recursive_mutex pinListLock_;
  CCritSec seekLock_;
  std::unique_ptr<CMpegSplitterInputPin> input_;
  std::vector<CMpegSplitterOutputPin*> outputs_;  // owned (deleted with the filter)
  std::vector<CMpegSplitterOutputPin*> retired_;  // pins of an earlier input connection
  CMpegSplitterOutputPin* master_ = nullptr;
  std::vector<std::unique_ptr<IMpegStreamParser>> retiredParsers_;
  std::unique_ptr<CAsyncReaderByteSource> source_;
  std::unique_ptr<IMpegStreamParser> parser_;
  std::unique_ptr<CSplitterSeekEngine> engine_;
  std::atomic<REFERENCE_TIME> segmentBase_{0};
  // Where the segment starts (the seek's target, or the time base for the head); -1 for a
  // segment that starts at the first time stamp met (a seek to the key picture).
  std::atomic<REFERENCE_TIME> segmentStart_{0};
  std::atomic<bool> prerollBeforeStart_{false};
  std::shared_ptr<CTakenPosition> taken_ = std::make_shared<CTakenPosition>();
  bool resyncing_ = false;  // the pull thread is in Resync: positioning only stores
  ULONGLONG buffers_ = 0;   // input buffers parsed (pull thread)
};

// Enters the splitter in this process's class table and filter mapper (its name, merit
// and pins), so that RenderFile in this process picks it without the module's
// registration. Once per process.
HRESULT RegisterSplitterFilter();

}  // namespace MPEG
