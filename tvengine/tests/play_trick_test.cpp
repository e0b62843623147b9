// Trick play on real graphs of ffmpeg's program streams, its timers on a clock the test
// moves: fast forward and rewind by jumps, the pauses at a file's head and tail, the moves
// to the neighbouring files, Top and Tail, the skips, fast play, and the sound silenced
// around the jumps.
#include "tvengine/tests/play_fixture.h"

using namespace playtest;

namespace {

constexpr double kHead = 0.6;  // the first picture of ffmpeg's program streams lies at 0.53 s

class PlayTrick : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterPlaybackModules();
    // Jumps of 2 s on clips of 6 s; the other settings keep their defaults.
    SetSetting("FastForwardSkip", 2000);
  }
  void SetUp() override {
    a_ = MakeRecording("a.mpg", 6, {}, "testsrc2");
    b_ = MakeRecording("b.mpg", 6, {}, "smptebars");
    ASSERT_FALSE(a_.empty());
    ASSERT_FALSE(b_.empty());
  }
  // Moves the clock on by FF or REW ticks until the jumps reach a border.
  static bool TickToBorder(PlayRig& r) {
    for (int i = 0; i < 10; ++i) {
      if (r.play.State() == PS_SystemPause) return true;
      r.clock.Advance(r.play.Settings().fastForwardSpan);
    }
    return r.play.State() == PS_SystemPause;
  }
  std::string a_, b_;
};

const DWORD kTailPauseLast = Bits({EFP_Stop, EFP_REW, EFP_Top, EFP_SeekBar});
const DWORD kTailPauseWithNext = kTailPauseLast | Bits({EFP_Tail});
const DWORD kHeadPauseFirst =
    Bits({EFP_Start, EFP_Stop, EFP_FF, EFP_Tail, EFP_FastPlay, EFP_Skip, EFP_SeekBar, EFP_Step});
const DWORD kHeadPauseLater = kHeadPauseFirst | Bits({EFP_Top});
const DWORD kPlayRow = Bits({EFP_Stop, EFP_Pause, EFP_FF, EFP_REW, EFP_Top, EFP_Tail, EFP_FastPlay,
                             EFP_Skip, EFP_SeekBar, EFP_Step});

using Stack = std::vector<PlayGraphState>;

