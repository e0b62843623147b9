// The property dialog on the offscreen platform with a real database and real files:
// stepping through the selection, pending edits, the detail rule, the file chooser's
// folder, a move onto an existing file (asked, nothing lost either way), the texts it
// shows, and a picture of it (property_dialog.png in the instance root).
#include "clipshelf/content_db.h"
#include "clipshelf/ui/property_dialog.h"
#include "platform/db/database.h"
#include "platform/win/paths.h"
#include "platform/win/win_time.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>

namespace fs = std::filesystem;
using pel::testkit::ReadFile;
using pel::testkit::Sql;
using pel::testkit::WriteFile;

namespace {

// argc, name and argv are static because QApplication keeps a reference to argc and the argv
// pointers for as long as it lives. The first call creates the application and later calls hand
// back the same one, since Qt allows one per process.
QApplication& App() {
  static int argc = 1;
  static char name[] = "property_dialog_test";
  static char* argv[] = {name, nullptr};
  // Lives to the end of the process: a QApplication destroyed among the static objects
  // at exit would outlive the platform it stands on.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Stands in for the list behind the dialog and records its calls in order. UpdateRow keeps the
// title and the mask only, so a test can compare them but not the rest of the content.
class FakeRows : public IClipListRows {
 public:
  void SelectContent(std::int32_t id) override { selected.push_back(id); }
  void UpdateRow(const ContentInfo& c, DWORD mask) override { updated.emplace_back(c.content_title, mask); }
  std::vector<std::int32_t> selected;
  std::vector<std::pair<std::string, DWORD>> updated;
};

// Each test starts from a rebuilt database, a rebuilt "videos" folder and three contents with real
// files, so tests may delete, move or shrink files freely.
class PropertyDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any widget is made, because Qt cannot construct a QWidget without an
    // application.
    App();
    ASSERT_FALSE(pel::InstanceRoot().empty()) << "run through ctest (scripts/test-root)";
    const std::string db = pel::db::DatabasePath().string();
    // The -wal and -shm files belong to the SQLite database beside them and go with it; a leftover
    // log must not meet a newly made database. Removing a file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
    ASSERT_TRUE(pel::db::EnsureDatabaseService());
    ASSERT_EQ(db_.Initialize(), S_OK);
    dir_ = pel::testkit::RootPath("videos");
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/other");
    ASSERT_EQ(Sql("INSERT INTO station_data (station_code, station_name, preset_number) VALUES (1, 'NHK総合', 1)"), "");
    ASSERT_EQ(Sql("INSERT INTO genre (genre_no, genre_name) VALUES (5, 'ドラマ')"), "");
    ASSERT_EQ(Sql("INSERT INTO sub_genre (subgenre_no, subgenre_name, genre_no) VALUES (50, '国内', 5), (51, '海外', 5)"), "");
    // The sizes are picked for the size text: 1536 / 1024 = 1.5 KByte, 1,610,612,736 / 1024³ = 1.5
    // GByte, and 1000 stays below 1024 and is shown in bytes. Content 1 has two files, and content
    // 3 differs by import_form 1.
    Add(1, "朝のニュース", "今朝", "短い説明", 2, {"news.mpg", "news_2.mpg"}, 1536);
    Add(2, "ドラマ", "", "", 2, {"drama.mpg"}, 1'610'612'736);
    Add(3, "取り込んだ映像", "", "", 1, {"imported.avi"}, 1000);
    // Read after the inserts, so that the maps Open hands to the dialog hold genre 5 with
    // sub-genres 50 and 51.
    ASSERT_EQ(db_.GetGenreSet(&genres_, &subgenres_), S_OK);
    std::list<ContentInfo> list;
    ASSERT_EQ(db_.GetContent(&list), S_OK);
    selection_.assign(list.begin(), list.end());
    // The stepping tests rely on the order 1, 2, 3, so it is fixed here and does not depend on the
    // order GetContent returns.
    std::sort(selection_.begin(), selection_.end(),
              [](const ContentInfo& a, const ContentInfo& b) { return a.content_id < b.content_id; });
    prompts_ = {};
    CPropertyDlg::Prompts p;
    // The three prompts replace windows that would wait for a user. They capture the fixture and
    // read answer_ and chosen_ when called, so a test can change both after SetUp. SetPrompts is
    // static, so each SetUp puts its own fixture's prompts in place of the last ones.
    p.message = [this](QWidget*, const std::string& text, bool) { messages_.push_back(text); };
    p.confirmReplace = [this](QWidget*, const std::vector<std::string>& paths) {
      asked_.push_back(paths);
      return answer_;
    };
    // Records the start path and extension as "start|ext" and returns chosen_; an empty string
    // stands for a cancelled chooser.
    p.chooseFile = [this](QWidget*, const std::string& start, const std::string& ext) {
      starts_.push_back(start + "|" + ext);
      return chosen_;
    };
    CPropertyDlg::SetPrompts(p);
  }

  // Writes one content row, then for each file a file_data row and a file on disk of the given
  // size. The texts go between SQL quotes as they are, so they must not contain an apostrophe.
  // Date, duration, station and genre are the same for every content added here.
  void Add(int id, const std::string& title, const std::string& subtitle, const std::string& shortText, int importForm,
           std::vector<std::string> files, std::int64_t bytes) {
    // The duration is stored as a time after 1899-12-30 00:00, the zero of OLE dates, so 01:30 on
    // that day means one and a half hours.
    ASSERT_EQ(Sql("INSERT INTO content_data (content_id, content_title, content_subtitle, synopsis_short, "
                  "created_date, duration, station_code, genre_no, subgenre_no, import_form, voice_multiple) VALUES (" +
                  std::to_string(id) + ", '" + title + "', '" + subtitle + "', '" + shortText +
                  "', '2026-12-19 07:05:09.000', '1899-12-30 01:30:00.000', 1, 5, 50, " + std::to_string(importForm) +
                  ", 3)"),
              "");
    int index = 1;
    // file_index counts from 1 in the order of the list, which later gives the ORDER BY in the
    // move test its meaning.
    for (const std::string& f : files) {
      ASSERT_EQ(Sql("INSERT INTO file_data (content_id, file_uri, file_index, file_format, codec_video, codec_audio, video_width, "
                    "video_height, video_bitrate, frame_rate, aspect_rate, audio_bitrate, sample_frequency, "
                    "sampling_rate, channel_count) VALUES (" +
                    std::to_string(id) + ", '" + P(f) + "', " + std::to_string(index++) +
                    ", 'MPEG2-PS', 'MPEG-2', 'MPEG-1 L2', 720, 480, 6500, 29970, 0, 224, 48000, 16, 2)"),
                "");
      // resize_file needs an existing file, so one byte is written first and the file is then
      // stretched to its size.
      ASSERT_TRUE(WriteFile(P(f), "v"));
      fs::resize_file(P(f), static_cast<std::uintmax_t>(bytes));  // sparse
    }
  }

  std::string P(const std::string& rel) { return dir_ + "/" + rel; }
  // Finds a control by its object name, which is its number as text. A wrong number or a wrong
  // widget type gives null, and the failure names the id.
  template <class T>
  T* Child(QWidget& w, const char* id) {
    T* c = w.findChild<T*>(id);
    EXPECT_NE(c, nullptr) << id;
    return c;
  }
  std::string Text(QWidget& w, const char* id) { return Child<QLineEdit>(w, id)->text().toStdString(); }

  // firstId is a content_id, not a position in the selection. The dialog receives pointers to the
  // fixture's database, rows and selection, so it must be gone before the fixture is.
  std::unique_ptr<CPropertyDlg> Open(std::int32_t firstId) {
    return std::make_unique<CPropertyDlg>(nullptr, &db_, &rows_, &selection_, firstId, genres_, subgenres_, dir_);
  }

  CContentDB db_;
  std::string dir_;
  GenreMap genres_;
  SubgenreMap subgenres_;
  std::vector<ContentInfo> selection_;
  FakeRows rows_;
  CPropertyDlg::Prompts prompts_;
  std::vector<std::string> messages_, starts_;
  std::vector<std::vector<std::string>> asked_;
  bool answer_ = true;
  std::string chosen_;
};

TEST_F(PropertyDialog, ShowsTheContentsTextsAndAPicture) {
  auto dlg = Open(1);
  struct Field {
    const char* id;
    const char* text;
  };
  // The expected texts come from the values in Add: 6500 gives 6.5Mbps, 29970 gives 29.97fps,
  // aspect_rate 0 gives 4:3, and two channels give Stereo.
  for (const Field& f : {Field{"255", "朝のニュース"}, Field{"259", "1: NHK総合"}, Field{"260", "2026/12/19(土) 07:05:09"},
                         Field{"262", "1時間30分"}, Field{"269", "2"}, Field{"263", "1.500 KByte"},
                         Field{"265", "主・副"}, Field{"266", "MPEG-2, 720x480, 6.5Mbps, 29.97fps, 4:3"},
                         Field{"267", "MPEG-1 L2, 224Kbps, 48KHz, 16bit, Stereo"}}) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(Text(*dlg, f.id), f.text);
  }
  // The one detail box shows subtitle and short synopsis joined by a space.
  EXPECT_EQ(Child<QPlainTextEdit>(*dlg, "256")->toPlainText().toStdString(), "今朝 短い説明");
  EXPECT_EQ(Child<QComboBox>(*dlg, "257")->currentText().toStdString(), "ドラマ");
  EXPECT_EQ(Child<QComboBox>(*dlg, "258")->currentText().toStdString(), "国内");
  EXPECT_EQ(Child<QComboBox>(*dlg, "278")->count(), 2);
  EXPECT_FALSE(Child<QPushButton>(*dlg, "3")->isEnabled());
  // Opening alone already selects the content in the list, once.
  EXPECT_EQ(rows_.selected, std::vector<std::int32_t>{1});
  dlg->show();
  App().processEvents();
  const QImage image = dlg->grab().toImage();
  const std::string png = pel::testkit::RootPath("property_dialog.png");
  ASSERT_TRUE(image.save(QString::fromStdString(png)));
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) image.save(QString(copy) + "/property_dialog.png");
  // Something was drawn: more than the background colour.
  int colours = 0;
  // The corner pixel is taken as the background. Every seventh pixel in both directions is
  // compared with it, which is enough to tell a drawn dialog from an empty one.
  QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) colours += image.pixel(x, y) != first;
  EXPECT_GT(colours, 100);

  // The second file of the content; a large file; an imported content.
  Child<QComboBox>(*dlg, "278")->setCurrentIndex(1);
  EXPECT_EQ(Text(*dlg, "263"), "1.500 KByte");
  dlg->Next();
  EXPECT_EQ(Text(*dlg, "263"), "1.500 GByte");
  dlg->Next();
  // Content 3 has station_code 1 in its row like the others; it is import_form 1 that makes the
  // station show as "-".
  EXPECT_EQ(Text(*dlg, "259"), "-");
  EXPECT_EQ(Text(*dlg, "263"), "1000 Byte");
  fs::remove(P("imported.avi"));
  // Next wraps from the last content to the first and Previous returns to content 3, which makes
  // the dialog look at the file again. A missing file shows "--" rather than its earlier size.
  dlg->Next();
  dlg->Previous();
  EXPECT_EQ(Text(*dlg, "263"), "--");
}

