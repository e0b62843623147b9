// The video list control on the offscreen platform over a real database of 200 contents
// with their files and thumbnails: both list styles, the search panel and the storage
// graph as pictures (clipshelf_*.png in the instance root), the layout, the storage
// graph's arithmetic, and deletes that keep rows and files together.
#include "clipshelf/ui/clipshelf_ctrl.h"
#include "platform/win/product_registry.h"
#include "shelf_fixture.h"

#include "foundation/content/content_service.h"
#include "platform/win/ini_profile.h"
#include "platform/win/kernel_objects.h"

#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QCheckBox>
#include <QHeaderView>
#include <QTabWidget>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pel::testkit::Sql;
using clipshelf::CClipShelfCtrl;

void SavePicture(QWidget* w, const char* name) {
  const QImage image = w->grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(QString::fromStdString(pel::testkit::RootPath(name))));
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) image.save(QString(copy) + "/" + name);
}

// The control with its message boxes recorded and answered OK.
std::vector<std::string>* g_messages = nullptr;

struct Control {
  std::vector<std::string> messages;
  std::vector<long> events;
  bool hooked = [this] {
    g_messages = &messages;
    clipshelf::MessageHook() = [](const std::string& text, int) {
      g_messages->push_back(text);
      return int(QMessageBox::Ok);
    };
    return true;
  }();
  CClipShelfCtrl ctrl;
  Control() {
    ctrl.messageBox = [this](const std::string& text, int) {
      messages.push_back(text);
      return int(QMessageBox::Ok);
    };
    ctrl.onNotify = [this](long code, VARIANT*, VARIANT*) { events.push_back(code); };
  }
};

void SelectIds(CClipShelfCtrl& c, std::vector<std::int32_t> ids) { c.List()->SelectIds(ids); }

TEST(ClipShelfCtrl, PicturesOfBothStylesTheSearchPanelAndTheGraph) {
  shelf::App();
  shelf::MakeShelf(200, true);
  Control c;
  c.ctrl.resize(800, 600);
  c.ctrl.show();
  c.ctrl.Init(0);
  c.ctrl.OnCategorySelected();
  CategoryFilter node;
  ASSERT_EQ(c.ctrl.Categories()->GetSelectedFilter(&node), S_OK);
  ASSERT_EQ(node.kind, CATEGORY_ALL) << node.name;
  ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 200) << (c.messages.empty() ? "" : c.messages.front());
  EXPECT_TRUE(c.messages.empty()) << c.messages.front();
  EXPECT_EQ(c.ctrl.TitleCombo()->itemText(0).toStdString(), kAllTitles);
  // Newest first after a category choice.
  EXPECT_EQ(c.ctrl.List()->AllContents().front().content_id, 1);
  EXPECT_TRUE(c.ctrl.Graph()->isVisible());

  c.ctrl.List()->SetViewStyle(0);
  SelectIds(c.ctrl, {1, 3});
  SavePicture(&c.ctrl, "clipshelf_details.png");
  c.ctrl.ToggleStyle();
  c.ctrl.List()->SetViewStyle(1);
  EXPECT_EQ(c.ctrl.List()->ViewStyle(), 1);
  SavePicture(&c.ctrl, "clipshelf_thumbnails.png");

  c.ctrl.Categories()->setCurrentIndex(1);
  SavePicture(c.ctrl.Categories(), "clipshelf_search.png");
  SavePicture(c.ctrl.Graph(), "clipshelf_storage_graph.png");
  // The storage graph counts the recorded (not imported) files of the slot's folder.
  std::int64_t expected = 0;
  for (int i = 1; i <= 200; ++i)
    if (i % 10 != 9) expected += std::int64_t{i % 7 + 1} << 30;
  EXPECT_EQ(c.ctrl.Graph()->Slots()[0].video, static_cast<std::uint64_t>(expected));
  EXPECT_TRUE(c.ctrl.Graph()->Slots()[0].enabled);
}

