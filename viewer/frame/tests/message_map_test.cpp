// The main window's message map on a real message window and a Qt offscreen window: what
// never reaches a command handler, the frame's own ids, the order of the command entries.
#include "frame_fakes.h"
#include "frame_test_app.h"

#include "viewer/frame/main_window.h"

#include <gtest/gtest.h>

namespace {

class MessageMap : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    window = std::make_unique<CMainWindow>([this] { ++destroyed; });
    // Every command that gets past the frame's entries is counted here.
    window->AddCommandRange(0, 0xFFFF, [this](WORD, WORD id, HWND, bool&) -> LRESULT {
      commands.push_back(id);
      return 7;
    });
    window->AddMessageHook(
        WM_SYSCOMMAND,
        [this](UINT, WPARAM wp, LPARAM, bool& handled) -> LRESULT {
          sysCommands.push_back(wp);
          handled = false;
          return 0;
        },
        MessageStage::BeforeMap);
    ASSERT_TRUE(window->Create());
    ASSERT_NE(window->Handle(), nullptr);
    // The creation posts the last display mode's command (371, TV): the frame takes it.
    ASSERT_TRUE(PumpUntil([this] { return controller.mode == DM_TV; }));
    ASSERT_TRUE(commands.empty());
  }
  CFrameTestController controller;
  ScopedController scoped{&controller};
  std::unique_ptr<CMainWindow> window;
  std::vector<int> commands;
  std::vector<WPARAM> sysCommands;
  int destroyed = 0;
};

TEST_F(MessageMap, CloseAndShowWindowNeverReachACommandHandler) {
  EXPECT_EQ(SendMessageA(window->Handle(), WM_SHOWWINDOW, 1, 0), 0);
  EXPECT_TRUE(window->Exists());
  const HWND hwnd = window->Handle();
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(window->Exists());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(commands.empty());
}

TEST_F(MessageMap, FrameIdsComeBeforeTheCommandTable) {
  struct Case {
    int id;
    std::vector<WPARAM> sys;  // system commands sent by the id
  };
  const Case cases[] = {
      {1005, {}},
      {393, {SC_MINIMIZE}},
      {394, {SC_MAXIMIZE}},
  };
  for (const Case& c : cases) {
    sysCommands.clear();
    EXPECT_EQ(window->Command(c.id), 0) << c.id;
    EXPECT_EQ(sysCommands, c.sys) << c.id;
  }
  EXPECT_TRUE(commands.empty());
  // An id the frame does not take goes on to the table with its result.
  EXPECT_EQ(window->Command(433), 7);
  EXPECT_EQ(commands, std::vector<int>{433});
}

TEST_F(MessageMap, CloseButtonPostsTheClose) {
  EXPECT_EQ(window->Command(392), 0);
  EXPECT_TRUE(window->Exists());  // posted, not yet served
  EXPECT_TRUE(PumpUntil([this] { return destroyed == 1; }));
  EXPECT_FALSE(window->Exists());
  EXPECT_TRUE(commands.empty());
}

TEST(MessageMapOrder, EntriesInOrderAndAClearedHandledFlagPassesOn) {
  FrameTestApp();
  CFrameTestController controller;
  ScopedController scoped(&controller);
  CMainWindow window(nullptr);
  std::vector<std::string> seen;
  window.AddCommandHandler(500, [&](WORD, WORD, HWND, bool& handled) -> LRESULT {
    seen.push_back("first");
    handled = false;
    return 1;
  });
  window.AddCommandRange(400, 600, [&](WORD code, WORD id, HWND, bool&) -> LRESULT {
    seen.push_back("range " + std::to_string(id) + " " + std::to_string(code));
    return 2;
  });
  window.AddCommandHandler(500, [&](WORD, WORD, HWND, bool&) -> LRESULT {
    seen.push_back("never");
    return 3;
  });
  ASSERT_TRUE(window.Create());
  EXPECT_EQ(window.Command(500, nullptr, 3), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "range 500 3"}));
  // An id nobody takes is not handled: 0.
  EXPECT_EQ(window.Command(700), 0);
}

}  // namespace
