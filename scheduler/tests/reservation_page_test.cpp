// The settings sheet and its reservation page on a real scheduler with a fixed clock,
// under the offscreen platform: the form's checks, the conflict marks, the list, the
// table line a booking writes (against the automation method Add), and a picture.
#include "platform/win/product_registry.h"
#include "scheduler/reservation_table.h"
#include "scheduler/scheduler_db.h"
#include "scheduler/task_scheduler.h"
#include "scheduler/ui/list_marks.h"
#include "scheduler/ui/reservation_sheet.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

Time At(int y, int mo, int d, int h, int mi, int s = 0) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi, s)); }

// 2026-12-16 is a Wednesday.
const Time kNow = At(2026, 12, 16, 10, 0);

std::vector<CStationRecord> Stations() {
  return {CStationRecord(kInputKindTV, 1, 1, "ＮＨＫ総合", "", 0), CStationRecord(kInputKindTV, 4, 4, "日本テレビ", "", 0),
          CStationRecord(kInputKindCATV, 5, 13, "ケーブル", "", 0), CStationRecord(kInputKindFM, 6, 805, "FM東京", "", 0)};
}

fs::path NewDir() {
  static int n = 0;
  const fs::path d = pel::testkit::RootPath("page" + std::to_string(++n));
  fs::create_directories(d);
  return d;
}

class NullHost final : public ISchedulerHost {
 public:
  void FireUpdate(UINT) override {}
};

struct Fixture {
  explicit Fixture(int tuners = 2) : dir(NewDir()) {
    SchedulerConfig c;
    c.tuners = tuners;
    c.schedulePath = dir / "schedule.tbl";
    c.retrievedPath = dir / "retrieved.tbl";
    scheduler = std::make_unique<CScheduler>(c, host, [this] { return now; });
  }
  ReservationPtr Add(const std::string& title, Time start, Time stop, int kind = RK_Manual, int tuner = 0,
                     std::uint32_t mask = 0) {
    auto r = std::make_shared<CReservation>(title, "", start, stop, mask, 1, 0x20001, 0, 1, tuner, 0, kind, 0, now);
    std::lock_guard lock(scheduler->Lock());
    EXPECT_TRUE(scheduler->InsertReservation(r));
    return r;
  }
  fs::path dir;
  NullHost host;
  Time now = kNow;
  std::unique_ptr<CScheduler> scheduler;
};

void SetForm(ReservationPage& p, const char* title, QDate date, QTime start, QTime stop, int channel, int repeat) {
  p.TitleEdit()->setText(QString::fromUtf8(title));
  p.DateEdit()->setDate(date);
  p.StartEdit()->setTime(start);
  p.StopEdit()->setTime(stop);
  p.ChannelCombo()->setCurrentIndex(channel);
  p.RepeatCombo()->setCurrentIndex(repeat);
}

