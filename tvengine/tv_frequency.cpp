#include "tvengine/tv_frequency.h"

#include "engine/recorder/channel_plan.h"
#include "platform/com/unknown.h"
#include "platform/win/ascii.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "tvengine/app_engine.h"
#include "tvengine/card_helper.h"
#include "tvengine/reg_key.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

PEL_TRACE_CHANNEL(tuning);

namespace pelsetup2 {

namespace {

constexpr char kAutoTune[] = "AutoTune";
constexpr char kSavedAutoTune[] = "SavedAutoTune";
constexpr char kSetting[] = "SETTING";
constexpr const char* kTableSection[2] = {"F_JAP_BROAD", "F_JAP_CABLE"};

std::string OverrideKey(int kind) {
  char path[128];
  std::snprintf(path, sizeof path, kTunerOverrideKeyFormat, 0, kind);
  return path;
}

std::string ChannelName(LONG channel) {
  return std::to_string(channel);
}

// A value name that is a channel: a decimal number, not 0.
bool ChannelOfName(const char* name, LONG& channel) {
  const char* end = name + std::strlen(name);
  LONG v = 0;
  const auto r = std::from_chars(name, end, v);
  if (r.ec != std::errc() || r.ptr != end || v == 0) return false;
  channel = v;
  return true;
}

// Calls f(name, type, data) for every value of the key.
template <typename F>
void ForEachValue(HKEY key, F f) {
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[4096];
    DWORD nameLength = sizeof name, size = sizeof data, type = 0;
    const LSTATUS rc = RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size);
    if (rc == ERROR_NO_MORE_ITEMS) return;
    if (rc != ERROR_SUCCESS) continue;  // a value too large for the buffer is none of ours
    f(name, type, data, size);
  }
}

std::optional<std::vector<BYTE>> ReadBinary(HKEY key, const char* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY)
    return std::nullopt;
  std::vector<BYTE> bytes(size);
  if (RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

LSTATUS WriteDword(HKEY key, const std::string& name, DWORD value) {
  return RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::filesystem::path FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path();
}

// The platform names a card's capture device after its model with this suffix; the
// device table's sections are the models.
constexpr char kCaptureSuffix[] = " Video Capture";

std::string ModelOfDevice(const std::string& device) {
  const std::size_t n = std::strlen(kCaptureSuffix);
  if (device.size() > n && device.compare(device.size() - n, n, kCaptureSuffix) == 0)
    return device.substr(0, device.size() - n);
  return device;
}

// The channel plan by kind (antenna, cable): a table may narrow the ranges but never widen
// them.
constexpr LONG kPlanMin[2] = {kAntennaPlanFirst, kCablePlanFirst};
constexpr LONG kPlanMax[2] = {kAntennaPlanLast, kCablePlanLast};

}  // namespace

HRESULT CTVFrequency::GetRange2(LONG* offsetRange, LONG* steppingDelta) const {
  if (!offsetRange || !steppingDelta) return E_POINTER;
  *offsetRange = offsetRange_;
  *steppingDelta = steppingDelta_;
  return 0;
}

HRESULT CTVFrequency::GetFMRange2(LONG* min, LONG* max, LONG* step) const {
  if (!min || !max || !step) return E_POINTER;
  *min = fmMin_;
  *max = fmMax_;
  *step = fmStep_;
  return 0;
}

IAMTVTuner* CTVFrequency::Tuner() const {
  IAMTVTuner* tuner = nullptr;
  if (!tv_ || FAILED(tv_->FindDeviceInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner)))) return nullptr;
  return tuner;
}

HRESULT CTVFrequency::GetFrequency2(LONG* channel, LONG* catv, LONG* frequency) {
  if (!channel || !catv || !frequency) return E_POINTER;
  CComPtr<IAMTVTuner> tuner;
  tuner.Attach(Tuner());
  if (!tuner) return 2;
  LONG ch = 0, video = 0, audio = 0, hz = 0;
  TunerInputType type = TunerInputCable;
  if (FAILED(tuner->get_Channel(&ch, &video, &audio)) || FAILED(tuner->get_InputType(0, &type)) ||
      FAILED(tuner->get_VideoFrequency(&hz)))
    return 6;
  *channel = ch;
  *catv = type == TunerInputCable ? 1 : 0;
  *frequency = hz;
  return 0;
}

