// The tuner table on FREQUENCY.INI fixtures and the driver's override keys, tuning a
// simulated 1500TV through the recorder: ranges, which frequency wins, fine tunes and
// putting the driver's overrides back as a whole.
#include "engine/recorder/tuner_table.h"
#include "engine/recorder/tv_graph.h"
#include "engine/tests/device_env.h"

#include <QApplication>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string Root(const std::string& rel) { return pel::testkit::RootPath(rel); }

// The driver's value of a channel, or -1 when it has none.
LONG DriverValue(const char* key, LONG channel) {
  pel::CUniqueHKey k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, k.put()) != ERROR_SUCCESS) return -1;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(k.get(), std::to_string(channel).c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                       &size) != ERROR_SUCCESS)
    return -1;
  return static_cast<LONG>(value);
}

class TunerTable : public devtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    card_ = AddCard("1500TV");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune");
    fs::create_directories(Root("fixture"));
    table_ = Root("fixture/HWSET.INI");
  }
  void WriteIni(const std::string& text) { std::ofstream(Root("fixture/FREQUENCY.INI")) << text; }
  static void SetDriver(const char* key, LONG channel, LONG value) {
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, std::to_string(channel), static_cast<DWORD>(value)), 0);
  }
  std::unique_ptr<CTVGraph> Recorder() {
    auto g = std::make_unique<CTVGraph>(nullptr, nullptr, nullptr, nullptr, "", devtest::VideoPath(*card_));
    g->CreateDevice();
    EXPECT_EQ(g->StartPreview(true, nullptr), 0);
    return g;
  }
  std::shared_ptr<pel::hw::CSimCard> card_;
  std::string table_;
};

