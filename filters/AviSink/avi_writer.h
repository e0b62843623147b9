// The AVI writer's engine: the streams and their chunk queues, the part files (AVI 1.0,
// "idx1" index, 32-bit sizes), the interleaving flush with audio preload, splitting at key
// frames into "name_N.ext" parts, and the writer thread. The filter (avi_sink.h) is glue
// around it; tests drive it directly.
//
// Part layout: RIFF "AVI " { LIST "hdrl" { "avih", LIST "strl" { "strh", "strf", "strn" }
// per stream (video, audio, extra streams) }, "JUNK" up to the "movi" list, which begins
// at the first multiple of 2048 that leaves room for the JUNK header and not before 8192,
// LIST "movi" { data chunks }, "idx1" }. Data chunks carry the stream's position in the
// part's header list as their two digits.
//
// A part never passes the 32-bit size fields: without splitting, and with a part size
// above it, a new part is begun at a key frame once the part nears kPartCeiling, and at
// the next chunk whatever it is once it reaches kPartHardLimit. The first part keeps the
// file name; later ones are named "name_N.ext" with N the part's number.
//
// Sources: avi_writer.cpp (streams, settings, opening parts, the thread), avi_flush.cpp
// (writing, the interleaving flush, splitting, finishing parts).
//
// Locks, always taken in this order: flush (one flush at a time), file (closing and
// opening parts), the inputs list, an input's own lock, data (queues, file, index).
#pragma once

#include "filters/AviSink/avi_format.h"
#include "filters/AviSink/riff_file.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace avisink {

inline constexpr LONGLONG kPartCeiling = 0x7F000000;    // 2 GiB - 16 MiB
inline constexpr LONGLONG kPartHardLimit = 0x7FF00000;  // 2 GiB - 1 MiB

struct Settings {
  bool captureMode = false;
  DWORD rate = 24000;
  DWORD scale = 1001;
  bool firstPass = false;
  DWORD preloadMs = 500;
  LONGLONG bufferSize = 0x100000;  // kept and reported only
  bool splitting = false;
  LONGLONG partSize = 0;
  LONG maxParts = 0;
};

// What a connection (or a stream file) brings: the header chunks of the stream.
struct StreamSetup {
  StreamKind kind = StreamKind::Video;
  AviStreamHeader strh{};
  std::vector<BYTE> strf;
  std::vector<BYTE> strn;
  bool vbr = false;  // audio cut into MPEG audio frames, one chunk each
};

class CStreamInput;

class CAviWriter {
 public:
  // Told of every failed write or seek (the filter posts EC_ERRORABORT with it).
  using FailureSink = std::function<void(HRESULT)>;
  explicit CAviWriter(FailureSink onFailure = {});
  ~CAviWriter();
  CAviWriter(const CAviWriter&) = delete;
  CAviWriter& operator=(const CAviWriter&) = delete;

  Settings GetSettings();
  void SetSettings(const Settings& s);
  void SetFileName(std::string path);
  std::string FileName();
  // The name of part n: the file name itself for the first part without splitting,
  // else base + "_" + n + extension.
  std::string PartPath(LONG n);

  // Video becomes stream 0, audio stream 1 (E_FAIL for a second one), an extra stream
  // the next number after the others.
  HRESULT AddStream(const StreamSetup& setup, int* number);
  void RemoveStream(int number);
  // A stream chunk file as a stream whose chunks are read on demand.
  HRESULT AddStreamFile(const std::string& path);
  bool HasStream(StreamKind kind);

  void AttachInput(CStreamInput* input);
  void DetachInput(CStreamInput* input);

  // Queues a chunk on its stream (dropped in first pass).
  HRESULT AddData(int number, Chunk chunk);
  void SetVideoFrameDuration(REFERENCE_TIME d);
  REFERENCE_TIME LargestVideoTime();
  LONGLONG VideoFramesWritten();
  LONG PartCount();
  bool WriteFailed();

  // Opens the next part (S_OK without a file in first pass, or when one is open); with
  // startThread the writer thread runs until the next full close.
  HRESULT Open(bool startThread);
  // Finishes the part: full (at Stop) stops the thread and writes every queued chunk;
  // nextPart opens the following part afterwards.
  HRESULT Close(bool full, bool nextPart);
  // Writes what can be written now.
  HRESULT Flush();
  bool IsOpen();

 private:
  struct Stream;
  using Lock = std::unique_lock<std::recursive_mutex>;
  Stream* Find(int number);
  Stream* Video();
  Stream* Audio();
  std::vector<Stream*> InFileOrder();
  void Fail(HRESULT hr);
  HRESULT WriteData(Stream* s, Chunk& chunk);
  HRESULT OpenLocked();
  void UpdateHeaders();
  HRESULT FinishPart();
  void Refill(Stream* s, size_t want);
  size_t QueuedBytes(Stream* s);
  bool AssembleAudio(Stream* a, size_t bytes, Chunk* out);
  int SplitState(Stream* v, LONGLONG limit);
  HRESULT WriteRemaining();
  void ThreadLoop();
  void StopThread();

  FailureSink onFailure_;
  std::recursive_mutex flushLock_;
  std::recursive_mutex fileLock_;
  std::mutex inputsLock_;
  std::recursive_mutex dataLock_;

  Settings settings_;
  std::string fileName_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<CStreamInput*> inputs_;

  CRiffWriter out_;
  bool open_ = false;
  LONG partCounter_ = 0;
  std::vector<AviIndexEntry> index_;
  LONGLONG riffHdrlPos_ = 0;
  LONGLONG avihPos_ = 0;
  LONGLONG moviPos_ = 0;  // of the "movi" FOURCC
  LONGLONG moviSize_ = 0;
  LONGLONG partSize_ = 0;
  bool preloadDone_ = false;
  bool wroteVideo_ = false;  // a non-empty video chunk was written
  DWORD audioKbps_ = 0;
  DWORD audioRate_ = 0;
  LONGLONG preloadFrames_ = -1;
  LONGLONG audioChunksWritten_ = 0;
  LONGLONG videoChunksWritten_ = 0;
  REFERENCE_TIME largestVideoTime_ = 0;
  REFERENCE_TIME frameDuration_ = 0;
  bool failed_ = false;

  std::thread thread_;
  std::mutex threadLock_;
  std::condition_variable threadWake_;
  bool stop_ = false;
};

// Fills the stream header values an audio stream has at close: dwLength, the largest
// chunk, and for variable-bit-rate MPEG audio the frame clock (nBlockAlign 1152), for
// constant-bit-rate audio the byte clock (nBlockAlign 1).
void FinishAudioHeader(AviStreamHeader* strh, std::vector<BYTE>* strf, bool vbr, DWORD length, DWORD largest,
                       DWORD preloadMs);

}  // namespace avisink
