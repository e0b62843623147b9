/*
 * Multiplexes one video and one audio stream into an MPEG-2 program stream. Receive wraps each
 * sample in an access unit and holds it until the next unit of its stream fixes its duration, then
 * queues it; WorkOnce copies the front unit into its stream's open pack and sends filled packs in
 * order of due time. At the end FinishPending queues the held units, WorkOnce runs until it
 * returns false, and Finish writes what is left. The queue, rates, unit pool and result have their
 * own locks; packs have none, so WorkOnce, Finish and Abandon must not overlap.
 */
#include "filters/psjoin/mux2_engine.h"

#include "muxlab/bit_stream.h"
#include "muxlab/mpeg_headers.h"
#include "muxlab/mpeg_syntax.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(psjoin);

namespace psjoin {

// ---- bit buffer ----

bool CMux2BitBuffer::PutBits(int count, ULONGLONG value) {
  // Most significant bit first. PutBits(3, 5) into an empty byte sets bits 7 and 5, giving 0xA0
  // with 5 bits free. The limit is checked per bit, so a failed call leaves the bits that still
  // fitted.
  for (int i = count - 1; i >= 0; --i) {
    if (position_ >= limit_) return false;
    const unsigned bit = static_cast<unsigned>((value >> i) & 1u);
    --freeBits_;
    // Bits are only ORed in, so the buffer must be zero beyond the write position; Reset and Wipe
    // keep that true.
    bytes_[position_] = static_cast<BYTE>(bytes_[position_] | (bit << freeBits_));
    if (freeBits_ == 0) {
      ++position_;
      freeBits_ = 8;
    }
  }
  return true;
}

bool CMux2BitBuffer::PutBytes(const BYTE* data, size_t n) {
  if (freeBits_ != 8 || position_ + n > limit_) return false;
  if (n) std::memcpy(bytes_.data() + position_, data, n);
  position_ += n;
  return true;
}

void CMux2BitBuffer::Reset() {
  std::fill(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(Length(), bytes_.size())), 0);
  position_ = 0;
  freeBits_ = 8;
  limit_ = bytes_.size();
}

void CMux2BitBuffer::Wipe() {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  position_ = 0;
  freeBits_ = 8;
  limit_ = bytes_.size();
}

void CMux2Pack::Reset() {
  // SendPack writes the header through a BitStream that does not move this buffer's position, so
  // Reset, which clears only the used length, would leave old header bytes behind.
  header.Wipe();
  payload.Reset();
  kind = 0;
  pts = dts = 0;
  streamId = 0;
  time = 0;
  stuffing = 0;
  padding = 0;
  started = false;
  groupStart = false;
  lead = 0;
}

ULONGLONG Scr27(REFTIME100 t) {
  if (t < 0) t = 0;
  return static_cast<ULONGLONG>(t) * 27000000ull / 10000000ull;
}

// To the nearest tick: picture times in 100 ns units (29.97 a second: 333666.7 cut to
// 333667) cut down again would fall a tick short now and then.
ULONGLONG Pts90(REFTIME100 t) {
  if (t < 0) t = 0;
  // Adding half the divisor rounds: 333666 units are 3002.994 ticks and give 3003, where cutting
  // would give 3002. The mask wraps the result at 33 bits, the width of a PES time stamp.
  return ((static_cast<ULONGLONG>(t) * 90000ull + 5000000ull) / 10000000ull) & ((1ull << 33) - 1);
}

// ---- video scan ----