TEST(ClipShelfCtrl, LayoutFollowsTheSize) {
  shelf::App();
  shelf::MakeShelf(3, false);
  Control c;
  c.ctrl.show();
  const struct {
    int w, h;
    bool graph;
    int deleteX, listW, listH;
  } cases[] = {{800, 600, true, 695, 535, 540}, {800, 580, false, 695, 535, 520}, {200, 50, false, 315, -5, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
    c.ctrl.resize(k.w, k.h);
    QApplication::processEvents();
    EXPECT_EQ(c.ctrl.Graph()->isVisible(), k.graph);
    EXPECT_EQ(c.ctrl.Button(2011)->x(), k.deleteX);
    EXPECT_EQ(c.ctrl.Button(2010)->x(), k.deleteX - 105);
    EXPECT_EQ(c.ctrl.Button(2011)->y(), std::max(k.h, 60) - 25);
    EXPECT_EQ(c.ctrl.List()->width(), std::max(k.listW, 0));
  }
}

TEST(ClipShelfCtrl, StorageGraphTexts) {
  shelf::App();
  const struct {
    const char* what;
    std::uint64_t total, free;
    int recordsGb;
    const char* title;
    const char* usage;
  } cases[] = {
      {"room left", 250ull << 30, 120ull << 30, 30, "ビデオ合計:30.0 GB / 総保存容量:100 GB",
       "ビデオ使用量:30.0GB / 残り録画容量:70.0GB"},
      {"less free than capacity", 250ull << 30, 50ull << 30, 30, "ビデオ合計:30.0 GB / 総保存容量:100 GB",
       "ビデオ使用量:30.0GB / 残り録画容量:50.0GB"},
      {"over capacity", 250ull << 30, 50ull << 30, 120, "ビデオ合計:120.0 GB / 総保存容量:100 GB",
       "ビデオ使用量:120.0GB / 残り録画容量:0GB"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    shelf::MakeShelf(0, false);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, shelf::kVideoStorageKey, "00Capacity", 100), ERROR_SUCCESS);
    ASSERT_EQ(Sql("INSERT INTO content_data (content_id, content_title, import_form) VALUES (1, 'a', 3)"), "");
    ASSERT_EQ(Sql("INSERT INTO file_data (content_id, file_uri, file_size) VALUES (1, '" + shelf::VideoPath(1) + "', " +
                  std::to_string(std::uint64_t(k.recordsGb) << 30) + ")"),
              "");
    Control c;
    c.ctrl.Graph()->statFolder = [&k](const std::string&, std::uint64_t* t, std::uint64_t* f) {
      *t = k.total;
      *f = k.free;
      return true;
    };
    c.ctrl.Graph()->Refresh();
    const auto lines = c.ctrl.Graph()->Lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], k.title);
    EXPECT_EQ(lines[2], "(保存容量:100GB)");
    EXPECT_EQ(lines[3], k.usage);
    EXPECT_EQ(lines[4], "2.--ドライブ");
    EXPECT_EQ(lines[9], "ビデオ使用量:--GB / 残り録画容量:--GB");
    // The slot's folder is on a mount point (no drive letter here): named after the word.
    EXPECT_EQ(lines[1].rfind("1.ドライブ /", 0), 0u) << lines[1];
    c.ctrl.resize(800, 600);
    c.ctrl.show();
    SavePicture(c.ctrl.Graph(), (std::string("clipshelf_graph_") + std::to_string(&k - cases) + ".png").c_str());
    // The legend line ends inside the graph's frame.
    EXPECT_GT(c.ctrl.Graph()->LegendRight(), 0);
    EXPECT_LE(c.ctrl.Graph()->LegendRight(), c.ctrl.Graph()->width() - 3);
  }
}

// The search panel's check boxes show their whole texts in their places.
TEST(ClipShelfCtrl, SearchPanelTextsFitTheirPlaces) {
  shelf::App();
  shelf::MakeShelf(0, false);
  Control c;
  c.ctrl.resize(800, 600);
  c.ctrl.show();
  int boxes = 0;
  for (QCheckBox* box : c.ctrl.Search()->findChildren<QCheckBox*>()) {
    SCOPED_TRACE(box->text().toStdString());
    EXPECT_LE(clipshelf::CheckBoxTextWidth(box), box->width());
    ++boxes;
  }
  EXPECT_EQ(boxes, 11);
}

TEST(ClipShelfCtrl, ThreeDFrameShades) {
  const struct {
    DWORD face;
    QColor l1, l2, d1, d2;
  } cases[] = {{0xFFFFFF, QColor(255, 255, 255), QColor(255, 255, 255), QColor(170, 170, 170), QColor(85, 85, 85)},
               {0x000000, QColor(85, 85, 85), QColor(170, 170, 170), QColor(0, 0, 0), QColor(0, 0, 0)},
               {0xDDDDDD, QColor(232, 232, 232), QColor(243, 243, 243), QColor(148, 148, 148), QColor(75, 75, 75)}};
  for (const auto& k : cases) {
    const auto s = clipshelf::FrameShades(clipshelf::FromColorRef(k.face));
    EXPECT_EQ(s[0], k.l1) << k.face;
    EXPECT_EQ(s[1], k.l2) << k.face;
    EXPECT_EQ(s[2], k.d1) << k.face;
    EXPECT_EQ(s[3], k.d2) << k.face;
  }
}

