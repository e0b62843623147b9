#include "platform/hw/sim_filters.h"

#include "platform/dshow/source.h"
#include "platform/hw/encoded_stream.h"
#include "platform/hw/live_stream.h"
#include "platform/hw/px_vendor.h"
#include "platform/hw/sim_encoder.h"
#include "platform/hw/sim_driver.h"
#include "platform/hw/test_card.h"
#include "platform/win/trace.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {
namespace {

std::u16string Wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

HRESULT SupportGetSet(DWORD* support) {
  if (!support) return E_POINTER;
  *support = 1 | 2;  // KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET
  return S_OK;
}

// A filter of fixed analog pins on one card.
class CAnalogFilter : public CBaseFilter {
 public:
  CAnalogFilter(const char* name, REFCLSID clsid, std::shared_ptr<CSimCard> card)
      : CBaseFilter(name, nullptr, &lock_, clsid), card_(std::move(card)) {}
  ~CAnalogFilter() override {
    for (CAnalogPin* p : pins_) delete p;
  }
  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int n) override { return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)] : nullptr; }
  CAnalogPin* Pin(int n) { return pins_[static_cast<size_t>(n)]; }

 protected:
  void AddPin(const WCHAR* name, PIN_DIRECTION dir, const GUID& major) {
    HRESULT hr = S_OK;
    pins_.push_back(new CAnalogPin(this, &lock_, &hr, name, dir, major));
  }
  CCritSec lock_;
  std::vector<CAnalogPin*> pins_;
  std::shared_ptr<CSimCard> card_;
};

// ---- TV tuner ----

class CTunerFilter final : public CAnalogFilter, public IAMTVTuner, public IKsPropertySet, public CDriverPort {
 public:
  explicit CTunerFilter(std::shared_ptr<CSimCard> card) : CAnalogFilter("sim tuner", CLSID_SimTvTuner, std::move(card)) {
    AddPin(u"Analog Video", PINDIR_OUTPUT, MEDIATYPE_AnalogVideo);
    AddPin(u"Analog Audio", PINDIR_OUTPUT, MEDIATYPE_AnalogAudio);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMTVTuner::kIid || iid == IAMTuner::kIid) return GetInterface(static_cast<IAMTVTuner*>(this), object);
    if (iid == IKsPropertySet::kIid) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    if (iid == ISimCardDriver::kIid) return GetInterface(static_cast<ISimCardDriver*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  CSimCard& Card() override { return *card_; }

  // IAMTuner
  HRESULT put_Channel(LONG channel, LONG, LONG) override {
    card_->CountChannelPut();
    const HRESULT hr = card_->PutChannel(channel);
    PEL_TRACE(hw, "tuner of card %d: put_Channel(%ld) -> %#x", card_->Number(), static_cast<long>(channel),
              static_cast<unsigned>(hr));
    return hr;
  }
  HRESULT get_Channel(LONG* channel, LONG* video, LONG* audio) override {
    if (!channel || !video || !audio) return E_POINTER;
    *channel = card_->Channel();
    *video = *audio = AMTUNER_SUBCHAN_DEFAULT;
    return S_OK;
  }
  HRESULT ChannelMinMax(LONG* min, LONG* max) override {
    if (!min || !max) return E_POINTER;
    const bool fm = card_->Mode() == AMTUNER_MODE_FM_RADIO;
    *min = fm ? kMinFmChannel : kMinTvChannel;
    *max = fm ? kMaxFmChannel : kMaxTvChannel;
    return S_OK;
  }
  HRESULT put_CountryCode(LONG country) override {
    card_->PutCountry(country);
    return S_OK;
  }
  HRESULT get_CountryCode(LONG* country) override {
    if (!country) return E_POINTER;
    *country = card_->Country();
    return S_OK;
  }
  HRESULT put_TuningSpace(LONG space) override {
    space_ = space;
    return S_OK;
  }
  HRESULT get_TuningSpace(LONG* space) override {
    if (!space) return E_POINTER;
    *space = space_;
    return S_OK;
  }
  HRESULT Logon(HANDLE) override { return S_OK; }
  HRESULT Logout() override { return S_OK; }
  HRESULT SignalPresent(LONG* strength) override {
    if (!strength) return E_POINTER;
    *strength = card_->CarriesStation(card_->Channel(), card_->Mode() == AMTUNER_MODE_FM_RADIO) ? AMTUNER_SIGNALPRESENT
                                                                                               : AMTUNER_NOSIGNAL;
    return S_OK;
  }
  HRESULT put_Mode(AMTunerModeType mode) override { return card_->PutMode(mode); }
  HRESULT get_Mode(AMTunerModeType* mode) override {
    if (!mode) return E_POINTER;
    *mode = card_->Mode();
    return S_OK;
  }
  HRESULT GetAvailableModes(LONG* modes) override {
    if (!modes) return E_POINTER;
    *modes = AMTUNER_MODE_TV | AMTUNER_MODE_FM_RADIO;
    return S_OK;
  }
  HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
  HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }

  // IAMTVTuner
  HRESULT get_AvailableTVFormats(LONG* standards) override {
    if (!standards) return E_POINTER;
    *standards = AnalogVideo_NTSC_M_J;
    return S_OK;
  }
  HRESULT get_TVFormat(LONG* standard) override { return get_AvailableTVFormats(standard); }
  HRESULT AutoTune(LONG channel, LONG* found) override {
    if (!found) return E_POINTER;
    const HRESULT hr = card_->PutChannel(channel);
    *found = SUCCEEDED(hr) && card_->CarriesStation(channel, card_->Mode() == AMTUNER_MODE_FM_RADIO) ? 1 : 0;
    return hr;
  }
  HRESULT StoreAutoTune() override { return S_OK; }
  HRESULT get_NumInputConnections(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT put_InputType(LONG index, TunerInputType type) override {
    if (index != 0) return E_INVALIDARG;
    if (type != TunerInputCable && type != TunerInputAntenna) return E_INVALIDARG;
    card_->PutInputType(type);
    return S_OK;
  }
  HRESULT get_InputType(LONG index, TunerInputType* type) override {
    if (!type) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    *type = card_->InputType();
    return S_OK;
  }
  HRESULT put_ConnectInput(LONG index) override { return index == 0 ? S_OK : E_INVALIDARG; }
  HRESULT get_ConnectInput(LONG* index) override {
    if (!index) return E_POINTER;
    *index = 0;
    return S_OK;
  }
  HRESULT get_VideoFrequency(LONG* frequency) override {
    if (!frequency) return E_POINTER;
    *frequency = CurrentFrequency();
    return S_OK;
  }
  HRESULT get_AudioFrequency(LONG* frequency) override {
    if (!frequency) return E_POINTER;
    const LONG f = CurrentFrequency();
    *frequency = card_->Mode() == AMTUNER_MODE_FM_RADIO || f == 0 ? f : f + 4'500'000;
    return S_OK;
  }

  // IKsPropertySet: the frequency exchange of the tuner property set.
  HRESULT Set(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length) override {
    if (set != PROPSETID_TUNER) return E_PROP_SET_UNSUPPORTED;
    if (id != KSPROPERTY_TUNER_FREQUENCY) return E_PROP_ID_UNSUPPORTED;
    if (!data) return E_POINTER;
    if (length < sizeof(KSPROPERTY_TUNER_FREQUENCY_S)) return E_INVALIDARG;
    KSPROPERTY_TUNER_FREQUENCY_S s;
    std::memcpy(&s, data, sizeof s);
    const LONG hz = static_cast<LONG>(s.Frequency);
    const HRESULT hr = card_->TuneFrequency(hz);
    if (FAILED(hr)) PEL_TRACE(hw, "tuner of card %d: no channel on %ld Hz", card_->Number(), static_cast<long>(hz));
    return hr;
  }
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override {
    if (set != PROPSETID_TUNER) return E_PROP_SET_UNSUPPORTED;
    if (id != KSPROPERTY_TUNER_FREQUENCY) return E_PROP_ID_UNSUPPORTED;
    if (!data || !returned) return E_POINTER;
    if (length < sizeof(KSPROPERTY_TUNER_FREQUENCY_S)) return E_INVALIDARG;
    KSPROPERTY_TUNER_FREQUENCY_S s{};
    s.Property = KSPROPERTY{PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_GET};
    s.Frequency = static_cast<ULONG>(CurrentFrequency());
    s.Channel = static_cast<ULONG>(card_->Channel());
    s.Country = static_cast<ULONG>(card_->Country());
    s.VideoSubChannel = s.AudioSubChannel = static_cast<ULONG>(-1);
    std::memcpy(data, &s, sizeof s);
    *returned = sizeof s;
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != PROPSETID_TUNER) return E_PROP_SET_UNSUPPORTED;
    if (id != KSPROPERTY_TUNER_FREQUENCY) return E_PROP_ID_UNSUPPORTED;
    return SupportGetSet(support);
  }