VideoScan ScanVideoSample(const BYTE* d, size_t size) {
  VideoScan scan;
  if (size < 5) return scan;
  size_t p = 0;
  while (p + 5 <= size) {
    if (d[p] != 0 || d[p + 1] != 0 || d[p + 2] != 1) {
      ++p;
      continue;
    }
    const BYTE code = d[p + 3];
    if (code == 0xB3) {
      // 13818-2 6.2.2.1 sequence header: bit_rate_value after size, aspect and rate.
      if (p + 10 < size) {
        // An 18-bit value, 8 + 8 + 2 bits, in units of 400 bit/s: bytes 09 C4 00 give 9216 + 784 =
        // 10000, so 4000000 bit/s.
        const DWORD value = (static_cast<DWORD>(d[p + 8]) << 10) | (static_cast<DWORD>(d[p + 9]) << 2) |
                            (static_cast<DWORD>(d[p + 10]) >> 6);
        scan.bitRate = value * 400;
      }
      p += 14;
      continue;
    }
    if (code == 0x00) {
      // 13818-2 6.2.3 picture header: picture_coding_type after temporal_reference.
      if (p + 5 < size) {
        // The type sits in bits 5 to 3, below the last two bits of temporal_reference. The mask
        // keeps its low two bits, so I, P and B come out as 1, 2 and 3.
        switch (d[p + 5] & 0x18) {
          case 0x08: scan.pictureType = 1; break;
          case 0x10: scan.pictureType = 2; break;
          case 0x18: scan.pictureType = 3; break;
          default: break;
        }
      }
      break;
    }
    ++p;  // group of pictures and the rest: the scan goes on
  }
  return scan;
}

bool BeginsGroup(const BYTE* d, size_t size) {
  return d && size >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && (d[3] == 0xB3 || d[3] == 0xB8);
}

// ---- engine ----

CMux2Engine::CMux2Engine() = default;
CMux2Engine::~CMux2Engine() = default;

void CMux2Engine::SetVideoBitRate(DWORD r) {
  std::lock_guard l(rateLock_);
  videoRate_ = r;
}
void CMux2Engine::SetAudioBitRate(DWORD r) {
  std::lock_guard l(rateLock_);
  audioRate_ = r;
}
DWORD CMux2Engine::VideoBitRate() {
  std::lock_guard l(rateLock_);
  return videoRate_;
}
DWORD CMux2Engine::AudioBitRate() {
  std::lock_guard l(rateLock_);
  return audioRate_;
}
bool CMux2Engine::RatesKnown() {
  std::lock_guard l(rateLock_);
  return videoRate_ != 0 && audioRate_ != 0;
}

DWORD CMux2Engine::MuxRate(bool margin) {
  // In units of 50 bytes per second: 4000000 + 224000 bit/s give 10560, or 11616 with the tenth
  // added. The sum is taken in 64 bits so two large rates cannot wrap, and the result is capped at
  // the field's 22 bits.
  ULONGLONG v = (static_cast<ULONGLONG>(VideoBitRate()) + AudioBitRate()) / 400;
  if (margin) v = v * 11 / 10;
  return static_cast<DWORD>(std::min<ULONGLONG>(v, (1u << 22) - 1));
}

void CMux2Engine::StartRun() {
  videoDecodingTime_ = 0;
  // One period before zero, so a first sample without times is placed at exactly 0.
  lastVideoStart_ = -kVideoFramePeriod;
  lastAudioStart_ = -kAudioFrameDuration;
  StartWorkerRun();
}

void CMux2Engine::StartWorkerRun() {
  openingSent_ = false;
  lastReadyVideo_ = lastReadyAudio_ = INT64_MIN;
  std::lock_guard l(resultLock_);
  downstream_ = S_OK;
}

HRESULT CMux2Engine::DownstreamResult() {
  std::lock_guard l(resultLock_);
  return downstream_;
}

size_t CMux2Engine::QueuedUnits() {
  std::lock_guard l(queueLock_);
  return queue_.size();
}

CMux2AccessUnit* CMux2Engine::TakeFreeUnit() {
  std::lock_guard l(holderLock_);
  if (!freeUnits_.empty()) {
    CMux2AccessUnit* u = freeUnits_.back();
    freeUnits_.pop_back();
    return u;
  }
  allUnits_.push_back(std::make_unique<CMux2AccessUnit>());
  return allUnits_.back().get();
}

void CMux2Engine::ReturnUnit(CMux2AccessUnit* unit) {
  unit->Reset();
  std::lock_guard l(holderLock_);
  freeUnits_.push_back(unit);
}

void CMux2Engine::Enqueue(CMux2AccessUnit* unit) {
  std::lock_guard l(queueLock_);
  queue_.push_back(unit);
}