// A delete the database refuses keeps every row and every file; one it takes removes the
// rows and then (after Yes) the files; contents being recorded stay.
TEST(ClipShelfCtrl, DeleteKeepsRowsAndFilesTogether) {
  shelf::App();
  const std::string db = pel::db::DatabasePath().string();
  const struct {
    const char* what;
    int answer;
    std::function<bool()> breakDb;  // false: the case cannot be made here
    bool rowsGo, filesGo;
    const char* message;
  } cases[] = {
      {"read-only database file", QMessageBox::Yes,
       [&db] {
         if (::geteuid() == 0) {
           // Root writes through file modes; the database's own read-only switch stands in.
           return Sql("CREATE TRIGGER read_only BEFORE DELETE ON content_data BEGIN SELECT RAISE(ABORT, "
                      "'attempt to write a readonly database'); END") == "";
         }
         return ::chmod(db.c_str(), 0444) == 0;
       },
       false, false, "削除できませんでした。"},
      {"the file rows refused", QMessageBox::Yes,
       [] {
         return Sql("CREATE TRIGGER refuse BEFORE DELETE ON file_data BEGIN SELECT RAISE(ABORT, 'no'); END") == "";
       },
       false, false, "削除できませんでした。"},
      {"yes", QMessageBox::Yes, [] { return true; }, true, true, "いくつかのファイルが削除できませんでした。"},
      {"no", QMessageBox::No, [] { return true; }, true, false, "いくつかのファイルが削除できませんでした。"},
      {"cancel", QMessageBox::Cancel, [] { return true; }, false, false, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    shelf::MakeShelf(4, true);
    ASSERT_EQ(Sql("UPDATE content_data SET status_flag = 2 WHERE content_id = 4"), "");
    Control c;
    c.ctrl.OnCategorySelected();
    ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 4);
    SelectIds(c.ctrl, {1, 2, 4});
    ASSERT_TRUE(k.breakDb());
    c.ctrl.DeleteSelected(k.answer);
    ::chmod(db.c_str(), 0644);
    const std::string left = Sql("SELECT group_concat(content_id) FROM (SELECT content_id FROM content_data ORDER BY 1)");
    const std::string files = Sql("SELECT count(*) FROM file_data WHERE content_id IN (1, 2)");
    EXPECT_EQ(left, k.rowsGo ? "3,4" : "1,2,3,4");
    EXPECT_EQ(files, k.rowsGo ? "0" : "2");
    for (int id : {1, 2}) {
      EXPECT_EQ(std::filesystem::exists(shelf::VideoPath(id)), !k.filesGo) << id;
      // Thumbnails go with their rows only.
      EXPECT_EQ(std::filesystem::exists(shelf::ThumbPath(id)), !k.rowsGo) << id;
    }
    EXPECT_TRUE(std::filesystem::exists(shelf::VideoPath(4)));
    if (k.message) {
      ASSERT_FALSE(c.messages.empty());
      EXPECT_EQ(c.messages.back(), k.message);
    } else {
      EXPECT_TRUE(c.messages.empty());
    }
    EXPECT_EQ(c.events.size(), k.rowsGo ? 1u : 0u);
    if (k.rowsGo) EXPECT_EQ(c.ctrl.List()->topLevelItemCount(), 2);
    Sql("DROP TRIGGER IF EXISTS read_only");
    Sql("DROP TRIGGER IF EXISTS refuse");
  }
}

