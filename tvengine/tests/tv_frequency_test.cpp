// The frequency engine on the real machine hive and a simulated card in a real graph:
// start-up fills the override keys from a small factory table, Apply2(0) puts them back
// exactly, and a new frequency reaches the tuner by the first way that works.
#include "tvengine/tv_frequency.h"

#include "platform/hw/sim_card.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"
#include "tvengine/tests/tune_card.h"
#include "tvengine/tests/tvengine_client.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace pelsetup2;
using pel::hw::TvVideoFrequency;
using tvtest::SimCardGraph;
using P = std::pair<LONG, LONG>;

const std::string kAntennaKey = "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-0";
const std::string kCableKey = "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-1";

// Antenna 1..6 without a factory frequency for 5; cable 13..15; FM step left to its default.
constexpr char kFrequencyIni[] =
    "; factory frequencies\r\n[SETTING]\r\nOffsetRange=20000\r\nSteppingDelta=50\r\nFMMinRange=76000000\r\n"
    "FMMaxRange=90000000\r\n[F_JAP_BROAD]\r\nMIN=1\r\nMAX=6\r\n0001=91250000\r\n0002=97250000\r\n"
    "0003=103250000\r\n0004=171250000\r\n0006=183250000\r\n[F_JAP_CABLE]\r\nMIN=13\r\nMAX=15\r\n"
    "0013=471250000\r\n0014=477250000\r\n0015=483250000\r\n";
constexpr char kDeviceTable[] =
    "[ELSA EX-VISION 1500TV]\r\nHelperDll=AverHelper1500.so\r\n[ELSA EX-VISION 1700TV]\r\n"
    "HelperDll=AverHelper1700.so\r\n[ELSA EX-VISION mini]\r\nHelperDll=AverHelperMini.so\r\n";

using Values = std::vector<std::tuple<std::string, DWORD, std::string>>;

Values ReadValues(const std::string& path) {
  Values v;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return v;
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[512];
    DWORD nl = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValueA(key.get(), i, name, &nl, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    v.emplace_back(name, type, std::string(reinterpret_cast<char*>(data), size));
  }
  std::sort(v.begin(), v.end());
  return v;
}

void SetValue(const std::string& path, const char* name, DWORD type, const std::string& bytes) {
  pel::CUniqueHKey key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}
std::string Dword(DWORD v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

class Frequency : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\TV System Services");
    tvtest::InstallFile("FREQUENCY.INI", kFrequencyIni);
    tvtest::InstallFile("HWSET.INI", kDeviceTable);
    for (const char* m : {PEL_AVER1500_MODULE, PEL_AVER1700_MODULE, PEL_AVERMINI_MODULE}) tvtest::InstallModule(m);
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                               tvtest::InstallFolder().string());
    table_ = (tvtest::InstallFolder() / "HWSET.INI").string();
  }
  std::pair<LONG, LONG> Query(CTVFrequency& f, LONG channel, bool catv) {
    LONG factory = -1, current = -1;
    EXPECT_EQ(f.QueryFrequency2(channel, catv, &factory, &current), 0);
    return {factory, current};
  }
  std::string table_;
};

