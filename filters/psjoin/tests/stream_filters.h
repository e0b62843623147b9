// Test filters around the Multiplexer2: a source that pushes a list of timed packets of
// one media type, a sink that keeps every sample it gets, and the splitting of
// FFmpeg-made elementary streams into those packets.
#pragma once

#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace mux2test {

struct Packet {
  std::vector<BYTE> bytes;
  REFERENCE_TIME start = 0;
  bool timed = true;
};

class CPacketSource;

class CPacketStream : public CSourceStream {
 public:
  CPacketStream(CPacketSource* filter, HRESULT* hr, const CMediaType& mt, std::vector<Packet> packets);
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = mt_;
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  CAMEvent* gate = nullptr;  // manual reset; set before Stop
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    LONG biggest = 16;
    for (const Packet& p : packets_) biggest = std::max<LONG>(biggest, static_cast<LONG>(p.bytes.size()));
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 4), biggest, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  // Called on the streaming thread before packet n leaves (set before the graph runs).
  std::function<void(size_t n)> beforePacket;
  HRESULT FillBuffer(IMediaSample* s) override {
    if (gate) gate->Wait(INFINITE);  // a held gate keeps the stream from starting
    size_t n = 0;
    {
      std::lock_guard l(m_);
      if (next_ >= packets_.size()) return S_FALSE;
      n = next_++;
    }
    if (beforePacket) beforePacket(n);
    const Packet& p = packets_[n];
    BYTE* d = nullptr;
    s->GetPointer(&d);
    std::memcpy(d, p.bytes.data(), p.bytes.size());
    s->SetActualDataLength(static_cast<LONG>(p.bytes.size()));
    REFERENCE_TIME t0 = p.start, t1 = p.start + 1;
    s->SetTime(p.timed ? &t0 : nullptr, p.timed ? &t1 : nullptr);
    s->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  std::mutex m_;
  CMediaType mt_;
  std::vector<Packet> packets_;
  size_t next_ = 0;
};

class CPacketSource : public CSource {
 public:
  static CPacketSource* Create(const CMediaType& mt, std::vector<Packet> packets) {
    auto* f = new CPacketSource();
    HRESULT hr = S_OK;
    f->stream_ = new CPacketStream(f, &hr, mt, std::move(packets));
    f->NonDelegatingAddRef();
    return f;
  }
  IPin* Out() { return stream_; }
  CPacketStream* Stream() { return stream_; }

 private:
  CPacketSource() : CSource("packet source", nullptr, GUID_NULL) {}
  CPacketStream* stream_ = nullptr;
};

inline CPacketStream::CPacketStream(CPacketSource* filter, HRESULT* hr, const CMediaType& mt,
                                    std::vector<Packet> packets)
    : CSourceStream("packets", hr, filter, u"Out"), mt_(mt), packets_(std::move(packets)) {}

// Keeps every sample's bytes and counts the ends of stream.
class CKeepingSink : public CBaseFilter {
 public:
  static CKeepingSink* Create() {
    auto* f = new CKeepingSink();
    f->NonDelegatingAddRef();
    return f;
  }
  ~CKeepingSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }
  std::vector<std::vector<BYTE>> Samples() {
    std::lock_guard l(m_);
    return samples_;
  }
  // Whether each sample came as a sync point.
  std::vector<bool> SyncPoints() {
    std::lock_guard l(m_);
    return syncPoints_;
  }
  // Start times (-1 for a sample without times).
  std::vector<REFERENCE_TIME> Times() {
    std::lock_guard l(m_);
    return times_;
  }
  size_t Count() {
    std::lock_guard l(m_);
    return samples_.size();
  }
  bool WaitEnds(int n, int ms = 20000) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return ends_ >= n; });
  }
  bool WaitSamples(size_t n, int ms = 20000) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return samples_.size() >= n; });
  }
  CMediaType Connection() { return pin_->CurrentMediaType(); }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CKeepingSink* f, HRESULT* hr) : CBaseInputPin("keeping input", f, &f->lock_, hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      BYTE* d = nullptr;
      s->GetPointer(&d);
      {
        std::lock_guard l(f_->m_);
        f_->samples_.emplace_back(d, d + s->GetActualDataLength());
        REFERENCE_TIME t0 = -1, t1 = -1;
        if (FAILED(s->GetTime(&t0, &t1))) t0 = -1;
        f_->times_.push_back(t0);
        f_->syncPoints_.push_back(s->IsSyncPoint() == S_OK);
      }
      f_->cv_.notify_all();
      return S_OK;
    }
    HRESULT EndOfStream() override {
      {
        std::lock_guard l(f_->m_);
        ++f_->ends_;
      }
      f_->cv_.notify_all();
      return S_OK;
    }
    CKeepingSink* f_;
  };
  CKeepingSink() : CBaseFilter("keeping sink", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  CCritSec lock_;
  Pin* pin_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<BYTE>> samples_;
  std::vector<REFERENCE_TIME> times_;
  std::vector<bool> syncPoints_;
  int ends_ = 0;
};

