// The recorded-content library against a real database file, with fakes of the capture
// device, the recording format, the player and the file systems' free space.
#include "common/epg_store.h"
#include "common/tests/epg_test_util.h"
#include "content_fakes.h"
#include "foundation/content/content_record.h"
#include "foundation/content/content_service.h"
#include "foundation/content/content_tables.h"
#include "foundation/content/file_data_table.h"
#include "foundation/content/file_names.h"
#include "platform/db/database.h"
#include "platform/win/paths.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace contentfake;

namespace {

const char kNotSet[] = "\xE6\x9C\xAA\xE8\xA8\xAD\xE5\xAE\x9A";  // 未設定
const char kOther[] = "\xE3\x81\x9D\xE3\x81\xAE\xE4\xBB\x96";    // その他
constexpr LONGLONG kMiB = 1LL << 20;
constexpr LONGLONG kGiB = 1LL << 30;

std::string Root(const std::string& rel = {}) { return pel::testkit::RootPath(rel); }

using pel::testkit::Sql;

void SetFolder(int i, const std::string& path, DWORD capacity, DWORD enable = 1) {
  char name[16];
  std::snprintf(name, sizeof name, "%02d", i);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kVideoStorageKey, std::string(name) + "Path", path), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, std::string(name) + "Capacity", capacity),
            0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, std::string(name) + "Enable", enable), 0);
}

// A finished recording of `bytes` bytes in a folder, as rows only.
void AddRecording(const std::string& uri, LONGLONG bytes, DWORD importForm) {
  Sql("INSERT INTO content_data (content_title, import_form) VALUES ('r', " + std::to_string(importForm) + ")");
  Sql("INSERT INTO file_data (content_id, file_uri, file_size) VALUES ((SELECT MAX(content_id) FROM content_data), '" +
      uri + "', " + std::to_string(bytes) + ")");
}

class ContentLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    SetContentHost(&host_);
    SetStorageProbe(&probe_);
    // The tests of this program share one instance root: each starts from empty tables.
    Sql("DELETE FROM file_data");
    Sql("DELETE FROM content_data");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVideoStorageKey);
  }
  void TearDown() override {
    SetContentHost(nullptr);
    SetStorageProbe(nullptr);
  }
  // A context ready to record into the folder, with a fake format.
  Format* Attach(CContentRecord& rec, const std::string& folder, Format* format = nullptr) {
    fs::create_directories(folder);
    rec.format.reset(format ? format : new Format);
    rec.folder = folder;
    rec.capacity = 100;
    return static_cast<Format*>(rec.format.get());
  }
  Host host_;
  Probe probe_;
};

TEST_F(ContentLibrary, GenreLookupAddsOnceAndMatchesNamesLiterally) {
  CDBConnection c;
  CGenreRow g;
  ASSERT_EQ(g.LookupOrAdd(c, "News_Today"), S_OK);
  const DWORD first = g.genre_no;
  ASSERT_NE(first, 0u);
  ASSERT_EQ(g.LookupOrAdd(c, "News_Today"), S_OK);
  EXPECT_EQ(g.genre_no, first) << "the second registration finds the row";
  // '_' and '%' match only themselves; an apostrophe is text like any other.
  for (const char* name : {"NewsXToday", "News%", "Bob's"}) {
    ASSERT_EQ(g.LookupOrAdd(c, name), S_OK);
    EXPECT_NE(g.genre_no, first) << name;
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM genre WHERE genre_name IN ('News_Today','NewsXToday','News%','Bob''s')"), "4");

  CSubGenreRow s;
  ASSERT_EQ(s.LookupOrAdd(c, "Sub", first), S_OK);
  const DWORD sub = s.subgenre_no;
  ASSERT_EQ(s.LookupOrAdd(c, "Sub", first), S_OK);
  EXPECT_EQ(s.subgenre_no, sub);
  ASSERT_EQ(s.LookupOrAdd(c, "Sub", first + 1), S_OK);
  EXPECT_NE(s.subgenre_no, sub) << "the same name under another genre is a row of its own";
}

TEST_F(ContentLibrary, ContentInsertCutsTextsAndReturnsItsOwnKey) {
  CDBConnection c;
  ContentDataTable t;
  DWORD id = 0;
  ASSERT_EQ(t.Insert(c, std::string(300, 'T'), 7, 1, 2, 1, 3, "s", "l", COleDateTime::GetCurrentTime(), 2,
                     std::string(100, 'P'), "leave", &id),
            S_OK);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Sql("SELECT length(content_title) || ',' || length(person) || ',' || status_flag || ',' || tuner FROM "
                "content_data WHERE content_id = " + std::to_string(id)),
            "255,63,2,3");
}

