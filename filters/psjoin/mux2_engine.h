// The Multiplexer2 engine: MPEG-2 video and MPEG audio access units in, a program stream
// of 2048-byte packs out, one PES packet of one stream per pack. The filter
// (mux2_filter.h) feeds it from its input pins and runs its worker; tests drive it
// directly.
//
// Intake (the streaming threads): every sample becomes an access unit. Its PTS is the
// sample's start time + 0.15 s; its DTS is the same for audio and B pictures, and the
// running video decoding time (+ 0.15 s) for I and P pictures, which advances one frame
// period (1/30 s) per picture. An access unit waits as its stream's pending unit until
// the next one of the stream tells its duration; then it joins the finished queue.
//
// Worker (one pass per call of WorkOnce): the first unit of the queue fills the open pack
// of its stream; a pack is full when 0..7 bytes of room are left (pack stuffing) or 8..32
// (a padding packet); with more room it stays open. Full packs wait in the ready list,
// sorted by the due time of their last byte; the earliest is sent as soon as both streams
// have a ready pack due no earlier (no later pack can then come before it), or when a
// stalled stream lets more than 200 wait (more than 5 of them audio). Each gets its SCR
// derived from its due time and the last SCR. Finish sends what is left, the open packs
// padded, and the program end code.
//
// Every run (StartRun) begins with an opening pack (system header and padding) before its
// first regular pack, with an SCR 2 ms before that pack's due time.
//
// Group starts (SetGroupStarts, off by default): a video sample whose bytes begin with a
// sequence header or a group header begins a group of pictures. Its first bytes go into a
// pack of their own (the open video pack before it is closed, padded), and that pack
// carries a system header after its pack header and leaves as a sync point, so that the
// stream cut before it (the File Writer changing file) gives a file that plays from its
// first pack. Every other pack leaves as no sync point.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace psjoin {

using REFTIME100 = LONGLONG;  // 100-ns units

inline constexpr BYTE kVideoStreamId = 0xE0;
inline constexpr BYTE kAudioStreamId = 0xC0;
inline constexpr int kPackSize = 2048;
inline constexpr int kPayloadCapacity = kPackSize - 14;  // 2034
inline constexpr int kHeaderCapacity = 64;
// The system header of two streams (13818-1 2.5.3.5): 12 bytes and 3 a stream.
inline constexpr int kSystemHeaderSize = 18;
inline constexpr REFTIME100 kVideoFramePeriod = 333333;  // 1/30 s
inline constexpr REFTIME100 kAudioFrameDuration = 240000;  // 24 ms
inline constexpr REFTIME100 kTimeStampOffset = 1500000;  // PTS and DTS run 0.15 s behind the samples
inline constexpr size_t kHoldBack = 200;  // the most packs a stalled stream holds back

// A zero-filled byte buffer written bit by bit, most significant bit first.
class CMux2BitBuffer {
 public:
  explicit CMux2BitBuffer(size_t capacity) : bytes_(capacity, 0), limit_(capacity) {}
  // Writes the lowest count bits of value by OR-ing them into the zeroed bytes; false
  // (nothing more written) once the write position has reached the limit.
  bool PutBits(int count, ULONGLONG value);
  // Whole bytes at the write position (which must be on a byte boundary); false when
  // they do not fit below the limit.
  bool PutBytes(const BYTE* data, size_t n);
  // Zeroes the used bytes; positions back to 0, the limit back to the capacity.
  void Reset();
  // Zeroes every byte, for a buffer written from outside (Data()) as well.
  void Wipe();
  void SetLimit(size_t limit) { limit_ = limit < bytes_.size() ? limit : bytes_.size(); }

  size_t Capacity() const { return bytes_.size(); }
  size_t Limit() const { return limit_; }
  size_t Length() const { return position_ + (freeBits_ < 8 ? 1 : 0); }
  const BYTE* Data() const { return bytes_.data(); }
  BYTE* Data() { return bytes_.data(); }

 private:
  std::vector<BYTE> bytes_;
  size_t limit_;
  size_t position_ = 0;
  int freeBits_ = 8;
};

