// The wizard's two controls under the offscreen platform: the station grid driven by real
// mouse and key events with a recording parent, and the scan progress window over a
// wizard sheet. The grid's picture is saved as a PNG in the build folder (setup/shots).
#include "setup/grid_list.h"
#include "setup/scan_progress.h"
#include "setup/wizard_sheet.h"
#include "setup/wizard_stations.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace pelsetup;

QApplication& App() {
  static int argc = 1;
  static char name[] = "wizard_controls_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void Pump() {
  for (int i = 0; i < 5; ++i) App().processEvents();
}

// A page with a grid of four columns: 0 text without editor, 1 an edit box, 2 a combo
// box, 3 images.
class GridHost : public QWidget, public CGridParent {
 public:
  GridHost() : grid(this) {
    auto* layout = new QVBoxLayout(this);
    list = new QTableWidget();
    layout->addWidget(list);
    other = new QLineEdit();
    layout->addWidget(other);
    edit = new QLineEdit(this);
    edit->hide();
    combo = new QComboBox(this);
    combo->setEditable(true);
    combo->addItems({"TV", "CATV", "FM"});
    combo->hide();
    EXPECT_TRUE(grid.Attach(list));
    grid.SetColumn(0, "名前", 120);
    grid.SetColumn(1, "CH", 60);
    grid.SetColumn(2, "メディア", 80);
    grid.SetColumn(3, "印", 40);
    grid.SetColumn(4, "隠し", 0);
    grid.SetColumnEditor(1, CGridListCtrl::kEditorEdit, edit);
    grid.SetColumnEditor(2, CGridListCtrl::kEditorCombo, combo);
    QImage strip(40, 16, QImage::Format_RGB32);
    strip.fill(qRgb(255, 0, 255));
    for (int y = 3; y < 13; ++y)
      for (int x = 25; x < 35; ++x) strip.setPixel(x, y, qRgb(0, 0, 200));
    images = MakeImageList(strip, 20, qRgb(255, 0, 255));
    grid.SetColumnEditor(3, CGridListCtrl::kEditorNone, nullptr, &images);
    grid.SetRowCount(3);
    for (int r = 0; r < 3; ++r) {
      grid.SetCellText(r, 0, "局" + std::to_string(r));
      grid.SetCellText(r, 1, std::to_string(r + 1));
      grid.SetCellText(r, 2, "TV");
    }
    resize(400, 300);
  }

  int OnGridCellClick(int row, int column) override {
    clicks.push_back({row, column});
    return clickAnswer;
  }
  void OnGridEnter(int row, int column) override { enters.push_back({row, column}); }
  void OnGridEndEdit(GRIDEDITINFO& info) override {
    ends.push_back(std::string(info.text, info.length));
    info.result = endAnswer;
  }

  void Click(int row, int column) {
    QRect r;
    ASSERT_TRUE(grid.GetCellRect(row, column, &r));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    Pump();
  }

  CGridListCtrl grid;
  QTableWidget* list;
  QLineEdit *other, *edit;
  QComboBox* combo;
  CGridImageList images;
  std::vector<std::pair<int, int>> clicks, enters;
  std::vector<std::string> ends;
  int clickAnswer = 0, endAnswer = 0;
};

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    host = std::make_unique<GridHost>();
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  }
  std::unique_ptr<GridHost> host;
};

TEST_F(GridTest, RowsComeAndGo) {
  CGridListCtrl& g = host->grid;
  EXPECT_EQ(g.RowCount(), 3);
  g.SetRowCount(0);
  EXPECT_EQ(host->list->rowCount(), 0);
  EXPECT_FALSE(g.IsValidCell(0, 0));
  g.SetCellText(0, 0, "x");  // outside: nothing
  g.SetRowCount(3);
  EXPECT_EQ(host->list->rowCount(), 3);
  EXPECT_STREQ(g.GetCellText(2, 0), "");
  g.SetCurrentCell(7, 0);  // outside: nothing
  EXPECT_EQ(g.CurrentRow(), 0);
  g.SetCellText(1, 0, "b");
  g.DeleteRow(0);
  EXPECT_EQ(g.RowCount(), 2);
  EXPECT_STREQ(g.GetCellText(0, 0), "b");
  // Widths cannot be dragged; the zero-width column stays hidden.
  EXPECT_EQ(host->list->horizontalHeader()->sectionResizeMode(4), QHeaderView::Fixed);
  EXPECT_EQ(host->list->columnWidth(4), 0);
}