TEST_F(ContentLibrary, FolderUsageLeavesOutImportedAndOrphanedFilesAndOtherFolders) {
  AddRecording("/d/a_b/x.mpg", 100, 2);
  AddRecording("/d/a_b/y.mpg", 1000, kImportImported);
  AddRecording("/d/aXb/z.mpg", 10000, 2);  // '_' of the folder is no wildcard
  AddRecording("/d/a_b/sub/w.mpg", 7, 3);
  Sql("INSERT INTO file_data (content_id, file_uri, file_size) VALUES (9999, '/d/a_b/gone.mpg', 50000)");
  CDBConnection c;
  EXPECT_EQ(CFileDataTable::GetFolderUsage(c, "/d/a_b"), 107);
  EXPECT_EQ(CFileDataTable::GetFolderUsage(c, "/d/a_b/"), 107);
  EXPECT_EQ(CFileDataTable::GetFolderUsage(c, "/d"), 10107);
}

TEST_F(ContentLibrary, FolderChoice) {
  const std::string d0 = Root("d0/videos"), d1 = Root("d1/videos");
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string expected;
  } cases[] = {
      {"00 disabled, 01 chosen", [&] { SetFolder(0, d0, 100, 0); SetFolder(1, d1, 100); }, d1},
      {"00 on a drive with 150 MiB free",
       [&] {
         SetFolder(0, d0, 100);
         SetFolder(1, d1, 100);
         probe_.free[Root("d0")] = 150 * kMiB;
       },
       d1},
      {"an empty path ends the list", [&] { SetFolder(0, "", 100); SetFolder(1, d1, 100); }, ""},
      {"capacity 0 is never chosen", [&] { SetFolder(0, d0, 0); }, ""},
      {"a drive whose recordings fill the capacity",
       [&] {
         SetFolder(0, d0, 10);
         SetFolder(1, d1, 100);
         AddRecording(d0 + "/old.mpg", 10 * kGiB - 60 * kMiB, 2);
       },
       d1},
      {"imported recordings do not count",
       [&] {
         SetFolder(0, d0, 10);
         AddRecording(d0 + "/old.mpg", 10 * kGiB, kImportImported);
       },
       d0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVideoStorageKey);
    Sql("DELETE FROM file_data");
    probe_.free.clear();
    c.setup();
    CContentRecord rec;
    rec.format.reset(new Format);
    EXPECT_EQ(rec.SelectFolder(), !c.expected.empty());
    EXPECT_EQ(rec.folder, c.expected);
    if (!c.expected.empty()) {
      EXPECT_TRUE(fs::is_directory(c.expected)) << "a chosen folder is made";
    }
  }
}

TEST_F(ContentLibrary, RoomNeededFollowsTheStopTimeAndIsNeverBelowTheMinimum) {
  const std::string d0 = Root("d0/videos");
  SetFolder(0, d0, 10);
  // 9.95 GiB used: one hour at 8000 + 256 kbit/s does not fit, nor does a past stop time
  // ask less than 100 MiB of a drive with 60 MiB left.
  AddRecording(d0 + "/old.mpg", static_cast<LONGLONG>(9.95 * kGiB), 2);
  CContentRecord rec;
  rec.format.reset(new Format);
  rec.request.stop = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
  EXPECT_FALSE(rec.SelectFolder());
  Sql("UPDATE file_data SET file_size = " + std::to_string(10 * kGiB - 60 * kMiB));
  rec.request.stop = COleDateTime::GetCurrentTime() - COleDateTimeSpan(1, 0, 0, 0);
  EXPECT_FALSE(rec.SelectFolder());
  Sql("UPDATE file_data SET file_size = " + std::to_string(10 * kGiB - 101 * kMiB));
  EXPECT_TRUE(rec.SelectFolder());
}

