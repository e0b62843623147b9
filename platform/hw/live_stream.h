// The parts the simulated devices share: pins of the analog side, the port through which
// the helper library reaches a card, the tone, and the live output pin that delivers one
// buffer when the graph clock says it is due.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/source.h"
#include "platform/hw/sim_card.h"
#include "platform/hw/sim_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace pel::hw {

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

// The tone of the tuned channel from frame `first` on, `frames` frames of interleaved PCM.
// The phase follows the frame number, so a tone is continuous across buffers.
inline void MakeTone(const CSimCard::Signal& s, std::int64_t first, std::int64_t frames, DWORD rate, int channels, int bits,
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
inline HRESULT PinCategoryGet(REFGUID set, DWORD id, void* data, DWORD length, DWORD* returned, const GUID& category) {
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

  // The pin category IKsPropertySet reports (capture unless set).
  void SetCategory(const GUID& category) { category_ = category; }

  // Ends the stream while the filter runs: the stream thread hands on what it still holds
  // (EndTail), then its end of stream, and delivers nothing more until the filter stops.
  void RequestEnd() { endWanted_ = true; }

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
    return PinCategoryGet(set, id, data, length, returned, category_);
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!support) return E_POINTER;
    *support = 1;
    return S_OK;
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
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
    endWanted_ = false;
    ended_ = false;
    return S_OK;
  }
  // Delivers, at the end of the stream, what the pin still holds (an encoder's last
  // pictures); nothing by default.
  virtual HRESULT EndTail() { return S_OK; }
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
  HRESULT DoBufferProcessingLoop() override;

  std::shared_ptr<CSimCard> card_;
  CMediaType format_;
  CLivePacer pacer_;
  std::int64_t next_ = 0;
  std::atomic<bool> endWanted_{false};
  bool ended_ = false;  // the end of stream has gone out (stream thread only)
  GUID category_ = PIN_CATEGORY_CAPTURE;  // what IKsPropertySet reports
};

// A live source that ends its streams on request instead of being stopped: each of its
// pins hands on what it still holds (an encoder's last pictures), then its end of stream;
// a card's bus to its separate encoder gets its end of stream too. The filter delivers
// nothing more until it is stopped. A recording ends this way on whole pictures.
struct ILiveSourceEnd : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{5C0E7A31-9B2D-4F64-8E1A-3D7B6C2F9A15}");
  using Base = IUnknown;
  virtual HRESULT EndStreams() = 0;
};

// Ends every live stream of a source filter (ILiveSourceEnd for CSource-based filters).
inline HRESULT EndLiveStreams(CSource* filter) {
  for (int i = 0; i < filter->GetPinCount(); ++i) {
    CBasePin* pin = filter->GetPin(i);
    if (auto* live = dynamic_cast<CLiveStream*>(pin)) {
      live->RequestEnd();
    } else if (pin && pin->IsConnected()) {
      PIN_DIRECTION dir = PINDIR_INPUT;
      // A quiet output (the bus to a separate encoder): its peer ends its stream.
      if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) pin->GetConnected()->EndOfStream();
    }
  }
  return S_OK;
}

// The YUY2 picture format of the cards' video pins.
CMediaType Yuy2Format(LONG width, LONG height, REFERENCE_TIME frameTime);

// Gives the card behind a simulated device's filter to the card's other devices (the
// encoder takes its pictures only from its own card's capture filter).
struct ISimCardAccess : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B1E20C21-5A3E-4C71-9D2A-6E0F1A2B3C40}");
  using Base = IUnknown;
  virtual CSimCard* SimCard() = 0;
};

// Makes a device filter of a card and hands out the interface asked for.
template <class F>
HRESULT MakeCardFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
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

}  // namespace pel::hw
