// The audio control: the decibel map, the mute states as the controller drives them, the
// mixer's scaling, the simulated mixer put back as it was found, and the sound owner
// between two processes (the main-window value of each in StateBoard).
#include "coordination/StateBoard/state_board.h"
#include "engine/recorder/audio_control.h"
#include "interface/settings.h"
#include "platform/win/thread_id.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pel::hw;

namespace {

class Target final : public IVolumeTarget {
 public:
  void SetVolume(long v) override {
    last = v;
    ++calls;
  }
  bool IsAnalogAudioOutput() override { return false; }
  void SetAudioParam(CAudioControl* a) override { control = a; }
  long last = 1;  // 1: never sent
  int calls = 0;
  CAudioControl* control = nullptr;
};

bool g_owner = true;
bool FakeOwner() { return g_owner; }

TEST(AudioControl, DecibelMap) {
  const std::pair<DWORD, long> cases[] = {{0, -10000}, {1, -8000},   {100, -4000}, {1000, -2000},
                                          {3000, -1045}, {5000, -602}, {9999, 0},    {10000, 0},  {20000, 0}};
  for (auto [volume, db] : cases) EXPECT_EQ(VolumeToDecibel(volume), db) << volume;
}

TEST(AudioControl, MuteStatesAndWhatEachSourceIsSent) {
  enum Op { SetVol, MuteOnOp, MuteOffOp, MuteSrc, Restore, Switch, Reapply };
  struct Step {
    const char* what;
    Op op;
    int source;
    bool owner;
    MUTE_STATE state;
    long tv, player;  // last value sent (1: never)
  };
  const Step steps[] = {
      {"volume 1000 to the TV", SetVol, 2, true, MS_MuteOff, -2000, 1},
      {"mute on", MuteOnOp, 2, true, MS_MuteOn, -10000, 1},
      {"restore while muted does nothing", Restore, 2, true, MS_MuteOn, -10000, 1},
      {"a volume ends the mute", SetVol, 2, true, MS_MuteOff, -2000, 1},
      {"mute the TV source only", MuteSrc, 2, true, MS_MuteOff, -10000, 1},
      {"restore it", Restore, 2, true, MS_MuteOff, -2000, 1},
      {"to the player", Switch, 1, true, MS_MuteOff, -10000, -2000},
      {"mute off on the player, not the owner", MuteOffOp, 1, false, MS_MuteOff, -10000, -10000},
      {"not the owner keeps the volume silent", SetVol, 1, false, MS_MuteOff, -10000, -10000},
      {"restore without the sound silences", Restore, 1, false, MS_MuteOff, -10000, -10000},
      {"owner again", Restore, 1, true, MS_MuteOff, -10000, -2000},
      {"mute on the player", MuteOnOp, 1, true, MS_MuteOn, -10000, -10000},
      {"back to the TV while muted", Switch, 2, true, MS_MuteOn, -10000, -10000},
      {"reapply keeps the mute", Reapply, 2, true, MS_MuteOn, -10000, -10000},
      {"mute off", MuteOffOp, 2, true, MS_MuteOff, -2000, -10000},
      {"reapply sounds again", Reapply, 2, true, MS_MuteOff, -2000, -10000},
  };
  Target tv, player;
  CAudioControl audio(&tv, &player, false, &FakeOwner);
  EXPECT_EQ(tv.control, &audio);
  EXPECT_EQ(player.control, &audio);
  EXPECT_EQ(audio.GetMuteState(), MS_Unknown);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    g_owner = s.owner;
    switch (s.op) {
      case SetVol: audio.SetVolume(1000, s.source); break;
      case MuteOnOp: audio.MuteOn(s.source); break;
      case MuteOffOp: audio.MuteOff(s.source); break;
      case MuteSrc: audio.MuteSource(s.source); break;
      case Restore: audio.RestoreVolume(s.source); break;
      case Switch: audio.SwitchSource(s.source); break;
      case Reapply: audio.ReapplyTVSound(); break;
    }
    EXPECT_EQ(audio.GetMuteState(), s.state);
    EXPECT_EQ(tv.last, s.tv);
    EXPECT_EQ(player.last, s.player);
  }
  EXPECT_EQ(audio.Volume(), 1000u) << "silence never changes the volume";
  g_owner = true;
}