TEST(ClipShelfCtrl, PlayCheckAndNotify) {
  shelf::App();
  shelf::MakeShelf(3, false);
  ASSERT_EQ(Sql("UPDATE content_data SET status_flag = 2, tuner = 1 WHERE content_id = 1"), "");
  ASSERT_EQ(Sql("UPDATE file_data SET file_format = 'MPEG2'"), "");
  Control c;
  c.ctrl.OnCategorySelected();
  const struct {
    long tuner;
    const char* format;
    HRESULT hr;
    const char* message;
  } cases[] = {{1, "MPEG2", S_OK, ""},
               {0, "MPEG2", E_FAIL, "他のウィンドウで録画中のため、再生できません。"},
               {1, "WMV", E_FAIL, "ビデオコーデックが MPEG2 でない場合は、追いかけ再生はできません。"}};
  for (const auto& k : cases) {
    c.ctrl.Init(k.tuner);
    ContentInfo ci;
    ci.content_id = 1;
    ci.status_flag = 2;
    ci.file_format = k.format;
    std::string message;
    EXPECT_EQ(c.ctrl.CheckPlayable(ci, &message), k.hr) << k.tuner << k.format;
    EXPECT_EQ(message, k.message);
  }
  // Two contents, the second without its file: nothing is fired.
  std::filesystem::remove(shelf::VideoPath(3));
  SelectIds(c.ctrl, {2, 3});
  EXPECT_EQ(c.ctrl.PlaySelected(true), E_FAIL);
  EXPECT_TRUE(c.events.empty());
  SelectIds(c.ctrl, {2});
  EXPECT_EQ(c.ctrl.PlaySelected(true), S_OK);
  EXPECT_EQ(c.events, std::vector<long>{1});
}

TEST(ClipShelfCtrl, ListStyleIsKeptAndTheNamedEventIsPerControl) {
  shelf::App();
  shelf::MakeShelf(1, false);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, pel::reg::kSettingKey, "ListStyle", 1),
            ERROR_SUCCESS);
  {
    auto a = std::make_unique<Control>();
    auto b = std::make_unique<Control>();
    EXPECT_TRUE(a->ctrl.ListStyle());
    ASSERT_NE(a->ctrl.NamedEvent(), nullptr);
    ASSERT_NE(b->ctrl.NamedEvent(), nullptr);
    EXPECT_NE(a->ctrl.NamedEvent(), b->ctrl.NamedEvent());
    HANDLE kept = b->ctrl.NamedEvent();
    a->ctrl.ToggleStyle();
    a.reset();
    EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_TIMEOUT) << "the other control's handle stays valid";
    EXPECT_FALSE(clipshelf::ReadListStyle()) << "the closed control wrote its toggled style";
  }
}

}  // namespace

namespace {

TEST(ClipShelfCtrl, DvdLimits) {
  auto f = [](int w, int h, int hz, int vk, int ak, const char* codec, int ch) {
    ContentFileInfo x;
    x.video_width = w;
    x.video_height = h;
    x.sample_frequency = hz;
    x.video_bitrate = vk;
    x.audio_bitrate = ak;
    x.codec_video = codec;
    x.channel_count = ch;
    return x;
  };
  const struct {
    ContentFileInfo file;
    bool ok;
  } cases[] = {{f(720, 480, 48000, 8000, 224, "MPEG2", 2), true},   {f(720, 480, 44100, 8000, 224, "MPEG2", 2), false},
               {f(640, 480, 48000, 8000, 224, "MPEG2", 2), false},  {f(352, 240, 48000, 1856, 224, "MPEG1", 2), true},
               {f(352, 240, 48000, 1857, 224, "MPEG1", 2), false},  {f(720, 480, 48000, 9900, 128, "MPEG2", 2), false},
               {f(720, 480, 48000, 4000, 256, "MPEG2", 1), false},  {f(720, 480, 48000, 4000, 128, "WMV3", 2), false},
               {f(720, 480, 48000, 9800, 280, "MPEG2", 2), true}};
  for (const auto& k : cases) EXPECT_EQ(clipshelf::PassesDvdLimits(k.file), k.ok) << &k - cases;
  EXPECT_EQ(clipshelf::OneLine("a\r\nb\nc\r"), "abc");
}

// The outside program is a real one: a script that keeps a copy of the project file it is
// started with.
TEST(ClipShelfCtrl, DvdExportWritesAPrivateProjectAndStartsTheProgram) {
  shelf::App();
  shelf::MakeShelf(3, false);
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = 'evil' || char(13) || char(10) || '[Global]' WHERE content_id = 2"), "");
  const std::string dir = pel::testkit::RootPath("dvdtool");
  std::filesystem::create_directories(dir);
  const std::string seen = dir + "/seen.ini";
  ASSERT_TRUE(pel::testkit::WriteFile(dir + "/DVDMF", "#!/bin/sh\ncp \"$1\" \"" + seen + ".part\" && mv \"" + seen +
                                                          ".part\" \"" + seen + "\"\n"));
  std::filesystem::permissions(dir + "/DVDMF", std::filesystem::perms::owner_all);
  Control c;
  c.ctrl.OnCategorySelected();
  c.ctrl.List()->SelectIds({1, 2});
  EXPECT_EQ(c.ctrl.ExportToDvd(), "") << "no installer key: nothing happens";
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE,
                                       "SOFTWARE\\Ulead Systems\\Ulead DVD MovieWriter\\4.0\\Installer", "Path", dir),
            ERROR_SUCCESS);
  const std::string project = c.ctrl.ExportToDvd();
  ASSERT_FALSE(project.empty());
  EXPECT_EQ(std::filesystem::path(project).parent_path(), pel::FolderPath(pel::Folder::Runtime));
  const auto perms = std::filesystem::status(project).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) QThread::msleep(10);
  const std::string text = pel::testkit::ReadFile(seen);
  // One section of each name; the title count is read as a reader of such files reads it.
  EXPECT_EQ(text.find("[CreateProject]"), text.rfind("[CreateProject]")) << text;
  EXPECT_EQ(GetPrivateProfileIntA("CreateProject", "TitleNumber", -1, seen.c_str()), 2) << text;
  EXPECT_EQ(GetPrivateProfileIntA("CreateProject", "OutputFormat", -1, seen.c_str()), 1) << text;
  EXPECT_EQ(GetPrivateProfileIntA("Global", "Action", -1, seen.c_str()), 1) << text;
  char label[64] = {};
  GetPrivateProfileStringA("Title1", "LabelName", "", label, sizeof label, seen.c_str());
  EXPECT_STREQ(label, "evil[Global]") << text;
  EXPECT_NE(text.find("LabelName=evil[Global]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VideoFileName=" + shelf::VideoPath(1) + "\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
  // A recording in the selection ends the command before anything is started.
  ASSERT_EQ(Sql("UPDATE content_data SET status_flag = 2 WHERE content_id = 3"), "");
  c.ctrl.OnCategorySelected();
  c.ctrl.List()->SelectIds({1, 3});
  EXPECT_EQ(c.ctrl.ExportToDvd(), "");
  EXPECT_EQ(c.messages.back(), "録画中のビデオファイルは、DVDへの書き出しが行えません。");
}

}  // namespace

