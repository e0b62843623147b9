// The lists in the real TV view: the programme list in the view's pane, the video-list
// host in its place, and the on-screen video list in the real page, whose missing preview
// is made by the real grabber from an MPEG-2 recording and reloaded by the page
// (build/shots/osd_video_list_page.png).
#include "viewer/tvview/tests/osd_fixture.h"

#include "lists_fixture.h"

#include "foundation/content/content_service.h"
#include "platform/com/class_table.h"
#include "platform/win/product_registry.h"
#include "viewer/lists/clipshelf_host.h"
#include "viewer/lists/lists_binding.h"
#include "viewer/lists/program_list_view.h"
#include "viewer/tvview/tv_view.h"

namespace {

using namespace lists_test;
namespace fs = std::filesystem;

bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return pel::testkit::RunProgram(args).exitCode == 0;
}

TEST(ListsBinding, TheListsJoinTheTVViewAndThePageShowsTheMadePreview) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
  ASSERT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
  FreshDatabase();
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, pel::reg::kSettingKey,
                                      "Still Capture Time", 1),
            ERROR_SUCCESS);
  Exec("INSERT INTO station_data (station_code, station_name, preset_number) VALUES (1, 'ＮＨＫ総合', 1), "
       "(2, 'テレビ東都', 8)");
  Exec("INSERT INTO genre (genre_no, genre_name) VALUES (3, 'ドラマ'), (4, 'アニメ')");
  const std::string video = pel::testkit::RootPath("videos/rec1.vob");
  fs::create_directories(fs::path(video).parent_path());
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "smptebars=size=352x240:rate=25:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=2", "-c:v", "mpeg2video", "-b:v", "3M", "-g", "25", "-c:a", "mp2",
                      "-f", "vob", video}));
  Exec("INSERT INTO content_data (content_id, content_title, created_date, duration, station_code, genre_no, "
       "play_times) VALUES (1, '映画劇場「夜の海」', '2026-12-18 21:00:00.000', '1899-12-30 01:54:00.000', 2, 3, 0), "
       "(2, 'アニメ 星の子', '2026-12-17 18:30:00.000', '1899-12-30 00:30:00.000', 1, 4, 1)");
  Exec("INSERT INTO file_data (content_id, file_uri, file_format, file_index) VALUES (1, '" + video +
       "', 'MPEG2', 0), (2, '" + video + "', 'MPEG2', 0)");
  std::string thumbs;
  MakeThumbnailFolder(thumbs);
  fs::remove_all(thumbs);
  fs::create_directories(thumbs);

  tvtest::CFixedChannels channels;
  channels.stations = {CStationRecord(kInputKindTV, 1, 1, "ＮＨＫ総合", "", 0),
                       CStationRecord(kInputKindTV, 8, 8, "テレビ東都", "", 0)};
  channels.current = 0;
  tvtest::CFakeRecorder recorder;
  tvtest::CFakePlayer player;
  tvtest::CRecordingController controller;
  controller.channels = &channels;
  controller.recorder = &recorder;
  controller.player = &player;
  SetAppController(&controller);
  {
    QWidget main;
    main.resize(960, 540);
    tvtest::CRecordingSite site;
    site.controller = &controller;
    site.main = &main;
    CTVView view(&site);
    ASSERT_TRUE(view.Create(&main, 2));
    ASSERT_TRUE(view.Create(&main, 1));
    const ViewerLists lists = InstallViewerLists(view, &main);
    ASSERT_NE(lists.programList, nullptr);
    ASSERT_NE(lists.videoListHost, nullptr);
    ASSERT_NE(lists.osdVideoList, nullptr);
    EXPECT_EQ(view.ProgramListView(), lists.programList);
    EXPECT_EQ(view.VideoListHost(), lists.videoListHost);
    EXPECT_EQ(InstalledOSDVideoList(), lists.osdVideoList);
    lists.osdVideoList->SetGrabberProgram(PEL_THUMBSHOT);
    COSDHost* host = view.OSDHost();
    host->SetPictureFolders({thumbs});
    view.ShowMode(1);
    view.ShowProgramList(-1);
    main.show();

    // The page loads; the list sends it the recordings.
    ASSERT_TRUE(tvtest::WaitAttached(*host));
    ASSERT_TRUE(tvtest::Until([&] {
      return tvtest::Js(host->Page(), QStringLiteral("document.querySelectorAll('#videoRows li').length")).toInt() == 2;
    }));
    // The programme list has the stations.
    ASSERT_TRUE(tvtest::Until([&] { return lists.programList->count() == 2; }));
    EXPECT_EQ(lists.programList->item(0)->text().toStdString(), " 1. ＮＨＫ総合");

    // Open the list, turn the preview on: the missing picture is made and shown.
    bool made = false;
    QObject::connect(lists.osdVideoList, &COSDVideoList::thumbnailReady, [&](qint64 id) { made |= id == 1; });
    lists.osdVideoList->ShowRecordingList(false);
    host->ShowOptionMenu();
    host->SendArrowKey(40);
    host->SendArrowKey(39);
    host->SendArrowKey(13);
    ASSERT_TRUE(tvtest::Until([&] { return made; }, 60000));
    EXPECT_TRUE(fs::exists(ThumbnailPath(1)));
    // The page reloads its preview and shows the picture from the thumbnail folder; the
    // grabber ran once.
    EXPECT_TRUE(tvtest::Until([&] {
      return tvtest::Js(host->Page(), QStringLiteral("document.getElementById('preview').naturalWidth")).toInt() ==
             320;
    })) << tvtest::Js(host->Page(), QStringLiteral("document.getElementById('preview').src")).toString().toStdString();
    EXPECT_EQ(lists.osdVideoList->GrabberLaunches(), 1);
    EXPECT_FALSE(lists.osdVideoList->HasThumbnailFailed(1));
    std::printf("picture: %s\n", Shot(main, "osd_video_list_page.png").c_str());
  }
  SetAppController(nullptr);
}

}  // namespace

TVVIEW_TEST_MAIN()