TEST(ReservationPage, FormChecksAndWhatRegisters) {
  struct Case {
    const char* name;
    QTime start, stop;
    int channel, repeat;
    const char* message;  // null: registers
    Time wantStart, wantStop;
    std::uint32_t wantMask;
    int wantQuality;
  };
  const QDate today(2026, 12, 16);
  const Case cases[] = {
      {"over midnight", QTime(23, 0), QTime(1, 0), 0, 0, nullptr, At(2026, 12, 16, 23, 0), At(2026, 12, 17, 1, 0), 0, 0},
      {"started already", QTime(9, 0), QTime(11, 0), 0, 0, nullptr, kNow, At(2026, 12, 16, 11, 0), 0, 0},
      {"stop passed", QTime(8, 0), QTime(9, 0), 0, 0, "すでに録画終了時刻を過ぎているため、登録できません。", 0, 0, 0, 0},
      {"twelve hours", QTime(11, 0), QTime(23, 0), 0, 0, nullptr, At(2026, 12, 16, 11, 0), At(2026, 12, 16, 23, 0), 0, 0},
      {"longer", QTime(11, 0), QTime(23, 1), 0, 0,
       "12時間以上連続して録画を行うことはできません。\n予約を分割してください。", 0, 0, 0, 0},
      {"weekly on a Wednesday", QTime(20, 0), QTime(21, 0), 1, 1, nullptr, At(2026, 12, 16, 20, 0),
       At(2026, 12, 16, 21, 0), 4, 0},
      {"weekdays", QTime(20, 0), QTime(21, 0), 1, 3, nullptr, At(2026, 12, 16, 20, 0), At(2026, 12, 16, 21, 0), 31, 0},
      {"no channel", QTime(20, 0), QTime(21, 0), -1, 0, "チャンネルが設定されていません。", 0, 0, 0, 0},
      {"radio", QTime(20, 0), QTime(21, 0), 3, 0, nullptr, At(2026, 12, 16, 20, 0), At(2026, 12, 16, 21, 0), 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ReservationPage page(*f.scheduler, Stations());
    QStringList warnings;
    page.SetDialogs({[&](const QString& t) { warnings << t; }, {}});
    SetForm(page, "ニュース", today, c.start, c.stop, c.channel, c.repeat);
    page.Register();
    std::lock_guard lock(f.scheduler->Lock());
    if (c.message) {
      EXPECT_EQ(warnings, QStringList{QString::fromUtf8(c.message)});
      EXPECT_EQ(f.scheduler->CountManual(), 0);
      continue;
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('|').toStdString();
    ASSERT_EQ(f.scheduler->CountManual(), 1);
    ReservationPtr r = f.scheduler->GetManualAt(0);
    EXPECT_EQ(r->start, c.wantStart);
    EXPECT_EQ(r->stop, c.wantStop);
    EXPECT_EQ(r->daysMask, c.wantMask);
    EXPECT_EQ(r->GetQuality(), c.wantQuality);
    EXPECT_EQ(r->kind, RK_Manual);
    EXPECT_EQ(r->channelWord, ChannelWordOf(Stations()[static_cast<size_t>(c.channel)]));
    EXPECT_EQ(page.List()->topLevelItemCount(), 1);
  }
}

// A typed title is kept as the table file holds it: at most 259 CP932 bytes cut between
// characters, and characters CP932 cannot hold in a form that a restart reads back.
TEST(ReservationPage, TitlesAreKeptAsTheTableReadsThemBack) {
  struct Case {
    const char* what;
    QString typed;
    std::string kept;
  };
  const QString longTitle = QString(130, QChar(0x756A));  // 130 x "番": 260 CP932 bytes, 390 UTF-8 bytes
  const Case cases[] = {
      {"a long Japanese title", longTitle, QString(129, QChar(0x756A)).toStdString()},
      {"accented letters", QStringLiteral("Pokémon特集"), "Pokemon特集"},
      {"a character beyond CP932", QStringLiteral("🎬映画"), "?映画"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    {
      ReservationPage page(*f.scheduler, Stations());
      page.SetDialogs({[](const QString& t) { ADD_FAILURE() << t.toStdString(); }, {}});
      SetForm(page, "", QDate(2026, 12, 16), QTime(20, 0), QTime(21, 0), 0, 0);
      page.TitleEdit()->setText(c.typed);
      page.Register();
      std::lock_guard lock(f.scheduler->Lock());
      ASSERT_EQ(f.scheduler->CountManual(), 1);
      EXPECT_EQ(f.scheduler->GetManualAt(0)->title, c.kept);
      ASSERT_TRUE(f.scheduler->SaveTables());
    }
    CScheduler again(f.scheduler->Config(), f.host, [] { return kNow; });
    ASSERT_TRUE(again.LoadTables());
    std::lock_guard lock(again.Lock());
    ASSERT_EQ(again.CountManual(), 1);
    EXPECT_EQ(again.GetManualAt(0)->title, c.kept) << "the same after a restart";
  }
}

TEST(ReservationPage, RadioStationSetsGenreAndQualityColumn) {
  Fixture f;
  ReservationPage page(*f.scheduler, Stations());
  SetForm(page, "音楽", QDate(2026, 12, 16), QTime(20, 0), QTime(21, 0), 3, 0);
  EXPECT_EQ(page.GenreCombo()->currentText(), QStringLiteral("FM"));
  page.QualityCombo()->setCurrentIndex(2);
  ASSERT_TRUE(page.Register());
  EXPECT_EQ(page.List()->topLevelItem(0)->text(7), QStringLiteral("FM"));
  page.ChannelCombo()->setCurrentIndex(0);
  EXPECT_EQ(page.GenreCombo()->currentText(), QStringLiteral("未設定"));
}

TEST(ReservationPage, ConflictMarksFollowTheSelection) {
  Fixture f;
  auto a = f.Add("A", At(2026, 12, 16, 20, 0), At(2026, 12, 16, 22, 0), RK_Manual, 0);
  auto b = f.Add("B", At(2026, 12, 16, 19, 30), At(2026, 12, 16, 20, 30), RK_ManualHigh, 0);
  auto c = f.Add("C", At(2026, 12, 16, 21, 30), At(2026, 12, 16, 23, 0), RK_Manual, 1);
  auto d = f.Add("D", At(2026, 12, 17, 9, 0), At(2026, 12, 17, 10, 0), RK_Manual, 0);
  ReservationPage page(*f.scheduler, Stations());
  auto rowOf = [&](const ReservationPtr& r) {
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i)
      if (page.RowReservation(i) == r) return i;
    return -1;
  };
  page.List()->setCurrentItem(page.List()->topLevelItem(rowOf(a)));
  // A is overridden by the higher B (mark 1); B and C have nothing above them (mark 2).
  EXPECT_EQ(page.ConflictMark(rowOf(a)), 1);
  EXPECT_EQ(page.ConflictMark(rowOf(b)), 2);
  EXPECT_EQ(page.ConflictMark(rowOf(c)), 2);
  EXPECT_EQ(page.ConflictMark(rowOf(d)), 0);
  // The marks are the list's pictures.
  auto picture = [&](const ReservationPtr& r, int column) {
    return page.List()->topLevelItem(rowOf(r))->icon(column).pixmap(QSize(20, 16)).toImage();
  };
  EXPECT_EQ(picture(a, 0), ReservationListMark(1).toImage());
  EXPECT_EQ(picture(b, 0), ReservationListMark(2).toImage());
  EXPECT_TRUE(page.List()->topLevelItem(rowOf(d))->icon(0).isNull());
  page.List()->setCurrentItem(page.List()->topLevelItem(rowOf(d)));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(page.ConflictMark(i), 0) << i;
  EXPECT_EQ(page.TitleEdit()->text(), QStringLiteral("D"));
}

std::vector<std::string> Titles(ReservationPage& page) {
  std::vector<std::string> out;
  for (int i = 0; i < page.List()->topLevelItemCount(); ++i) out.push_back(page.RowReservation(i)->title);
  return out;
}

void ClickHeader(QTreeWidget* list, int column) {
  QHeaderView* h = list->header();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                    QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
}

TEST(ReservationPage, SortingByTheConflictMarksAndAfterEveryRefresh) {
  Fixture f;
  // In the scheduler's order: B (high), A, C, D. Selecting A marks A 1 (B outranks it),
  // B and C 2, D nothing.
  auto a = f.Add("A", At(2026, 12, 16, 20, 0), At(2026, 12, 16, 22, 0), RK_Manual, 0);
  f.Add("B", At(2026, 12, 16, 19, 30), At(2026, 12, 16, 20, 30), RK_ManualHigh, 0);
  f.Add("C", At(2026, 12, 16, 21, 30), At(2026, 12, 16, 23, 0), RK_Manual, 1);
  f.Add("D", At(2026, 12, 17, 9, 0), At(2026, 12, 17, 10, 0), RK_Manual, 0);
  {
    ReservationPage page(*f.scheduler, Stations());
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(ReservationPage::SortColumn(), 3);
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"B", "A", "C", "D"})) << "by date and time at first";
    for (int i = 0; i < 4; ++i)
      if (page.RowReservation(i) == a) page.List()->setCurrentItem(page.List()->topLevelItem(i));
    ClickHeader(page.List(), 0);
    EXPECT_EQ(ReservationPage::SortColumn(), 0);
    // The larger mark first: the two that keep their tuner, then the one overridden.
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"B", "C", "A", "D"}));
    std::vector<int> marks;
    for (int i = 0; i < 4; ++i) marks.push_back(page.ConflictMark(i));
    EXPECT_EQ(marks, (std::vector<int>{2, 2, 1, 0}));
    EXPECT_EQ(page.RowReservation(page.List()->indexOfTopLevelItem(page.List()->currentItem())), a);

    // A booking refreshes the list: A stays selected and the order by marks holds.
    SetForm(page, "E", QDate(2026, 12, 16), QTime(12, 0), QTime(13, 0), 0, 0);
    ASSERT_TRUE(page.Register());
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"B", "C", "A", "E", "D"}));
    EXPECT_EQ(page.RowReservation(page.List()->indexOfTopLevelItem(page.List()->currentItem())), a);

    // The title column, then a refresh: still by title.
    ClickHeader(page.List(), 6);
    page.Refresh();
    EXPECT_EQ(Titles(page), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  }
  // The next opening of the page sorts by the column clicked last.
  ReservationPage again(*f.scheduler, Stations());
  EXPECT_EQ(ReservationPage::SortColumn(), 6);
  EXPECT_EQ(Titles(again), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  again.ClickHeader(3);
}

