// The channel manager over a real application engine (its notifications and the
// simulated mixer's line) and a stand-in TV graph: stepping through the presets, the
// index kept in the registry, tuning by pair, and a refused tuning.
#include "tvengine/channel_manager.h"

#include "platform/win/product_registry.h"
#include "testkit/testkit.h"
#include "tvengine/preset_table.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/fake_live_tv.h"
#include "tvengine/tests/tvengine_client.h"

#include <gtest/gtest.h>

namespace {

using namespace pelsetup2;


void WritePresets(const std::vector<std::pair<INPUT_TYPE, ULONG>>& pairs) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey);
  for (size_t i = 0; i < pairs.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu_PresetNumber", i);
    pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey, name, static_cast<DWORD>(i + 1));
    std::snprintf(name, sizeof name, "%04zu_InputType", i);
    pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey, name, pairs[i].first);
    std::snprintf(name, sizeof name, "%04zu_InputNumber", i);
    pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey, name, pairs[i].second);
  }
}

std::pair<INPUT_TYPE, ULONG> Pair(INPUT_TYPE t, ULONG n) {
  return {t, n};
}

class ChannelManager : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey);
    CRegKey product;
    ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    RegDeleteValueA(product.Handle(), "ChannelTableIndex");
    engine_.Links().tv = &tv_;
    engine_.AddListener(&listener_);
  }
  void TearDown() override { engine_.RemoveListener(&listener_); }
  // The presets: antenna 1, cable 20, antenna 3, video 1, antenna 3 again.
  void Load(LONG storedIndex = -1) {
    WritePresets({{Input_Antenna, 1}, {Input_Cable, 20}, {Input_Antenna, 3}, {Input_Video, 1},
                  {Input_Antenna, 3}});
    if (storedIndex >= 0)
      pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kProductKey, "ChannelTableIndex",
                                static_cast<DWORD>(storedIndex));
    cm_.LoadLastIndex();
  }
  LONG Index() const {
    LONG i = -99;
    EXPECT_EQ(cm_.GetPresetIndex(&i), S_OK);
    return i;
  }
  std::pair<INPUT_TYPE, ULONG> Current() const {
    INPUT_TYPE t = Input_Unknown;
    ULONG n = 0;
    EXPECT_EQ(cm_.GetCurrent(&t, &n), S_OK);
    return {t, n};
  }

  tvtest::CFakeLiveTV tv_;
  CAppEngine engine_;
  std::vector<DWORD> notices_;
  AppEngineListener listener_ = [this](DWORD code, CAppEngine*) {
    notices_.push_back(code);
    return true;
  };
  CChannelManager cm_{&engine_};
};

TEST_F(ChannelManager, StepsForwardAndBackWrappingAtTheEnds) {
  Load();
  EXPECT_EQ(Index(), 0);
  EXPECT_EQ(Current(), Pair(Input_Antenna, 1));
  struct Step {
    bool forward;
    LONG index;
    const char* tuned;
  };
  const Step steps[] = {{false, 4, "input 2 3"}, {true, 0, "input 2 1"}, {true, 1, "input 3 20"},
                        {true, 2, "input 2 3"},  {true, 3, "input 4 1"}, {true, 4, "input 2 3"},
                        {true, 0, "input 2 1"}};
  for (const Step& s : steps) {
    tv_.calls.clear();
    EXPECT_EQ(cm_.Next(s.forward), kChannelDone);
    // antenna 3 is in two presets: the later one stays current when stepped onto, so
    // stepping on goes round the whole list
    EXPECT_EQ(Index(), s.index) << s.tuned;
    EXPECT_EQ(tv_.calls.front(), s.tuned);
  }
}