// Stream 0 is video and any other number is audio. The return value is the first delivery failure
// of the run, which is how a failing sink is reported back to the sender.
HRESULT CMux2Engine::Receive(int stream, const BYTE* data, size_t size, bool timed, REFTIME100 start) {
  const bool video = stream == 0;
  if (!timed) {
    // A sample without times continues its stream's time line.
    start = video ? lastVideoStart_ + kVideoFramePeriod : lastAudioStart_ + kAudioFrameDuration;
    PEL_TRACE(psjoin, "%s sample without times: start %lld interpolated", video ? "video" : "audio",
              static_cast<long long>(start));
  }
  (video ? lastVideoStart_ : lastAudioStart_) = start;
  if (size == 0) return DownstreamResult();

  CMux2AccessUnit* u = TakeFreeUnit();
  REFTIME100 decodingBase = start;
  REFTIME100 duration = kAudioFrameDuration;
  if (video) {
    const VideoScan scan = ScanVideoSample(data, size);
    if (scan.bitRate) SetVideoBitRate(scan.bitRate);
    // Type 3 pictures are decoded when shown; the others take the running decoding time. With
    // pictures coded I P B B and shown at periods 0, 3, 1, 2, the decoding times are 0, 1, 1, 2,
    // because each B sets the clock to its own start.
    if (scan.pictureType == 3) {
      videoDecodingTime_ = start;
    } else {
      decodingBase = videoDecodingTime_;
    }
    videoDecodingTime_ += kVideoFramePeriod;
    duration = kVideoFramePeriod;
  }
  u->streamId = video ? kVideoStreamId : kAudioStreamId;
  u->pts = start + kTimeStampOffset;
  u->dts = decodingBase + kTimeStampOffset;
  u->duration = duration;
  u->delivery = u->dts - duration;
  if (u->data.size() < size) u->data.resize(size);
  std::memcpy(u->data.data(), data, size);
  u->length = size;
  u->read = 0;
  u->groupStart = video && groupStarts_ && BeginsGroup(data, size);

  CMux2AccessUnit*& pending = video ? pendingVideo_ : pendingAudio_;
  CMux2AccessUnit* old = pending;
  pending = u;
  if (old) {
    // Only the next unit's decoding time tells how long this one lasts. The P picture before a B
    // in the example above gets duration 0, so it is due at its decoding time.
    old->duration = u->dts - old->dts;
    old->delivery = old->dts - old->duration;
    Enqueue(old);
  }
  return DownstreamResult();
}

// The last unit of each stream has no successor to measure against, so it takes the nominal
// period. Without this call at the end of the streams those units would never reach the queue.
void CMux2Engine::FinishPending() {
  if (pendingVideo_) {
    pendingVideo_->duration = kVideoFramePeriod;
    pendingVideo_->delivery = pendingVideo_->dts - kVideoFramePeriod;
    Enqueue(pendingVideo_);
    pendingVideo_ = nullptr;
  }
  if (pendingAudio_) {
    pendingAudio_->duration = kAudioFrameDuration;
    pendingAudio_->delivery = pendingAudio_->dts - kAudioFrameDuration;
    Enqueue(pendingAudio_);
    pendingAudio_ = nullptr;
  }
}

CMux2Pack* CMux2Engine::TakeFreePack() {
  if (!freePacks_.empty()) {
    CMux2Pack* p = freePacks_.back();
    freePacks_.pop_back();
    return p;
  }
  allPacks_.push_back(std::make_unique<CMux2Pack>());
  return allPacks_.back().get();
}

