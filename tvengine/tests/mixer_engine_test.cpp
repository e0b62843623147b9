// The audio mixer engine on the waveform mixer: a sound card of our own (a mixer backend
// with a recording-source list that names one input twice) beside the simulated mixer.
#include "tvengine/mixer_engine.h"
#include "platform/hw/mixer_backend.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace pelsetup2;
using pel::hw::MixerElement;

// A card: Master, PCM and Line for playback, Line and Mic with capture volumes, a
// capture volume and a capture-source list "Line", "Mic", "Line".
class CTestCard final : public pel::hw::IMixerBackend {
 public:
  explicit CTestCard(std::string name, bool canRecord = true)
      : name_(std::move(name)), record_(canRecord) {}
  std::string DeviceName() override { return name_; }
  std::vector<MixerElement> Elements() override {
    std::vector<MixerElement> v;
    auto play = [](const char* n) {
      MixerElement e;
      e.name = n;
      e.playbackVolume = e.playbackSwitch = true;
      e.playbackMin = 0, e.playbackMax = 100;
      return e;
    };
    v.push_back(play("Master"));
    v.push_back(play("PCM"));
    MixerElement line = play("Line");
    if (record_) {
      line.captureVolume = true, line.captureMax = 100;
    }
    v.push_back(line);
    if (!record_) return v;
    MixerElement mic;
    mic.name = "Mic", mic.captureVolume = true, mic.captureMax = 100;
    v.push_back(mic);
    MixerElement capture;
    capture.name = "Capture", capture.captureVolume = true, capture.captureMax = 100;
    v.push_back(capture);
    MixerElement source;
    source.name = "Input Source";
    source.items = {"Line", "Mic", "Line"};
    v.push_back(source);
    return v;
  }
  bool GetVolume(size_t e, bool c, int ch, long* v) override {
    *v = volumes_[{e, c, ch}];
    return true;
  }
  bool SetVolume(size_t e, bool c, int ch, long v) override {
    volumes_[{e, c, ch}] = v;
    return true;
  }
  bool GetSwitch(size_t e, bool c, int ch, bool* on) override {
    auto it = switches_.find({e, c, ch});
    *on = it == switches_.end() ? true : it->second;
    return true;
  }
  bool SetSwitch(size_t e, bool c, int ch, bool on) override {
    switches_[{e, c, ch}] = on;
    return true;
  }
  bool GetItem(size_t, unsigned* item) override {
    *item = item_;
    return true;
  }
  bool SetItem(size_t, unsigned item) override {
    item_ = item;
    return true;
  }

 private:
  std::string name_;
  bool record_;
  std::map<std::tuple<size_t, bool, int>, long> volumes_;
  std::map<std::tuple<size_t, bool, int>, bool> switches_;
  unsigned item_ = 1;
};

constexpr char kSimulated[] = "PELORIN Simulated Mixer";

class MixerEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<pel::hw::IMixerBackend>> cards;
    cards.push_back(std::make_unique<CTestCard>("Test Card"));
    cards.push_back(std::make_unique<CTestCard>("Playback Only", false));
    pel::hw::UseMixerBackends(std::move(cards));
  }
  void TearDown() override { pel::hw::UseMixerBackends({}); }
};

TEST(MixerScale, VolumeToControlAndBack) {
  struct Case {
    DWORD volume, min, max, control, back;
  } cases[] = {
      {10000, 0, 65535, 65535, 10000},
      {5000, 0, 65535, 32767, 5000},
      {0, 0, 65535, 0, 0},
      {12000, 0, 65535, 65535, 10000},      // limited to 10000
      {10000, 0, 0x20000, 0x20000, 10000},  // reduced by 8 bits
      {5000, 0, 0x20000, 0x10000, 5000},
      {2500, 100, 200, 125, 2500},                // a range that does not start at 0
      {10000, 0, 0xFFFFFFFF, 0xFFFF0000, 10000},  // reduced by 16 bits
      {7000, 50, 50, 50, 0},                      // an empty range writes its minimum and reads 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " on " << c.min << ".." << c.max);
    EXPECT_EQ(VolumeToControl(c.volume, c.min, c.max), c.control);
    EXPECT_EQ(ControlToVolume(c.control, c.min, c.max), c.back);
  }
  EXPECT_EQ(ControlToVolume(70000, 0, 65535), 10000u);  // above the maximum reads as the maximum
  EXPECT_EQ(ControlToVolume(10, 100, 200), 0u);         // below the minimum as the minimum
}