// One received sample.
struct CMux2AccessUnit {
  BYTE streamId = 0;
  REFTIME100 pts = 0;
  REFTIME100 dts = 0;
  REFTIME100 duration = 0;
  REFTIME100 delivery = 0;  // due time of the bytes taken so far
  std::vector<BYTE> data;   // keeps its capacity when the unit is reused
  size_t length = 0;
  size_t read = 0;
  bool groupStart = false;  // a video unit that begins a group of pictures (group starts on)

  void Reset() {
    streamId = 0;
    pts = dts = duration = delivery = 0;
    length = read = 0;
    groupStart = false;
  }
};

// One 2048-byte pack under construction.
struct CMux2Pack {
  CMux2BitBuffer header{kHeaderCapacity};
  CMux2BitBuffer payload{kPayloadCapacity};
  int kind = 0;  // 0 no time stamps, 2 PTS, 3 PTS and DTS
  REFTIME100 pts = 0;
  REFTIME100 dts = 0;
  BYTE streamId = 0;
  REFTIME100 time = 0;  // due time of the last byte put in
  int stuffing = 0;     // 0..7
  int padding = 0;      // bytes of the padding packet at the payload's end
  bool started = false; // some access unit's bytes are in it
  bool groupStart = false;  // begins a group of pictures: a system header, sent as a sync point
  size_t lead = 0;          // payload bytes before the first unit that begins in it

  static int PesHeaderSize(int kind) { return kind == 3 ? 19 : kind == 2 ? 14 : 9; }
  size_t PayloadLimit() const {
    return static_cast<size_t>(kPayloadCapacity - PesHeaderSize(kind) - (groupStart ? kSystemHeaderSize : 0));
  }
  size_t PayloadBytes() const { return payload.Length() - static_cast<size_t>(padding); }
  bool Full() const { return stuffing != 0 || padding != 0 || payload.Length() >= PayloadLimit(); }
  void Reset();
};

// What the worker sends: one output sample per call.
class IMux2Sink {
 public:
  virtual ~IMux2Sink() = default;
  // A failure is remembered by the engine and answered to the next sample received.
  virtual HRESULT Send(const BYTE* data, size_t size) = 0;
  // The same, saying whether the bytes begin a group of pictures (a place where the stream
  // may be cut); a sink that does not mark its samples sends them as any other.
  virtual HRESULT SendPack(const BYTE* data, size_t size, bool syncPoint) { return Send(data, size); }
};

// Time conversions of the stream's clocks.
ULONGLONG Scr27(REFTIME100 t);  // 27 MHz ticks
ULONGLONG Pts90(REFTIME100 t);  // 90 kHz ticks, 33 bits

class CMux2Engine {
 public:
  CMux2Engine();
  ~CMux2Engine();
  CMux2Engine(const CMux2Engine&) = delete;
  CMux2Engine& operator=(const CMux2Engine&) = delete;

  // ---- rates (any thread) ----
  void SetVideoBitRate(DWORD bitsPerSecond);
  void SetAudioBitRate(DWORD bitsPerSecond);
  DWORD VideoBitRate();
  DWORD AudioBitRate();
  bool RatesKnown();

  // ---- group starts (any thread; taken from the next sample received) ----
  void SetGroupStarts(bool on) { groupStarts_ = on; }
  bool GroupStarts() const { return groupStarts_; }

  // ---- intake (the streaming threads, one at a time) ----
  // A new run: the video decoding time back to 0, a new opening pack and SCR due, the
  // downstream result forgotten. The lists and the learned rates stay.
  void StartRun();
  // A new worker run on the same time line (the filter runs again after a pause): the
  // opening pack and SCR due again, the downstream result forgotten.
  void StartWorkerRun();
  // One sample of stream 0 (video) or 1 (audio). Without times (timed false) the start is
  // interpolated from the stream's last one. Answers the first failure the worker met
  // downstream since the run started, else S_OK.
  HRESULT Receive(int stream, const BYTE* data, size_t size, bool timed, REFTIME100 start);
  // The pending units join the queue with their default durations (the run pauses).
  void FinishPending();