void CMux2Engine::MoveBytes(CMux2AccessUnit& u, CMux2Pack& pack) {
  // Only the first unit that begins in a pack gives it time stamps; lead counts the bytes before
  // it, which belong to an earlier unit. EndAudioFrame cuts at that point.
  if (u.read == 0 && pack.kind == 0) {
    pack.lead = pack.payload.Length();
    pack.pts = u.pts;
    pack.dts = u.dts;
    pack.kind = u.pts == u.dts ? 2 : 3;
  }
  const size_t limit = pack.PayloadLimit();
  const size_t have = pack.payload.Length();
  const size_t n = std::min(limit > have ? limit - have : 0, u.length - u.read);
  pack.payload.PutBytes(u.data.data() + u.read, n);
  u.read += n;
  if (u.read == 0 || u.length == 0) {
    u.delivery = u.dts;
  } else {
    // Spreads the due time evenly over the unit's duration: with 1000 of 4000 bytes read and a
    // duration of 40000, the pack is due 30000 before decoding; at the last byte it is due at the
    // decoding time itself.
    u.delivery = u.dts - u.duration +
                 static_cast<REFTIME100>(static_cast<LONGLONG>(u.read) * u.duration / static_cast<LONGLONG>(u.length));
  }
  pack.time = u.delivery;
  pack.streamId = u.streamId;
  pack.started = true;

  const size_t room = limit - pack.payload.Length();
  // The stuffing length field has 3 bits, so 7 bytes is its most. Room of 8 to 32 bytes becomes a
  // padding packet; more than that is left for the next unit.
  if (room <= 7) {
    pack.stuffing = static_cast<int>(room);
  } else if (room <= 32) {
    PadOpenPack(pack);
  }
}

// Fills the room left below the payload limit: pack stuffing for 1..7 bytes, else a
// padding packet (13818-1 2.5.3.4 / 2.4.3.7, stream id 0xBE).
void CMux2Engine::PadOpenPack(CMux2Pack& pack) {
  const size_t limit = pack.PayloadLimit();
  const size_t room = limit - pack.payload.Length();
  if (room == 0) return;
  if (room <= 7) {
    pack.stuffing = static_cast<int>(room);
    return;
  }
  pack.payload.PutBits(32, 0x000001BE);
  pack.payload.PutBits(16, room - 6);
  for (size_t i = 0; i < room - 6; ++i) pack.payload.PutBits(8, 0xFF);
  pack.padding = static_cast<int>(room);
}

void CMux2Engine::SortReady() {
  // The list sort is stable, so packs with equal times stay in the order they became ready and a
  // stream's bytes are not swapped.
  ready_.sort([](const CMux2Pack* a, const CMux2Pack* b) { return a->time < b->time; });
}

void CMux2Engine::Send(IMux2Sink& sink, const BYTE* data, size_t size, bool syncPoint) {
  const HRESULT hr = sink.SendPack(data, size, syncPoint);
  if (FAILED(hr)) {
    PEL_TRACE(psjoin, "pack of %zu bytes not delivered: %08x", size, static_cast<unsigned>(hr));
    std::lock_guard l(resultLock_);
    if (SUCCEEDED(downstream_)) downstream_ = hr;
  }
}

namespace {

// 13818-1 2.5.3.5 system header: one video and one audio stream with their buffer bounds.
MPEG::Ref<MPEG::Mpeg2SystemHeader> MakeSystemHeader(DWORD rateBound) {
  MPEG::Ref<MPEG::Mpeg2SystemHeader> system(new MPEG::Mpeg2SystemHeader());
  MPEG::MPEG2_SYSTEM_HEADER& h = system->record;
  h.header_length = kSystemHeaderSize - 6;
  h.rate_bound = rateBound;
  h.audio_bound = 1;
  h.video_bound = 1;
  h.packet_rate_restriction_flag = 0;
  h.reserved_bits = 0x7F;
  // The scale bit 1 counts the video bound in 1024-byte units, 102 of them or 104448 bytes; 0
  // counts the audio bound in 128-byte units, 160 of them or 20480 bytes.
  h.entries.push_back(MPEG::Ref<MPEG::PStdBufferInfo>(new MPEG::PStdBufferInfo(kVideoStreamId, 3, 1, 102 * 1024)));
  h.entries.push_back(MPEG::Ref<MPEG::PStdBufferInfo>(new MPEG::PStdBufferInfo(kAudioStreamId, 3, 0, 160 * 128)));
  return system;
}

}  // namespace