TEST(FileNames, TitlesBecomeSafeNames) {
  EXPECT_EQ(MakeFileSafeTitle("a/b:c"), "a\xEF\xBC\x8F" "b\xEF\xBC\x9A" "c");
  EXPECT_EQ(MakeFileSafeTitle("\\*?\"<>|"),
            "\xEF\xBF\xA5\xEF\xBC\x8A\xEF\xBC\x9F\xE2\x80\x9D\xEF\xBC\x9C\xEF\xBC\x9E\xEF\xBD\x9C");
  EXPECT_EQ(MakeFileSafeTitle(std::string("a\0b\tc\nd\x7f", 9)), "abcd");
  EXPECT_EQ(MakeFileSafeTitle("\xE8\xA1\xA8"), "\xE8\xA1\xA8") << "a kanji whose CP932 form ends in 0x5C stays";
  EXPECT_FALSE(FitsFileSystem("/v", ".", 0));
  EXPECT_FALSE(FitsFileSystem("/v", "..", 0));
  EXPECT_FALSE(FitsFileSystem("/v", "", 0));
  const std::string longTitle(400, 'n');
  std::string cut = CutToFit("/v", longTitle, 18);
  EXPECT_TRUE(FitsFileSystem("/v", cut, 18));
  EXPECT_EQ(cut.size(), 255u - 18) << "the name fits NAME_MAX";
  const std::string deep = "/" + std::string(100, 'f');
  cut = CutToFit(deep, longTitle, 18);
  EXPECT_TRUE(FitsFileSystem(deep, cut, 18));
  EXPECT_EQ(cut.size(), 259u - 102 - 18) << "the path fits the file_uri column";
  // Kanji take three bytes in the file system and two in the column; a cut never splits one.
  std::string kanji;
  for (int i = 0; i < 100; ++i) kanji += "\xE8\xA1\xA8";
  cut = CutToFit("/v", kanji, 18);
  EXPECT_EQ(cut.size(), 237u / 3 * 3);
  EXPECT_TRUE(FitsFileSystem("/v", cut, 18));
}

TEST_F(ContentLibrary, UniqueAndContinuationNames) {
  struct Case {
    const char* title;
    std::vector<std::string> present;
    std::vector<std::string> names;  // first file, then each continuation
  } cases[] = {
      {"news", {}, {"news", "news(2)", "news(3)"}},
      {"news", {"news.mpg"}, {"news[2]"}},
      {"news", {"news", "weather.mpg"}, {"news[2]"}},
      {"news", {"news.mpg", "news[2].mpg", "news[3]x"}, {"news[4]"}},
      {"show(2)", {}, {"show(2)", "show(2)(2)", "show(2)(3)"}},
      {"a/b:c", {}, {"a\xEF\xBC\x8F" "b\xEF\xBC\x9A" "c"}},
      {"cont", {"cont(2)x"}, {"cont[2]"}},  // the candidate is a prefix of any name
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string folder = Root("names" + std::to_string(n++));
    CContentRecord rec;
    Attach(rec, folder);
    for (const auto& p : c.present) std::ofstream(folder + "/" + p) << "x";
    RecordRequest req;
    req.title = c.title;
    ASSERT_EQ(rec.MakeUniqueFileName(req), S_OK);
    EXPECT_EQ(rec.baseName, c.names[0]);
    EXPECT_TRUE(fs::exists(folder + "/" + rec.baseName + ".MPG")) << "the name is reserved";
    for (std::size_t i = 1; i < c.names.size(); ++i) {
      rec.PrepareNextFile();
      EXPECT_EQ(rec.baseName, c.names[i]);
    }
  }
  // A continuation never writes over a file that is there already.
  const std::string folder = Root("cont");
  SetFolder(0, folder, 100);
  CContentRecord rec;
  Attach(rec, folder);
  RecordRequest req;
  req.title = "cont";
  ASSERT_EQ(rec.MakeUniqueFileName(req), S_OK);
  std::ofstream(folder + "/cont(2).MPG") << "other";
  rec.PrepareNextFile();
  EXPECT_EQ(rec.baseName, "cont(3)");
  EXPECT_EQ(pel::testkit::ReadFile(folder + "/cont(2).MPG"), "other");
  rec.PrepareNextFile();
  EXPECT_EQ(rec.baseName, "cont(4)");
}

