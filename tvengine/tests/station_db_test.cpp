// The station database: the station files' rules (CP932 files written here from what the
// lists look like), and the objects through the registered module.
#include "tvengine/station_db.h"
#include "platform/win/product_registry.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/tvengine_client.h"

#include <gtest/gtest.h>

namespace {

using namespace pelsetup2;

const char kStationDB[] =
    "[Prefs]\r\n1=東京都\r\n2=大阪府\r\n3=京都府\r\n5=飛ばされる県\r\n"
    "[1-1]\r\nname=東京\r\n1=1024\r\n12=1032\r\n0=5\r\n63=6\r\n76.0=7\r\n90=8\r\n62=2000\r\n"
    "[1-2]\r\nNAME=多摩\r\n3=1040\r\n5=1050\r\nこの行には等号がない\r\n7=1060\r\n"
    "[1-3]\r\n1=1024\r\n"
    "[2-1]\r\nname=大阪\r\n4=1056\r\n"
    "[2-3]\r\nname=届かない地域\r\n"
    "[RUVURCodes]\r\n1024=ＮＨＫ総合\r\n1040=とても長い放送局の名前がここに入ります\r\n";

const char kFM[] =
    "[Prefs]\r\n1=東京都\r\n"
    "[1-1]\r\nname=東京\r\n80.7=ＴＯＫＹＯ "
    "ＦＭ\r\n76.1=ＮＨＫ-FM\r\n89.9=81ラジオ\r\n90.0=範囲外\r\n";

const char kTVPI[] = "[Prefs]\r\n1=北海道\r\n[1-1]\r\nname=札幌\r\n1=1064 ＮＨＫ総合・札幌\r\n";

std::string Install(const std::string& name) {
  return pel::testkit::RootPath("install/" + name);
}

TEST(StationFile, RulesOfOneFile) {
  ASSERT_TRUE(tvtest::WriteCp932(Install("StationDB.ini"), kStationDB));
  const StationList list = ParseStationFile(Install("StationDB.ini"), true);
  ASSERT_EQ(list.size(), 3u);  // key 4 of [Prefs] is missing: 5 is never read
  EXPECT_EQ(list[0].name, "東京都");
  ASSERT_EQ(list[0].regions.size(), 3u);
  const RegionEntry& tokyo = list[0].regions[0];
  EXPECT_EQ(tokyo.name, "東京");
  struct Want {
    std::uint32_t number;
    const char* name;
    std::uint16_t code;
  };
  const Want want[] = {{1, "ＮＨＫ総合", 1024}, {12, "12", 1032}, {62, "62", 2000}};
  ASSERT_EQ(tokyo.stations.size(), 3u);  // 0, 63, 76.0 and 90 are skipped
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tokyo.stations[i].number, want[i].number);
    EXPECT_EQ(tokyo.stations[i].name, want[i].name);
    EXPECT_EQ(tokyo.stations[i].code, want[i].code);
  }
  const RegionEntry& tama = list[0].regions[1];
  EXPECT_EQ(tama.name, "多摩");
  ASSERT_EQ(tama.stations.size(), 2u);  // the line without '=' ends the section
  EXPECT_EQ(tama.stations[0].name, "とても長い放送局の名前がここに");  // 31 bytes of CP932 at most
  EXPECT_EQ(list[0].regions[2].name, "");                              // no name line
  ASSERT_EQ(list[1].regions.size(), 1u);  // [2-2] missing: [2-3] never read
  EXPECT_TRUE(list[2].regions.empty());   // [3-1] missing

  ASSERT_TRUE(tvtest::WriteCp932(Install("FMStationDB.ini"), kFM));
  const StationList fm = ParseStationFile(Install("FMStationDB.ini"), false);
  ASSERT_EQ(fm.size(), 1u);
  const std::vector<StationEntry>& s = fm[0].regions[0].stations;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].number, 80700000u);
  EXPECT_EQ(s[0].name, "ＴＯＫＹＯ ＦＭ");
  EXPECT_EQ(s[0].code, 0u);
  EXPECT_EQ(s[1].number, 76100000u);
  EXPECT_EQ(s[2].number, 89900000u);
  EXPECT_EQ(s[2].code, 81u);  // the value's leading digits

  EXPECT_TRUE(ParseStationFile(Install("missing.ini"), true).empty());
  ASSERT_TRUE(
      pel::testkit::WriteFile(Install("broken.ini"), "[Prefs]\r\n1=\x82\r\n"));  // not CP932
  EXPECT_TRUE(ParseStationFile(Install("broken.ini"), true).empty());
}