namespace {

TEST(ClipShelfCtrl, ImportReadsEachFileOnce) {
  shelf::App();
  shelf::MakeShelf(0, false);
  const std::string mpg = pel::testkit::RootPath("import/holiday.mpg");
  std::filesystem::create_directories(pel::testkit::RootPath("import"));
  const auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=352x240:rate=30000/1001:duration=3", "-f", "lavfi", "-i",
                                           "sine=sample_rate=48000:duration=3", "-c:v", "mpeg2video", "-c:a", "mp2",
                                           "-b:a", "224k", "-ac", "2", "-f", "vob", mpg});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string junk = pel::testkit::RootPath("import/broken.mpg");
  ASSERT_TRUE(pel::testkit::WriteFile(junk, "not a video at all"));
  Control c;
  const struct {
    std::vector<std::string> paths;
    int added;
    const char* message;
  } cases[] = {
      {{mpg, junk}, 1, "いくつかのファイルのインポートに失敗しました．"},
      {{mpg}, 0, nullptr},  // already registered: nothing, silently
      {{junk, pel::testkit::RootPath("import/missing.mpg")}, 0, "選択したファイルはインポートできません．"},
  };
  for (const auto& k : cases) {
    c.messages.clear();
    EXPECT_EQ(c.ctrl.ImportPaths(k.paths), k.added);
    if (k.message) {
      ASSERT_EQ(c.messages.size(), 1u);
      EXPECT_EQ(c.messages[0], k.message);
    } else {
      EXPECT_TRUE(c.messages.empty());
    }
  }
  EXPECT_EQ(Sql("SELECT content_title || '|' || import_form FROM content_data"), "holiday|1");
  EXPECT_EQ(Sql("SELECT codec_video || ',' || codec_audio || ',' || video_width || ',' || sample_frequency || ',' || "
                "audio_bitrate || ',' || frame_rate || ',' || channel_count FROM file_data"),
            "MPEG2 Video,MPEG-1 Audio Layer-2,352,48000,224,29970,2");
}

}  // namespace

