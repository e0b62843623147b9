#include "engine/recorder/tuner_table.h"

#include "foundation/log/log.h"
#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/win/ini_profile.h"
#include "platform/win/registry.h"

#include <cstdio>
#include <filesystem>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;
using Utlo::Log::LogResult;

namespace {

constexpr DWORD kCatTrace = 0x20000000;
constexpr DWORD kCatWarn = 0x40000000;
constexpr DWORD kCatDetail = 0x80000000;

std::string ChannelKey(LONG channel) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d", static_cast<int>(channel));
  return key;
}

std::string ValueName(LONG channel) { return std::to_string(channel); }

bool ReadDword(HKEY key, const std::string& name, LONG& out) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return false;
  out = static_cast<LONG>(value);
  return true;
}

LSTATUS WriteDword(HKEY key, const std::string& name, LONG value) {
  const DWORD v = static_cast<DWORD>(value);
  return RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

}  // namespace

CTunerTable::CTunerTable(ITunerAccess* access, const std::string& deviceTablePath) : access_(access) {
  std::string ini;
  if (!deviceTablePath.empty()) ini = (std::filesystem::path(deviceTablePath).parent_path() / "FREQUENCY.INI").string();
  else ini = "FREQUENCY.INI";
  auto readInt = [&](const char* section, const char* key, INT def) {
    return static_cast<LONG>(static_cast<INT>(GetPrivateProfileIntA(section, key, def, ini.c_str())));
  };
  // A value the file gives outside what the tuner can take is refused with a line in the
  // log (and in Rejected()), and its default stands: a channel range reaches no further
  // than the channel plan, so the lists below stay small and their loops end.
  auto bounded = [&](const char* section, const char* key, LONG def, LONG low, LONG high) {
    const LONG v = readInt(section, key, def);
    if (v >= low && v <= high) return v;
    Reject(std::string("FREQUENCY.INI [") + section + "] " + key + "=" + std::to_string(v) + " lies outside " +
           std::to_string(low) + ".." + std::to_string(high) + "; " + std::to_string(def) + " is used");
    return def;
  };
  offsetRange_ = bounded("SETTING", "OffsetRange", 30000, 0, kMaxOffsetRangeHz);
  steppingDelta_ = bounded("SETTING", "SteppingDelta", 100, 1, kMaxOffsetRangeHz);
  antennaMin_ = bounded("F_JAP_BROAD", "MIN", kAntennaPlanFirst, kAntennaPlanFirst, kAntennaPlanLast);
  antennaMax_ = bounded("F_JAP_BROAD", "MAX", kAntennaPlanLast, kAntennaPlanFirst, kAntennaPlanLast);
  cableMin_ = bounded("F_JAP_CABLE", "MIN", kCablePlanFirst, kCablePlanFirst, kCablePlanLast);
  cableMax_ = bounded("F_JAP_CABLE", "MAX", kCablePlanLast, kCablePlanFirst, kCablePlanLast);
  auto ordered = [&](const char* section, LONG& low, LONG& high, LONG first, LONG last) {
    if (low <= high) return;
    Reject(std::string("FREQUENCY.INI [") + section + "] MIN=" + std::to_string(low) + " lies above MAX=" +
           std::to_string(high) + "; " + std::to_string(first) + ".." + std::to_string(last) + " is used");
    low = first;
    high = last;
  };
  ordered("F_JAP_BROAD", antennaMin_, antennaMax_, kAntennaPlanFirst, kAntennaPlanLast);
  ordered("F_JAP_CABLE", cableMin_, cableMax_, kCablePlanFirst, kCablePlanLast);

  ini_.reserve(static_cast<size_t>(antennaMax_ - antennaMin_ + 1 + cableMax_ - cableMin_ + 1));
  // A frequency the tuner cannot reach leaves its channel without one from the file (the
  // driver's, when it has one, still tunes it); the other channels keep theirs.
  auto frequency = [&](const char* section, LONG c) {
    return bounded(section, ChannelKey(c).c_str(), 0, 0, kMaxVideoFrequencyHz);
  };
  for (LONG c = antennaMin_; c <= antennaMax_; ++c) ini_.push_back({0, c, frequency("F_JAP_BROAD", c)});
  for (LONG c = cableMin_; c <= cableMax_; ++c) ini_.push_back({1, c, frequency("F_JAP_CABLE", c)});

  struct Band {
    const char* key;
    std::uint8_t band;
    LONG min, max;
  };
  for (const Band& b : {Band{kAutoTuneAntennaKey, 0, antennaMin_, antennaMax_},
                        Band{kAutoTuneCableKey, 1, cableMin_, cableMax_}}) {
    pel::CUniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, b.key, 0, KEY_READ, key.put()) != ERROR_SUCCESS) continue;
    for (LONG c = b.min; c <= b.max; ++c) {
      LONG f = 0;
      if (ReadDword(key.get(), ValueName(c), f)) driver_.push_back({b.band, c, f});
    }
  }
}

void CTunerTable::Reject(const std::string& why) {
  LogPrintf(kCatWarn, 10000600, "%s", why.c_str());
  rejected_.push_back(why);
}

const CTunerTable::Entry* CTunerTable::Find(const std::vector<Entry>& list, bool cable, LONG channel) const {
  const std::uint8_t band = cable ? 1 : 0;
  for (const Entry& e : list)
    if (e.band == band && e.channel == channel) return &e;
  return nullptr;
}