  // ---- worker (one thread) ----
  // One pass: false when the queue was empty (nothing done).
  bool WorkOnce(IMux2Sink& sink);
  // Sends the ready packs sorted, the open packs padded and the program end code.
  void Finish(IMux2Sink& sink);
  // The run ends before the rates were known: nothing can be multiplexed; the queue is
  // emptied (its units return to the free list). Answers how many units were dropped.
  size_t Abandon();

  HRESULT DownstreamResult();
  // For tests and traces.
  size_t QueuedUnits();
  size_t ReadyPacks() const { return ready_.size(); }
  REFTIME100 LastScr() const { return lastScr_; }

 private:
  CMux2AccessUnit* TakeFreeUnit();
  void ReturnUnit(CMux2AccessUnit* unit);
  void Enqueue(CMux2AccessUnit* unit);
  CMux2Pack* TakeFreePack();
  void MoveBytes(CMux2AccessUnit& unit, CMux2Pack& pack);
  void SortReady();
  DWORD MuxRate(bool margin);
  void SendOpening(IMux2Sink& sink, REFTIME100 firstTime);
  void SendPack(IMux2Sink& sink, CMux2Pack& pack, REFTIME100 scr, DWORD muxRate);
  void Send(IMux2Sink& sink, const BYTE* data, size_t size, bool syncPoint = false);
  // Closes the open video pack (padded) ahead of a unit that begins a group.
  void CloseOpenVideoPack();
  static void PadOpenPack(CMux2Pack& pack);
  // Sends a pack during the run, its SCR at its due time where the clock allows.
  void SendRunPack(IMux2Sink& sink, CMux2Pack& pack);
  // Ahead of a pack that begins a group: sends the bytes that end the audio frame begun in
  // the last audio pack sent (`current`: the unit being packed, if any).
  void EndAudioFrame(IMux2Sink& sink, CMux2AccessUnit* current);
  // The next audio pack to be sent: the first ready one, else the open one.
  CMux2Pack* NextAudioPack();
  void DropAudioPack(CMux2Pack* pack);
  void AddReady(CMux2Pack* pack);

  std::mutex holderLock_;  // free units
  std::mutex queueLock_;   // finished queue
  std::mutex rateLock_;    // the two rates
  std::mutex resultLock_;  // downstream result

  std::vector<std::unique_ptr<CMux2AccessUnit>> allUnits_;
  std::vector<CMux2AccessUnit*> freeUnits_;
  std::deque<CMux2AccessUnit*> queue_;
  CMux2AccessUnit* pendingVideo_ = nullptr;
  CMux2AccessUnit* pendingAudio_ = nullptr;

  std::vector<std::unique_ptr<CMux2Pack>> allPacks_;
  std::vector<CMux2Pack*> freePacks_;
  std::list<CMux2Pack*> ready_;
  size_t readyAudio_ = 0;
  // Due time of each stream's last ready pack: a later pack of the stream is never due
  // before it, so that sorting keeps every stream's bytes in order.
  REFTIME100 lastReadyVideo_ = INT64_MIN;
  REFTIME100 lastReadyAudio_ = INT64_MIN;
  CMux2Pack* openVideo_ = nullptr;
  CMux2Pack* openAudio_ = nullptr;

  REFTIME100 videoDecodingTime_ = 0;
  REFTIME100 lastVideoStart_ = -kVideoFramePeriod;
  REFTIME100 lastAudioStart_ = -kAudioFrameDuration;
  bool videoTimed_ = false;
  bool audioTimed_ = false;
  REFTIME100 lastScr_ = 0;
  bool openingSent_ = false;
  DWORD videoRate_ = 0;
  DWORD audioRate_ = 0;
  HRESULT downstream_ = S_OK;
  std::atomic<bool> groupStarts_{false};
  std::vector<BYTE> sendBuffer_;
};

// The picture coding type of the first picture in an MPEG video sample (1 I, 2 P, 3 B,
// 0 none) and the bit rate of its last sequence header (bits per second, 0 when none).
struct VideoScan {
  int pictureType = 0;
  DWORD bitRate = 0;
};
VideoScan ScanVideoSample(const BYTE* data, size_t size);
// Whether a video sample's bytes begin with a sequence header or a group header.
bool BeginsGroup(const BYTE* data, size_t size);

}  // namespace psjoin