TEST_F(PropertyDialog, StepsRoundTheSelectionAndKeepsPendingEdits) {
  auto dlg = Open(2);
  EXPECT_EQ(Text(*dlg, "255"), "ドラマ");
  // Starting at content 2, Next gives 3, wraps to 1 and comes back to 2.
  for (const char* title : {"取り込んだ映像", "朝のニュース", "ドラマ"}) {
    dlg->Next();
    EXPECT_EQ(Text(*dlg, "255"), title);
  }
  dlg->Previous();
  EXPECT_EQ(Text(*dlg, "255"), "朝のニュース");
  dlg->Previous();
  EXPECT_EQ(Text(*dlg, "255"), "取り込んだ映像") << "from the first to the last";
  Child<QLineEdit>(*dlg, "255")->setText("編集した題");
  EXPECT_TRUE(Child<QPushButton>(*dlg, "3")->isEnabled());
  // Leaving the content and returning must show the edit, while the row in the database still has
  // the old title until ApplyEdits.
  dlg->Next();
  dlg->Previous();
  EXPECT_EQ(Text(*dlg, "255"), "編集した題");
  EXPECT_EQ(Sql("SELECT content_title FROM content_data WHERE content_id = 3"), "取り込んだ映像") << "not written yet";
  ASSERT_EQ(dlg->PendingEdits().size(), 1u);
  dlg->ApplyEdits();
  EXPECT_TRUE(dlg->PendingEdits().empty());
  EXPECT_EQ(Sql("SELECT content_title FROM content_data WHERE content_id = 3"), "編集した題");
  // Only the title changed, so only bit 0x1 is set, and the list row below is updated with the
  // same mask.
  EXPECT_EQ(dlg->ResultFlags(), 0x1u);
  EXPECT_FALSE(Child<QPushButton>(*dlg, "3")->isEnabled());
  ASSERT_EQ(rows_.updated.size(), 1u);
  EXPECT_EQ(rows_.updated[0], (std::pair<std::string, DWORD>{"編集した題", 0x1}));
}