TEST_F(ContentLibrary, NamesThatCannotBeMadeFailWithoutTouchingFiles) {
  const std::string folder = Root("full");
  CContentRecord rec;
  Attach(rec, folder);
  RecordRequest req;
  req.title = "..";
  EXPECT_EQ(rec.MakeUniqueFileName(req), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
  EXPECT_EQ(rec.baseName, "");
  // All 10000 candidates taken: an error instead of a name that writes over a recording.
  std::ofstream(folder + "/busy.MPG") << "keep";
  for (int i = 2; i <= 10000; ++i) std::ofstream(folder + "/busy[" + std::to_string(i) + "]");
  req.title = "busy";
  EXPECT_EQ(rec.MakeUniqueFileName(req), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(rec.baseName, "");
  EXPECT_EQ(pel::testkit::ReadFile(folder + "/busy.MPG"), "keep");
}

TEST_F(ContentLibrary, SizeLimitIsSixtyFourBitAndSmallLimitsCountAsNone) {
  Device device;
  struct Case {
    DWORD settingsLimit, formatLimit;
    long long size;
    bool reached;
  } cases[] = {
      {2097152, 0, (2097152LL - 30) * 1024 - 1, false},
      {2097152, 0, (2097152LL - 30) * 1024, true},
      {0, 100, 71680, true},
      {100, 0, 71679, false},
      {100, 50, 20 * 1024, true},  // the smaller limit wins
      {0, 0, 1LL << 40, false},
      {20, 0, 1LL << 40, false},          // under the margin: no limit
      {8388608, 0, 5LL << 30, false},     // an 8 GiB limit is not reached at 5 GiB
      {8388608, 0, 9LL << 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.settingsLimit) + "/" + std::to_string(c.formatLimit) + " at " +
                 std::to_string(c.size));
    CContentRecord rec;
    Format* f = Attach(rec, Root("limit"));
    f->settings->maxRecFileSize = c.settingsLimit;
    f->ownLimit = c.formatLimit;
    f->writtenSize = c.size;
    EXPECT_EQ(rec.IsFileSizeLimitReached(&device), c.reached);
    EXPECT_FALSE(rec.IsFileSizeLimitReached(nullptr));
  }
}

TEST_F(ContentLibrary, FolderFullByFreeSpaceOrCapacity) {
  Device device;
  CContentRecord rec;
  Format* f = Attach(rec, Root("d0/videos"));
  rec.capacity = 1;
  f->writtenSize = 0;
  EXPECT_FALSE(rec.IsFolderFull(&device));
  f->writtenSize = kGiB - 9 * kMiB;
  EXPECT_TRUE(rec.IsFolderFull(&device)) << "the 10 MiB margin";
  f->writtenSize = 0;
  probe_.free[Root("d0")] = 199 * kMiB;
  EXPECT_TRUE(rec.IsFolderFull(&device));
}

TEST_F(ContentLibrary, InsertRefusesMissingPartsWithoutTouchingAnything) {
  Device device;
  CContentRecord rec;
  EXPECT_EQ(rec.Insert(nullptr, nullptr, 1, false), E_UNEXPECTED);
  EXPECT_EQ(rec.Insert(&device, nullptr, 1, false), E_POINTER);
  Format noSettings;
  noSettings.settings.reset();
  EXPECT_EQ(rec.Insert(&device, &noSettings, 1, false), E_FAIL);
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM file_data"), "0");

  // Close without an open file writes no row but still tears the format down.
  Attach(rec, Root("idle"));
  RecordRequest req;
  req.title = "never";
  ASSERT_EQ(rec.MakeUniqueFileName(req), S_OK);
  rec.Close(&device);
  EXPECT_EQ(rec.format, nullptr);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM file_data"), "0");
  EXPECT_FALSE(fs::exists(Root("idle/never.MPG"))) << "the reserved, never written name is given back";
  EXPECT_FALSE(rec.CheckSizeLimit());
  EXPECT_EQ(static_cast<double>(rec.GetElapsed()), 0.0);
}

TEST_F(ContentLibrary, RegistrationDefaults) {
  struct Case {
    const char* what;
    RecordRequest req;
    std::string title, genre, sub;
    DWORD importForm;
  };
  auto make = [](auto fill) {
    RecordRequest r;
    fill(r);
    return r;
  };
  const std::string now = COleDateTime::GetCurrentTime().Format("%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5");
  Case cases[] = {
      {"given texts stay",
       make([](RecordRequest& r) {
         r.title = "Drama";
         r.genre = "G";
         r.subGenre = "S";
         r.station.station_name = "St";
       }),
       "Drama", "G", "S", kImportByHand},
      {"station name", make([](RecordRequest& r) { r.station.station_name = "NHK"; }), "NHK", kNotSet, kNotSet,
       kImportByHand},
      {"no names: preset",
       make([](RecordRequest& r) {
         r.station.preset_number = 4;
         r.start = COleDateTime(2006, 5, 3, 21, 0, 0);
       }),
       "4CH", kNotSet, kNotSet, kImportScheduled},
      {"radio",
       make([](RecordRequest& r) {
         r.title = "R";
         r.genre = "Music";
         r.station.inputKind = Input_FM;
         r.start = COleDateTime(2006, 5, 3, 21, 0, 0);
         r.leaveCondition = "keep";
       }),
       "R", "FM", kNotSet, kImportScheduledWithLeave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CContentRecord rec;
    rec.RegisterContent(c.req);
    ASSERT_NE(rec.request.contentId, 0u);
    const std::string id = std::to_string(rec.request.contentId);
    if (c.req.title.empty()) {
      EXPECT_EQ(rec.request.title.rfind(now, 0), 0u) << rec.request.title;
      EXPECT_EQ(rec.request.title.substr(rec.request.title.size() - c.title.size()), c.title);
      EXPECT_EQ(rec.request.title[rec.request.title.size() - c.title.size() - 1], ' ');
    } else {
      EXPECT_EQ(rec.request.title, c.title);
    }
    EXPECT_EQ(Sql("SELECT g.genre_name || '/' || s.subgenre_name || '/' || c.import_form || '/' || c.tuner || '/' || "
                  "c.status_flag || '/' || IFNULL(c.leave_condition, '') FROM content_data c JOIN genre g ON "
                  "g.genre_no = c.genre_no JOIN sub_genre s ON s.subgenre_no = c.subgenre_no WHERE c.content_id = " +
                  id),
              c.genre + "/" + c.sub + "/" + std::to_string(c.importForm) + "/1/2/" + c.req.leaveCondition);
  }
}

TEST_F(ContentLibrary, RegistrationFromTheProgrammeGuide) {
  using namespace ruvur;
  using namespace ruvur::test;
  const fs::path dir = FreshFolder("guide");
  GetEPGStore()->Store().SetFolder(dir.string());
  // The guide covers today and tomorrow: the lookup below reads the clock again, and a run
  // across midnight must still find the programme on air.
  const COleDateTime today = COleDateTime::GetCurrentTime();
  for (const COleDateTime now : {today, today + COleDateTimeSpan(1, 0, 0, 0)}) {
    const int day = now.GetMonth() * 100 + now.GetDay();
    const EpgBodyHeader h = MakeHeader(321, now.GetYear(), now.GetMonth(), now.GetDay(), "ST");
    const std::string text = Sj("\xE3\x80\x8C夜のニュース\xE3\x80\x8D出演<PP山田太郎PP>");
    WriteFile(dir / MakeEpgFileName(321, day, kEpgKindProgram),
              BuildEpgFile(MakeInfo(h, kEpgKindProgram),
                           ProgramBody(h, {{0, 0, 0, 23, 59, 59, 1, text, "AA", 0, 1}}), 1));
    WriteFile(dir / MakeEpgFileName(321, day, kEpgKindExtText),
              BuildEpgFile(MakeInfo(h, kEpgKindExtText), ExtBody(h, {{1, Sj("詳しく")}}), 0));
    const EpgBodyHeader h2 = MakeHeader(322, now.GetYear(), now.GetMonth(), now.GetDay());
    WriteFile(dir / MakeEpgFileName(322, day, kEpgKindProgram),
              BuildEpgFile(MakeInfo(h2, kEpgKindProgram), ProgramBody(h2, {{0, 0, 0, 23, 59, 59, 2, "<!-x-!>", "AA"}}),
                           1));
    WriteFile(dir / MakeEpgFileName(322, day, kEpgKindExtText),
              BuildEpgFile(MakeInfo(h2, kEpgKindExtText), ExtBody(h2, {}), 0));
  }
  WriteFile(dir / "KC000001.KCT",
            BuildEpgTable(4, BuildGenreTable({{{'A', '*'}, Sj("ニュース")}, {{'A', 'A'}, Sj("定時")}}), 1));
  GetEPGStore()->ReloadEPG();

  // Started by hand on a station of the guide: the programme on air gives everything.
  RecordRequest req;
  req.title = "given";
  req.station.ruvur_channel_code = 321;
  CContentRecord rec;
  rec.RegisterContent(req);
  EXPECT_EQ(rec.request.title, "夜のニュース");
  EXPECT_EQ(rec.request.genre, "ニュース");
  EXPECT_EQ(rec.request.subGenre, "定時");
  const std::string id = std::to_string(rec.request.contentId);
  EXPECT_EQ(Sql("SELECT person || '/' || synopsis_long || '/' || import_form FROM content_data WHERE content_id = " + id),
            "山田太郎/詳しく/2");
  EXPECT_NE(Sql("SELECT synopsis_short FROM content_data WHERE content_id = " + id).find("夜のニュース"),
            std::string::npos);

  // A programme whose readable text is empty keeps the request's title; its genre still
  // comes from the guide.
  req.station.ruvur_channel_code = 322;
  CContentRecord other;
  other.RegisterContent(req);
  EXPECT_EQ(other.request.title, "given");
  EXPECT_EQ(other.request.genre, "ニュース");
}

TEST_F(ContentLibrary, StaleFlagsAreResetForThisDeviceOnly) {
  Sql("INSERT INTO content_data (content_title, tuner, status_flag) VALUES ('a', 1, 3), ('b', 0, 3), ('c', -1, 6)");
  CContentService service;
  EXPECT_TRUE(service.ProbeContentTable());
  service.ResetStaleRecordingFlags();
  EXPECT_EQ(Sql("SELECT content_title || ':' || tuner || ':' || status_flag FROM content_data ORDER BY content_title"),
            "a:-1:0|b:0:3|c:-1:4");
  Sql("DELETE FROM content_data");
  EXPECT_FALSE(service.ProbeContentTable());
  EXPECT_EQ(ThumbnailPath(12), (pel::FolderPath(pel::Folder::CommonAppData) / "VELMORA/PELORIN/Thumbnail/12.bmp").string());
}

TEST_F(ContentLibrary, FileRowTexts) {
  struct Case {
    const char* codec;
    bool picture;
    std::string format, video, audio;
  } cases[] = {
      {"HWMPEG2 Video", true, "MPEG2", "MPEG2 Video", "MPEG-1 Audio Layer-2"},
      {"MPEG1 Video", true, "MPEG1", "MPEG1 Video", "MPEG-1 Audio Layer-2"},
      {"Windows Media Video 9", false, "WMA9", "\xE9\x9F\xB3\xE5\xA3\xB0\xE3\x81\xAE\xE3\x81\xBF",
       "Windows Media Audio 9"},
      {"Windows Media Video 8", true, "WMV8", "Windows Media Video 8", "Windows Media Audio 8"},
      {"AVI", true, kOther, "avi-v", "avi-a"},
      {"HWDivX", true, "DivX", "DivX", "avi-a"},
      {"HWMPEG4 Video", true, "MPEG4", "MPEG4 Video", "avi-a"},
      {"H264", true, "", "H264", ""},
      {"H264", false, kOther, "\xE9\x9F\xB3\xE5\xA3\xB0\xE3\x81\xAE\xE3\x81\xBF", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    CRecordSettings s;
    s.formatType = c.codec;
    s.width = c.picture ? 720 : 0;
    s.height = 480;
    s.aviCodec = "avi-v";
    s.aviAudioCodec = "avi-a";
    EXPECT_EQ(FileFormatText(s), c.format);
    EXPECT_EQ(VideoCodecText(s), c.video);
    EXPECT_EQ(AudioCodecText(s), c.audio);
  }
}

// A helper process that attends a StateBoard slot and prints what it is sent.
std::future<pel::testkit::ProgramResult> StartListener(const std::string& ready) {
  return std::async(std::launch::async, [ready] {
    pel::testkit::ProgramOptions o;
    o.timeout = std::chrono::seconds(20);
    return pel::testkit::RunProgram({std::string(PEL_HELPER_DIR) + "/content_peer", "listen", "3", "2", ready}, o);
  });
}

TEST_F(ContentLibrary, ARecordingInThreeFilesAsAnotherViewerSeesIt) {
  const std::string ready = Root("listener.ready");
  auto listener = StartListener(ready);
  for (int i = 0; i < 200 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(ready));

  Device device;
  CContentRecord rec;
  const std::string folder = Root("rec");
  SetFolder(0, folder, 100);
  Format* f = Attach(rec, folder);
  int teardowns = 0;
  f->teardownSink = &teardowns;
  RecordRequest req;
  req.title = "news";
  req.quality = kQualityRecordCurrent;
  rec.request = req;
  ASSERT_EQ(rec.MakeUniqueFileName(req), S_OK);
  const DWORD id = rec.request.contentId;
  std::vector<std::size_t> sizes = {1000, 2000, 3000};
  const auto writing = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) {
      rec.CloseFile();
      rec.PrepareNextFile();
    }
    f->bytes = sizes[i];
    ASSERT_EQ(rec.Create(&device, 1, true), S_OK);
    rec.fileStart = COleDateTime::GetCurrentTime() - COleDateTimeSpan(0, 0, 10, 0);  // ten minutes each
    if (i == 0) rec.recordStart = rec.fileStart;
  }
  EXPECT_EQ(f->built.size(), 3u);
  rec.Close(&device);
  const auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - writing);

  EXPECT_EQ(Sql("SELECT file_index || ':' || file_size || ':' || file_uri FROM file_data WHERE content_id = " +
                std::to_string(id) + " ORDER BY file_index"),
            "0:1000:" + folder + "/news.MPG|1:2000:" + folder + "/news(2).MPG|2:3000:" + folder + "/news(3).MPG");
  EXPECT_EQ(Sql("SELECT file_format || ',' || codec_video || ',' || codec_audio || ',' || frame_rate || ',' || "
                "channel_count || ',' || sample_frequency FROM file_data WHERE file_index = 0"),
            "MPEG2,MPEG2 Video,MPEG-1 Audio Layer-2,30000,2,48000");
  EXPECT_EQ(Sql("SELECT status_flag || ',' || tuner || ',' || thumbnail_uri FROM content_data WHERE content_id = " +
                std::to_string(id)),
            "0,-1," + ThumbnailPath(id));
  // Three files of ten minutes each, plus what the writing itself took on a busy machine.
  const std::string duration =
      Sql("SELECT substr(duration, 12, 8) FROM content_data WHERE content_id = " + std::to_string(id));
  ASSERT_EQ(duration.size(), 8u) << duration;
  const long seconds = std::stol(duration.substr(0, 2)) * 3600 + std::stol(duration.substr(3, 2)) * 60 +
                       std::stol(duration.substr(6, 2));
  EXPECT_GE(seconds, 1800) << duration;
  EXPECT_LE(seconds, 1800 + 3 * (spent.count() + 1)) << duration;
  // The player was handed the new content of the program stream while it is written.
  EXPECT_EQ(host_.player.opened, std::vector<DWORD>{id});
  EXPECT_TRUE(host_.player.head);
  EXPECT_EQ(teardowns, 1);
  EXPECT_EQ(rec.format, nullptr);

  const auto heard = listener.get();
  EXPECT_EQ(heard.exitCode, 0) << heard.err;
  EXPECT_NE(heard.out.find("notify 1 0\nnotify 1 0\n"), std::string::npos) << heard.out;
}

