// The on-screen video list: the rows sent to the page from a real database, the list
// opened and rebuilt through the control's named event, and preview pictures made by the
// real thumbnail grabber from MPEG-2 recordings that ffmpeg makes; a picture the grabber
// cannot make is asked for once per session.
#include "lists_fixture.h"

#include "foundation/content/content_service.h"
#include "platform/com/class_table.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/product_registry.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <optional>

namespace {

using namespace lists_test;
namespace fs = std::filesystem;

using pel::reg::kSettingKey;
using pel::reg::kRendererKey;

// Contents 1..3: one genre twice, a title full of quoting characters, a content whose
// files are listed out of order, one without station or genre rows.
void ThreeContents() {
  FreshDatabase();
  Exec("INSERT INTO station_data (station_code, station_name, preset_number) VALUES (1, 'ＮＨＫ総合', 1), "
       "(2, 'テレビ''東都', 8)");
  Exec("INSERT INTO genre (genre_no, genre_name) VALUES (3, 'ドラマ'), (5, 'ニュース')");
  Exec("INSERT INTO content_data (content_id, content_title, created_date, duration, station_code, genre_no, "
       "status_flag, play_times, thumbnail_uri) VALUES "
       "(1, '大河ドラマ', '2026-12-18 21:00:00.000', '1899-12-30 00:59:30.000', 1, 3, 0, 0, '/t/1.bmp'), "
       "(2, 'a''b\"c\\d' || char(13) || char(10) || 'e' || char(8232) || 'ソ\\', '2026-12-19 07:05:09.000', "
       "'1899-12-30 00:00:00.400', 2, 3, 2, 3, ''), "
       "(3, 'ニュース７', '2026-12-17 19:00:00.000', '1899-12-30 00:00:00.500', 9, 9, 0, 1, NULL)");
  Exec("INSERT INTO file_data (content_id, file_uri, file_format, file_index) VALUES "
       "(1, '/v/1.mpg', 'MPEG2', 0), (2, '/v/2b.mpg', 'WMV', 1), (2, '/v/2a.mpg', 'MPEG2', 0)");
}

TEST(OSDVideoList, DurationsAreRoundedHalfAwayFromZero) {
  struct Case {
    double seconds;
    std::int64_t expected;
  } cases[] = {{3570, 3570}, {3569.5, 3570}, {0.4, 0}, {0.5, 1}, {-0.5, -1}, {-0.4, 0}, {86400 + 1.6, 86402}};
  for (const Case& c : cases) EXPECT_EQ(DurationSeconds(c.seconds / 86400.0), c.expected) << c.seconds;
}

TEST(OSDVideoList, LoadSendsEveryRecordingAsJsonValuesAndEachGenreOnce) {
  App();
  ThreeContents();
  CPageLog page;
  CContext context;
  COSDVideoList list(&page, &context);
  ASSERT_EQ(list.LoadRecordingList(), S_OK);
  const std::string title2 = "a'b\"c\\d\r\ne\u2028ソ\\";
  ASSERT_EQ(page.Names(), (std::vector<std::string>{"addVideo", "addGenre", "addVideo", "addVideo", "addGenre"}));
  EXPECT_EQ(page.calls[0], "addVideo[1,\"大河ドラマ\",\"ドラマ\",\"2026/12/18 21:00:00\",1,\"ＮＨＫ総合\",\"/t/1.bmp\","
                           "\"MPEG2\",0,3570,0]");
  EXPECT_EQ(page.calls[1], "addGenre[\"ドラマ\"]");
  // The title reaches the page as one JSON string value, character for character.
  const QJsonArray& second = page.raw[2].second;
  ASSERT_EQ(second.size(), 11);
  EXPECT_EQ(second[1].toString().toStdString(), title2);
  EXPECT_EQ(second[5].toString().toStdString(), "テレビ'東都");
  EXPECT_EQ(second[6].toString().toStdString(), ThumbnailPath(2));  // no stored picture: the content's own path
  EXPECT_EQ(second[7].toString().toStdString(), "MPEG2");          // the first file by file_index
  EXPECT_EQ(second[8].toInt(), 2);
  EXPECT_EQ(second[9].toInt(), 0);
  EXPECT_EQ(second[10].toInt(), 3);
  // No station, genre or file rows: empty texts and 0.
  EXPECT_EQ(page.calls[3], "addVideo[3,\"ニュース７\",\"\",\"2026/12/17 19:00:00\",0,\"\",\"" + ThumbnailPath(3) +
                               "\",\"\",0,1,1]");
  EXPECT_EQ(page.calls[4], "addGenre[\"\"]");
}

TEST(OSDVideoList, OpeningRebuildsTheListOnlyWhenTheControlsEventIsSet) {
  App();
  ThreeContents();
  RegDeleteKeyA(HKEY_CURRENT_USER, kRendererKey);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "BackgroundOSD", 0), ERROR_SUCCESS);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, kClipShelfEventName);
  ASSERT_NE(event, nullptr);
  CPageLog page;
  CContext context;
  COSDVideoList list(&page, &context);

  // A recording that starts or ends rebuilds the list; other events leave it.
  context.events.Notify(VE_ChannelChanged);
  EXPECT_TRUE(page.calls.empty());
  context.events.Notify(VE_RecordingChanged);
  EXPECT_EQ(page.Names(), (std::vector<std::string>{"resetVideo", "addVideo", "addGenre", "addVideo", "addVideo",
                                                    "addGenre", "sortVideo"}));
  page.Clear();

  list.ShowRecordingList(false);  // not signalled: the list in the page is shown again
  EXPECT_EQ(page.calls, (std::vector<std::string>{"showVideo[0]"}));
  EXPECT_EQ(context.player.log, (std::vector<std::string>{"stop keep"}));

  page.Clear();
  ASSERT_TRUE(SetEvent(event));
  list.ShowRecordingList(false);
  EXPECT_EQ(page.Names(), (std::vector<std::string>{"resetVideo", "addVideo", "addGenre", "addVideo", "addVideo",
                                                    "addGenre", "sortVideo", "showVideo"}));
  EXPECT_EQ(page.calls[6], "sortVideo[0]");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset by the list

  struct Case {
    const char* name;
    DWORD background;
    std::optional<DWORD> overlay;
    bool hide;
    std::vector<std::string> calls;
  } cases[] = {
      {"opaque background", 1, std::nullopt, false, {"showVideo[1]"}},
      {"hidden", 1, std::nullopt, true, {"showVideo[-1]"}},
      {"no overlay: nothing opens", 0, 0, false, {}},
      {"no overlay: it still closes", 0, 0, true, {"showVideo[-1]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "BackgroundOSD", c.background), ERROR_SUCCESS);
    if (c.overlay)
      ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kRendererKey, "use hardware overlay", *c.overlay),
                ERROR_SUCCESS);
    page.Clear();
    list.ShowRecordingList(c.hide);
    EXPECT_EQ(page.calls, c.calls);
  }
  CloseHandle(event);
  RegDeleteKeyA(HKEY_CURRENT_USER, kRendererKey);
}