 private:
  LONG CurrentFrequency() {
    const LONG ch = card_->Channel();
    return card_->Mode() == AMTUNER_MODE_FM_RADIO ? ch * 10'000 : TvVideoFrequency(ch);
  }
  LONG space_ = 0;
};

// ---- TV audio ----

class CTvAudioFilter final : public CAnalogFilter, public IAMTVAudio {
 public:
  explicit CTvAudioFilter(std::shared_ptr<CSimCard> card)
      : CAnalogFilter("sim TV audio", CLSID_SimTvAudio, std::move(card)) {
    AddPin(u"TVAudio In", PINDIR_INPUT, MEDIATYPE_AnalogAudio);
    AddPin(u"TVAudio Out", PINDIR_OUTPUT, MEDIATYPE_AnalogAudio);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMTVAudio::kIid) return GetInterface(static_cast<IAMTVAudio*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  static constexpr LONG kAllModes = AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO | AMTVAUDIO_MODE_LANG_A |
                                    AMTVAUDIO_MODE_LANG_B | AMTVAUDIO_MODE_LANG_C;
  HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) override {
    if (!modes) return E_POINTER;
    *modes = kAllModes;
    return S_OK;
  }
  // A station broadcasts mono and stereo; no signal leaves mono.
  HRESULT GetAvailableTVAudioModes(LONG* modes) override {
    if (!modes) return E_POINTER;
    *modes = card_->Current().present ? AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO : AMTVAUDIO_MODE_MONO;
    return S_OK;
  }
  HRESULT get_TVAudioMode(LONG* mode) override {
    if (!mode) return E_POINTER;
    *mode = card_->TvAudioMode();
    return S_OK;
  }
  HRESULT put_TVAudioMode(LONG mode) override {
    if (mode == 0 || (mode & ~kAllModes) != 0) return E_INVALIDARG;
    card_->PutTvAudioMode(mode);
    return S_OK;
  }
  HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
  HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }
};

// ---- Crossbar ----

class CCrossbarFilter final : public CAnalogFilter, public IAMCrossbar {
 public:
  explicit CCrossbarFilter(std::shared_ptr<CSimCard> card)
      : CAnalogFilter("sim crossbar", CLSID_SimCrossbar, std::move(card)) {
    AddPin(u"0: Video Tuner In", PINDIR_INPUT, MEDIATYPE_AnalogVideo);
    AddPin(u"1: Video Composite In", PINDIR_INPUT, MEDIATYPE_AnalogVideo);
    AddPin(u"2: Video SVideo In", PINDIR_INPUT, MEDIATYPE_AnalogVideo);
    AddPin(u"3: Audio Tuner In", PINDIR_INPUT, MEDIATYPE_AnalogAudio);
    AddPin(u"4: Audio Line In", PINDIR_INPUT, MEDIATYPE_AnalogAudio);
    AddPin(u"5: Audio Line In", PINDIR_INPUT, MEDIATYPE_AnalogAudio);
    AddPin(u"0: Video Decoder Out", PINDIR_OUTPUT, MEDIATYPE_AnalogVideo);
    AddPin(u"1: Audio Decoder Out", PINDIR_OUTPUT, MEDIATYPE_AnalogAudio);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMCrossbar::kIid) return GetInterface(static_cast<IAMCrossbar*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (!outputs || !inputs) return E_POINTER;
    *outputs = kCrossbarOutputs;
    *inputs = kCrossbarInputs;
    return S_OK;
  }
  HRESULT CanRoute(LONG output, LONG input) override {
    if (output < 0 || output >= kCrossbarOutputs || input < 0 || input >= kCrossbarInputs) return E_INVALIDARG;
    return (output == 0) == (input < 3) ? S_OK : S_FALSE;
  }
  HRESULT Route(LONG output, LONG input) override {
    const HRESULT hr = card_->Route(output, input);
    PEL_TRACE(hw, "crossbar of card %d: Route(%ld, %ld) -> %#x", card_->Number(), static_cast<long>(output),
              static_cast<long>(input), static_cast<unsigned>(hr));
    return hr == S_FALSE ? E_INVALIDARG : hr;
  }
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override {
    if (!input) return E_POINTER;
    if (output < 0 || output >= kCrossbarOutputs) return E_INVALIDARG;
    *input = card_->RoutedTo(output);
    return S_OK;
  }
  // Video inputs 0-2 pair with audio inputs 3-5; the two outputs with each other.
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
    if (!related || !type) return E_POINTER;
    if (isInput) {
      if (index < 0 || index >= kCrossbarInputs) return E_INVALIDARG;
      *related = index < 3 ? index + 3 : index - 3;
      *type = kCrossbarInputTypes[index];
    } else {
      if (index < 0 || index >= kCrossbarOutputs) return E_INVALIDARG;
      *related = 1 - index;
      *type = kCrossbarOutputTypes[index];
    }
    return S_OK;
  }
};

