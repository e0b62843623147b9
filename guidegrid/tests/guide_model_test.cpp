// The guide data and the programme model over a real EPG store: the host groups, the day
// lists, the three collectors, the keyword search and the genre colours in the registry.
#include "guidegrid/guide_model.h"
#include "guidegrid/guide_registry.h"
#include "guidegrid/grid_layout.h"

#include "guide_test_host.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace gg = guidegrid;

namespace {

std::string Day(int station, const std::string& day, const std::string& programs, const std::string& ext = {}) {
  return "encoding 0\nstamp 2026-03-01 03:00\nstation " + std::to_string(station) + "\nname ST" +
         std::to_string(station) + "\nday " + day + "\nedit 2026-03-01 04:00\n" + programs + ext;
}

class GuideModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = pel::testkit::RootPath(std::string("epg-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteDescription(folder_, "encoding 0\nstamp 2026-03-01 03:00\ngenre B* ドラマ\ngenre BA 国内\ngenre C* 映画\n"
                              "genre CA 洋画\ngenre F* 音楽\ngenre Q* 独自\ntable MTT line1\ntable MTT line2\n");
    host_.Attach(new CTestGuideHost(folder_));
    gg::SetHostSlot(host_.Get());
  }
  void TearDown() override {
    gg::SetHostSlot(nullptr);
    gg::GuideData().ClearProgramData();
  }
  CTestGuideHost& Host() { return *static_cast<CTestGuideHost*>(host_.Get()); }

  std::string folder_;
  CComPtr<IGuideHost> host_;
};

TEST_F(GuideModelTest, GuideDataFromTheHostGroups) {
  WriteDescription(folder_, Day(1024, "2026-03-03", "program 06:00:00 07:00:00 1 1 BA 0 0 朝\n"));
  Host().overrideDates = {1231, 303};
  Host().failCodes = true;  // the dates are still taken
  auto& data = gg::GuideData();
  EXPECT_EQ(data.ReloadGuideData(), 0);
  EXPECT_TRUE(data.Loaded());
  EXPECT_TRUE(data.StationCodes().empty());
  EXPECT_EQ(data.Dates(), (std::vector<USHORT>{0x0C1F, 0x0303}));
  EXPECT_EQ(data.MttText(), "line1\nline2\n");
  data.ReloadMttText();
  EXPECT_EQ(data.MttText(), "line1\r\nline2\r\n");
  ASSERT_EQ(data.Genres().Entries().size(), 6u);
  EXPECT_EQ(Host().beginCount, Host().endCount);  // every group closed, failures included

  Host().failCodes = false;
  data.ReloadGuideData();
  EXPECT_EQ(data.StationCodes(), (std::vector<USHORT>{1024}));

  // Without a host the lists are emptied and nothing is loaded.
  gg::SetHostSlot(nullptr);
  data.ReloadGuideData();
  EXPECT_TRUE(data.Dates().empty());
  EXPECT_TRUE(data.StationCodes().empty());
}

TEST_F(GuideModelTest, DayListsPerStation) {
  // Ten stations, two of them without a programme file for the day, one without long texts.
  for (int s = 1; s <= 10; ++s) {
    if (s == 3 || s == 7) continue;
    const std::string ext = s == 5 ? "" : "ext " + std::to_string(100 + s) + " 詳しく\n";
    WriteDescription(folder_, Day(1000 + s, "2026-03-03",
                                  "program 06:00:00 07:00:00 " + std::to_string(100 + s) + " 0 BA 0 0 朝<!-;m;-!>\n"
                                  "program 25:30:00 26:00:00 9 0 C* 0 0 深夜\n",
                                  ext));
  }
  auto& data = gg::GuideData();
  data.ClearProgramData();
  const COleDateTime date(2026, 3, 3, 0, 0, 0);
  for (int s = 10; s >= 1; --s) data.LoadProgramDate(static_cast<USHORT>(1000 + s), date);
  ASSERT_EQ(data.DayLists().size(), 8u);
  std::vector<USHORT> order;
  for (const auto& d : data.DayLists()) order.push_back(d->header.stationCode);
  EXPECT_EQ(order, (std::vector<USHORT>{1010, 1009, 1008, 1006, 1005, 1004, 1002, 1001}));
  EXPECT_EQ(data.FindStationEntry(1003, date), nullptr);
  EXPECT_EQ(data.FindStationEntry(1004, COleDateTime(2026, 3, 4, 0, 0, 0)), nullptr);
  const gg::StationDayList* five = data.FindStationEntry(1005, date);
  ASSERT_NE(five, nullptr);
  ASSERT_EQ(five->items.size(), 2u);
  EXPECT_TRUE(five->items[0]->detail.empty());
  EXPECT_EQ(five->items[0]->DisplayTitle(), Cp932("朝"));  // the ';' comment is gone
  const gg::StationDayList* four = data.FindStationEntry(1004, date);
  EXPECT_EQ(four->items[0]->detail, Cp932("詳しく"));
  // 25:30 on 3 March is 1:30 on 4 March.
  EXPECT_EQ(four->items[1]->start, COleDateTime(2026, 3, 4, 1, 30, 0));
  EXPECT_EQ(four->header.stationName, "ST1004");
  EXPECT_EQ(data.StationNames().at(1004), "ST1004");
}

