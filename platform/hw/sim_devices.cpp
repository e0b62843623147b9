#include "platform/hw/sim_devices.h"

#include "platform/dshow/device_enum.h"
#include "platform/hw/card_config.h"
#include "platform/hw/sim_encoder.h"
#include "platform/hw/sim_filters.h"
#include "platform/win/registry.h"

#include <cstdio>
#include <string_view>

namespace pel::hw {
namespace {

constexpr const char* kCaptureRef = "global";
constexpr const char* kTunerRef = "{a799a800-a46d-11d0-a18c-00a02401dcd4}";
constexpr const char* kCrossbarRef = "{a799a801-a46d-11d0-a18c-00a02401dcd4}";
constexpr const char* kTvAudioRef = "{a799a802-a46d-11d0-a18c-00a02401dcd4}";

using Maker = HRESULT (*)(std::shared_ptr<CSimCard>, REFIID, void**);

DeviceEntry Entry(const std::shared_ptr<CSimCard>& card, std::u16string name, std::string_view category,
                  std::string_view reference, CLSID clsid, Maker make) {
  DeviceEntry e;
  e.friendlyName = std::move(name);
  e.devicePath = DevicePath(card->Model(), card->Index(), category, reference);
  e.clsid = clsid;
  e.create = [card, make](REFIID iid, void** object) { return make(card, iid, object); };
  return e;
}

std::vector<DeviceEntry> Devices(const std::vector<std::shared_ptr<CSimCard>>& cards, const GUID& category) {
  std::vector<DeviceEntry> v;
  for (const auto& card : cards) {
    const CardModel& m = card->Model();
    if (category == CLSID_VideoInputDeviceCategory || category == AM_KSCATEGORY_CAPTURE ||
        category == AM_KSCATEGORY_VIDEO)
      v.push_back(Entry(card, CaptureFriendlyName(m), "{65e8773d-8f56-11d0-a3b9-00a0c9223196}", kCaptureRef,
                        CLSID_SimCaptureFilter, &CreateCaptureFilter));
    if (m.soundDevice && category == CLSID_AudioInputDeviceCategory)
      v.push_back(Entry(card, SoundFriendlyName(m), "{33d9a762-90c8-11d0-bd43-00a0c911ce86}", "wave",
                        CLSID_SimSoundCapture, &CreateSoundFilter));
    if (m.encoderName && category == KSCATEGORY_ENCODER)
      v.push_back(Entry(card, EncoderFriendlyName(m), "{19689bf6-c384-48fd-ad51-90e58c79f70b}", kEncoderReference,
                        CLSID_SimEncoder, &CreateEncoderFilter));
    if (!m.tuner) continue;
    if (category == AM_KSCATEGORY_TVTUNER) {
      v.push_back(Entry(card, TunerFriendlyName(m), "{a799a800-a46d-11d0-a18c-00a02401dcd4}", kTunerRef,
                        CLSID_SimTvTuner, &CreateTunerFilter));
      // The 1500TV's tuner is also a stream device of its own, a child of the card, once
      // the card's Plug and Play entry names the prefix of its children.
      const std::string prefix = std::string_view(m.key) == "1500TV" ? EnumParentIdPrefix(m, card->Index()) : "";
      if (!prefix.empty()) {
        DeviceEntry e = Entry(card, TunerFriendlyName(m), "{a799a800-a46d-11d0-a18c-00a02401dcd4}", kTunerRef,
                              CLSID_SimTvTuner, &CreateTunerFilter);
        const std::string path = ElsaTunerDevicePath(prefix);
        e.devicePath.assign(path.begin(), path.end());
        v.push_back(std::move(e));
      }
    }
    if (category == AM_KSCATEGORY_CROSSBAR)
      v.push_back(Entry(card, CrossbarFriendlyName(m), "{a799a801-a46d-11d0-a18c-00a02401dcd4}", kCrossbarRef,
                        CLSID_SimCrossbar, &CreateCrossbarFilter));
    if (category == AM_KSCATEGORY_TVAUDIO)
      v.push_back(Entry(card, TvAudioFriendlyName(m), "{a799a802-a46d-11d0-a18c-00a02401dcd4}", kTvAudioRef,
                        CLSID_SimTvAudio, &CreateTvAudioFilter));
  }
  return v;
}

}  // namespace

std::string ParentIdPrefix(const CardModel& model, int index) {
  char text[32];
  std::snprintf(text, sizeof text, "5&%08x&0", 0x1c3b5a70u + model.subsystem + static_cast<unsigned>(index));
  return text;
}

std::string DeviceEnumKey(const CardModel& model, int index) {
  std::string instance = InstancePart(model, index);
  for (char& c : instance)
    if (c == '#') c = '\\';
  return "SYSTEM\\CurrentControlSet\\Enum\\" + instance;
}

std::string ElsaTunerDevicePath(const std::string& parentIdPrefix) {
  return "\\\\?\\stream#elsatune#" + parentIdPrefix + "&0#{a799a800-a46d-11d0-a18c-00a02401dcd4}\\" + kTunerRef;
}

std::string EnumParentIdPrefix(const CardModel& model, int index) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceEnumKey(model, index).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  char text[128] = {};
  DWORD size = sizeof text - 1, type = 0;
  std::string value;
  if (RegQueryValueExA(key, "ParentIdPrefix", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      type == REG_SZ)
    value = text;
  RegCloseKey(key);
  return value;
}

DWORD RegisterSimulatedCards(std::vector<std::shared_ptr<CSimCard>> cards) {
  return AddDeviceProvider([cards = std::move(cards)](const GUID& category) { return Devices(cards, category); });
}

HRESULT RegisterConfiguredCards(DWORD* cookie, const std::filesystem::path& path) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  const std::filesystem::path file = path.empty() ? CardConfigPath() : path;
  if (file.empty()) return S_FALSE;
  std::vector<std::shared_ptr<CSimCard>> cards;
  std::string error;
  HRESULT hr = LoadCardConfig(file, cards, &error);
  if (FAILED(hr)) {
    // A configuration that cannot be used is told, not taken as a machine without cards.
    std::fprintf(stderr, "pelorin: the simulated cards' configuration %s cannot be used: %s (%#x)\n",
                 file.string().c_str(), error.empty() ? "it cannot be read" : error.c_str(),
                 static_cast<unsigned>(hr));
    return hr;
  }
  if (cards.empty()) return S_FALSE;
  *cookie = RegisterSimulatedCards(std::move(cards));
  return S_OK;
}

void RemoveSimulatedCards(DWORD cookie) {
  if (cookie) RemoveDeviceProvider(cookie);
}

HRESULT RegisterConfiguredCardsOnce() {
  static const HRESULT result = [] {
    DWORD cookie = 0;
    return RegisterConfiguredCards(&cookie);
  }();
  return result;
}

}  // namespace pel::hw
