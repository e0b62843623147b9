/*
 * Samples enter through Receive and leave as chunks for the writer or for the side file. BeginRun
 * only marks a new run; the first Receive after it calls StartRun, which reads the settings and
 * sets the clocks. Video and extra chunks pass straight through Emit to the writer, while audio
 * queues in pending_ until HandOnLocked lets it go. The mutex m_ guards this state, and the
 * writer's list of inputs is always locked before it, never after.
 */
#include "filters/AviSink/stream_input.h"

#include "platform/win/trace.h"

#include <cstring>

PEL_TRACE_CHANNEL(avisink);

namespace avisink {

CStreamInput::~CStreamInput() { Disconnect(); }

HRESULT CStreamInput::Connect(const StreamSetup& setup) {
  {
    std::lock_guard l(m_);
    setup_ = setup;
    int number = -1;
    HRESULT hr = writer_->AddStream(setup, &number);
    if (FAILED(hr)) {
      PEL_TRACE(avisink, "stream of kind %d refused: one is connected already", static_cast<int>(setup.kind));
      return hr;
    }
    // Set only once the writer has accepted the stream, so a refused input still counts as not
    // connected.
    number_ = number;
  }
  // The writer's list of inputs is taken before an input's own lock.
  writer_->AttachInput(this);
  return S_OK;
}

void CStreamInput::Disconnect() {
  if (number_ < 0) return;
  // Detaching comes before m_ is taken, to keep the same lock order as in Connect. The side file
  // is finished while the stream is still known to the writer. Audio still waiting without a side
  // file is dropped, so the end of a run has to call HandOn(true) first.
  writer_->DetachInput(this);
  std::lock_guard l(m_);
  FinishSideFile();
  pending_.clear();
  carry_.clear();
  writer_->RemoveStream(number_);
  number_ = -1;
}

void CStreamInput::SetSideFilePath(std::string path) {
  std::lock_guard l(m_);
  sidePath_ = std::move(path);
}

void CStreamInput::BeginRun() {
  std::lock_guard l(m_);
  started_ = false;
  // Half an MPEG frame left from the last run must not be joined to the first bytes of the new
  // one.
  carry_.clear();
}

HRESULT CStreamInput::StartRun(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  settings_ = writer_->GetSettings();
  started_ = true;
  runningTime_ = start ? *start : 0;
  lastTime_ = runningTime_;
  // The frame length in 100 ns units comes from the settings: 1001 * 10000000 / 24000 = 417083.
  // Without a rate or a scale it is the length of the first sample, or 0 if that has no times.
  if (settings_.rate && settings_.scale)
    frameDuration_ = static_cast<REFERENCE_TIME>(settings_.scale) * 10'000'000 / settings_.rate;
  else
    frameDuration_ = (start && stop) ? *stop - *start : 0;
  if (setup_.kind == StreamKind::Video) writer_->SetVideoFrameDuration(frameDuration_);
  // A side file that is already open is kept, so a later run adds to it and the counts go on.
  if (settings_.firstPass && setup_.kind == StreamKind::Audio && !side_.IsOpen()) {
    if (sidePath_.empty()) return E_FAIL;
    HRESULT hr = side_.Create(sidePath_);
    if (FAILED(hr)) return hr;
    sideLength_ = sideLargest_ = 0;
    // The positions of strh and strf are kept because FinishSideFile writes both again with the
    // final counts; strn never changes.
    if (FAILED(hr = side_.WriteChunk(Fourcc("strh"), &setup_.strh, sizeof setup_.strh, &sideStrhPos_)) ||
        FAILED(hr = side_.WriteChunk(Fourcc("strf"), setup_.strf.data(), static_cast<DWORD>(setup_.strf.size()),
                                     &sideStrfPos_)) ||
        FAILED(hr = side_.WriteChunk(Fourcc("strn"), setup_.strn.data(), static_cast<DWORD>(setup_.strn.size())))) {
      side_.Close();
      return hr;
    }
  }
  return S_OK;
}

HRESULT CStreamInput::Receive(const BYTE* data, LONG size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                              bool sync) {
  std::lock_guard l(m_);
  if (number_ < 0) return S_OK;
  if (!started_) {
    HRESULT hr = StartRun(start, stop);
    if (FAILED(hr)) return hr;
  }
  if (!data || size <= 0) return S_OK;
  const REFERENCE_TIME time = start ? *start : lastTime_;
  lastTime_ = time;
  try {
    switch (setup_.kind) {
      case StreamKind::Video: {
        // A frame length of 0 would never move runningTime_ on, and the loop below would not end.
        if (settings_.captureMode && frameDuration_ > 0) {
          // The limit is a little under two thirds of a frame: 417083 / 2 = 208541, times 127 /
          // 100 = 264847. A sample stamped 834166 when 417083 was due is 417083 late, so one empty
          // chunk goes out; then the difference is 0 and the loop ends.
          while (time - runningTime_ > frameDuration_ / 2 * 127 / 100) {
            HRESULT hr = Emit(Chunk{ChunkId(number_, StreamKind::Video), {}, 0, runningTime_});
            if (FAILED(hr)) return hr;
            runningTime_ += frameDuration_;
          }
        }
        runningTime_ += frameDuration_;
        return Emit(Chunk{ChunkId(number_, StreamKind::Video), std::vector<BYTE>(data, data + size),
                          sync ? kAviKeyFrame : 0, time});
      }
      case StreamKind::Audio: {
        if (!setup_.vbr) {
          runningTime_ += frameDuration_;
          return Emit(Chunk{ChunkId(number_, StreamKind::Audio), std::vector<BYTE>(data, data + size), kAviKeyFrame,
                            time});
        }
        // Variable bit rate: one chunk per MPEG audio frame, on the frames' own clock.
        if (carry_.empty() && start) runningTime_ = std::max(runningTime_, *start);
        carry_.insert(carry_.end(), data, data + size);
        size_t pos = 0;
        // Four bytes are the least a frame header needs.
        while (pos + 4 <= carry_.size()) {
          const auto h = ParseMpegAudioHeader(carry_.data() + pos);
          if (!h) {
            // Bytes that start no valid header are skipped one at a time until the next frame is
            // found.
            ++pos;
            continue;
          }
          // A frame cut off by the end of the sample waits in carry_ for the next one.
          if (pos + static_cast<size_t>(h->frameLength) > carry_.size()) break;
          const auto first = carry_.begin() + static_cast<std::ptrdiff_t>(pos);
          HRESULT hr = Emit(Chunk{ChunkId(number_, StreamKind::Audio),
                                  std::vector<BYTE>(first, first + h->frameLength), kAviKeyFrame, runningTime_});
          if (FAILED(hr)) return hr;
          runningTime_ += h->duration;
          pos += static_cast<size_t>(h->frameLength);
        }
        carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(pos));
        return S_OK;
      }
      case StreamKind::Extra:
        runningTime_ += frameDuration_;
        return Emit(Chunk{ChunkId(number_, StreamKind::Extra), std::vector<BYTE>(data, data + size), kAviNoTime, time});
    }
  } catch (const std::bad_alloc&) {
    // The chunk copies can run out of memory, and the caller expects an HRESULT and not an
    // exception.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CStreamInput::Emit(Chunk chunk) {
  if (setup_.kind != StreamKind::Audio) return writer_->AddData(number_, std::move(chunk));
  pending_.push_back(std::move(chunk));
  return HandOnLocked(false);
}

HRESULT CStreamInput::HandOn(bool everything) {
  std::lock_guard l(m_);
  return HandOnLocked(everything);
}

// The caller must hold m_. Chunks leave in the order they came, so the first one later than the
// video holds back those behind it.
HRESULT CStreamInput::HandOnLocked(bool everything) {
  // Without video nothing would ever move audio on: it goes at once.
  const bool all = everything || !writer_->HasStream(StreamKind::Video);
  const REFERENCE_TIME until = writer_->LargestVideoTime();
  while (!pending_.empty() && (all || pending_.front().time <= until)) {
    Chunk c = std::move(pending_.front());
    pending_.pop_front();
    if (side_.IsOpen()) {
      const DWORD n = static_cast<DWORD>(c.data.size());
      HRESULT hr = side_.WriteChunk(c.id, c.data.data(), n);
      if (FAILED(hr)) return hr;
      // Counts chunks for variable bit rate and bytes otherwise: a chunk of 4800 bytes adds 1 +
      // 4799.
      ++sideLength_;
      if (!setup_.vbr) sideLength_ += n - 1;
      sideLargest_ = std::max(sideLargest_, n);
    } else {
      HRESULT hr = writer_->AddData(number_, std::move(c));
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

void CStreamInput::FinishSideFile() {
  if (!side_.IsOpen()) return;
  // The queue is emptied into the side file first, so that the counts written to the header
  // include it. The headers are finished as copies, leaving setup_ as it was connected. The
  // rewritten strf must keep its length, or it would run into the next chunk.
  HandOnLocked(true);
  AviStreamHeader strh = setup_.strh;
  std::vector<BYTE> strf = setup_.strf;
  FinishAudioHeader(&strh, &strf, setup_.vbr, sideLength_, sideLargest_, settings_.preloadMs);
  side_.WriteAt(sideStrhPos_, &strh, sizeof strh);
  side_.WriteAt(sideStrfPos_, strf.data(), strf.size());
  side_.Close();
}

}  // namespace avisink