TEST(ReservationPage, RepetitionMarksArePictures) {
  Fixture f;
  const std::pair<std::uint32_t, int> masks[] = {{0, 0}, {15, 5}, {31, 6}, {63, 7}, {127, 8}, {4, 4}, {96, 4}};
  int hour = 11;
  for (const auto& [mask, image] : masks) {
    f.Add("m" + std::to_string(mask), At(2026, 12, 16, hour, 0), At(2026, 12, 16, hour, 30), RK_Manual, 0, mask);
    ++hour;
  }
  ReservationPage page(*f.scheduler, Stations());
  for (int i = 0; i < page.List()->topLevelItemCount(); ++i) {
    const ReservationPtr r = page.RowReservation(i);
    int want = -1;
    for (const auto& [mask, image] : masks)
      if (mask == r->daysMask) want = image;
    SCOPED_TRACE(r->title);
    EXPECT_EQ(page.List()->topLevelItem(i)->icon(2).pixmap(QSize(20, 16)).toImage(), ReservationListMark(want).toImage());
  }
}

TEST(ListMarks, EachPictureIsItsOwnAndOfTheStripsSize) {
  struct Case {
    const char* name;
    std::vector<QImage> pictures;
    QSize size;
  };
  std::vector<QImage> strip, results, tray;
  for (int i : {0, 1, 2, 4, 5, 6, 7, 8}) strip.push_back(ReservationListMark(i).toImage());
  for (int i : {0, 1, 2}) results.push_back(ResultListMark(i).toImage());
  for (int s : {0, 2, 3}) tray.push_back(TrayStateIcon(s).pixmap(QSize(16, 16)).toImage());
  const Case cases[] = {{"reservation list", strip, QSize(20, 16)},
                        {"keyword results", results, QSize(16, 16)},
                        {"tray", tray, QSize(16, 16)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      EXPECT_EQ(c.pictures[i].size(), c.size) << i;
      for (size_t j = 0; j < i; ++j) EXPECT_NE(c.pictures[i], c.pictures[j]) << i << " " << j;
    }
  }
  // Blank is blank; the same index gives the same pixels again; states 0 and 1 share one.
  QImage blank(20, 16, strip[0].format());
  blank.fill(Qt::transparent);
  EXPECT_EQ(strip[0], blank);
  EXPECT_EQ(ReservationListMark(1).toImage(), strip[1]);
  EXPECT_EQ(TrayStateIcon(1).pixmap(QSize(16, 16)).toImage(), tray[0]);
  // A picture of them all, to look at.
  QImage sheet(8 * 24, 3 * 20, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter g(&sheet);
  for (size_t i = 0; i < strip.size(); ++i) g.drawImage(QPoint(int(i) * 24 + 2, 2), strip[i]);
  for (size_t i = 0; i < results.size(); ++i) g.drawImage(QPoint(int(i) * 24 + 2, 22), results[i]);
  for (size_t i = 0; i < tray.size(); ++i) g.drawImage(QPoint(int(i) * 24 + 2, 42), tray[i]);
  g.end();
  EXPECT_TRUE(sheet.scaled(sheet.size() * 4).save(
      QString::fromStdString((fs::path(PEL_BINARY_DIR) / "scheduler" / "list_marks.png").string())));
}

TEST(ReservationPage, AClickOpensThePriorityComboOnlyOnTheRowAlreadySelected) {
  Fixture f;
  f.Add("A", At(2026, 12, 16, 20, 0), At(2026, 12, 16, 21, 0));
  f.Add("B", At(2026, 12, 16, 22, 0), At(2026, 12, 16, 23, 0));
  ReservationPage page(*f.scheduler, Stations());
  page.resize(900, 600);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTreeWidget* list = page.List();
  auto cell = [&](int row, int column) {
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    return QPoint(list->header()->sectionViewportPosition(column) + 10, r.center().y());
  };
  auto combo = [&] { return list->viewport()->findChild<QComboBox*>(); };
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell(1, 1));
  EXPECT_EQ(page.RowReservation(list->indexOfTopLevelItem(list->currentItem()))->title, "B");
  EXPECT_EQ(combo(), nullptr) << "the first click only selects";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell(1, 1));
  ASSERT_NE(combo(), nullptr);
  EXPECT_EQ(combo()->currentText(), QStringLiteral("中"));
}

