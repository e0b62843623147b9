// The category panel and tree on the offscreen platform: the tree built from a category
// list, the order of the headings' children, the root that stays open, the search node,
// selections reaching the control, key handling, the icon strip, and a picture
// (category_panel.png in the instance root).
#include "clipshelf/ui/category_panel.h"
#include "platform/win/win_time.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <cstdlib>

namespace {

// Creates the application on the first call and returns the same one afterwards. Each test calls
// it before making a widget or pixmap, because Qt needs the application object first. argc and
// argv are static because QApplication keeps references to them for its whole life.
QApplication& App() {
  static int argc = 1;
  static char name[] = "category_panel_test";
  static char* argv[] = {name, nullptr};
  // Lives to the end of the process: a QApplication destroyed among the static objects
  // at exit would outlive the platform it stands on.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Fills only the fields the tree's shape depends on. Conditions such as date_from or station_code
// keep their defaults until the caller sets them.
CategoryFilter F(std::int32_t id, std::int32_t parent, CategoryKind kind, const char* name, DWORD flags = 0) {
  CategoryFilter f;
  f.id = id;
  f.parent_id = parent;
  f.kind = kind;
  f.name = name;
  f.flags = flags;
  return f;
}

// Turns a day of December 2026 into a DATE, so the list has fixed dates and does not depend on the
// clock. The date stays 0 if the conversion writes nothing.
DATE Day(int d) {
  DATE date = 0;
  pel::SystemTimeToDate(pel::MakeSystemTime(2026, 12, d), date);
  return date;
}

// A list as GetCategoryList makes it, with the leaves of each heading out of order.
std::vector<CategoryFilter> List() {
  // parent_id links each entry to its heading by id: 1 is the root, and the headings 4 to 9 hang
  // under it. Positions matter too, as another test takes element 5, the first entry pushed after
  // these five.
  std::vector<CategoryFilter> l = {F(1, 0, CATEGORY_ALL, "すべて"), F(2, 1, CATEGORY_LEAF, "最近視聴したコンテンツ", FILTER_RECENT),
                                   F(3, 1, CATEGORY_LEAF, "未再生コンテンツ", FILTER_PLAY_RANGE),
                                   F(4, 1, CATEGORY_GROUP, "おまかせ条件"), F(5, 1, CATEGORY_GROUP, "ジャンル")};
  l.push_back(F(11, 5, CATEGORY_LEAF, "ドラマ", FILTER_GENRE));
  l.push_back(F(12, 5, CATEGORY_LEAF, "アニメ", FILTER_GENRE));
  l.push_back(F(6, 1, CATEGORY_GROUP, "録画日"));
  // The start days run 14, 19, 7, 18 here, while the tree is expected to show the latest start
  // first: 19, 18, 14, 7.
  for (auto [id, name, from] : {std::tuple{13, "今週", 14}, std::tuple{14, "今日", 19}, std::tuple{15, "先週", 7},
                                std::tuple{16, "昨日", 18}}) {
    auto f = F(id, 6, CATEGORY_LEAF, name, FILTER_DATE_FROM | FILTER_DATE_TO);
    f.date_from = Day(from);
    l.push_back(f);
  }
  l.push_back(F(7, 1, CATEGORY_GROUP, "曜日"));
  // Each mask has a single bit, Sunday being 1, Monday 2 and Saturday 64. The expected order is by
  // rising mask, so Sunday comes first although it is added last.
  for (auto [id, name, mask] : {std::tuple{17, "土", 64u}, std::tuple{18, "月", 2u}, std::tuple{19, "日", 1u}}) {
    auto f = F(id, 7, CATEGORY_LEAF, name, FILTER_WEEKDAY);
    f.weekday_mask = mask;
    l.push_back(f);
  }
  l.push_back(F(8, 1, CATEGORY_GROUP, "放送局"));
  for (auto [id, name, code] : {std::tuple{20, "06 TBS", 9}, std::tuple{21, "01 NHK総合", 2}}) {
    auto f = F(id, 8, CATEGORY_LEAF, name, FILTER_STATION);
    f.station_code = code;
    l.push_back(f);
  }
  l.push_back(F(9, 1, CATEGORY_GROUP, "保存場所"));
  for (auto [id, name] : {std::pair{22, "インポート"}, std::pair{23, "/media"}, std::pair{24, "/home"}}) {
    auto f = F(id, 9, CATEGORY_LEAF, name, FILTER_LOCATION);
    f.location = name;
    l.push_back(f);
  }
  l.push_back(F(0, 1, CATEGORY_LEAF, "no category"));  // skipped
  return l;
}

// Reads the texts of the direct children in display order; grandchildren are not included.
std::vector<std::string> Children(QTreeWidgetItem* item) {
  std::vector<std::string> out;
  for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
  return out;
}

// Looks only among the direct children of the first root, so the tree must have been built before.
// Returns null when no heading has exactly this text.
QTreeWidgetItem* Heading(CCategoryTree* tree, const char* name) {
  QTreeWidgetItem* root = tree->topLevelItem(0);
  for (int i = 0; i < root->childCount(); ++i)
    if (root->child(i)->text(0).toStdString() == name) return root->child(i);
  return nullptr;
}

TEST(CategoryTree, BuildsOneRootWithSortedHeadings) {
  App();
  CCategoryPanel panel;
  std::vector<CategoryFilter> chosen;
  // Set before BuildTree, because the build itself selects the root and that first call is counted
  // below.
  panel.onCategoryChosen = [&](const CategoryFilter& f) { chosen.push_back(f); };
  panel.BuildTree(List());
  CCategoryTree* tree = panel.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_TRUE(root->isExpanded());
  EXPECT_EQ(tree->currentItem(), root);
  ASSERT_EQ(chosen.size(), 1u) << "the build's selection reaches the control";
  EXPECT_EQ(chosen[0].id, 1);
  // The root's children keep the order of the list, unlike the leaves under the headings. The
  // entry with id 0 must be absent.
  EXPECT_EQ(Children(root), (std::vector<std::string>{"最近視聴したコンテンツ", "未再生コンテンツ", "おまかせ条件", "ジャンル",
                                                      "録画日", "曜日", "放送局", "保存場所"}));
  struct Case {
    const char* heading;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{"ジャンル", {"アニメ", "ドラマ"}}, Case{"録画日", {"今日", "昨日", "今週", "先週"}},
                        Case{"曜日", {"日", "月", "土"}}, Case{"放送局", {"01 NHK総合", "06 TBS"}},
                        Case{"保存場所", {"/home", "/media", "インポート"}}}) {
    SCOPED_TRACE(c.heading);
    QTreeWidgetItem* h = Heading(tree, c.heading);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Children(h), c.order);
  }
  // The root cannot be collapsed; a heading can.
  tree->collapseItem(root);
  EXPECT_TRUE(root->isExpanded());
  QTreeWidgetItem* genres = Heading(tree, "ジャンル");
  // Expanded first, so that the collapse after it has something to change.
  tree->expandItem(genres);
  tree->collapseItem(genres);
  EXPECT_FALSE(genres->isExpanded());
  // Choosing a heading sends its filter, a group.
  tree->setCurrentItem(genres);
  // One call from the build and one from this selection: expanding and collapsing must not send a
  // choice.
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[1].kind, CATEGORY_GROUP);
  EXPECT_EQ(chosen[1].id, 5);
  // Icons by id: the genre heading has icon 3 of the strip.
  EXPECT_EQ(CCategoryTree::IconIndex(5), 3);
  EXPECT_EQ(CCategoryTree::IconIndex(11), 0);
  EXPECT_FALSE(genres->icon(0).isNull());
}