// ---- preview pictures by the real grabber ----

bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return pel::testkit::RunProgram(args).exitCode == 0;
}

// A 2-second MPEG-2 program stream of the lavfi source, as the recorder's files are.
std::string Recording(const std::string& name, const std::string& source) {
  const std::string path = pel::testkit::RootPath("videos/" + name);
  fs::create_directories(fs::path(path).parent_path());
  EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i", source + "=size=352x240:rate=25:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=2", "-c:v", "mpeg2video", "-b:v", "3M", "-g", "25", "-c:a", "mp2",
                      "-f", "vob", path}))
      << name;
  return path;
}

class Previews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
  }
  void SetUp() override {
    App();
    FreshDatabase();
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, pel::reg::kSettingKey,
                                        "Still Capture Time", 1),
              ERROR_SUCCESS);
    std::string folder;
    MakeThumbnailFolder(folder);
    fs::remove_all(folder);
  }
  // Adds content id with one MPEG2 file.
  static void AddContent(int id, const std::string& title, const std::string& video, int genre, int plays,
                         int status = 0) {
    Exec("INSERT INTO content_data (content_id, content_title, created_date, duration, station_code, genre_no, "
         "status_flag, play_times) VALUES (" +
         std::to_string(id) + ", '" + title + "', strftime('%Y-%m-%d %H:%M:%S.000', '2026-12-18 21:00:00', '-" +
         std::to_string(id * 25) + " hours'), '1899-12-30 00:" + std::to_string(10 + id * 12) + ":00.000', " +
         std::to_string(1 + id % 2) + ", " + std::to_string(genre) + ", " + std::to_string(status) + ", " +
         std::to_string(plays) + ")");
    Exec("INSERT INTO file_data (content_id, file_uri, file_format, file_index) VALUES (" + std::to_string(id) +
         ", '" + video + "', 'MPEG2', 0)");
  }
  // Raises the preview error for id and waits until its worker has ended.
  static void PreviewError(COSDVideoList& list, const std::string& name, std::int64_t id) {
    bool ended = false;
    auto c = QObject::connect(&list, &COSDVideoList::thumbnailWorkerEnded, [&](qint64 done) { ended |= done == id; });
    list.OnPreviewImageError(name);
    EXPECT_TRUE(WaitFor([&] { return ended; })) << name;
    QObject::disconnect(c);
  }
};

