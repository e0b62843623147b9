// The MPEG encoder chip of the hardware-encoder cards: takes the test card's YUY2 pictures
// and the tone's 16-bit PCM and makes an MPEG-2 program stream (MPEG-2 video, MPEG audio
// Layer-2), on FFmpeg's libraries through platform/media's owners.
#pragma once

#include "platform/win/hresult.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pel::hw {

class CHwMpegEncoder {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;

  CHwMpegEncoder();
  ~CHwMpegEncoder();
  CHwMpegEncoder(const CHwMpegEncoder&) = delete;
  CHwMpegEncoder& operator=(const CHwMpegEncoder&) = delete;

  // Sets up a new stream of pictures of the given size at 29.97 frames a second.
  HRESULT Open(int width, int height);
  // Encodes picture `frame` (YUY2, width * 2 bytes a row) and the interleaved stereo PCM
  // that goes with it. The stream goes out a group of pictures at a time, each a whole
  // program stream: when one is complete its bytes are appended to *out.
  HRESULT Encode(const std::uint8_t* yuy2, std::int64_t frame, const std::int16_t* pcm, size_t pcmFrames,
                 std::vector<std::uint8_t>* out);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pel::hw
