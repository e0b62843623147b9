// The multiplexer engine: access units of any number of MPEG audio and video streams in,
// an MPEG-1 system stream or an MPEG-2 program stream of fixed-size packs out, written
// on a worker thread of its own into an output sink. The filter drives it; so can any
// caller that implements the sink (see CCallbackSink).
#pragma once

#include "muxlab/mux/mux_settings.h"
#include "muxlab/splitter/stream_discovery.h"
#include "platform/com/unknown.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mpg2mux {

// One output buffer handed out by the sink: room for one pack.
class IMuxBuffer {
 public:
  virtual ~IMuxBuffer() = default;
  virtual BYTE* GetData() = 0;
  virtual ULONGLONG GetSize() = 0;
  virtual void SetActualLength(ULONGLONG length) = 0;
  // Whether the pack begins a group of pictures of the video (set before each delivery).
  virtual void SetSyncPoint(bool sync) {}
};

// Where the packs go.
class IMuxOutputSink {
 public:
  virtual ~IMuxOutputSink() = default;
  // May wait until the previous buffer has been released downstream.
  virtual HRESULT GetBuffer(std::shared_ptr<IMuxBuffer>* out) = 0;
  virtual HRESULT Deliver(const std::shared_ptr<IMuxBuffer>& buffer) = 0;
  virtual ULONGLONG GetTotal() = 0;
  virtual void ResetTotal() = 0;
};

// A sink over a write callback, for use without a graph: one buffer of `PackSize` bytes
// (read from the settings at each request), each delivered pack handed to `write`.
class CCallbackSink final : public IMuxOutputSink {
 public:
  using WriteFn = std::function<HRESULT(const BYTE* data, size_t length)>;
  CCallbackSink(const MPEGMUX_SETTINGS* settings, WriteFn write);
  HRESULT GetBuffer(std::shared_ptr<IMuxBuffer>* out) override;
  HRESULT Deliver(const std::shared_ptr<IMuxBuffer>& buffer) override;
  ULONGLONG GetTotal() override { return total_; }
  void ResetTotal() override { total_ = 0; }
  // The numbers (from 0) of the delivered packs that were sync points.
  const std::vector<size_t>& SyncPacks() const { return syncPacks_; }

 private:
  const MPEGMUX_SETTINGS* settings_;
  WriteFn write_;
  ULONGLONG total_ = 0;
  size_t delivered_ = 0;
  std::vector<size_t> syncPacks_;
};

// Access-unit flags.
inline constexpr DWORD MUX_AU_TIME_VALID = 4;
inline constexpr DWORD MUX_AU_PREROLL = 8;
// A video unit that begins a group of pictures (with the sequence header before it): its
// packet begins a pack of its own, after the pack header and a system header, and that
// pack leaves as a sync point, so that a file cut before it plays alone.
inline constexpr DWORD MUX_AU_GROUP_START = 16;
// The time of a unit without one, and the decode time of a unit without one.
inline constexpr ULONGLONG MUX_NO_TIME = 0xFFFFFFFFull;

class CMpegMuxStream;

// One input sample, not copied while it can be written soon: it points into the sample's
// buffer and keeps the sample. A unit whose packet still waits for a full pack when the
// engine runs out of input copies the bytes it has left and lets the sample go
// (KeepBytes): an upstream with a few small buffers (a Layer-2 encoder at a low rate lends
// five of 300-odd bytes) could never fill a pack with buffers the packets still held, its
// next buffer coming back only with a pack that cannot be written.
struct CMpegAccessUnit {
  CMpegAccessUnit(CMpegMuxStream* s, DWORD f, ULONGLONG t, const BYTE* d, ULONG n, IUnknown* smp)
      : stream(s), time(t), flags(f), data(d), length(n), remaining(n), sample(smp) {
    if (sample) sample->AddRef();
  }
  ~CMpegAccessUnit() {
    if (sample) sample->Release();
  }
  // Keeps a copy of the `count` bytes at `from` (the part still to be written), lets the
  // sample go and points data and length at the copy. May throw std::bad_alloc, leaving
  // the unit as it was.
  const BYTE* KeepBytes(const BYTE* from, ULONG count) {
    std::vector<BYTE> bytes(from, from + count);
    copy.swap(bytes);
    if (sample) sample->Release();
    sample = nullptr;
    data = copy.data();
    length = count;
    return data;
  }
  CMpegAccessUnit(const CMpegAccessUnit&) = delete;
  CMpegAccessUnit& operator=(const CMpegAccessUnit&) = delete;