TEST_F(Frequency, StartUpFillsTheGapsAndUndoPutsBackWhatWasThere) {
  SetValue(kAntennaKey, "AutoTune", REG_BINARY, std::string("\x01\x02\x03", 3));
  SetValue(kAntennaKey, "SavedAutoTune", REG_BINARY, std::string("\x09", 1));
  SetValue(kAntennaKey, "2", REG_DWORD, Dword(99999999));
  SetValue(kAntennaKey, "40", REG_DWORD, Dword(4));  // outside MIN..MAX: kept, not loaded
  SetValue(kAntennaKey, "0", REG_DWORD, Dword(5));   // no channel
  SetValue(kAntennaKey, "Name", REG_DWORD, Dword(7));
  SetValue(kAntennaKey, "4", REG_SZ, std::string("text", 5));  // no frequency: replaced, then put back
  const Values before = ReadValues(kAntennaKey);

  SimCardGraph g;
  CTVFrequency f(&g.tv);
  ASSERT_TRUE(f.Initialize(table_));
  LONG a = 0, b = 0, c = 0;
  EXPECT_EQ(f.GetRange2(&a, &b), 0);
  EXPECT_EQ(P(a, b), P(20000, 50));
  EXPECT_EQ(f.GetFMRange2(&a, &b, &c), 0);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(LONG{76000000}, LONG{90000000}, LONG{100000}));

  // Channels without a value got the factory frequency (0 where the table has none).
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "1"), 91250000u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "5"), 0u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "2"), 99999999u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "4"), 171250000u);
  EXPECT_FALSE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, kCableKey));  // only SetFrequency2 makes a key
  const struct {
    LONG channel;
    bool catv;
    LONG factory, current;
  } queries[] = {{1, false, 91250000, 91250000}, {2, false, 97250000, 99999999}, {5, false, 0, 0},
                 {7, false, 0, 0},               {40, false, 0, 0},               {0, false, 0, 0},
                 {13, true, 471250000, 0},       {12, true, 0, 0}};
  for (const auto& q : queries)
    EXPECT_EQ(Query(f, q.channel, q.catv), std::make_pair(q.factory, q.current)) << q.channel;

  EXPECT_EQ(f.SetFrequency2(3, false, TvVideoFrequency(3)), 0);
  EXPECT_EQ(f.SetFrequency2(14, true, TvVideoFrequency(14)), 0);
  EXPECT_EQ(Query(f, 3, false), P(103250000, TvVideoFrequency(3)));
  EXPECT_EQ(Query(f, 14, true), P(477250000, TvVideoFrequency(14)));
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kCableKey, "14"), static_cast<DWORD>(TvVideoFrequency(14)));

  EXPECT_EQ(f.Apply2(true), 0);  // keeping changes nothing
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "3"), static_cast<DWORD>(TvVideoFrequency(3)));
  EXPECT_EQ(f.Apply2(false), 0);
  EXPECT_EQ(ReadValues(kAntennaKey), before);
  EXPECT_TRUE(ReadValues(kCableKey).empty());
  // A second undo restores the same DWORDs; the binary copies were handed back already.
  SetValue(kAntennaKey, "AutoTune", REG_BINARY, std::string("\x07", 1));
  EXPECT_EQ(f.Apply2(false), 0);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "2"), 99999999u);
  for (const auto& [name, type, bytes] : ReadValues(kAntennaKey))
    if (name == "AutoTune") EXPECT_EQ(bytes, "\x07");
}

TEST_F(Frequency, UndoWithoutTheKeysFails) {
  SimCardGraph g;
  CTVFrequency f(&g.tv);
  ASSERT_TRUE(f.Initialize(table_));
  EXPECT_EQ(f.Apply2(false), 1);  // TS0-0 does not exist
  ASSERT_EQ(f.SetFrequency2(2, false, TvVideoFrequency(2)), 0);
  EXPECT_EQ(f.Apply2(false), 1);  // TS0-0 put back, TS0-1 still missing
  EXPECT_TRUE(ReadValues(kAntennaKey).empty());
}

// The mini's driver-call table, answering what the test chose.
int g_driverResult = 0;
std::vector<unsigned long> g_driverCalls;
int DriverSetFrequency(IUnknown* tuner, IUnknown* capture, unsigned long hz, int* out) {
  g_driverCalls.push_back(hz);
  *out = 1;
  return tuner && capture ? g_driverResult : -1;
}

