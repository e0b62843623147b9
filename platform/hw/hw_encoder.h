// The MPEG encoder chip of the hardware-encoder cards: takes the test card's YUY2 pictures
// and the tone's 16-bit PCM and makes an MPEG program stream (MPEG-1 or MPEG-2 video with
// MPEG audio Layer-2) or a video elementary stream (MPEG-1, MPEG-2 or MPEG-4 video), on
// FFmpeg's libraries through platform/media's owners.
#pragma once

#include "platform/win/hresult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pel::hw {

// DivX is MPEG-4 video under its own four-character code.
enum class EncodedVideo { Mpeg2, Mpeg1, Mpeg4, DivX };
inline bool IsMpeg4(EncodedVideo v) { return v == EncodedVideo::Mpeg4 || v == EncodedVideo::DivX; }
enum class EncodedOutput { ProgramStream, VideoElementary };

// What the card's driver (or the pin's format) programmed the encoder to make.
struct EncoderSettings {
  int width = 720, height = 480;
  int rateNum = 30000, rateDen = 1001;  // frames a second as a fraction
  int videoKbps = 6000;
  int peakKbps = 0;  // 0: one and a half times the video bit rate
  bool vbr = false;
  int audioKbps = 224;
  int audioRate = 48000;
  int gop = 15;
  bool closedGop = false;
  EncodedVideo video = EncodedVideo::Mpeg2;
  // A program stream's groups filled with padding packets up to the video and sound bit
  // rates (a constant-rate stream).
  bool padToBitrate = false;

  // The start of picture n in 100-ns units, and of the sound frame that goes with it.
  std::int64_t FrameStart(std::int64_t n) const { return n * 10'000'000 * rateDen / rateNum; }
  std::int64_t FrameTime() const { return FrameStart(1); }
  std::int64_t SoundFrame(std::int64_t picture) const {
    return picture * static_cast<std::int64_t>(audioRate) * rateDen / rateNum;
  }
  bool operator==(const EncoderSettings&) const = default;
};

// The Layer-2 bit rates (kbit/s) the encoder makes at 32, 44.1 and 48 kHz.
inline constexpr int kLayer2Kbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// S_OK when the encoder can make the settings for that output; else E_INVALIDARG and
// *why says what it cannot make. A sound bit rate between two of the table's is taken up
// to the next one (in *fixed, which is the settings as the encoder will run them).
HRESULT CheckEncoderSettings(const EncoderSettings& settings, EncodedOutput output, EncoderSettings* fixed,
                             std::string* why);

// One coded picture of an elementary stream as Encode hands it out: where its bytes begin
// in the output, the number of the picture it shows (its presentation order) and whether
// it is decoded before it is shown (an I or P picture of a stream with B pictures).
struct EncodedPicture {
  size_t offset = 0;
  std::int64_t shows = 0;
  bool decodesEarly = false;
};

class CHwMpegEncoder {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;

  CHwMpegEncoder();
  ~CHwMpegEncoder();
  CHwMpegEncoder(const CHwMpegEncoder&) = delete;
  CHwMpegEncoder& operator=(const CHwMpegEncoder&) = delete;

  // Sets up a new MPEG-2 program stream of pictures of the given size at 29.97 frames a
  // second.
  HRESULT Open(int width, int height);
  // Sets up a new stream as the settings say (checked with CheckEncoderSettings).
  HRESULT Open(const EncoderSettings& settings, EncodedOutput output);
  // Encodes picture `frame` (YUY2, width * 2 bytes a row) and the interleaved stereo PCM
  // that goes with it (none for an elementary stream). A program stream goes out a group
  // of pictures at a time, each a whole program stream: when one is complete its bytes
  // are appended to *out (at most one group a call). An elementary stream goes out a coded picture at a time.
  // An elementary stream's pictures are also listed in *pictures when given (offsets in
  // *out).
  HRESULT Encode(const std::uint8_t* yuy2, std::int64_t frame, const std::int16_t* pcm, size_t pcmFrames,
                 std::vector<std::uint8_t>* out, std::vector<EncodedPicture>* pictures = nullptr);
  // Ends the stream: the pictures the encoder still holds are coded and appended to *out
  // (a program stream's last group whole, with its sound up to the last whole audio
  // frame). Encode is not called after it.
  HRESULT Finish(std::vector<std::uint8_t>* out, std::vector<EncodedPicture>* pictures = nullptr);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pel::hw
