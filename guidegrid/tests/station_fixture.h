// Stations for the guide's tests: station_data rows in the instance's real database, the
// StationDB.ini of the install folder and the user's prefecture and region.
#pragma once

#include "platform/db/database.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

struct GuideStationRow {
  int preset;
  int media;
  int channel;
  int ruvur;
  std::string name;
};

inline void ResetStations(const std::vector<GuideStationRow>& rows) {
  pel::db::CConnection c;
  ASSERT_EQ(pel::db::OpenDatabase(c), S_OK);
  ASSERT_EQ(c.Execute("DELETE FROM station_data"), S_OK);
  for (const auto& r : rows) {
    pel::db::CStatement st;
    ASSERT_EQ(c.Prepare("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, "
                        "ruvur_channel_code, preset_number) VALUES (?, ?, ?, ?, ?, ?)",
                        st),
              S_OK);
    st.BindText(1, r.name);
    st.BindText(2, r.name);
    st.BindInt64(3, r.channel);
    st.BindInt64(4, r.media);
    st.BindInt64(5, r.ruvur);
    st.BindInt64(6, r.preset);
    ASSERT_EQ(st.Step(), S_FALSE);
  }
}


// The install folder with this StationDB.ini, and the user's prefecture and region.
inline void WriteStationDb(const std::string& ini, const std::string& pref, const std::string& region) {
  const std::string install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  std::string cp932;  // station files are CP932 text
  ASSERT_TRUE(pel::Utf8ToCp932(ini, cp932));
  ASSERT_TRUE(pel::testkit::WriteFile(install + "/StationDB.ini", cp932));
  pel::reg::WriteText(pel::reg::kInstallPath, install);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, std::string(pel::reg::kProductKey) + "\\Setting", "Pref", pref);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, std::string(pel::reg::kProductKey) + "\\Setting", "Region", region);
}
