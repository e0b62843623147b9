// The keyword page over an in-memory rule list and a real scheduler: priority moves,
// the recording check box, the preview and its marks, a manual reservation from a
// found programme, the question about unregistered edits, and a picture of the page.
#include "platform/win/ascii.h"
#include "scheduler/scheduler_db.h"
#include "scheduler/ui/keyword_page.h"
#include "scheduler/ui/reservation_sheet.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <map>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

Time LocalAt(int y, int mo, int d, int h, int mi) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi)); }

const Time kNow = LocalAt(2026, 12, 16, 10, 0);

std::vector<CStationRecord> Stations() {
  return {CStationRecord(kInputKindTV, 1, 1, "ＮＨＫ総合", "", 0), CStationRecord(kInputKindCATV, 5, 13, "ケーブル", "", 0)};
}

// Ten rules; the "guide" holds three programmes that mention "NEWS" and one that does not.
class CMemoryRules final : public IKeywordRuleList {
 public:
  CMemoryRules() {
    for (std::uint32_t i = 0; i < 10; ++i) {
      rules_.push_back(std::make_unique<CKeywordRule>(i));
      conditions_.emplace_back();
    }
    rules_[0]->SetTitle("ニュース");
    conditions_[0].title = "ニュース";
    conditions_[0].keywords[0] = "NEWS";
    rules_[1]->SetTitle("映画");
    rules_[1]->SetQuality(0);
    rules_[1]->SetTuner(1);
    rules_[1]->SetEnabled(false);
  }
  int Count() const override { return 10; }
  CKeywordRule& At(int i) override { return *rules_[static_cast<size_t>(i)]; }
  KeywordConditions Conditions(int i) const override { return conditions_[static_cast<size_t>(i)]; }
  KeywordConditions SetConditions(int i, const KeywordConditions& c) override {
    KeywordConditions n = c;
    for (auto& k : n.keywords) k = pel::AsciiUpper(k);
    conditions_[static_cast<size_t>(i)] = n;
    rules_[static_cast<size_t>(i)]->SetTitle(n.title);
    ++stored;
    return n;
  }
  void Swap(int a, int b) override {
    std::swap(rules_[static_cast<size_t>(a)], rules_[static_cast<size_t>(b)]);
    std::swap(conditions_[static_cast<size_t>(a)], conditions_[static_cast<size_t>(b)]);
  }
  std::vector<ReservationPtr> Preview(const KeywordConditions& c) override { return Find(*rules_[9], c); }
  void Register(int i) override {
    ++registered;
    results_[i] = Find(*rules_[static_cast<size_t>(i)], conditions_[static_cast<size_t>(i)]);
  }
  std::vector<ReservationPtr> Results(int i) override { return results_[i]; }
  std::vector<std::pair<std::string, char>> Genres() const override { return {{"ニュース／報道", 'A'}, {"映画", 'F'}}; }
  std::vector<std::pair<std::string, char>> SubGenres(char g) const override {
    if (g == 'A') return {{"定時・総合", 'a'}, {"天気", 'b'}};
    return {};
  }

  int stored = 0, registered = 0;

 private:
  std::vector<ReservationPtr> Find(CKeywordRule& rule, const KeywordConditions& c) {
    struct P {
      const char* title;
      Time start, stop;
      std::uint32_t word;
    };
    const P guide[] = {{"NEWS 7", LocalAt(2026, 12, 16, 19, 0), LocalAt(2026, 12, 16, 19, 30), 0x20001},
                       {"深夜のNEWS", LocalAt(2026, 12, 17, 1, 30), LocalAt(2026, 12, 17, 2, 0), 0x3000D},
                       {"NEWS ウオッチ", LocalAt(2026, 12, 16, 21, 0), LocalAt(2026, 12, 16, 22, 0), 0x20001},
                       {"ドラマ", LocalAt(2026, 12, 16, 22, 0), LocalAt(2026, 12, 16, 23, 0), 0x20001}};
    std::vector<ReservationPtr> out;
    const std::string key = pel::AsciiUpper(c.keywords[0]);
    for (const P& p : guide) {
      if (key.empty() || std::string(p.title).find(key) == std::string::npos) continue;
      out.push_back(std::make_shared<CKeywordReservation>(rule, p.title, "", p.start, p.stop, p.word, 0, 0, 0, kNow));
    }
    return out;
  }
  std::vector<std::unique_ptr<CKeywordRule>> rules_;
  std::vector<KeywordConditions> conditions_;
  std::map<int, std::vector<ReservationPtr>> results_;
};

class NullHost final : public ISchedulerHost {
 public:
  void FireUpdate(UINT) override {}
};

