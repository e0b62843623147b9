// The control's layout on the offscreen platform: every child of the tables at its
// rectangle with its state, the search panel's children (two date pickers that can each
// be found by id), the toggle button, and a picture of the whole control
// (control_layout.png in the instance root).
#include "clipshelf/ui/category_panel.h"
#include "clipshelf/ui/control_layout.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>

#include <cstdlib>

using namespace clipshelf;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "control_layout_test";
  static char* argv[] = {name, nullptr};
  // Lives to the end of the process (see the other window tests).
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(ControlLayout, ChildrenAtTheirRectanglesWithTheirStates) {
  App();
  QWidget control;
  control.resize(kControlWidth, kControlHeight);
  CreateChildren(&control, ControlChildren());
  auto* panel = control.findChild<CCategoryPanel*>("2100");
  ASSERT_NE(panel, nullptr);
  CreateChildren(panel->SearchPanel(), SearchPanelChildren());
  for (const auto* table : {&ControlChildren(), &SearchPanelChildren()}) {
    for (const ChildPlace& c : *table) {
      SCOPED_TRACE(c.id);
      const auto matches = control.findChildren<QWidget*>(QString::number(c.id));
      ASSERT_EQ(matches.size(), 1) << "one child per id";
      QWidget* w = matches[0];
      EXPECT_EQ(w->x(), c.left);
      EXPECT_EQ(w->y(), c.top);
      EXPECT_EQ(w->width(), c.right - c.left);
      if (c.kind != ChildKind::Combo && c.kind != ChildKind::TitleCombo) {
        EXPECT_EQ(w->height(), c.bottom - c.top);
      }
      EXPECT_EQ(w->isEnabled(), c.enabled);
      EXPECT_EQ(!w->isHidden(), c.visible);
    }
  }
  EXPECT_FALSE(control.findChild<QWidget*>("2010")->isEnabled()) << "再生 starts disabled";
  EXPECT_TRUE(control.findChild<QWidget*>("2014")->isHidden()) << "録画予約 starts hidden";
  auto* from = control.findChild<QDateEdit*>(QString::number(kDateFromId));
  auto* to = control.findChild<QDateEdit*>(QString::number(kDateToId));
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  EXPECT_NE(from, to);
  EXPECT_LT(from->x(), to->x());
  auto* times = control.findChild<QComboBox*>("2114");
  ASSERT_EQ(times->count(), 5);
  EXPECT_EQ(times->currentText().toStdString(), "指定なし");
  EXPECT_EQ(times->itemText(4).toStdString(), "深夜 (00:00～05:00)");
  EXPECT_EQ(kTextLineHeight, 30);

  // A category tree in the panel and a picture of the whole control.
  std::vector<CategoryFilter> list(3);
  list[0].id = 1, list[0].kind = CATEGORY_ALL, list[0].name = "すべて";
  list[1].id = 5, list[1].parent_id = 1, list[1].kind = CATEGORY_GROUP, list[1].name = "ジャンル";
  list[2].id = 11, list[2].parent_id = 5, list[2].kind = CATEGORY_LEAF, list[2].name = "ドラマ";
  panel->BuildTree(list);
  control.show();
  App().processEvents();
  const QImage image = control.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString(pel::testkit::RootPath("control_layout.png"))));
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) image.save(QString(copy) + "/control_layout.png");
  panel->setCurrentIndex(1);
  App().processEvents();
  const QImage search = panel->grab().toImage();
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) search.save(QString(copy) + "/search_panel.png");
  EXPECT_EQ(image.size(), QSize(kControlWidth, kControlHeight));
}

TEST(ImageToggleButton, TakesHalfTheBitmapAndRepaintsOnChangeOnly) {
  App();
  QImage img(144, 16, QImage::Format_RGB32);
  img.fill(qRgb(255, 0, 255));
  for (int x = 72; x < 144; ++x) img.setPixel(x, 8, qRgb(0, 128, 0));  // the second image has a line
  CImageToggleButton b;
  b.move(7, 9);
  ASSERT_TRUE(b.SetBitmap(QPixmap::fromImage(img), QColor(40, 40, 40)));
  EXPECT_EQ(b.size(), QSize(72, 16));
  EXPECT_EQ(b.pos(), QPoint(7, 9));
  const int after = b.Repaints();
  b.SetState(true);
  b.SetState(true);
  EXPECT_EQ(b.Repaints(), after + 1);
  EXPECT_TRUE(b.GetState());
  // The second image is drawn over the background colour.
  const QImage drawn = b.grab().toImage();
  EXPECT_EQ(drawn.pixel(10, 8), qRgb(0, 128, 0));
  EXPECT_EQ(drawn.pixel(10, 2), qRgb(40, 40, 40));
  b.SetState(false);
  EXPECT_EQ(b.grab().toImage().pixel(10, 8), qRgb(40, 40, 40));
}

}  // namespace
