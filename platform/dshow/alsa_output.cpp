#include "platform/dshow/alsa_output.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace pel {
namespace {

// ALSA reports a missing card on stderr by default; a machine without sound is normal here.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_format_t FormatOf(const WAVEFORMATEX& w) {
  switch (w.wBitsPerSample) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

}  // namespace

std::string AudioDeviceName() {
  const char* name = std::getenv("PELORIN_AUDIO_DEVICE");
  return name && *name ? name : "default";
}

CAlsaOutput::~CAlsaOutput() { Close(); }

bool CAlsaOutput::Open(const WAVEFORMATEX& format) {
  Close();
  const snd_pcm_format_t f = FormatOf(format);
  if (f == SND_PCM_FORMAT_UNKNOWN || format.nChannels == 0 || format.nBlockAlign == 0) return false;
  snd_lib_error_set_handler(&QuietAlsaErrors);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, AudioDeviceName().c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  // Resampling allowed, a fifth of a second of latency.
  if (snd_pcm_set_params(pcm, f, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels, format.nSamplesPerSec, 1,
                         200000) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  pcm_ = pcm;
  frameBytes_ = format.nBlockAlign;
  return true;
}

void CAlsaOutput::Close() {
  if (!pcm_) return;
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
  pcm_ = nullptr;
}

std::size_t CAlsaOutput::Write(const void* data, std::size_t bytes) {
  if (!pcm_ || !data || frameBytes_ == 0) return 0;
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  const auto* p = static_cast<const unsigned char*>(data);
  snd_pcm_uframes_t frames = bytes / frameBytes_;
  std::size_t taken = 0;
  for (int attempt = 0; frames > 0 && attempt < 4; ++attempt) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, frames);
    if (n == -EAGAIN) break;  // no room now: drop the rest
    if (n < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) break;  // an underrun restarts the device
      continue;
    }
    taken += static_cast<std::size_t>(n) * frameBytes_;
    p += static_cast<std::size_t>(n) * frameBytes_;
    frames -= static_cast<snd_pcm_uframes_t>(n);
  }
  return taken;
}

}  // namespace pel
