#include "filters/AviSink/avi_writer_stream.h"

#include "filters/AviSink/stream_input.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>

PEL_TRACE_CHANNEL(avisink);

namespace avisink {

using detail::LowSamplingRate;
using detail::SubtitleStart;

// ---- writing ----

HRESULT CAviWriter::WriteData(Stream* s, Chunk& c) {
  const std::vector<Stream*> order = InFileOrder();
  const int position = static_cast<int>(std::find(order.begin(), order.end(), s) - order.begin());
  const DWORD id = RenumberChunkId(c.id, position);
  const DWORD size = static_cast<DWORD>(c.data.size());
  if (index_.size() == index_.capacity()) {
    try {
      index_.reserve(index_.size() + 1000);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  index_.push_back(AviIndexEntry{id, c.flags, static_cast<DWORD>(out_.Position() - moviPos_), size});
  moviSize_ += 8 + size + (size & 1);
  s->largest = std::max(s->largest, size);
  s->length += (s->kind == StreamKind::Audio && !s->vbr) ? size : 1;
  if (s->kind == StreamKind::Video) ++videoChunksWritten_;
  if (s->kind == StreamKind::Audio) ++audioChunksWritten_;
  partSize_ += static_cast<LONGLONG>(size) + 24;
  const HRESULT hr = out_.WriteChunk(id, c.data.data(), size);
  if (FAILED(hr)) Fail(hr);
  return hr;
}

void CAviWriter::Refill(Stream* s, size_t want) {
  if (!s->file) return;
  while (s->queue.size() < want && !s->file->Ended()) {
    Chunk c;
    DWORD id = 0;
    if (s->file->Next(&id, &c.data) != S_OK) break;
    const DWORD letters = id & 0xFFFF0000u;
    c.id = RenumberChunkId(letters, s->number);
    if (letters == (Fourcc("00wb") & 0xFFFF0000u)) c.flags = kAviKeyFrame;
    s->fileClock += s->fileFrame;
    c.time = s->fileClock;
    s->queue.push_back(std::move(c));
  }
}

size_t CAviWriter::QueuedBytes(Stream* s) {
  size_t n = 0;
  for (const Chunk& c : s->queue) n += c.data.size();
  return n;
}

bool CAviWriter::AssembleAudio(Stream* a, size_t bytes, Chunk* out) {
  if (QueuedBytes(a) < bytes) return false;
  out->data.clear();
  out->data.reserve(bytes);
  out->time = a->queue.empty() ? 0 : a->queue.front().time;
  while (out->data.size() < bytes) {
    Chunk& c = a->queue.front();
    const size_t take = std::min(bytes - out->data.size(), c.data.size());
    out->data.insert(out->data.end(), c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(take));
    out->id = c.id;
    out->flags = c.flags;
    if (take == c.data.size()) a->queue.pop_front();
    else c.data.erase(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return true;
}

// 0: split now, 1: wait for more video, 2: go on.
int CAviWriter::SplitState(Stream* v, LONGLONG limit) {
  const Chunk& next = v->queue.front();
  // Hard limit: a part is never let past the 32-bit sizes, key frame or not.
  if (partSize_ + static_cast<LONGLONG>(next.data.size()) + 24 >= kPartHardLimit) return 0;
  const LONGLONG p = preloadFrames_;
  if (p <= 0) return (partSize_ >= limit - 102400 && (next.flags & kAviKeyFrame)) ? 0 : 2;
  if (partSize_ < limit - 0x100000) return 2;
  if (static_cast<LONGLONG>(v->queue.size()) > p) {
    LONGLONG sum = 0;
    for (LONGLONG i = 0; i <= p; ++i) sum += static_cast<LONGLONG>(v->queue[static_cast<size_t>(i)].data.size()) + 24;
    return ((v->queue[static_cast<size_t>(p)].flags & kAviKeyFrame) && partSize_ + sum >= limit - 102400) ? 0 : 2;
  }
  return 1;
}

HRESULT CAviWriter::Flush() {
  Lock fl(flushLock_);
  Lock f(fileLock_);
  Lock d(dataLock_);
  for (;;) {
    if (!open_ || failed_ || settings_.firstPass) return S_OK;
    Stream* v = Video();
    Stream* a = Audio();
    if (!v || v->queue.empty()) return S_OK;
    const Settings& st = settings_;
    if (a) Refill(a, 50);
    // 1. The part's audio preload.
    if (a && st.preloadMs && !preloadDone_) {
      if (!a->vbr) {
        Chunk c;
        if (!AssembleAudio(a, static_cast<size_t>(audioKbps_) * st.preloadMs / 8, &c)) return S_OK;
        if (!c.data.empty() && FAILED(WriteData(a, c))) return S_OK;
      } else {
        const DWORD perFrame = LowSamplingRate(audioRate_) ? 576000 : 1152000;
        const LONGLONG n = static_cast<LONGLONG>(audioRate_) * st.preloadMs / perFrame;
        if (static_cast<LONGLONG>(a->queue.size()) < n - 1) return S_OK;
        for (LONGLONG i = 0; i + 1 < n; ++i) {
          Chunk c = std::move(a->queue.front());
          a->queue.pop_front();
          if (FAILED(WriteData(a, c))) return S_OK;
        }
      }
      preloadDone_ = true;
    }
    // 2. Splitting: the chosen part size, or the 32-bit ceiling for every file.
    const bool splitOn = st.splitting && st.partSize > 0 && (st.maxParts == 0 || partCounter_ < st.maxParts);
    const LONGLONG limit = splitOn ? std::min(st.partSize, kPartCeiling) : kPartCeiling;
    const int state = SplitState(v, limit);
    if (state == 1) return S_OK;
    if (state == 0) {
      d.unlock();
      const HRESULT hr = Close(false, true);
      d.lock();
      if (FAILED(hr)) return hr;
      continue;
    }
    // 3. The audio that goes with the next video frame.
    std::vector<Chunk> audio;
    if (a) {
      if (!a->vbr) {
        const double x = static_cast<double>(audioKbps_) * st.scale * 1000.0 / (static_cast<double>(st.rate) * 8.0);
        size_t bytes = static_cast<size_t>(x);
        if (audioChunksWritten_ % 10 == 0) bytes += static_cast<size_t>(x * 10) % 10;
        Chunk c;
        if (bytes > 0) {
          if (!AssembleAudio(a, bytes, &c)) return S_OK;
          audio.push_back(std::move(c));
        }
      } else {
        const REFERENCE_TIME until = v->queue.front().time + static_cast<REFERENCE_TIME>(st.preloadMs) * 10000;
        const bool beyond = std::any_of(a->queue.begin(), a->queue.end(), [&](const Chunk& c) { return c.time >= until; });
        if (!beyond) return S_OK;
        while (!a->queue.empty() && a->queue.front().time < until) {
          audio.push_back(std::move(a->queue.front()));
          a->queue.pop_front();
        }
      }
    }
    // 4. Extra streams up to the frame, the frame, its audio.
    Chunk frame = std::move(v->queue.front());
    v->queue.pop_front();
    for (auto& s : streams_) {
      if (s->kind != StreamKind::Extra) continue;
      Refill(s.get(), 4);
      while (!s->queue.empty() && SubtitleStart(s->queue.front(), s->queue.front().time) <= frame.time) {
        Chunk c = std::move(s->queue.front());
        s->queue.pop_front();
        if (FAILED(WriteData(s.get(), c))) return S_OK;
      }
    }
    if (!frame.data.empty() || wroteVideo_) {
      if (FAILED(WriteData(v, frame))) return S_OK;
      if (!frame.data.empty()) wroteVideo_ = true;
    }
    for (Chunk& c : audio)
      if (FAILED(WriteData(a, c))) return S_OK;
  }
}

// At the end of a recording: what the flush left, video with the audio up to each
// frame's time, then the rest of the audio and the extra streams.
HRESULT CAviWriter::WriteRemaining() {
  Stream* v = Video();
  Stream* a = Audio();
  if (a) Refill(a, SIZE_MAX);
  for (auto& s : streams_)
    if (s->kind == StreamKind::Extra) Refill(s.get(), SIZE_MAX);
  const REFERENCE_TIME lead = static_cast<REFERENCE_TIME>(settings_.preloadMs) * 10000;
  while (v && !v->queue.empty()) {
    Chunk frame = std::move(v->queue.front());
    v->queue.pop_front();
    if (!frame.data.empty() || wroteVideo_) {
      if (FAILED(WriteData(v, frame))) return E_FAIL;
      if (!frame.data.empty()) wroteVideo_ = true;
    }
    while (a && !a->queue.empty() && a->queue.front().time < frame.time + lead) {
      Chunk c = std::move(a->queue.front());
      a->queue.pop_front();
      if (FAILED(WriteData(a, c))) return E_FAIL;
    }
  }
  for (Stream* s : InFileOrder()) {
    while (!s->queue.empty()) {
      Chunk c = std::move(s->queue.front());
      s->queue.pop_front();
      if (FAILED(WriteData(s, c))) return E_FAIL;
    }
  }
  return S_OK;
}

void CAviWriter::UpdateHeaders() {
  for (auto& sp : streams_) {
    Stream* s = sp.get();
    s->strh.dwLength = s->length;
    s->strh.dwSuggestedBufferSize = s->largest;
    s->strh.dwInitialFrames = settings_.preloadMs ? 1 : 0;
    if (s->kind == StreamKind::Video) {
      REFERENCE_TIME d = frameDuration_;
      if (d <= 0 && settings_.rate && settings_.scale)
        d = static_cast<REFERENCE_TIME>(settings_.scale) * 10'000'000 / settings_.rate;
      s->strh.dwScale = 1000;
      s->strh.dwRate = d > 0 ? static_cast<DWORD>(10'000'000'000LL / d) : 25000;
    } else if (s->kind == StreamKind::Audio) {
      FinishAudioHeader(&s->strh, &s->strf, s->vbr, s->length, s->largest, settings_.preloadMs);
    } else if (s->IsSubtitle()) {
      s->strh.rcFrame.right = static_cast<int16_t>(s->maxWidth);
      s->strh.rcFrame.bottom = static_cast<int16_t>(s->maxHeight);
      auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(s->strf.data());
      bih->biWidth = s->maxWidth;
      bih->biHeight = s->maxHeight;
      bih->biSizeImage = static_cast<DWORD>(s->maxWidth * s->maxHeight / 2);
      s->strh.dwScale = 0;
      s->strh.dwRate = 0;
    }
  }
}

HRESULT CAviWriter::FinishPart() {
  HRESULT hr = S_OK;
  auto check = [&](HRESULT r) {
    if (FAILED(r) && SUCCEEDED(hr)) {
      hr = r;
      Fail(r);
    }
    return SUCCEEDED(r);
  };
  const DWORD idxSize = static_cast<DWORD>(index_.size() * sizeof(AviIndexEntry));
  if (!check(out_.WriteChunk(Fourcc("idx1"), index_.data(), idxSize))) return hr;
  std::vector<AviIndexEntry>().swap(index_);
  const DWORD riff = static_cast<DWORD>(out_.Position() - 8);
  const DWORD movi = static_cast<DWORD>(moviSize_);
  check(out_.WriteAt(4, &riff, 4));
  check(out_.WriteAt(moviPos_ - 4, &movi, 4));
  const std::vector<Stream*> order = InFileOrder();
  for (Stream* s : order) {
    check(out_.WriteAt(s->strhPos, &s->strh, sizeof s->strh));
    check(out_.WriteAt(s->strfPos, s->strf.data(), s->strf.size()));
  }
  AviMainHeader m{};
  m.dwFlags = kAviHasIndex;
  m.dwStreams = static_cast<DWORD>(order.size());
  if (Stream* v = Video()) {
    m.dwMicroSecPerFrame = v->strh.dwRate ? static_cast<DWORD>(static_cast<ULONGLONG>(v->strh.dwScale) * 1000000 / v->strh.dwRate) : 0;
    m.dwTotalFrames = v->strh.dwLength;
    m.dwWidth = static_cast<DWORD>(v->strh.rcFrame.right);
    m.dwHeight = static_cast<DWORD>(v->strh.rcFrame.bottom);
  } else if (Stream* a = Audio()) {
    m.dwMicroSecPerFrame = 1000;
    m.dwTotalFrames = a->strh.dwRate ? static_cast<DWORD>(static_cast<ULONGLONG>(a->strh.dwScale) * 1000 / a->strh.dwRate) : 0;
  }
  check(out_.WriteAt(avihPos_, &m, sizeof m));
  return hr;
}

HRESULT CAviWriter::Close(bool full, bool nextPart) {
  if (full) StopThread();
  Lock fl(flushLock_);
  Lock f(fileLock_);
  {
    // Audio the inputs still hold: what the video reached, or all of it at the end.
    std::lock_guard l(inputsLock_);
    for (CStreamInput* in : inputs_) in->HandOn(full);
  }
  Lock d(dataLock_);
  if (settings_.firstPass || !open_) return S_OK;
  Stream* v = Video();
  HRESULT hr = S_OK;
  if (nextPart && Audio() && preloadFrames_ > 0 && v) {
    for (LONGLONG i = 0; i < preloadFrames_ && !v->queue.empty() && !failed_; ++i) {
      Chunk c = std::move(v->queue.front());
      v->queue.pop_front();
      WriteData(v, c);
    }
  }
  if (!failed_ && full) {
    d.unlock();
    Flush();
    d.lock();
    if (!failed_) WriteRemaining();
  }
  UpdateHeaders();
  if (!failed_) hr = FinishPart();
  out_.Close();
  open_ = false;
  if (full) {
    for (auto& s : streams_) s->queue.clear();
  }
  if (nextPart && !failed_) {
    hr = OpenLocked();
    if (FAILED(hr) && !failed_) Fail(hr);  // the next part cannot be made: the recording ends
  }
  return hr;
}

}  // namespace avisink
