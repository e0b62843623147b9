// The callback and the sound-source interface are declared once: the player's callback is
// the channel table's too, and the sound sources the audio control drives are the same
// IVolumeTarget that the player's header sees.
#include "engine/player/player.h"
#include "engine/recorder/audio_control.h"
#include "foundation/channel_table.h"
#include "interface/app_callback.h"
#include "interface/recorder_control.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace {

class Callback final : public IPlaybackCallback {
 public:
  void Notify(DWORD code) override { codes.push_back(code); }
  void OnPlaybackStarted(bool, bool) override {}
  void OnPlaybackEnded(bool) override {}
  void OnVideoAreaChanged() override {}
  HRESULT RecordCurrentStation() override { return S_OK; }
  std::vector<DWORD> codes;
};

class Tuner final : public ITunerAccess {
 public:
  HRESULT SetChannel(DWORD inputKind, DWORD channel) override {
    tuned.emplace_back(inputKind, channel);
    return S_OK;
  }
  std::vector<std::pair<DWORD, DWORD>> tuned;
};

class Source final : public IVolumeTarget {
 public:
  void SetVolume(long) override {}
  bool IsAnalogAudioOutput() override { return false; }
  void SetAudioParam(CAudioControl* audio) override { control = audio; }
  CAudioControl* control = nullptr;
};

bool Owner() { return true; }

static_assert(std::is_base_of_v<IAppCallback, IPlaybackCallback>);
static_assert(std::is_constructible_v<CPlayGraph, IAppController*, IPlaybackCallback*, CVideoDisplay*, IPreviewState*,
                                      const CSettings&, IPlayClock&>);

TEST(SharedInterfaces, ThePlayersCallbackHearsEveryChannelChange) {
  // input kind, channel: an antenna channel, a cable channel, a radio frequency, a preset
  // that no station of the (empty) list has.
  const std::pair<DWORD, DWORD> changes[] = {{0, 21}, {2, 13}, {3, 801}, {1, 5}};
  Callback callback;
  Tuner tuner;
  CChannelTable table(&callback, &tuner);
  IAppCallback* asTheTableSeesIt = &callback;
  EXPECT_EQ(static_cast<void*>(asTheTableSeesIt), static_cast<void*>(static_cast<IPlaybackCallback*>(&callback)));
  for (const auto& [kind, channel] : changes) EXPECT_EQ(table.SetChannel(kind, channel), 0u) << kind << " " << channel;
  const std::vector<std::pair<DWORD, DWORD>> tuned(std::begin(changes), std::end(changes));
  EXPECT_EQ(tuner.tuned, tuned);
  EXPECT_EQ(callback.codes, std::vector<DWORD>(std::size(changes), kAppEventChannelChanged));
}

TEST(SharedInterfaces, TheAudioControlHandsItselfToBothSources) {
  Source tv, playback;
  CAudioControl audio(&tv, &playback, false, &Owner);
  EXPECT_EQ(tv.control, &audio);
  EXPECT_EQ(playback.control, &audio);
}

}  // namespace