bool CTVFrequency::SetByProperty(IAMTVTuner* tuner, LONG channel, LONG frequency) const {
  CComPtr<IKsPropertySet> ks;
  if (FAILED(tuner->QueryInterface(IKsPropertySet::kIid, reinterpret_cast<void**>(&ks))) || !ks) return false;
  KSPROPERTY_TUNER_FREQUENCY_S s{};
  DWORD support = 0;
  bool read = false;
  if (SUCCEEDED(ks->QuerySupported(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, &support)) &&
      (support & KSPROPERTY_SUPPORT_GET)) {
    DWORD returned = 0;
    KSPROPERTY_TUNER_FREQUENCY_S got{};
    got.Property = KSPROPERTY{PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_GET};
    if (SUCCEEDED(ks->Get(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY,
                          reinterpret_cast<BYTE*>(&got) + sizeof(KSPROPERTY),
                          sizeof got - sizeof(KSPROPERTY), &got, sizeof got, &returned))) {
      s = got;
      read = true;
    }
  }
  if (!read) {
    s.LastFrequency = s.TuningFlags = s.VideoSubChannel = s.AudioSubChannel = 0;
    s.Channel = static_cast<ULONG>(channel);
    s.Country = static_cast<ULONG>(tv_->CountryCode());
  }
  s.Property = KSPROPERTY{PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET};
  s.Frequency = static_cast<ULONG>(frequency);
  const HRESULT hr = ks->Set(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, reinterpret_cast<BYTE*>(&s) + sizeof(KSPROPERTY),
                             sizeof s - sizeof(KSPROPERTY), &s, sizeof s);
  if (FAILED(hr))
    PEL_TRACE(tuning, "tuner frequency property refused %ld Hz (%#x)", static_cast<long>(frequency),
              static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

HRESULT CTVFrequency::SetFrequency2(LONG channel, bool catv, LONG frequency) {
  CComPtr<IAMTVTuner> tuner;
  tuner.Attach(Tuner());
  if (!tuner) return 6;
  const int kind = catv ? 1 : 0;
  // Only a channel of the channel plan and a frequency are stored: nothing else reaches
  // the override key the system's tuner reads.
  if (channel < kPlanMin[0] || channel > kPlanMax[kind] || frequency <= 0) {
    PEL_TRACE(tuning, "channel %ld at %ld Hz refused: no channel of the plan or no frequency",
              static_cast<long>(channel), static_cast<long>(frequency));
    return 1;
  }
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, OverrideKey(kind).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      key.put(), nullptr) != ERROR_SUCCESS ||
      WriteDword(key.get(), ChannelName(channel), static_cast<DWORD>(frequency)) != ERROR_SUCCESS) {
    PEL_TRACE(tuning, "frequency of channel %ld not stored", static_cast<long>(channel));
    return 1;
  }
  current_[kind][channel] = frequency;

  if (SetByProperty(tuner, channel, frequency)) return 0;
  if (const CardDriverCalls* calls = tv_->DriverCalls(); calls && calls->setFrequency) {
    int out = 0;
    if (calls->setFrequency(tuner, tv_->CaptureFilter(), static_cast<unsigned long>(frequency), &out) != 1) return 0;
  }
  if (setFrequency1500_) {
    CComPtr<IBaseFilter> filter;
    if (FAILED(tuner->QueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&filter))) || !filter) return 6;
    int tuned = 0;
    return setFrequency1500_(filter, static_cast<unsigned long>(frequency), &tuned) == 0 ? 0 : 1;
  }
  if (setFreq1700_) {
    int signal = 0;
    return setFreq1700_(static_cast<unsigned long>(frequency) / 1000, &signal) != 0 ? 0 : 1;
  }
  // The tuner reads the override when it tunes the channel.
  if (FAILED(tuner->put_InputType(0, catv ? TunerInputCable : TunerInputAntenna)) ||
      FAILED(tuner->put_Channel(channel, -1, -1)))
    return 6;
  LONG hz = 0;
  tuner->get_VideoFrequency(&hz);
  return 0;
}

HRESULT CTVFrequency::QueryFrequency2(LONG channel, bool catv, LONG* factory, LONG* current) const {
  if (!factory || !current) return E_POINTER;
  const int kind = catv ? 1 : 0;
  const auto f = factory_[kind].find(channel);
  const auto c = current_[kind].find(channel);
  *factory = f == factory_[kind].end() ? 0 : f->second;
  *current = c == current_[kind].end() ? 0 : c->second;
  return 0;
}

