#include "platform/hw/sim_filters.h"

#include "platform/dshow/source.h"
#include "platform/hw/hw_encoder.h"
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

// A pin of the analog side between tuner, TV audio, crossbar and capture filter: it
// connects on the analog video or audio type and carries no samples.
class CAnalogPin final : public CBasePin {
 public:
  CAnalogPin(CBaseFilter* f, CCritSec* lock, HRESULT* hr, const WCHAR* name, PIN_DIRECTION dir, const GUID& major)
      : CBasePin("analog pin", f, lock, hr, name, dir), major_(major) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = CMediaType(major_);
    mt->SetFormatType(&FORMAT_None);
    return S_OK;
  }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  GUID major_;
};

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

// What the helper library reaches on a card's capture filter and tuner.
class CDriverPort : public ISimCardDriver {
 public:
  void RecordCall(const char* call) override {
    if (call) Card().RecordDriverCall(std::string(call, strnlen(call, 512)));
  }
  HRESULT TuneFrequency(LONG hz) override { return Card().TuneFrequency(hz); }
  BOOL SignalPresent() override {
    CSimCard& c = Card();
    return c.CarriesStation(c.Channel(), c.Mode() == AMTUNER_MODE_FM_RADIO) ? TRUE : FALSE;
  }
  HRESULT SetValue(const char* name, LONG value) override {
    if (!name) return E_POINTER;
    Card().SetDriverValue(std::string(name, strnlen(name, 64)), value);
    return S_OK;
  }
  HRESULT GetValue(const char* name, LONG* value) override {
    if (!name || !value) return E_POINTER;
    return Card().GetDriverValue(std::string(name, strnlen(name, 64)), value) ? S_OK : S_FALSE;
  }

 protected:
  virtual CSimCard& Card() = 0;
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

// The tone of the tuned channel from frame `first` on, `frames` frames of interleaved PCM.
// The phase follows the frame number, so a tone is continuous across buffers.
void MakeTone(const CSimCard::Signal& s, std::int64_t first, std::int64_t frames, DWORD rate, int channels, int bits,
              BYTE* p) {
  double hz = s.present ? s.toneHz : 0.0;
  if (s.present && s.tvAudioMode == AMTVAUDIO_MODE_LANG_B) hz *= 1.5;  // the second language: a fifth up
  const double step = 2.0 * M_PI * hz / rate;
  for (std::int64_t i = 0; i < frames; ++i) {
    const double v = hz > 0 ? 0.3 * std::sin(std::fmod(static_cast<double>(first + i) * step, 2.0 * M_PI)) : 0.0;
    for (int c = 0; c < channels; ++c) {
      if (bits == 16) {
        const auto x = static_cast<std::int16_t>(std::lround(v * 32767));
        std::memcpy(p, &x, 2);
        p += 2;
      } else {
        *p++ = static_cast<BYTE>(128 + std::lround(v * 127));
      }
    }
  }
}

class CSimCaptureFilter;

// Waits until the next buffer of a live stream is due on the graph clock (or, without a
// clock, on the steady clock from the first moment the filter ran). A command for the
// stream thread ends the wait.
class CLivePacer {
 public:
  void Reset() {
    started_ = false;
    ticking_ = false;
  }
  // false: a command arrived first. *due: the buffer's start in stream time.
  template <typename CheckCommand>
  bool Wait(CBaseFilter* f, REFERENCE_TIME due, CheckCommand&& command) {
    for (;;) {
      if (command()) return false;
      if (f->State() != State_Running) {
        ticking_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      REFERENCE_TIME now = 0;
      if (FAILED(f->StreamTime(&now))) now = SteadyNow();
      if (!started_) {
        origin_ = std::max<REFERENCE_TIME>(now, 0);
        started_ = true;
      }
      const REFERENCE_TIME at = origin_ + due;
      if (now >= at) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<REFERENCE_TIME>((at - now) / 10, 10'000)));
    }
  }
  REFERENCE_TIME Origin() const { return origin_; }

 private:
  REFERENCE_TIME SteadyNow() {
    const auto t = std::chrono::steady_clock::now();
    if (!ticking_) {
      // Paused time does not count: the stream goes on where it stopped.
      epoch_ = t - std::chrono::nanoseconds(pausedAt_ * 100);
      ticking_ = true;
    }
    pausedAt_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch_).count() / 100;
    return pausedAt_;
  }
  bool started_ = false, ticking_ = false;
  REFERENCE_TIME origin_ = 0, pausedAt_ = 0;
  std::chrono::steady_clock::time_point epoch_{};
};

// The pin category of a capture pin through IKsPropertySet.
HRESULT PinCategoryGet(REFGUID set, DWORD id, void* data, DWORD length, DWORD* returned, const GUID& category) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!data || !returned) return E_POINTER;
  if (length < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &category, sizeof(GUID));
  *returned = sizeof(GUID);
  return S_OK;
}