  CMpegMuxStream* stream;
  DWORD kind = 0;  // 0 none, 2 PTS, 3 PTS and DTS
  ULONGLONG time;
  ULONGLONG decodeTime = MUX_NO_TIME;
  DWORD flags;
  const BYTE* data;
  ULONG length;
  bool timestampsUsed = false;
  ULONG remaining;
  IUnknown* sample;
  std::vector<BYTE> copy;  // the bytes kept once the sample is let go
};
using AccessUnitPtr = std::shared_ptr<CMpegAccessUnit>;

class IMultiplexerSite {
 public:
  virtual ~IMultiplexerSite() = default;
  virtual HRESULT Kick() = 0;
  virtual bool IsEndWritten() = 0;
  virtual bool IsCBR() = 0;
  virtual ULONG GetPackPayloadSize() = 0;
  virtual const MPEGMUX_SETTINGS* GetSettings() = 0;
};

// One elementary stream of the engine with its queue of access units.
class CMpegMuxStream : public MPEG::CMpegElementaryStream {
 public:
  CMpegMuxStream(IMultiplexerSite* site, BYTE streamId);
  ~CMpegMuxStream() override;

  void Reset();
  // Gives the unit its time-stamp kind and queues it (the caller's streaming thread).
  HRESULT Append(const AccessUnitPtr& unit);
  size_t QueueCount() const;
  AccessUnitPtr Head() const;
  void PopHead();
  // Moves every queued unit to `to`.
  void DrainTo(std::deque<AccessUnitPtr>& to);
  // Waits at most `ms` milliseconds while `limit` or more units are queued: 1 when there
  // is room, 0 when the time ran out, -1 when the wait was abandoned (the engine ended or
  // `Abandon` was called).
  int WaitForRoomFor(size_t limit, int ms);
  void Abandon();
  void Resume();
  // An ended stream with an empty queue does not hold back the others.
  void SetEnded(bool ended) { ended_ = ended; }
  bool IsEnded() const { return ended_; }
  ULONG GetPacketCount() const { return packetCount_; }
  void CountPacket() { ++packetCount_; }
  ULONGLONG GetInputTotal() const { return inputTotal_; }
  IMultiplexerSite* GetSite() const { return site_; }

 private:
  IMultiplexerSite* site_;
  mutable std::mutex queueLock_;
  std::condition_variable roomChanged_;
  std::deque<AccessUnitPtr> queue_;
  std::atomic<size_t> count_{0};
  bool abandoned_ = false;
  int waiters_ = 0;
  std::atomic<bool> ended_{false};
  ULONG packetCount_ = 0;
  ULONGLONG heldDecodeTime_ = 0;
  ULONGLONG lastPresentationTime_ = 0;
  std::atomic<ULONGLONG> inputTotal_{0};
};

// The engine's operations as the filter sees them.
class CMpegMultiplexer {
 public:
  virtual ~CMpegMultiplexer() = default;
  virtual HRESULT AddAudioStream(CMpegMuxStream** out) = 0;
  virtual HRESULT AddVideoStream(CMpegMuxStream** out) = 0;
  virtual HRESULT AddStream(BYTE streamId, CMpegMuxStream** out) = 0;
  virtual HRESULT RemoveStream(BYTE streamId) = 0;
  virtual HRESULT SetStreamParams(CMpegMuxStream* stream, ULONG bufferBytes, ULONGLONG rate) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Finish() = 0;
  // time in 90 kHz units (ignored without MUX_AU_TIME_VALID); sample is kept while the
  // unit's bytes are queued and may be null when the caller keeps `data` alive itself.
  virtual HRESULT PushSample(CMpegMuxStream* stream, DWORD flags, ULONGLONG time, const BYTE* data,
                             ULONG length, IUnknown* sample) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT SetStreamRate(BYTE streamId, ULONGLONG rate) = 0;
  virtual CMpegMuxStream* GetStream(ULONG index) = 0;
  virtual BYTE GetStreamCount() = 0;
  virtual ULONGLONG GetTotalInputSize() = 0;
  virtual const MPEGMUX_SETTINGS* GetSettings() = 0;
  virtual ULONGLONG GetMuxRate() = 0;
  virtual bool IsEndWritten() = 0;
  // Marks a stream as ended (its input has no more samples) and lets the rest go on.
  virtual HRESULT EndStream(BYTE streamId) = 0;
};

// Builds the engine of settings->MpegType: E_POINTER, E_FAIL for a type outside 1..5,
// E_OUTOFMEMORY when it cannot be built. The engine keeps `settings` and `sink`.
HRESULT CreateMultiplexer(const MPEGMUX_SETTINGS* settings, IMuxOutputSink* sink,
                          std::unique_ptr<CMpegMultiplexer>* out);

}  // namespace mpg2mux
