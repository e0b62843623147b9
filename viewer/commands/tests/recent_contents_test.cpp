// The recent contents menu on a real database of the suite's schema: the last twenty
// contents by view date (creation date for never-viewed ones), the most recent at the
// bottom; this viewer's own program-stream recording bold; another viewer's left out.
#include "tests/command_fakes.h"

#include "foundation/content/content_tables.h"
#include "foundation/db_connection.h"
#include "testkit/sql.h"
#include "viewer/commands/recent_contents.h"
#include "testkit/testkit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

using pel::testkit::Sql;

// Content n: created on day n of the month at 20:00, viewed (when viewedDay > 0) on that
// day at 21:00; status 2 and a tuner while it records.
void AddContent(int n, int viewedDay, int status = 0, int tuner = -1) {
  char sql[512];
  char viewed[32] = "NULL";
  if (viewedDay > 0) std::snprintf(viewed, sizeof viewed, "'2026-11-%02d 21:00:00.000'", viewedDay);
  std::snprintf(sql, sizeof sql,
                "INSERT INTO content_data (content_id, content_title, created_date, view_last_date, status_flag, tuner) "
                "VALUES (%d, '番組%02d', '2026-11-%02d 20:00:00.000', %s, %d, %d)",
                n, n, n, viewed, status, tuner);
  ASSERT_EQ(Sql(sql), "") << sql;
}

std::vector<std::string> Titles(const std::vector<RecentContentItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title + (i.isDefault ? " (bold)" : ""));
  return out;
}

class RecentContents : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql("DELETE FROM file_data");
    Sql("DELETE FROM content_data");
  }
};

TEST_F(RecentContents, TheTwentyMostRecentWithTheLatestAtTheBottom) {
  // Thirty contents created on days 1..30; content 3 viewed on day 29 and content 5 on
  // day 30 (after content 30 was created on day 30 at 20:00).
  for (int n = 1; n <= 28; ++n) AddContent(n, n == 3 ? 29 : n == 5 ? 30 : 0);
  AddContent(29, 0);
  AddContent(30, 0);
  CDBConnection db;
  std::vector<RecentContentItem> items;
  ASSERT_EQ(ListRecentContents(db, 0, true, items), S_OK);
  // Most recent first: 5 (viewed day 30 21:00), 30, 3 (viewed day 29 21:00), 29, 28 ... 13.
  std::vector<std::string> expected;
  for (int n : {5, 30, 3, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13}) {
    char t[16];
    std::snprintf(t, sizeof t, "番組%02d", n);
    expected.insert(expected.begin(), t);  // the top of the menu is the oldest of the twenty
  }
  EXPECT_EQ(Titles(items), expected);
  EXPECT_EQ(items.back().contentId, 5u);
}

TEST_F(RecentContents, RecordingsInProgress) {
  AddContent(1, 0);
  AddContent(2, 0, 2, 0);  // recorded by this viewer (device 0)
  AddContent(3, 0, 2, 1);  // recorded by another viewer
  AddContent(4, 0, 3, -1);  // recording with no tuner: another's
  CDBConnection db;
  std::vector<RecentContentItem> items;
  ASSERT_EQ(ListRecentContents(db, 0, true, items), S_OK);
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"番組01", "番組02 (bold)"}));
  // A Windows Media recording cannot be followed: left out.
  ASSERT_EQ(ListRecentContents(db, 0, false, items), S_OK);
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"番組01"}));
}

TEST_F(RecentContents, ChoosingAContentPlaysItOrRefusesAnotherViewersRecording) {
  AddContent(7, 0);
  AddContent(8, 0);
  Journal journal;
  CFakeController controller(&journal);
  CFakeHost host(&journal, &controller);
  CCommandDispatcher dispatcher(&host, std::make_shared<CFakeLauncher>());
  // The bottom item (the most recent, content 8) is chosen: it resumes where it stopped.
  host.menuChoice = 2;
  dispatcher.Dispatch(441);
  EXPECT_EQ(journal.Joined(), "Menu 441; OpenContent 8 resume; Start 0");
  ASSERT_EQ(host.lastMenu.items.size(), 2u);
  EXPECT_EQ(host.lastMenu.items[0].text, "番組07");
  // Another viewer started recording content 7 after the menu was built: the balloon.
  journal.lines.clear();
  host.menuChoice = 1;
  Sql("UPDATE content_data SET status_flag = 0, tuner = 3 WHERE content_id = 7");
  dispatcher.Dispatch(441);
  EXPECT_EQ(journal.Joined(), "Menu 441; Balloon 441 他のPELORINが使用中です");
  // No contents: nothing is shown.
  Sql("DELETE FROM content_data");
  journal.lines.clear();
  dispatcher.Dispatch(441);
  EXPECT_EQ(journal.Joined(), "");
}

TEST_F(RecentContents, TheTunerLookUpBindsItsId) {
  AddContent(9, 0, 0, 2);
  CDBConnection db;
  std::int32_t tuner = 0;
  EXPECT_EQ(QueryContentTuner(db, 9, tuner), S_OK);
  EXPECT_EQ(tuner, 2);
  EXPECT_EQ(QueryContentTuner(db, 4294967295u, tuner), S_FALSE);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
