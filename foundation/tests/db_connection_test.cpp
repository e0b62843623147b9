#include "foundation/db_connection.h"
#include "foundation/station_record.h"

#include "station_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

TEST(BuildSelectText, OperatorsOrderAndUnsignedValues) {
  struct Case {
    const char* where;
    DWORD value;
    DWORD code;
    const char* order;
    DWORD descending;
    const char* text;
  };
  const Case cases[] = {
      {"preset_number", 0, 7, "preset_number", 0,
       "SELECT * FROM station_data WHERE preset_number != 0 ORDER BY preset_number ASC"},
      {"station_code", 25, 2, nullptr, 0, "SELECT * FROM station_data WHERE station_code = 25"},
      {"station_code", 4294967295u, 2, nullptr, 1, "SELECT * FROM station_data WHERE station_code = 4294967295"},
      {"media", 1, 0, nullptr, 0, "SELECT * FROM station_data WHERE media = 1"},
      {"media", 1, 6, nullptr, 0, "SELECT * FROM station_data WHERE media = 1"},
      {"media", 1, 8, nullptr, 0, "SELECT * FROM station_data WHERE media = 1"},
      {"media", 1, 0xFFFFFFFFu, nullptr, 0, "SELECT * FROM station_data WHERE media = 1"},
      {"preset_number", 3, 7, "channel_number", 1,
       "SELECT * FROM station_data WHERE preset_number != 3 ORDER BY channel_number DESC"},
      {"preset_number", 3, 7, "channel_number", 2,
       "SELECT * FROM station_data WHERE preset_number != 3 ORDER BY channel_number ASC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildSelectText("station_data", c.where, c.value, c.code, c.order, c.descending), c.text);
  }
  // Names that are not plain SQL names give no text at all.
  EXPECT_EQ(BuildSelectText("station_data", "1 = 1 OR preset_number", 0, 2, nullptr, 0), "");
  EXPECT_EQ(BuildSelectText("station_data", "preset_number", 0, 2, "x; DROP TABLE genre", 0), "");
  EXPECT_EQ(BuildSelectText("station_data", nullptr, 0, 2, nullptr, 0), "");
}

TEST_F(FreshDatabase, StoppedDatabaseGivesEFailAndTouchesNothing) {
  StopDatabase();
  const auto before = std::filesystem::file_size(pel::db::DatabasePath());
  CDBConnection connection;
  EXPECT_FALSE(connection.HasSession());
  EXPECT_EQ(connection.Session(), nullptr);
  CStationRow row;
  EXPECT_EQ(BuildSelectQuery(connection, row, "preset_number", 0, 7, "preset_number", 0), E_FAIL);
  EXPECT_FALSE(row.HasRowset());
  EXPECT_EQ(BuildSelectQuery(connection, row, "bad name", 0, 7, nullptr, 0), E_FAIL) << "no session comes first";
  EXPECT_EQ(std::filesystem::file_size(pel::db::DatabasePath()), before);

  std::vector<CStationRecord> list(3);
  EXPECT_FALSE(LoadStations(list));
  EXPECT_TRUE(list.empty());
}

TEST_F(FreshDatabase, RowsBoundByNameAndRejectedCommands) {
  AddStations({{5, 1, 27, "五"}, {0, 1, 30, "none"}, {2, 6, 13, "二"}});
  CDBConnection connection;
  ASSERT_TRUE(connection.HasSession());
  CStationRow row;
  ASSERT_EQ(BuildSelectQuery(connection, row, "preset_number", 0, DBCOMPAREOPS_NE, "preset_number", 1), S_OK);
  std::vector<std::string> names;
  while (row.MoveNext() == S_OK) names.push_back(row.station_name);
  EXPECT_EQ(names, (std::vector<std::string>{"五", "二"}));

  ASSERT_EQ(BuildSelectQuery(connection, row, "channel_number", 13, DBCOMPAREOPS_EQ, nullptr, 0), S_OK);
  ASSERT_EQ(row.MoveNext(), S_OK);
  EXPECT_EQ(row.station_name, "二");
  EXPECT_EQ(row.iepg_station_name, "i二");
  EXPECT_EQ(row.media, 6u);
  EXPECT_EQ(row.ruvur_channel_code, 1013u);
  EXPECT_EQ(row.preset_number, 2u);
  EXPECT_GT(row.station_code, 0u);
  EXPECT_EQ(row.MoveNext(), DB_S_ENDOFROWSET);

  // The largest unsigned value finds the row that holds it.
  AddStations({{4294967295, 1, 99, "max"}});
  ASSERT_EQ(BuildSelectQuery(connection, row, "preset_number", 4294967295u, DBCOMPAREOPS_EQ, nullptr, 0), S_OK);
  ASSERT_EQ(row.MoveNext(), S_OK);
  EXPECT_EQ(row.station_name, "max");

  // A command the database rejects: its error, and the old rowset is gone.
  ASSERT_EQ(BuildSelectQuery(connection, row, "preset_number", 0, DBCOMPAREOPS_NE, nullptr, 0), S_OK);
  EXPECT_EQ(BuildSelectQuery(connection, row, "no_such_column", 0, DBCOMPAREOPS_EQ, nullptr, 0),
            DB_E_ERRORSINCOMMAND);
  EXPECT_FALSE(row.HasRowset());
  EXPECT_EQ(BuildSelectQuery(connection, row, "preset_number; DELETE FROM station_data", 0, 2, nullptr, 0),
            E_INVALIDARG);
}
