#include "muxlab/splitter/payload_reader.h"

#include <algorithm>
#include <vector>

namespace MPEG {

namespace {

constexpr ULONG kChunk = 1024 * 1024;
constexpr ULONG kMaxWindow = 8 * kChunk;

class CPayloadWalker : public CSystemReader {
 public:
  CPayloadWalker(int version, const std::set<DWORD>& streams, const PayloadSink& sink)
      : CSystemReader(version), streams_(streams), sink_(sink) {}

  HRESULT OnPackBegin(SystemPack&) override {
    pending_.clear();
    packStart_ = stream_->position;
    return S_OK;
  }

  HRESULT OnPacket(SystemPack* pack, const Ref<CPacketBase>& packet) override {
    const DWORD id = packet->GetStreamId();
    const CPacketPayload& p = packet->GetPayload();
    if (p.GetSize() == 0 || (!streams_.empty() && !streams_.count(id))) return S_OK;
    PayloadChunk c;
    c.streamId = id;
    c.data = p.GetData();
    c.length = p.GetSize();
    const auto f = packet->PTS_DTS_flags();
    c.hasPts = f == muxlab::TIMESTAMP_PTS || f == muxlab::TIMESTAMP_PTSWITHDTS;
    if (c.hasPts) c.pts = TimeStampValue(packet->PTSRecord());
    c.position = base_ + static_cast<LONGLONG>(pack ? packStart_ : stream_->position);
    if (!pack) return Deliver(c);  // packets before the first pack are whole already
    pending_.push_back(c);
    return S_OK;
  }

  // The pack is complete: its payloads go out, and the window is used up to here.
  HRESULT OnPackEnd(SystemPack&) override {
    for (const PayloadChunk& c : pending_) {
      const HRESULT hr = Deliver(c);
      if (FAILED(hr)) return hr;
    }
    pending_.clear();
    consumed = stream_->position;
    ++packs;
    return S_OK;
  }

  HRESULT OnProgramEnd() override {
    ended = true;
    return S_OK;
  }

  void Reset(LONGLONG base) {
    base_ = base;
    consumed = 0;
    pending_.clear();
  }

  ULONGLONG consumed = 0;
  ULONGLONG packs = 0;
  ULONGLONG payloadBytes = 0;
  bool ended = false;
  HRESULT sinkFailure = S_OK;

 private:
  HRESULT Deliver(const PayloadChunk& c) {
    payloadBytes += c.length;
    const HRESULT hr = sink_(c);
    if (FAILED(hr)) sinkFailure = hr;
    return hr;
  }

  const std::set<DWORD>& streams_;
  const PayloadSink& sink_;
  std::vector<PayloadChunk> pending_;
  ULONGLONG packStart_ = 0;
  LONGLONG base_ = 0;
};

}  // namespace

HRESULT DeliverPayloads(IByteSource& source, int version, LONGLONG start, const std::set<DWORD>& streams,
                        const PayloadSink& sink, PayloadStats* stats) {
  if (!sink) return E_POINTER;
  CPayloadWalker walker(version, streams, sink);
  std::vector<BYTE> window;
  LONGLONG windowPos = std::max<LONGLONG>(0, start);  // source offset of window[0]
  LONGLONG readPos = windowPos;                        // next byte to read
  ULONG want = kChunk;
  PayloadStats local;
  HRESULT result = S_OK;
  for (;;) {
    LONGLONG length = 0;
    HRESULT hr = source.Length(&length);
    if (FAILED(hr)) return hr;
    bool atEnd = readPos >= length;
    if (!atEnd) {
      const LONG n = static_cast<LONG>(std::min<LONGLONG>(length - readPos, want));
      const size_t old = window.size();
      window.resize(old + static_cast<size_t>(n));
      hr = source.SyncRead(readPos, n, window.data() + old);
      if (FAILED(hr)) return hr;
      readPos += n;
      local.bytesRead += static_cast<ULONGLONG>(n);
      atEnd = readPos >= length;
    }
    if (window.empty()) break;
    MpegBitStream s(window.data(), window.size());
    walker.Reset(windowPos);
    hr = Guarded([&] { return walker.Parse(&s); });
    if (FAILED(walker.sinkFailure)) return walker.sinkFailure;
    if (walker.ended) break;
    if (atEnd) {
      // A source that is still being written may have grown while this window was read.
      LONGLONG now = 0;
      if (SUCCEEDED(source.Length(&now)) && now > readPos) atEnd = false;
    }
    ULONGLONG used = walker.consumed;
    if (hr == E_MPEG_NEED_MORE_DATA && !atEnd) {
      // Keep the cut pack for the next window; a pack larger than the window widens it.
      if (used == 0) want = std::min<ULONG>(want * 2, kMaxWindow);
      if (used == 0 && window.size() >= kMaxWindow) hr = E_MPEG_SYNTAX;
    }
    if (FAILED(hr) && hr != E_MPEG_NEED_MORE_DATA) {
      // Damaged data: go on at the next pack start after the last good pack.
      ++local.resyncs;
      MpegBitStream f(window.data(), window.size());
      f.position = used + 1;
      ULONGLONG next = 0;
      used = SUCCEEDED(f.FindCodeForward(0x1BA, &next, 0)) ? next : (window.size() > 3 ? window.size() - 3 : 0);
      if (used == 0) used = window.size();
      result = S_OK;
    } else if (hr == E_MPEG_NEED_MORE_DATA && atEnd) {
      break;  // the data ends inside a pack: nothing more will come
    } else if (SUCCEEDED(hr) && atEnd) {
      break;
    }
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(used, window.size())));
    windowPos += static_cast<LONGLONG>(used);
    if (atEnd && used == 0) break;
  }
  local.packs = walker.packs;
  local.payloadBytes = walker.payloadBytes;
  if (stats) *stats = local;
  return result;
}

}  // namespace MPEG