class StationObjects : public tvtest::ModuleTest {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(pel::testkit::RootPath("install"));
    ASSERT_TRUE(tvtest::WriteCp932(Install("StationDB.ini"), kStationDB));
    ASSERT_TRUE(tvtest::WriteCp932(Install("FMStationDB.ini"), kFM));
    ASSERT_EQ(Factory()->CreateStationDB(&db_), S_OK);
  }
  CComPtr<IStationDB> db_;
};

struct StationValues {
  ULONG channel;
  std::string name;
  USHORT code;
};

StationValues Read(IStation* s) {
  StationValues v{};
  BSTR name = nullptr;
  EXPECT_EQ(s->get_Channel(&v.channel), S_OK);
  EXPECT_EQ(s->get_Name(&name), S_OK);
  EXPECT_EQ(s->get_STCode(&v.code), S_OK);
  v.name = std::string(pel::BstrView(name));
  SysFreeString(name);
  return v;
}

TEST_F(StationObjects, PrefecturesAndRegions) {
  tvtest::SafeArray prefs;
  ASSERT_EQ(db_->get_Prefs(&prefs), S_OK);
  EXPECT_EQ(tvtest::Strings(prefs.p), (std::vector<std::string>{"東京都", "大阪府", "京都府"}));
  EXPECT_EQ(prefs.p->rgsabound[0].lLbound, 0);
  BSTR b = nullptr;
  EXPECT_EQ(db_->get_PrefsAt(1, &b), S_OK);
  EXPECT_EQ(pel::BstrView(b), "大阪府");
  SysFreeString(b);
  for (LONG bad : {-1, 3, 1000}) {
    b = nullptr;
    EXPECT_EQ(db_->get_PrefsAt(bad, &b), S_FALSE) << bad;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pel::BstrView(b), "");
    SysFreeString(b);
  }
  CComBSTR tokyo("東京都"), kyoto("京都府"), none("存在しない");
  tvtest::SafeArray regions, empty1, empty2;
  ASSERT_EQ(db_->get_Regions(tokyo, &regions), S_OK);
  EXPECT_EQ(tvtest::Strings(regions.p), (std::vector<std::string>{"東京", "多摩", ""}));
  EXPECT_EQ(db_->get_Regions(kyoto, &empty1), S_OK);
  EXPECT_EQ(empty1.Count(), 0u);
  EXPECT_EQ(db_->get_Regions(none, &empty2), S_OK);
  EXPECT_EQ(empty2.Count(), 0u);
  EXPECT_EQ(db_->get_RegionsAt(tokyo, 1, &b), S_OK);
  EXPECT_EQ(pel::BstrView(b), "多摩");
  SysFreeString(b);
  EXPECT_EQ(db_->get_RegionsAt(kyoto, 0, &b), S_FALSE);
  SysFreeString(b);
  EXPECT_EQ(db_->get_Prefs(nullptr), E_POINTER);
  EXPECT_EQ(db_->get_PrefsAt(0, nullptr), E_POINTER);
  EXPECT_EQ(db_->get_Regions(tokyo, nullptr), E_POINTER);
  EXPECT_EQ(db_->get_RegionsAt(tokyo, 0, nullptr), E_POINTER);
}

