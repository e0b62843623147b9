// The audio renderer "Default DirectSound Device": PCM on the clock to the ALSA device.
#include "platform/dshow/system_filter_makers.h"
#include "platform/dshow/alsa_output.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/system_filters.h"

#include <atomic>
#include <cstring>

namespace {

// Takes PCM and renders it on the clock to the ALSA device; where no sound device can be
// opened the samples are timed and counted, then discarded.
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
    if (out_.IsOpen() && SUCCEEDED(s->GetPointer(&data))) deviceBytes_ += static_cast<DWORD>(out_.Write(data, n));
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
  std::atomic<LONG> volume_{0};
  std::atomic<LONG> balance_{0};
  std::atomic<DWORD> bytes_{0};
  std::atomic<DWORD> deviceBytes_{0};
  WAVEFORMATEX format_{};
  pel::CAlsaOutput out_;
};

}  // namespace

CUnknown* pel::sysfilters::NewAudioRenderer(IUnknown*, HRESULT* hr) { return Made(new CAudioRenderer(hr), hr); }