// A live output pin: delivers one buffer when it is due, on its own thread.
class CLiveStream : public CSourceStream, public IKsPropertySet, public IAMStreamConfig {
 public:
  CLiveStream(const char* name, HRESULT* hr, CSource* f, const WCHAR* pinName, std::shared_ptr<CSimCard> card)
      : CSourceStream(name, hr, f, pinName), card_(std::move(card)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override { return CSourceStream::QueryInterface(iid, object); }
  ULONG AddRef() override { return CSourceStream::AddRef(); }
  ULONG Release() override { return CSourceStream::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IKsPropertySet::kIid) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    if (iid == IAMStreamConfig::kIid) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
  }
  ULONG NonDelegatingAddRef() override { return CSourceStream::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CSourceStream::NonDelegatingRelease(); }

  // IKsPropertySet: the pin category, read only.
  HRESULT Set(REFGUID set, DWORD, void*, DWORD, void*, DWORD) override {
    return set == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
  }
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override {
    return PinCategoryGet(set, id, data, length, returned, PIN_CATEGORY_CAPTURE);
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!support) return E_POINTER;
    *support = 1;
    return S_OK;
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    CMediaType t(*mt);
    const HRESULT hr = AcceptFormat(t);
    if (FAILED(hr)) {
      PEL_TRACE(hw, "card %d: format refused (%#x)", card_->Number(), static_cast<unsigned>(hr));
      return hr;
    }
    format_ = t;
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    *mt = CreateMediaType(&format_);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetMediaType(CMediaType* mt) override {
    CAutoLock lock(m_pFilter->pStateLock());
    *mt = format_;
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT CheckMediaType(const CMediaType* mt) override {
    CMediaType t(*mt);
    return AcceptFormat(t);
  }
  HRESULT SetMediaType(const CMediaType* mt) override {
    HRESULT hr = CSourceStream::SetMediaType(mt);
    if (SUCCEEDED(hr)) format_ = *mt;
    return hr;
  }

 protected:
  // Checks a proposed format and completes it in place (sizes, rates).
  virtual HRESULT AcceptFormat(CMediaType& mt) = 0;
  // The start of buffer n from the stream's beginning.
  virtual REFERENCE_TIME BufferStart(std::int64_t n) = 0;
  virtual HRESULT Fill(IMediaSample* sample, const CSimCard::Signal& signal, std::int64_t n) = 0;

  HRESULT OnThreadCreate() override {
    pacer_.Reset();
    next_ = 0;
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override { return DeliverNewSegment(0, 0x7FFFFFFFFFFFFFFFll, 1.0); }

  HRESULT FillBuffer(IMediaSample* sample) override {
    const REFERENCE_TIME start = pacer_.Origin() + BufferStart(next_);
    REFERENCE_TIME stop = pacer_.Origin() + BufferStart(next_ + 1);
    HRESULT hr = Fill(sample, card_->Current(), next_);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {  // nothing to deliver for this buffer's time
      ++next_;
      return S_FALSE;
    }
    REFERENCE_TIME t0 = start;
    sample->SetTime(&t0, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(next_ == 0 ? TRUE : FALSE);
    ++next_;
    return S_OK;
  }

  // The base loop, with the wait for the buffer's time before each buffer.
  HRESULT DoBufferProcessingLoop() override {
    OnThreadStartPlay();
    DWORD com = 0;
    do {
      while (!CheckRequest(&com)) {
        if (!pacer_.Wait(m_pFilter, BufferStart(next_), [this] { return CheckRequest(nullptr); })) continue;
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        hr = FillBuffer(sample);
        if (hr == S_FALSE) {
          sample->Release();
        } else if (hr == S_OK) {
          hr = Deliver(sample);
          sample->Release();
          if (hr != S_OK) {
            PEL_TRACE(hw, "card %d: downstream refused a sample (%#x)", card_->Number(), static_cast<unsigned>(hr));
            return S_OK;
          }
        } else {
          sample->Release();
          DeliverEndOfStream();
          m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
          return hr;
        }
      }
      if (com == CMD_RUN || com == CMD_PAUSE) {
        Reply(S_OK);
      } else if (com != CMD_STOP) {
        Reply(static_cast<DWORD>(E_UNEXPECTED));
      }
    } while (com != CMD_STOP);
    return S_FALSE;
  }

  std::shared_ptr<CSimCard> card_;
  CMediaType format_;
  CLivePacer pacer_;
  std::int64_t next_ = 0;
};

// Video: YUY2 test card, 29.97 frames a second unless the format asks for a slower rate.
class CVideoStream final : public CLiveStream {
 public:
  CVideoStream(HRESULT* hr, CSource* f, const WCHAR* name, std::shared_ptr<CSimCard> card)
      : CLiveStream("sim video", hr, f, name, std::move(card)) {
    format_ = MakeFormat(720, 480, kNtscFrameTime);
  }

  static CMediaType MakeFormat(LONG width, LONG height, REFERENCE_TIME frameTime) {
    CMediaType mt(MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_YUY2);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = frameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 16;
    vih->bmiHeader.biCompression = MakeFourcc('Y', 'U', 'Y', '2');
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 2);
    vih->dwBitRate = static_cast<DWORD>(static_cast<double>(vih->bmiHeader.biSizeImage) * 8 * 1e7 / frameTime);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    mt.SetTemporalCompression(FALSE);
    return mt;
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

// The encoded stream of the hardware-encoder cards: an MPEG-2 program stream of the test
// card (720x480, 29.97 frames a second) and the tone (48 kHz stereo, Layer-2). Each
// buffer carries the packs made for one picture's time.
class CMpegStream final : public CLiveStream {
 public:
  static constexpr int kWidth = 720, kHeight = 480;
  static constexpr LONG kBufferBytes = 512 * 1024;

  CMpegStream(HRESULT* hr, CSource* f, const WCHAR* name, std::shared_ptr<CSimCard> card)
      : CLiveStream("sim mpeg", hr, f, name, std::move(card)) {
    format_ = MakeFormat();
  }
  static CMediaType MakeFormat() {
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    mt.SetFormatType(&FORMAT_None);
    mt.SetTemporalCompression(TRUE);
    mt.SetVariableSize();
    return mt;
  }

  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = 0;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override {
    if (!mt || !caps) return E_POINTER;
    return index < 0 ? E_INVALIDARG : S_FALSE;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 8), std::max(req->cbBuffer, kBufferBytes), 1, 0}, got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cbBuffer >= kBufferBytes ? S_OK : E_FAIL;
  }

 protected:
  HRESULT OnThreadCreate() override {
    CLiveStream::OnThreadCreate();
    out_.clear();
    picture_.assign(static_cast<size_t>(kWidth) * kHeight * 2, 0);
    const HRESULT hr = encoder_.Open(kWidth, kHeight);
    if (FAILED(hr))
      PEL_TRACE(hw, "card %d: the encoder did not start (%#x)", card_->Number(), static_cast<unsigned>(hr));
    return hr;
  }
  HRESULT OnThreadDestroy() override {
    encoder_.Close();
    return S_OK;
  }
  HRESULT AcceptFormat(CMediaType& mt) override {
    if (mt.majortype != MEDIATYPE_Stream || mt.subtype != MEDIASUBTYPE_MPEG2_PROGRAM) return VFW_E_TYPE_NOT_ACCEPTED;
    mt = MakeFormat();
    return S_OK;
  }
  REFERENCE_TIME BufferStart(std::int64_t n) override { return NtscFrameStart(n); }
  HRESULT Fill(IMediaSample* sample, const CSimCard::Signal& signal, std::int64_t n) override {
    card_picture_.Draw(picture_.data(), kWidth * 2, signal, n);
    const std::int64_t first = SoundFrame(n), frames = SoundFrame(n + 1) - first;
    pcm_.resize(static_cast<size_t>(frames) * CHwMpegEncoder::kChannels);
    MakeTone(signal, first, frames, CHwMpegEncoder::kRate, CHwMpegEncoder::kChannels, 16,
             reinterpret_cast<BYTE*>(pcm_.data()));
    HRESULT hr = encoder_.Encode(picture_.data(), n, pcm_.data(), static_cast<size_t>(frames), &out_);
    if (FAILED(hr)) {
      PEL_TRACE(hw, "card %d: encoding failed (%#x)", card_->Number(), static_cast<unsigned>(hr));
      return hr;
    }
    if (out_.empty()) return S_FALSE;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_UNEXPECTED;
    const size_t take = std::min(out_.size(), static_cast<size_t>(sample->GetSize()));
    std::memcpy(p, out_.data(), take);
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(take));
    sample->SetActualDataLength(static_cast<LONG>(take));
    return S_OK;
  }

 private:
  static std::int64_t SoundFrame(std::int64_t picture) {
    return picture * CHwMpegEncoder::kRate * 1001 / 30000;
  }
  CTestCard card_picture_{kWidth, kHeight};
  CHwMpegEncoder encoder_;
  std::vector<std::uint8_t> picture_, out_;
  std::vector<std::int16_t> pcm_;
};

class CSimCaptureFilter final : public CSource, public IAMVideoProcAmp, public IAMAnalogVideoDecoder,
                                public IAMFilterMiscFlags, public CDriverPort {
 public:
  explicit CSimCaptureFilter(std::shared_ptr<CSimCard> card)
      : CSource("sim capture", nullptr, CLSID_SimCaptureFilter), card_(std::move(card)) {
    HRESULT hr = S_OK;
    const bool raw1000 = std::string_view(card_->Model().key) == "1000TV";
    video_ = new CVideoStream(&hr, this, raw1000 ? u"Video IYUV" : u"Video Capture", card_);
    audio_ = new CAudioStream(&hr, this, raw1000 ? u"Audio PCM" : u"Audio Capture", card_);
    if (card_->Model().hardwareEncoder) stream_ = new CMpegStream(&hr, this, u"MPEG Stream", card_);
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
    return CSource::NonDelegatingQueryInterface(iid, object);
  }
  CSimCard& Card() override { return *card_; }

  int GetPinCount() override { return CSource::GetPinCount() + static_cast<int>(analog_.size()); }
  CBasePin* GetPin(int n) override {
    const int own = CSource::GetPinCount();
    if (n < own) return CSource::GetPin(n);
    n -= own;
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
  CVideoStream* video_ = nullptr;
  CAudioStream* audio_ = nullptr;
  CMpegStream* stream_ = nullptr;  // the hardware-encoder models' program stream
  std::vector<CAnalogPin*> analog_;
  CTunerFilter* tuner_ = nullptr;
  CTvAudioFilter* tvAudio_ = nullptr;
  CCrossbarFilter* crossbar_ = nullptr;
  std::vector<CAnalogFilter*> companions_;  // referenced
  LONG vcrLocking_ = 0, outputEnable_ = 1;
};

// The USB card's sound: a capture device of its own in the audio input category, with
// one capture-category PCM pin that carries the tuned channel's tone.
class CSimSoundFilter final : public CSource, public IAMFilterMiscFlags {
 public:
  explicit CSimSoundFilter(std::shared_ptr<CSimCard> card)
      : CSource("sim sound capture", nullptr, CLSID_SimSoundCapture), card_(std::move(card)) {
    HRESULT hr = S_OK;
    audio_ = new CAudioStream(&hr, this, u"Capture", card_);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMFilterMiscFlags::kIid) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
  }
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

template <class F>
HRESULT Make(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!card) return E_INVALIDARG;
  HRESULT hr = S_OK;
  F* f = NewReferenced<F>(&hr, [&](HRESULT*) { return new F(std::move(card)); });
  if (!f) return hr;
  hr = f->NonDelegatingQueryInterface(iid, object);
  f->NonDelegatingRelease();
  return hr;
}

}  // namespace

std::u16string CaptureFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " Video Capture"); }
std::u16string TunerFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " TV Tuner"); }
std::u16string CrossbarFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " Crossbar"); }
std::u16string TvAudioFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " TV Audio"); }
std::u16string SoundFriendlyName(const CardModel& m) { return Wide(std::string(m.tableName) + " Audio Capture"); }

HRESULT CreateCaptureFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return Make<CSimCaptureFilter>(std::move(card), iid, object);
}
HRESULT CreateTunerFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return Make<CTunerFilter>(std::move(card), iid, object);
}
HRESULT CreateCrossbarFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return Make<CCrossbarFilter>(std::move(card), iid, object);
}
HRESULT CreateTvAudioFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return Make<CTvAudioFilter>(std::move(card), iid, object);
}
HRESULT CreateSoundFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  return Make<CSimSoundFilter>(std::move(card), iid, object);
}

}  // namespace pel::hw
