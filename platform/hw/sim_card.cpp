#include "platform/hw/sim_card.h"

namespace pel::hw {

LONG TvVideoFrequency(LONG channel) {
  // VHF 1-3 from 91.25 MHz, 4-12 from 171.25 MHz, UHF 13-62 from 471.25 MHz, 6 MHz apart.
  if (channel >= 1 && channel <= 3) return 91'250'000 + (channel - 1) * 6'000'000;
  if (channel >= 4 && channel <= 12) return 171'250'000 + (channel - 4) * 6'000'000;
  if (channel >= 13 && channel <= 62) return 471'250'000 + (channel - 13) * 6'000'000;
  return 0;
}

double ToneFrequency(LONG channel, bool fm) {
  return fm ? 200.0 + static_cast<double>(channel % 100) * 10.0 : 300.0 + 20.0 * static_cast<double>(channel);
}

CSimCard::Signal CSimCard::Current() const {
  std::lock_guard l(m_);
  Signal s;
  s.fm = mode_ == AMTUNER_MODE_FM_RADIO;
  s.channel = channel_;
  s.videoInputType = routes_[0] >= 0 && routes_[0] < 3 ? kCrossbarInputTypes[routes_[0]] : 0;
  s.tvAudioMode = tvAudio_;
  s.procAmp = procAmp_;
  const auto& table = s.fm ? fm_ : tv_;
  // The tuner only reaches the picture when the crossbar routes it (FM: its sound).
  const bool tunerRouted = s.fm || s.videoInputType == PhysConn_Video_Tuner;
  auto it = table.find(channel_);
  if (tunerRouted && it != table.end() && country_ == kCountryJapan) {
    s.present = true;
    s.station = it->second;
    s.toneHz = ToneFrequency(channel_, s.fm);
  }
  return s;
}

HRESULT CSimCard::PutChannel(LONG channel) {
  std::lock_guard l(m_);
  if (mode_ == AMTUNER_MODE_FM_RADIO) {
    if (channel >= 1'000'000) channel /= 10'000;  // Hz to 10 kHz units
    if (channel < kMinFmChannel || channel > kMaxFmChannel) return E_INVALIDARG;
  } else if (channel < kMinTvChannel || channel > kMaxTvChannel) {
    return E_INVALIDARG;
  }
  channel_ = channel;
  return S_OK;
}

LONG CSimCard::Channel() const {
  std::lock_guard l(m_);
  return channel_;
}

HRESULT CSimCard::PutMode(AMTunerModeType mode) {
  if (mode != AMTUNER_MODE_TV && mode != AMTUNER_MODE_FM_RADIO) return E_INVALIDARG;
  std::lock_guard l(m_);
  if (mode != mode_) channel_ = mode == AMTUNER_MODE_FM_RADIO ? kMinFmChannel : kMinTvChannel;
  mode_ = mode;
  return S_OK;
}

AMTunerModeType CSimCard::Mode() const {
  std::lock_guard l(m_);
  return mode_;
}

void CSimCard::PutInputType(TunerInputType type) {
  std::lock_guard l(m_);
  input_ = type;
}

TunerInputType CSimCard::InputType() const {
  std::lock_guard l(m_);
  return input_;
}

void CSimCard::PutCountry(LONG country) {
  std::lock_guard l(m_);
  country_ = country;
}

LONG CSimCard::Country() const {
  std::lock_guard l(m_);
  return country_;
}

bool CSimCard::CarriesStation(LONG channel, bool fm) const {
  std::lock_guard l(m_);
  if (fm && channel >= 1'000'000) channel /= 10'000;
  return country_ == kCountryJapan && (fm ? fm_ : tv_).count(channel) > 0;
}

HRESULT CSimCard::Route(LONG output, LONG input) {
  if (output < 0 || output >= kCrossbarOutputs || input < 0 || input >= kCrossbarInputs) return E_INVALIDARG;
  // Video inputs (0-2) go to the video decoder, audio inputs (3-5) to the audio decoder.
  if ((output == 0) != (input < 3)) return S_FALSE;
  std::lock_guard l(m_);
  routes_[output] = input;
  return S_OK;
}

LONG CSimCard::RoutedTo(LONG output) const {
  std::lock_guard l(m_);
  return output >= 0 && output < kCrossbarOutputs ? routes_[output] : -1;
}

void CSimCard::PutTvAudioMode(LONG mode) {
  std::lock_guard l(m_);
  tvAudio_ = mode;
}

LONG CSimCard::TvAudioMode() const {
  std::lock_guard l(m_);
  return tvAudio_;
}

HRESULT CSimCard::PutProcAmp(LONG property, LONG value) {
  if (property < 0 || property >= static_cast<LONG>(kProcAmpRanges.size())) return E_PROP_ID_UNSUPPORTED;
  const ProcAmpRange& r = kProcAmpRanges[property];
  if (value < r.min || value > r.max) return E_INVALIDARG;
  std::lock_guard l(m_);
  procAmp_[property] = value;
  return S_OK;
}

HRESULT CSimCard::GetProcAmp(LONG property, LONG* value) const {
  if (!value) return E_POINTER;
  if (property < 0 || property >= static_cast<LONG>(kProcAmpRanges.size())) return E_PROP_ID_UNSUPPORTED;
  std::lock_guard l(m_);
  *value = procAmp_[property];
  return S_OK;
}

HRESULT CSimCard::TuneFrequency(LONG hz) {
  if (Mode() == AMTUNER_MODE_FM_RADIO) return PutChannel(hz);
  for (LONG ch = kMinTvChannel; ch <= kMaxTvChannel; ++ch)
    if (TvVideoFrequency(ch) == hz) return PutChannel(ch);
  return E_INVALIDARG;
}

void CSimCard::SetDriverValue(const std::string& name, LONG value) {
  std::lock_guard l(m_);
  driverValues_[name] = Stamped{value, nextStamp_++};
}

bool CSimCard::GetDriverValue(const std::string& name, LONG* value) const {
  std::uint64_t stamp = 0;
  return GetDriverValue(name, value, &stamp);
}

bool CSimCard::GetDriverValue(const std::string& name, LONG* value, std::uint64_t* stamp) const {
  std::lock_guard l(m_);
  auto it = driverValues_.find(name);
  if (it == driverValues_.end()) return false;
  *value = it->second.value;
  *stamp = it->second.stamp;
  return true;
}

void CSimCard::RecordDriverCall(std::string call) {
  std::lock_guard l(m_);
  if (driverCalls_.size() < 10000) driverCalls_.push_back(std::move(call));
}

std::vector<std::string> CSimCard::DriverCalls() const {
  std::lock_guard l(m_);
  return driverCalls_;
}

}  // namespace pel::hw