// FF on a file with no next file pauses at its tail; after BackwardBorderLiveWait playback
// ends and position 0 is stored.
TEST_F(PlayTrick, FastForwardOnTheLastFileEndsPlaybackAfterTheLiveWait) {
  PlayRig r;
  r.play.SetPlayList({a_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  // From a paused picture at the head (the position of a running picture is only as
  // good as the renderer's last registration).
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  ASSERT_EQ(r.play.SetPosition(0), kPlayDone);
  ASSERT_EQ(r.play.FF(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), Stack{PS_FF});
  EXPECT_TRUE(r.play.TimerArmed(kTimerFFTick));
  EXPECT_EQ(r.play.EnableFlags(), (kPlayRow | Bits({EFP_Start})) & ~Bits({EFP_FF}));
  EXPECT_NEAR(r.Seconds(), 2.0 + kHead, 0.6);  // the first jump is made at once
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 1);   // jumps are made on a paused graph
  r.clock.Advance(500);
  EXPECT_NEAR(r.Seconds(), 4.0 + kHead, 0.6);

  ASSERT_TRUE(TickToBorder(r));
  EXPECT_EQ(r.play.Stack(), (Stack{PS_FF, PS_SystemPause}));
  EXPECT_FALSE(r.play.TimerArmed(kTimerFFTick));
  EXPECT_TRUE(r.play.TimerArmed(kTimerTail));
  EXPECT_EQ(r.play.EnableFlags(), kTailPauseLast);
  EXPECT_NEAR(r.Position(), r.Duration(), 0.6e7);

  r.clock.Advance(9999);
  EXPECT_TRUE(r.play.HasGraph());
  r.clock.Advance(1);
  EXPECT_FALSE(r.play.HasGraph());
  EXPECT_EQ(r.play.State(), PS_Unknown);
  EXPECT_EQ(ReadMovieString(InfoOf(a_), "position", ""), "00000");
  EXPECT_TRUE(r.clock.timers.empty());
}

// FF with a next file pauses at the tail for BackwardBorderWait, builds the next file,
// pauses at its head for ForwardBorderWait, then goes on fast forwarding.
TEST_F(PlayTrick, FastForwardMovesToTheNextFileAndGoesOn) {
  PlayRig r;
  r.play.SetPlayList({a_, b_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.FF(), kPlayDone);
  ASSERT_TRUE(TickToBorder(r));
  EXPECT_EQ(r.play.EnableFlags(), kTailPauseWithNext);
  r.clock.Advance(1999);
  EXPECT_EQ(r.play.CurrentIndex(), 0);
  r.clock.Advance(1);
  EXPECT_EQ(r.play.CurrentIndex(), 1);
  EXPECT_EQ(r.SourceFile(), b_);
  EXPECT_EQ(r.play.Stack(), (Stack{PS_FF, PS_SystemPause, PS_SystemPause}));
  EXPECT_TRUE(r.play.TimerArmed(kTimerHeadResume));
  EXPECT_EQ(r.play.EnableFlags(), kHeadPauseLater);
  EXPECT_LT(r.Seconds(), kHead);
  r.clock.Advance(1500);
  EXPECT_EQ(r.play.Stack(), Stack{PS_FF});
  EXPECT_TRUE(r.play.TimerArmed(kTimerFFTick));
  EXPECT_NEAR(r.Seconds(), 2.0 + kHead, 0.6);
}

// REW at the head of the first file pauses for ForwardBorderWait twice and then plays
// from the head.
TEST_F(PlayTrick, RewindAtTheHeadOfTheFirstFilePlaysFromTheHead) {
  PlayRig r;
  r.play.SetPlayList({a_, b_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.SetPosition(10000000), kPlayDone);
  ASSERT_EQ(r.play.REW(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), (Stack{PS_REW, PS_SystemPause}));
  EXPECT_TRUE(r.play.TimerArmed(kTimerRewindHead));
  EXPECT_EQ(r.play.EnableFlags(), kHeadPauseFirst);
  r.clock.Advance(1500);
  EXPECT_EQ(r.play.Stack(), Stack{PS_Play});
  EXPECT_TRUE(r.play.TimerArmed(kTimerHeadResume));
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 1);
  r.clock.Advance(1500);
  EXPECT_EQ(r.play.Stack(), Stack{PS_Play});
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 2);
  EXPECT_EQ(r.play.EnableFlags(), kPlayRow);
  EXPECT_LT(r.Seconds(), kHead + 0.5);
}

// REW at the head of a later file goes on rewinding from the previous file's tail.
TEST_F(PlayTrick, RewindAtTheHeadOfALaterFileGoesOnFromThePreviousTail) {
  PlayRig r;
  r.play.SetPlayList({a_, b_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Tail(), kPlayDone);  // within the pass-through time of the head: to b
  ASSERT_EQ(r.play.CurrentIndex(), 1);
  ASSERT_EQ(r.play.REW(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), (Stack{PS_REW, PS_SystemPause}));
  EXPECT_EQ(r.play.EnableFlags(), kHeadPauseLater);
  r.clock.Advance(1500);
  EXPECT_EQ(r.play.CurrentIndex(), 0);
  EXPECT_EQ(r.SourceFile(), a_);
  EXPECT_EQ(r.play.Stack(), (Stack{PS_REW, PS_SystemPause, PS_SystemPause}));
  EXPECT_TRUE(r.play.TimerArmed(kTimerPreviousResume));
  EXPECT_EQ(r.play.EnableFlags(), kTailPauseWithNext);
  const LONGLONG duration = r.Duration();
  EXPECT_NEAR(r.Position(), duration, 0.6e7);
  r.clock.Advance(2000);
  EXPECT_EQ(r.play.Stack(), Stack{PS_REW});
  EXPECT_TRUE(r.play.TimerArmed(kTimerRewTick));
  EXPECT_NEAR(r.Position() / 1e7, duration / 1e7 - 2.0, 0.6);
}

// Top near the head of a later file goes to the previous file, further in to the head of
// the current one; Tail near a head moves on, elsewhere it pauses at the tail.
TEST_F(PlayTrick, TopAndTailPassOnNearAHead) {
  PlayRig r;
  r.play.SetPlayList({a_, b_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Tail(), kPlayDone);
  EXPECT_EQ(r.play.CurrentIndex(), 1);
  EXPECT_EQ(r.play.State(), PS_SystemPause);
  EXPECT_TRUE(r.play.TimerArmed(kTimerHeadResume));

  ASSERT_EQ(r.play.SetPosition(40000000), kPlayDone);
  ASSERT_EQ(r.play.Top(), kPlayDone);
  EXPECT_EQ(r.play.CurrentIndex(), 1);
  EXPECT_LT(r.Seconds(), kHead);
  EXPECT_EQ(r.play.EnableFlags(), kHeadPauseLater);
  EXPECT_TRUE(r.play.TimerArmed(kTimerHeadResume));

  ASSERT_EQ(r.play.Top(), kPlayDone);
  EXPECT_EQ(r.play.CurrentIndex(), 0);
  EXPECT_EQ(r.SourceFile(), a_);
  EXPECT_EQ(r.play.EnableFlags(), kHeadPauseFirst);

  ASSERT_EQ(r.play.SetPosition(30000000), kPlayDone);
  ASSERT_EQ(r.play.Tail(), kPlayDone);
  EXPECT_EQ(r.play.CurrentIndex(), 0);
  EXPECT_NEAR(r.Position(), r.Duration(), 0.6e7);
  EXPECT_EQ(r.play.EnableFlags(), kTailPauseWithNext);
  EXPECT_TRUE(r.play.TimerArmed(kTimerTail));

  // A file that cannot be built stops playback and Tail answers 1.
  const std::string junk = pel::testkit::RootPath("clips/junk.mpg");
  ASSERT_TRUE(pel::testkit::WriteFile(junk, std::string(4096, 'x')));
  ASSERT_EQ(r.play.Stop(), kPlayDone);
  r.play.SetPlayList({MakeClip("c.mpg", 3), junk});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  EXPECT_EQ(r.play.Tail(), kPlayMoveFailed);
  EXPECT_FALSE(r.play.HasGraph());
}

// SkipBack past the head lands on the head and keeps the mode; Skip past the tail pauses
// there and arms the tail timer.
TEST_F(PlayTrick, SkipsLandOnTheBorders) {
  PlayRig r;
  r.play.SetPlayList({a_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.SetPosition(30000000), kPlayDone);
  ASSERT_EQ(r.play.SkipBack(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), Stack{PS_Play});
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 2);
  EXPECT_LT(r.Seconds(), kHead + 0.5);

  ASSERT_EQ(r.play.Skip(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), (Stack{PS_Play, PS_SystemPause}));
  EXPECT_TRUE(r.play.TimerArmed(kTimerTail));
  EXPECT_EQ(r.play.EnableFlags(), kTailPauseLast);
  EXPECT_NEAR(r.Position(), r.Duration(), 0.6e7);
}

// Pause during a system pause ends it at once instead of waiting for the border timer.
TEST_F(PlayTrick, PauseDuringASystemPauseActsAtOnce) {
  PlayRig r;
  r.play.SetPlayList({a_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Top(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), (Stack{PS_Play, PS_SystemPause}));
  ASSERT_TRUE(r.play.TimerArmed(kTimerHeadResume));
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_FALSE(r.play.TimerArmed(kTimerHeadResume));
  EXPECT_EQ(r.play.Stack(), Stack{PS_Play});
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 2);
}

// Fast play runs at FastPlayRate; a pause on top of it returns to it.
TEST_F(PlayTrick, FastPlayRunsAtItsRate) {
  PlayRig r;
  r.play.SetPlayList({a_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.FastPlay(), kPlayDone);
  auto rate = [&] { return Rate(r.play.Graph()); };
  EXPECT_EQ(r.play.Stack(), Stack{PS_FastPlay});
  EXPECT_DOUBLE_EQ(rate(), 1.5);
  EXPECT_EQ(r.play.EnableFlags(), (kPlayRow & ~Bits({EFP_FastPlay})) | Bits({EFP_Start}));
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), (Stack{PS_FastPlay, PS_Pause}));
  EXPECT_DOUBLE_EQ(rate(), 1.0);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), Stack{PS_FastPlay});
  EXPECT_DOUBLE_EQ(rate(), 1.5);
  ASSERT_EQ(r.play.Start(), kPlayDone);
  EXPECT_DOUBLE_EQ(rate(), 1.0);
}