namespace {

// The real grabber's modules registered and content n's file made a 2-s video by ffmpeg;
// false (the test skips) when the build has no thumbshot.
bool PrepareRealGrabber(int videos) {
  const std::string program = std::string(PEL_BINARY_DIR) + "/thumbshot/thumbshot";
  if (!std::filesystem::exists(program)) return false;
  const std::filesystem::path build(PEL_BINARY_DIR);
  const auto reg = pel::testkit::RunProgram({(build / "tools/regsvr/regsvr").string(),
                                             (build / "muxlab/muxlab.so").string(),
                                             (build / "mpegcodec/filter/mpegcodec.so").string()});
  EXPECT_EQ(reg.exitCode, 0) << reg.err;
  for (int id = 1; id <= videos; ++id) {
    const auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc=size=320x240:rate=30:duration=2", "-c:v", "mpeg2video", "-f",
                                             "vob", shelf::VideoPath(id)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                                       (build / "thumbshot").string()),
            0);
  return true;
}

// The real grabber makes the pictures of an open thumbnail list: each row takes its
// picture as the worker reports the run, with no reload of the list. The test runs when
// the build has thumbshot.
TEST(ClipShelfCtrl, AThumbnailAppearsInTheOpenListOnceItsPictureIsMade) {
  shelf::App();
  shelf::MakeShelf(3, false);
  for (int id = 1; id <= 3; ++id) {
    std::filesystem::remove(shelf::ThumbPath(id));  // left by the tests before
    std::filesystem::remove(ThumbnailPath(static_cast<DWORD>(id)));
  }
  if (!PrepareRealGrabber(2)) GTEST_SKIP() << "thumbshot is not built in this tree";
  // Content 3's file is no video: its run fails and its row keeps the placeholder.
  Control c;
  c.ctrl.resize(800, 600);
  c.ctrl.show();
  c.ctrl.Init(0);
  if (c.ctrl.List()->ViewStyle() != 1) c.ctrl.ToggleStyle();
  ASSERT_EQ(c.ctrl.List()->ViewStyle(), 1);
  c.ctrl.OnCategorySelected();
  ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 3);
  // A bounded wait for two grabber runs; the list is not reloaded meanwhile.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(c.ctrl.List()->ShowsPicture(1) && c.ctrl.List()->ShowsPicture(2)) &&
         std::chrono::steady_clock::now() < limit) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  EXPECT_TRUE(std::filesystem::exists(ThumbnailPath(1)));
  EXPECT_TRUE(c.ctrl.List()->ShowsPicture(1));
  EXPECT_TRUE(c.ctrl.List()->ShowsPicture(2));
  EXPECT_FALSE(c.ctrl.List()->ShowsPicture(3));
  SavePicture(&c.ctrl, "clipshelf_thumbnails_made.png");
  pel::reg::WriteText(pel::reg::kInstallPath, "");
}

// A content's picture file that is there but damaged (cut short as a full disk leaves it)
// is made again when the list opens: the row shows the picture, not the placeholder.
TEST(ClipShelfCtrl, ADamagedPictureIsMadeAgainWhenTheListOpens) {
  shelf::App();
  shelf::MakeShelf(1, false);
  const std::string picture = ThumbnailPath(1);
  std::filesystem::create_directories(std::filesystem::path(picture).parent_path());
  std::string cut(54 + 320 * 240 * 3, '\0');
  cut.replace(0, 2, "BM");
  cut[10] = 54;
  cut[14] = 40;
  cut[18] = 0x40;  // 320
  cut[19] = 0x01;
  cut[22] = static_cast<char>(240);
  cut[26] = 1;
  cut[28] = 24;
  ASSERT_TRUE(pel::testkit::WriteFile(picture, cut.substr(0, 30000)));
  ASSERT_EQ(pel::testkit::Sql("UPDATE content_data SET thumbnail_uri = '" + picture + "' WHERE content_id = 1"), "");
  if (!PrepareRealGrabber(1)) GTEST_SKIP() << "thumbshot is not built in this tree";
  Control c;
  c.ctrl.resize(800, 600);
  c.ctrl.show();
  c.ctrl.Init(0);
  if (c.ctrl.List()->ViewStyle() != 1) c.ctrl.ToggleStyle();
  c.ctrl.OnCategorySelected();
  ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 1);
  // Until it is made again the row has the placeholder, not what of the file would load.
  EXPECT_FALSE(c.ctrl.List()->ShowsPicture(1));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(PictureFileIsWhole(picture) && c.ctrl.Thumbnails().IsFinished()) && std::chrono::steady_clock::now() < limit) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  QApplication::processEvents();
  EXPECT_EQ(std::filesystem::file_size(picture), 54u + 320 * 240 * 3) << "the whole picture of the grabber";
  EXPECT_TRUE(c.ctrl.List()->ShowsPicture(1));
  SavePicture(&c.ctrl, "clipshelf_damaged_picture_made.png");
  pel::reg::WriteText(pel::reg::kInstallPath, "");
}

}  // namespace