// ---- Capture filter ----

// Video: YUY2 test card, 29.97 frames a second unless the format asks for a slower rate.
class CVideoStream final : public CLiveStream {
 public:
  CVideoStream(HRESULT* hr, CSource* f, const WCHAR* name, std::shared_ptr<CSimCard> card)
      : CLiveStream("sim video", hr, f, name, std::move(card)) {
    format_ = MakeFormat(720, 480, kNtscFrameTime);
  }

  static CMediaType MakeFormat(LONG width, LONG height, REFERENCE_TIME frameTime) {
    return Yuy2Format(width, height, frameTime);
  }

  // The sizes the card offers, largest first.
  static constexpr CapsSize kSizes[] = {{720, 480}, {640, 480}, {352, 240}, {320, 240}};

  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(std::size(kSizes));
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override {
    if (!mt || !caps) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (index >= static_cast<int>(std::size(kSizes))) return S_FALSE;
    const CapsSize s = kSizes[index];
    CMediaType t = MakeFormat(s.cx, s.cy, kNtscFrameTime);
    *mt = CreateMediaType(&t);
    if (!*mt) return E_OUTOFMEMORY;
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    c.VideoStandard = AnalogVideo_NTSC_M_J;
    c.InputSize = CapsSize{720, 480};
    c.MinCroppingSize = c.MaxCroppingSize = s;
    c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
    c.MinOutputSize = CapsSize{160, 120};
    c.MaxOutputSize = CapsSize{720, 480};
    c.OutputGranularityX = 8;
    c.OutputGranularityY = 2;
    c.MinFrameInterval = kNtscFrameTime;
    c.MaxFrameInterval = 10'000'000;
    c.MinBitsPerSecond = static_cast<LONG>(160 * 120 * 16 * 1);
    c.MaxBitsPerSecond = static_cast<LONG>(720LL * 480 * 16 * 30);
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(format_.Format());
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 4),
                              std::max<LONG>(req->cbBuffer, static_cast<LONG>(vih->bmiHeader.biSizeImage)), 1, 0};
    ALLOCATOR_PROPERTIES got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cbBuffer >= static_cast<LONG>(vih->bmiHeader.biSizeImage) ? S_OK : E_FAIL;
  }

 protected:
  HRESULT AcceptFormat(CMediaType& mt) override {
    if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt.formattype != FORMAT_VideoInfo || !mt.Format() || mt.FormatLength() < sizeof(VIDEOINFOHEADER))
      return VFW_E_TYPE_NOT_ACCEPTED;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.Format(), sizeof vih);
    const LONG w = vih.bmiHeader.biWidth, h = std::abs(vih.bmiHeader.biHeight);
    if (w < 160 || w > 720 || w % 8 != 0 || h < 120 || h > 480 || h % 2 != 0) return VFW_E_TYPE_NOT_ACCEPTED;
    if (vih.bmiHeader.biBitCount != 16) return VFW_E_TYPE_NOT_ACCEPTED;
    REFERENCE_TIME ft = vih.AvgTimePerFrame;
    if (ft == 0 || (ft >= 333'000 && ft <= 334'000)) ft = kNtscFrameTime;
    if (ft < kNtscFrameTime || ft > 10'000'000) return VFW_E_TYPE_NOT_ACCEPTED;
    mt = MakeFormat(w, h, ft);
    return S_OK;
  }
  REFERENCE_TIME BufferStart(std::int64_t n) override {
    const REFERENCE_TIME ft = FrameTime();
    return ft == kNtscFrameTime ? NtscFrameStart(n) : n * ft;
  }
  HRESULT Fill(IMediaSample* sample, const CSimCard::Signal& signal, std::int64_t n) override {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(format_.Format());
    const int w = vih->bmiHeader.biWidth, h = std::abs(vih->bmiHeader.biHeight);
    if (!card_picture_ || card_picture_->Width() != w || card_picture_->Height() != h)
      card_picture_ = std::make_unique<CTestCard>(w, h);
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || sample->GetSize() < w * h * 2) return E_UNEXPECTED;
    card_picture_->Draw(p, w * 2, signal, n);
    sample->SetActualDataLength(w * h * 2);
    return S_OK;
  }

 private:
  REFERENCE_TIME FrameTime() const {
    return reinterpret_cast<const VIDEOINFOHEADER*>(format_.Format())->AvgTimePerFrame;
  }
  std::unique_ptr<CTestCard> card_picture_;
};

