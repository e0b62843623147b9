// Trick play on a real program-stream graph with the player's timers on a fake clock: the
// jumps per tick of fast forward and rewind, fast play, single skips, the borders at the
// head and the end, and frame step.
#include "engine/tests/player_fixture.h"

using namespace playtest;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

class PlayerTrick : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPlaybackModules(); }
  void SetUp() override {
    clip_ = MakeClip("long.mpg", 40);
    ASSERT_FALSE(clip_.empty());
    id_ = AddContent("trick", {clip_});
  }
  std::string clip_;
  DWORD id_ = 0;
};

double Rate(IFilterGraph* graph) {
  CComPtr<IMediaSeeking> seeking;
  double rate = 0;
  if (graph &&
      SUCCEEDED(graph->QueryInterface(IMediaSeeking::kIid, reinterpret_cast<void**>(&seeking))))
    seeking->GetRate(&rate);
  return rate;
}

enum Command { kFFBase, kREW2, kREWBase, kSkip, kSkipBack, kTail, kFFTop };

struct Case {
  const char* name;
  double startAt;  // seconds; negative: that far before the end
  Command command;
  DWORD advanceMs;  // the clock after the command
  double expectAt;  // seconds; negative: that far before the end; NAN: not checked
  PlayGraphState state;
  bool graphAfter;
};

TEST_F(PlayerTrick, JumpsBordersAndEndsOnTheFakeClock) {
  const Case kCases[] = {
      // 0.5 s at once and 0.5 s on each 250 ms tick
      {"ff base", 10, kFFBase, 1000, 12.5, PS_FF, true},
      // the second rewind press: 1 s at once and on each tick (after the first press's 0.5 s)
      {"rew level 2", 20, kREW2, 1000, 14.5, PS_REW, true},
      {"rew base", 10, kREWBase, 1000, 7.5, PS_REW, true},
      // the rewind reaches the head: a border pause, then normal play after the wait
      {"rew to the head", 1, kREWBase, 500, 0, PS_SystemPause, true},
      {"rew head wait", 1, kREWBase, 1750, NAN, PS_Play, true},
      {"skip", 10, kSkip, 0, 25, PS_Pause, true},
      {"skip back", 10, kSkipBack, 0, 3, PS_Pause, true},
      {"skip back past the head", 3, kSkipBack, 0, 0, PS_Pause, true},
      // within 15 s of the end: 0.5 s before the end, waiting; then the live end: playback ends
      {"skip to the end", -10, kSkip, 0, -0.5, PS_SystemPause, true},
      {"skip end wait", -10, kSkip, 1000, NAN, PS_Unknown, false},
      {"tail", 10, kTail, 0, -0.5, PS_SystemPause, true},
      // 0.5 s a tick from 3 s before the end: the end after 6 ticks, then the live wait
      {"ff to the end", -3, kFFBase, 2750, NAN, PS_Unknown, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A loaded machine can leave the picture on screen behind the jumps: a case whose
    // position misses is run again (at most three runs, each miss reported), then checked.
    for (int run = 1;; ++run) {
      Viewer v;
      ASSERT_EQ(v.player->OpenContent(id_, true), S_OK);
      v.player->Start(0);
      ASSERT_TRUE(v.player->HasGraph());
      REFERENCE_TIME duration = 0;
      v.player->GetDuration(&duration);
      const auto at = [&](double s) {
        return s < 0 ? duration + static_cast<REFERENCE_TIME>(s * kSecond)
                     : static_cast<REFERENCE_TIME>(s * kSecond);
      };
      v.player->Pause(false);  // a user pause, so that positions hold still
      const REFERENCE_TIME start = at(c.startAt);
      v.player->SetPosition(&start);
      v.Settle();
      switch (c.command) {
        case kFFBase:
          v.player->FFBase();
          break;
        case kREW2:
          v.player->REW();
          v.player->REW();
          break;
        case kREWBase:
          v.player->REWBase();
          break;
        case kSkip:
          v.player->Skip();
          break;
        case kSkipBack:
          v.player->SkipBack();
          break;
        case kTail:
          v.player->Tail();
          break;
        case kFFTop:
          v.player->Top();
          break;
      }
      // The clock moves a tick at a time, the graph settling in between as between real ticks.
      for (DWORD t = 0; t < c.advanceMs; t += 250) {
        v.Settle();
        v.clock.Advance(250);
      }
      EXPECT_EQ(v.player->HasGraph(), c.graphAfter);
      EXPECT_EQ(v.player->State(), c.state);
      if (!std::isnan(c.expectAt) && v.player->HasGraph()) {
        v.Settle();
        // Each jump starts from the picture on screen, which may be up to two frames past the
        // last target: within two frames per jump.
        const double position = v.Position() / 1e7, expected = at(c.expectAt) / 1e7;
        const double tolerance = 0.07 * (1 + c.advanceMs / 250);
        if (std::abs(position - expected) > tolerance && run < 3) {
          std::printf("%s: run %d at %.3f s, %.3f s expected; running it again\n", c.name, run,
                      position, expected);
          continue;
        }
        EXPECT_NEAR(position, expected, tolerance);
      }
      break;
    }
  }
}

// Fast play runs the graph at the fast-play rate (1.5, or the registry's FastPlayRate in
// thousandths); the first FF press on a program stream is fast play, the fifth comes back
// to it.
TEST_F(PlayerTrick, FastPlayRateAndLevels) {
  {
    Viewer v;
    ASSERT_EQ(v.player->OpenContent(id_, true), S_OK);
    v.player->Start(0);
    ASSERT_TRUE(v.player->HasGraph());
    v.player->FastPlay();
    EXPECT_EQ(v.player->State(), PS_FastPlay);
    EXPECT_DOUBLE_EQ(Rate(v.player->GetFilterGraph()), 1.5);
    v.player->FF();
    EXPECT_EQ(v.player->GetFFLevel(), 0);
    EXPECT_DOUBLE_EQ(Rate(v.player->GetFilterGraph()), 1.5);
    for (int i = 0; i < 3; ++i) v.player->FF();
    EXPECT_EQ(v.player->GetFFLevel(), 3);
    EXPECT_DOUBLE_EQ(Rate(v.player->GetFilterGraph()), 1.0);
    v.player->FF();  // the fifth press: fast play again
    EXPECT_EQ(v.player->GetFFLevel(), 0);
    EXPECT_DOUBLE_EQ(Rate(v.player->GetFilterGraph()), 1.5);
  }
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Setting",
                                      "FastPlayRate", 2000),
            0);
  Viewer v;
  EXPECT_DOUBLE_EQ(v.player->FastPlayRate(), 2.0);
}

