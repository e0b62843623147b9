// The audio renderer "Default DirectSound Device": PCM on the clock to the ALSA device.
#include "platform/dshow/system_filter_makers.h"
#include "platform/dshow/alsa_output.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/system_filters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The factor of a level in hundredths of a decibel (0 = unchanged); the bottom of the
// range, -10000, is silence.
double GainOf(LONG hundredthsDb) {
  if (hundredthsDb <= -10000) return 0.0;
  return std::pow(10.0, static_cast<double>(hundredthsDb) / 2000.0);
}

// One sample of the format, as a signed value, and back (saturating).
std::int32_t ReadSample(const BYTE* p, int bytes) {
  switch (bytes) {
    case 1: return static_cast<std::int32_t>(p[0]) - 128;
    case 2: return static_cast<std::int16_t>(p[0] | (p[1] << 8));
    case 3: return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                             (static_cast<std::uint32_t>(p[1]) << 16) |
                                             (static_cast<std::uint32_t>(p[2]) << 24)) >> 8;
    default: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}
void WriteSample(BYTE* p, int bytes, double value) {
  const double top = std::ldexp(1.0, bytes * 8 - 1);
  const double v = std::clamp(std::nearbyint(value), -top, top - 1);
  const auto s = static_cast<std::int64_t>(v);
  switch (bytes) {
    case 1: p[0] = static_cast<BYTE>(s + 128); break;
    case 2:
    case 3:
    case 4:
      for (int i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>((static_cast<std::uint64_t>(s) >> (8 * i)) & 0xFF);
      break;
  }
}

// Takes PCM and renders it on the clock to the ALSA device; where no sound device can be
// opened the samples are timed and counted, then discarded. The volume scales every
// channel; the balance attenuates the right channel (below 0) or the left one (above 0)
// of a stereo or wider stream, and leaves a mono one alone.
class CAudioRenderer final : public CBaseRenderer, public IBasicAudio, public IAMAudioRendererStats {
 public:
  explicit CAudioRenderer(HRESULT* hr) : CBaseRenderer(CLSID_DSoundRender, "Default DirectSound Device", nullptr, hr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IBasicAudio::kIid) return GetInterface(static_cast<IBasicAudio*>(this), object);
    if (iid == IAMAudioRendererStats::kIid) return GetInterface(static_cast<IAMAudioRendererStats*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat)
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX w;
    std::memcpy(&w, mt->pbFormat, sizeof w);
    const bool bitsOk = w.wBitsPerSample == 8 || w.wBitsPerSample == 16 || w.wBitsPerSample == 24 ||
                        w.wBitsPerSample == 32;
    if (w.nChannels < 1 || w.nChannels > 8 || !bitsOk || w.nSamplesPerSec < 1000 || w.nSamplesPerSec > 384000 ||
        w.nBlockAlign != w.nChannels * (w.wBitsPerSample / 8))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT SetMediaType(const CMediaType* mt) override {
    std::memcpy(&format_, mt->pbFormat, sizeof format_);
    return S_OK;
  }
  HRESULT OnStartStreaming() override {
    out_.Open(format_);
    return S_OK;
  }
  HRESULT OnStopStreaming() override {
    out_.Close();
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    const LONG n = s->GetActualDataLength();
    if (n <= 0) return S_OK;
    bytes_ += static_cast<DWORD>(n);
    BYTE* data = nullptr;
    if (!out_.IsOpen() || FAILED(s->GetPointer(&data))) return S_OK;
    const BYTE* pcm = Leveled(data, static_cast<std::size_t>(n));
    deviceBytes_ += static_cast<DWORD>(out_.Write(pcm, static_cast<std::size_t>(n)));
    return S_OK;
  }
  // IBasicAudio: hundredths of a decibel.
  HRESULT put_Volume(LONG v) override {
    if (v < -10000 || v > 0) return E_INVALIDARG;
    volume_ = v;
    return S_OK;
  }
  HRESULT get_Volume(LONG* v) override {
    if (!v) return E_POINTER;
    *v = volume_;
    return S_OK;
  }
  HRESULT put_Balance(LONG b) override {
    if (b < -10000 || b > 10000) return E_INVALIDARG;
    balance_ = b;
    return S_OK;
  }
  HRESULT get_Balance(LONG* b) override {
    if (!b) return E_POINTER;
    *b = balance_;
    return S_OK;
  }
  // Param 0: bytes rendered, and (second value) bytes the sound device took.
  HRESULT GetStatParam(DWORD param, DWORD* p1, DWORD* p2) override {
    if (!p1) return E_POINTER;
    if (param != 0) return E_INVALIDARG;
    *p1 = bytes_;
    if (p2) *p2 = deviceBytes_;
    return S_OK;
  }

 private:
  // The samples at the volume and balance set now: the buffer itself when both leave the
  // sound unchanged, else a copy scaled in the renderer's own scratch (the sample may be
  // shared with other readers and stays as it came).
  const BYTE* Leveled(const BYTE* data, std::size_t n) {
    const LONG volume = volume_.load(), balance = balance_.load();
    const int channels = format_.nChannels, bytes = format_.wBitsPerSample / 8;
    const bool stereo = channels >= 2;
    if (volume == 0 && (balance == 0 || !stereo)) return data;
    const double gain = GainOf(volume);
    const double left = gain * (stereo && balance > 0 ? GainOf(-balance) : 1.0);
    const double right = gain * (stereo && balance < 0 ? GainOf(balance) : 1.0);
    scratch_.resize(n);
    const std::size_t frame = format_.nBlockAlign, frames = n / frame;
    for (std::size_t f = 0; f < frames; ++f) {
      for (int c = 0; c < channels; ++c) {
        const std::size_t at = f * frame + static_cast<std::size_t>(c * bytes);
        const double factor = c == 0 ? left : c == 1 ? right : gain;
        WriteSample(&scratch_[at], bytes, ReadSample(data + at, bytes) * factor);
      }
    }
    std::memcpy(scratch_.data() + frames * frame, data + frames * frame, n - frames * frame);
    return scratch_.data();
  }

  std::atomic<LONG> volume_{0};
  std::atomic<LONG> balance_{0};
  std::atomic<DWORD> bytes_{0};
  std::atomic<DWORD> deviceBytes_{0};
  WAVEFORMATEX format_{};
  std::vector<BYTE> scratch_;
  pel::CAlsaOutput out_;
};

}  // namespace

CUnknown* pel::sysfilters::NewAudioRenderer(IUnknown*, HRESULT* hr) { return Made(new CAudioRenderer(hr), hr); }