TEST(AudioControl, MixerScaling) {
  struct Case {
    DWORD min, max, volume, units;
  };
  const Case cases[] = {
      {0, 65535, 5000, 32767},       {0, 65535, 10000, 65535},     {0, 65535, 0, 0},
      {0, 0xFFFFE, 10000, 0xFFF00},  // reduced by 8 bits
      {0, 0xFFFFF, 5000, 524287},    {0, 0xFFFF00, 5000, 0x7FFF80},  // full units, 64-bit products
      {0, 0xFFFFFFFF, 10000, 0xFFFF0000}, {0, 0xFFFFFFFF, 5000, 0x7FFF0000},  // reduced by 16 bits
      {100, 100, 5000, 100},  // a control without range: its minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " " + std::to_string(c.volume));
    EXPECT_EQ(VolumeToMixerUnits(c.volume, c.min, c.max), c.units);
    if (c.max > c.min) EXPECT_EQ(MixerUnitsToVolume(c.units, c.min, c.max), c.volume);
  }
  EXPECT_EQ(MixerUnitsToVolume(100, 100, 100), 0u);
}

// The simulated mixer's values that the audio control changes.
struct MixerState {
  DWORD master = 0, wave = 0, line = 0, rec = 0;
  bool masterMute = false, waveMute = false, lineMute = false;
  LONG source = -1;
  bool operator==(const MixerState&) const = default;
};
MixerState ReadMixer(const std::string& line) {
  CMixerDevice m;
  EXPECT_EQ(m.Open("PELORIN Simulated Mixer", false), 0);
  MixerState s;
  m.Master().GetVolume(s.master);
  m.Master().GetMute(s.masterMute);
  m.WaveOut().GetVolume(s.wave);
  m.WaveOut().GetMute(s.waveMute);
  m.PlaybackLine(line).GetVolume(s.line);
  m.PlaybackLine(line).GetMute(s.lineMute);
  m.RecordingLine(line).GetVolume(s.rec);
  // The source selected now: selecting it again reports it.
  LONG previous = -1;
  if (m.SelectRecordSource(line, &previous) == 0) {
    s.source = previous;
    if (previous >= 0) m.SelectRecordIndex(previous);
  }
  return s;
}

void SetMixerSettings(const std::string& line) {
  const std::string key = std::string(kProductKey) + "\\Setting";
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "MixerAudioDevice", "PELORIN Simulated Mixer"), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "MixerAudioSelectControl", line), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "AudioSelectVolume", 4000), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "AudioSelectRecordLevel", 7000), 0);
}

TEST(AudioControl, AnAnalogueLineIsUsedAndTheMixerPutBackAsItWasFound) {
  SetMixerSettings("Line In");
  const MixerState before = ReadMixer("Line In");
  Target tv, player;
  {
    CAudioControl audio(&tv, &player, true, &FakeOwner);
    ASSERT_TRUE(audio.LineInUse());
    EXPECT_EQ(audio.Volume(), 4000u);
    const MixerState during = ReadMixer("Line In");
    EXPECT_EQ(during.rec, 7000u);
    EXPECT_TRUE(during.lineMute) << "silent until a source sounds";
    audio.SetVolume(5000, kSourceLiveTV);
    EXPECT_EQ(tv.calls, 0) << "the TV sound is the mixer line's";
    audio.SwitchSource(kSourceLiveTV);
    const MixerState sounding = ReadMixer("Line In");
    EXPECT_FALSE(sounding.lineMute);
    EXPECT_NEAR(static_cast<double>(sounding.line), before.wave * 5000.0 / 10000.0, 1.0);
  }
  EXPECT_EQ(ReadMixer("Line In"), before);
  // A line the mixer does not have: no source changes, and nothing is left changed.
  SetMixerSettings("No Such Line");
  const MixerState other = ReadMixer("Line In");
  {
    CAudioControl audio(&tv, &player, true, &FakeOwner);
    EXPECT_EQ(ReadMixer("Line In").source, other.source);
  }
  EXPECT_EQ(ReadMixer("Line In"), other);
}

TEST(AudioControl, OnlyTheInstanceWithItsMainWindowPlaysAloud) {
  DllSh::CStateBoard board;
  ASSERT_EQ(board.Attend(0, GetCurrentThreadId(), 0x8020), S_OK);
  ASSERT_EQ(board.SetData(DllSh::DI_MainWindow, 1, nullptr), S_OK);
  Target tv;
  {
    CAudioControl audio(&tv, nullptr, false);
    audio.SetVolume(1000, kSourceLiveTV);
    EXPECT_EQ(tv.last, -2000);
  }
  const std::string peer = std::string(PEL_HELPER_DIR) + "/sound_peer";
  const auto hidden = pel::testkit::RunProgram({peer, "1", "0", "1000"});
  EXPECT_EQ(hidden.out, "tv -10000\n") << hidden.err;
  const auto shown = pel::testkit::RunProgram({peer, "1", "1", "1000"});
  EXPECT_EQ(shown.out, "tv -2000\n") << shown.err;
  board.Leave();
  // Without a slot the query fails: silent.
  CAudioControl audio(&tv, nullptr, false);
  audio.SetVolume(1000, kSourceLiveTV);
  EXPECT_EQ(tv.last, -10000);
}

}  // namespace