TEST_F(Frequency, TheFirstWayThatTunesWins) {
  const LONG off = 999;  // a frequency off every carrier: the tuner's property refuses it
  struct Case {
    const char* what;
    const char* model;
    bool driverTable;
    int driverResult;
    LONG channel;
    bool catv;
    LONG frequency;
    HRESULT result;
    LONG tunedChannel;
    const char* libraryCall;  // recorded on the card by its helper library, or null
    size_t driverCalls;
  };
  const Case cases[] = {
      {"the property tunes: no retuning by channel", "M775", false, 0, 5, false, TvVideoFrequency(3), 0, 3,
       nullptr, 0},
      {"property refused, no helper: retuned by channel", "M775", false, 0, 5, true, TvVideoFrequency(5) + off, 0, 5,
       nullptr, 0},
      {"the driver-call table tunes", "mini", true, 0, 5, false, TvVideoFrequency(5) + off, 0, 1, nullptr, 1},
      {"the driver-call table answers 1: retuned by channel", "mini", true, 1, 5, false, TvVideoFrequency(5) + off, 0,
       5, nullptr, 1},
      {"1500TV library refuses", "1500TV", false, 0, 5, false, TvVideoFrequency(5) + off, 1, 1,
       "AVER_SetFrequency(177250999)", 0},
      {"1700TV library gets kHz truncated and tunes", "1700TV", false, 0, 5, false, TvVideoFrequency(2) + off, 0, 2,
       "AVER_SetFreq(97250)", 0},
  };
  CardDriverCalls table;
  table.setFrequency = &DriverSetFrequency;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimCardGraph g(c.model);
    if (c.driverTable) g.tv.driverCalls = &table;
    g_driverResult = c.driverResult;
    g_driverCalls.clear();
    // The 1700TV's library finds the card through the capture reference AVER_HWInit got.
    void* lib1700 = nullptr;
    IUnknown* captureRef = g.capture;
    if (std::string(c.model) == "1700TV") {
      lib1700 = dlopen((tvtest::InstallFolder() / "AverHelper1700.so").c_str(), RTLD_NOW);
      ASSERT_TRUE(lib1700);
      auto init = reinterpret_cast<int (*)(IUnknown* const*)>(dlsym(lib1700, "AVER_HWInit"));
      ASSERT_EQ(init(&captureRef), 0);
    }
    {
      CTVFrequency f(&g.tv);
      ASSERT_TRUE(f.Initialize(table_));
      EXPECT_EQ(f.HasHelperSetFrequency(), std::string(c.model) == "1500TV");
      EXPECT_EQ(f.HasHelperSetFreq(), std::string(c.model) == "1700TV");
      EXPECT_EQ(f.SetFrequency2(c.channel, c.catv, c.frequency), c.result);
      EXPECT_EQ(g.card->Channel(), c.tunedChannel);
      EXPECT_EQ(g.card->InputType(), c.catv ? TunerInputCable : TunerInputAntenna);
      const auto calls = g.card->DriverCalls();
      if (c.libraryCall) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.libraryCall), calls.end());
      } else {
        EXPECT_TRUE(calls.empty());
      }
      EXPECT_EQ(g_driverCalls.size(), c.driverCalls);
      if (c.driverCalls) EXPECT_EQ(g_driverCalls[0], static_cast<unsigned long>(c.frequency));
      // The frequency is stored whichever way tuned.
      EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, c.catv ? kCableKey : kAntennaKey, std::to_string(c.channel).c_str()),
                static_cast<DWORD>(c.frequency));

      LONG channel = 0, catv = -1, hz = 0;
      EXPECT_EQ(f.GetFrequency2(&channel, &catv, &hz), 0);
      EXPECT_EQ(channel, g.card->Channel());
      EXPECT_EQ(catv, c.catv ? 1 : 0);
      EXPECT_EQ(hz, TvVideoFrequency(g.card->Channel()));
    }
    if (lib1700) {
      reinterpret_cast<int (*)()>(dlsym(lib1700, "AVER_Free"))();
      dlclose(lib1700);
    }
  }
}

TEST_F(Frequency, OnlyAPlainLibraryNameIsLoaded) {
  std::filesystem::create_directories(tvtest::InstallFolder() / "sub");
  std::filesystem::copy_file(PEL_AVER1500_MODULE, tvtest::InstallFolder() / "sub" / "AverHelper1500.so",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* name : {"sub/AverHelper1500.so", "./AverHelper1500.so", "AverHelper1500.so"}) {
    tvtest::InstallFile("HWSET.INI", std::string("[ELSA EX-VISION 1500TV]\r\nHelperDll=") + name + "\r\n");
    SimCardGraph g("1500TV");
    CTVFrequency f(&g.tv);
    ASSERT_TRUE(f.Initialize(table_));
    EXPECT_EQ(f.HasHelperSetFrequency(), std::string(name) == "AverHelper1500.so") << name;
  }
  // Started again with a table that names no library: the old entry point is gone. The
  // model's name is found whatever its ASCII case, as the table's section is.
  SimCardGraph g("1500TV");
  g.tv.deviceName = "elsa ex-vision 1500tv";
  CTVFrequency f(&g.tv);
  ASSERT_TRUE(f.Initialize(table_));
  ASSERT_TRUE(f.HasHelperSetFrequency());
  tvtest::InstallFile("HWSET.INI", "[ELSA EX-VISION 1500TV]\r\nHelperDll=\r\n");
  ASSERT_TRUE(f.Initialize(table_));
  EXPECT_FALSE(f.HasHelperSetFrequency());
}