// Audio: PCM, the tone of the tuned channel in 40 ms buffers.
class CAudioStream final : public CLiveStream {
 public:
  static constexpr REFERENCE_TIME kBufferTime = 400'000;

  CAudioStream(HRESULT* hr, CSource* f, const WCHAR* name, std::shared_ptr<CSimCard> card)
      : CLiveStream("sim audio", hr, f, name, std::move(card)) {
    format_ = MakeFormat(48000, 2, 16);
  }
  static CMediaType MakeFormat(DWORD rate, WORD channels, WORD bits) {
    CMediaType mt(MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    w->wFormatTag = WAVE_FORMAT_PCM;
    w->nChannels = channels;
    w->nSamplesPerSec = rate;
    w->wBitsPerSample = bits;
    w->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w->nAvgBytesPerSec = rate * w->nBlockAlign;
    w->cbSize = 0;
    mt.SetSampleSize(w->nBlockAlign);
    return mt;
  }

  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = 1;
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override {
    if (!mt || !caps) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return S_FALSE;
    CMediaType t = MakeFormat(48000, 2, 16);
    *mt = CreateMediaType(&t);
    if (!*mt) return E_OUTOFMEMORY;
    AUDIO_STREAM_CONFIG_CAPS c{FORMAT_WaveFormatEx, 1, 2, 1, 8, 16, 8, 8000, 48000, 1};
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    const LONG bytes = static_cast<LONG>(FramesIn(0) + 1) * Wave().nBlockAlign;
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 8), std::max(req->cbBuffer, bytes), 1, 0}, got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cbBuffer >= bytes ? S_OK : E_FAIL;
  }

 protected:
  HRESULT AcceptFormat(CMediaType& mt) override {
    if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mt.formattype != FORMAT_WaveFormatEx || !mt.Format() || mt.FormatLength() < sizeof(WAVEFORMATEX))
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX w;
    std::memcpy(&w, mt.Format(), sizeof w);
    if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels < 1 || w.nChannels > 2) return VFW_E_TYPE_NOT_ACCEPTED;
    if ((w.wBitsPerSample != 8 && w.wBitsPerSample != 16) || w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 48000)
      return VFW_E_TYPE_NOT_ACCEPTED;
    mt = MakeFormat(w.nSamplesPerSec, w.nChannels, w.wBitsPerSample);
    return S_OK;
  }
  // Buffers are 40 ms; buffer n starts at frame n * rate / 25.
  REFERENCE_TIME BufferStart(std::int64_t n) override { return n * kBufferTime; }
  std::int64_t FirstFrame(std::int64_t n) const { return n * Wave().nSamplesPerSec / 25; }
  std::int64_t FramesIn(std::int64_t n) const { return FirstFrame(n + 1) - FirstFrame(n); }

  HRESULT Fill(IMediaSample* sample, const CSimCard::Signal& s, std::int64_t n) override {
    const WAVEFORMATEX& w = Wave();
    const std::int64_t frames = FramesIn(n), first = FirstFrame(n);
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || sample->GetSize() < frames * w.nBlockAlign) return E_UNEXPECTED;
    MakeTone(s, first, frames, w.nSamplesPerSec, w.nChannels, w.wBitsPerSample, p);
    sample->SetActualDataLength(static_cast<LONG>(frames * w.nBlockAlign));
    return S_OK;
  }

 private:
  const WAVEFORMATEX& Wave() const { return *reinterpret_cast<const WAVEFORMATEX*>(format_.Format()); }
};