TEST(ReservationPage, ListColumnsAndExtension) {
  struct Case {
    int tuners, columns;
  };
  for (Case c : {Case{1, 8}, Case{2, 9}}) {
    Fixture f(c.tuners);
    ReservationPage page(*f.scheduler, Stations());
    EXPECT_EQ(page.List()->columnCount(), c.columns);
  }
  Fixture f;
  ReservationPage page(*f.scheduler, Stations());
  page.StopEdit()->setTime(QTime(21, 0));
  page.ExtensionCombo()->setCurrentIndex(2);
  EXPECT_EQ(page.StopEdit()->time(), QTime(22, 0));
  page.ExtensionCombo()->setCurrentIndex(1);
  EXPECT_EQ(page.StopEdit()->time(), QTime(21, 30));
}

TEST(ReservationPage, ChangeAndDeleteGoThroughTheScheduler) {
  Fixture f;
  auto a = f.Add("A", At(2026, 12, 16, 20, 0), At(2026, 12, 16, 21, 0));
  ReservationPage page(*f.scheduler, Stations());
  bool answer = false;
  page.SetDialogs({[](const QString&) {}, [&](const QString&) { return answer; }});
  page.List()->setCurrentItem(page.List()->topLevelItem(0));
  page.TitleEdit()->setText(QStringLiteral("A2"));
  page.StopEdit()->setTime(QTime(21, 30));
  ASSERT_TRUE(page.Change());
  EXPECT_EQ(a->title, "A2");
  EXPECT_EQ(a->stop, At(2026, 12, 16, 21, 30));
  EXPECT_EQ(page.List()->topLevelItem(0)->text(6), QStringLiteral("A2"));
  EXPECT_FALSE(page.Delete());  // answered No
  answer = true;
  EXPECT_TRUE(page.Delete());
  std::lock_guard lock(f.scheduler->Lock());
  EXPECT_EQ(f.scheduler->CountManual(), 0);
}