// The page as a picture: the genres, the videos with their labels and thumbnails, and
// the selected video's preview; it keeps what the list sent it, as the page does.
class CListPicture : public QWidget, public IOSDPage {
 public:
  bool CallPageFunction(const std::string& name, const QJsonArray& args) override {
    if (name == "addVideo") videos.push_back(args);
    if (name == "addGenre") genres.push_back(args[0].toString());
    if (name == "resetVideo") videos.clear(), genres = {QStringLiteral("すべて表示")};
    if (name == "reloadPreviewImg") update();
    return true;
  }
  QStringList genres{QStringLiteral("すべて表示")};
  std::vector<QJsonArray> videos;
  int selected = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(15, 15, 15));
    QFont f(QStringLiteral("IPAGothic"));
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(QColor(200, 200, 200));
    p.drawText(QRect(16, 8, width() - 32, 24), Qt::AlignVCenter, QStringLiteral("＜ ") + genres.join(QStringLiteral("　")) + QStringLiteral(" ＞"));
    int y = 40;
    static const char* const kDays[] = {"日", "月", "火", "水", "木", "金", "土"};
    for (std::size_t i = 0; i < videos.size(); ++i, y += 84) {
      const QJsonArray& v = videos[i];
      const QRect row(12, y, 420, 78);
      if (static_cast<int>(i) == selected) p.fillRect(row, QColor(40, 60, 110));
      const QImage thumb(v[6].toString());
      if (!thumb.isNull()) p.drawImage(QRect(row.x() + 4, row.y() + 4, 93, 70), thumb);
      else p.drawRect(QRect(row.x() + 4, row.y() + 4, 93, 70));
      const bool recording = v[8].toInt() & 2;
      p.setPen(recording ? QColor(255, 20, 147) : v[10].toInt() == 0 ? QColor(255, 255, 0) : Qt::white);
      p.drawText(QRect(row.x() + 108, row.y() + 6, 300, 24), Qt::AlignVCenter, v[1].toString());
      const QDateTime when = QDateTime::fromString(v[3].toString(), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
      const int minutes = static_cast<int>((v[9].toInt() + 59) / 60);
      const QString length = minutes >= 60 ? QStringLiteral("（%1時間%2分）").arg(minutes / 60).arg(minutes % 60)
                                           : QStringLiteral("（%1分）").arg(minutes);
      p.setPen(QColor(190, 190, 190));
      p.drawText(QRect(row.x() + 108, row.y() + 30, 320, 20), Qt::AlignVCenter,
                 QStringLiteral("%1/%2（%3）%4 %5").arg(when.date().month()).arg(when.date().day())
                     .arg(QString::fromUtf8(kDays[when.date().dayOfWeek() % 7])).arg(when.toString(QStringLiteral("H:mm")))
                     .arg(length));
      p.drawText(QRect(row.x() + 108, row.y() + 50, 320, 20), Qt::AlignVCenter,
                 QStringLiteral("%1ch %2  %3").arg(v[4].toInt()).arg(v[5].toString(), v[7].toString()));
    }
    if (selected < static_cast<int>(videos.size())) {
      const QImage preview(videos[selected][6].toString());
      const QRect box(450, 48, 320, 240);
      if (!preview.isNull()) p.drawImage(box, preview);
      p.setPen(Qt::white);
      p.drawRect(box);
    }
  }
};