// The output pins of a capture filter, in order: video capture, audio capture, the
// hardware-encoder models' "MPEG Stream", then a preview pin (the 1700TV's is its
// encoder's MPEG video, the mini's its uncompressed picture), and on the models with a
// separate encoder a preview pin, a VBI pin (M111, PX-TV432P) and the bus to the encoder at its fixed index
// (EncoderFeedPin). The PX-TV402U's encoder is in the capture filter: its capture and
// preview pins deliver the encoded video, and its sound pin is of the audio category.
class CSimCaptureFilter final : public CSource, public IAMVideoProcAmp, public IAMAnalogVideoDecoder,
                                public IAMFilterMiscFlags, public CDriverPort, public ISimCardAccess,
                                public ILiveSourceEnd, public CPx402uEncoder, public CPxVideoProcessing {
 public:
  explicit CSimCaptureFilter(std::shared_ptr<CSimCard> card)
      : CSource("sim capture", nullptr, CLSID_SimCaptureFilter), card_(std::move(card)) {
    HRESULT hr = S_OK;
    const std::string_view key = card_->Model().key;
    const bool raw1000 = key == "1000TV";
    px402_ = key == "PX-TV402U";
    px432_ = key == "PX-TV432P";
    // The PX-TV402U's and the 1700TV's capture pins carry their encoder's video.
    if (px402_ || key == "1700TV")
      video_ = new CEncodedStream(&hr, this, u"Video Capture", card_, EncodedOutput::VideoElementary);
    else
      video_ = new CVideoStream(&hr, this, raw1000 ? u"Video IYUV" : u"Video Capture", card_);
    audio_ = new CAudioStream(&hr, this, raw1000 ? u"Audio PCM" : u"Audio Capture", card_);
    if (px402_) audio_->SetCategory(KSCATEGORY_AUDIO);
    // The 1000TV names its encoded pin as its raw ones, by what it carries.
    if (card_->Model().hardwareEncoder)
      stream_ = new CEncodedStream(&hr, this, raw1000 ? u"Video/Muxed Out" : u"MPEG Stream", card_,
                                   EncodedOutput::ProgramStream);
    const int feed = EncoderFeedPin(card_->Model());
    // The 1700TV's preview is its encoder's MPEG video, which the device decodes itself.
    if (key == "1700TV") {
      auto* preview = new CEncodedStream(&hr, this, u"Video Preview", card_, EncodedOutput::VideoElementary);
      preview->SetCategory(PIN_CATEGORY_PREVIEW);
    }
    // The mini's preview pin: the same uncompressed picture as its capture pin.
    if (key == "mini") {
      auto* preview = new CVideoStream(&hr, this, u"Video Preview", card_);
      preview->SetCategory(PIN_CATEGORY_PREVIEW);
    }
    if (px402_ || feed >= 0) {
      CLiveStream* preview = nullptr;
      if (px402_)
        preview = new CEncodedStream(&hr, this, u"Video Preview", card_, EncodedOutput::VideoElementary);
      else
        preview = new CVideoStream(&hr, this, u"Video Preview", card_);
      preview->SetCategory(PIN_CATEGORY_PREVIEW);
    }
    if (feed >= 0) {
      while (CSource::GetPinCount() + static_cast<int>(quiet_.size()) < feed)
        quiet_.push_back(std::make_unique<CQuietPin>(this, &m_cStateLock, &hr, u"VBI", PINDIR_OUTPUT, MEDIATYPE_VBI,
                                                     PIN_CATEGORY_VBI));
      quiet_.push_back(std::make_unique<CQuietPin>(this, &m_cStateLock, &hr, u"Encoder Out", PINDIR_OUTPUT,
                                                   MEDIATYPE_SimCardBus, PIN_CATEGORY_CAPTURE));
    }
    if (card_->Model().tuner) {
      analog_.push_back(new CAnalogPin(this, &m_cStateLock, &hr, u"Analog Video In", PINDIR_INPUT, MEDIATYPE_AnalogVideo));
      analog_.push_back(new CAnalogPin(this, &m_cStateLock, &hr, u"Analog Audio In", PINDIR_INPUT, MEDIATYPE_AnalogAudio));
    }
  }
  ~CSimCaptureFilter() override {
    for (CAnalogFilter* f : companions_) f->NonDelegatingRelease();
    for (CAnalogPin* p : analog_) delete p;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMVideoProcAmp::kIid) return GetInterface(static_cast<IAMVideoProcAmp*>(this), object);
    if (iid == IAMAnalogVideoDecoder::kIid) return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), object);
    if (iid == IAMFilterMiscFlags::kIid) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
    if (iid == ISimCardDriver::kIid) return GetInterface(static_cast<ISimCardDriver*>(this), object);
    if (iid == ISimCardAccess::kIid) return GetInterface(static_cast<ISimCardAccess*>(this), object);
    if (iid == ILiveSourceEnd::kIid) return GetInterface(static_cast<ILiveSourceEnd*>(this), object);
    if (px402_ && iid == IPxEncoderConfig::kIid) return GetInterface(static_cast<IPxEncoderConfig*>(this), object);
    if (px402_ && iid == IPxEncoderCaps::kIid) return GetInterface(static_cast<IPxEncoderCaps*>(this), object);
    if (px402_ && iid == IPxEncoderStatus::kIid) return GetInterface(static_cast<IPxEncoderStatus*>(this), object);
    if (px432_ && iid == IPxVideoProcessing::kIid) return GetInterface(static_cast<IPxVideoProcessing*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
  }
  CSimCard& Card() override { return *card_; }
  CSimCard& PxCard() override { return *card_; }
  CSimCard* SimCard() override { return card_.get(); }
  HRESULT EndStreams() override { return EndLiveStreams(this); }

  // The live pins, the quiet outputs, then the analog inputs.
  int GetPinCount() override {
    return CSource::GetPinCount() + static_cast<int>(quiet_.size() + analog_.size());
  }
  CBasePin* GetPin(int n) override {
    const int own = CSource::GetPinCount();
    if (n < own) return CSource::GetPin(n);
    n -= own;
    if (n >= 0 && n < static_cast<int>(quiet_.size())) return quiet_[static_cast<size_t>(n)].get();
    n -= static_cast<int>(quiet_.size());
    return n >= 0 && n < static_cast<int>(analog_.size()) ? analog_[static_cast<size_t>(n)] : nullptr;
  }

  // A live source cannot deliver while paused.
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    HRESULT hr = CSource::GetState(ms, state);
    if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
    return hr;
  }

  // Joining a graph brings the card's tuner, TV audio and crossbar along, connected.
  HRESULT JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) override {
    HRESULT hr = CSource::JoinFilterGraph(graph, name);
    if (FAILED(hr) || !graph || analog_.empty()) return hr;
    if (!tuner_) {
      tuner_ = new CTunerFilter(card_);
      tvAudio_ = new CTvAudioFilter(card_);
      crossbar_ = new CCrossbarFilter(card_);
      for (CAnalogFilter* f : {static_cast<CAnalogFilter*>(tuner_), static_cast<CAnalogFilter*>(tvAudio_),
                               static_cast<CAnalogFilter*>(crossbar_)}) {
        f->NonDelegatingAddRef();
        companions_.push_back(f);
      }
    }
    const std::u16string names[] = {TunerFriendlyName(card_->Model()), TvAudioFriendlyName(card_->Model()),
                                    CrossbarFriendlyName(card_->Model())};
    for (size_t i = 0; i < companions_.size(); ++i) {
      if (companions_[i]->GetFilterGraph() == graph) continue;
      if (companions_[i]->GetFilterGraph()) continue;  // in another graph: left where it is
      HRESULT added = graph->AddFilter(companions_[i], names[i].c_str());
      if (FAILED(added)) PEL_TRACE(hw, "card %d: companion not added (%#x)", card_->Number(), static_cast<unsigned>(added));
    }
    auto link = [&](CBasePin* out, CBasePin* in) {
      if (out->IsConnected() || in->IsConnected()) return;
      if (out->Filter()->GetFilterGraph() != graph) return;
      HRESULT c = out->Connect(in, nullptr);
      if (FAILED(c)) PEL_TRACE(hw, "card %d: analog pins not connected (%#x)", card_->Number(), static_cast<unsigned>(c));
    };
    link(tuner_->Pin(0), crossbar_->Pin(0));
    link(tuner_->Pin(1), tvAudio_->Pin(0));
    link(tvAudio_->Pin(1), crossbar_->Pin(3));
    link(crossbar_->Pin(6), analog_[0]);
    link(crossbar_->Pin(7), analog_[1]);
    return hr;
  }

  // IAMVideoProcAmp
  HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    if (!min || !max || !step || !def || !caps) return E_POINTER;
    if (property < 0 || property >= static_cast<LONG>(kProcAmpRanges.size())) return E_PROP_ID_UNSUPPORTED;
    const ProcAmpRange& r = kProcAmpRanges[property];
    *min = r.min, *max = r.max, *step = r.step, *def = r.def, *caps = VideoProcAmp_Flags_Manual;
    return S_OK;
  }
  HRESULT Set(LONG property, LONG value, LONG flags) override {
    if (flags != VideoProcAmp_Flags_Manual && flags != 0) return E_INVALIDARG;
    return card_->PutProcAmp(property, value);
  }
  HRESULT Get(LONG property, LONG* value, LONG* flags) override {
    if (!flags) return E_POINTER;
    *flags = VideoProcAmp_Flags_Manual;
    return card_->GetProcAmp(property, value);
  }

  // IAMAnalogVideoDecoder
  HRESULT get_AvailableTVFormats(LONG* standards) override {
    if (!standards) return E_POINTER;
    *standards = AnalogVideo_NTSC_M_J;
    return S_OK;
  }
  HRESULT put_TVFormat(LONG standard) override { return standard == AnalogVideo_NTSC_M_J ? S_OK : E_INVALIDARG; }
  HRESULT get_TVFormat(LONG* standard) override { return get_AvailableTVFormats(standard); }
  HRESULT get_HorizontalLocked(LONG* locked) override {
    if (!locked) return E_POINTER;
    *locked = card_->Current().present ? 1 : 0;
    return S_OK;
  }
  HRESULT put_VCRHorizontalLocking(LONG locking) override {
    vcrLocking_ = locking;
    return S_OK;
  }
  HRESULT get_VCRHorizontalLocking(LONG* locking) override {
    if (!locking) return E_POINTER;
    *locking = vcrLocking_;
    return S_OK;
  }
  HRESULT get_NumberOfLines(LONG* lines) override {
    if (!lines) return E_POINTER;
    *lines = 525;
    return S_OK;
  }
  HRESULT put_OutputEnable(LONG enable) override {
    outputEnable_ = enable;
    return S_OK;
  }
  HRESULT get_OutputEnable(LONG* enable) override {
    if (!enable) return E_POINTER;
    *enable = outputEnable_;
    return S_OK;
  }

  // IAMFilterMiscFlags
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

 private:
  std::shared_ptr<CSimCard> card_;
  bool px402_ = false, px432_ = false;
  CLiveStream* video_ = nullptr;
  CAudioStream* audio_ = nullptr;
  CEncodedStream* stream_ = nullptr;  // the hardware-encoder models' program stream
  std::vector<std::unique_ptr<CQuietPin>> quiet_;
  std::vector<CAnalogPin*> analog_;
  CTunerFilter* tuner_ = nullptr;
  CTvAudioFilter* tvAudio_ = nullptr;
  CCrossbarFilter* crossbar_ = nullptr;
  std::vector<CAnalogFilter*> companions_;  // referenced
  LONG vcrLocking_ = 0, outputEnable_ = 1;
};