int CTunerTable::GetCurrent(bool& isCable, LONG& channel, LONG& frequency) {
  if (currentChannel_ != 0) {
    const auto& fine = currentCable_ ? fineCable_ : fineAntenna_;
    if (auto it = fine.find(currentChannel_); it != fine.end()) {
      isCable = currentCable_;
      channel = currentChannel_;
      frequency = it->second;
      return kTunerOk;
    }
    const Entry* e = Find(driver_, currentCable_, currentChannel_);
    if (!e) e = Find(ini_, currentCable_, currentChannel_);
    if (!e) {
      LogPrintf(kCatDetail, 10000610, "channel %d is in no list", static_cast<int>(currentChannel_));
      return kTunerNotListed;
    }
    isCable = e->band == 1;
    channel = e->channel;
    frequency = e->frequency;
    return kTunerOk;
  }
  CComPtr<IAMTVTuner> tuner;
  if (access_) {
    IAMTVTuner* raw = nullptr;
    if (SUCCEEDED(access_->GetTVTuner(&raw))) tuner.Attach(raw);
  }
  LogResult(!tuner, kCatDetail, 10000606, "no tuner interface");
  if (!tuner) return kTunerNoInterface;
  LONG ch = 0, vsub = 0, asub = 0;
  HRESULT hr = tuner->get_Channel(&ch, &vsub, &asub);
  LogHResult(hr, kCatDetail, 10000607, nullptr);
  if (FAILED(hr)) return kTunerFailed;
  TunerInputType type = TunerInputAntenna;
  hr = tuner->get_InputType(0, &type);
  LogHResult(hr, kCatDetail, 10000608, nullptr);
  if (FAILED(hr)) return kTunerFailed;
  LONG f = 0;
  hr = tuner->get_VideoFrequency(&f);
  LogHResult(hr, kCatDetail, 10000609, nullptr);
  if (FAILED(hr)) return kTunerFailed;
  isCable = type == TunerInputCable;
  channel = ch;
  frequency = f;
  return kTunerOk;
}

void CTunerTable::SetFineTune(LONG channel, bool isCable, LONG frequency) {
  {
    pel::CUniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, isCable ? kAutoTuneCableKey : kAutoTuneAntennaKey, 0, KEY_SET_VALUE,
                      key.put()) != ERROR_SUCCESS)
      return;
    if (WriteDword(key.get(), ValueName(channel), frequency) != ERROR_SUCCESS) return;
  }
  CComPtr<IAMTVTuner> tuner;
  if (access_) {
    IAMTVTuner* raw = nullptr;
    if (SUCCEEDED(access_->GetTVTuner(&raw))) tuner.Attach(raw);
  }
  LogResult(!tuner, kCatWarn, 10000611, "failed. no interface\r\n");
  if (!tuner) return;
  const LONG type = isCable ? 0 : 1;
  HRESULT hr = tuner->put_InputType(0, static_cast<TunerInputType>(type));
  LogHResult(hr, kCatDetail, 10000612, "%d", static_cast<int>(type));
  if (SUCCEEDED(hr)) {
    hr = tuner->put_Channel(channel, -1, -1);
    LogHResult(hr, kCatDetail, 10000613, "%d", static_cast<int>(channel));
  }
  if (FAILED(hr)) {
    LogPrintf(kCatDetail, 10000614, "fine tune of channel %d failed", static_cast<int>(channel));
    return;
  }
  (isCable ? fineCable_ : fineAntenna_)[channel] = frequency;
  currentCable_ = isCable;
  currentChannel_ = channel;
}

void CTunerTable::GetFrequencies(LONG channel, bool isCable, LONG& iniFrequency, LONG& driverFrequency) {
  const Entry* i = Find(ini_, isCable, channel);
  const Entry* d = Find(driver_, isCable, channel);
  iniFrequency = i ? i->frequency : 0;
  driverFrequency = d ? d->frequency : 0;
}

int CTunerTable::FinishFineTune(bool keep) {
  if (keep) return 0;
  struct Band {
    const char* path;
    std::uint8_t band;
    LONG min, max;
    pel::CUniqueHKey key;
    bool listed = false;
  };
  Band bands[2] = {{kAutoTuneAntennaKey, 0, antennaMin_, antennaMax_, {}},
                   {kAutoTuneCableKey, 1, cableMin_, cableMax_, {}}};
  for (const Entry& e : driver_) bands[e.band ? 1 : 0].listed = true;
  // Both keys first: a key that cannot be opened leaves both as they are. A key that is
  // not there and held nothing at construction has nothing to put back.
  for (Band& b : bands) {
    const LSTATUS rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, b.path, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, b.key.put());
    if (rc == ERROR_SUCCESS || (rc == ERROR_FILE_NOT_FOUND && !b.listed)) continue;
    LogPrintf(kCatTrace, 10000615, "the driver key %s cannot be opened for writing back (%ld)", b.path,
              static_cast<long>(rc));
    return 1;
  }
  const LSTATUS rc = pel::RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
    for (Band& b : bands) {
      if (!b.key) continue;
      for (LONG c = b.min; c <= b.max; ++c) {
        const LSTATUS d = RegDeleteValueA(b.key.get(), ValueName(c).c_str());
        if (d != ERROR_SUCCESS && d != ERROR_FILE_NOT_FOUND) return d;
      }
    }
    for (const Entry& e : driver_) {
      const LSTATUS w = WriteDword(bands[e.band ? 1 : 0].key.get(), ValueName(e.channel), e.frequency);
      if (w != ERROR_SUCCESS) return w;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    LogPrintf(kCatTrace, 10000615, "putting the driver's frequencies back failed (%ld)", static_cast<long>(rc));
    return 1;
  }
  fineAntenna_.clear();
  fineCable_.clear();
  return 0;
}