TEST_F(Previews, RecordingsGetTheirPicturesFromTheGrabberAndThePageReloadsThem) {
  Exec("INSERT INTO station_data (station_code, station_name, preset_number) VALUES (1, 'ＮＨＫ総合', 1), "
       "(2, 'テレビ東都', 8)");
  Exec("INSERT INTO genre (genre_no, genre_name) VALUES (3, 'ドラマ'), (4, 'アニメ')");
  AddContent(1, "大河ドラマ 第五十回", Recording("rec1.vob", "testsrc2"), 3, 0);
  AddContent(2, "映画劇場「夜の海」", Recording("rec2.vob", "smptebars"), 3, 2, 2);
  AddContent(3, "アニメ 星の子", Recording("rec3.vob", "testsrc"), 4, 1);

  CListPicture picture;
  picture.resize(800, 300);
  CPageLog page;
  CContext context;
  struct CBoth : IOSDPage {
    std::vector<IOSDPage*> to;
    bool CallPageFunction(const std::string& n, const QJsonArray& a) override {
      for (IOSDPage* p : to) p->CallPageFunction(n, a);
      return true;
    }
  } both;
  both.to = {&page, &picture};
  COSDVideoList list(&both, &context);
  list.SetGrabberProgram(PEL_THUMBSHOT);
  list.ReloadRecordingList();
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    page.Clear();
    PreviewError(list, std::to_string(id), id);
    const std::string bmp = ThumbnailPath(id);
    ASSERT_TRUE(fs::exists(bmp));
    EXPECT_EQ(pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                        "-of", "csv=p=0", bmp}).out,
              "bmp,320,240\n");
    EXPECT_EQ(page.calls, (std::vector<std::string>{"reloadPreviewImg[" + std::to_string(id) + "]"}));
    EXPECT_FALSE(list.HasThumbnailFailed(id));
  }
  // A picture that exists already: the page's error was about something else, and a
  // reload would fail again (and start the grabber again): no grabber, nothing sent.
  page.Clear();
  PreviewError(list, "2", 2);
  EXPECT_TRUE(page.calls.empty());
  EXPECT_FALSE(list.HasThumbnailFailed(2));
  EXPECT_EQ(list.GrabberLaunches(), 3);

  picture.selected = 1;
  picture.show();
  const std::string shot = Shot(picture, "osd_video_list.png");
  std::printf("picture: %s\n", shot.c_str());
}