void CMux2Engine::SendOpening(IMux2Sink& sink, REFTIME100 firstTime) {
  const REFTIME100 scr = std::max<REFTIME100>(firstTime - 20000, 0);
  const DWORD rate = MuxRate(true);
  std::vector<BYTE> out(kPackSize, 0);
  bank::BitStream s(out.data(), out.size());
  // 13818-1 2.5.3.3 pack header, 2.5.3.5 system header.
  MPEG::MPEG2_PACK_HEADER pack;
  MPEG::SetScrExt(pack.SCR, 1, Scr27(scr));
  pack.program_mux_rate = rate;
  pack.pack_stuffing_length = 0;
  pack.system_header = MakeSystemHeader(rate);
  MPEG::WriteMpeg2PackHeader(s, pack);
  // 13818-1 2.5.4.2 padding stream: the rest of the pack.
  const DWORD left = static_cast<DWORD>(kPackSize - s.position);
  s.WriteBits(32, 0x000001BE);
  s.WriteBits(16, left - 6);
  s.FillBytes(left - 6, 0xFF);
  Send(sink, out.data(), out.size());
  lastScr_ = scr;
  openingSent_ = true;
}

void CMux2Engine::SendPack(IMux2Sink& sink, CMux2Pack& p, REFTIME100 scr, DWORD muxRate) {
  p.header.Wipe();
  bank::BitStream s(p.header.Data(), p.header.Capacity());
  MPEG::MPEG2_PACK_HEADER pack;
  MPEG::SetScrExt(pack.SCR, 1, Scr27(scr));
  pack.program_mux_rate = muxRate;
  pack.pack_stuffing_length = static_cast<DWORD>(p.stuffing);
  // The rate bound of a later system header is the opening pack's, which has the margin.
  if (p.groupStart) pack.system_header = MakeSystemHeader(MuxRate(true));
  MPEG::WriteMpeg2PackHeader(s, pack);
  // 13818-1 2.4.3.6 PES packet header.
  const int extra = p.kind == 3 ? 10 : p.kind == 2 ? 5 : 0;
  s.WriteBits(24, 1);
  s.WriteBits(8, p.streamId);
  // The length counts what follows its own field: 3 bytes of flags and header length, 5 per time
  // stamp, then the payload. With one stamp and 2000 payload bytes it is 2008.
  s.WriteBits(16, p.PayloadBytes() + 3 + static_cast<size_t>(extra));
  s.WriteBits(2, 2);
  s.WriteBits(2, 0);  // scrambling
  s.WriteBits(4, 0);  // priority, alignment, copyright, original
  s.WriteBits(2, static_cast<ULONGLONG>(p.kind == 3 ? 3 : p.kind == 2 ? 2 : 0));
  s.WriteBits(6, 0);
  s.WriteBits(8, static_cast<ULONGLONG>(extra));
  if (p.kind >= 2) {
    MPEG::TIME_STAMP ts;
    MPEG::SetTimeStamp(ts, p.kind == 3 ? 3 : 2, Pts90(p.pts));
    MPEG::WriteTimeStamp(s, ts);
    if (p.kind == 3) {
      MPEG::SetTimeStamp(ts, 1, Pts90(p.dts));
      MPEG::WriteTimeStamp(s, ts);
    }
  }
  const size_t headerBytes = static_cast<size_t>(s.position);
  sendBuffer_.resize(headerBytes + p.payload.Length());
  std::memcpy(sendBuffer_.data(), p.header.Data(), headerBytes);
  std::memcpy(sendBuffer_.data() + headerBytes, p.payload.Data(), p.payload.Length());
  Send(sink, sendBuffer_.data(), sendBuffer_.size(), p.groupStart);
  lastScr_ = scr;
}

// A picture whose decoding time equals the one before it (the first P picture and the B
// picture after it) would otherwise have its first packs due before the previous
// picture's last ones.
void CMux2Engine::AddReady(CMux2Pack* pack) {
  const bool audio = pack->streamId == kAudioStreamId;
  REFTIME100& last = audio ? lastReadyAudio_ : lastReadyVideo_;
  // Keeps due times within a stream from going back, which the sending rule in WorkOnce rests on.
  if (pack->time < last) pack->time = last;
  last = pack->time;
  ready_.push_back(pack);
  if (audio) ++readyAudio_;
}