TEST(CategoryTree, FindsARememberedCategoryAfterARebuildAndKeepsOneSearchNode) {
  App();
  CCategoryPanel panel;
  panel.BuildTree(List());
  CategoryFilter remembered = List()[5];  // "ドラマ"
  remembered.id = 77;                     // ids change between builds
  // No item has id 77, so the match has to come from the other fields of the filter.
  ASSERT_EQ(panel.SelectFilter(remembered), S_OK);
  CategoryFilter got;
  ASSERT_EQ(panel.GetSelectedFilter(&got), S_OK);
  EXPECT_EQ(got.name, "ドラマ");
  EXPECT_EQ(panel.GetSelectedFilter(nullptr), E_POINTER);
  CategoryFilter none;
  EXPECT_EQ(panel.SelectFilter(none), E_FAIL);
  // Name, kind and flags still agree with the leaf, so a differing genre number alone must be
  // enough to refuse the match.
  remembered.genre_no = 99;
  EXPECT_EQ(panel.SelectFilter(remembered), E_FAIL);

  int searches = 0;
  // The counter gives each read its own keyword, which shows below whether the node holds the
  // first search or the latest.
  panel.readSearchFilter = [&] {
    auto f = F(10, 0, CATEGORY_SEARCH, "検索結果", FILTER_KEYWORD);
    f.keyword = "search " + std::to_string(++searches);
    return f;
  };
  std::vector<CategoryFilter> chosen;
  panel.onCategoryChosen = [&](const CategoryFilter& f) { chosen.push_back(f); };
  panel.SearchMade();
  panel.SearchMade();
  CCategoryTree* tree = panel.Tree();
  // The root and one search node: the second search replaces the filter of the first instead of
  // adding another node.
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "検索結果");
  EXPECT_EQ(tree->FilterOf(tree->topLevelItem(1))->keyword, "search 2");
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(chosen.back().keyword, "search 2");
  // Moves the selection away first, so that SelectSearchNode has to bring it back.
  tree->setCurrentItem(tree->topLevelItem(0));
  panel.SelectSearchNode();
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(1));
}

