// Two viewers claiming one content: the claim is one conditional UPDATE, so whichever
// process comes second finds the tuner taken and the content is not played there.
#include "engine/tests/player_fixture.h"

#include "engine/player/content_rows.h"

using namespace playtest;

namespace {

class PlayerClaim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPlaybackModules(); }
};

TEST_F(PlayerClaim, TwoProcessesOneWins) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const DWORD id = AddContent("claim", {});
    const std::string go = pel::testkit::RootPath("go" + std::to_string(round));
    const std::string helper = std::string(PEL_HELPER_DIR) + "/claim_content";
    pel::testkit::CChildProcess a({helper, std::to_string(id), "1", go});
    pel::testkit::CChildProcess b({helper, std::to_string(id), "2", go});
    ASSERT_TRUE(a.Started() && b.Started());
    ASSERT_TRUE(pel::testkit::WriteFile(go, "go"));
    const std::string ra = a.ReadLine(), rb = b.ReadLine();
    EXPECT_EQ((ra == "claimed") + (rb == "claimed"), 1) << ra << " " << rb;
    EXPECT_EQ((ra == "held") + (rb == "held"), 1) << ra << " " << rb;
    const std::string winner = ra == "claimed" ? "1" : "2";
    EXPECT_EQ(Sql("SELECT tuner || ',' || status_flag || ',' || play_times FROM content_data WHERE content_id = " +
                  std::to_string(id)),
              winner + ",1,1");
  }
}

// The claim table: who may take a content from which tuner, and a recording's tuner kept
// on release.
TEST_F(PlayerClaim, ClaimAndReleaseRules) {
  struct Case {
    int tuner, status, device;
    HRESULT claim;
    const char* afterRelease;  // tuner,status_flag
  };
  const Case kCases[] = {
      {-1, 0, 3, S_OK, "-1,0"},
      {3, 1, 3, S_OK, "-1,0"},       // this viewer holds it already
      {5, 1, 3, S_FALSE, "5,1"},     // another tuner's viewer plays it: nothing changes
      {5, 2, 3, S_FALSE, "5,2"},     // being recorded on another tuner
      {-1, 2, 3, S_OK, "3,2"},       // being recorded: the tuner stays on release
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.tuner) + "/" + std::to_string(c.status));
    const DWORD id = AddContent("rule", {}, c.tuner, c.status);
    CDBConnection connection;
    EXPECT_EQ(ClaimContent(connection, id, c.device, true), c.claim);
    if (c.claim == S_OK) EXPECT_EQ(ReleaseContent(connection, id, nullptr), S_OK);
    EXPECT_EQ(Sql("SELECT tuner || ',' || status_flag FROM content_data WHERE content_id = " + std::to_string(id)),
              c.afterRelease);
  }
}

// A viewer whose claim loses does not play the content and reports nothing.
TEST_F(PlayerClaim, HeldContentIsNotPlayed) {
  const std::string clip = MakeClip("held.mpg", 4);
  const DWORD id = AddContent("held", {clip}, 7, 1);
  Viewer v(3);
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  v.player->Start(0);
  EXPECT_FALSE(v.player->HasGraph());
  EXPECT_EQ(v.callback.started, 0);
  EXPECT_EQ(Sql("SELECT tuner || ',' || status_flag FROM content_data WHERE content_id = " + std::to_string(id)), "7,1");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
