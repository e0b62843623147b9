#include "muxlab/mux/mux_engine.h"

#include "muxlab/mpeg_syntax.h"
#include "platform/com/class_table.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

PEL_TRACE_CHANNEL(mpegmux);

namespace MPEG {

// The two output formats the engine template is built for.
struct Mpeg1Format {
  using Packet = Mpeg1PacketHeader;
  static constexpr bool kMpeg2 = false;
  static constexpr ULONG kPackHeader = 12;
  static constexpr ULONG kScrOffset = 8;
  static constexpr double kClock = 90000.0;
  static constexpr ULONG kPaddingHeader = 7;  // start code, length, the byte 0x0F
  static constexpr ULONG kPaddingMin = 7;
};

struct Mpeg2Format {
  using Packet = Mpeg2PES;
  static constexpr bool kMpeg2 = true;
  static constexpr ULONG kPackHeader = 14;
  static constexpr ULONG kScrOffset = 9;
  static constexpr double kClock = 27000000.0;
  static constexpr ULONG kPaddingHeader = 6;
  // A padding packet with at least one byte: a length field of 0 reads as a packet of
  // unbounded length.
  static constexpr ULONG kPaddingMin = 7;
};

}  // namespace MPEG

namespace mpg2mux {

namespace {

enum MuxCommand : DWORD { MUX_CMD_START = 0, MUX_CMD_RUN = 1, MUX_CMD_PAUSE = 2, MUX_CMD_END = 3 };
// A run asked for by Kick, which waits for no answer.
constexpr DWORD kRunRequest = 0x100;
// A sink buffer smaller than a pack: a success code, nothing written.
constexpr HRESULT kBufferTooSmall = 24;

ULONG LoadField(const ULONG& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

class CVectorBuffer final : public IMuxBuffer {
 public:
  explicit CVectorBuffer(size_t size) : bytes_(size) {}
  BYTE* GetData() override { return bytes_.data(); }
  ULONGLONG GetSize() override { return bytes_.size(); }
  void SetActualLength(ULONGLONG n) override { length_ = n; }
  void SetSyncPoint(bool sync) override { sync_ = sync; }
  ULONGLONG Length() const { return length_; }
  bool Sync() const { return sync_; }

 private:
  std::vector<BYTE> bytes_;
  ULONGLONG length_ = 0;
  bool sync_ = false;
};

}  // namespace

// ---- callback sink ----------------------------------------------------------------

CCallbackSink::CCallbackSink(const MPEGMUX_SETTINGS* settings, WriteFn write)
    : settings_(settings), write_(std::move(write)) {}

HRESULT CCallbackSink::GetBuffer(std::shared_ptr<IMuxBuffer>* out) {
  if (!out) return E_POINTER;
  try {
    *out = std::make_shared<CVectorBuffer>(LoadField(settings_->PackSize));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CCallbackSink::Deliver(const std::shared_ptr<IMuxBuffer>& buffer) {
  auto* b = static_cast<CVectorBuffer*>(buffer.get());
  if (!b || b->Length() < 1) return S_OK;
  const HRESULT hr = write_ ? write_(b->GetData(), static_cast<size_t>(b->Length())) : S_OK;
  if (SUCCEEDED(hr)) {
    total_ += b->Length();
    if (b->Sync()) syncPacks_.push_back(delivered_);
    ++delivered_;
  }
  return hr;
}

// ---- streams -------------------------------------------------------------------------

CMpegMuxStream::CMpegMuxStream(IMultiplexerSite* site, BYTE streamId)
    : MPEG::CMpegElementaryStream(streamId, 0, 0), site_(site) {}

CMpegMuxStream::~CMpegMuxStream() {
  Abandon();
}

void CMpegMuxStream::Reset() {
  std::lock_guard<std::mutex> g(queueLock_);
  queue_.clear();
  count_ = 0;
  abandoned_ = false;
  ended_ = false;
  packetCount_ = 0;
  heldDecodeTime_ = 0;
  lastPresentationTime_ = 0;
  inputTotal_ = 0;
  roomChanged_.notify_all();
}

HRESULT CMpegMuxStream::Append(const AccessUnitPtr& u) {
  if (IsAudio() || (IsVideo() && !(u->flags & MUX_AU_PREROLL))) {
    u->kind = 2;
    u->decodeTime = MUX_NO_TIME;
    lastPresentationTime_ = u->time;
  } else if (IsVideo()) {
    // A picture decoded before it is shown decodes at the presentation time of the
    // stream's previous such picture.
    u->kind = 3;
    u->decodeTime = heldDecodeTime_;
    lastPresentationTime_ = heldDecodeTime_;
    heldDecodeTime_ = u->time;
  } else {
    return E_UNEXPECTED;
  }
  std::lock_guard<std::mutex> g(queueLock_);
  queue_.push_back(u);
  count_ = queue_.size();
  inputTotal_ += u->length;
  return S_OK;
}

size_t CMpegMuxStream::QueueCount() const {
  return count_;
}

AccessUnitPtr CMpegMuxStream::Head() const {
  std::lock_guard<std::mutex> g(queueLock_);
  return queue_.empty() ? nullptr : queue_.front();
}

void CMpegMuxStream::PopHead() {
  std::lock_guard<std::mutex> g(queueLock_);
  if (!queue_.empty()) queue_.pop_front();
  count_ = queue_.size();
  if (waiters_) roomChanged_.notify_all();
}

void CMpegMuxStream::DrainTo(std::deque<AccessUnitPtr>& to) {
  std::lock_guard<std::mutex> g(queueLock_);
  for (auto& u : queue_) to.push_back(std::move(u));
  queue_.clear();
  count_ = 0;
  roomChanged_.notify_all();
}

int CMpegMuxStream::WaitForRoomFor(size_t limit, int ms) {
  std::unique_lock<std::mutex> g(queueLock_);
  ++waiters_;
  const bool woke = roomChanged_.wait_for(g, std::chrono::milliseconds(ms), [&] {
    return abandoned_ || queue_.size() < limit || site_->IsEndWritten();
  });
  --waiters_;
  if (abandoned_ || site_->IsEndWritten()) return -1;
  return woke ? 1 : 0;
}

void CMpegMuxStream::Abandon() {
  std::lock_guard<std::mutex> g(queueLock_);
  abandoned_ = true;
  roomChanged_.notify_all();
}

void CMpegMuxStream::Resume() {
  std::lock_guard<std::mutex> g(queueLock_);
  abandoned_ = false;
}

// ---- the engine ------------------------------------------------------------------------

template <class Format>
class CMultiplexerT final : public CMpegMultiplexer, private IMultiplexerSite {
 public:
  using Packet = typename Format::Packet;
  struct MuxPacket : Packet {
    std::vector<AccessUnitPtr> units;
    bool groupStart = false;  // a group of pictures begins here and no part is written yet
  };
  using PacketPtr = std::shared_ptr<MuxPacket>;

  CMultiplexerT(const MPEGMUX_SETTINGS* settings, IMuxOutputSink* sink)
      : settings_(settings), sink_(sink), cbr_(LoadField(settings->CBR) == 1) {
    Reset();
  }

  ~CMultiplexerT() override {
    if (WorkerJoinable()) {
      SendCommand(MUX_CMD_END);
      JoinWorker();
    }
    for (auto& [id, s] : streams_) s->Abandon();
    pending_.clear();
    packets_.clear();
  }

  // ---- streams
  HRESULT AddAudioStream(CMpegMuxStream** out) override {
    const ULONG n = CountIds(0xC0, 0xDF);
    if (n >= 32) return E_INVALIDARG;
    return AddStream(static_cast<BYTE>(0xC0 + n), out);
  }
  HRESULT AddVideoStream(CMpegMuxStream** out) override {
    const ULONG n = CountIds(0xE0, 0xEF);
    if (n >= 16) return E_INVALIDARG;
    return AddStream(static_cast<BYTE>(0xE0 + n), out);
  }
  HRESULT AddStream(BYTE id, CMpegMuxStream** out) override {
    if (out) *out = nullptr;
    if (streams_.count(id)) return S_FALSE;
    try {
      auto s = std::make_unique<CMpegMuxStream>(static_cast<IMultiplexerSite*>(this), id);
      if (out) *out = s.get();
      streams_.emplace(id, std::move(s));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT RemoveStream(BYTE id) override {
    streams_.erase(id);
    return S_OK;
  }
  HRESULT SetStreamParams(CMpegMuxStream* s, ULONG bytes, ULONGLONG rate) override {
    if (!s) return E_POINTER;
    s->SetBufferBytes(bytes);
    s->SetRate(rate);
    return UpdateRateSum();
  }

  // ---- program
  HRESULT Start() override {
    if (workerEnded_) JoinWorker();
    Reset();
    {
      std::lock_guard<std::mutex> g(workerLock_);
      if (!worker_.joinable()) {
        try {
          workerEnded_ = false;
          worker_ = std::thread([this] { WorkerMain(); });
          workerLive_ = true;
        } catch (...) {
          return E_FAIL;
        }
      }
    }
    return SendCommand(MUX_CMD_START);
  }
  HRESULT Finish() override {
    if (end_) {
      JoinWorker();  // the worker ends after the end code
      return S_OK;
    }
    started_ = false;
    if (!WorkerJoinable()) return S_OK;
    HRESULT first = S_OK;
    if (!workerEnded_) {
      const HRESULT a = SendCommand(MUX_CMD_PAUSE);
      const HRESULT b = SendCommand(MUX_CMD_END);
      first = FAILED(a) ? a : b;
    }
    JoinWorker();
    if (SUCCEEDED(first) && FAILED(workerResult_)) first = workerResult_;
    return first;
  }

  HRESULT PushSample(CMpegMuxStream* s, DWORD flags, ULONGLONG time, const BYTE* data, ULONG length,
                     IUnknown* sample) override {
    if (!s) return E_POINTER;
    if (end_) return S_OK;
    AccessUnitPtr u;
    try {
      u = std::make_shared<CMpegAccessUnit>(
          s, flags, (flags & MUX_AU_TIME_VALID) ? time : MUX_NO_TIME, data, length, sample);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    inputTotal_ += length;
    const HRESULT hr = s->Append(u);
    if (FAILED(hr)) return hr;
    s->GetSite()->Kick();
    return S_OK;
  }

  HRESULT Reset() override {
    for (auto& [id, s] : streams_) s->Reset();
    sink_->ResetTotal();
    prevScr_ = 0;
    prevScrPos_ = 0;
    maxMuxRate_ = 0;
    muxRate_ = 0;
    rateSum_ = 0;
    overhead_ = 0;
    inputTotal_ = 0;
    outputTotal_ = 0;
    end_ = false;
    started_ = false;
    UpdateRateSum();
    pending_.clear();
    packets_.clear();
    queued_ = 0;
    return S_OK;
  }

  HRESULT SetStreamRate(BYTE id, ULONGLONG rate) override {
    auto it = streams_.find(id);
    if (it == streams_.end()) return E_FAIL;
    if (it->second->GetRate() == rate) return S_FALSE;
    it->second->SetRate(rate);
    return UpdateRateSum();
  }
  CMpegMuxStream* GetStream(ULONG index) override {
    if (index >= streams_.size()) return nullptr;
    auto it = streams_.begin();
    std::advance(it, index);
    return it->second.get();
  }
  BYTE GetStreamCount() override { return static_cast<BYTE>(streams_.size()); }
  ULONGLONG GetTotalInputSize() override {
    ULONGLONG n = 0;
    for (auto& [id, s] : streams_) n += s->GetInputTotal();
    return n;
  }
  const MPEGMUX_SETTINGS* GetSettings() override { return settings_; }
  ULONGLONG GetMuxRate() override { return muxRate_; }
  bool IsEndWritten() override { return end_; }
  HRESULT EndStream(BYTE id) override {
    auto it = streams_.find(id);
    if (it == streams_.end()) return E_FAIL;
    it->second->SetEnded(true);
    if (workerLive_ && !workerEnded_ && !end_) return Kick();
    return S_OK;
  }

 private:
  // ---- site
  HRESULT Kick() override {
    if (!started_) started_ = true;
    if (!workerLive_ || workerEnded_) return S_OK;
    // A run request needs no answer (it is always S_OK): the caller goes on at once, and
    // a request the worker has not taken yet covers this unit too.
    if (runPending_.exchange(true)) return S_OK;
    { std::lock_guard<std::mutex> g(handshake_); }
    requestChanged_.notify_one();
    return S_OK;
  }
  bool IsCBR() override { return cbr_; }
  ULONG GetPackPayloadSize() override { return PackSize() - Format::kPackHeader; }

  ULONG PackSize() const { return LoadField(settings_->PackSize); }
  ULONG MpegType() const { return LoadField(settings_->MpegType); }
  bool EndsShort() const { return MpegType() == MPEGMUX_SVCD || MpegType() == MPEGMUX_DVD; }

  ULONG CountIds(BYTE lo, BYTE hi) const {
    ULONG n = 0;
    for (auto& [id, s] : streams_) n += (id >= lo && id <= hi);
    return n;
  }

  HRESULT UpdateRateSum() {
    if (streams_.empty()) return S_OK;
    ULONGLONG sum = 0;
    for (auto& [id, s] : streams_) sum += s->GetRate();
    if (sum == 0) return S_FALSE;
    if (cbr_ && started_ && sum != rateSum_) cbr_ = false;
    rateSum_ = sum;
    return S_OK;
  }

  // ---- worker handshake
  HRESULT SendCommand(DWORD cmd) {
    std::lock_guard<std::mutex> caller(callerLock_);
    std::unique_lock<std::mutex> g(handshake_);
    if (workerEnded_) return E_FAIL;
    command_ = cmd;
    requested_ = true;
    pending_request_.store(true, std::memory_order_release);
    requestChanged_.notify_one();
    replyReady_.wait(g, [&] { return !requested_ || workerEnded_; });
    return requested_ ? E_FAIL : reply_;
  }
  // The next command; a run request (taken and answered here) only when `runs`.
  DWORD WaitCommand(bool runs) {
    std::unique_lock<std::mutex> g(handshake_);
    requestChanged_.wait(g, [&] { return requested_ || (runs && runPending_); });
    if (requested_) return command_;
    runPending_ = false;
    return kRunRequest;
  }
  // The pending command without waiting, or -1; a run request is taken here.
  int PeekCommand() {
    if (pending_request_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> g(handshake_);
      if (requested_) return static_cast<int>(command_);
    }
    if (runPending_.exchange(false)) return kRunRequest;
    return -1;
  }
  void Reply(HRESULT hr) {
    std::lock_guard<std::mutex> g(handshake_);
    reply_ = hr;
    requested_ = false;
    pending_request_.store(false, std::memory_order_release);
    replyReady_.notify_one();
  }

  void WorkerMain() {
    // The worker delivers downstream: COM is initialised on it for its lifetime.
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WorkerLoop();
    if (SUCCEEDED(co)) CoUninitialize();
  }

  void WorkerLoop() {
    HRESULT result = S_OK;
    for (;;) {
      if (WaitCommand(false) == MUX_CMD_START) break;
      Reply(E_UNEXPECTED);
    }
    HRESULT hr = WriteFirstPack();
    if (FAILED(hr)) {
      WriteEnd();
      result = hr;
      EndWorker(result, hr);
      return;
    }
    Reply(S_OK);
    for (;;) {
      const DWORD cmd = WaitCommand(true);
      if (cmd == MUX_CMD_RUN || cmd == kRunRequest) {
        if (cmd == MUX_CMD_RUN) Reply(S_OK);
        hr = Run();
        if (FAILED(hr)) PEL_TRACE(mpegmux, "run failed: 0x%08x", static_cast<unsigned>(hr));
      } else if (cmd == MUX_CMD_PAUSE) {
        Reply(S_OK);
      } else if (cmd == MUX_CMD_END) {
        Reply(S_OK);
        result = WriteEnd();
        if (FAILED(result))
          PEL_TRACE(mpegmux, "end of program failed: 0x%08x", static_cast<unsigned>(result));
        EndWorker(result, std::nullopt);
        return;
      } else {
        Reply(E_NOTIMPL);
      }
    }
  }
  void EndWorker(HRESULT result, std::optional<HRESULT> reply) {
    std::lock_guard<std::mutex> g(handshake_);
    workerResult_ = result;
    if (reply) {
      reply_ = *reply;
      requested_ = false;
      pending_request_ = false;
    }
    workerEnded_ = true;
    replyReady_.notify_all();
    for (auto& [id, s] : streams_) s->Abandon();
  }

  // ---- scheduling
  static ULONGLONG Key(const CMpegAccessUnit& u) { return u.kind == 3 ? u.decodeTime : u.time; }

  HRESULT PickNextStream(CMpegMuxStream** out) {
    CMpegMuxStream* best = nullptr;
    ULONGLONG bestKey = 0;
    for (auto& [id, s] : streams_) {
      if (s->QueueCount() == 0) {
        if (s->IsEnded()) continue;  // nothing more will come from it
        return S_FALSE;
      }
      const AccessUnitPtr h = s->Head();
      if (!h) return S_FALSE;
      ULONGLONG key = Key(*h);
      if (!best) {
        best = s.get();
        bestKey = key;
        continue;
      }
      if (s->IsAudio()) key += 9000;
      if (key < bestKey) {
        best = s.get();
        bestKey = key;
      }
    }
    if (!best) return S_FALSE;
    *out = best;
    return S_OK;
  }

  HRESULT MoveAccessUnits() {
    for (;;) {
      CMpegMuxStream* s = nullptr;
      if (PickNextStream(&s) != S_OK) return S_OK;
      pending_.push_back(s->Head());
      s->PopHead();
      if (pending_.size() > 2) {
        HRESULT hr = Packetize();
        if (FAILED(hr)) return hr;
        hr = WritePacks(PackSize(), false);
        if (FAILED(hr) || hr == kBufferTooSmall) return hr;
        // Not enough for a pack: go on moving, unless a pause waits for the worker.
        const int cmd = PeekCommand();
        if (cmd == MUX_CMD_PAUSE || cmd == MUX_CMD_END) return S_FALSE;
      }
    }
  }

  void DrainAccessUnits() {
    for (auto& [id, s] : streams_) s->DrainTo(pending_);
  }

  HRESULT Packetize() {
    while (!pending_.empty()) {
      AccessUnitPtr u = pending_.front();
      PacketPtr p;
      try {
        p = std::make_shared<MuxPacket>();
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      p->SetStreamId(u->stream->GetStreamId());
      DWORD kind = 0;
      if ((u->flags & MUX_AU_TIME_VALID) && !u->timestampsUsed) {
        switch (u->kind) {
          case 0:
            p->ClearTimeStamps();
            break;
          case 2:
            p->SetPTS(u->time);
            kind = 2;
            break;
          case 3:
            p->SetPTSDTS(u->time, u->decodeTime);
            kind = 3;
            break;
          default:
            return E_UNEXPECTED;
        }
        u->timestampsUsed = true;
      } else {
        p->ClearTimeStamps();
      }
      // Every first part of a packet has a 20-byte header.
      if constexpr (Format::kMpeg2) {
        p->record.stuffing_count = kind == 3 ? 1 : kind == 2 ? 6 : 11;
      } else {
        p->record.stuffing_count = kind == 3 ? 4 : kind == 2 ? 9 : 13;
      }
      p->record.payload.Set(u->data, u->length, 0);
      u->remaining = u->length;
      p->groupStart = (u->flags & MUX_AU_GROUP_START) && u->stream->IsVideo();
      p->units.push_back(u);
      u->stream->CountPacket();
      pending_.pop_front();
      queued_ += PartHeader(*p) + Remaining(*p);
      packets_.push_back(std::move(p));
    }
    return S_OK;
  }

  // ---- pack writer
  // The header the packet's next part is written with: the full one first, the one
  // without time stamps for a continuation.
  static ULONG PartHeader(const MuxPacket& p) {
    if (!p.GetStampsWritten()) return static_cast<ULONG>(p.HeaderBytes());
    if constexpr (Format::kMpeg2)
      return 9 + p.record.stuffing_count;
    else
      return 6 + p.record.stuffing_count + 1;
  }
  static ULONG Remaining(const MuxPacket& p) { return p.record.payload.GetRemaining(); }

  // Kept as packets are made and written (a sum over the queue would cost a walk per pack).
  ULONGLONG QueuedBytes() const { return queued_; }

  HRESULT GetOutputBuffer() {
    buffer_.reset();
    if (end_) return S_OK;
    HRESULT hr = sink_->GetBuffer(&buffer_);
    if (FAILED(hr)) return hr;
    if (!buffer_) return E_UNEXPECTED;
    std::memset(buffer_->GetData(), 0, static_cast<size_t>(buffer_->GetSize()));
    buffer_->SetSyncPoint(false);
    bits_.SetBuffer(buffer_->GetData(), buffer_->GetSize());
    return S_OK;
  }
  ULONGLONG Written() const { return bits_.position; }

  HRESULT DeliverBuffer() {
    if (end_ || !buffer_ || Written() == 0) return S_OK;
    const ULONGLONG n = Written();
    buffer_->SetActualLength(n);
    const HRESULT hr = sink_->Deliver(buffer_);
    buffer_.reset();
    if (FAILED(hr)) {
      PEL_TRACE(mpegmux, "pack delivery failed: 0x%08x", static_cast<unsigned>(hr));
      return hr;
    }
    outputTotal_ += n;
    return hr;
  }

  void UpdateMuxRate() {
    const ULONG pack = PackSize();
    const LONGLONG payload = static_cast<LONGLONG>(pack) - static_cast<LONGLONG>(overhead_);
    overhead_ = 0;
    if (payload <= 0) return;
    const __int128 rate = static_cast<__int128>(rateSum_) * pack / payload;
    if (rate <= 0 || rate > static_cast<__int128>(INT64_MAX)) return;
    muxRate_ = static_cast<ULONGLONG>(rate);
    if (maxMuxRate_ == 0 || maxMuxRate_ < muxRate_) maxMuxRate_ = muxRate_;
  }

  ULONGLONG NextSCR(ULONGLONG prev, ULONGLONG prevPos, ULONGLONG pos, ULONGLONG rate) const {
    // With no rate known the clock moves one second a pack.
    LONGLONG step = 0;
    if (rate != 0)
      step = static_cast<LONGLONG>(static_cast<double>(pos - prevPos) / static_cast<double>(rate) *
                                   Format::kClock);
    if (step == 0) return prev + static_cast<ULONGLONG>(Format::kClock);
    return prev + static_cast<ULONGLONG>(step);
  }

  HRESULT WritePackHeader() {
    overhead_ += Format::kScrOffset;
    UpdateMuxRate();
    const ULONGLONG pos = outputTotal_ + Format::kScrOffset;
    const ULONGLONG scr = NextSCR(prevScr_, prevScrPos_, pos, muxRate_);
    prevScr_ = scr;
    prevScrPos_ = pos;
    const DWORD muxField = static_cast<DWORD>((maxMuxRate_ / 50) & 0x3FFFFF);
    try {
      if constexpr (Format::kMpeg2) {
        MPEG::MPEG2_PACK_HEADER h;
        MPEG::SetScrExt(h.SCR, 1, scr);
        h.program_mux_rate = muxField;
        h.pack_stuffing_length = 0;
        MPEG::WriteMpeg2PackHeader(bits_, h);
      } else {
        MPEG::MPEG1_PACK_HEADER h;
        MPEG::SetTimeStamp(h.SCR, 2, scr);
        h.program_mux_rate = muxField;
        MPEG::WriteMpeg1PackHeader(bits_, h);
      }
    } catch (const bank::BitStreamException& e) {
      return e.hr();
    }
    overhead_ += Format::kPackHeader;
    return S_OK;
  }

  HRESULT WriteSystemHeader() {
    std::conditional_t<Format::kMpeg2, MPEG::MPEG2_SYSTEM_HEADER, MPEG::MPEG1_SYSTEM_HEADER> h;
    h.header_length = static_cast<DWORD>(6 + 3 * streams_.size());
    // Never below a rate a pack has named so far (a header at a later group repeats it).
    h.rate_bound = static_cast<DWORD>((std::max<ULONGLONG>(muxRate_, maxMuxRate_) / 50) & 0x3FFFFF);
    h.audio_bound = CountIds(0xC0, 0xDF);
    h.fixed_flag = cbr_ ? 1 : 0;
    h.video_bound = CountIds(0xE0, 0xEF);
    for (auto& [id, s] : streams_) {
      auto e = MPEG::MakeRef<MPEG::PStdBufferInfo>();
      e->record.stream_id = id;
      e->record.buffer_size.marker_bsl = 3;
      e->record.buffer_size.PSTD_buffer_bound_scale = s->GetBoundScale() ? 1 : 0;
      e->record.buffer_size.PSTD_buffer_size_bound = s->GetSizeBound() & 0x1FFF;
      h.entries.push_back(e);
    }
    try {
      if constexpr (Format::kMpeg2)
        MPEG::WriteMpeg2SystemHeader(bits_, h);
      else
        MPEG::WriteMpeg1SystemHeader(bits_, h);
    } catch (const bank::BitStreamException& e) {
      return e.hr();
    }
    overhead_ += static_cast<ULONG>(MPEG::SystemHeaderSize(streams_.size()));
    return S_OK;
  }

  // Writes one part of a packet with at most `max` payload bytes (0: all that is left)
  // and `extraStuffing` more stuffing bytes than chosen.
  HRESULT WritePacket(MuxPacket& p, ULONG max, ULONG extraStuffing = 0) {
    const bool continuation = p.GetStampsWritten() != 0;
    const DWORD savedKind = p.GetTimeStampKind();
    if (continuation) p.SetTimeStampKind(0);
    const ULONG header = PartHeader(p) + extraStuffing;
    const ULONGLONG before = PartHeader(p) + Remaining(p);
    p.record.stuffing_count += extraStuffing;
    HRESULT hr;
    try {
      if constexpr (Format::kMpeg2)
        hr = MPEG::WriteMpeg2Pes(bits_, p.record, max, false, false);
      else
        hr = MPEG::WriteMpeg1Packet(bits_, p.record, max, false);
    } catch (const bank::BitStreamException& e) {
      hr = e.hr();
    }
    p.record.stuffing_count -= extraStuffing;
    overhead_ += header;
    if (continuation) p.SetTimeStampKind(savedKind);
    if (SUCCEEDED(hr) && savedKind != 0) p.SetStampsWritten(1);
    if (SUCCEEDED(hr)) p.groupStart = false;
    const ULONGLONG after = Remaining(p) ? PartHeader(p) + Remaining(p) : 0;
    queued_ -= before - after;
    return hr;
  }

  HRESULT WritePadding(ULONG size) {
    if (size == 0) return S_OK;
    if (size < Format::kPaddingMin) {
      // Too small for a padding packet; only reached for a final remainder.
      try {
        bits_.FillBytes(size, 0xFF);
      } catch (const bank::BitStreamException& e) {
        return e.hr();
      }
      return S_OK;
    }
    MuxPacket p;
    p.SetStreamId(0xBE);
    p.record.padding_count = size - Format::kPaddingHeader;
    const ULONG header = Format::kPaddingHeader;
    HRESULT hr;
    try {
      if constexpr (Format::kMpeg2)
        hr = MPEG::WriteMpeg2Pes(bits_, p.record, 0, false, false);
      else
        hr = MPEG::WriteMpeg1Packet(bits_, p.record, 0, false);
    } catch (const bank::BitStreamException& e) {
      hr = e.hr();
    }
    overhead_ += header;
    return hr;
  }

  // Fills exactly `room` bytes of the pack from the packet queue. A gap at the end goes
  // to a padding packet; a packet that would leave a gap too small for one is cut so that
  // the gap fits one, or, when it is too short to cut, gets the gap as stuffing. A packet
  // where a group of pictures begins is never written behind another one: the rest of the
  // pack is padding and the packet begins the next pack.
  HRESULT FillPack(ULONG room) {
    ULONG written = 0;
    const ULONG padMin = Format::kPaddingMin;
    while (written < room) {
      const ULONG left = room - written;
      if (packets_.empty()) return WritePadding(left);
      MuxPacket& p = *packets_.front();
      if (p.groupStart && written > 0) return WritePadding(left);
      const ULONG h = PartHeader(p);
      const ULONG r = Remaining(p);
      if (left <= h) return WritePadding(left);
      HRESULT hr;
      if (h + r >= left) {
        hr = WritePacket(p, left - h);
        if (FAILED(hr)) return hr;
        if (Remaining(p) == 0) packets_.pop_front();
        return S_OK;
      }
      const ULONG spare = left - h - r;
      const MuxPacket* next = packets_.size() > 1 ? packets_[1].get() : nullptr;
      if (spare < padMin && (!next || next->groupStart || spare <= PartHeader(*next))) {
        const ULONG cut = padMin - spare;
        if (r > cut) {
          hr = WritePacket(p, r - cut);
          if (FAILED(hr)) return hr;
          written += h + r - cut;
          continue;
        }
        hr = WritePacket(p, r, spare);
        if (FAILED(hr)) return hr;
        packets_.pop_front();
        return S_OK;
      }
      hr = WritePacket(p, r);
      if (FAILED(hr)) return hr;
      packets_.pop_front();
      written += h + r;
    }
    return S_OK;
  }

  HRESULT WritePacks(ULONG packSize, bool flush) {
    if (packSize <= Format::kPackHeader + 2 * Format::kPaddingMin) return E_INVALIDARG;
    const ULONG room = packSize - Format::kPackHeader;
    const ULONG lastRoom = room - ((flush && EndsShort()) ? 4 : 0);
    for (;;) {
      if (end_) return kBufferTooSmall;
      const ULONGLONG queued = QueuedBytes();
      // A pack that begins a group of pictures holds the system header too.
      const bool group = !packets_.empty() && packets_.front()->groupStart;
      const ULONG system = group ? static_cast<ULONG>(MPEG::SystemHeaderSize(streams_.size())) : 0;
      const ULONG fill = room - system, lastFill = lastRoom - system;
      if (!flush && queued < fill) return S_FALSE;
      // The last pack: everything fits with no gap, or with a gap a padding packet fills
      // (never while a group waits behind the first packet: that one begins a pack).
      const bool last =
          flush && queued <= lastFill && !GroupStartBehindFront() &&
          (lastFill - queued >= Format::kPaddingMin || (queued == lastFill && lastFill < fill));
      HRESULT hr = GetOutputBuffer();
      if (FAILED(hr)) return hr;
      if (!buffer_ || buffer_->GetSize() < packSize) {
        buffer_.reset();
        return kBufferTooSmall;
      }
      hr = WritePackHeader();
      if (SUCCEEDED(hr) && group) hr = WriteSystemHeader();
      if (SUCCEEDED(hr)) hr = FillPack(last ? lastFill : fill);
      if (FAILED(hr)) return hr;
      buffer_->SetSyncPoint(group);
      hr = DeliverBuffer();
      if (FAILED(hr) || last) return hr;
      if (flush) continue;
      const int cmd = PeekCommand();
      if (cmd == MUX_CMD_RUN || cmd == static_cast<int>(kRunRequest)) {
        if (cmd == MUX_CMD_RUN) Reply(S_OK);
        // Units that came in while the pack was written join the queue first.
        for (;;) {
          CMpegMuxStream* s = nullptr;
          if (PickNextStream(&s) != S_OK) break;
          pending_.push_back(s->Head());
          s->PopHead();
        }
        hr = Packetize();
        if (FAILED(hr)) return hr;
      } else if (cmd == MUX_CMD_PAUSE || cmd == MUX_CMD_END) {
        // Both stay pending for the main loop: an end answered here would be lost.
        return S_FALSE;
      } else if (cmd >= 0) {
        Reply(E_UNEXPECTED);
      }
    }
  }

  bool GroupStartBehindFront() const {
    for (size_t i = 1; i < packets_.size(); ++i)
      if (packets_[i]->groupStart) return true;
    return false;
  }

  HRESULT WriteFirstPack() {
    if (outputTotal_ != 0) return S_OK;
    const ULONG pack = PackSize();
    HRESULT hr = GetOutputBuffer();
    if (FAILED(hr)) return hr;
    if (!buffer_ || buffer_->GetSize() < pack) {
      buffer_.reset();
      return kBufferTooSmall;
    }
    hr = WritePackHeader();
    if (SUCCEEDED(hr)) hr = WriteSystemHeader();
    if (SUCCEEDED(hr))
      hr = WritePadding(pack - static_cast<ULONG>(MPEG::SystemHeaderSize(streams_.size())) -
                        Format::kPackHeader);
    if (SUCCEEDED(hr)) hr = DeliverBuffer();
    return hr;
  }

  HRESULT Run() {
    HRESULT hr = MoveAccessUnits();
    if (FAILED(hr)) return hr;
    hr = Packetize();
    if (FAILED(hr)) return hr;
    hr = WritePacks(PackSize(), false);
    if (FAILED(hr)) return hr;
    const HRESULT kept = KeepWaitingBytes();
    return FAILED(kept) ? kept : hr;
  }

  // The packets left after a run wait for more input. One still pointing into an upstream
  // sample copies the bytes it has left and lets the sample go, so that the upstream can
  // deliver what fills the next pack (a packet carries one unit). A run cut short by a
  // pause or an end has nothing to wait for: the end that follows writes every packet.
  HRESULT KeepWaitingBytes() {
    if (pending_request_.load(std::memory_order_acquire)) return S_OK;
    for (const PacketPtr& p : packets_) {
      if (p->units.empty() || !p->units.front()->sample) continue;
      CPacketPayload& payload = p->record.payload;
      const DWORD left = payload.GetRemaining();
      try {
        const BYTE* bytes = p->units.front()->KeepBytes(payload.GetData() + payload.GetReadPosition(), left);
        payload.Set(bytes, left, 0);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }

  HRESULT WriteEndCode() {
    if (end_) return S_OK;
    HRESULT hr = GetOutputBuffer();
    if (FAILED(hr)) return hr;
    if (!buffer_ || buffer_->GetSize() < 4) return kBufferTooSmall;
    try {
      bits_.WriteBits(32, 0x000001B9);
    } catch (const bank::BitStreamException& e) {
      return e.hr();
    }
    hr = DeliverBuffer();
    if (SUCCEEDED(hr)) end_ = true;
    return hr;
  }

  HRESULT WriteEnd() {
    // Units still waiting for a stream's partner go out in schedule order first; what is
    // left then is drained stream by stream.
    HRESULT hr = S_OK;
    for (auto& [id, s] : streams_) s->SetEnded(true);
    for (;;) {
      CMpegMuxStream* s = nullptr;
      if (PickNextStream(&s) != S_OK) break;
      pending_.push_back(s->Head());
      s->PopHead();
    }
    DrainAccessUnits();
    hr = Packetize();
    if (FAILED(hr)) return hr;
    hr = WritePacks(PackSize(), true);
    if (FAILED(hr)) return hr;
    hr = WriteEndCode();
    for (auto& [id, s] : streams_) s->Abandon();
    return hr;
  }

  const MPEGMUX_SETTINGS* settings_;
  IMuxOutputSink* sink_;
  std::map<BYTE, std::unique_ptr<CMpegMuxStream>> streams_;
  ULONGLONG prevScr_ = 0;
  ULONGLONG prevScrPos_ = 0;
  ULONGLONG maxMuxRate_ = 0;
  std::atomic<ULONGLONG> muxRate_{0};
  std::atomic<ULONGLONG> rateSum_{0};
  ULONG overhead_ = 0;
  std::atomic<bool> cbr_;
  std::atomic<ULONGLONG> inputTotal_{0};
  ULONGLONG outputTotal_ = 0;
  std::atomic<bool> end_{false};
  std::atomic<bool> started_{false};
  std::deque<AccessUnitPtr> pending_;
  std::deque<PacketPtr> packets_;
  ULONGLONG queued_ = 0;  // QueuedBytes of packets_
  std::shared_ptr<IMuxBuffer> buffer_;
  bank::BitStream bits_;

  // The end of a program can be reached from two streaming threads at once (the last
  // input's end and a stop): the worker is joined by one of them, under workerLock_.
  bool WorkerJoinable() {
    std::lock_guard<std::mutex> g(workerLock_);
    return worker_.joinable();
  }
  void JoinWorker() {
    std::lock_guard<std::mutex> g(workerLock_);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
      worker_.join();
      workerLive_ = false;
    }
  }

  std::thread worker_;
  std::atomic<bool> workerLive_{false};  // a worker was started and not yet joined
  std::mutex workerLock_;
  std::mutex callerLock_;
  std::mutex handshake_;
  std::condition_variable requestChanged_;
  std::condition_variable replyReady_;
  DWORD command_ = 0;
  bool requested_ = false;
  std::atomic<bool> pending_request_{false};  // requested_, readable without the lock
  std::atomic<bool> runPending_{false};       // a Kick not yet taken by the worker
  HRESULT reply_ = S_OK;
  bool workerEnded_ = false;
  HRESULT workerResult_ = S_OK;
};

HRESULT CreateMultiplexer(const MPEGMUX_SETTINGS* settings, IMuxOutputSink* sink,
                          std::unique_ptr<CMpegMultiplexer>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!settings || !sink) return E_POINTER;
  const ULONG type = LoadField(settings->MpegType);
  try {
    if (type == MPEGMUX_MPEG1 || type == MPEGMUX_VCD)
      *out = std::make_unique<CMultiplexerT<MPEG::Mpeg1Format>>(settings, sink);
    else if (type >= MPEGMUX_MPEG2 && type <= MPEGMUX_DVD)
      *out = std::make_unique<CMultiplexerT<MPEG::Mpeg2Format>>(settings, sink);
    else
      return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace mpg2mux
