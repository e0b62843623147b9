// Two viewer processes with main windows in view mode 3 hand the sound over as the
// StateBoard rule says: the instance activated last plays; with none active, the most
// recently active one that still has a main window; a viewer whose window closes hands it
// back.
#include "interface/settings.h"
#include "testkit/testkit.h"

#include "coordination/StateBoard/state_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using pel::testkit::CChildProcess;
using pel::testkit::ProgramOptions;
using pel::testkit::SetRegDword;

const std::string kViewer = std::string(PEL_HELPER_DIR) + "/frame_viewer";

class Viewer {
 public:
  explicit Viewer(int slot, const ProgramOptions& o) : p_({kViewer, "real", std::to_string(slot)}, o) {}
  std::string Ask(const std::string& line) {
    EXPECT_TRUE(p_.WriteLine(line));
    return p_.ReadLine();
  }
  // The broadcast reaches the other process through its loop: ask until the answer is the
  // expected one, for at most 10 s (a loaded machine may take its time).
  std::string SoundSettlesAt(const std::string& expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string s;
    while ((s = Ask("sound")) != expected && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return s;
  }
  CChildProcess& Process() { return p_; }

 private:
  CChildProcess p_;
};

TEST(SoundOwner, TwoViewersHandTheSoundOver) {
  ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", 1), ERROR_SUCCESS);
  ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  Viewer a(0, o);
  ASSERT_EQ(a.Process().ReadLine(), "ready");
  Viewer b(1, o);
  ASSERT_EQ(b.Process().ReadLine(), "ready");
  // Both windows are on the board with their handles.
  ULONG windows[16] = {}, handles[16] = {};
  ASSERT_EQ(DllSh::CStateBoard().GetDataAll(DllSh::DI_MainWindow, windows, 16), S_OK);
  ASSERT_EQ(DllSh::CStateBoard().GetDataAll(DllSh::DI_WindowHandle, handles, 16), S_OK);
  EXPECT_EQ(windows[0], 1u);
  EXPECT_EQ(windows[1], 1u);
  EXPECT_NE(handles[0], 0u);
  EXPECT_NE(handles[1], 0u);

  // A is activated: A sounds, B mutes.
  EXPECT_EQ(a.Ask("activate"), "ok");
  EXPECT_EQ(a.SoundSettlesAt("sounds"), "sounds");
  EXPECT_EQ(b.SoundSettlesAt("muted"), "muted");

  // The user moves to B: B sounds, A mutes.
  EXPECT_EQ(a.Ask("deactivate"), "ok");
  EXPECT_EQ(b.Ask("activate"), "ok");
  EXPECT_EQ(b.SoundSettlesAt("sounds"), "sounds");
  EXPECT_EQ(a.SoundSettlesAt("muted"), "muted");

  // The user moves to another application: no viewer is active, the most recently active
  // one with a window (B) keeps the sound.
  EXPECT_EQ(b.Ask("deactivate"), "ok");
  EXPECT_EQ(b.SoundSettlesAt("sounds"), "sounds");
  EXPECT_EQ(a.SoundSettlesAt("muted"), "muted");

  // B's window closes: its slot shows no window, and A, the next most recent with one,
  // takes the sound.
  EXPECT_EQ(b.Ask("close"), "closed");
  EXPECT_EQ(b.Process().Finish(), 0);
  EXPECT_EQ(a.SoundSettlesAt("sounds"), "sounds");
  ASSERT_EQ(DllSh::CStateBoard().GetDataAll(DllSh::DI_MainWindow, windows, 16), S_OK);
  EXPECT_EQ(windows[1], 0u);

  EXPECT_EQ(a.Ask("close"), "closed");
  EXPECT_EQ(a.Process().Finish(), 0);
}

}  // namespace