TEST(ReservationPage, EstimatesFromTheLargestCaptureRate) {
  const auto capture = [](const char* card) {
    return pel::reg::Subkey(pel::reg::kSettingKey, std::string(card) + "\\Capture\\01");
  };
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, capture("CardA"), "Bitrate", 4000), ERROR_SUCCESS);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, capture("CardA"), "AudioBitrate", "192");
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, capture("CardB"), "Bitrate", 20000);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, capture("CardB"), "AudioBitrate", "128");
  // A rate stored as text does not count.
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, capture("CardC"), "Bitrate", "99999");
  EXPECT_EQ(MaxCaptureRate(1), 20128u);
  Fixture f;
  ReservationPage page(*f.scheduler, Stations());
  page.QualityCombo()->setCurrentIndex(1);
  SetForm(page, "x", QDate(2026, 12, 16), QTime(23, 30), QTime(0, 30), 0, 0);
  EXPECT_EQ(page.TimeLabel()->text(), QStringLiteral("1 時間 0 分"));
  EXPECT_EQ(page.SizeLabel()->text(), QStringLiteral("8.64 GB"));  // 20128 kbit/s for an hour
}

TEST(ReservationPage, LongestRecordingGuideOverTheStorageFolders) {
  const std::string key = pel::reg::kVideoStorageKey;
  const fs::path a = pel::testkit::RootPath("storeA"), full = pel::testkit::RootPath("storeFull");
  fs::create_directories(a);
  fs::create_directories(full);
  struct Folder {
    DWORD enable;
    std::string path;
    DWORD capacityGiB;
  } folders[] = {
      {1, a.string(), 2},                                        // counts: 2 GiB less 0.5 GiB recorded
      {0, a.string(), 9},                                        // switched off
      {1, pel::testkit::RootPath("missing"), 9},       // no such folder
      {1, full.string(), 1},                                     // more recorded than its capacity
      {1, "", 9},                                                // an empty path ends the list
      {1, a.string(), 9},                                        // never reached
  };
  for (int n = 0; n < 6; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%02dEnable", n);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, name, folders[n].enable), ERROR_SUCCESS);
    std::snprintf(name, sizeof name, "%02dPath", n);
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, folders[n].path);
    std::snprintf(name, sizeof name, "%02dCapacity", n);
    pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, name, folders[n].capacityGiB);
  }
  const auto recorded = [&](const std::string& folder) -> std::uint64_t {
    return folder == full.string() ? 3ull << 30 : 1ull << 29;
  };
  const std::uint64_t left = RecordingSpaceLeft(recorded);
  EXPECT_EQ(left, (2ull << 30) - (1ull << 29));
  EXPECT_EQ(LongestRecordingText(left, 6144), QStringLiteral("34 分 8 秒"));  // 1.5 GiB at 768 KiB/s
  EXPECT_EQ(LongestRecordingText(left, 0), QString()) << "no rate, no text";
  EXPECT_EQ(LongestRecordingText(0, 6144), QStringLiteral("0 秒"));
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
}

