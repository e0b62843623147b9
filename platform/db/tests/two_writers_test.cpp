// Two processes insert content rows into the same database at the same time.
#include "platform/db/database.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One writer process; its standard output lists the rows it wrote.
std::future<pel::testkit::ProgramResult> StartWriter(int rows, const std::string& prefix) {
  const std::string program = std::string(PEL_HELPER_DIR) + "/content_writer";
  return std::async(std::launch::async, [=] { return pel::testkit::RunProgram({program, std::to_string(rows), prefix}); });
}

}  // namespace

TEST(TwoWriters, EveryKeyIsDistinctAndNoRowIsLost) {
  constexpr int kRows = 400;
  // Neither process finds a database: both create it at once.
  ASSERT_FALSE(std::filesystem::exists(pel::db::DatabasePath()));
  auto a = StartWriter(kRows, "A");
  auto b = StartWriter(kRows, "B");
  const auto ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.exitCode, 0) << ra.err;
  EXPECT_EQ(rb.exitCode, 0) << rb.err;

  // What each process says it wrote, by key.
  std::map<long long, std::string> reported;
  for (const std::string* out : {&ra.out, &rb.out}) {
    std::istringstream in(*out);
    long long key;
    std::string prefix, index;
    while (in >> key >> prefix >> index) {
      EXPECT_TRUE(reported.emplace(key, prefix + " " + index).second) << "key " << key << " given twice";
    }
  }
  EXPECT_EQ(reported.size(), 2u * kRows);

  pel::db::CConnection c;
  ASSERT_EQ(pel::db::OpenDatabase(c), S_OK);
  pel::db::CStatement st;
  ASSERT_EQ(c.Prepare("SELECT content_id, content_title FROM content_data ORDER BY content_id", st), S_OK);
  std::map<long long, std::string> stored;
  while (st.Step() == S_OK) stored.emplace(st.GetInt64(0), st.GetText(1));
  EXPECT_EQ(stored, reported) << "every row that was reported is stored under its key";

  pel::db::CStatement genres;
  ASSERT_EQ(c.Prepare("SELECT COUNT(*), COUNT(DISTINCT genre_name) FROM genre", genres), S_OK);
  ASSERT_EQ(genres.Step(), S_OK);
  EXPECT_EQ(genres.GetInt64(0), genres.GetInt64(1)) << "the genre rows were put in once";
}