namespace {

// The recorder starts its own grabber when a recording ends, so the picture of a row may
// come after the list's own run for it made none: the open list shows it once it is there,
// with no reload. Here the list's run fails (no grabber in the install folder) and the
// picture is then written as the grabber writes it (a temporary file renamed into place).
TEST(ClipShelfCtrl, APictureWrittenByAnotherProgramAppearsInTheOpenList) {
  shelf::App();
  shelf::MakeShelf(1, false);
  std::filesystem::remove(ThumbnailPath(1));
  const std::string nowhere = pel::testkit::RootPath("no-grabber");
  std::filesystem::create_directories(nowhere);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath", nowhere), 0);
  Control c;
  c.ctrl.resize(800, 600);
  c.ctrl.show();
  c.ctrl.Init(0);
  if (c.ctrl.List()->ViewStyle() != 1) c.ctrl.ToggleStyle();
  c.ctrl.OnCategorySelected();
  ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 1);
  const auto spin = [&](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      QApplication::processEvents();
      QThread::msleep(5);
    }
    QApplication::processEvents();
    return done();
  };
  ASSERT_TRUE(spin([&] { return c.ctrl.Thumbnails().HasFailed(shelf::VideoPath(1)) && c.ctrl.Thumbnails().IsFinished(); }));
  ASSERT_FALSE(c.ctrl.List()->ShowsPicture(1));

  const std::string picture = ThumbnailPath(1);
  QImage img(320, 240, QImage::Format_RGB888);
  img.fill(QColor(40, 160, 90));
  ASSERT_TRUE(img.save(QString::fromStdString(picture + ".part"), "BMP"));
  std::filesystem::rename(picture + ".part", picture);
  EXPECT_TRUE(spin([&] { return c.ctrl.List()->ShowsPicture(1); })) << "the list still shows no picture of " << picture;
  SavePicture(&c.ctrl, "clipshelf_thumbnail_written_later.png");
  pel::reg::WriteText(pel::reg::kInstallPath, "");
}

}  // namespace

namespace {

// Another program holds the database for a while (a second process, sqlite3, in a write
// transaction): the delete waits for it without stopping the window thread, which goes
// on handling its timers, and then removes the rows.
TEST(ClipShelfCtrl, ADeleteWaitingForTheDatabaseKeepsTheWindowThreadRunning) {
  shelf::App();
  shelf::MakeShelf(3, true);
  Control c;
  c.ctrl.OnCategorySelected();
  ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 3);
  SelectIds(c.ctrl, {2});
  const std::string marker = pel::testkit::RootPath("held");
  std::filesystem::remove(marker);
  std::thread holder([&] {
    pel::testkit::RunProgram({"sqlite3", pel::db::DatabasePath().string(), "BEGIN IMMEDIATE;",
                              "DELETE FROM genre WHERE 0;", ".shell touch '" + marker + "'", ".shell sleep 2",
                              "COMMIT;"});
  });
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) QThread::msleep(10);
  ASSERT_TRUE(std::filesystem::exists(marker));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(0);
  c.ctrl.DeleteSelected(QMessageBox::No);
  const int ticksDuringTheDelete = ticks;
  timer.stop();
  holder.join();
  EXPECT_GT(ticksDuringTheDelete, 0) << "the window thread stood still";
  EXPECT_EQ(Sql("SELECT group_concat(content_id) FROM (SELECT content_id FROM content_data ORDER BY 1)"), "1,3");
  EXPECT_TRUE(c.messages.empty()) << c.messages.front();
  EXPECT_EQ(c.ctrl.List()->topLevelItemCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(shelf::VideoPath(2))) << "kept: the answer was No";
}