struct Fixture {
  Fixture() {
    static int n = 0;
    const fs::path dir = pel::testkit::RootPath("kw" + std::to_string(++n));
    fs::create_directories(dir);
    SchedulerConfig c;
    c.tuners = 2;
    c.schedulePath = dir / "schedule.tbl";
    c.retrievedPath = dir / "retrieved.tbl";
    scheduler = std::make_unique<CScheduler>(c, host, [] { return kNow; });
  }
  NullHost host;
  CMemoryRules rules;
  std::unique_ptr<CScheduler> scheduler;
};

TEST(KeywordPage, PriorityMovesAndButtons) {
  Fixture f;
  KeywordPage page(*f.scheduler, f.rules, Stations());
  EXPECT_EQ(page.SelectedRule(), 0);
  EXPECT_FALSE(page.UpButton()->isEnabled());
  EXPECT_FALSE(page.Move(-1));
  CKeywordRule* news = &f.rules.At(0);
  ASSERT_TRUE(page.Move(1));
  EXPECT_EQ(&f.rules.At(1), news);
  EXPECT_EQ(page.SelectedRule(), 1);
  EXPECT_EQ(page.Rules()->topLevelItem(1)->text(1), QStringLiteral("ニュース"));
  EXPECT_EQ(page.Rules()->topLevelItem(0)->text(1), QStringLiteral("映画"));
  EXPECT_TRUE(page.UpButton()->isEnabled());
  for (int i = 0; i < 8; ++i) page.Move(1);
  EXPECT_EQ(&f.rules.At(9), news);
  EXPECT_FALSE(page.DownButton()->isEnabled());
  EXPECT_FALSE(page.Move(1));
}

TEST(KeywordPage, RuleRowsAndTheRecordingCheckBox) {
  Fixture f;
  KeywordPage page(*f.scheduler, f.rules, Stations());
  int changes = 0;
  page.SetOnChanged([&] { ++changes; });
  QTreeWidgetItem* film = page.Rules()->topLevelItem(1);
  EXPECT_EQ(film->checkState(0), Qt::Unchecked);
  EXPECT_EQ(film->text(2), QStringLiteral("高画質"));
  EXPECT_EQ(film->text(3), QStringLiteral("主音声"));
  EXPECT_EQ(film->text(4), QStringLiteral("チューナ 2"));
  EXPECT_EQ(page.Rules()->topLevelItem(0)->text(4), QStringLiteral("自動"));
  film->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(f.rules.At(1).IsEnabled());
  EXPECT_EQ(changes, 1);
}

