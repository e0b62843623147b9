// Turns the card's MPEG-2 video, as the demultiplexer hands it on (PES payloads, only some
// of them timed), into what an encoder's output pin delivers: one picture a sample, with
// the sequence and GOP headers in front of it, stamped with its presentation time.
//
// The time of a picture is its place in its group (temporal_reference) after the pictures
// of the groups before it, at 29.97 a second from the first group the filter sees.
#pragma once

#include "platform/dshow/transform.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The cutting and timing alone, for the filter and its tests.
class CPictureCutter {
 public:
  struct Picture {
    std::vector<std::uint8_t> bytes;
    std::int64_t frame;  // presentation position in frames from the first group
  };
  // Appends bytes; every picture completed by them goes to out, in stream order.
  void Push(const std::uint8_t* data, size_t size, std::vector<Picture>& out);
  // The end of the stream: the last picture goes to out when a sequence end code follows
  // it; without one it may have been cut anywhere (a card that stops) and is dropped.
  // Returns the bytes dropped.
  size_t Finish(std::vector<Picture>& out);
  void Reset();

 private:
  void Emit(size_t end, std::vector<Picture>& out);

  std::vector<std::uint8_t> pending_;
  size_t scanned_ = 0;         // bytes of pending_ already searched for start codes
  long unitStart_ = -1;        // where the picture being collected begins (its headers)
  bool havePicture_ = false;   // the unit holds its picture start code
  bool ended_ = false;         // a sequence end code follows the unit's picture
  int temporalReference_ = 0;
  std::int64_t groupBase_ = 0, groupPictures_ = 0;
  bool seenGroup_ = false;
};

class CPictureCutterFilter final : public CTransformFilter {
 public:
  static CPictureCutterFilter* Create();
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT StartStreaming() override;
  HRESULT Stop() override;

 private:
  CPictureCutterFilter();
  HRESULT Deliver(std::vector<CPictureCutter::Picture>& pictures);
  bool UpstreamStopped();
  CPictureCutter cutter_;
  bool first_ = true;
  std::atomic<bool> stopping_{false};
};