TEST_F(GridTest, ClicksMakeCellsCurrentAndOpenTheirEditors) {
  GridHost& h = *host;
  struct Case {
    int row, column, answer;
    bool current, editing;
  } cases[] = {
      {1, 0, 0, true, false},  // no editor: current, nothing opens
      {2, 1, 1, false, false},  // the parent forbids it
      {2, 1, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.column) + " answer " + std::to_string(c.answer));
    h.clickAnswer = c.answer;
    const int row = h.grid.CurrentRow(), column = h.grid.CurrentColumn();
    h.Click(c.row, c.column);
    ASSERT_FALSE(h.clicks.empty());
    EXPECT_EQ(h.clicks.back(), std::make_pair(c.row, c.column));
    EXPECT_EQ(h.grid.CurrentRow(), c.current ? c.row : row);
    EXPECT_EQ(h.grid.CurrentColumn(), c.current ? c.column : column);
    EXPECT_EQ(h.grid.Editing(), c.editing);
  }
  EXPECT_TRUE(h.edit->isVisible());
  EXPECT_EQ(h.edit->text().toStdString(), "3");
  EXPECT_TRUE(h.edit->hasFocus());
  // Enter commits, gives the focus back to the list and tells the parent.
  QTest::keyClicks(h.edit, "5");
  QTest::keyClick(h.edit, Qt::Key_Return);
  Pump();
  EXPECT_FALSE(h.grid.Editing());
  EXPECT_FALSE(h.edit->isVisible());
  EXPECT_EQ(h.ends.back(), "5");
  EXPECT_STREQ(h.grid.GetCellText(2, 1), "5");
  EXPECT_EQ(h.enters.back(), std::make_pair(2, 1));
  EXPECT_TRUE(h.list->hasFocus());
}

TEST_F(GridTest, RefusedTextKeepsTheEditorOpen) {
  GridHost& h = *host;
  h.Click(0, 1);
  ASSERT_TRUE(h.grid.Editing());
  h.edit->setText("99");
  h.endAnswer = 2;
  h.Click(2, 0);  // a click elsewhere ends the edit, which the parent refuses
  EXPECT_TRUE(h.grid.Editing());
  EXPECT_TRUE(h.edit->hasFocus());
  EXPECT_EQ(h.grid.CurrentRow(), 0);
  EXPECT_EQ(h.grid.CurrentColumn(), 1);
  // Esc ends it without storing anything.
  QTest::keyClick(h.edit, Qt::Key_Escape);
  Pump();
  EXPECT_FALSE(h.grid.Editing());
  EXPECT_STREQ(h.grid.GetCellText(0, 1), "1");
  // Result 1: the edit ends, the text is not stored.
  h.endAnswer = 1;
  h.Click(1, 1);
  h.edit->setText("42");
  QTest::keyClick(h.edit, Qt::Key_Return);
  Pump();
  EXPECT_FALSE(h.grid.Editing());
  EXPECT_STREQ(h.grid.GetCellText(1, 1), "2");
  // Tab ends the edit through the focus that the grid takes.
  h.endAnswer = 0;
  h.Click(1, 1);
  h.edit->setText("8");
  QTest::keyClick(h.edit, Qt::Key_Tab);
  Pump();
  EXPECT_FALSE(h.grid.Editing());
  EXPECT_STREQ(h.grid.GetCellText(1, 1), "8");
  // Losing the focus commits.
  h.endAnswer = 0;
  h.Click(0, 1);
  h.edit->setText("7");
  h.other->setFocus();
  Pump();
  EXPECT_FALSE(h.grid.Editing());
  EXPECT_STREQ(h.grid.GetCellText(0, 1), "7");
}

