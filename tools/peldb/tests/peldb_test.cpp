// peldb and the sqlite3 shell on a new instance root.
#include "platform/db/database.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Result {
  int status = -1;
  std::string out;
};

// Runs a program with an argument vector (no shell) and collects its standard output.
Result RunProgram(const std::vector<std::string>& args) {
  Result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const std::string kPeldb = std::string(PEL_BINARY_DIR) + "/tools/peldb/peldb";

}  // namespace

TEST(Peldb, InitOnANewRootMakesTheTablesThatTheShellLists) {
  const std::filesystem::path db = std::filesystem::path(std::getenv("PELORIN_ROOT")) / "machine/data/pelorin.db";
  ASSERT_FALSE(std::filesystem::exists(db));
  const Result init = RunProgram({kPeldb, "init"});
  ASSERT_EQ(init.status, 0);
  EXPECT_EQ(init.out, db.string() + "\n");

  const Result tables = RunProgram({"sqlite3", db.string(), ".tables"});
  ASSERT_EQ(tables.status, 0);
  for (const char* t : {"station_data", "content_data", "file_data", "genre", "sub_genre", "program_information"})
    EXPECT_NE(tables.out.find(t), std::string::npos) << t << " in:\n" << tables.out;

  const Result genres = RunProgram({"sqlite3", db.string(), "SELECT genre_no, genre_name FROM genre ORDER BY genre_no"});
  ASSERT_EQ(genres.status, 0);
  EXPECT_NE(genres.out.find("18|"), std::string::npos) << genres.out;
  const Result sub = RunProgram({"sqlite3", db.string(), "SELECT COUNT(*) FROM sub_genre WHERE subgenre_no = 151"});
  EXPECT_EQ(sub.out, "1\n");

  // A second init changes nothing.
  ASSERT_EQ(RunProgram({kPeldb, "init"}).status, 0);
  EXPECT_EQ(RunProgram({"sqlite3", db.string(), "SELECT genre_no, genre_name FROM genre ORDER BY genre_no"}).out,
            genres.out);
}

TEST(Peldb, SqlBindsValuesAndPrintsRows) {
  ASSERT_EQ(RunProgram({kPeldb, "sql", "INSERT INTO station_data (station_name, preset_number) VALUES (?, ?)",
                 "N'; DROP TABLE genre; --\tx", "4"})
                .status,
            0);
  const Result rows =
      RunProgram({kPeldb, "sql", "SELECT station_name, preset_number, media FROM station_data WHERE preset_number = ?", "4"});
  ASSERT_EQ(rows.status, 0);
  EXPECT_EQ(rows.out, "station_name\tpreset_number\tmedia\nN'; DROP TABLE genre; --\\tx\t4\t0\n");
  EXPECT_EQ(RunProgram({kPeldb, "sql", "SELECT COUNT(*) FROM genre"}).status, 0);

  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{kPeldb}, 2},
      {{kPeldb, "sql"}, 2},
      {{kPeldb, "sql", "SELECT ?"}, 2},                      // a value missing
      {{kPeldb, "sql", "SELECT 1", "extra"}, 2},             // a value too many
      {{kPeldb, "sql", "SELECT 1; DELETE FROM genre"}, 1},   // one statement only
      {{kPeldb, "sql", "SELECT * FROM nothing_here"}, 1},
      {{kPeldb, "frobnicate"}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(RunProgram(c.args).status, c.status) << c.args.back();
  EXPECT_NE(RunProgram({kPeldb, "sql", "SELECT COUNT(*) FROM genre"}).out, "COUNT(*)\n0\n");
}
