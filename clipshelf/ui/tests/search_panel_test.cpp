// The search panel inside the control over a real database of 200 contents: what each
// choice of the form writes into the search filter, and the contents the search button
// then lists, counted against sqlite3's own reading of the same rows; the enable rules,
// the reset, the focus order, the scrolling, and a picture of the filled form.
#include "clipshelf/ui/clipshelf_ctrl.h"
#include "shelf_fixture.h"

#include "platform/win/win_time.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>

namespace {

using clipshelf::CClipShelfCtrl;
using clipshelf::CSearchPanel;
using pel::testkit::Sql;

// Shows a whole control with its search panel and collects its messages instead of opening boxes
// that would block the test. The messageBox lambda holds this object's address, so a Control must
// stay where it was made. The tests build the shelf's data before they create one.
struct Control {
  std::vector<std::string> messages;
  CClipShelfCtrl ctrl;
  Control() {
    clipshelf::MessageHook() = [](const std::string&, int) { return int(QMessageBox::Ok); };
    ctrl.messageBox = [this](const std::string& text, int) {
      messages.push_back(text);
      return int(QMessageBox::Ok);
    };
    ctrl.resize(800, 600);
    ctrl.show();
    ctrl.activateWindow();
    // Focus checks need an active window, because QApplication::focusWidget() reports nothing
    // without one. The events are then processed so that the window has settled before a test sets
    // the focus.
    QApplication::setActiveWindow(&ctrl);
    ctrl.Categories()->setCurrentIndex(1);
    QApplication::processEvents();
  }
  CSearchPanel& Panel() { return *ctrl.Search(); }
  // The cast gives null both for an unknown id and for a control of another type; the failure
  // prints the id.
  template <class T>
  T* Get(int id) {
    auto* w = dynamic_cast<T*>(Panel().Child(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
};

// Sends press and release straight to the widget, without the window system. The release goes to
// the same widget even when the press has moved the focus. Queued events run before the function
// returns, so the caller can check the focus at once.
void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &down);
  QKeyEvent up(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &up);
  QApplication::processEvents();
}

// Clicks rather than setting the state, so the panel gets the same signals as from a user. A box
// already in the wanted state is left alone, which makes repeated calls harmless.
void Check(Control& c, int id, bool on) {
  auto* box = c.Get<QCheckBox>(id);
  if (box->isChecked() != on) box->click();
}

// Looks the entry up by its text and fails when it is missing, since findText then returns -1.
// Choosing the entry that is already current sends no change signal.
void Choose(Control& c, int id, const char* text) {
  auto* combo = c.Get<QComboBox>(id);
  const int at = combo->findText(QString::fromUtf8(text));
  ASSERT_GE(at, 0) << text;
  combo->setCurrentIndex(at);
}

// setDate also works on a disabled edit, and one case below uses that to show that dates count
// only while box 2119 is checked.
void Dates(Control& c, QDate from, QDate to) {
  c.Get<QDateEdit>(clipshelf::kDateFromId)->setDate(from);
  c.Get<QDateEdit>(clipshelf::kDateToId)->setDate(to);
}

// Contents with texts that a free word must take literally.
void TextFixture() {
  // The rows come in pairs that a LIKE pattern without escaping would confuse: "100%" would also
  // match "100点満点" in row 8, and "a_b" would also match "axb" in row 16, because % and _ are
  // wildcards. Row 18 holds an apostrophe, written doubled in SQL, and row 12 has a name in the
  // person column only.
  shelf::MakeShelf(200, false);
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = '100%達成' WHERE content_id = 7"), "");
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = '100点満点' WHERE content_id = 8"), "");
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = 'a_b' WHERE content_id = 14"), "");
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = 'axb' WHERE content_id = 16"), "");
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = 'it''s mine' WHERE content_id = 18"), "");
  ASSERT_EQ(Sql("UPDATE content_data SET person = '山田太郎' WHERE content_id = 12"), "");
}

TEST(SearchPanel, ChoicesMakeTheFilterAndTheList) {
  shelf::App();
  TextFixture();
  Control c;
  const QDate dec10(2026, 12, 10), dec12(2026, 12, 12);
  // Each case fills the form, names the expected flags and gives a WHERE text that picks the same
  // contents directly. "1" selects all 200 and "0" none. The first case shows that a word without
  // a checked field filters nothing.
  const struct {
    const char* what;
    std::function<void(Control&)> set;
    DWORD flags;          // of the filter, FILTER_KEYWORD_FIELDS aside
    const char* where;    // sqlite3's selection of the same contents
  } cases[] = {
      {"a word without a field", [](Control& c) { c.Get<QLineEdit>(2110)->setText("料理"); }, 0, "1"},
      {"title", [](Control& c) { Check(c, 2111, true); c.Get<QLineEdit>(2110)->setText("料理"); }, FILTER_KEYWORD,
       "content_title LIKE '%料理%'"},
      {"a literal %", [](Control& c) { Check(c, 2111, true); c.Get<QLineEdit>(2110)->setText("100%"); },
       FILTER_KEYWORD, "content_id = 7"},
      {"a literal _", [](Control& c) { Check(c, 2111, true); c.Get<QLineEdit>(2110)->setText("a_b"); },
       FILTER_KEYWORD, "content_id = 14"},
      {"an apostrophe", [](Control& c) { Check(c, 2111, true); c.Get<QLineEdit>(2110)->setText("it's"); },
       FILTER_KEYWORD, "content_id = 18"},
      {"person", [](Control& c) { Check(c, 2113, true); c.Get<QLineEdit>(2110)->setText("山田"); }, FILTER_KEYWORD,
       "content_id = 12"},
      {"a person's name looked for in titles", [](Control& c) { Check(c, 2111, true); c.Get<QLineEdit>(2110)->setText("山田"); },
       FILTER_KEYWORD, "0"},
      {"programme information", [](Control& c) { Check(c, 2112, true); c.Get<QLineEdit>(2110)->setText("紹介 10"); },
       FILTER_KEYWORD, "synopsis_short LIKE '%紹介 10%'"},
      {"genre", [](Control& c) { Choose(c, 2117, "アニメ"); }, FILTER_GENRE, "genre_no = 4"},
      {"genre and sub-genre", [](Control& c) { Choose(c, 2117, "アニメ"); Choose(c, 2118, "国内アニメ"); },
       FILTER_GENRE | FILTER_SUBGENRE, "genre_no = 4 AND subgenre_no = 40"},
      {"a genre taken back", [](Control& c) { Choose(c, 2117, "アニメ"); Choose(c, 2117, "指定なし"); }, 0, "1"},
      {"dates and the morning band",
       [&](Control& c) { Check(c, 2119, true); Dates(c, dec10, dec12); Choose(c, 2114, "朝 (05:00～12:00)"); },
       FILTER_DATE_FROM | FILTER_DATE_TO | FILTER_TIME_OF_DAY,
       "date(created_date) BETWEEN '2026-12-10' AND '2026-12-12' AND time(created_date) BETWEEN '05:00:00' AND "
       "'11:59:59'"},
      {"the late-night band without dates", [](Control& c) { Choose(c, 2114, "深夜 (00:00～05:00)"); },
       FILTER_TIME_OF_DAY, "time(created_date) < '05:00:00'"},
      {"dates unchecked keep out of it",
       [&](Control& c) { Dates(c, dec10, dec12); Choose(c, 2114, "夜 (18:00～24:00)"); }, FILTER_TIME_OF_DAY,
       "time(created_date) >= '18:00:00'"},
      {"Sunday", [](Control& c) { Check(c, 2128, true); }, FILTER_WEEKDAY, "strftime('%w', created_date) = '0'"},
      {"Monday and Saturday", [](Control& c) { Check(c, 2122, true); Check(c, 2127, true); }, FILTER_WEEKDAY,
       "strftime('%w', created_date) IN ('1', '6')"},
      {"all at once",
       [&](Control& c) {
         Check(c, 2111, true);
         c.Get<QLineEdit>(2110)->setText("ドラマ");
         Choose(c, 2117, "ドラマ");
         Check(c, 2119, true);
         Dates(c, QDate(2026, 11, 1), QDate(2026, 12, 31));
         // A band stops one second before the hour in its label: this one ends at 17:59:59, and
         // 18:00:00 already belongs to the evening band.
         Choose(c, 2114, "昼 (12:00～18:00)");
         // The weekday boxes run from 2122 for Monday to 2128 for Sunday, whereas strftime's %w
         // counts from Sunday as 0. So 2123 and 2126 are '2' and '5', Tuesday and Friday.
         Check(c, 2123, true);
         Check(c, 2126, true);
       },
       FILTER_KEYWORD | FILTER_GENRE | FILTER_DATE_FROM | FILTER_DATE_TO | FILTER_TIME_OF_DAY | FILTER_WEEKDAY,
       "content_title LIKE '%ドラマ%' AND genre_no = 3 AND date(created_date) BETWEEN '2026-11-01' AND '2026-12-31' "
       "AND time(created_date) BETWEEN '12:00:00' AND '17:59:59' AND strftime('%w', created_date) IN ('2', '5')"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // All cases share one control, so without the reset a choice from one case would remain in the
    // next.
    c.Panel().Reset();
    k.set(c);
    CategoryFilter f;
    ASSERT_TRUE(c.Panel().FillCondition(&f));
    EXPECT_EQ(f.flags & ~FILTER_KEYWORD_FIELDS, k.flags);
    EXPECT_EQ(f.kind, CATEGORY_SEARCH);
    EXPECT_EQ(f.name, "検索結果");
    c.Get<QPushButton>(2116)->click();
    // No message may appear, not even in the case that finds nothing.
    EXPECT_TRUE(c.messages.empty()) << c.messages.front();
    const std::string expected = Sql(std::string("SELECT count(*) FROM content_data WHERE ") + k.where);
    // Sql returns text, so the number of list items is turned into text for the comparison.
    EXPECT_EQ(std::to_string(c.ctrl.List()->topLevelItemCount()), expected);
  }
  // Reset, then search: no flags, every content.
  c.Panel().Reset();
  EXPECT_EQ(c.Panel().Condition().flags, 0u);
  // This time the reset goes through the button rather than the method, and the list must then
  // show every content again.
  c.Get<QPushButton>(2135)->click();
  c.Get<QPushButton>(2116)->click();
  EXPECT_EQ(c.ctrl.List()->topLevelItemCount(), 200);
  // Without a filter to write into, FillCondition reports failure and does not crash.
  EXPECT_FALSE(c.Panel().FillCondition(nullptr));
}

TEST(SearchPanel, FieldsOfTheFilter) {
  shelf::App();
  shelf::MakeShelf(3, false);
  Control c;
  Check(c, 2111, true);
  Check(c, 2112, true);
  // The long word must arrive whole, neither cut nor converted, as the comparison with f.keyword
  // shows.
  c.Get<QLineEdit>(2110)->setText(QString::fromUtf8("あ").repeated(100));  // 300 bytes, 200 in CP932
  Check(c, 2119, true);
  Dates(c, QDate(2026, 5, 1), QDate(2026, 5, 3));
  Choose(c, 2114, "朝 (05:00～12:00)");
  // The mask counts from Sunday as bit 0, though the Sunday box has the last id. Box 2128 gives
  // 0x1 and box 2124, Wednesday, gives 0x8.
  Check(c, 2128, true);
  Check(c, 2124, true);
  Choose(c, 2117, "ドラマ");
  const CategoryFilter f = c.Panel().Condition();
  EXPECT_EQ(f.keyword_fields, KEYWORD_TITLE | KEYWORD_SYNOPSIS);
  EXPECT_EQ(f.keyword, QString::fromUtf8("あ").repeated(100).toStdString());
  EXPECT_EQ(f.genre_no, 3);
  EXPECT_EQ(f.weekday_mask, 0x1u | 0x8u);  // Sunday, Wednesday
  SYSTEMTIME from{}, to{};
  // With both dates and a band chosen, the band's limits become the time parts of the two dates:
  // the first carries 05:00:00 and the last 11:59:59.
  ASSERT_TRUE(pel::DateToSystemTime(f.date_from, from));
  ASSERT_TRUE(pel::DateToSystemTime(f.date_to, to));
  EXPECT_EQ(std::vector<int>({from.wYear, from.wMonth, from.wDay, from.wHour, from.wMinute, from.wSecond}),
            std::vector<int>({2026, 5, 1, 5, 0, 0}));
  EXPECT_EQ(std::vector<int>({to.wYear, to.wMonth, to.wDay, to.wHour, to.wMinute, to.wSecond}),
            std::vector<int>({2026, 5, 3, 11, 59, 59}));
}

TEST(SearchPanel, EnableRulesAndReset) {
  shelf::App();
  shelf::MakeShelf(3, false);
  Control c;
  auto* word = c.Get<QLineEdit>(2110);
  auto* from = c.Get<QDateEdit>(clipshelf::kDateFromId);
  auto* to = c.Get<QDateEdit>(clipshelf::kDateToId);
  EXPECT_FALSE(word->isEnabled());
  EXPECT_FALSE(from->isEnabled());
  EXPECT_FALSE(to->isEnabled());
  // Any one of the three field boxes is enough to enable the word, and clearing it disables the
  // word again.
  for (int box : {2111, 2112, 2113}) {
    Check(c, box, true);
    EXPECT_TRUE(word->isEnabled()) << box;
    Check(c, box, false);
    EXPECT_FALSE(word->isEnabled()) << box;
  }
  Check(c, 2119, true);
  EXPECT_TRUE(from->isEnabled());
  EXPECT_TRUE(to->isEnabled());
  // The sub-genres follow the genre.
  Choose(c, 2117, "ニュース");
  auto* sub = c.Get<QComboBox>(2118);
  // The list has one fixed entry at index 0 followed by the sub-genres of the chosen genre, and
  // this genre has one. Taking the genre back leaves the fixed entry alone, hence the count of 1
  // below.
  ASSERT_EQ(sub->count(), 2);
  EXPECT_EQ(sub->itemText(1).toStdString(), "定時・総合");
  Choose(c, 2117, "指定なし");
  EXPECT_EQ(sub->count(), 1);
  // The reset clears everything and tells the parent.
  Check(c, 2111, true);
  word->setText("x");
  Check(c, 2125, true);
  // Dates far from today, so that the check after the reset can tell a restored date from one left
  // untouched.
  Dates(c, QDate(2020, 1, 1), QDate(2020, 1, 2));
  Choose(c, 2117, "ドラマ");
  Choose(c, 2114, "夜 (18:00～24:00)");
  int resets = 0;
  // Assigning onReset replaces any handler set there before; one click must call it exactly once.
  c.Panel().onReset = [&resets] { ++resets; };
  c.Get<QPushButton>(2135)->click();
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(word->text().isEmpty());
  EXPECT_FALSE(word->isEnabled());
  EXPECT_FALSE(from->isEnabled());
  // The reset sets both dates to today and, by clearing box 2119, disables them again.
  EXPECT_EQ(from->date(), QDate::currentDate());
  EXPECT_EQ(to->date(), QDate::currentDate());
  EXPECT_EQ(c.Get<QComboBox>(2117)->currentIndex(), 0);
  EXPECT_EQ(c.Get<QComboBox>(2114)->currentIndex(), 0);
  EXPECT_FALSE(c.Get<QCheckBox>(2125)->isChecked());
  EXPECT_EQ(c.Panel().Condition().flags, 0u);
}

TEST(SearchPanel, TabOrder) {
  shelf::App();
  shelf::MakeShelf(3, false);
  Control c;
  CSearchPanel* panel = &c.Panel();
  auto w = [&](int id) { return panel->Child(id); };
  // title and date say whether boxes 2111 and 2119 are checked, which decides whether the word and
  // the date edits can take the focus. The target is a function without captures, so it fits a
  // plain pointer and looks the widget up only when the focus is compared.
  const struct {
    const char* what;
    bool title, date;
    int from;
    Qt::Key key;
    QWidget* (*to)(CSearchPanel*);
  } cases[] = {
      {"date box on to the first date", false, true, 2119, Qt::Key_Tab, [](CSearchPanel* p) { return p->Child(2120); }},
      {"date box past disabled dates", false, false, 2119, Qt::Key_Tab, [](CSearchPanel* p) { return p->Child(2114); }},
      {"first date on to the last", false, true, 2120, Qt::Key_Tab, [](CSearchPanel* p) { return p->Child(2121); }},
      {"band back to the last date", false, true, 2114, Qt::Key_Backtab, [](CSearchPanel* p) { return p->Child(2121); }},
      {"band back past disabled dates", false, false, 2114, Qt::Key_Backtab, [](CSearchPanel* p) { return p->Child(2119); }},
      {"title back to the edit", true, false, 2111, Qt::Key_Backtab, [](CSearchPanel* p) { return p->Child(2110); }},
      {"title back to the panel", false, false, 2111, Qt::Key_Backtab, [](CSearchPanel* p) { return static_cast<QWidget*>(p); }},
      {"Saturday on to Sunday", false, false, 2127, Qt::Key_Tab, [](CSearchPanel* p) { return p->Child(2128); }},
      {"Sunday on to the search button", false, false, 2128, Qt::Key_Tab, [](CSearchPanel* p) { return p->Child(2116); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Reset first, then set both boxes, so each case depends on its own two flags and not on the
    // case before it.
    panel->Reset();
    Check(c, 2111, k.title);
    Check(c, 2119, k.date);
    w(k.from)->setFocus();
    QApplication::processEvents();
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the backward cases send
    // both.
    Key(w(k.from), k.key, k.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_EQ(QApplication::focusWidget(), k.to(panel));
  }
  // Tab after the reset button leaves the category area for the list.
  w(2135)->setFocus();
  Key(w(2135), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), c.ctrl.List());
  // L in a combo toggles the list style; in the edit it is a letter.
  const bool style = c.ctrl.ListStyle();
  // The key goes to a combo box, where L would otherwise start a search among its entries; here
  // the list style must change instead.
  Key(w(2117), Qt::Key_L);
  EXPECT_EQ(c.ctrl.ListStyle(), !style);
  // The word edit is enabled only while a field box is checked, so this must come before the key
  // is sent to it. The style then stays as the combo box left it.
  Check(c, 2111, true);
  Key(w(2110), Qt::Key_L);
  EXPECT_EQ(c.ctrl.ListStyle(), !style);
}

TEST(SearchPanel, ScrollsOverItsContent) {
  shelf::App();
  // The panel stands alone here, without a control or a database, because only its own geometry is
  // tested.
  CSearchPanel panel;
  panel.resize(240, 200);
  panel.show();
  QApplication::processEvents();
  const struct {
    // Positions are held between 0 and 86 for a panel 200 high, which puts the end of the content
    // at 286. So 1000 becomes 86 and -5 becomes 0.
    int to, position;
  } cases[] = {{50, 50}, {1000, 86}, {-5, 0}, {86, 86}};
  for (const auto& k : cases) {
    panel.ScrollTo(k.to);
    EXPECT_EQ(panel.ScrollPosition(), k.position) << k.to;
    // Scrolling moves the child widgets themselves: at 86 the word edit, placed at 21, lies at -65
    // and the reset button, placed at 261, at 175. Their heights must not change.
    EXPECT_EQ(panel.Child(2110)->y(), 21 - k.position);
    EXPECT_EQ(panel.Child(2135)->y(), 261 - k.position);
    EXPECT_EQ(panel.Child(2110)->height(), 20);
  }
  // The last case left the position at 86. The larger size has to bring it back to 0 without a
  // call to ScrollTo.
  panel.resize(240, 400);
  QApplication::processEvents();
  EXPECT_EQ(panel.ScrollPosition(), 0) << "a page taller than the content scrolls nothing";
}

TEST(SearchPanel, PictureOfTheFilledForm) {
  shelf::App();
  shelf::MakeShelf(200, true);
  Control c;
  Check(c, 2111, true);
  Check(c, 2113, true);
  c.Get<QLineEdit>(2110)->setText(QString::fromUtf8("大河ドラマ"));
  Choose(c, 2117, "ドラマ");
  // Must follow the genre, because the sub-genre entries exist only once their genre is chosen;
  // Choose would not find the text before that.
  Choose(c, 2118, "国内ドラマ");
  Check(c, 2119, true);
  Dates(c, QDate(2026, 11, 1), QDate(2026, 12, 18));
  Choose(c, 2114, "夜 (18:00～24:00)");
  Check(c, 2126, true);
  c.Get<QPushButton>(2116)->click();
  const QImage image = c.ctrl.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString(pel::testkit::RootPath("clipshelf_search_criteria.png"))));
  // The extra copy is made only when the variable is set, and a failure to write it does not fail
  // the test.
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) image.save(QString(copy) + "/clipshelf_search_criteria.png");
  // The picture is meant to show results, so all the choices together must still leave at least
  // one content in the list.
  EXPECT_GT(c.ctrl.List()->topLevelItemCount(), 0);
}

}  // namespace