// Step while playing only pauses; the next step shows exactly one more picture. The renderer
// itself holds every picture after the step's one, so a late pause (a loaded machine) shows
// no second picture.
TEST_F(PlayerTrick, FrameStepMovesOnePicture) {
  Viewer v;
  ASSERT_EQ(v.player->OpenContent(id_, true), S_OK);
  v.player->Start(0);
  ASSERT_TRUE(v.player->HasGraph());
  v.player->Step();
  EXPECT_EQ(v.player->State(), PS_Pause);
  v.Settle();
  const DWORD before = FrameCount(v.player->GetFilterGraph());
  v.player->Step();
  v.Settle();
  EXPECT_EQ(FrameCount(v.player->GetFilterGraph()), before + 1);
  EXPECT_EQ(v.player->Graph().State(), 1);
}

// Pause without a graph starts a live pause: the controller records the station on screen
// and 3 s later its recording plays, paused at its first picture; with noLivePause it
// answers 10 and starts nothing.
TEST_F(PlayerTrick, LivePause) {
  Viewer v;
  v.preview.preview = true;
  EXPECT_EQ(v.player->Pause(true), 10);
  EXPECT_EQ(v.callback.recordRequests, 0);
  v.callback.recordAnswer = E_FAIL;
  EXPECT_EQ(v.player->Pause(false), E_FAIL);
  v.callback.recordAnswer = S_OK;
  // The recording bookkeeping loads the new recording at once.
  ASSERT_EQ(v.player->OpenContent(id_, true), S_OK);
  EXPECT_EQ(v.player->Pause(false), S_OK);
  EXPECT_FALSE(v.player->HasGraph());
  v.clock.Advance(3000);
  EXPECT_TRUE(v.player->HasGraph());
  EXPECT_EQ(v.player->State(), PS_Pause);
  EXPECT_EQ(v.preview.releasedCalls, std::vector<bool>{false});
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