// The 形式 column shows the display format of the video codec, not the stored format.
TEST(ClipShelfCtrl, FormatColumnFollowsTheVideoCodec) {
  const struct {
    const char* codec;
    const char* shown;
  } cases[] = {{"MPEG2 Video", "MPEG2"},          {"MPEG1 Video", "MPEG1"},
               {"MPEG-4 Video", "MPEG-4 Video"},  {"Windows Media Video 9", "WMV9"},
               {"windows media video 7", "WMV7"}, {"DivX 5", "DivX"},
               {"Cinepak", "Cinepak"},            {"非圧縮", "非圧縮"},
               {"", ""}};
  for (const auto& k : cases) EXPECT_EQ(clipshelf::CodecDisplayFormat(k.codec), k.shown) << k.codec;
  // An imported AVI (stored "その他") in the list.
  shelf::App();
  shelf::MakeShelf(2, false);
  ASSERT_EQ(Sql("UPDATE file_data SET codec_video = 'MPEG-4 Video' WHERE content_id = 1"), "");
  ASSERT_EQ(Sql("UPDATE file_data SET codec_video = 'MPEG2 Video' WHERE content_id = 2"), "");
  ASSERT_EQ(Sql("UPDATE file_data SET file_format = 'その他'"), "");
  Control c;
  c.ctrl.OnCategorySelected();
  ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) {
    QTreeWidgetItem* item = c.ctrl.List()->topLevelItem(i);
    const int id = c.ctrl.List()->AllContents()[static_cast<size_t>(i)].content_id;
    EXPECT_EQ(item->text(6), id == 1 ? QStringLiteral("MPEG-4 Video") : QStringLiteral("MPEG2")) << id;
  }
}

}  // namespace

namespace {

// Thumbnail rows: the picture with the NEW badge on unplayed recordings and a frame when
// selected, the column texts in the top 30 pixels, the synopsis box filling the rest.
TEST(ClipShelfCtrl, ThumbnailRowsShowBadgeFrameTextBandAndSynopsisBox) {
  shelf::App();
  shelf::MakeShelf(3, true);
  // Content 3 is unplayed (play_times = id % 3); 1 and 2 were played.
  ASSERT_EQ(Sql("UPDATE content_data SET synopsis_short = '紹介文がここに入ります' WHERE content_id = 2"), "");
  Control c;
  c.ctrl.resize(800, 600);
  c.ctrl.show();
  c.ctrl.OnCategorySelected();
  c.ctrl.List()->SetViewStyle(1);
  SelectIds(c.ctrl, {2});
  QApplication::processEvents();
  const bool focused = c.ctrl.List()->hasFocus();
  const QImage image = c.ctrl.List()->viewport()->grab().toImage();
  image.save(QString::fromStdString(pel::testkit::RootPath("clipshelf_thumbnail_rows.png")));
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) image.save(QString(copy) + "/clipshelf_thumbnail_rows.png");
  const auto rowTop = [&](int id) {
    for (int i = 0; i < c.ctrl.List()->topLevelItemCount(); ++i)
      if (c.ctrl.List()->AllContents()[static_cast<size_t>(i)].content_id == id)
        return c.ctrl.List()->visualItemRect(c.ctrl.List()->topLevelItem(i)).top();
    return -1000;
  };
  const auto colour = [&](int x, int y) { return image.pixelColor(x, y); };
  const auto slot = [&](int i) { return clipshelf::FromColorRef(c.ctrl.List()->Colours()[static_cast<size_t>(i)]); };
  const auto red = [](QColor q) { return q.red() > 180 && q.green() < 100 && q.blue() < 100; };
  const int col1 = c.ctrl.List()->header()->sectionPosition(1);
  for (int id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    const int top = rowTop(id);
    ASSERT_GE(top, 0);
    // The badge's red at its middle, on the unplayed recording only.
    int reds = 0;
    for (int x = 85; x < 120; ++x)
      for (int y = top; y < top + 23; ++y) reds += red(colour(x, y)) ? 1 : 0;
    EXPECT_EQ(reds > 200, id == 3) << reds;
    // The synopsis box: its fill below the texts' band, the row fill in the band.
    const bool selected = id == 2;
    EXPECT_EQ(colour(col1 + 140, top + 80), slot(selected ? (focused ? 7 : 4) : 2));
    EXPECT_EQ(colour(col1 + 140, top + 3), slot(selected ? (focused ? 6 : 3) : 1));
    // The frame of the selected row's picture.
    if (selected) EXPECT_EQ(colour(3, top + 45), slot(focused ? 8 : 5));
  }
  // The title is written inside the band: some dark pixels there, none in the box's upper
  // part of a row without synopsis.
  int dark = 0;
  for (int x = col1 + 4; x < col1 + 140; ++x)
    for (int y = rowTop(1) + 2; y < rowTop(1) + 28; ++y)
      if (qGray(image.pixel(x, y)) < 140) ++dark;
  EXPECT_GT(dark, 20);
}

}  // namespace