// The USB card's sound: a capture device of its own in the audio input category, with
// one capture-category PCM pin that carries the tuned channel's tone.
class CSimSoundFilter final : public CSource, public IAMFilterMiscFlags, public ILiveSourceEnd {
 public:
  explicit CSimSoundFilter(std::shared_ptr<CSimCard> card)
      : CSource("sim sound capture", nullptr, CLSID_SimSoundCapture), card_(std::move(card)) {
    HRESULT hr = S_OK;
    audio_ = new CAudioStream(&hr, this, u"Capture", card_);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMFilterMiscFlags::kIid) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
    if (iid == ILiveSourceEnd::kIid) return GetInterface(static_cast<ILiveSourceEnd*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT EndStreams() override { return EndLiveStreams(this); }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    HRESULT hr = CSource::GetState(ms, state);
    if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
    return hr;
  }
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

 private:
  std::shared_ptr<CSimCard> card_;
  CAudioStream* audio_ = nullptr;
};

}  // namespace

std::u16string CaptureFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " Video Capture"); }
std::u16string TunerFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " TV Tuner"); }
std::u16string CrossbarFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " Crossbar"); }
std::u16string TvAudioFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " TV Audio"); }
std::u16string SoundFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " Audio Capture"); }

HRESULT CreateCaptureFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return MakeCardFilter<CSimCaptureFilter>(std::move(card), iid, object);
}
HRESULT CreateTunerFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return MakeCardFilter<CTunerFilter>(std::move(card), iid, object);
}
HRESULT CreateCrossbarFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return MakeCardFilter<CCrossbarFilter>(std::move(card), iid, object);
}
HRESULT CreateTvAudioFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return MakeCardFilter<CTvAudioFilter>(std::move(card), iid, object);
}
HRESULT CreateSoundFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return MakeCardFilter<CSimSoundFilter>(std::move(card), iid, object);
}

}  // namespace pel::hw