HRESULT CTVFrequency::Apply2(bool apply) {
  if (apply) return 0;
  const bool antenna = Restore(0);
  const bool cable = antenna && Restore(1);
  // The current frequencies are what the keys hold now.
  for (int kind = 0; kind < 2; ++kind) {
    current_[kind].clear();
    LoadCurrent(kind);
  }
  return antenna && cable ? 0 : 1;
}

bool CTVFrequency::Restore(int kind) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, OverrideKey(kind).c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
      ERROR_SUCCESS) {
    PEL_TRACE(tuning, "%s not restored: it does not open", OverrideKey(kind).c_str());
    return false;
  }
  std::vector<std::string> channels;
  ForEachValue(key.get(), [&](const char* name, DWORD type, const BYTE*, DWORD) {
    LONG ch = 0;
    if (type == REG_DWORD && std::strcmp(name, kAutoTune) != 0 && ChannelOfName(name, ch)) channels.emplace_back(name);
  });
  bool ok = true;
  for (const std::string& name : channels) ok &= RegDeleteValueA(key.get(), name.c_str()) == ERROR_SUCCESS;
  Snapshot& s = snapshot_[kind];
  for (const auto& [channel, value] : s.channels) ok &= WriteDword(key.get(), ChannelName(channel), value) == ERROR_SUCCESS;
  for (const Replaced& r : s.replaced)
    ok &= RegSetValueExA(key.get(), r.name.c_str(), 0, r.type, r.bytes.data(), static_cast<DWORD>(r.bytes.size())) ==
          ERROR_SUCCESS;
  for (auto [name, bytes] : {std::pair{kAutoTune, &s.autoTune}, std::pair{kSavedAutoTune, &s.savedAutoTune}}) {
    if (!*bytes) continue;
    ok &= RegSetValueExA(key.get(), name, 0, REG_BINARY, (*bytes)->data(), static_cast<DWORD>((*bytes)->size())) ==
          ERROR_SUCCESS;
    bytes->reset();
  }
  if (!ok) PEL_TRACE(tuning, "%s: a value could not be put back", OverrideKey(kind).c_str());
  return ok;
}

void CTVFrequency::TakeSnapshot(int kind, Snapshot& snapshot) const {
  snapshot = Snapshot{};
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, OverrideKey(kind).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  snapshot.autoTune = ReadBinary(key.get(), kAutoTune);
  snapshot.savedAutoTune = ReadBinary(key.get(), kSavedAutoTune);
  ForEachValue(key.get(), [&](const char* name, DWORD type, const BYTE* data, DWORD size) {
    LONG ch = 0;
    if (type != REG_DWORD || size != sizeof(DWORD) || std::strcmp(name, kAutoTune) == 0 || !ChannelOfName(name, ch))
      return;
    DWORD v = 0;
    std::memcpy(&v, data, sizeof v);
    snapshot.channels[ch] = v;
  });
}

void CTVFrequency::ReadTable(const std::string& deviceTablePath) {
  const std::string ini = (FolderOf(deviceTablePath) / "FREQUENCY.INI").string();
  const auto read = [&](const char* section, const char* key, INT def) {
    return static_cast<LONG>(pel::GetPrivateProfileIntA(pel::IniEncoding::Cp932, section, key, def, ini.c_str()));
  };
  offsetRange_ = read(kSetting, "OffsetRange", 30000);
  steppingDelta_ = read(kSetting, "SteppingDelta", 100);
  fmMin_ = read(kSetting, "FMMinRange", 76100000);
  fmMax_ = read(kSetting, "FMMaxRange", 89900000);
  fmStep_ = read(kSetting, "FMSteppingDelta", 100000);
  antennaMin_ = read(kTableSection[0], "MIN", kPlanMin[0]);
  antennaMax_ = read(kTableSection[0], "MAX", kPlanMax[0]);
  cableMin_ = read(kTableSection[1], "MIN", kPlanMin[1]);
  cableMax_ = read(kTableSection[1], "MAX", kPlanMax[1]);
  tableInPlan_ = true;
  for (int kind = 0; kind < 2; ++kind) {
    LONG& min = kind ? cableMin_ : antennaMin_;
    LONG& max = kind ? cableMax_ : antennaMax_;
    if (min < kPlanMin[kind] || max > kPlanMax[kind]) {
      PEL_TRACE(tuning, "%s: [%s] MIN=%ld MAX=%ld lies outside channels %ld-%ld; only those are used",
                ini.c_str(), kTableSection[kind], static_cast<long>(min), static_cast<long>(max),
                static_cast<long>(kPlanMin[kind]), static_cast<long>(kPlanMax[kind]));
      min = std::max(min, kPlanMin[kind]);
      max = std::min(max, kPlanMax[kind]);
      tableInPlan_ = false;
    }
  }
  for (int kind = 0; kind < 2; ++kind)
    for (LONG ch = MinOf(kind); ch <= MaxOf(kind); ++ch) {
      char name[16];
      std::snprintf(name, sizeof name, "%04ld", static_cast<long>(ch));
      factory_[kind][ch] = read(kTableSection[kind], name, 0);
    }
}