TEST_F(StationObjects, TVAndFMStationsAsStationObjects) {
  CComBSTR tokyoPref("東京都"), tokyo("東京"), none("存在しない");
  tvtest::SafeArray tv;
  ASSERT_EQ(db_->get_Stations(tokyoPref, tokyo, &tv), S_OK);
  ASSERT_EQ(tv.Count(), 3u);
  EXPECT_EQ(tv.p->vt, VT_DISPATCH);
  CComPtr<IStation> first = CComPtr<IStation>::From(static_cast<IDispatch**>(tv.p->pvData)[0]);
  ASSERT_TRUE(first);
  const StationValues v = Read(first);
  EXPECT_EQ(v.channel, 1u);
  EXPECT_EQ(v.name, "ＮＨＫ総合");
  EXPECT_EQ(v.code, 1024);
  SAFEARRAY* untouched = reinterpret_cast<SAFEARRAY*>(0x1);
  EXPECT_EQ(db_->get_Stations(tokyoPref, none, &untouched), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<SAFEARRAY*>(0x1));
  EXPECT_EQ(db_->get_Stations(none, tokyo, &untouched), E_FAIL);

  tvtest::SafeArray fm, fmNone;
  ASSERT_EQ(db_->get_FMStations(tokyoPref, tokyo, &fm), S_OK);
  ASSERT_EQ(fm.Count(), 3u);
  CComPtr<IStation> s = CComPtr<IStation>::From(static_cast<IDispatch**>(fm.p->pvData)[0]);
  EXPECT_EQ(Read(s).channel, 80700000u);
  EXPECT_EQ(db_->get_FMStations(none, tokyo, &fmNone), S_OK);
  EXPECT_EQ(fmNone.Count(), 0u);
}