TEST_F(GuideModelTest, CollectorsAndKeywordSearch) {
  WriteDescription(folder_, Day(1024, "2026-03-03",
                                "program 06:00:00 07:00:00 1 0 BA 0 0 ＮＨＫニュース\n"
                                "program 07:00:00 08:00:00 2 0 F3 0 0 Music Station\n"
                                "program 08:00:00 09:00:00 3 0 Z9 0 0 司会<CC山田;やまだCC>と<CC山田;やまだCC>\n"
                                "program 09:00:00 10:00:00 4 0 C* 0 0 映画<pp主演;しゅえんpp>\n",
                                "ext 3 <CC山田;やまだCC>の番組\next 4 <vv声優;せいゆうvv>\n"));
  WriteDescription(folder_, Day(1032, "2026-03-04", "program 06:00:00 07:00:00 5 0 XX 0 0 music video\n"));
  CComPtr<IGuideHost> host = host_;

  gg::CAllProgramCollector all(host.Get());
  EXPECT_EQ(all.Programmes().size(), 5u);
  struct KeywordCase {
    std::string keyword;
    std::vector<ULONGLONG> ids;
  };
  const KeywordCase keywords[] = {
      {"ｍｕｓｉｃ", {2, 5}},       // full-width lower case against half-width mixed case
      {"  music ", {2, 5}},         // blanks at both ends are ignored
      {"nhk", {1}},                 // half-width lower case against full-width upper case
      {"   ", {1, 2, 3, 4, 5}},     // blank: every programme
      {"山田", {3}},                // the display part of a tag
      {"やまだ", {}},               // the hidden part is not searched
      {"番組", {}},                 // the long text is not searched
  };
  for (const auto& k : keywords) {
    SCOPED_TRACE(k.keyword);
    gg::ProgrammeList found;
    all.FindProgramsByKeyword(k.keyword, found);
    std::vector<ULONGLONG> ids;
    for (const auto& p : found) ids.push_back(p->programId1);
    EXPECT_EQ(ids, k.ids);
  }

  // The code table of the fixture.
  std::vector<ruvur::GenreTableEntry> table;
  {
    const BYTE* d = nullptr;
    int n = 0;
    ASSERT_EQ(host->GetKCTData(&d, &n), S_OK);
    table = ruvur::ParseGenreTable(ruvur::ByteSpan(d, static_cast<std::size_t>(n)));
  }
  gg::CGenreProgramIndex index(table, host.Get());
  auto ids = [&](const char* key) {
    std::vector<ULONGLONG> out;
    if (const auto* list = index.Find(key))
      for (const auto& p : *list) out.push_back(p->programId1);
    return out;
  };
  EXPECT_EQ(ids("BA"), (std::vector<ULONGLONG>{1}));
  EXPECT_EQ(ids("F*"), (std::vector<ULONGLONG>{2}));     // F3 is not in the table
  EXPECT_EQ(ids("??"), (std::vector<ULONGLONG>{3, 5}));  // Z9 and XX are nowhere
  EXPECT_EQ(ids("C*"), (std::vector<ULONGLONG>{4}));
  EXPECT_EQ(index.Find("ZZ"), nullptr);

  gg::CTagProgramIndex tags(host.Get());
  const auto& t = tags.Index();
  ASSERT_EQ(t.count(Cp932("<CC山田;やまだCC>")), 1u);
  EXPECT_EQ(t.at(Cp932("<CC山田;やまだCC>"))->size(), 1u);  // twice in the text, once in the long text
  EXPECT_EQ(t.count(Cp932("<pp主演;しゅえんpp>")), 1u);
  EXPECT_EQ(t.count(Cp932("<vv声優;せいゆうvv>")), 1u);
  EXPECT_EQ(t.size(), 3u);
}

TEST_F(GuideModelTest, GenreColoursInTheRegistry) {
  const std::string key = std::string(gg::kProductKey) + "\\EPG\\GenreColor";
  RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
  auto& data = gg::GuideData();
  data.ReloadGuideData();
  auto& colours = data.Genres();
  // First start: one value per genre-level entry, defaults for B to L, white for others.
  EXPECT_EQ(colours.ColorOf('B'), 0x7FCCFFu);
  EXPECT_EQ(colours.ColorOf('F'), 0x7FE5B2u);
  EXPECT_EQ(colours.ColorOf('Q'), 0xFFFFFFu);
  EXPECT_EQ(colours.ColorOf('Z'), 0xFFFFFFu);  // no entry at all
  pel::CUniqueHKey k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, k.put()), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(values, 4u);  // B, C, F, Q
  DWORD q = 0, size = sizeof q;
  ASSERT_EQ(RegQueryValueExA(k.get(), "Q", nullptr, nullptr, reinterpret_cast<BYTE*>(&q), &size), ERROR_SUCCESS);
  EXPECT_EQ(q, 0xFFFFFFu);
  // A stored "C" colours genre C and its sub-genres.
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, key, "C", 0x0000FF), ERROR_SUCCESS);
  colours.LoadColors();
  for (const auto& e : colours.Entries())
    if (e.code[0] == 'C') EXPECT_EQ(e.color, 0x0000FFu) << e.code;
}

