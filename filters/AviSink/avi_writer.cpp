#include "filters/AviSink/avi_writer.h"

#include "filters/AviSink/stream_input.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

PEL_TRACE_CHANNEL(avisink);

namespace avisink {

struct CAviWriter::Stream {
  int number = 0;
  StreamKind kind = StreamKind::Video;
  bool vbr = false;
  AviStreamHeader strh{};
  std::vector<BYTE> strf;
  std::vector<BYTE> strn;
  LONGLONG strhPos = 0;
  LONGLONG strfPos = 0;
  DWORD length = 0;
  DWORD largest = 0;
  std::deque<Chunk> queue;
  // A stream read from a stream chunk file.
  std::unique_ptr<CStreamChunkReader> file;
  REFERENCE_TIME fileClock = 0;
  REFERENCE_TIME fileFrame = 0;
  // Subtitles: the largest picture seen.
  LONG maxWidth = 0;
  LONG maxHeight = 0;
  bool IsSubtitle() const { return kind == StreamKind::Extra && (strf.size() >= 20) && Compression() == Fourcc("DXSB"); }
  DWORD Compression() const {
    DWORD c = 0;
    std::memcpy(&c, strf.data() + 16, 4);
    return c;
  }
  WAVEFORMATEX* Wave() { return strf.size() >= sizeof(WAVEFORMATEX) ? reinterpret_cast<WAVEFORMATEX*>(strf.data()) : nullptr; }
};

namespace {

bool LowSamplingRate(DWORD rate) { return rate == 16000 || rate == 22050 || rate == 24000; }

// The start of a subtitle packet: "[hh:mm:ss.mmm-hh:mm:ss.mmm]".
REFERENCE_TIME SubtitleStart(const Chunk& c, REFERENCE_TIME fallback) {
  if (c.data.size() < 27) return fallback;
  char text[28];
  std::memcpy(text, c.data.data(), 27);
  text[27] = 0;
  int h, m, s, ms, h2, m2, s2, ms2;
  if (std::sscanf(text, "[%02d:%02d:%02d.%03d-%02d:%02d:%02d.%03d]", &h, &m, &s, &ms, &h2, &m2, &s2, &ms2) != 8)
    return fallback;
  return ((static_cast<REFERENCE_TIME>(h) * 60 + m) * 60 + s) * 10'000'000 + static_cast<REFERENCE_TIME>(ms) * 10'000;
}

}  // namespace

void FinishAudioHeader(AviStreamHeader* strh, std::vector<BYTE>* strf, bool vbr, DWORD length, DWORD largest,
                       DWORD preloadMs) {
  strh->dwLength = length;
  strh->dwSuggestedBufferSize = largest;
  strh->dwInitialFrames = preloadMs ? 1 : 0;
  if (strf->size() < sizeof(WAVEFORMATEX)) return;
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(strf->data());
  if (vbr) {
    strh->dwRate = wf->nSamplesPerSec;
    strh->dwScale = LowSamplingRate(wf->nSamplesPerSec) ? 576 : 1152;
    strh->dwSampleSize = 0;
    wf->nBlockAlign = 1152;
  } else {
    strh->dwRate = wf->nAvgBytesPerSec;
    strh->dwScale = 1;
    strh->dwSampleSize = 1;
    wf->nBlockAlign = 1;
  }
}

CAviWriter::CAviWriter(FailureSink onFailure) : onFailure_(std::move(onFailure)) {}

CAviWriter::~CAviWriter() {
  StopThread();
  Lock f(fileLock_);
  Lock d(dataLock_);
  out_.Close();
}

Settings CAviWriter::GetSettings() {
  Lock d(dataLock_);
  return settings_;
}
void CAviWriter::SetSettings(const Settings& s) {
  Lock d(dataLock_);
  settings_ = s;
}
void CAviWriter::SetFileName(std::string path) {
  Lock d(dataLock_);
  fileName_ = std::move(path);
}
std::string CAviWriter::FileName() {
  Lock d(dataLock_);
  return fileName_;
}

std::string CAviWriter::PartPath(LONG n) {
  Lock d(dataLock_);
  if (!settings_.splitting && n == 0) return fileName_;
  const size_t slash = fileName_.rfind('/');
  const size_t dot = fileName_.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = hasExt ? fileName_.substr(0, dot) : fileName_;
  const std::string ext = hasExt ? fileName_.substr(dot) : std::string();
  return base + "_" + std::to_string(n) + ext;
}

CAviWriter::Stream* CAviWriter::Find(int number) {
  for (auto& s : streams_)
    if (s->number == number) return s.get();
  return nullptr;
}
CAviWriter::Stream* CAviWriter::Video() {
  for (auto& s : streams_)
    if (s->kind == StreamKind::Video) return s.get();
  return nullptr;
}
CAviWriter::Stream* CAviWriter::Audio() {
  for (auto& s : streams_)
    if (s->kind == StreamKind::Audio) return s.get();
  return nullptr;
}
std::vector<CAviWriter::Stream*> CAviWriter::InFileOrder() {
  std::vector<Stream*> v;
  if (Stream* s = Video()) v.push_back(s);
  if (Stream* s = Audio()) v.push_back(s);
  for (auto& s : streams_)
    if (s->kind == StreamKind::Extra) v.push_back(s.get());
  return v;
}
bool CAviWriter::HasStream(StreamKind kind) {
  Lock d(dataLock_);
  return kind == StreamKind::Video ? Video() != nullptr : kind == StreamKind::Audio ? Audio() != nullptr : false;
}

HRESULT CAviWriter::AddStream(const StreamSetup& setup, int* number) {
  Lock d(dataLock_);
  auto s = std::make_unique<Stream>();
  s->kind = setup.kind;
  s->strh = setup.strh;
  s->strf = setup.strf;
  s->strn = setup.strn;
  s->vbr = setup.vbr;
  if (setup.kind == StreamKind::Video) {
    if (Video()) return E_FAIL;
    s->number = 0;
  } else if (setup.kind == StreamKind::Audio) {
    if (Audio()) return E_FAIL;
    s->number = 1;
  } else {
    int next = Audio() ? 2 : 1;
    for (auto& o : streams_) next = std::max(next, o->number + 1);
    s->number = next;
  }
  if (number) *number = s->number;
  PEL_TRACE(avisink, "stream %d added (kind %d%s)", s->number, static_cast<int>(s->kind), s->vbr ? ", vbr" : "");
  streams_.push_back(std::move(s));
  return S_OK;
}

void CAviWriter::RemoveStream(int number) {
  Lock d(dataLock_);
  std::erase_if(streams_, [&](const std::unique_ptr<Stream>& s) { return s->number == number; });
}

HRESULT CAviWriter::AddStreamFile(const std::string& path) {
  auto reader = std::make_unique<CStreamChunkReader>();
  HRESULT hr = reader->Open(path);
  if (FAILED(hr)) return hr;
  StreamSetup setup;
  setup.strh = reader->Header();
  setup.strf = reader->Format();
  setup.strn = reader->Name();
  setup.kind = setup.strh.fccType == Fourcc("auds") ? StreamKind::Audio : StreamKind::Extra;
  DWORD rate = 0;
  if (setup.kind == StreamKind::Audio && setup.strf.size() >= sizeof(WAVEFORMATEX)) {
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(setup.strf.data());
    setup.vbr = wf->nBlockAlign == 1152 || wf->nBlockAlign == 576;
    rate = wf->nSamplesPerSec;
  }
  Lock d(dataLock_);
  int number = 0;
  hr = AddStream(setup, &number);
  if (FAILED(hr)) return hr;
  Stream* s = Find(number);
  if (setup.kind == StreamKind::Audio && rate) {
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(s->strf.data());
    audioKbps_ = (wf->nAvgBytesPerSec & 0x1FFFFFFF) / 125;
    audioRate_ = rate;
    s->fileFrame = (LowSamplingRate(rate) ? 5'760'000'000LL : 11'520'000'000LL) / rate;
  }
  s->file = std::move(reader);
  return S_OK;
}

void CAviWriter::AttachInput(CStreamInput* input) {
  std::lock_guard l(inputsLock_);
  inputs_.push_back(input);
}
void CAviWriter::DetachInput(CStreamInput* input) {
  std::lock_guard l(inputsLock_);
  std::erase(inputs_, input);
}

HRESULT CAviWriter::AddData(int number, Chunk chunk) {
  Lock d(dataLock_);
  const DWORD kind = chunk.id >> 16;
  if (kind == MakeFourcc(0, 0, 'd', 'c') >> 16) {
    largestVideoTime_ = std::max(largestVideoTime_, chunk.time);
    if (Audio() && settings_.preloadMs && preloadFrames_ < 0 && chunk.time > 0)
      preloadFrames_ = static_cast<LONGLONG>(settings_.preloadMs) * 10000 / chunk.time;
  }
  if (settings_.firstPass) return S_OK;
  // After a failed write the recording has ended: nothing more is kept.
  if (failed_) return S_OK;
  Stream* s = Find(number);
  if (!s) return S_OK;
  if (s->kind == StreamKind::Audio && audioKbps_ == 0) {
    if (WAVEFORMATEX* wf = s->Wave()) {
      audioKbps_ = (wf->nAvgBytesPerSec & 0x1FFFFFFF) / 125;
      audioRate_ = wf->nSamplesPerSec;
    }
  }
  if (s->IsSubtitle() && chunk.data.size() >= 31) {
    WORD w = 0, h = 0;
    std::memcpy(&w, chunk.data.data() + 27, 2);
    std::memcpy(&h, chunk.data.data() + 29, 2);
    s->maxWidth = std::max<LONG>(s->maxWidth, w);
    s->maxHeight = std::max<LONG>(s->maxHeight, h);
  }
  s->queue.push_back(std::move(chunk));
  return S_OK;
}

void CAviWriter::SetVideoFrameDuration(REFERENCE_TIME d) {
  Lock l(dataLock_);
  frameDuration_ = d;
}
REFERENCE_TIME CAviWriter::LargestVideoTime() {
  Lock d(dataLock_);
  return largestVideoTime_;
}
LONGLONG CAviWriter::VideoFramesWritten() {
  Lock d(dataLock_);
  return videoChunksWritten_;
}
LONG CAviWriter::PartCount() {
  Lock d(dataLock_);
  return partCounter_;
}
bool CAviWriter::WriteFailed() {
  Lock d(dataLock_);
  return failed_;
}
bool CAviWriter::IsOpen() {
  Lock d(dataLock_);
  return open_;
}

void CAviWriter::Fail(HRESULT hr) {
  PEL_TRACE(avisink, "write failed: %08x", static_cast<unsigned>(hr));
  const bool first = !failed_;
  failed_ = true;
  if (first && onFailure_) onFailure_(hr);
}

// ---- opening a part ----

HRESULT CAviWriter::Open(bool startThread) {
  HRESULT hr;
  {
    Lock f(fileLock_);
    Lock d(dataLock_);
    if (settings_.firstPass) return S_OK;
    if (!open_) {
      // A new recording.
      partCounter_ = 0;
      preloadFrames_ = -1;
      wroteVideo_ = false;
      largestVideoTime_ = 0;
      videoChunksWritten_ = 0;
      audioChunksWritten_ = 0;
    }
    hr = open_ ? S_OK : OpenLocked();
  }
  if (SUCCEEDED(hr) && startThread && !thread_.joinable()) {
    std::lock_guard l(threadLock_);
    stop_ = false;
    thread_ = std::thread([this] { ThreadLoop(); });
  }
  return hr;
}

HRESULT CAviWriter::OpenLocked() {
  failed_ = false;
  index_.clear();
  if (fileName_.empty() || fileName_.size() >= 260) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  const std::string path = PartPath(partCounter_);
  partSize_ = 0;
  preloadDone_ = false;
  ++partCounter_;
  HRESULT hr = out_.Create(path);
  if (FAILED(hr)) {
    PEL_TRACE(avisink, "cannot create %s: %08x", path.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  PEL_TRACE(avisink, "part %ld: %s", static_cast<long>(partCounter_ - 1), path.c_str());
  const std::vector<Stream*> order = InFileOrder();
  std::vector<BYTE> head;
  auto put32 = [&](DWORD v) { head.insert(head.end(), reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 4); };
  auto patch32 = [&](size_t at, DWORD v) { std::memcpy(head.data() + at, &v, 4); };
  auto chunk = [&](DWORD id, const void* data, size_t n) {
    put32(id);
    put32(static_cast<DWORD>(n));
    const size_t at = head.size();
    head.insert(head.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + n);
    if (n & 1) head.push_back(0);
    return at;
  };
  put32(Fourcc("RIFF"));
  put32(0);
  put32(Fourcc("AVI "));
  put32(Fourcc("LIST"));
  const size_t hdrlSize = head.size();
  put32(0);
  put32(Fourcc("hdrl"));
  const AviMainHeader zero{};
  avihPos_ = static_cast<LONGLONG>(chunk(Fourcc("avih"), &zero, sizeof zero));
  for (Stream* s : order) {
    put32(Fourcc("LIST"));
    const size_t strlSize = head.size();
    put32(0);
    put32(Fourcc("strl"));
    s->length = 0;
    s->largest = 0;
    s->strhPos = static_cast<LONGLONG>(chunk(Fourcc("strh"), &s->strh, sizeof s->strh));
    s->strfPos = static_cast<LONGLONG>(chunk(Fourcc("strf"), s->strf.data(), s->strf.size()));
    chunk(Fourcc("strn"), s->strn.data(), s->strn.size());
    patch32(strlSize, static_cast<DWORD>(head.size() - strlSize - 4));
  }
  patch32(hdrlSize, static_cast<DWORD>(head.size() - hdrlSize - 4));
  // JUNK up to the "movi" list: the first multiple of 2048 with room for the JUNK
  // header, not before 8192.
  const size_t end = head.size();
  if (end < 8192 || end % 2048 != 0) {
    size_t movi = std::max<size_t>(8192, (end + 8 + 2047) / 2048 * 2048);
    put32(Fourcc("JUNK"));
    put32(static_cast<DWORD>(movi - end - 8));
    head.resize(movi, 0);
  }
  put32(Fourcc("LIST"));
  put32(0);
  moviPos_ = static_cast<LONGLONG>(head.size());
  put32(Fourcc("movi"));
  moviSize_ = 4;
  riffHdrlPos_ = static_cast<LONGLONG>(hdrlSize);
  hr = out_.Write(head.data(), head.size());
  if (FAILED(hr)) {
    Fail(hr);
    out_.Close();
    return hr;
  }
  open_ = true;
  return S_OK;
}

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

// ---- the writer thread ----

void CAviWriter::ThreadLoop() {
  std::unique_lock l(threadLock_);
  while (!stop_) {
    l.unlock();
    Flush();
    l.lock();
    threadWake_.wait_for(l, std::chrono::milliseconds(500), [&] { return stop_; });
  }
}

void CAviWriter::StopThread() {
  {
    std::lock_guard l(threadLock_);
    stop_ = true;
  }
  threadWake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace avisink
