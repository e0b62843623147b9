// One input of the AVI writer: turns the samples of one connected stream into chunks.
// Video gets "dc" chunks (key frames flagged), capture mode fills gaps in the time stamps
// with empty video chunks; audio gets "wb" chunks, variable-bit-rate MPEG audio one per
// MPEG audio frame with its own clock; extra streams get "sb" chunks. Audio waits in the
// input until the writer has video up to its time; in first pass it goes to the stream
// chunk file named by SetSideFilePath instead.
#pragma once

#include "filters/AviSink/avi_writer.h"

#include <mutex>

namespace avisink {

class CStreamInput {
 public:
  explicit CStreamInput(CAviWriter* writer) : writer_(writer) {}
  ~CStreamInput();
  CStreamInput(const CStreamInput&) = delete;
  CStreamInput& operator=(const CStreamInput&) = delete;

  // Adds the stream to the writer (E_FAIL for a second video or audio stream).
  HRESULT Connect(const StreamSetup& setup);
  // Finishes a side file and takes the stream out of the writer.
  void Disconnect();
  bool Connected() const { return number_ >= 0; }
  int Number() const { return number_; }
  StreamKind Kind() const { return setup_.kind; }

  void SetSideFilePath(std::string path);
  // A new run: the next sample reads the settings again.
  void BeginRun();
  // One sample; times null when the sample has none.
  HRESULT Receive(const BYTE* data, LONG size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop, bool sync);
  // Hands queued audio on: what the video has reached, or everything (the end of a run).
  HRESULT HandOn(bool everything);

 private:
  HRESULT StartRun(const REFERENCE_TIME* start, const REFERENCE_TIME* stop);
  HRESULT Emit(Chunk chunk);
  HRESULT HandOnLocked(bool everything);
  void FinishSideFile();

  CAviWriter* writer_;
  std::mutex m_;
  StreamSetup setup_;
  int number_ = -1;
  bool started_ = false;
  Settings settings_;
  REFERENCE_TIME frameDuration_ = 0;
  REFERENCE_TIME runningTime_ = 0;
  REFERENCE_TIME lastTime_ = 0;
  std::vector<BYTE> carry_;
  std::deque<Chunk> pending_;
  // First pass.
  std::string sidePath_;
  CRiffWriter side_;
  LONGLONG sideStrhPos_ = 0;
  LONGLONG sideStrfPos_ = 0;
  DWORD sideLength_ = 0;
  DWORD sideLargest_ = 0;
};

}  // namespace avisink
