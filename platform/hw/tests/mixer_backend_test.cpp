// The mixers of sound devices as the waveform mixer functions show them: a device's
// simple mixer elements become destinations, source lines and controls whose values are
// read from and written to the device, over the element's own volume range. The machine
// has no sound device here, so the devices are fakes of the backend; the ALSA backend
// itself is checked against the machine as it is.
#include "platform/hw/mixer_backend.h"
#include "platform/hw/wave_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace {

using namespace pel::hw;

// What a fake sound device holds; the test keeps it after handing the device over.
struct DeviceState {
  using Key = std::tuple<size_t, bool, int>;  // element, capture, channel
  std::map<Key, long> volume;
  std::map<Key, bool> on;
  unsigned item = 0;
  bool refuse = false;  // every write fails
};

class CFakeMixer final : public IMixerBackend {
 public:
  CFakeMixer(std::string name, std::vector<MixerElement> elements)
      : state(std::make_shared<DeviceState>()), name_(std::move(name)), elements_(std::move(elements)) {
    for (size_t i = 0; i < elements_.size(); ++i)
      for (int ch = 0; ch < 2; ++ch) {
        state->volume[{i, false, ch}] = elements_[i].playbackMin;
        state->volume[{i, true, ch}] = elements_[i].captureMin;
        state->on[{i, false, ch}] = true;
        state->on[{i, true, ch}] = false;
      }
  }
  std::string DeviceName() override { return name_; }
  std::vector<MixerElement> Elements() override { return elements_; }
  bool GetVolume(size_t e, bool capture, int ch, long* v) override {
    *v = state->volume.at({e, capture, ch});
    return true;
  }
  bool SetVolume(size_t e, bool capture, int ch, long v) override {
    if (state->refuse) return false;
    state->volume[{e, capture, ch}] = v;
    return true;
  }
  bool GetSwitch(size_t e, bool capture, int ch, bool* on) override {
    *on = state->on.at({e, capture, ch});
    return true;
  }
  bool SetSwitch(size_t e, bool capture, int ch, bool on) override {
    if (state->refuse) return false;
    state->on[{e, capture, ch}] = on;
    return true;
  }
  bool GetItem(size_t, unsigned* item) override {
    *item = state->item;
    return true;
  }
  bool SetItem(size_t, unsigned item) override {
    if (state->refuse) return false;
    state->item = item;
    return true;
  }
  std::shared_ptr<DeviceState> state;

 private:
  std::string name_;
  std::vector<MixerElement> elements_;
};

MixerElement Playback(const char* name, long max, bool sw = true) {
  MixerElement e;
  e.name = name;
  e.playbackVolume = true;
  e.playbackSwitch = sw;
  e.playbackMax = max;
  return e;
}

// An onboard codec: master, PCM, line and microphone, a capture volume and an input
// source enumeration.
std::vector<MixerElement> Codec() {
  std::vector<MixerElement> v = {Playback("Master", 87), Playback("PCM", 255, false), Playback("Line", 31),
                                 Playback("Mic", 31)};
  MixerElement capture;
  capture.name = "Capture";
  capture.captureVolume = capture.captureSwitch = true;
  capture.captureMax = 63;
  MixerElement source;
  source.name = "Input Source";
  source.items = {"Mic", "Line", "Front Mic"};
  v.push_back(capture);
  v.push_back(source);
  return v;
}

class MixerBackends : public ::testing::Test {
 protected:
  void TearDown() override { UseMixerBackends({}); }

  static MIXERLINEA Line(DWORD device, DWORD dest, DWORD source, DWORD flags) {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwDestination = dest;
    line.dwSource = source;
    EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(device)), &line,
                                MIXER_OBJECTF_MIXER | flags),
              MMSYSERR_NOERROR);
    return line;
  }
  static MIXERCONTROLA Control(DWORD device, DWORD lineId, DWORD type) {
    MIXERCONTROLA c{};
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = lineId;
    lc.dwControlType = type;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof c;
    lc.pamxctrl = &c;
    EXPECT_EQ(mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(device)), &lc,
                                    MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    return c;
  }
  static MMRESULT Values(DWORD device, const MIXERCONTROLA& c, DWORD channels, std::vector<DWORD>& v, bool set) {
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = c.dwControlID;
    d.cChannels = channels;
    d.cMultipleItems = c.cMultipleItems;
    d.cbDetails = sizeof(DWORD);
    v.resize(channels * std::max<DWORD>(c.cMultipleItems, 1));
    d.paDetails = v.data();
    auto obj = reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(device));
    return set ? mixerSetControlDetails(obj, &d, MIXER_OBJECTF_MIXER) : mixerGetControlDetailsA(obj, &d, MIXER_OBJECTF_MIXER);
  }
};