// A video the grabber cannot take a picture of: the first selection starts it, and
// once it has ended without the picture the content is not asked for again.
TEST_F(Previews, APictureTheGrabberCannotMakeIsAskedForOncePerSession) {
  const std::string garbage = pel::testkit::RootPath("videos/garbage.mpg");
  fs::create_directories(fs::path(garbage).parent_path());
  std::string bytes(64 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(pel::testkit::WriteFile(garbage, bytes));
  AddContent(7, "壊れた録画", garbage, 3, 0);
  AddContent(8, "ファイルのない録画", pel::testkit::RootPath("videos/none.mpg"), 3, 0);
  Exec("DELETE FROM file_data WHERE content_id = 8");

  CPageLog page;
  CContext context;
  COSDVideoList list(&page, &context);
  list.SetGrabberProgram(PEL_THUMBSHOT);
  for (int selection = 0; selection < 3; ++selection) {
    SCOPED_TRACE(selection);
    if (selection == 0) PreviewError(list, "7", 7);
    else list.OnPreviewImageError("7");
    EXPECT_TRUE(WaitFor([&] { return list.HasThumbnailFailed(7); }));
    EXPECT_EQ(list.GrabberLaunches(), 1);
  }
  EXPECT_FALSE(fs::exists(ThumbnailPath(7)));
  EXPECT_TRUE(page.calls.empty());

  // A content without a file fails without a grabber.
  list.OnPreviewImageError("8");
  EXPECT_TRUE(list.HasThumbnailFailed(8));
  // Names that are no content id start nothing.
  for (const char* name : {"", "abc", "-1", "0", "12x", " 7", "99999999999"}) list.OnPreviewImageError(name);
  EXPECT_EQ(list.GrabberLaunches(), 1);

  // A grabber that cannot be started fails the picture too.
  AddContent(9, "別の録画", garbage, 3, 0);
  list.SetGrabberProgram(pel::testkit::RootPath("no-such-grabber"));
  PreviewError(list, "9", 9);
  EXPECT_TRUE(list.HasThumbnailFailed(9));
  list.OnPreviewImageError("9");
  EXPECT_EQ(list.GrabberLaunches(), 2);
}


// While the grabber runs, the worker waits on the thumbnail folder: a picture that
// appears there (written in place or renamed into place) reloads the preview of the
// pending video only; a stopped or replaced worker reloads nothing and fails nothing.
TEST_F(Previews, TheWorkerWatchesTheFolderUntilThePictureAppearsOrItIsStopped) {
  const std::string video = pel::testkit::RootPath("videos/any.mpg");
  fs::create_directories(fs::path(video).parent_path());
  ASSERT_TRUE(pel::testkit::WriteFile(video, "v"));
  for (int id = 11; id <= 16; ++id) AddContent(id, "録画" + std::to_string(id), video, 3, 0);
  const std::string grabber = std::string(PEL_HELPER_DIR) + "/held_grabber";
  CPageLog page;
  CContext context;
  std::vector<std::int64_t> ended;
  auto release = [](std::int64_t id) { ASSERT_TRUE(pel::testkit::WriteFile(ThumbnailPath(id) + ".stop", "")); };
  {
    COSDVideoList list(&page, &context);
    QObject::connect(&list, &COSDVideoList::thumbnailWorkerEnded, [&](qint64 id) { ended.push_back(id); });
    list.SetGrabberProgram(grabber);
    std::string folder;
    MakeThumbnailFolder(folder);
    auto launched = [&](int n) { return WaitFor([&] { return list.GrabberLaunches() == n; }); };

    // Written in place.
    list.OnPreviewImageError("11");
    ASSERT_TRUE(launched(1));
    ASSERT_TRUE(pel::testkit::WriteFile(ThumbnailPath(11), "BM picture"));
    ASSERT_TRUE(WaitFor([&] { return ended.size() == 1; }));
    EXPECT_EQ(page.calls, (std::vector<std::string>{"reloadPreviewImg[11]"}));
    release(11);

    // Renamed into place.
    page.Clear();
    list.OnPreviewImageError("12");
    ASSERT_TRUE(launched(2));
    ASSERT_TRUE(pel::testkit::WriteFile(folder + "/12.part", "BM picture"));
    fs::rename(folder + "/12.part", ThumbnailPath(12));
    ASSERT_TRUE(WaitFor([&] { return ended.size() == 2; }));
    EXPECT_EQ(page.calls, (std::vector<std::string>{"reloadPreviewImg[12]"}));
    release(12);

    // Stopped while waiting.
    page.Clear();
    list.OnPreviewImageError("13");
    ASSERT_TRUE(launched(3));
    list.StopThumbnailWorker();
    ASSERT_TRUE(WaitFor([&] { return ended.size() == 3; }));
    EXPECT_FALSE(list.HasThumbnailFailed(13));
    release(13);

    // Replaced by the next selection: only the new one's picture counts.
    list.OnPreviewImageError("14");
    ASSERT_TRUE(launched(4));
    list.OnPreviewImageError("15");
    ASSERT_TRUE(launched(5));
    EXPECT_EQ(list.PendingContent(), 15);
    ASSERT_TRUE(pel::testkit::WriteFile(ThumbnailPath(14), "BM picture"));
    ASSERT_TRUE(pel::testkit::WriteFile(ThumbnailPath(15), "BM picture"));
    ASSERT_TRUE(WaitFor([&] { return ended.size() == 5; }));
    EXPECT_EQ(page.calls, (std::vector<std::string>{"reloadPreviewImg[15]"}));
    EXPECT_FALSE(list.HasThumbnailFailed(14));
    release(14);
    release(15);

    // A worker still waiting when the list goes is stopped with it.
    list.OnPreviewImageError("16");
    ASSERT_TRUE(launched(6));
  }
  release(16);
  EXPECT_EQ(ended.size(), 5u);
}

}  // namespace
