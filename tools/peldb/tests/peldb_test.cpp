// peldb and the sqlite3 shell on a new instance root.
#include "platform/db/database.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using pel::testkit::RunProgram;
using Result = pel::testkit::ProgramResult;

const std::string kPeldb = std::string(PEL_BINARY_DIR) + "/tools/peldb/peldb";

}  // namespace

TEST(Peldb, InitOnANewRootMakesTheTablesThatTheShellLists) {
  const std::filesystem::path db = std::filesystem::path(std::getenv("PELORIN_ROOT")) / "machine/data/pelorin.db";
  ASSERT_FALSE(std::filesystem::exists(db));
  const Result init = RunProgram({kPeldb, "init"});
  ASSERT_EQ(init.exitCode, 0);
  EXPECT_EQ(init.out, db.string() + "\n");

  const Result tables = RunProgram({"sqlite3", db.string(), ".tables"});
  ASSERT_EQ(tables.exitCode, 0);
  for (const char* t : {"station_data", "content_data", "file_data", "genre", "sub_genre", "program_information"})
    EXPECT_NE(tables.out.find(t), std::string::npos) << t << " in:\n" << tables.out;

  const Result genres = RunProgram({"sqlite3", db.string(), "SELECT genre_no, genre_name FROM genre ORDER BY genre_no"});
  ASSERT_EQ(genres.exitCode, 0);
  EXPECT_NE(genres.out.find("18|"), std::string::npos) << genres.out;
  const Result sub = RunProgram({"sqlite3", db.string(), "SELECT COUNT(*) FROM sub_genre WHERE subgenre_no = 151"});
  EXPECT_EQ(sub.out, "1\n");

  // A second init changes nothing.
  ASSERT_EQ(RunProgram({kPeldb, "init"}).exitCode, 0);
  EXPECT_EQ(RunProgram({"sqlite3", db.string(), "SELECT genre_no, genre_name FROM genre ORDER BY genre_no"}).out,
            genres.out);
}

TEST(Peldb, SqlBindsValuesAndPrintsRows) {
  ASSERT_EQ(RunProgram({kPeldb, "sql", "INSERT INTO station_data (station_name, preset_number) VALUES (?, ?)",
                 "N'; DROP TABLE genre; --\tx", "4"})
                .exitCode,
            0);
  const Result rows =
      RunProgram({kPeldb, "sql", "SELECT station_name, preset_number, media FROM station_data WHERE preset_number = ?", "4"});
  ASSERT_EQ(rows.exitCode, 0);
  EXPECT_EQ(rows.out, "station_name\tpreset_number\tmedia\nN'; DROP TABLE genre; --\\tx\t4\t0\n");
  EXPECT_EQ(RunProgram({kPeldb, "sql", "SELECT COUNT(*) FROM genre"}).exitCode, 0);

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
  for (const auto& c : cases) EXPECT_EQ(RunProgram(c.args).exitCode, c.status) << c.args.back();
  EXPECT_NE(RunProgram({kPeldb, "sql", "SELECT COUNT(*) FROM genre"}).out, "COUNT(*)\n0\n");
}