TEST_F(MixerBackends, ASoundDeviceComesFirstWithItsOwnLines) {
  auto fake = std::make_unique<CFakeMixer>("HDA Intel PCH", Codec());
  std::shared_ptr<DeviceState> dev = fake->state;
  auto& volume = dev->volume;
  auto& switches = dev->on;
  std::vector<std::unique_ptr<IMixerBackend>> list;
  list.push_back(std::move(fake));
  UseMixerBackends(std::move(list));

  ASSERT_EQ(mixerGetNumDevs(), 2u);
  MIXERCAPSA caps{};
  ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "HDA Intel PCH");
  EXPECT_EQ(caps.cDestinations, 2u);
  ASSERT_EQ(mixerGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "PELORIN Simulated Mixer");  // still there, by name

  const MIXERLINEA speakers = Line(0, 0, 0, MIXER_GETLINEINFOF_DESTINATION);
  EXPECT_EQ(speakers.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  EXPECT_EQ(speakers.Target.dwType, MIXERLINE_TARGETTYPE_WAVEOUT);
  EXPECT_STREQ(speakers.Target.szPname, "HDA Intel PCH");
  ASSERT_EQ(speakers.cConnections, 3u);  // the master is the destination itself
  const DWORD types[] = {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                         MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE};
  const char* names[] = {"PCM", "Line", "Mic"};
  for (DWORD s = 0; s < 3; ++s) {
    const MIXERLINEA l = Line(0, 0, s, MIXER_GETLINEINFOF_SOURCE);
    EXPECT_STREQ(l.szName, names[s]);
    EXPECT_EQ(l.dwComponentType, types[s]);
    EXPECT_EQ(l.cControls, s == 0 ? 1u : 2u);  // PCM has no switch, so no mute
  }

  // Volume over the element's range (0..87), both ways, read from the device each time.
  const MIXERCONTROLA master = Control(0, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
  std::vector<DWORD> v = {0x8000, 0xFFFF};
  ASSERT_EQ(Values(0, master, 2, v, true), MMSYSERR_NOERROR);
  EXPECT_EQ((volume[{0, false, 0}]), 44);
  EXPECT_EQ((volume[{0, false, 1}]), 87);
  volume[{0, false, 0}] = 0;  // changed on the device by someone else
  ASSERT_EQ(Values(0, master, 2, v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v, (std::vector<DWORD>{0, 0xFFFF}));
  // Mute turns the device's switch off on both channels.
  const MIXERCONTROLA mute = Control(0, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
  v = {1};
  ASSERT_EQ(Values(0, mute, 1, v, true), MMSYSERR_NOERROR);
  EXPECT_FALSE((switches[{0, false, 0}]));
  EXPECT_FALSE((switches[{0, false, 1}]));
  ASSERT_EQ(Values(0, mute, 1, v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v[0], 1u);

  // Recording: the input source enumeration is the MUX, its items the sources.
  const MIXERLINEA recording = Line(0, 1, 0, MIXER_GETLINEINFOF_DESTINATION);
  EXPECT_EQ(recording.Target.dwType, MIXERLINE_TARGETTYPE_WAVEIN);
  EXPECT_EQ(recording.cConnections, 3u);
  EXPECT_STREQ(Line(0, 1, 2, MIXER_GETLINEINFOF_SOURCE).szName, "Front Mic");
  const MIXERCONTROLA mux = Control(0, recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX);
  EXPECT_EQ(mux.cMultipleItems, 3u);
  v = {0, 1, 0};
  ASSERT_EQ(Values(0, mux, 1, v, true), MMSYSERR_NOERROR);
  EXPECT_EQ(dev->item, 1u);
  v = {1, 1, 0};
  EXPECT_EQ(Values(0, mux, 1, v, true), MIXERR_INVALVALUE);
  EXPECT_EQ(dev->item, 1u);
  const MIXERCONTROLA capture = Control(0, recording.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
  v = {0xFFFF};
  ASSERT_EQ(Values(0, capture, 1, v, true), MMSYSERR_NOERROR);
  EXPECT_EQ((volume[{4, true, 0}]), 63);

  // A device that refuses a change: the call fails and the value stays.
  dev->refuse = true;
  v = {0x1000, 0x1000};
  EXPECT_EQ(Values(0, master, 2, v, true), MMSYSERR_ERROR);
  dev->refuse = false;
  ASSERT_EQ(Values(0, master, 2, v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v, (std::vector<DWORD>{0, 0xFFFF}));
}

TEST_F(MixerBackends, CaptureSwitchesMakeTheRecordingSourceAndEmptyDevicesAreLeftOut) {
  MixerElement mic, line;
  mic.name = "Mic";
  mic.captureSwitch = mic.captureVolume = true;
  mic.captureMax = 15;
  line.name = "Line";
  line.captureSwitch = true;
  MixerElement nothing;
  nothing.name = "IEC958";
  auto fake = std::make_unique<CFakeMixer>("USB Audio", std::vector<MixerElement>{mic, line});
  std::shared_ptr<DeviceState> dev = fake->state;
  auto& switches = dev->on;
  std::vector<std::unique_ptr<IMixerBackend>> list;
  list.push_back(std::move(fake));
  list.push_back(std::make_unique<CFakeMixer>("Digital Only", std::vector<MixerElement>{nothing}));
  UseMixerBackends(std::move(list));

  ASSERT_EQ(mixerGetNumDevs(), 2u);  // the device with nothing to show is not listed
  MIXERCAPSA caps{};
  ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.cDestinations, 1u);  // no playback: the recording destination only
  const MIXERLINEA recording = Line(0, 0, 0, MIXER_GETLINEINFOF_DESTINATION);
  EXPECT_EQ(recording.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  EXPECT_EQ(recording.cConnections, 2u);
  EXPECT_EQ(Line(0, 0, 0, MIXER_GETLINEINFOF_SOURCE).cControls, 1u);  // the Mic's capture volume
  EXPECT_EQ(Line(0, 0, 1, MIXER_GETLINEINFOF_SOURCE).cControls, 0u);
  const MIXERCONTROLA mux = Control(0, recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX);
  std::vector<DWORD> v = {0, 1};
  ASSERT_EQ(Values(0, mux, 1, v, true), MMSYSERR_NOERROR);
  EXPECT_FALSE((switches[{0, true, 0}]));
  EXPECT_TRUE((switches[{1, true, 0}]));
  EXPECT_TRUE((switches[{1, true, 1}]));
  ASSERT_EQ(Values(0, mux, 1, v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v, (std::vector<DWORD>{0, 1}));
}

TEST_F(MixerBackends, HandlesOfReplacedDevicesGoStaleTheSimulatedOnesStay) {
  std::vector<std::unique_ptr<IMixerBackend>> list;
  list.push_back(std::make_unique<CFakeMixer>("HDA Intel PCH", Codec()));
  UseMixerBackends(std::move(list));
  HMIXER sound = nullptr, simulated = nullptr;
  ASSERT_EQ(mixerOpen(&sound, 0, 0, 0, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mixerOpen(&simulated, 1, 0, 0, 0), MMSYSERR_NOERROR);
  UseMixerBackends({});
  MIXERCAPSA caps{};
  EXPECT_EQ(mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(simulated), &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "PELORIN Simulated Mixer");
  EXPECT_EQ(mixerClose(sound), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mixerClose(simulated), MMSYSERR_NOERROR);
}

// The machine's own ALSA cards: each is listed under its card name ahead of the simulated
// mixer; without a sound device the simulated mixer is device 0.
TEST_F(MixerBackends, TheMachinesCardsComeFromAlsa) {
  std::vector<std::string> names;
  auto cards = AlsaMixerBackends();
  for (auto& c : cards) names.push_back(c->DeviceName().substr(0, 31));
  UseMixerBackends(std::move(cards));
  ASSERT_GE(mixerGetNumDevs(), 1u);
  std::vector<std::string> listed;
  for (UINT i = 0; i < mixerGetNumDevs(); ++i) {
    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
    listed.push_back(caps.szPname);
  }
  EXPECT_EQ(listed.back(), "PELORIN Simulated Mixer");
  listed.pop_back();
  EXPECT_LE(listed.size(), names.size());
  for (const std::string& n : listed) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

}  // namespace