TEST_F(PropertyDialog, DetailAndGenreEdits) {
  auto dlg = Open(1);
  Child<QPlainTextEdit>(*dlg, "256")->setPlainText("新しい番組詳細");
  auto* genre = Child<QComboBox>(*dlg, "257");
  // Genre 5 is what content 1 already has, so the row changes only in its sub-genre, from 50 to
  // 51.
  genre->setCurrentIndex(genre->findData(5));
  auto* sub = Child<QComboBox>(*dlg, "258");
  sub->setCurrentIndex(sub->findData(51));
  dlg->accept();
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  // quote() turns an empty text into two apostrophes but NULL into the word NULL, so the four
  // apostrophes prove that subtitle and short synopsis are both empty texts. The edited detail has
  // gone whole into synopsis_long.
  EXPECT_EQ(Sql("SELECT quote(content_subtitle) || quote(synopsis_short) || synopsis_long || subgenre_no FROM "
                "content_data WHERE content_id = 1"),
            "''''新しい番組詳細51");
  // The title was not touched, so bit 0x1 stays clear in 0xF2.
  EXPECT_EQ(dlg->ResultFlags(), 0xF2u);
}

TEST_F(PropertyDialog, MoveOntoAnExistingNameAsksAndLosesNothingEitherWay) {
  ASSERT_TRUE(WriteFile(P("other/drama.mpg"), "another recording"));
  // The file in the way belongs to a content of its own, so the test can also see what becomes of
  // that content's row.
  ASSERT_EQ(Sql("INSERT INTO content_data (content_id, content_title, genre_no, subgenre_no, import_form) VALUES "
                "(9, 'もう一つ', 5, 50, 2)"),
            "");
  ASSERT_EQ(Sql("INSERT INTO file_data (content_id, file_uri, file_format, codec_video, codec_audio) VALUES (9, '" +
                P("other/drama.mpg") + "', 'f', 'v', 'a')"),
            "");
  // Cut from 1.5 GByte to 100 bytes so that the whole file can be read into memory and compared.
  fs::resize_file(P("drama.mpg"), 100);
  const std::string original = ReadFile(P("drama.mpg"));
  // Cancel has to come first: it leaves files and rows as they were, so the second round starts
  // from the same state. After OK, drama.mpg is no longer at its old place.
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    answer_ = answer;
    asked_.clear();
    messages_.clear();
    auto dlg = Open(2);
    chosen_ = P("other/drama.mpg");
    // MoveFile only notes the new path as a pending edit and shows it in the file box. The
    // question and the move itself wait for accept.
    dlg->MoveFile();
    EXPECT_EQ(Child<QComboBox>(*dlg, "278")->currentText().toStdString(), chosen_);
    EXPECT_EQ(dlg->InitialFolder(), P("other"));
    // The chooser is offered the current path without its extension, and the extension separately.
    EXPECT_EQ(starts_.back(), P("drama") + "|mpg");
    dlg->accept();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], std::vector<std::string>{P("other/drama.mpg")});
    if (!answer) {
      EXPECT_NE(dlg->result(), QDialog::Accepted) << "the dialog stays open with its edit";
      EXPECT_EQ(dlg->PendingEdits().size(), 1u);
      EXPECT_EQ(ReadFile(P("drama.mpg")), original);
      EXPECT_EQ(ReadFile(P("other/drama.mpg")), "another recording");
      EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data WHERE content_id = 9"), "1");
      EXPECT_EQ(messages_, std::vector<std::string>{"設定が変更出来ませんでした。"});
    } else {
      EXPECT_EQ(dlg->result(), QDialog::Accepted);
      EXPECT_EQ(ReadFile(P("other/drama.mpg")), original);
      EXPECT_FALSE(fs::exists(P("drama.mpg")));
      // The row of content 2 follows its file to the new path, and content 9, whose file was
      // replaced, is gone from the database.
      EXPECT_EQ(Sql("SELECT file_uri FROM file_data WHERE content_id = 2"), P("other/drama.mpg"));
      EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data WHERE content_id = 9"), "0");
      EXPECT_EQ(dlg->ResultFlags() & 0x30, 0x30u);
    }
  }
}