TEST(KeywordPage, PreviewMarksAndAManualReservationFromAResult) {
  Fixture f;
  // A manual reservation identical to the first programme found.
  auto manual = std::make_shared<CReservation>("NEWS 7", "", LocalAt(2026, 12, 16, 19, 0), LocalAt(2026, 12, 16, 19, 30), 0, 1,
                                               0x20001, 0, 1, 0, 0, RK_Manual, 0, kNow);
  {
    std::lock_guard lock(f.scheduler->Lock());
    ASSERT_TRUE(f.scheduler->InsertReservation(manual));
  }
  KeywordPage page(*f.scheduler, f.rules, Stations());
  page.KeywordEdit(0)->setText(QStringLiteral("news"));
  ASSERT_TRUE(page.Preview());
  ASSERT_EQ(page.Results()->topLevelItemCount(), 3);
  struct Row {
    const char *date, *time, *ch, *title;
    int mark;
  };
  // In the order of the broadcast day (the list's first sort column): 01:30 is 25:30.
  const Row rows[] = {{"12/16 （", "19:00-19:30", "1", "NEWS 7", 1},
                      {"12/16 （", "21:00-22:00", "1", "NEWS ウオッチ", 0},
                      {"12/16 （", "25:30-26:00", "C13", "深夜のNEWS", 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QTreeWidgetItem* item = page.Results()->topLevelItem(i);
    EXPECT_TRUE(item->text(1).startsWith(QString::fromUtf8(rows[i].date))) << item->text(1).toStdString();
    EXPECT_EQ(item->text(2), QString::fromUtf8(rows[i].time));
    EXPECT_EQ(item->text(3), QString::fromUtf8(rows[i].ch));
    EXPECT_EQ(item->text(4), QString::fromUtf8(rows[i].title));
    EXPECT_EQ(page.ResultMark(i), rows[i].mark);
  }
  EXPECT_EQ(f.rules.stored, 0) << "a preview stores nothing";
  EXPECT_FALSE(page.ReserveButton()->isEnabled());
  page.Results()->setCurrentItem(page.Results()->topLevelItem(1));
  ASSERT_TRUE(page.ReserveButton()->isEnabled());
  ASSERT_TRUE(page.ReserveResult());
  std::lock_guard lock(f.scheduler->Lock());
  ASSERT_EQ(f.scheduler->CountManual(), 2);
  bool found = false;
  for (int i = 0; i < 2; ++i) {
    ReservationPtr r = f.scheduler->GetManualAt(i);
    if (r->title != "NEWS ウオッチ") continue;
    found = true;
    EXPECT_EQ(r->kind, RK_Manual);
    EXPECT_EQ(r->start, LocalAt(2026, 12, 16, 21, 0));
    EXPECT_EQ(r->channelWord, 0x20001u);
    EXPECT_EQ(r->daysMask, 0u);
  }
  EXPECT_TRUE(found);
}

TEST(KeywordPage, RegisteringStoresTheNormalisedConditionsAndEditsAreAskedAbout) {
  Fixture f;
  KeywordPage page(*f.scheduler, f.rules, Stations());
  EXPECT_FALSE(page.Changed());
  page.KeywordEdit(0)->setText(QStringLiteral("news"));
  ASSERT_TRUE(page.RegisterRule());
  EXPECT_EQ(page.KeywordEdit(0)->text(), QStringLiteral("NEWS"));
  EXPECT_EQ(f.rules.registered, 1);
  EXPECT_EQ(page.Results()->topLevelItemCount(), 3);
  EXPECT_FALSE(page.Changed());

  struct Case {
    bool answer;
    int registered;
  };
  for (Case c : {Case{false, 1}, Case{true, 2}}) {
    page.Rules()->setCurrentItem(page.Rules()->topLevelItem(0));
    QStringList asked;
    page.SetAsk([&](const QString& q) {
      asked << q;
      return c.answer;
    });
    page.TitleEdit()->setText(QStringLiteral("朝のニュース"));
    page.Rules()->setCurrentItem(page.Rules()->topLevelItem(3));
    EXPECT_EQ(asked, QStringList{QStringLiteral("条件が変更されています。登録しますか？")});
    EXPECT_EQ(f.rules.registered, c.registered);
    EXPECT_EQ(f.rules.At(0).GetTitle(), c.answer ? "朝のニュース" : "ニュース");
  }
}

// Closing the sheet with edited conditions asks as leaving the rule does; "はい" registers.
TEST(KeywordPage, ClosingTheSheetWithEditedConditionsAsks) {
  for (bool answer : {false, true}) {
    Fixture f;
    KeywordPage* page = nullptr;
    QStringList asked;
    CReservationSheet sheet(*f.scheduler, [] { return Stations(); }, [&] {
      page = new KeywordPage(*f.scheduler, f.rules, Stations());
      page->SetAsk([&](const QString& q) {
        asked << q;
        return answer;
      });
      return page;
    });
    sheet.Open(1);
    ASSERT_NE(page, nullptr);
    page->Rules()->setCurrentItem(page->Rules()->topLevelItem(0));
    page->TitleEdit()->setText(QStringLiteral("夜のニュース"));
    sheet.Window()->reject();  // the window's close button, Escape or "閉じる"
    EXPECT_FALSE(sheet.IsOpen());
    EXPECT_EQ(asked, QStringList{QStringLiteral("条件が変更されています。登録しますか？")});
    EXPECT_EQ(f.rules.At(0).GetTitle(), answer ? "夜のニュース" : "ニュース");
    EXPECT_EQ(f.rules.registered, answer ? 1 : 0);
    // Unchanged conditions close without a question.
    asked.clear();
    sheet.Open(1);
    sheet.Close();
    EXPECT_TRUE(asked.isEmpty());
  }
}

// The dates of the lists name the weekday in Japanese whatever the process's locale.
TEST(KeywordPage, ResultDatesNameTheWeekdayInJapaneseInTheCLocale) {
  std::setlocale(LC_TIME, "C");
  Fixture f;
  KeywordPage page(*f.scheduler, f.rules, Stations());
  page.KeywordEdit(0)->setText(QStringLiteral("news"));
  ASSERT_TRUE(page.RegisterRule());
  QStringList dates;
  for (int i = 0; i < page.Results()->topLevelItemCount(); ++i) dates << page.Results()->topLevelItem(i)->text(1);
  dates.sort();
  for (int i = 0; i < page.Results()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = page.Results()->topLevelItem(i);
    EXPECT_TRUE(item->toolTip(4).contains(item->text(4).toHtmlEscaped())) << "the title's tool tip";
  }
  // 16 December 2026 is a Wednesday; the programme at 01:30 on the 17th belongs to the 16th.
  EXPECT_EQ(dates, (QStringList{QStringLiteral("12/16 （水）"), QStringLiteral("12/16 （水）"),
                                QStringLiteral("12/16 （水）")}));
}

// The tuner column of the rule list shows its entries whole at its first width.
TEST(KeywordPage, TheTunerColumnTakesItsEntriesWhole) {
  Fixture f;
  KeywordPage page(*f.scheduler, f.rules, Stations());
  const int width = page.Rules()->columnWidth(4);
  for (int i = 0; i < page.Rules()->topLevelItemCount(); ++i) {
    const QString text = page.Rules()->topLevelItem(i)->text(4);
    EXPECT_GE(width, page.Rules()->fontMetrics().horizontalAdvance(text) + 24) << text.toStdString();
  }
}

TEST(KeywordPage, WeekdayBoxes) {
  Fixture f;
  KeywordPage page(*f.scheduler, f.rules, Stations());
  EXPECT_EQ(page.AllDays()->checkState(), Qt::Checked);  // 127
  page.AllDays()->click();
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(page.Weekday(i)->isChecked());
  EXPECT_EQ(page.AllDays()->checkState(), Qt::Unchecked);
  page.Weekday(2)->click();
  EXPECT_EQ(page.AllDays()->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(page.Changed());
}

QStringList ResultTitles(KeywordPage& page) {
  QStringList out;
  for (int i = 0; i < page.Results()->topLevelItemCount(); ++i) out << page.Results()->topLevelItem(i)->text(4);
  return out;
}

void ClickHeader(QTreeWidget* list, int column) {
  QHeaderView* h = list->header();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                    QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
}

TEST(KeywordPage, ResultColumnsSortOnAClickAndTheColumnIsRemembered) {
  Fixture f;
  // The late programme is reserved by hand already: it carries the larger mark.
  auto manual = std::make_shared<CReservation>("深夜のNEWS", "", LocalAt(2026, 12, 17, 1, 30), LocalAt(2026, 12, 17, 2, 0),
                                               0, 1, 0x3000D, 0, 1, 0, 0, RK_Manual, 0, kNow);
  {
    std::lock_guard lock(f.scheduler->Lock());
    ASSERT_TRUE(f.scheduler->InsertReservation(manual));
  }
  const QString seven = QStringLiteral("NEWS 7"), watch = QStringLiteral("NEWS ウオッチ"),
                late = QStringLiteral("深夜のNEWS");
  {
    KeywordPage page(*f.scheduler, f.rules, Stations());
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.KeywordEdit(0)->setText(QStringLiteral("news"));
    ASSERT_TRUE(page.Preview());
    EXPECT_EQ(KeywordPage::ResultSortColumn(), 1);
    EXPECT_EQ(ResultTitles(page), (QStringList{seven, watch, late})) << "the broadcast day's order at first";
    // Each click follows one by the marks, so that every order starts from another.
    struct Case {
      int column;
      QStringList order;
    };
    const Case cases[] = {
        {0, {late, seven, watch}}, {4, {seven, watch, late}}, {0, {late, seven, watch}},
        {3, {seven, watch, late}}, {0, {late, seven, watch}}, {2, {seven, watch, late}},
        {0, {late, seven, watch}}, {1, {seven, watch, late}}, {0, {late, seven, watch}},
    };
    page.Results()->setCurrentItem(page.Results()->topLevelItem(0));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.column);
      ClickHeader(page.Results(), c.column);
      EXPECT_EQ(KeywordPage::ResultSortColumn(), c.column);
      EXPECT_EQ(ResultTitles(page), c.order);
    }
    EXPECT_EQ(page.Results()->currentItem()->text(4), seven) << "the selected programme stays selected";
    EXPECT_TRUE(page.Results()->currentItem()->isSelected());
  }
  // The next page sorts by the column clicked last.
  KeywordPage again(*f.scheduler, f.rules, Stations());
  again.KeywordEdit(0)->setText(QStringLiteral("news"));
  ASSERT_TRUE(again.Preview());
  EXPECT_EQ(ResultTitles(again), (QStringList{late, seven, watch}));
  again.ClickResultHeader(1);
}