TEST_F(ContentLibrary, TwoProcessesRegisteringAtOnceGetDistinctKeysAndOwnRows) {
  auto run = [](const char* prefix) {
    return std::async(std::launch::async, [prefix] {
      pel::testkit::ProgramOptions o;
      o.timeout = std::chrono::seconds(60);
      return pel::testkit::RunProgram(
          {std::string(PEL_HELPER_DIR) + "/content_peer", "record", "100", prefix, pel::testkit::RootPath("two")}, o);
    });
  };
  auto a = run("A"), b = run("B");
  const auto ra = a.get(), rb = b.get();
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  ASSERT_EQ(rb.exitCode, 0) << rb.err;
  std::set<std::string> ids;
  int lines = 0;
  for (const std::string* out : {&ra.out, &rb.out}) {
    std::istringstream in(*out);
    std::string id, title;
    while (in >> id >> title) {
      ++lines;
      EXPECT_TRUE(ids.insert(id).second) << "content " << id << " given twice";
      EXPECT_EQ(Sql("SELECT content_title FROM content_data WHERE content_id = " + id), title);
      EXPECT_EQ(Sql("SELECT COUNT(*) FROM file_data f JOIN content_data c ON c.content_id = f.content_id WHERE "
                    "c.content_id = " + id + " AND f.file_uri LIKE '%/' || c.content_title || '.MPG'"),
                "1")
          << "the file row of " << title << " belongs to its own content";
    }
  }
  EXPECT_EQ(lines, 200);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM file_data"), "200");
}

}  // namespace