TEST(ReservationPage, InPlacePriorityAndTuner) {
  Fixture f;
  auto a = f.Add("A", At(2026, 12, 16, 20, 0), At(2026, 12, 16, 21, 0), RK_Manual, 0);
  ReservationPage page(*f.scheduler, Stations());
  int changes = 0;
  page.SetOnChanged([&] { ++changes; });
  struct Case {
    int column, choice;
    int kind, tuner;
  };
  for (Case c : {Case{1, 0, RK_ManualHigh, 0}, Case{1, 2, RK_ManualLow, 0}, Case{8, 1, RK_ManualLow, 1}}) {
    QComboBox* combo = page.OpenInPlace(page.List()->topLevelItem(0), c.column);
    ASSERT_NE(combo, nullptr);
    emit combo->activated(c.choice);
    EXPECT_EQ(a->kind, c.kind);
    EXPECT_EQ(a->tuner, c.tuner);
  }
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(page.List()->topLevelItem(0)->text(1), QStringLiteral("低"));
  EXPECT_EQ(page.List()->topLevelItem(0)->text(8), QStringLiteral("チューナ 2"));
  EXPECT_EQ(page.OpenInPlace(page.List()->topLevelItem(0), 6), nullptr) << "the title is not edited in place";
  a->state = RS_Prepared;
  EXPECT_EQ(page.OpenInPlace(page.List()->topLevelItem(0), 8), nullptr) << "only a waiting reservation moves";
}

std::string TableLineWithoutId(const fs::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != ';') last = line;
  const auto tab = last.find('\t');
  return tab == std::string::npos ? std::string() : last.substr(tab);
}