TEST(KeywordPage, InPlaceQualitySoundAndTunerOfARule) {
  Fixture f;
  f.rules.Register(0);
  KeywordPage page(*f.scheduler, f.rules, Stations());
  int changes = 0;
  page.SetOnChanged([&] { ++changes; });
  QTreeWidgetItem* row = page.Rules()->topLevelItem(0);
  struct Case {
    int column, choice;
    const char* text;
    int quality, sound, tuner;
  };
  const Case cases[] = {
      {2, 3, "DVD", 3, 1, -1},        {2, 6, "ユーザ設定３", 6, 1, -1}, {3, 2, "主・副", 6, 3, -1},
      {3, 1, "副音声", 6, 2, -1},     {4, 2, "チューナ 2", 6, 2, 1},    {4, 0, "自動", 6, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QComboBox* combo = page.OpenInPlace(row, c.column);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(page.OpenInPlace(row, c.column), nullptr) << "one at a time";
    emit combo->activated(c.choice);
    EXPECT_EQ(page.InPlace(), nullptr);
    EXPECT_EQ(row->text(c.column), QString::fromUtf8(c.text));
    const CKeywordRule& r = f.rules.At(0);
    EXPECT_EQ(r.GetQuality(), c.quality);
    EXPECT_EQ(r.GetSound(), c.sound);
    EXPECT_EQ(r.GetTuner(), c.tuner);
    // The rule's programmes follow its tuner; an automatic rule gives each the tuner the
    // scheduler assigns.
    if (c.column != 4) continue;
    ASSERT_EQ(f.rules.Results(0).size(), 3u);
    for (const ReservationPtr& res : f.rules.Results(0)) {
      std::lock_guard lock(f.scheduler->Lock());
      EXPECT_EQ(res->tuner, c.tuner >= 0 ? c.tuner : f.scheduler->AssignTuner(*res)) << res->title;
    }
  }
  EXPECT_EQ(changes, 6);
  for (int column : {0, 1}) EXPECT_EQ(page.OpenInPlace(row, column), nullptr) << column;
  // The tuner choices: automatic, then one per tuner; the current one is shown.
  QComboBox* tuners = page.OpenInPlace(row, 4);
  ASSERT_NE(tuners, nullptr);
  EXPECT_EQ(tuners->count(), 3);
  EXPECT_EQ(tuners->currentText(), QStringLiteral("自動"));
}

TEST(KeywordPage, AClickOpensTheDropDownOnlyOnTheRowAlreadySelected) {
  Fixture f;
  KeywordPage page(*f.scheduler, f.rules, Stations());
  page.resize(900, 700);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTreeWidget* rules = page.Rules();
  auto cell = [&](int row, int column) {
    const QRect r = rules->visualItemRect(rules->topLevelItem(row));
    return QPoint(rules->header()->sectionViewportPosition(column) + 10, r.center().y());
  };
  ASSERT_EQ(page.SelectedRule(), 0);
  QTest::mouseClick(rules->viewport(), Qt::LeftButton, {}, cell(1, 2));
  EXPECT_EQ(page.SelectedRule(), 1);
  EXPECT_EQ(page.InPlace(), nullptr) << "the first click only selects";
  QTest::mouseClick(rules->viewport(), Qt::LeftButton, {}, cell(1, 2));
  ASSERT_NE(page.InPlace(), nullptr);
  EXPECT_EQ(page.InPlace()->currentText(), QStringLiteral("高画質"));
  // Another widget takes the focus: the drop-down goes.
  page.TitleEdit()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(page.InPlace(), nullptr);
}

TEST(KeywordPage, Picture) {
  Fixture f;
  f.rules.Register(0);
  // One programme is reserved by hand already: its mark, and the list sorted by marks.
  auto manual = std::make_shared<CReservation>("深夜のNEWS", "", LocalAt(2026, 12, 17, 1, 30), LocalAt(2026, 12, 17, 2, 0),
                                               0, 1, 0x3000D, 0, 1, 0, 0, RK_Manual, 0, kNow);
  {
    std::lock_guard lock(f.scheduler->Lock());
    ASSERT_TRUE(f.scheduler->InsertReservation(manual));
  }
  KeywordPage* page = nullptr;
  CReservationSheet sheet(*f.scheduler, [] { return Stations(); }, [&] {
    page = new KeywordPage(*f.scheduler, f.rules, Stations());
    return page;
  });
  sheet.Open(1);
  sheet.Window()->resize(900, 700);
  ASSERT_NE(page, nullptr);
  page->ClickResultHeader(0);
  QApplication::processEvents();
  ASSERT_NE(page->OpenInPlace(page->Rules()->topLevelItem(0), 4), nullptr);
  QApplication::processEvents();
  const fs::path out = fs::path(PEL_BINARY_DIR) / "scheduler" / "keyword_page.png";
  ASSERT_TRUE(sheet.Window()->grab().save(QString::fromStdString(out.string())));
  page->ClickResultHeader(1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