TEST_F(ChannelManager, EmptyListMovesTheIndexAndAnswers3) {
  cm_.LoadLastIndex();
  EXPECT_TRUE(cm_.Presets().empty());
  EXPECT_EQ(cm_.Next(true), kChannelIndexOutOfRange);
  EXPECT_EQ(Index(), 0);
  EXPECT_EQ(cm_.Next(false), kChannelIndexOutOfRange);
  EXPECT_EQ(Index(), -1);
  EXPECT_EQ(cm_.SetPresetIndex(0), kChannelIndexOutOfRange);
  EXPECT_TRUE(tv_.calls.empty());
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ChannelManager, StoredIndexAndItsBounds) {
  const struct {
    LONG stored;
    LONG index;
  } cases[] = {{3, 3}, {4, 4}, {5, 0}, {-1 /* none */, 0}, {0x7FFFFFFF, 0}};
  for (const auto& c : cases) {
    CRegKey product;
    ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    RegDeleteValueA(product.Handle(), "ChannelTableIndex");
    Load(c.stored);
    EXPECT_EQ(Index(), c.index) << c.stored;
    EXPECT_EQ(Current(), Pair(Input_Antenna, 1));
  }
  // A value of another type is no index.
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kProductKey, "ChannelTableIndex", "2");
  cm_.LoadLastIndex();
  EXPECT_EQ(Index(), 0);

  ASSERT_EQ(cm_.SetPresetIndex(3), kChannelDone);
  cm_.SaveLastIndex();
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kProductKey, "ChannelTableIndex"), 3u);
  CChannelManager again(&engine_);
  again.LoadLastIndex();
  LONG i = 0;
  again.GetPresetIndex(&i);
  EXPECT_EQ(i, 3);
}

TEST_F(ChannelManager, SetByPairTunesWithTheLineMutedAndNotifies) {
  ASSERT_EQ(engine_.Mixer().Initialize3("PELORIN Simulated Mixer", "Line In", 1000), 0u);
  CMixerControlObj* line = engine_.Mixer().SelectedSpeaker();
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->SetMute(false), 0u);
  bool mutedWhileTuning = false;
  tv_.onSetInput = [&] { line->GetMute(mutedWhileTuning); };
  Load();
  ASSERT_EQ(cm_.SetPresetIndex(1), kChannelDone);
  notices_.clear();
  tv_.calls.clear();

  // A pair of two presets: the first becomes current.
  EXPECT_EQ(cm_.Set(Input_Antenna, 3), kChannelDone);
  EXPECT_TRUE(mutedWhileTuning);
  bool muted = true;
  line->GetMute(muted);
  EXPECT_FALSE(muted);
  EXPECT_EQ(tv_.calls, (std::vector<std::string>{"input 2 3", "line mute 1"}));
  EXPECT_EQ(Index(), 2);
  EXPECT_EQ(Current(), Pair(Input_Antenna, 3));
  EXPECT_EQ(notices_, std::vector<DWORD>{kNotifyChannel});
  EXPECT_EQ(cm_.CurrentEntry().presetNumber, 3);

  // A pair of no preset: tuned and notified, the index stays.
  EXPECT_EQ(cm_.Set(Input_Cable, 45), kChannelDone);
  EXPECT_EQ(Index(), 2);
  EXPECT_EQ(Current(), Pair(Input_Cable, 45));
  EXPECT_EQ(notices_.size(), 2u);
  const PresetEntry bare = cm_.CurrentEntry();
  EXPECT_EQ(bare.inputType, Input_Cable);
  EXPECT_EQ(bare.inputNumber, 45u);
  EXPECT_EQ(bare.presetNumber, 0);
}

TEST_F(ChannelManager, RefusedTuningChangesNothingAndUnmutes) {
  ASSERT_EQ(engine_.Mixer().Initialize3("PELORIN Simulated Mixer", "Line In", 1000), 0u);
  CMixerControlObj* line = engine_.Mixer().SelectedSpeaker();
  ASSERT_NE(line, nullptr);
  Load(1);
  tv_.setInputResult = 6;
  for (LONG index : {2, 3}) {
    tv_.calls.clear();
    EXPECT_EQ(cm_.SetPresetIndex(index), kChannelTuneFailed);
    EXPECT_EQ(cm_.Next(true), kChannelTuneFailed);  // Next moves the index before tuning
    EXPECT_EQ(Index(), 2);
    cm_.Next(false);
    EXPECT_EQ(Index(), 1);
  }
  EXPECT_EQ(cm_.Set(Input_Video, 1), kChannelTuneFailed);
  EXPECT_EQ(Index(), 1);
  EXPECT_EQ(Current(), Pair(Input_Antenna, 1));
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(tv_.calls.back(), "line mute 1");
  bool muted = true;
  line->GetMute(muted);
  EXPECT_FALSE(muted);
}

TEST(ChannelManagerAlone, WithoutAnEngineNothingIsTuned) {
  CChannelManager cm;
  EXPECT_EQ(cm.Set(Input_Antenna, 1), kChannelTuneFailed);
}

}  // namespace
