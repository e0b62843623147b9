// Two processes insert content rows into the same database at the same time.
#include "platform/db/database.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

pid_t StartWriter(int rows, const std::string& prefix, const std::string& outFile) {
  const std::string program = std::string(PEL_HELPER_DIR) + "/content_writer";
  const std::string count = std::to_string(rows);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(count.c_str()),
                          const_cast<char*>(prefix.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(TwoWriters, EveryKeyIsDistinctAndNoRowIsLost) {
  constexpr int kRows = 400;
  // Neither process finds a database: both create it at once.
  ASSERT_FALSE(std::filesystem::exists(pel::db::DatabasePath()));
  const std::string tmp = std::string(getenv("PELORIN_ROOT")) + "/";
  const pid_t a = StartWriter(kRows, "A", tmp + "a.out");
  const pid_t b = StartWriter(kRows, "B", tmp + "b.out");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(WaitExit(a), 0);
  EXPECT_EQ(WaitExit(b), 0);

  // What each process says it wrote, by key.
  std::map<long long, std::string> reported;
  for (const char* f : {"a.out", "b.out"}) {
    std::ifstream in(tmp + f);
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