TEST_F(MixerEngine, OpensByExactNameOrTheFirstDeviceWhenAllowed) {
  struct Case {
    const char* name;
    bool useDefault;
    UINT result;
    const char* opened;
  } cases[] = {
      {"Test Card", false, 0, "Test Card"},   {kSimulated, false, 0, kSimulated},
      {"test card", false, 2, nullptr},  // case-sensitive
      {"No Such Card", true, 0, "Test Card"}, {"No Such Card", false, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMixerDeviceEngine e;
    EXPECT_EQ(e.Open(c.name, c.useDefault), c.result);
    EXPECT_EQ(e.IsOpen(), c.opened != nullptr);
    if (c.opened) {
      EXPECT_STREQ(e.Caps().szPname, c.opened);
    }
  }
}

TEST_F(MixerEngine, DeviceListsByDestination) {
  EXPECT_EQ(MixerDeviceNames(Dest_None),
            (std::vector<std::string>{"Test Card", "Playback Only", kSimulated}));
  EXPECT_EQ(MixerDeviceNames(Dest_Speaker),
            (std::vector<std::string>{"Test Card", "Playback Only", kSimulated}));
  EXPECT_EQ(MixerDeviceNames(Dest_Recorder), (std::vector<std::string>{"Test Card", kSimulated}));
  EXPECT_TRUE(MixerDeviceNames(static_cast<MIXER_DEST>(7)).empty());
}

TEST_F(MixerEngine, SourceLinesOfEachDestination) {
  CMixerDeviceEngine e;
  ASSERT_EQ(e.Open(kSimulated, false), 0u);
  std::vector<std::string> names;
  EXPECT_EQ(e.SourceNames(Dest_Speaker, names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Wave", "Line In", "CD Audio", "Microphone"}));
  EXPECT_EQ(e.SourceNames(Dest_Recorder, names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Line In", "Microphone", "CD Audio", "Stereo Mix"}));
  EXPECT_EQ(e.SourceNames(Dest_None, names), 0u);
  EXPECT_TRUE(names.empty());
  std::vector<MIXERLINE_COM> lines;
  EXPECT_EQ(e.SourceRecords(Dest_Recorder, lines), 0u);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::u16string(lines[3].szName), u"Stereo Mix");
  EXPECT_EQ(lines[0].cbStruct, sizeof(MIXERLINE_COM));
  EXPECT_EQ(lines[0].dwComponentType, pel::hw::MIXERLINE_COMPONENTTYPE_SRC_LINE);
}

TEST_F(MixerEngine, RecordingSourceByNameTakesTheLastMatch) {
  CMixerDeviceEngine e;
  ASSERT_EQ(e.Open("Test Card", false), 0u);
  std::string name;
  UINT index = 0;
  ASSERT_EQ(e.GetRecordingSource(name, index), 0u);
  EXPECT_EQ(name, "Mic");
  EXPECT_EQ(index, 1u);
  UINT old = 77;
  ASSERT_EQ(e.SetRecordingSourceByName("Line", old), 0u);
  EXPECT_EQ(old, 1u);
  ASSERT_EQ(e.GetRecordingSource(name, index), 0u);
  EXPECT_EQ(index, 2u);  // the second "Line"
  EXPECT_EQ(e.SetRecordingSourceByName("Phono", old), 11u);
  EXPECT_EQ(e.SetRecordingSource(3), 11u);  // beyond the items
  EXPECT_EQ(e.SetRecordingSource(0), 0u);
  ASSERT_EQ(e.GetRecordingSource(name, index), 0u);
  EXPECT_EQ(index, 0u);

  // A device without a recording destination works on zero items.
  CMixerDeviceEngine playback;
  ASSERT_EQ(playback.Open("Playback Only", false), 0u);
  EXPECT_EQ(playback.GetRecordingSource(name, index), 1u);
  EXPECT_EQ(index, 0xFFFFFFFFu);
}

TEST_F(MixerEngine, CachedControlsKeepTheirFirstLine) {
  CMixerDeviceEngine e;
  ASSERT_EQ(e.Open(kSimulated, false), 0u);
  const std::string line = "Line In", cd = "CD Audio", none = "Phono";
  EXPECT_EQ(e.SpeakerSelection(&none, 0), nullptr);  // nothing found: nothing kept
  CMixerControlObj* first = e.SpeakerSelection(&line, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(e.SpeakerSelection(&cd, 0), first);
  ASSERT_NE(e.MasterVolumeControl(), nullptr);
  ASSERT_NE(e.WaveOutControl(), nullptr);
  EXPECT_NE(e.MasterVolumeControl(), e.WaveOutControl());

  first->AddRef();  // a client keeps it past the device's close
  ASSERT_EQ(first->SetVolume(5000), 0u);
  DWORD v = 0;
  ASSERT_EQ(first->GetVolume(v), 0u);
  EXPECT_EQ(v, 5000u);
  e.Close();
  EXPECT_FALSE(first->Initialized());
  EXPECT_EQ(first->GetVolume(v), 1u);  // inert, no dangling device
  first->Release();
}

TEST_F(MixerEngine, ALineWithoutMuteInitialisesWithAZeroMuteRecord) {
  CMixerDeviceEngine e;
  ASSERT_EQ(e.Open(kSimulated, false), 0u);
  const DWORD recLine = e.FindSourceLine("Line In", true);
  ASSERT_NE(recLine, kNoLine);
  CComPtr<IMixerControl> c;
  c.Attach(new CMixerControlObj(&e));
  EXPECT_EQ(c->Initialize2(recLine), S_OK);
  LONG initialized = 0;
  EXPECT_EQ(c->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, 1);
  MIXERCONTROL_COM mute{}, volume{};
  mute.dwControlID = 99;
  EXPECT_EQ(c->get_ControlMute(&mute), S_OK);
  EXPECT_EQ(mute.dwControlID, 0u);
  EXPECT_EQ(mute.dwControlType, 0u);
  EXPECT_EQ(c->get_ControlVolume(&volume), S_OK);
  EXPECT_EQ(volume.dwControlType, pel::hw::MIXERCONTROL_CONTROLTYPE_VOLUME);
  EXPECT_EQ(volume.dwMaximum, 65535u);
  LONG muted = 0;
  EXPECT_EQ(c->get_Mute(&muted), 1);  // no mute control
  EXPECT_EQ(c->Initialize2(0x7FFF0000), static_cast<HRESULT>(pel::hw::MIXERR_INVALLINE));
  EXPECT_EQ(c->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, 1);  // a failed initialisation leaves the object as it was
  ULONG id = 0;
  EXPECT_EQ(c->GetLineID(nullptr, Dest_Recorder, &id), S_OK);
  EXPECT_EQ(id, kNoLine);
  CComBSTR name("Microphone");
  EXPECT_EQ(c->GetLineID(name, Dest_Recorder, &id), S_OK);
  EXPECT_EQ(id, e.FindSourceLine("Microphone", true));
  EXPECT_NE(id, e.FindSourceLine("Microphone", false));
  EXPECT_EQ(c->GetLineID(name, Dest_Recorder, nullptr), E_POINTER);
}

TEST_F(MixerEngine, SelectedDeviceRoutesTheInputAndPutsEverythingBack) {
  // The machine's state before: recording source Microphone, Line In audible at 75%.
  {
    CMixerDeviceEngine before;
    ASSERT_EQ(before.Open(kSimulated, false), 0u);
    ASSERT_EQ(before.SetRecordingSource(1), 0u);
  }
  auto state = [](DWORD& speakerVolume, bool& speakerMute, DWORD& recordVolume, UINT& source) {
    CMixerDeviceEngine e;
    ASSERT_EQ(e.Open(kSimulated, false), 0u);
    const std::string line = "Line In";
    ASSERT_EQ(e.SpeakerSelection(&line, 0)->GetVolume(speakerVolume), 0u);
    ASSERT_EQ(e.SpeakerSelection(&line, 0)->GetMute(speakerMute), 0u);
    ASSERT_EQ(e.RecordSelection(&line, 0)->GetVolume(recordVolume), 0u);
    std::string name;
    ASSERT_EQ(e.GetRecordingSource(name, source), 0u);
  };
  DWORD speakerVolume = 0, recordVolume = 0;
  bool speakerMute = true;
  UINT source = 9;
  state(speakerVolume, speakerMute, recordVolume, source);
  EXPECT_EQ(source, 1u);

  {
    CSelectedDeviceEngine selected;
    ASSERT_EQ(selected.Initialize3(kSimulated, "Line In", 2500), 0u);
    bool device = false, volume = false, mute = false;
    selected.Status(device, volume, mute);
    EXPECT_TRUE(device);
    EXPECT_TRUE(volume);
    EXPECT_TRUE(mute);
    DWORD sv = 0, rv = 0;
    bool sm = false;
    UINT src = 9;
    state(sv, sm, rv, src);
    EXPECT_EQ(sv, 2500u);
    EXPECT_TRUE(sm);
    EXPECT_EQ(rv, 2500u);
    EXPECT_EQ(src, 0u);
    EXPECT_EQ(selected.Saved()[6], 1u);
  }  // the end of the object restores
  DWORD sv = 0, rv = 0;
  bool sm = true;
  UINT src = 9;
  state(sv, sm, rv, src);
  EXPECT_EQ(sv, speakerVolume);
  EXPECT_EQ(sm, speakerMute);
  EXPECT_EQ(rv, recordVolume);
  EXPECT_EQ(src, 1u);

  // Finalize of a device that never opened restores nothing and keeps nothing saved.
  CSelectedDeviceEngine never;
  never.Finalize();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(never.Saved()[i], kNotSaved);
  bool device = true, volume = true, mute = true;
  never.Status(device, volume, mute);
  EXPECT_FALSE(device || volume || mute);
}

TEST_F(MixerEngine, COMFacesCheckTheirPointersAndBuildArrays) {
  CComPtr<IMixerDevice> device;
  device.Attach(new CMixerDeviceObj);
  CComBSTR name(kSimulated);
  EXPECT_EQ(device->Initialize2(name, 0), S_OK);
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(device->EnumerateControl(Dest_Speaker, &psa), S_OK);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(psa->vt, VT_RECORD);
  EXPECT_EQ(psa->cbElements, sizeof(MIXERLINE_COM));
  EXPECT_EQ(psa->rgsabound[0].cElements, 4u);
  EXPECT_EQ(psa->rgsabound[0].lLbound, 0);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  EXPECT_EQ(std::u16string(static_cast<MIXERLINE_COM*>(copy->pvData)[1].szName), u"Line In");
  SafeArrayDestroy(copy);
  SafeArrayDestroy(psa);
  EXPECT_EQ(device->EnumerateControl(Dest_Speaker, nullptr), E_POINTER);
  EXPECT_EQ(device->EnumerateControlName(Dest_Speaker, nullptr), E_POINTER);
  EXPECT_EQ(device->GetRecorderMuxSelectItem(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(device->get_MasterVolumeControl(nullptr), E_POINTER);
  BSTR item = nullptr;
  UINT id = 0;
  EXPECT_EQ(device->GetRecorderMuxSelectItem(&item, &id), S_OK);
  EXPECT_NE(item, nullptr);
  SysFreeString(item);
  CComPtr<IMixerControl> control;
  CComBSTR missing("Phono");
  EXPECT_EQ(device->SelectSpeakerControl(missing, &control), S_OK);
  EXPECT_FALSE(control);
  EXPECT_EQ(
      device->SelectSpeakerControl2(pel::hw::MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, &control),
      S_OK);
  ASSERT_TRUE(control);
  ULONG volume = 0;
  EXPECT_EQ(control->put_Volume(4000), S_OK);
  EXPECT_EQ(control->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, 4000u);
  EXPECT_EQ(control->put_Mute(1), S_OK);
  LONG muted = 0;
  EXPECT_EQ(control->get_Mute(&muted), S_OK);
  EXPECT_EQ(muted, 1);
  EXPECT_EQ(control->put_Mute(0), S_OK);

  CComPtr<IEnumerateMixerDevice> list = CComPtr<IEnumerateMixerDevice>::From(device.Get());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->EnumerateDevice(nullptr), E_POINTER);
  EXPECT_EQ(list->EnumMixerDevice(&psa, Dest_Recorder), S_OK);
  EXPECT_EQ(psa->vt, VT_BSTR);
  EXPECT_EQ(psa->rgsabound[0].cElements, 2u);
  SafeArrayDestroy(psa);
}

}  // namespace