bool CTVFrequency::FillGaps(int kind) {
  if (MinOf(kind) > MaxOf(kind)) return true;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, OverrideKey(kind).c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
      ERROR_SUCCESS)
    return true;
  for (LONG ch = MinOf(kind); ch <= MaxOf(kind); ++ch) {
    DWORD type = 0, size = 0;
    const std::string name = ChannelName(ch);
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      if (type == REG_DWORD) continue;
      // A value of another type is kept so that an undo can put it back.
      Replaced old{name, type, std::vector<BYTE>(size)};
      if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, old.bytes.data(), &size) == ERROR_SUCCESS) {
        old.bytes.resize(size);
        snapshot_[kind].replaced.push_back(std::move(old));
      }
    }
    const auto f = factory_[kind].find(ch);
    if (WriteDword(key.get(), name, static_cast<DWORD>(f == factory_[kind].end() ? 0 : f->second)) != ERROR_SUCCESS) {
      PEL_TRACE(tuning, "%s: channel %ld could not be filled in", OverrideKey(kind).c_str(), static_cast<long>(ch));
      return false;
    }
  }
  return true;
}

void CTVFrequency::LoadCurrent(int kind) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, OverrideKey(kind).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  for (LONG ch = MinOf(kind); ch <= MaxOf(kind); ++ch) {
    DWORD type = 0, v = 0, size = sizeof v;
    if (RegQueryValueExA(key.get(), ChannelName(ch).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof v)
      current_[kind][ch] = static_cast<LONG>(v);
  }
}

void CTVFrequency::LoadHelperLibrary(const std::string& deviceTablePath) {
  setFrequency1500_ = nullptr;
  setFreq1700_ = nullptr;
  library_.Free();
  if (!tv_) return;
  // The section of the card's model, as the TV graph finds it for the capture device.
  const std::string section = ModelOfDevice(tv_->CaptureDeviceName());
  const std::string table = (pel::InstallFolder() / "HWSET.INI").string();
  char name[260] = {};
  pel::GetPrivateProfileStringA(pel::IniEncoding::Cp932, section.c_str(), "HelperDll", "", name, sizeof name,
                                table.c_str());
  if (!*name) return;
  // Only a plain file name beside the device table is loaded.
  const HRESULT hr = library_.Load(std::filesystem::path(deviceTablePath).parent_path(), name);
  if (FAILED(hr)) {
    PEL_TRACE(tuning, "helper library %s not loaded (%#x)", name, static_cast<unsigned>(hr));
    return;
  }
  // Section names compare as the profile functions compare them: ASCII case ignored.
  if (pel::AsciiEqualNoCase(section, "ELSA EX-VISION 1500TV"))
    setFrequency1500_ = library_.Function<int(IUnknown*, unsigned long, int*)>("AVER_SetFrequency");
  else if (pel::AsciiEqualNoCase(section, "ELSA EX-VISION 1700TV"))
    setFreq1700_ = library_.Function<int(unsigned long, int*)>("AVER_SetFreq");
}

bool CTVFrequency::Initialize(const std::string& deviceTablePath) {
  for (auto& m : current_) m.clear();
  TakeSnapshot(0, snapshot_[0]);
  TakeSnapshot(1, snapshot_[1]);
  ReadTable(deviceTablePath);
  if (!FillGaps(0) || !FillGaps(1)) return false;
  LoadCurrent(0);
  LoadCurrent(1);
  LoadHelperLibrary(deviceTablePath);
  // A table beyond the channel plan is a failed step; the plan's part of it is in use.
  return tableInPlan_;
}

}  // namespace pelsetup2
