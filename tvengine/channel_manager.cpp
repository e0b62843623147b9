#include "tvengine/channel_manager.h"

#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "tvengine/preset_table.h"
#include "tvengine/reg_key.h"

PEL_TRACE_CHANNEL(tuning);

namespace pelsetup2 {

namespace {

constexpr const char* kIndexValue = pel::reg::kLastChannel.prefix;

}  // namespace

void CChannelManager::LoadLastIndex() {
  ReadPresetTable(presets_);  // no table: no presets
  index_ = 0;
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) == ERROR_SUCCESS) {
    DWORD stored = 0, type = 0, size = sizeof stored;
    if (RegQueryValueExA(key.Handle(), kIndexValue, nullptr, &type, reinterpret_cast<BYTE*>(&stored),
                         &size) == ERROR_SUCCESS &&
        size == sizeof stored && stored < presets_.size())
      index_ = static_cast<LONG>(stored);
  }
  type_ = Input_Antenna;
  number_ = 1;
}

void CChannelManager::SaveLastIndex() const {
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE) != ERROR_SUCCESS) {
    PEL_TRACE(tuning, "channel index %ld not saved: the product key does not open",
              static_cast<long>(index_));
    return;
  }
  key.SetDword(kIndexValue, static_cast<DWORD>(index_));
}

HRESULT CChannelManager::Next(bool forward) {
  const LONG count = static_cast<LONG>(presets_.size());
  LONG index = forward ? index_ + 1 : index_ - 1;
  if (forward && index >= count) index = 0;
  if (!forward && index < 0) index = count - 1;
  index_ = index;
  return SetPresetIndex(index);
}

HRESULT CChannelManager::SetPresetIndex(LONG index) {
  if (index < 0 || index >= static_cast<LONG>(presets_.size())) return kChannelIndexOutOfRange;
  const PresetEntry& e = presets_[static_cast<size_t>(index)];
  return Tune(e.inputType, e.inputNumber, index);
}

HRESULT CChannelManager::Set(INPUT_TYPE type, ULONG number) {
  return Tune(type, number, -1);
}

HRESULT CChannelManager::Tune(INPUT_TYPE type, ULONG number, LONG presetIndex) {
  ILiveTVGraph* tv = owner_ ? owner_->Links().tv : nullptr;
  CMixerControlObj* line = owner_ ? owner_->Mixer().SelectedSpeaker() : nullptr;
  if (line) line->SetMute(true);
  const int tuned = tv ? tv->SetInput(type, number) : kChannelTuneFailed;
  if (tv) tv->SetLineMute(MS_MuteOff);
  if (line) line->SetMute(false);
  if (tuned != 0) {
    PEL_TRACE(tuning, "input %d number %lu not tuned (%d)", static_cast<int>(type),
              static_cast<unsigned long>(number), tuned);
    return kChannelTuneFailed;
  }
  // A preset asked for by index stays current even when an earlier preset has the same
  // pair: stepping on from it must reach the presets after it.
  const LONG found = presetIndex >= 0 ? presetIndex : FindPreset(type, number);
  if (found >= 0) index_ = found;
  type_ = type;
  number_ = number;
  owner_->Notify(kNotifyChannel);
  return kChannelDone;
}

HRESULT CChannelManager::GetPresetIndex(LONG* index) const {
  if (!index) return E_POINTER;
  *index = index_;
  return S_OK;
}

HRESULT CChannelManager::GetCurrent(INPUT_TYPE* type, ULONG* number) const {
  if (!type || !number) return E_POINTER;
  *type = type_;
  *number = number_;
  return S_OK;
}

LONG CChannelManager::FindPreset(INPUT_TYPE type, ULONG number) const {
  for (size_t i = 0; i < presets_.size(); ++i)
    if (presets_[i].inputType == type && presets_[i].inputNumber == number) return static_cast<LONG>(i);
  return -1;
}

PresetEntry CChannelManager::CurrentEntry() const {
  if (index_ >= 0 && index_ < static_cast<LONG>(presets_.size())) {
    const PresetEntry& e = presets_[static_cast<size_t>(index_)];
    if (e.inputType == type_ && e.inputNumber == number_) return e;
  }
  const LONG found = FindPreset(type_, number_);
  if (found >= 0) return presets_[static_cast<size_t>(found)];
  PresetEntry bare;
  bare.inputType = type_;
  bare.inputNumber = number_;
  return bare;
}

}  // namespace pelsetup2