TEST_F(PropertyDialog, TheSecondChooserStartsWhereTheFirstEnded) {
  auto dlg = Open(1);
  chosen_ = P("other/n1.mpg");
  dlg->MoveFile();
  Child<QComboBox>(*dlg, "278")->setCurrentIndex(1);
  chosen_.clear();  // cancelled: nothing changes
  dlg->MoveFile();
  ASSERT_EQ(starts_.size(), 2u);
  // The suggestion joins the folder of the first choice with the name of the file now selected,
  // though news_2.mpg itself lies one folder higher.
  EXPECT_EQ(starts_[1], P("other/news_2") + "|mpg");
  EXPECT_EQ(Child<QComboBox>(*dlg, "278")->itemText(1).toStdString(), P("news_2.mpg"));
  // A file that is not there cannot be moved.
  fs::remove(P("news_2.mpg"));
  dlg->MoveFile();
  EXPECT_EQ(messages_.back(), "ビデオファイルが存在しないため、移動は行えません。");
  // Only the first file moves; both pairs are kept, the second unchanged.
  dlg->ApplyEdits();
  EXPECT_EQ(Sql("SELECT file_uri FROM file_data WHERE content_id = 1 ORDER BY file_index"),
            P("other/n1.mpg") + "|" + P("news_2.mpg"));
}

TEST(ReplaceDialog, ListsThePaths) {
  App();
  CReplaceDialog d(nullptr, {"/a/b.mpg", "/c/d.mpg"});
  // Every path ends with a line break, the last one too. The text widget gives the breaks back as
  // \n, whereas PathsText itself produces \r\n, as the next check shows.
  EXPECT_EQ(d.findChild<QPlainTextEdit*>("286")->toPlainText().toStdString(), "/a/b.mpg\n/c/d.mpg\n");
  EXPECT_EQ(CReplaceDialog::PathsText({"/a/b.mpg", "/c/d.mpg"}), "/a/b.mpg\r\n/c/d.mpg\r\n");
}

}  // namespace
