// Sound out through ALSA for the audio renderer.
//
// The device is PELORIN_AUDIO_DEVICE, or "default" when that is not set. A machine with
// no sound device leaves the output closed, and the renderer then discards what it is
// given, as it would with no sound card.
#pragma once

#include "platform/dshow/media_types.h"

#include <cstddef>
#include <string>

namespace pel {

std::string AudioDeviceName();

class CAlsaOutput {
 public:
  CAlsaOutput() = default;
  ~CAlsaOutput();
  CAlsaOutput(const CAlsaOutput&) = delete;
  CAlsaOutput& operator=(const CAlsaOutput&) = delete;

  // Opens the device for integer PCM of this format; false when it cannot be had.
  bool Open(const WAVEFORMATEX& format);
  void Close();
  bool IsOpen() const { return pcm_ != nullptr; }

  // Hands whole frames to the device without waiting for room: what does not fit now is
  // dropped, so a stalled device never holds up the stream. Returns the bytes taken.
  std::size_t Write(const void* data, std::size_t bytes);

 private:
  void* pcm_ = nullptr;  // snd_pcm_t
  std::size_t frameBytes_ = 0;
};

}  // namespace pel