TEST(CategoryTree, KeysGoOnToTheControl) {
  App();
  CCategoryPanel panel;
  panel.BuildTree(List());
  std::vector<std::pair<int, QWidget*>> moves;
  int lKeys = 0;
  panel.onFocusMove = [&](int forward, QWidget* from) { moves.emplace_back(forward, from); };
  panel.onLKey = [&] { ++lKeys; };
  // Sends only the release, without a press, so the handling under test must hang on key release.
  // sendEvent delivers before it returns, which lets the event live on the stack.
  auto release = [](QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &e);
  };
  release(panel.Tree(), Qt::Key_Tab);
  release(panel.Tree(), Qt::Key_L);
  release(panel.Tree(), Qt::Key_Backtab, Qt::ShiftModifier);  // the tree is the first control: back out
  release(&panel, Qt::Key_Backtab, Qt::ShiftModifier);
  release(&panel, Qt::Key_L);
  // Forward is 1 and back is 0. The widget passed is the panel even when the tree received the
  // key, and the L key adds no move.
  EXPECT_EQ(moves, (std::vector<std::pair<int, QWidget*>>{{1, &panel}, {0, &panel}, {0, &panel}}));
  std::pair<WPARAM, LPARAM> notified{};
  panel.onSearchNotify = [&](WPARAM w, LPARAM l) { notified = {w, l}; };
  panel.SearchNotify(7, -3);
  EXPECT_EQ(notified, (std::pair<WPARAM, LPARAM>{7, -3}));
  EXPECT_EQ(lKeys, 2);
}

TEST(IconStrip, CutsSquaresAndMagentaIsTransparent) {
  App();
  struct Case {
    int width, height, count;
  };
  // Icons are squares of the strip's height, and a remainder is dropped: 70 / 16 gives 4 icons
  // with 6 pixels left over. The last case passes a null pixmap and must give no icons.
  for (const Case& c : {Case{64, 16, 4}, Case{70, 16, 4}, Case{144, 16, 9}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.width);
    QPixmap strip;
    if (c.width) {
      QImage img(c.width, c.height, QImage::Format_RGB32);
      img.fill(qRgb(255, 0, 255));
      // With height 16 this is x = 19, which is column 3 of the second icon, where it is looked up
      // after cutting.
      img.setPixel(c.height + 3, 4, qRgb(10, 20, 30));  // one pixel in the second icon
      strip = QPixmap::fromImage(img);
    }
    CIconStrip icons(strip);
    ASSERT_EQ(icons.Count(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(icons.IconSize(), c.height);
    const QImage second = icons.Pixmap(1).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(second.pixel(0, 0)), 0) << "magenta is transparent";
    // qRgb has full alpha, so this also checks that the pixel stayed opaque.
    EXPECT_EQ(second.pixel(3, 4), qRgb(10, 20, 30));
  }
  EXPECT_TRUE(CIconStrip::LoadBitmap(4242).isNull());
  EXPECT_EQ(CIconStrip(DefaultCategoryStrip()).Count(), 9);
}

TEST(CategoryPanel, Picture) {
  App();
  CCategoryPanel panel;
  panel.SetPanelColour(QColor(90, 120, 170));
  panel.resize(250, 320);
  panel.BuildTree(List());
  for (const char* h : {"ジャンル", "録画日", "放送局"}) panel.Tree()->expandItem(Heading(panel.Tree(), h));
  panel.show();
  // Lets the pending show and layout events run before the panel is grabbed.
  App().processEvents();
  const QImage image = panel.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString(pel::testkit::RootPath("category_panel.png"))));
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) image.save(QString(copy) + "/category_panel.png");
  EXPECT_EQ(image.width(), 250);
  // The panel colour right of the tabs, the tab colour in the frame of the page.
  EXPECT_EQ(image.pixel(245, 4), qRgb(90, 120, 170));
  // The tree's rectangle in panel coordinates, which are also the picture's as long as one unit is
  // one pixel; the width check above would fail otherwise.
  const QRect page(panel.Tree()->mapTo(&panel, QPoint(0, 0)), panel.Tree()->size());
  EXPECT_EQ(image.pixel(page.left() - 2, page.center().y()), qRgb(235, 234, 219));
}

}  // namespace