TEST_F(TunerTable, RangesAndListsFromTheFileWithItsDefaults) {
  struct Case {
    const char* ini;
    LONG aMin, aMax, cMin, cMax, offset, step;
    size_t entries;
  };
  const Case cases[] = {
      {"", 1, 62, 13, 63, 30000, 100, 62 + 51},
      {"[SETTING]\nOffsetRange=5000\nSteppingDelta=50\n[F_JAP_BROAD]\nMIN=1\nMAX=3\n[F_JAP_CABLE]\nMIN=13\nMAX=14\n",
       1, 3, 13, 14, 5000, 50, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    CTunerTable t(nullptr, table_);
    EXPECT_EQ(t.AntennaMin(), c.aMin);
    EXPECT_EQ(t.AntennaMax(), c.aMax);
    EXPECT_EQ(t.CableMin(), c.cMin);
    EXPECT_EQ(t.CableMax(), c.cMax);
    LONG offset = 0, step = 0;
    t.GetSettings(offset, step);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(step, c.step);
    ASSERT_EQ(t.IniList().size(), c.entries);
    EXPECT_EQ(t.IniList().front().band, 0);
    EXPECT_EQ(t.IniList().back().band, 1);
    EXPECT_EQ(t.IniList().back().channel, c.cMax);
  }
}

// A file with values the tuner cannot take: each is refused with a sentence naming it and
// its default stands, the channel ranges stay within the plan (a huge MAX neither
// allocates nor loops for ever) and every good row of the file is kept.
TEST_F(TunerTable, ValuesOutsideThePlanAreRefusedAndTheGoodRowsKept) {
  struct Case {
    const char* ini;
    LONG aMin, aMax, cMin, cMax, offset;
    std::vector<std::string> refused;  // a part of each sentence, in order
  };
  const Case cases[] = {
      {"[F_JAP_BROAD]\nMIN=1\nMAX=2147483647\n0001=91250000\n0062=765250000\n", 1, 62, 13, 63, 30000,
       {"[F_JAP_BROAD] MAX=2147483647 lies outside 1..62"}},
      {"[F_JAP_BROAD]\nMIN=-2147483647\nMAX=2000000\n0001=91250000\n[F_JAP_CABLE]\nMIN=0\nMAX=64\n", 1, 62, 13, 63,
       30000,
       {"MIN=-2147483647 lies outside 1..62", "MAX=2000000 lies outside 1..62", "[F_JAP_CABLE] MIN=0",
        "[F_JAP_CABLE] MAX=64"}},
      {"[F_JAP_BROAD]\nMIN=40\nMAX=3\n0001=91250000\n", 1, 62, 13, 63, 30000, {"MIN=40 lies above MAX=3"}},
      {"[SETTING]\nOffsetRange=-5\n[F_JAP_BROAD]\nMIN=1\nMAX=3\n0001=91250000\n0002=-97250000\n0003=2103250000\n",
       1, 3, 13, 63, 30000, {"OffsetRange=-5", "0002=-97250000", "0003=2103250000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    CTunerTable t(nullptr, table_);
    EXPECT_EQ(t.AntennaMin(), c.aMin);
    EXPECT_EQ(t.AntennaMax(), c.aMax);
    EXPECT_EQ(t.CableMin(), c.cMin);
    EXPECT_EQ(t.CableMax(), c.cMax);
    LONG offset = 0, step = 0;
    t.GetSettings(offset, step);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(t.IniList().size(), static_cast<size_t>(c.aMax - c.aMin + 1 + c.cMax - c.cMin + 1));
    ASSERT_EQ(t.Rejected().size(), c.refused.size());
    for (size_t i = 0; i < c.refused.size(); ++i) EXPECT_NE(t.Rejected()[i].find(c.refused[i]), std::string::npos) << t.Rejected()[i];
    // The good rows are there; a refused frequency leaves its channel without one.
    LONG fromFile = 0, fromDriver = 0;
    t.GetFrequencies(1, false, fromFile, fromDriver);
    EXPECT_EQ(fromFile, 91250000);
    t.GetFrequencies(2, false, fromFile, fromDriver);
    EXPECT_EQ(fromFile, 0);
  }
}

TEST_F(TunerTable, AFineTuneWinsOverTheDriverAndTheDriverOverTheFile) {
  WriteIni("[F_JAP_BROAD]\nMIN=1\nMAX=3\n0001=91250000\n0003=103250000\n[F_JAP_CABLE]\nMIN=13\nMAX=14\n0013=109250000\n");
  SetDriver(kAutoTuneAntennaKey, 3, 103300000);
  SetDriver(kAutoTuneAntennaKey, 9, 200000000);  // outside the file's range: never loaded
  auto g = Recorder();
  CTunerTable t(g.get(), table_);
  ASSERT_EQ(t.DriverList().size(), 1u);
  LONG ini = 0, driver = 0;
  t.GetFrequencies(3, false, ini, driver);
  EXPECT_EQ(ini, 103250000);
  EXPECT_EQ(driver, 103300000);
  t.GetFrequencies(13, true, ini, driver);
  EXPECT_EQ(ini, 109250000);
  EXPECT_EQ(driver, 0);

  // Without a channel of its own the table asks the tuner.
  bool cable = true;
  LONG channel = 0, frequency = 0;
  ASSERT_EQ(g->SetChannel(Input_Antenna, 1), S_OK);
  ASSERT_EQ(t.GetCurrent(cable, channel, frequency), kTunerOk);
  EXPECT_FALSE(cable);
  EXPECT_EQ(channel, 1);

  // Fine tunes: channel 3 has a driver value, channel 1 only the file's.
  t.SetFineTune(3, false, 103350000);
  EXPECT_EQ(DriverValue(kAutoTuneAntennaKey, 3), 103350000) << "written for the driver";
  ASSERT_EQ(t.GetCurrent(cable, channel, frequency), kTunerOk);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(frequency, 103350000) << "the fine tune before the driver value";
  // A table built afterwards knows only the driver value and the file.
  CTunerTable later(g.get(), table_);
  later.GetFrequencies(3, false, ini, driver);
  EXPECT_EQ(driver, 103350000);
}

TEST_F(TunerTable, FinishFineTunePutsTheDriverValuesBackAsAWholeOrNotAtAll) {
  WriteIni("[F_JAP_BROAD]\nMIN=1\nMAX=3\n[F_JAP_CABLE]\nMIN=13\nMAX=14\n");
  SetDriver(kAutoTuneAntennaKey, 3, 103300000);
  SetDriver(kAutoTuneCableKey, 13, 109300000);
  auto g = Recorder();
  {
    CTunerTable t(g.get(), table_);
    t.SetFineTune(3, false, 103350000);
    t.SetFineTune(1, false, 91300000);
    t.SetFineTune(13, true, 109350000);
    EXPECT_EQ(t.FinishFineTune(true), 0);
    EXPECT_EQ(DriverValue(kAutoTuneAntennaKey, 1), 91300000) << "kept";
    EXPECT_EQ(t.FinishFineTune(false), 0);
    EXPECT_EQ(DriverValue(kAutoTuneAntennaKey, 3), 103300000);
    EXPECT_EQ(DriverValue(kAutoTuneAntennaKey, 1), -1) << "a channel the driver had no value for has none again";
    EXPECT_EQ(DriverValue(kAutoTuneCableKey, 13), 109300000);
  }
  {
    // The cable key goes away meanwhile: nothing changes, not even the antenna key.
    CTunerTable t(g.get(), table_);
    t.SetFineTune(3, false, 103400000);
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kAutoTuneCableKey), ERROR_SUCCESS);
    EXPECT_EQ(t.FinishFineTune(false), 1);
    EXPECT_EQ(DriverValue(kAutoTuneAntennaKey, 3), 103400000) << "the antenna key is left as it was";
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