// A Windows Media file offers fast play by no flag; the operation itself still sets the rate.
TEST_F(PlayTrick, WindowsMediaOffersNoFastPlay) {
  const std::string wmv = MakeClip("wm.wmv", 3);
  ASSERT_FALSE(wmv.empty());
  PlayRig r;
  r.play.SetPlayList({wmv});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  EXPECT_EQ(r.play.EnableFlags(), kPlayRow & ~Bits({EFP_FastPlay}));
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_EQ(r.play.EnableFlags() & Bits({EFP_FastPlay}), 0u);
  ASSERT_EQ(r.play.FF(), kPlayDone);
  EXPECT_EQ(r.play.EnableFlags() & Bits({EFP_FastPlay}), 0u);
  ASSERT_EQ(r.play.FastPlay(), kPlayDone);
  EXPECT_EQ(r.play.State(), PS_FastPlay);
  EXPECT_DOUBLE_EQ(Rate(r.play.Graph()), 1.5);
}

// The sound is silenced from the first jump and comes back DelayMuteOff after play.
TEST_F(PlayTrick, SoundIsSilencedAroundTheJumps) {
  PlayRig r;
  r.play.SetPlayList({a_});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  r.clock.Advance(50);
  r.play.SetVolume(5000);
  EXPECT_EQ(GraphVolume(r.play.Graph()), -670);
  ASSERT_EQ(r.play.FF(), kPlayDone);
  EXPECT_EQ(GraphVolume(r.play.Graph()), -10000);
  r.clock.Advance(500);
  EXPECT_EQ(GraphVolume(r.play.Graph()), -10000);
  ASSERT_EQ(r.play.Start(), kPlayDone);  // back to play
  EXPECT_EQ(GraphVolume(r.play.Graph()), -10000);
  r.clock.Advance(49);
  EXPECT_EQ(GraphVolume(r.play.Graph()), -10000);
  r.clock.Advance(1);
  EXPECT_EQ(GraphVolume(r.play.Graph()), -670);
  ASSERT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_TRUE(r.clock.timers.empty());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
