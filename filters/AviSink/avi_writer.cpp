/*
 * Holds the streams of a recording, queues their chunks and opens each part with a complete header
 * block. The headers describe the streams present when OpenLocked runs, so streams are set up
 * before Open. From then on AddData appends to a stream's queue, while a background thread calls
 * Flush about every half second. Queues, settings and counters share dataLock_, which is recursive
 * so that a method holding it can call another that locks it, as AddStreamFile does with
 * AddStream.
 */
#include "filters/AviSink/avi_writer_stream.h"

#include "filters/AviSink/stream_input.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>

PEL_TRACE_CHANNEL(avisink);

namespace avisink {

using detail::LowSamplingRate;
using detail::SubtitleStart;

// The clock decides what dwLength counts. Variable bit rate has one frame per chunk and sample
// size 0: 48000 / 1152 gives 41.67 chunks a second. Constant bit rate counts bytes, with
// nAvgBytesPerSec of them a second. A format shorter than WAVEFORMATEX keeps its rate fields.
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
  // The thread is joined before the locks are taken: its Flush may be waiting for them, and
  // joining while holding them could deadlock.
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
  // A dot counts as an extension only after the last slash, so a dotted folder name is not cut.
  // With n = 2, "/v/film.avi" becomes "/v/film_2.avi" and "/v.1/film" becomes "/v.1/film_2".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = hasExt ? fileName_.substr(0, dot) : fileName_;
  const std::string ext = hasExt ? fileName_.substr(dot) : std::string();
  return base + "_" + std::to_string(n) + ext;
}

// The pointer belongs to streams_ and dies with RemoveStream, so callers keep dataLock_ for as
// long as they use it.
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
// The position here can differ from the stream's number: without video, audio keeps number 1 but
// comes first.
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

// The file is opened and parsed before dataLock_ is taken, so slow disk access does not hold up
// AddData. If AddStream refuses the stream, the reader is released on return.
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
    // These block sizes mark audio stored one MPEG frame per chunk; FinishAudioHeader writes 1152
    // for such streams.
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
    // Bytes per second to kbit/s: 16000 / 125 = 128.
    audioKbps_ = (wf->nAvgBytesPerSec & 0x1FFFFFFF) / 125;
    audioRate_ = rate;
    // Duration of one frame in 100 ns units, 1152 or 576 samples long: 11,520,000,000 / 48000 =
    // 240,000, or 24 ms.
    s->fileFrame = (LowSamplingRate(rate) ? 5'760'000'000LL : 11'520'000'000LL) / rate;
  }
  // Set under the same lock as AddStream, so no other thread finds the stream without its reader.
  s->file = std::move(reader);
  return S_OK;
}

// The list does not own the inputs; each must be detached before it is destroyed, or a dangling
// pointer stays behind.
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
  // The upper half of the id holds its last two characters, so "00dc" and "01dc" both match
  // whatever the stream digits.
  const DWORD kind = chunk.id >> 16;
  if (kind == MakeFourcc(0, 0, 'd', 'c') >> 16) {
    largestVideoTime_ = std::max(largestVideoTime_, chunk.time);
    if (Audio() && settings_.preloadMs && preloadFrames_ < 0 && chunk.time > 0)
      preloadFrames_ = static_cast<LONGLONG>(settings_.preloadMs) * 10000 / chunk.time;
  }
  // Placed after the time tracking, so LargestVideoTime also advances in a first pass.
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
  // The 27 bytes of time text are followed by 16-bit width and height, hence the minimum of 31.
  // The fields sit at odd offsets, so they are copied out with memcpy.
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

// Only the first failure since the last OpenLocked reaches the sink. It runs under the caller's
// locks, so it must not wait for a thread that needs them.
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
  // The thread starts after the file and data locks are released. stop_ is cleared first, or the
  // loop would end at once after an earlier StopThread.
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
  // Counted before the file is created, so a failed creation uses up its number too.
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
  // Returns where the data begins, so that a header can later be overwritten in place. The pad
  // byte keeps chunks on even offsets but is not in the size: 5 bytes are stored as 6 with size 5.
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
    // A list's size covers everything after the size field, including its type FOURCC.
    patch32(strlSize, static_cast<DWORD>(head.size() - strlSize - 4));
  }
  patch32(hdrlSize, static_cast<DWORD>(head.size() - hdrlSize - 4));
  // JUNK up to the "movi" list: the first multiple of 2048 with room for the JUNK
  // header, not before 8192.
  const size_t end = head.size();
  if (end < 8192 || end % 2048 != 0) {
    // With end = 1000 the list starts at 8192 and JUNK holds 7184 bytes. With end = 10236 only 4
    // bytes remain before 10240, too few for the JUNK header, so it moves to 12288.
    size_t movi = std::max<size_t>(8192, (end + 8 + 2047) / 2048 * 2048);
    put32(Fourcc("JUNK"));
    put32(static_cast<DWORD>(movi - end - 8));
    head.resize(movi, 0);
  }
  put32(Fourcc("LIST"));
  put32(0);
  moviPos_ = static_cast<LONGLONG>(head.size());
  put32(Fourcc("movi"));
  // The size already counts the "movi" FOURCC itself.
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

// ---- the writer thread ----

void CAviWriter::ThreadLoop() {
  std::unique_lock l(threadLock_);
  while (!stop_) {
    // Flush runs without threadLock_, so StopThread can set stop_ meanwhile; the wait's predicate
    // then sees it even if the notification came before the wait.
    l.unlock();
    Flush();
    l.lock();
    threadWake_.wait_for(l, std::chrono::milliseconds(500), [&] { return stop_; });
  }
}

// Harmless without a running thread. The caller must not hold a lock Flush needs, nor be the
// writer thread, which cannot join itself. After the join, Open can start a new thread.
void CAviWriter::StopThread() {
  {
    std::lock_guard l(threadLock_);
    stop_ = true;
  }
  threadWake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace avisink