TEST(GuideModel, ProgrammeObjects) {
  ruvur::EpgBodyHeader h{};
  h.stationCode = 1024;
  h.date = {2026, 3, 0, 31, 0, 0, 0, 0};
  h.editTime = {2026, 3, 0, 30, 25, 10, 0, 0};
  ruvur::EpgProgramRecord r;
  r.startHour = 24;
  r.startMinute = 30;
  r.endHour = 25;
  r.scrambleFlag = 2;
  r.extensionFlag = 1;
  std::memcpy(r.genreCode, "BA", 3);
  gg::FMT::CTVPrg p;
  EXPECT_EQ(p.start.GetStatus(), COleDateTime::null);
  p.From(h, r);
  EXPECT_EQ(p.start, COleDateTime(2026, 4, 1, 0, 30, 0));  // 24:30 on 31 March
  EXPECT_EQ(p.edited, COleDateTime(2026, 3, 31, 1, 10, 0));
  EXPECT_TRUE(p.scrambled);
  EXPECT_FALSE(p.extended);
  EXPECT_EQ(p.genreCode, "BA");
  EXPECT_EQ(p.stationCode, 1024);
  // The grid keeps a ';' comment out and shows another one; the search drops both.
  gg::GridProgramme g;
  g.title = Cp932("<!-;a;-!>題<!-x-!>");
  EXPECT_EQ(g.DisplayTitle(), Cp932("題<!-x-!>"));
  p.text = g.title;
  EXPECT_EQ(gg::GetSearchText(p), Cp932("題"));
}

}  // namespace

namespace {

TEST(GuideFonts, FirstStartWritesTheDefaults) {
  const std::string key = std::string(gg::kProductKey) + "\\EPG\\Font";
  RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
  const gg::GuideFontSettings s = gg::ReadGuideFontSettings();
  EXPECT_TRUE(s.mainOk && s.minOk && s.layoutOk);
  EXPECT_EQ(s.nameInfo, "ＭＳ ゴシック");
  EXPECT_EQ(s.sizeInfo, 105u);
  EXPECT_EQ(s.lines, 6u);
  pel::CUniqueHKey k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, k.put()), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(values, 6u);
  char face[64] = {};
  DWORD size = sizeof face;
  ASSERT_EQ(RegQueryValueExA(k.get(), "NameMin", nullptr, nullptr, reinterpret_cast<BYTE*>(face), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(face, "ＭＳ Ｐゴシック");
  // A stored value wins; a value of the wrong type is replaced by its default.
  pel::testkit::SetRegDword(HKEY_CURRENT_USER, key, "Lines", 4);
  pel::testkit::SetRegString(HKEY_CURRENT_USER, key, "Chars", "wide");
  const gg::GuideFontSettings t = gg::ReadGuideFontSettings();
  EXPECT_EQ(t.lines, 4u);
  EXPECT_EQ(t.chars, 10u);
  // Values beyond what the settings offer are taken at the nearest end of their range.
  const struct {
    DWORD size, sizeMin, lines, chars;
    DWORD wantSize, wantSizeMin, wantLines, wantChars;
  } cases[] = {{0xFFFFFFFF, 100000, 100000, 0xFFFFFFFF, 200, 200, 10, 40},
               {0, 1, 0, 0, 80, 80, 1, 2},
               {105, 80, 6, 10, 105, 80, 6, 10},
               {200, 200, 10, 40, 200, 200, 10, 40}};
  for (const auto& k : cases) {
    pel::testkit::SetRegDword(HKEY_CURRENT_USER, key, "SizeInfo", k.size);
    pel::testkit::SetRegDword(HKEY_CURRENT_USER, key, "SizeMin", k.sizeMin);
    pel::testkit::SetRegDword(HKEY_CURRENT_USER, key, "Lines", k.lines);
    pel::testkit::SetRegDword(HKEY_CURRENT_USER, key, "Chars", k.chars);
    const gg::GuideFontSettings b = gg::ReadGuideFontSettings();
    EXPECT_EQ(b.sizeInfo, k.wantSize) << k.size;
    EXPECT_EQ(b.sizeMin, k.wantSizeMin) << k.sizeMin;
    EXPECT_EQ(b.lines, k.wantLines) << k.lines;
    EXPECT_EQ(b.chars, k.wantChars) << k.chars;
    // The metrics of the column pictures stay within the bounded sizes.
    const gg::GridMetrics m = gg::ComputeGridMetrics(40, 40, 40, static_cast<int>(b.lines), static_cast<int>(b.chars));
    EXPECT_LE(static_cast<long long>(m.columnWidth) * m.columnHeight, 2000LL * 10000LL);
  }
}

}  // namespace