// An MPEG-2 video elementary stream cut before every picture header (headers before a
// picture travel with it); start times from the group's first display position plus
// temporal_reference, at 30 frames a second.
inline std::vector<Packet> SplitVideo(const std::vector<BYTE>& es, REFERENCE_TIME period) {
  std::vector<size_t> cuts;  // start of each sample
  std::vector<size_t> pictures;
  size_t sampleStart = 0;
  bool sawPicture = false;
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const BYTE code = es[i + 3];
    if (code != 0xB3 && code != 0xB8 && code != 0x00) continue;
    // The first header after a picture's data starts the next sample.
    if (sawPicture) {
      cuts.push_back(sampleStart);
      sampleStart = i;
      sawPicture = false;
    }
    if (code == 0x00) {
      sawPicture = true;
      pictures.push_back(i);
    }
  }
  if (sawPicture) cuts.push_back(sampleStart);
  std::vector<Packet> out;
  long gopBase = 0, gopCount = 0;
  for (size_t k = 0; k < cuts.size(); ++k) {
    const size_t from = cuts[k];
    const size_t to = k + 1 < cuts.size() ? cuts[k + 1] : es.size();
    Packet p;
    p.bytes.assign(es.begin() + static_cast<std::ptrdiff_t>(from), es.begin() + static_cast<std::ptrdiff_t>(to));
    // A group of pictures header in the sample starts a new display count.
    for (size_t i = 0; i + 4 <= p.bytes.size(); ++i)
      if (p.bytes[i] == 0 && p.bytes[i + 1] == 0 && p.bytes[i + 2] == 1 && p.bytes[i + 3] == 0xB8) {
        gopBase += gopCount;
        gopCount = 0;
        break;
      }
    const size_t pic = pictures[k] - from;
    const int tr = (p.bytes[pic + 4] << 2) | (p.bytes[pic + 5] >> 6);
    p.start = (gopBase + tr) * period;
    ++gopCount;
    out.push_back(std::move(p));
  }
  return out;
}

// An MPEG-1 Layer II stream cut into frames (1152 samples each).
inline std::vector<Packet> SplitAudio(const std::vector<BYTE>& es, DWORD* bitRate, DWORD* sampleRate) {
  static const int kRates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int kFreqs[] = {44100, 48000, 32000, 0};
  std::vector<Packet> out;
  size_t i = 0;
  while (i + 4 <= es.size()) {
    if (es[i] != 0xFF || (es[i + 1] & 0xF0) != 0xF0) break;
    const int rate = kRates[es[i + 2] >> 4] * 1000;
    const int freq = kFreqs[(es[i + 2] >> 2) & 3];
    const int padding = (es[i + 2] >> 1) & 1;
    if (!rate || !freq) break;
    const size_t length = static_cast<size_t>(144 * rate / freq + padding);
    if (i + length > es.size()) break;
    *bitRate = static_cast<DWORD>(rate);
    *sampleRate = static_cast<DWORD>(freq);
    Packet p;
    p.bytes.assign(es.begin() + static_cast<std::ptrdiff_t>(i), es.begin() + static_cast<std::ptrdiff_t>(i + length));
    p.start = static_cast<REFERENCE_TIME>(out.size()) * 1152 * 10000000 / freq;
    out.push_back(std::move(p));
    i += length;
  }
  return out;
}

}  // namespace mux2test