TEST_F(GridTest, ComboColumnShowsTextsThatAreNotEntries) {
  GridHost& h = *host;
  h.grid.SetCellText(1, 2, "ケーブル");
  struct Case {
    int row;
    const char* shown;
    int index;
  } cases[] = {{0, "TV", 0}, {1, "ケーブル", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    h.Click(c.row, 2);
    ASSERT_TRUE(h.grid.Editing());
    EXPECT_EQ(h.combo->currentText().toStdString(), c.shown);
    if (c.index >= 0) EXPECT_EQ(h.combo->currentIndex(), c.index);
    QTest::keyClick(h.combo->lineEdit(), Qt::Key_Escape);
    Pump();
    EXPECT_FALSE(h.grid.Editing());
  }
}

TEST_F(GridTest, KeysMoveTheCurrentCell) {
  GridHost& h = *host;
  h.list->setFocus();
  Pump();
  struct Step {
    Qt::Key key;
    int row, column;
  } steps[] = {{Qt::Key_Up, 0, 0},    {Qt::Key_Left, 0, 0},  {Qt::Key_Down, 1, 0}, {Qt::Key_Down, 2, 0},
               {Qt::Key_Down, 2, 0},  // not past the last row
               {Qt::Key_Right, 2, 1}, {Qt::Key_Right, 2, 2}, {Qt::Key_Right, 2, 3}, {Qt::Key_Right, 2, 4},
               {Qt::Key_Right, 2, 4},  // not past the last column
               {Qt::Key_Left, 2, 3}};
  for (const Step& s : steps) {
    QTest::keyClick(h.list, s.key);
    EXPECT_EQ(h.grid.CurrentRow(), s.row);
    EXPECT_EQ(h.grid.CurrentColumn(), s.column);
  }
  QTest::keyClick(h.list, Qt::Key_Space);
  EXPECT_EQ(h.clicks.back(), std::make_pair(2, 3));
  QTest::keyClick(h.list, Qt::Key_Return);
  EXPECT_EQ(h.enters.back(), std::make_pair(2, 3));
  QTest::keyClick(h.list, Qt::Key_Left);
  QTest::keyClick(h.list, Qt::Key_Left);
  QTest::keyClick(h.list, Qt::Key_F2);  // column 1 has an editor
  EXPECT_TRUE(h.grid.Editing());
  EXPECT_EQ(h.edit->text().toStdString(), "3");
}

TEST_F(GridTest, ImagesOutsideTheListAreDrawnAsTheFirst) {
  GridHost& h = *host;
  h.grid.SetCellImage(0, 3, 1);
  h.grid.SetCellImage(1, 3, 5);
  h.grid.SetCellImage(2, 3, -2);
  h.list->viewport()->repaint();
  Pump();
  const QImage shot = h.list->grab().toImage();
  EXPECT_EQ(h.grid.GetCellImage(0, 3), 1);
  EXPECT_EQ(h.grid.GetCellImage(1, 3), 0);
  EXPECT_EQ(h.grid.GetCellImage(2, 3), 0);
  // Below the rows the grid is grey.
  const QPoint below = h.list->viewport()->mapTo(h.list, QPoint(10, h.list->viewport()->height() - 5));
  EXPECT_EQ(shot.pixel(below) & 0xFFFFFF, qRgb(225, 225, 225) & 0xFFFFFF);
  // The mark of row 0 is drawn centred in its column, its magenta made transparent.
  QRect r;
  ASSERT_TRUE(h.grid.GetCellRect(0, 3, &r));
  const QPoint mark = h.list->viewport()->mapTo(h.list, QPoint(r.left() + 10 + 10, r.top() + 8));
  EXPECT_EQ(shot.pixel(mark) & 0xFFFFFF, qRgb(0, 0, 200) & 0xFFFFFF);
  const QPoint edge = h.list->viewport()->mapTo(h.list, QPoint(r.left() + 11, r.top() + 1));
  EXPECT_EQ(shot.pixel(edge) & 0xFFFFFF, qRgb(255, 255, 255) & 0xFFFFFF);
  const std::string dir = PEL_BINARY_DIR "/setup/shots";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(h.grab().save(QString::fromStdString(dir + "/grid_list.png")));
}

// ---------------------------------------------------------------------------------------

TEST(ScanProgress, LocksThePageUntilStoppedAndStartsEmptyAgain) {
  App();
  CWizardSettings settings;
  CChannelWizard sheet(settings, false);
  sheet.SetWizardButtons(kWizBack | kWizNext);
  QWidget* page = sheet.Page(1);
  int stopped = 0;
  auto* dialog = new CScanProgressDialog(page, [&] { ++stopped; });
  Pump();
  EXPECT_EQ(dialog->parentWidget(), &sheet);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "オートスキャン実行中");
  EXPECT_EQ(dialog->Bar()->maximum(), 114);
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(page->isEnabled());
  EXPECT_FALSE(sheet.BackButton()->isEnabled());
  EXPECT_FALSE(sheet.NextButton()->isEnabled());
  dialog->SetProgressRange(0, 10);
  dialog->show();
  EXPECT_EQ(dialog->SetProgressPos(4), 0);
  EXPECT_EQ(dialog->StepProgress(), 4);
  EXPECT_EQ(dialog->StepProgress(), 5);
  dialog->Line()->setText("TV 12ch");
  // Neither Esc nor the window's close ends the scan.
  QTest::keyClick(dialog, Qt::Key_Escape);
  dialog->close();
  Pump();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(stopped, 0);
  dialog->StopButton()->click();
  Pump();
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(page->isEnabled());
  EXPECT_TRUE(sheet.BackButton()->isEnabled());
  EXPECT_TRUE(sheet.NextButton()->isEnabled());
  EXPECT_EQ(dialog->Bar()->value(), 0);
  EXPECT_TRUE(dialog->Line()->text().isEmpty());
  // The end of a scan that ran through does the same.
  dialog->SetProgressPos(3);
  dialog->Line()->setText("FM 80.7MHz");
  dialog->FinishScan();
  Pump();
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(dialog->Bar()->value(), 0);
  EXPECT_TRUE(dialog->Line()->text().isEmpty());
}

}  // namespace