TEST(ReservationPage, BookingWritesTheSameLineAsTheAutomationAdd) {
  const Time start = At(2026, 12, 16, 20, 0), stop = At(2026, 12, 16, 21, 0);
  std::string viaAdd, viaPage;
  {
    const fs::path dir = NewDir();
    SchedulerConfig c;
    c.tuners = 2;
    c.schedulePath = dir / "schedule.tbl";
    c.retrievedPath = dir / "retrieved.tbl";
    CSchedulerModule module(c, [] { return kNow; });
    CComPtr<CTaskScheduler> ts;
    ts.Attach(new CTaskScheduler);
    BSTR title = SysAllocString("ニュース");
    BSTR genre = SysAllocString("未設定::未設定");
    LONG id = 0;
    ASSERT_EQ(ts->Add(title, genre, TimeToDate(start), TimeToDate(stop), 0, 0, 0, 0x20004, 1, 0, &id), S_OK);
    SysFreeString(title);
    SysFreeString(genre);
    module.FlushUpdates();
    ASSERT_TRUE(module.Scheduler().SaveTables());
    viaAdd = TableLineWithoutId(c.schedulePath);
  }
  {
    Fixture f;
    ReservationPage page(*f.scheduler, Stations());
    SetForm(page, "ニュース", QDate(2026, 12, 16), QTime(20, 0), QTime(21, 0), 1, 0);
    QPushButton* book = nullptr;
    for (QPushButton* b : page.findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("予約登録")) book = b;
    ASSERT_NE(book, nullptr);
    QTest::mouseClick(book, Qt::LeftButton);
    ASSERT_TRUE(f.scheduler->SaveTables());
    viaPage = TableLineWithoutId(f.dir / "schedule.tbl");
  }
  EXPECT_FALSE(viaAdd.empty());
  EXPECT_EQ(viaPage, viaAdd);
}

TEST(ReservationSheet, OneSheetOnTheLastPageWithOnlyAClose) {
  Fixture f;
  CReservationSheet sheet(*f.scheduler, [] { return Stations(); });
  PagePrefill p;
  p.title = "映画";
  p.start = At(2026, 12, 16, 21, 0);
  p.stop = At(2026, 12, 16, 23, 0);
  p.channelWord = ChannelWordOf(Stations()[1]);
  sheet.Prefill(p);
  sheet.Open(1);
  QDialog* first = sheet.Window();
  sheet.Open(0);
  EXPECT_EQ(sheet.Window(), first);
  EXPECT_EQ(sheet.Tabs()->count(), 2);
  EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);
  EXPECT_EQ(sheet.Window()->windowTitle(), QStringLiteral("PELORIN 予約設定"));
  QStringList buttons;
  for (QPushButton* b : sheet.Window()->findChildren<QPushButton*>())
    if (qobject_cast<QDialogButtonBox*>(b->parent())) buttons << b->text();
  EXPECT_EQ(buttons, QStringList{QStringLiteral("閉じる")});
  EXPECT_EQ(sheet.Reservations()->TitleEdit()->text(), QStringLiteral("映画"));
  EXPECT_EQ(sheet.Reservations()->ChannelCombo()->currentIndex(), 1);
  EXPECT_EQ(sheet.Reservations()->StartEdit()->time(), QTime(21, 0));
  EXPECT_EQ(sheet.Reservations()->StopEdit()->time(), QTime(23, 0));
  sheet.Close();
  EXPECT_FALSE(sheet.IsOpen());
}

TEST(ReservationSheet, Picture) {
  Fixture f;
  f.Add("朝のニュース", At(2026, 12, 16, 20, 0), At(2026, 12, 16, 22, 0), RK_Manual, 0, 31);
  f.Add("ドラマ「冬の星座」", At(2026, 12, 16, 19, 30), At(2026, 12, 16, 20, 30), RK_ManualHigh, 0);
  f.Add("サッカー中継", At(2026, 12, 16, 21, 30), At(2026, 12, 16, 23, 0), RK_ManualLow, 1);
  f.Add("天気予報", At(2026, 12, 17, 9, 0), At(2026, 12, 17, 9, 10), RK_Manual, 0, 127);
  CReservationSheet sheet(*f.scheduler, [] { return Stations(); });
  sheet.Open(0);
  sheet.Reservations()->List()->setCurrentItem(sheet.Reservations()->List()->topLevelItem(1));
  sheet.Reservations()->ClickHeader(0);  // by the conflict marks
  QApplication::processEvents();
  const fs::path out = fs::path(PEL_BINARY_DIR) / "scheduler" / "reservation_page.png";
  ASSERT_TRUE(sheet.Window()->grab().save(QString::fromStdString(out.string())));
  sheet.Reservations()->ClickHeader(3);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