TEST_F(Frequency, UndoReportsTheFrequenciesPutBack) {
  SimCardGraph g;
  CTVFrequency f(&g.tv);
  ASSERT_TRUE(f.Initialize(table_));
  ASSERT_EQ(f.SetFrequency2(1, false, TvVideoFrequency(3)), 0);
  EXPECT_EQ(Query(f, 1, false), P(91250000, TvVideoFrequency(3)));
  ASSERT_EQ(f.Apply2(false), 1);  // TS0-1 was never there
  EXPECT_EQ(Query(f, 1, false), P(91250000, 0)) << "the key holds no channel 1 again";
  ASSERT_EQ(f.SetFrequency2(2, false, TvVideoFrequency(4)), 0);
  ASSERT_EQ(f.SetFrequency2(14, true, TvVideoFrequency(15)), 0);
  ASSERT_TRUE(f.Initialize(table_));  // start-up now finds the values of both keys
  ASSERT_EQ(f.SetFrequency2(2, false, TvVideoFrequency(5)), 0);
  ASSERT_EQ(f.Apply2(false), 0);
  EXPECT_EQ(Query(f, 2, false), P(97250000, TvVideoFrequency(4)));
  EXPECT_EQ(Query(f, 14, true), P(477250000, TvVideoFrequency(15)));
}

TEST_F(Frequency, NoChannelOrNoFrequencyIsRefusedBeforeAnythingIsStored) {
  SimCardGraph g;
  CTVFrequency f(&g.tv);
  ASSERT_TRUE(f.Initialize(table_));
  const Values before = ReadValues(kAntennaKey);
  const struct {
    LONG channel;
    bool catv;
    LONG frequency;
  } cases[] = {{-5, false, -1}, {0, false, 91250000}, {3, false, 0}, {3, false, -1}, {64, true, 91250000},
               {63, false, 91250000}};
  for (const auto& c : cases) {
    const P was = Query(f, c.channel, c.catv);
    EXPECT_EQ(f.SetFrequency2(c.channel, c.catv, c.frequency), 1) << c.channel << " " << c.frequency;
    EXPECT_EQ(Query(f, c.channel, c.catv), was) << c.channel << " " << c.frequency;
  }
  EXPECT_EQ(g.card->DriverCalls(), std::vector<std::string>{}) << "nothing reached the card";
  EXPECT_EQ(ReadValues(kAntennaKey), before);
  EXPECT_FALSE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, kCableKey));
}

TEST_F(Frequency, ChannelRangesBeyondThePlanAreCutToIt) {
  // A table whose ranges go beyond the channel plan: start-up reports the failed step,
  // fills only the plan's channels and tunes within them.
  tvtest::InstallFile("FREQUENCY.INI",
                      "[F_JAP_BROAD]\r\nMIN=-2147483647\r\nMAX=2147483647\r\n0001=91250000\r\n"
                      "[F_JAP_CABLE]\r\nMIN=13\r\nMAX=2147483647\r\n");
  SetValue(kAntennaKey, "AutoTune", REG_BINARY, std::string("\x01", 1));
  SimCardGraph g;
  CTVFrequency f(&g.tv);
  EXPECT_FALSE(f.Initialize(table_));
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "1"), 91250000u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "62"), 0u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "63"), std::nullopt);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "0"), std::nullopt);
  EXPECT_EQ(ReadValues(kAntennaKey).size(), 63u) << "AutoTune and channels 1-62";
  EXPECT_EQ(Query(f, 1, false), P(91250000, 91250000));
  EXPECT_EQ(f.SetFrequency2(2, false, TvVideoFrequency(2)), 0);
}

TEST_F(Frequency, WithoutATuner) {
  tvtest::CFakeLiveTV tv;  // no graph, no tuner
  CTVFrequency f(&tv);
  ASSERT_TRUE(f.Initialize(table_));
  LONG channel = 0, catv = 0, hz = 0;
  EXPECT_EQ(f.GetFrequency2(&channel, &catv, &hz), 2);
  EXPECT_EQ(f.SetFrequency2(3, false, 1000), 6);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kAntennaKey, "3"), std::nullopt);
}

}  // namespace
