// Station rows for the tests, written straight into the instance's database.
#pragma once

#include "platform/db/database.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

struct StationRowValues {
  std::int64_t preset;  // stored as given (a negative preset as its unsigned 32-bit value)
  std::int64_t media;
  std::int64_t channel;
  std::string name;
};

inline void AddStations(const std::vector<StationRowValues>& rows) {
  pel::db::CConnection c;
  ASSERT_EQ(pel::db::OpenDatabase(c), S_OK);
  for (const auto& r : rows) {
    pel::db::CStatement st;
    ASSERT_EQ(c.Prepare("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, "
                        "ruvur_channel_code, preset_number) VALUES (?, ?, ?, ?, ?, ?)",
                        st),
              S_OK);
    st.BindText(1, r.name);
    st.BindText(2, "i" + r.name);
    st.BindInt64(3, r.channel);
    st.BindInt64(4, r.media);
    st.BindInt64(5, 1000 + r.channel);
    st.BindInt64(6, r.preset);
    ASSERT_EQ(st.Step(), S_FALSE);
  }
}

// Each test starts without a database (the first open creates it).
inline void RemoveDatabase() {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = pel::db::DatabasePath();
    p += suffix;
    std::filesystem::remove_all(p);
  }
}

class FreshDatabase : public ::testing::Test {
 protected:
  void SetUp() override { RemoveDatabase(); }
};

// Puts a file that is not a database where the database belongs: the database service
// cannot start.
inline void StopDatabase() {
  std::filesystem::create_directories(pel::db::DatabasePath().parent_path());
  RemoveDatabase();
  std::ofstream(pel::db::DatabasePath(), std::ios::binary) << std::string(4096, '\x5a');
}