// Handles one step of the front unit and returns false only when the queue is empty. The unit
// stays queued until its last byte is packed, so a large unit takes several calls.
bool CMux2Engine::WorkOnce(IMux2Sink& sink) {
  CMux2AccessUnit* u = nullptr;
  {
    std::lock_guard l(queueLock_);
    if (queue_.empty()) return false;
    u = queue_.front();
  }
  if (u->streamId != kVideoStreamId && u->streamId != kAudioStreamId) {
    {
      std::lock_guard l(queueLock_);
      queue_.pop_front();
    }
    ReturnUnit(u);
    return true;
  }
  const bool audio = u->streamId == kAudioStreamId;
  const bool groupStart = !audio && u->groupStart && u->read == 0;
  // A group must begin at the start of a pack, so the video pack still open is padded and made
  // ready first.
  if (groupStart) CloseOpenVideoPack();
  CMux2Pack*& open = audio ? openAudio_ : openVideo_;
  CMux2Pack* pack = open ? open : TakeFreePack();
  open = nullptr;
  if (groupStart) pack->groupStart = true;
  MoveBytes(*u, *pack);
  if (!pack->Full()) {
    open = pack;
  } else {
    AddReady(pack);
    SortReady();
    // The earliest ready pack leaves as soon as no later pack can be due before it: every
    // stream's packs are due in order, so that holds once it is due no later than the last
    // ready pack of each stream. A stream that stalls holds back at most kHoldBack packs.
    while (!ready_.empty() &&
           (ready_.front()->time <= std::min(lastReadyVideo_, lastReadyAudio_) ||
            (ready_.size() > kHoldBack && readyAudio_ > 5))) {
      CMux2Pack* first = ready_.front();
      ready_.pop_front();
      if (first->streamId == kAudioStreamId) --readyAudio_;
      if (!openingSent_) SendOpening(sink, first->time);
      // The unit in hand goes along because the audio frame to be ended may still have bytes in
      // it. That call can use them up, so the test for a finished unit comes after this loop.
      if (first->groupStart) EndAudioFrame(sink, u);
      SendRunPack(sink, *first);
    }
  }
  if (u->read >= u->length) {
    {
      std::lock_guard l(queueLock_);
      queue_.pop_front();
    }
    ReturnUnit(u);
  }
  return true;
}

void CMux2Engine::SendRunPack(IMux2Sink& sink, CMux2Pack& pack) {
  const REFTIME100 t = pack.time, s = lastScr_;
  // The clock reference must rise from pack to pack, and by at most 700 ms. From s = 1000000, t =
  // 900000 gives 1020000, t = 5000000 is taken as it is, and t = 9000000 gives 8000000.
  const REFTIME100 scr = t <= s ? s + 20000 : t - s < 7000000 ? t : s + 7000000;
  SendPack(sink, pack, scr, MuxRate(true));
  pack.Reset();
  freePacks_.push_back(&pack);
}

CMux2Pack* CMux2Engine::NextAudioPack() {
  for (CMux2Pack* p : ready_)
    if (p->streamId == kAudioStreamId) return p;
  return openAudio_ && openAudio_->started ? openAudio_ : nullptr;
}

void CMux2Engine::DropAudioPack(CMux2Pack* pack) {
  if (pack == openAudio_) {
    openAudio_ = nullptr;
  } else {
    ready_.remove(pack);
    --readyAudio_;
  }
  pack->Reset();
  freePacks_.push_back(pack);
}

