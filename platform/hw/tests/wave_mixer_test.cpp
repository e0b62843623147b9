// The simulated waveform mixer walked the way the mixer engine walks it: the device by
// product name, its wave-out and wave-in destinations, the recording source (MUX), the
// source lines with their volume and mute; bad requests are refused and change nothing.
#include "platform/hw/mixer_backend.h"
#include "platform/hw/wave_mixer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pel::hw;

// Drives the simulated mixer through the Windows mixer calls, from device to line to control to
// values. The fixture leaves the simulated mixer as the sole device and opens it for each test;
// its helpers look up a destination line, find a control of a given type on a line, and read or
// write that control's values. One test follows this path for the recording source, volume and
// mute. The other breaks requests in different ways and expects a matching error code for each.
class WaveMixer : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before the device count and the open, which both rely on device 0 being the
    // simulated one.
    UseMixerBackends({});  // the simulated mixer alone, whatever sound devices the machine has
    ASSERT_EQ(mixerGetNumDevs(), 1u);
    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "PELORIN Simulated Mixer");
    EXPECT_EQ(caps.cDestinations, 2u);
    ASSERT_EQ(mixerOpen(&mixer_, 0, 0, 0, 0), MMSYSERR_NOERROR);
    // The query calls take a HMIXEROBJ, which may carry a handle or a device id; the MIXER_OBJECTF
    // flag passed along says which.
    obj_ = reinterpret_cast<HMIXEROBJ>(mixer_);
  }
  void TearDown() override { EXPECT_EQ(mixerClose(mixer_), MMSYSERR_NOERROR); }

  MIXERLINEA Destination(DWORD index) {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwDestination = index;
    EXPECT_EQ(mixerGetLineInfoA(obj_, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    return line;
  }
  // A caller that expects a refusal passes the error code as want; the returned control then
  // describes nothing and is to be ignored.
  MIXERCONTROLA ControlOf(DWORD lineId, DWORD type, MMRESULT want = MMSYSERR_NOERROR) {
    MIXERCONTROLA c{};
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = lineId;
    lc.dwControlType = type;
    lc.cControls = 1;
    // This is the size of one array element, with cControls giving the number of elements.
    lc.cbmxctrl = sizeof c;
    lc.pamxctrl = &c;
    EXPECT_EQ(mixerGetLineControlsA(obj_, &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE), want);
    return c;
  }
  MMRESULT Values(const MIXERCONTROLA& c, DWORD channels, std::vector<DWORD>& v, bool set) {
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = c.dwControlID;
    d.cChannels = channels;
    d.cMultipleItems = c.cMultipleItems;
    d.cbDetails = sizeof(DWORD);
    // Room for one value per channel and item. Controls without multiple items report 0, which
    // counts as 1 here: a stereo volume needs 2 * 1 = 2 values, a four-item MUX 1 * 4 = 4. The
    // resize comes before data() because it may move the storage.
    v.resize(channels * std::max<DWORD>(c.cMultipleItems, 1));
    d.paDetails = v.data();
    // On a read, v is overwritten with the control's current values, so callers can reuse the
    // vector they wrote from.
    return set ? mixerSetControlDetails(obj_, &d, MIXER_OBJECTF_HMIXER)
               : mixerGetControlDetailsA(obj_, &d, MIXER_OBJECTF_HMIXER);
  }

  HMIXER mixer_ = nullptr;
  // The same handle as mixer_ in the type the queries want; it is closed once, through mixer_.
  HMIXEROBJ obj_ = nullptr;
};

TEST_F(WaveMixer, RecordingSourceAndLineControls) {
  const MIXERLINEA speakers = Destination(0), recording = Destination(1);
  EXPECT_EQ(speakers.Target.dwType, MIXERLINE_TARGETTYPE_WAVEOUT);
  EXPECT_EQ(recording.Target.dwType, MIXERLINE_TARGETTYPE_WAVEIN);
  EXPECT_EQ(recording.cConnections, 4u);

  // The recording destination's sources by name, and the MUX items with the same names.
  std::vector<std::string> names;
  // Sources are numbered from 0 within their destination, so cConnections is the end of the range.
  for (DWORD s = 0; s < recording.cConnections; ++s) {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwDestination = 1;
    line.dwSource = s;
    ASSERT_EQ(mixerGetLineInfoA(obj_, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    names.push_back(line.szName);
  }
  // The order matters as well as the names, since the MUX items are compared with this list by
  // index.
  EXPECT_EQ(names, (std::vector<std::string>{"Line In", "Microphone", "CD Audio", "Stereo Mix"}));
  const MIXERCONTROLA mux = ControlOf(recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX);
  ASSERT_EQ(mux.cMultipleItems, 4u);
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(4);
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mux.dwControlID;
  d.cChannels = 1;
  d.cMultipleItems = 4;
  // The size of a single text entry; one channel times four items makes the four entries in texts.
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
  d.paDetails = texts.data();
  ASSERT_EQ(mixerGetControlDetailsA(obj_, &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT),
            MMSYSERR_NOERROR);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(texts[i].szName, names[i]);

  std::vector<DWORD> v;
  ASSERT_EQ(Values(mux, 1, v, false), MMSYSERR_NOERROR);
  // The device starts with Line In selected, the first of the four names.
  EXPECT_EQ(v, (std::vector<DWORD>{1, 0, 0, 0}));
  v = {0, 1, 0, 0};
  ASSERT_EQ(Values(mux, 1, v, true), MMSYSERR_NOERROR);
  v = {0, 1, 1, 0};  // two sources at once: refused, nothing changes
  EXPECT_EQ(Values(mux, 1, v, true), MIXERR_INVALVALUE);
  // Reading into v replaces the rejected values, so the comparison shows what the mixer itself
  // kept.
  ASSERT_EQ(Values(mux, 1, v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v, (std::vector<DWORD>{0, 1, 0, 0}));
  // Returns the selection to Line In, as it was found.
  v = {1, 0, 0, 0};
  ASSERT_EQ(Values(mux, 1, v, true), MMSYSERR_NOERROR);

  // The wave-out line's volume per channel and its mute.
  MIXERLINEA wave{};
  wave.cbStruct = sizeof wave;
  // The search goes by component type, so neither a destination nor a source number is filled in.
  wave.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  ASSERT_EQ(mixerGetLineInfoA(obj_, &wave, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_NOERROR);
  EXPECT_STREQ(wave.szName, "Wave");
  const MIXERCONTROLA volume = ControlOf(wave.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
  EXPECT_EQ(volume.Bounds.dwMaximum, 0xFFFFu);
  // Two different values show that the channels are stored apart and come back in order.
  v = {0x1000, 0x2000};
  ASSERT_EQ(Values(volume, 2, v, true), MMSYSERR_NOERROR);
  ASSERT_EQ(Values(volume, 2, v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v, (std::vector<DWORD>{0x1000, 0x2000}));
  // 0x10000 is one above the maximum of 0xFFFF, and one bad channel is enough to have the request
  // refused.
  v = {0x10000, 0};
  EXPECT_EQ(Values(volume, 2, v, true), MIXERR_INVALVALUE);
  const MIXERCONTROLA mute = ControlOf(wave.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE);
  v = {1};
  ASSERT_EQ(Values(mute, 1, v, true), MMSYSERR_NOERROR);
  ASSERT_EQ(Values(mute, 1, v, false), MMSYSERR_NOERROR);
  EXPECT_EQ(v, std::vector<DWORD>{1});
  // Unmutes the line again after the check.
  v = {0};
  ASSERT_EQ(Values(mute, 1, v, true), MMSYSERR_NOERROR);
  // Recording sources have a volume but no mute.
  MIXERLINEA mic{};
  mic.cbStruct = sizeof mic;
  mic.dwDestination = 1;
  // Source 1 is the Microphone in the list of names above.
  mic.dwSource = 1;
  ASSERT_EQ(mixerGetLineInfoA(obj_, &mic, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
  ControlOf(mic.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, MIXERR_INVALCONTROL);
}

TEST_F(WaveMixer, BadRequestsAreRefused) {
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  // The device has two destinations, 0 and 1, so 2 is the first number out of range.
  line.dwDestination = 2;
  EXPECT_EQ(mixerGetLineInfoA(obj_, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION), MIXERR_INVALLINE);
  // Made valid again, so that the next refusal comes from the handle and not from the line.
  line.dwDestination = 0;
  EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(0x5), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALHANDLE);
  // Too small for a MIXERLINEA, whose size the caller has to state in this field.
  line.cbStruct = 8;
  EXPECT_EQ(mixerGetLineInfoA(obj_, &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
  HMIXER other = nullptr;
  // Only device 0 exists here, so 1 is the first bad id.
  EXPECT_EQ(mixerOpen(&other, 1, 0, 0, 0), MMSYSERR_BADDEVICEID);
  // A callback value is passed while the flags name no callback type.
  EXPECT_EQ(mixerOpen(&other, 0, 1, 0, 0), MMSYSERR_INVALFLAG);
  EXPECT_EQ(mixerClose(reinterpret_cast<HMIXER>(0x7)), MMSYSERR_INVALHANDLE);
  const MIXERCONTROLA volume = ControlOf(Destination(0).dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME);
  std::vector<DWORD> v(2);
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = volume.dwControlID;
  d.cChannels = 2;
  d.cbDetails = 2;  // not the size of an unsigned value
  d.paDetails = v.data();
  EXPECT_EQ(mixerGetControlDetailsA(obj_, &d, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
  // Each step mends the previous field before spoiling the next, so every refusal has one cause.
  d.cbDetails = sizeof(DWORD);
  d.dwControlID = 999;
  EXPECT_EQ(mixerGetControlDetailsA(obj_, &d, MIXER_OBJECTF_HMIXER), MIXERR_INVALCONTROL);
  d.dwControlID = volume.dwControlID;
  // The volume control has two channels, so three is more than it can answer for.
  d.cChannels = 3;
  EXPECT_EQ(mixerGetControlDetailsA(obj_, &d, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
  // The device id works without a handle.
  d.cChannels = 2;
  // With MIXER_OBJECTF_MIXER the first argument is read as a device id, so the null pointer means
  // device 0.
  EXPECT_EQ(mixerGetControlDetailsA(nullptr, &d, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
}

}  // namespace
