#include "platform/hw/sim_encoder.h"

#include "platform/hw/encoded_stream.h"
#include "platform/hw/encoder_program.h"
#include "platform/hw/live_stream.h"
#include "platform/hw/px_vendor.h"
#include "platform/media/media_filters.h"
#include "platform/win/trace.h"

#include <string_view>

PEL_TRACE_CHANNEL(hw);

namespace pel::hw {

CQuietPin::CQuietPin(CBaseFilter* f, CCritSec* lock, HRESULT* hr, const WCHAR* name, PIN_DIRECTION dir,
                     const GUID& major, const GUID& category)
    : CBasePin("quiet pin", f, lock, hr, name, dir), major_(major), category_(category) {}

HRESULT CQuietPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IKsPropertySet::kIid) return GetInterface(static_cast<IKsPropertySet*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}
HRESULT CQuietPin::CheckMediaType(const CMediaType* mt) {
  return mt->majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
HRESULT CQuietPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = CMediaType(major_);
  mt->SetFormatType(&FORMAT_None);
  return S_OK;
}
HRESULT CQuietPin::Set(REFGUID set, DWORD, void*, DWORD, void*, DWORD) {
  return set == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}
HRESULT CQuietPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) {
  return PinCategoryGet(set, id, data, length, returned, category_);
}
HRESULT CQuietPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!support) return E_POINTER;
  *support = 1;
  return S_OK;
}

int EncoderFeedPin(const CardModel& model) {
  if (!model.encoderName) return -1;
  return std::string_view(model.key) == "M775" ? 4 : 5;
}

std::u16string EncoderFriendlyName(const CardModel& model) {
  const std::string_view name = model.encoderName ? model.encoderName : "";
  return std::u16string(name.begin(), name.end());
}

namespace {

// The encoder's input: takes the bus of its own card's capture filter only.
class CBusInputPin final : public CQuietPin {
 public:
  CBusInputPin(CBaseFilter* f, CCritSec* lock, HRESULT* hr, CSimCard* card)
      : CQuietPin(f, lock, hr, u"Capture In", PINDIR_INPUT, MEDIATYPE_SimCardBus, PIN_CATEGORY_CAPTURE), card_(card) {}
  // The card's pictures end: the encoder codes what it holds and ends its stream.
  void SetEncoded(CLiveStream* output) { output_ = output; }
  HRESULT EndOfStream() override {
    if (output_) output_->RequestEnd();
    return S_OK;
  }
  HRESULT CheckConnect(IPin* pin) override {
    HRESULT hr = CQuietPin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return VFW_E_NO_ACCEPTABLE_TYPES;
    CSimCard* other = nullptr;
    ISimCardAccess* access = nullptr;
    if (SUCCEEDED(info.pFilter->QueryInterface(ISimCardAccess::kIid, reinterpret_cast<void**>(&access)))) {
      other = access->SimCard();
      access->Release();
    }
    info.pFilter->Release();
    if (other != card_) {
      PEL_TRACE(hw, "encoder of card %d: refused the bus of another card", card_->Number());
      return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    return S_OK;
  }

 private:
  CSimCard* card_;
  CLiveStream* output_ = nullptr;
};

class CSimEncoderFilter final : public CSource, public CDriverPort, public ISimCardAccess, public CPx432pEncoder,
                                public IMpegEncoderConfig {
 public:
  explicit CSimEncoderFilter(std::shared_ptr<CSimCard> card)
      : CSource("sim encoder", nullptr, CLSID_SimEncoder), card_(std::move(card)) {
    HRESULT hr = S_OK;
    const bool programStream = std::string_view(card_->Model().key) == "M775";
    px_ = std::string_view(card_->Model().key) == "PX-TV432P";
    input_ = std::make_unique<CBusInputPin>(this, &m_cStateLock, &hr, card_.get());
    output_ = new CEncodedStream(&hr, this, programStream ? u"MPEG Out" : u"VES Out", card_,
                                 programStream ? EncodedOutput::ProgramStream : EncodedOutput::VideoElementary);
    input_->SetEncoded(output_);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == ISimCardDriver::kIid) return GetInterface(static_cast<ISimCardDriver*>(this), object);
    if (iid == ISimCardAccess::kIid) return GetInterface(static_cast<ISimCardAccess*>(this), object);
    if (px_ && iid == IPxVesEncoder::kIid) return GetInterface(static_cast<IPxVesEncoder*>(this), object);
    if (iid == IMpegEncoderConfig::kIid) return GetInterface(static_cast<IMpegEncoderConfig*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
  }
  CSimCard& Card() override { return *card_; }
  CSimCard& PxCard() override { return *card_; }
  CSimCard* SimCard() override { return card_.get(); }

  // IMpegEncoderConfig, as on the outside MPEG encoders: video bit rate (kbit/s), MPEG
  // version, 0, VBR flag. It programs the card's encoder like the other ways do.
  HRESULT SetSettings(const DWORD* values) override {
    if (!values) return E_POINTER;
    EncoderSettings s = ProgrammedSettings(*card_);
    s.videoKbps = static_cast<int>(std::min<DWORD>(values[0], 1'000'000));
    s.peakKbps = 0;
    const bool versionOk = values[1] == 1 || values[1] == 2;
    s.video = values[1] == 1 ? EncodedVideo::Mpeg1 : EncodedVideo::Mpeg2;
    if (!versionOk || values[2] != 0 || values[3] > 1 ||
        FAILED(CheckEncoderSettings(s, EncodedOutput::VideoElementary, nullptr, nullptr)))
      return E_INVALIDARG;
    EncoderProgram p;
    p.videoKbps = s.videoKbps;
    p.vbr = static_cast<int>(values[3]);
    p.setVideo = true;
    p.video = s.video;
    StoreProgram(*card_, p);
    return S_OK;
  }
  HRESULT GetSettings(DWORD* values) override {
    if (!values) return E_POINTER;
    const EncoderSettings s = ProgrammedSettings(*card_);
    values[0] = static_cast<DWORD>(s.videoKbps);
    values[1] = s.video == EncodedVideo::Mpeg1 ? 1 : 2;
    values[2] = 0;
    values[3] = s.vbr ? 1 : 0;
    return S_OK;
  }

  // The input first, then the output.
  int GetPinCount() override { return CSource::GetPinCount() + 1; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return input_.get();
    return CSource::GetPin(n - 1);
  }

  // Nothing to encode without the card's pictures.
  HRESULT Pause() override {
    CAutoLock lock(&m_cStateLock);
    if (m_State == State_Stopped && output_->IsConnected() && !input_->IsConnected()) {
      PEL_TRACE(hw, "encoder of card %d: its input is not connected", card_->Number());
      return VFW_E_NOT_CONNECTED;
    }
    return CSource::Pause();
  }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    HRESULT hr = CSource::GetState(ms, state);
    if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
    return hr;
  }

 private:
  std::shared_ptr<CSimCard> card_;
  bool px_ = false;
  std::unique_ptr<CBusInputPin> input_;
  CEncodedStream* output_ = nullptr;  // owned by CSource
};

}  // namespace

HRESULT CreateEncoderFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object) {
  if (card && !card->Model().encoderName) {
    if (object) *object = nullptr;
    return E_INVALIDARG;
  }
  return MakeCardFilter<CSimEncoderFilter>(std::move(card), iid, object);
}

}  // namespace pel::hw