// A file may change at the pack that begins a group (the writer goes on in its next file
// there): the audio sent before it must end with a whole frame and the audio after it must
// begin with one. An audio pack holds frames back to back, so the frame begun in the last
// audio pack sent may end in the next one (its lead) or in the unit still being packed:
// those bytes go now, in a pack of their own without a time stamp, and the next audio pack
// begins with the frame its time stamp names.
void CMux2Engine::EndAudioFrame(IMux2Sink& sink, CMux2AccessUnit* current) {
  // Each round sends one piece of the unfinished frame, so a frame that spans several packs takes
  // several rounds, until the next pack begins exactly at a frame.
  for (;;) {
    CMux2Pack* next = NextAudioPack();
    const bool unitLeft = current && current->streamId == kAudioStreamId && current->read > 0 &&
                          current->read < current->length;
    CMux2Pack* rest = nullptr;
    if (next) {
      const size_t tail = next->kind == 0 ? next->PayloadBytes() : next->lead;
      if (tail == 0) return;
      rest = TakeFreePack();
      rest->streamId = kAudioStreamId;
      rest->started = true;
      rest->payload.PutBytes(next->payload.Data(), tail);
      // Copied before Reset zeroes the payload. The pack keeps its kind and times, which describe
      // the frame that now comes first in it.
      const std::vector<BYTE> keep(next->payload.Data() + tail, next->payload.Data() + next->PayloadBytes());
      if (keep.empty()) {
        DropAudioPack(next);
      } else {
        next->payload.Reset();
        next->stuffing = next->padding = 0;
        next->lead = 0;
        next->payload.PutBytes(keep.data(), keep.size());
        if (next != openAudio_) PadOpenPack(*next);  // a ready pack stays closed
      }
    } else if (unitLeft) {
      rest = TakeFreePack();
      MoveBytes(*current, *rest);
    } else {
      return;
    }
    // A time equal to the last clock value makes SendRunPack add 2 ms, so the piece goes right
    // after the last pack sent.
    rest->time = lastScr_;
    if (!rest->Full()) PadOpenPack(*rest);
    SendRunPack(sink, *rest);
  }
}

void CMux2Engine::CloseOpenVideoPack() {
  CMux2Pack* p = openVideo_;
  openVideo_ = nullptr;
  if (!p) return;
  if (!p->started) {
    p->Reset();
    freePacks_.push_back(p);
    return;
  }
  PadOpenPack(*p);
  AddReady(p);
  SortReady();
}

// Writes only open and ready packs; units still queued are not read, so WorkOnce must have emptied
// the queue before.
void CMux2Engine::Finish(IMux2Sink& sink) {
  // The open packs go too, padded to their full size.
  for (CMux2Pack** open : {&openVideo_, &openAudio_}) {
    CMux2Pack* p = *open;
    *open = nullptr;
    if (!p) continue;
    if (!p->started) {
      p->Reset();
      freePacks_.push_back(p);
      continue;
    }
    PadOpenPack(*p);
    AddReady(p);
  }
  SortReady();
  const bool any = !ready_.empty();
  while (!ready_.empty()) {
    CMux2Pack* p = ready_.front();
    ready_.pop_front();
    if (!openingSent_) SendOpening(sink, p->time);
    // No unit is in hand and both open slots are empty by now, so the rest of a frame can only be
    // in the ready packs.
    if (p->groupStart) EndAudioFrame(sink, nullptr);
    const REFTIME100 t = p->time, s = lastScr_;
    REFTIME100 scr;
    // As in SendRunPack, but a gap of up to 120 units is widened to 200: from s = 1000000, t =
    // 1000100 gives 1000200.
    if (t <= s) scr = s + 20000;
    else if (t - s <= 120) scr = s + 200;
    else if (t - s < 7000000) scr = t;
    else scr = s + 7000000;
    SendPack(sink, *p, scr, MuxRate(false));
    p->Reset();
    freePacks_.push_back(p);
  }
  readyAudio_ = 0;
  if (any || openingSent_) {
    static constexpr BYTE kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};  // 13818-1 2.5.3.2 MPEG_program_end_code
    Send(sink, kEndCode, sizeof kEndCode);
  }
}

size_t CMux2Engine::Abandon() {
  std::deque<CMux2AccessUnit*> dropped;
  {
    std::lock_guard l(queueLock_);
    // Swapping takes the queue out under its lock, so ReturnUnit can take the holder lock without
    // both being held.
    dropped.swap(queue_);
  }
  for (CMux2AccessUnit* u : dropped) ReturnUnit(u);
  for (CMux2Pack** open : {&openVideo_, &openAudio_}) {
    if (*open) {
      (*open)->Reset();
      freePacks_.push_back(*open);
      *open = nullptr;
    }
  }
  for (CMux2Pack* p : ready_) {
    p->Reset();
    freePacks_.push_back(p);
  }
  ready_.clear();
  readyAudio_ = 0;
  if (!dropped.empty())
    PEL_TRACE(psjoin, "run ended before both bit rates were known: %zu access units dropped", dropped.size());
  return dropped.size();
}

}  // namespace psjoin