TEST_F(StationObjects, StationsAtKeepsTheLastRegionsList) {
  CComBSTR tokyoPref("東京都"), tokyo("東京"), tama("多摩"), none("存在しない");
  CComPtr<IStation> a, b, c, d;
  ASSERT_EQ(db_->get_StationsAt(tokyoPref, tokyo, 1, &a), S_OK);
  ASSERT_EQ(db_->get_StationsAt(tokyoPref, tokyo, 1, &b), S_OK);
  EXPECT_EQ(a.Get(), b.Get());  // built once for the same names
  EXPECT_EQ(Read(a).channel, 12u);
  ASSERT_EQ(db_->get_StationsAt(tokyoPref, tama, 0, &c), S_OK);
  EXPECT_EQ(Read(c).channel, 3u);
  ASSERT_EQ(db_->get_StationsAt(tokyoPref, tokyo, 1, &d), S_OK);
  EXPECT_NE(a.Get(), d.Get());  // another region in between: built anew
  IStation* out = reinterpret_cast<IStation*>(0x1);
  EXPECT_EQ(db_->get_StationsAt(tokyoPref, tokyo, 3, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(db_->get_StationsAt(tokyoPref, tokyo, -1, &out), S_FALSE);
  EXPECT_EQ(db_->get_StationsAt(tokyoPref, none, 0, &out), E_FAIL);
  EXPECT_EQ(db_->get_StationsAt(tokyoPref, tokyo, 0, nullptr), E_POINTER);
  // The station lives on without the database.
  db_.Release();
  EXPECT_EQ(Read(a).name, "12");
}

TEST_F(StationObjects, StationsNeedTheRegisteredStationClass) {
  CComBSTR tokyoPref("東京都"), tokyo("東京");
  ASSERT_EQ(pel::UnregisterModule(tvtest::kModule), S_OK);
  tvtest::SafeArray tv;
  EXPECT_EQ(db_->get_Stations(tokyoPref, tokyo, &tv), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(tv.p, nullptr);
  IStation* out = nullptr;
  EXPECT_EQ(db_->get_StationsAt(tokyoPref, tokyo, 0, &out), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(pel::RegisterModule(tvtest::kModule), S_OK);
  ASSERT_EQ(db_->get_StationsAt(tokyoPref, tokyo, 0, &out), S_OK);  // the failed build was not kept
  out->Release();
}

TEST_F(StationObjects, TheOtherTVFileWhenStationDBIsMissingAndTheInstallPath) {
  std::filesystem::remove(Install("StationDB.ini"));
  ASSERT_TRUE(tvtest::WriteCp932(Install("TVPIStationDB.ini"), kTVPI));
  CComPtr<IStationDB> db;
  ASSERT_EQ(Factory()->CreateStationDB(&db), S_OK);
  CComBSTR pref("北海道"), region("札幌");
  CComPtr<IStation> s;
  ASSERT_EQ(db->get_StationsAt(pref, region, 0, &s), S_OK);
  const StationValues v = Read(s);
  EXPECT_EQ(v.name, "1064 ＮＨＫ総合・札幌");  // the value itself names the station
  EXPECT_EQ(v.code, 1064);

  // InstallPath names another folder: the files there count.
  const std::string other = pel::testkit::RootPath("elsewhere");
  ASSERT_TRUE(tvtest::WriteCp932(other + "/StationDB.ini", "[Prefs]\r\n1=沖縄県\r\n"));
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                             other);
  CComPtr<IStationDB> moved;
  ASSERT_EQ(Factory()->CreateStationDB(&moved), S_OK);
  BSTR b = nullptr;
  EXPECT_EQ(moved->get_PrefsAt(0, &b), S_OK);
  EXPECT_EQ(pel::BstrView(b), "沖縄県");
  SysFreeString(b);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                             "");
}

TEST_F(StationObjects, StationValueObject) {
  CComPtr<IStation> s = Create<IStation>(CLSID_CStation);
  ASSERT_TRUE(s);
  BSTR name = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(s->get_Name(&name), S_OK);
  EXPECT_EQ(name, nullptr);  // no name yet
  CComBSTR text("テスト局");
  EXPECT_EQ(s->put_Name(text), S_OK);
  EXPECT_EQ(s->put_Channel(0xFFFFFFFF), S_OK);
  EXPECT_EQ(s->put_STCode(65535), S_OK);
  const StationValues v = Read(s);
  EXPECT_EQ(v.name, "テスト局");
  EXPECT_EQ(v.channel, 0xFFFFFFFFu);
  EXPECT_EQ(v.code, 65535);
  EXPECT_EQ(s->put_Name(nullptr), S_OK);
  EXPECT_EQ(s->get_Name(&name), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(s->get_Channel(nullptr), E_POINTER);
  EXPECT_EQ(s->get_Name(nullptr), E_POINTER);
  EXPECT_EQ(s->get_STCode(nullptr), E_POINTER);
}

TEST_F(StationObjects, ScriptsReachTheObjectsByName) {
  // As the settings pages do: every call by name through IDispatch.
  CComPtr<IDispatch> factory = CComPtr<IDispatch>::From(Factory().Get());
  ASSERT_TRUE(factory);
  CComVariant db;
  ASSERT_EQ(pel::InvokeByName(factory, "CreateStationDB", DISPATCH_METHOD, {}, &db), S_OK);
  ASSERT_EQ(db.vt, VT_DISPATCH);
  CComVariant pref("東京都"), region("東京"), index(LONG{0}), prefs, station;
  ASSERT_EQ(pel::InvokeByName(db.pdispVal, "prefs", DISPATCH_PROPERTYGET, {}, &prefs), S_OK);
  ASSERT_EQ(prefs.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(tvtest::Strings(prefs.parray).size(), 3u);
  ASSERT_EQ(pel::InvokeByName(db.pdispVal, "StationsAt", DISPATCH_PROPERTYGET,
                              {&pref, &region, &index}, &station),
            S_OK);
  ASSERT_EQ(station.vt, VT_DISPATCH);
  CComVariant name, code;
  ASSERT_EQ(pel::InvokeByName(station.pdispVal, "Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_EQ(pel::BstrView(name.bstrVal), "ＮＨＫ総合");
  ASSERT_EQ(pel::InvokeByName(station.pdispVal, "STCode", DISPATCH_PROPERTYGET, {}, &code), S_OK);
  EXPECT_EQ(code.ulVal, 1024u);
  CComVariant big(ULONG{70000});
  EXPECT_EQ(pel::InvokeByName(station.pdispVal, "STCode", DISPATCH_PROPERTYPUT, {&big}, nullptr),
            DISP_E_OVERFLOW);
  LPCSTR names[] = {"StationsAt"};
  DISPID id = 0;
  ASSERT_EQ(db.pdispVal->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 0x60020006);

  CComPtr<IDispatch> reg = Create<IDispatch>(CLSID_CPELORINRegObj);
  CComVariant path("PCI\\VEN_1131"), key;
  ASSERT_EQ(
      pel::InvokeByName(reg, "ConvTunerIDToTunerRegKeyFormat", DISPATCH_METHOD, {&path}, &key),
      S_OK);
  EXPECT_EQ(pel::BstrView(key.bstrVal), "PCI/VEN_1131");
}

}  // namespace
