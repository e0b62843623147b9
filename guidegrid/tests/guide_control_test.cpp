// The guide control as the viewer hosts it: the real guide host window and host object
// over a week of epgmake data for 30 stations in the EPG cache, the stations in the real
// database and StationDB.ini, and a reservation manager of the test's own. Screenshots of
// the grid, the search pane and the reservation pane go to build/guidegrid/shots/.
#include "guidegrid/guide_module.h"
#include "guidegrid/guide_windows.h"

#include "common/epg_settings.h"
#include "fake_task_scheduler.h"
#include "guide_test_host.h"
#include "station_fixture.h"

#include <QApplication>
#include <QScreen>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

namespace gg = guidegrid;
namespace fs = std::filesystem;

namespace {

constexpr int kStations = 30;
int Code(int i) { return 1101 + i; }

QApplication& App() {
  static int argc = 1;
  static char name[] = "guide_control_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string ShotPath(const std::string& name) {
  const std::string dir = std::string(PEL_BINARY_DIR) + "/guidegrid/shots";
  fs::create_directories(dir);
  return dir + "/" + name;
}

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The window as it paints itself; under a real X server (QT_QPA_PLATFORM=xcb, for
// instance on Xvfb) also the screen as the server shows it.
bool SaveShot(QWidget* window, const std::string& name) {
  Settle();
  bool ok = window->grab().save(QString::fromStdString(ShotPath(name)));
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    ok = QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(ShotPath("screen_" + name))) && ok;
  return ok;
}


// The stations, their names and region, and a week of guide data from the real epgmake.
void WriteGuideFixture() {
  std::vector<GuideStationRow> rows;
  std::string ini = "[RUVURCodes]\n";
  std::string region = "[13-1]\nname=23区\n";
  std::string codes;
  for (int i = 0; i < kStations; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "放送%02d", i + 1);
    rows.push_back({i + 1, 1, i + 1, Code(i), name});
    ini += std::to_string(Code(i)) + "=" + name + "\n";
    region += "S" + std::to_string(i) + "=" + std::to_string(Code(i)) + "\n";
    codes += (i ? "," : "") + std::to_string(Code(i));
  }
  ResetStations(rows);
  WriteStationDb(ini + "[Prefs]\n13=東京都\n" + region, "東京都", "23区");
  const COleDateTime yesterday = COleDateTime::GetCurrentTime() + COleDateTimeSpan(-1.0);
  char first[16];
  std::snprintf(first, sizeof first, "%04d-%02d-%02d", yesterday.GetYear(), yesterday.GetMonth(),
                yesterday.GetDay());
  const std::string folder = ruvur::GetEpgFolder();
  fs::create_directories(folder);
  const auto r = pel::testkit::RunProgram(
      {std::string(PEL_BINARY_DIR) + "/tools/epgmake/epgmake", "--week", first, "8", codes, folder});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

class GuideControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    App();
    WriteGuideFixture();
    scheduler_ = new CFakeSchedulerRegistration;
    auto* factory = new pel::CClassFactory([](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
      return outer ? CLASS_E_NOAGGREGATION : gg::CreateGuideGrid(iid, out);
    });
    CoRegisterClassObject(CLSID_GuideGrid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &gridCookie_);
    factory->Release();
    window_ = new CGuideHostWindow;
    window_->resize(1280, 900);
    window_->show();
    Settle();
  }
  static void TearDownTestSuite() {
    delete window_;
    CoRevokeClassObject(gridCookie_);
    delete scheduler_;
  }
  static gg::CGuideGridCtrl* Ctrl() { return gg::ControlOf(window_->Control()); }
  static CFakeTaskScheduler& Manager() { return scheduler_->Scheduler(); }

  static CGuideHostWindow* window_;
  static CFakeSchedulerRegistration* scheduler_;
  static DWORD gridCookie_;
};
CGuideHostWindow* GuideControlTest::window_ = nullptr;
CFakeSchedulerRegistration* GuideControlTest::scheduler_ = nullptr;
DWORD GuideControlTest::gridCookie_ = 0;

TEST_F(GuideControlTest, GridPaintsEveryChannelColumn) {
  gg::CGuideGridCtrl* ctrl = Ctrl();
  ASSERT_NE(ctrl, nullptr) << "the host window holds no guide control";
  ASSERT_EQ(ctrl->parentWidget(), window_);
  EXPECT_EQ(ctrl->Tool()->DateTabs()->count(), 8);
  gg::CRateBaseWnd* grid = ctrl->Grid();
  ASSERT_EQ(grid->ColumnCount(), kStations);
  ASSERT_EQ(grid->Grid()->Columns().size(), static_cast<std::size_t>(kStations));
  ASSERT_TRUE(SaveShot(window_, "guide_grid.png"));

  // The whole grid, all columns side by side: every column holds programme cells (white
  // boxes), none is left with the frame's grey.
  const QImage all = grid->Grid()->grab().toImage();
  const int cw = grid->GetMetric(3);
  ASSERT_GE(all.width(), kStations * cw);
  for (int i = 0; i < kStations; ++i) {
    SCOPED_TRACE(i);
    int white = 0, frame = 0, samples = 0;
    for (int y = 0; y < all.height(); y += 3, ++samples) {
      const QRgb px = all.pixel(i * cw + cw / 2, y);
      if (px == qRgb(255, 255, 255)) ++white;
      if (px == qRgb(0xE8, 0xE8, 0xE8)) ++frame;
    }
    EXPECT_GT(white, all.height() / 12);
    EXPECT_LT(frame, samples / 50);  // a stray anti-aliased pixel of text at most
  }
  grid->HorizontalBar()->setValue(grid->HorizontalBar()->maximum());
  ASSERT_TRUE(SaveShot(window_, "guide_grid_last_columns.png"));
  // A line step that cannot move wraps to the other end.
  QScrollBar* hbar = grid->HorizontalBar();
  hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(hbar->value(), hbar->minimum());
  hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(hbar->value(), hbar->maximum());
  grid->HorizontalBar()->setValue(0);
  // The wheel scrolls three fifths of an hour row per notch.
  QScrollBar* vbar = grid->VerticalBar();
  vbar->setValue(0);
  QWheelEvent down(QPointF(50, 50), grid->Grid()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(grid->Grid(), &down);
  EXPECT_EQ(vbar->value(), 3 * (grid->GetMetric(4) / 5));
  // The header names the stations with their presets.
  int preset = 0;
  std::string name;
  EXPECT_EQ(ctrl->Stations().GetRuvurStationName(Code(29), preset, name), 1);
  EXPECT_EQ(preset, 30);
}

TEST_F(GuideControlTest, SearchPaneFindsByKeyword) {
  gg::CGuideGridCtrl* ctrl = Ctrl();
  ASSERT_NE(ctrl, nullptr);
  QTest::mouseClick(ctrl->Tool()->SearchButton(), Qt::LeftButton);
  ASSERT_EQ(ctrl->VisibleMainPane(), 1001);
  gg::CSrchBaseWnd* search = ctrl->Search();
  EXPECT_TRUE(search->isVisible());
  EXPECT_FALSE(ctrl->Grid()->isVisible());
  search->Tabs()->setCurrentIndex(2);
  search->KeywordEdit()->setText(QStringLiteral("ニュース"));
  QTest::mouseClick(search->KeywordButton(), Qt::LeftButton);
  // One programme in eight is the news: 24 a day, 8 days, 30 stations.
  EXPECT_EQ(search->Results()->topLevelItemCount(), 3 * 8 * kStations);
  ASSERT_GT(search->Results()->topLevelItemCount(), 0);
  // Channel order, then start time.
  EXPECT_EQ(search->Results()->topLevelItem(0)->text(0), QStringLiteral("TV1"));
  EXPECT_EQ(search->Results()->topLevelItem(0)->text(1), QStringLiteral("放送01"));
  // Two clicks on the station header: by name ascending, then descending.
  search->HeaderClicked(1);
  EXPECT_EQ(search->Results()->topLevelItem(0)->text(1), QStringLiteral("放送01"));
  search->HeaderClicked(1);
  EXPECT_EQ(search->Results()->topLevelItem(0)->text(1), QStringLiteral("放送30"));
  search->HeaderClicked(0);
  EXPECT_EQ(search->Results()->topLevelItem(0)->text(0), QStringLiteral("TV1"));
  QTreeWidgetItem* first = search->Results()->topLevelItem(0);
  const QRect r = search->Results()->visualItemRect(first);
  QTest::mouseClick(search->Results()->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_NE(ctrl->CurrentSelection().searchResult, nullptr);
  EXPECT_TRUE(ctrl->Reservations()->Info()->DetailBox()->toPlainText().startsWith(QStringLiteral("ニュース")));
  ASSERT_TRUE(SaveShot(window_, "guide_search.png"));
  // Genre page: "社会・報道" of the fixture's table is J*, its sub-genres (JA, JB) under it.
  search->Tabs()->setCurrentIndex(0);
  QTreeWidgetItem* news = nullptr;
  for (int i = 0; i < search->GenreTree()->topLevelItemCount(); ++i)
    if (search->GenreTree()->topLevelItem(i)->text(0) == QStringLiteral("社会・報道"))
      news = search->GenreTree()->topLevelItem(i);
  ASSERT_NE(news, nullptr);
  EXPECT_EQ(news->childCount(), 2);
  search->GenreTree()->setCurrentItem(news->child(0));  // JA
  EXPECT_GT(search->Results()->topLevelItemCount(), 0);
  // Back to the grid: the result list is emptied.
  QTest::mouseClick(ctrl->Tool()->SearchButton(), Qt::LeftButton);
  EXPECT_EQ(ctrl->VisibleMainPane(), 1000);
  EXPECT_EQ(search->Results()->topLevelItemCount(), 0);
}

// A row chosen in one search stays the programme the reserve button books after the list
// was emptied by another search and by a change of page.
TEST_F(GuideControlTest, ReservingAfterAnotherSearchBooksTheChosenRow) {
  gg::CGuideGridCtrl* ctrl = Ctrl();
  ASSERT_NE(ctrl, nullptr);
  if (ctrl->VisibleMainPane() != 1001) QTest::mouseClick(ctrl->Tool()->SearchButton(), Qt::LeftButton);
  ASSERT_EQ(ctrl->VisibleMainPane(), 1001);
  gg::CSrchBaseWnd* search = ctrl->Search();
  QTreeWidget* results = search->Results();
  struct Step {
    const char* name;
    std::function<void()> empty;  // what empties the list after the row was chosen
  };
  const Step steps[] = {
      {"another keyword",
       [&] {
         search->KeywordEdit()->setText(QStringLiteral("ニュース"));
         QTest::mouseClick(search->KeywordButton(), Qt::LeftButton);
         ASSERT_GT(results->topLevelItemCount(), 0);
       }},
      {"another page", [&] { search->Tabs()->setCurrentIndex(0); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    search->Tabs()->setCurrentIndex(2);
    search->KeywordEdit()->setText(QStringLiteral("アニメ"));
    QTest::mouseClick(search->KeywordButton(), Qt::LeftButton);
    ASSERT_GT(results->topLevelItemCount(), 5);
    QTreeWidgetItem* chosen = results->topLevelItem(5);
    const QString title = chosen->text(3);
    const QString when = chosen->text(2);
    ASSERT_TRUE(title.contains(QStringLiteral("アニメ")));
    results->scrollToItem(chosen);
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, results->visualItemRect(chosen).center());
    ASSERT_NE(ctrl->CurrentSelection().searchResult, nullptr);
    step.empty();
    QTest::mouseClick(ctrl->Reservations()->Info()->ReserveButton(), Qt::LeftButton);
    ASSERT_FALSE(Manager().page.isNull());
    EXPECT_EQ(Manager().pageTitle->text(), title);
    // "12/27(日) 08:00 - 08:30" in the list, "2026/12/27 08:00 - 08:30" on the page.
    EXPECT_TRUE(Manager().pageTimes->text().contains(QLatin1Char('/') + when.left(5) + QLatin1Char(' ')))
        << Manager().pageTimes->text().toStdString() << " / " << when.toStdString();
    EXPECT_TRUE(Manager().pageTimes->text().endsWith(when.mid(when.indexOf(QLatin1Char(')')) + 2)))
        << Manager().pageTimes->text().toStdString() << " / " << when.toStdString();
    delete Manager().page;
  }
  EXPECT_TRUE(Manager().tasks.empty());
  QTest::mouseClick(ctrl->Tool()->SearchButton(), Qt::LeftButton);
  EXPECT_EQ(ctrl->VisibleMainPane(), 1000);
}

TEST_F(GuideControlTest, ReservingFromTheGridGoesThroughTheManagersPage) {
  gg::CGuideGridCtrl* ctrl = Ctrl();
  ASSERT_NE(ctrl, nullptr);
  ASSERT_EQ(Manager().Connections(), 1u);
  gg::CRateMainWnd* grid = ctrl->Grid()->Grid();
  const int cw = ctrl->Grid()->GetMetric(3);
  // A programme of the fourth column that is in view.
  const int column = 3;
  gg::StationDayList* day =
      gg::GuideData().FindStationEntry(static_cast<USHORT>(Code(column)), ctrl->Grid()->GuideDate());
  ASSERT_NE(day, nullptr);
  gg::GridProgramme* target = nullptr;
  for (const auto& g : day->items)
    if (g->cell.top >= grid->Offset() && g->cell.bottom <= grid->Offset() + grid->height()) {
      target = g.get();
      break;
    }
  ASSERT_NE(target, nullptr);
  const QPoint at(column * cw + cw / 2, (target->cell.top + target->cell.bottom) / 2 - grid->Offset());
  EXPECT_EQ(grid->HitTest(at).second, target);
  QTest::mouseDClick(grid, Qt::LeftButton, {}, at);
  // The guide asked the manager to open its page; it added nothing itself.
  ASSERT_FALSE(Manager().page.isNull());
  EXPECT_TRUE(Manager().tasks.empty());
  EXPECT_EQ(std::count(Manager().calls.begin(), Manager().calls.end(), "Add"), 0);
  std::string title;
  pel::Cp932ToUtf8(target->CleanTitle(), title);
  EXPECT_EQ(Manager().pageTitle->text().toStdString(), title);
  EXPECT_EQ(Manager().pageChannel->text(), QString::number(column + 1));  // the station's preset
  EXPECT_TRUE(Manager().pageTimes->text().contains(QString::asprintf(
      "%02d:%02d - %02d:%02d", target->start.GetHour(), target->start.GetMinute(), target->end.GetHour(),
      target->end.GetMinute())));
  // The details are shown in the pane.
  EXPECT_TRUE(ctrl->Reservations()->Info()->TimeBox()->toPlainText().startsWith(QStringLiteral("編集日時：")));
  // The time box's three lines are whole inside it: none wraps or runs past its edges.
  {
    QPlainTextEdit* box = ctrl->Reservations()->Info()->TimeBox();
    const QFontMetrics fm(box->font());
    const QStringList lines = box->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 3);
    for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), box->viewport()->width()) << line.toStdString();
    EXPECT_LE(static_cast<int>(lines.size()) * fm.lineSpacing(), box->viewport()->height());
    EXPECT_EQ(box->document()->lineCount(), lines.size());
  }
  // Confirming the page adds it; the manager's update makes the pane list it.
  QTest::mouseClick(Manager().pageOk, Qt::LeftButton);
  ASSERT_EQ(Manager().tasks.size(), 1u);
  CComPtr<ITaskScheduler> ts(&Manager());
  BSTR t = nullptr, g = nullptr;
  DATE s = 0, e = 0;
  LONG week, quality, server, channel, sound, ext, state, id;
  ASSERT_EQ(ts->GetTask(0, &t, &g, &s, &e, &week, &quality, &server, &channel, &sound, &ext, &state, &id), S_OK);
  EXPECT_EQ(std::string(t), title);
  EXPECT_EQ(COleDateTime(s), target->start);
  EXPECT_EQ(COleDateTime(e), target->end);
  EXPECT_EQ(channel, column + 1);
  SysFreeString(t);
  SysFreeString(g);
  QTreeWidget* list = ctrl->Reservations()->List()->List();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(4).toStdString(), title);
  EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("通常"));
  ASSERT_TRUE(SaveShot(window_, "guide_reservation.png"));

  // The keyword button opens the manager's keyword page.
  QTest::mouseClick(ctrl->Reservations()->List()->KeywordButton(), Qt::LeftButton);
  EXPECT_EQ(Manager().calls.back(), "Search");
  // Choosing the listed reservation and pressing the reserve button shows it in the manager.
  const QRect row = list->visualItemRect(list->topLevelItem(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(ctrl->CurrentSelection().reservation, 0);
  EXPECT_TRUE(ctrl->Reservations()->List()->DeleteButton()->isEnabled());
  QTest::mouseClick(ctrl->Reservations()->Info()->ReserveButton(), Qt::LeftButton);
  EXPECT_EQ(Manager().calls.back(), "Select");
  // Deleting removes it through the manager; the update empties the list.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseClick(ctrl->Reservations()->List()->DeleteButton(), Qt::LeftButton);
  EXPECT_TRUE(Manager().tasks.empty());
  EXPECT_EQ(list->topLevelItemCount(), 0);
  // A recording reservation is left alone.
  Manager().tasks.push_back({"録画中", "", static_cast<DATE>(COleDateTime::GetCurrentTime()),
                             static_cast<DATE>(COleDateTime::GetCurrentTime()) + 0.1, 0, 1, 0, 3, 3});
  Manager().Fire(pel::scheduler::kTaskStateChanged);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
  QTest::mouseClick(ctrl->Reservations()->List()->DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(Manager().tasks.size(), 1u);
  EXPECT_EQ(std::count(Manager().calls.begin(), Manager().calls.end(), "Remove"), 1);
  Manager().tasks.clear();
  Manager().Fire(pel::scheduler::kTaskRemoved);
}

TEST_F(GuideControlTest, ManagerEventsAndFilter) {
  gg::CGuideGridCtrl* ctrl = Ctrl();
  ASSERT_NE(ctrl, nullptr);
  // Code 5 marks new guide data and leaves the list alone; the others refill it.
  Manager().tasks.push_back({"後で", "", 46000.5, 46000.6, 4, 0, 0, (4 << 16) | 2, 0});
  Manager().Fire(pel::scheduler::kGuideUpdated);
  EXPECT_TRUE(ctrl->Tool()->ReloadButton()->Mark());
  EXPECT_EQ(ctrl->Reservations()->List()->List()->topLevelItemCount(), 0);
  Manager().Fire(pel::scheduler::kTaskListChanged);
  ASSERT_EQ(ctrl->Reservations()->List()->List()->topLevelItemCount(), 1);
  EXPECT_EQ(ctrl->Reservations()->List()->List()->topLevelItem(0)->text(3), QStringLiteral("V2"));
  QTest::mouseClick(ctrl->Tool()->ReloadButton(), Qt::LeftButton);
  EXPECT_FALSE(ctrl->Tool()->ReloadButton()->Mark());
  Manager().tasks.clear();
  Manager().Fire(pel::scheduler::kTaskRemoved);

  // The genre filter "B" greys out every programme of another genre; a click on one
  // selects nothing.
  ctrl->Grid()->SetGenreFilter("B");
  ctrl->Grid()->Rebuild();
  ctrl->ClearSelection();
  gg::CRateMainWnd* grid = ctrl->Grid()->Grid();
  gg::StationDayList* day = gg::GuideData().FindStationEntry(static_cast<USHORT>(Code(0)), ctrl->Grid()->GuideDate());
  ASSERT_NE(day, nullptr);
  for (const auto& g : day->items) {
    if (g->genre[0] == 'B' || g->cell.top < grid->Offset() || g->cell.bottom > grid->Offset() + grid->height())
      continue;
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(10, (g->cell.top + g->cell.bottom) / 2 - grid->Offset()));
    EXPECT_EQ(ctrl->CurrentSelection().gridProgramme, nullptr);
    break;
  }
  ASSERT_TRUE(SaveShot(window_, "guide_grid_filter_b.png"));
  ctrl->Grid()->SetGenreFilter("ALL");
  ctrl->Grid()->Rebuild();
}

// A control of its own with the test host: the dispatch members and the host calls.
TEST(GuideControlDispatch, HostCallsAndMembers) {
  App();
  const std::string folder = pel::testkit::RootPath("epg-own");
  WriteDescription(folder, "encoding 0\nstamp 2026-03-01 03:00\ngenre B* ドラマ\n");
  WriteDescription(folder, "encoding 0\nstamp 2026-03-01 03:00\nstation 1101\nname ST\nday 2026-03-03\n"
                           "edit 2026-03-01 04:00\n"
                           "program 06:00:00 07:00:00 1 0 B* 0 0 司会<cc山田;やまだcc>\n"
                           "program 07:00:00 08:00:00 2 0 B* 0 0 <CC青木;あおきCC>と<pp主演;しゅえんpp>\n"
                           "program 08:00:00 09:00:00 3 0 B* 0 0 <xx誰;だれxx>\n"
                           "program 21:00:00 21:05:00 4 0 C* 0 0 短い一\n"
                           "program 21:05:00 21:10:00 5 0 C* 0 0 短い二\n"
                           "program 21:10:00 21:15:00 6 0 C* 0 0 短い三\n"
                           "program 21:15:00 22:00:00 7 0 B* 0 0 続き\n");
  CComPtr<IGuideHost> host;
  host.Attach(new CTestGuideHost(folder));
  auto& fake = *static_cast<CTestGuideHost*>(host.Get());
  CComPtr<IDispatch> control;
  ASSERT_EQ(gg::CreateGuideGrid(IID_IDispatch, reinterpret_cast<void**>(&control)), S_OK);
  gg::CGuideGridCtrl* ctrl = gg::ControlOf(control.Get());
  ASSERT_NE(ctrl, nullptr);
  QWidget parent;
  parent.resize(1100, 700);
  CComPtr<IControlWindow> window;
  ASSERT_EQ(control->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window)), S_OK);
  QWidget* w = nullptr;
  ASSERT_EQ(window->CreateControlWindow(&parent, &w), S_OK);
  EXPECT_EQ(w, ctrl);
  parent.show();

  // An object that is no guide host: nothing is loaded, no video is placed.
  {
    CComVariant notHost(static_cast<IUnknown*>(control.Get()));
    ASSERT_EQ(pel::InvokeDispatch(control.Get(), kDispidSetAEPGIF, DISPATCH_METHOD, {&notHost}, nullptr), S_OK);
  }
  EXPECT_EQ(fake.beginCount, 0);
  EXPECT_TRUE(fake.moves.empty());
  EXPECT_TRUE(fake.calls.empty());

  CComVariant arg(static_cast<IUnknown*>(host.Get()));
  ASSERT_EQ(pel::InvokeDispatch(control.Get(), kDispidSetAEPGIF, DISPATCH_METHOD, {&arg}, nullptr), S_OK);
  ASSERT_FALSE(fake.moves.empty());  // the video is placed over the pane's video area
  EXPECT_EQ(fake.moves.back()[2] - fake.moves.back()[0], 320);
  EXPECT_EQ(fake.beginCount, fake.endCount);

  // The person tree: each role lists its persons by reading.
  ctrl->Search()->FillSearchTrees();
  QTreeWidget* persons = ctrl->Search()->PersonTree();
  ASSERT_EQ(persons->topLevelItemCount(), 8);
  QTreeWidgetItem* hosts = persons->topLevelItem(0);
  EXPECT_EQ(hosts->text(0), QStringLiteral("司会"));
  ASSERT_EQ(hosts->childCount(), 2);
  EXPECT_EQ(hosts->child(0)->text(0), QStringLiteral("青木"));
  EXPECT_EQ(hosts->child(1)->text(0), QStringLiteral("山田"));
  ASSERT_EQ(persons->topLevelItem(7)->childCount(), 1);
  EXPECT_EQ(persons->topLevelItem(7)->child(0)->text(0), QStringLiteral("主演"));
  persons->setCurrentItem(hosts->child(1));
  ASSERT_EQ(ctrl->Search()->Results()->topLevelItemCount(), 1);
  persons->setCurrentItem(hosts);  // a role item lists nothing
  EXPECT_EQ(ctrl->Search()->Results()->topLevelItemCount(), 0);

  // Every rebuild places the cells afresh: a second build (another filter) gives the same
  // cells, none overlapping, whatever the first one pinned.
  ctrl->Grid()->SetGuideDate((3u << 16) | 3u);
  ctrl->Grid()->Rebuild();
  gg::StationDayList* day = gg::GuideData().FindStationEntry(1101, ctrl->Grid()->GuideDate());
  ASSERT_NE(day, nullptr);
  ASSERT_EQ(day->items.size(), 7u);
  std::vector<gg::CellRect> first;
  for (const auto& g : day->items) first.push_back(g->cell);
  for (const char* filter : {"B", "ALL", "C"}) {
    SCOPED_TRACE(filter);
    ctrl->Grid()->SetGenreFilter(filter);
    ctrl->Grid()->Rebuild();
    for (std::size_t i = 0; i < day->items.size(); ++i) {
      EXPECT_EQ(day->items[i]->cell, first[i]) << i;
      if (i > 0) EXPECT_LE(day->items[i - 1]->cell.bottom, day->items[i]->cell.top) << i;
    }
  }
  ctrl->Grid()->SetGenreFilter("ALL");

  // UpdateDispOption answers 0 and opens no box.
  CComVariant result;
  ASSERT_EQ(pel::InvokeDispatch(control.Get(), gg::kDispidUpdateDispOption, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QMessageBox*>(top), nullptr);

  // The video-area button hides the video: every size change asks for four -1.
  QTest::mouseClick(ctrl->Tool()->VideoButton(), Qt::LeftButton);
  parent.resize(1000, 650);
  Settle();
  EXPECT_EQ(fake.moves.back(), (std::vector<long>{-1, -1, -1, -1}));
  EXPECT_EQ(ctrl->Tool()->y(), 0);
  QTest::mouseClick(ctrl->Tool()->VideoButton(), Qt::LeftButton);
  EXPECT_EQ(ctrl->Tool()->y(), 256);

  // New font settings take effect through UpdateEPGParam: wider columns.
  const int before = ctrl->Grid()->GetMetric(3);
  pel::testkit::SetRegDword(HKEY_CURRENT_USER, std::string(gg::kProductKey) + "\\EPG\\Font", "Chars", 14);
  ASSERT_EQ(pel::InvokeDispatch(control.Get(), kDispidUpdateEPGParam, DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_GT(ctrl->Grid()->GetMetric(3), before);
  pel::testkit::SetRegDword(HKEY_CURRENT_USER, std::string(gg::kProductKey) + "\\EPG\\Font", "Chars", 10);
  ctrl->UpdateEPGParam();
  EXPECT_EQ(ctrl->Grid()->GetMetric(3), before);

  // Unbound, a resize lays out but calls no host.
  ASSERT_EQ(pel::InvokeDispatch(control.Get(), kDispidUnsetAEPGIF, DISPATCH_METHOD, {}, nullptr), S_OK);
  const std::size_t moves = fake.moves.size();
  parent.resize(1050, 680);
  Settle();
  EXPECT_EQ(fake.moves.size(), moves);

  // The skin: the last folder's name picks the colour; an unknown name keeps it.
  pel::testkit::SetRegString(HKEY_CURRENT_USER, gg::kProductKey, "UIResourcePath", "C:\\skins\\パープル");
  ASSERT_EQ(pel::InvokeDispatch(control.Get(), kDispidChangeResource, DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(ctrl->SkinColor(), 0xAA7979u);
  EXPECT_EQ(ctrl->DrawingFill(), 0x9E6E6Eu);
  pel::testkit::SetRegString(HKEY_CURRENT_USER, gg::kProductKey, "UIResourcePath", "C:\\シルバー\\other");
  ctrl->ChangeResource();
  EXPECT_EQ(ctrl->SkinColor(), 0xAA7979u);
  // A click on a channel header tunes the viewer to that station's preset.
  gg::CRateChWnd* header = ctrl->Grid()->Header();
  if (ctrl->Grid()->ColumnCount() > 0) {
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(ctrl->Grid()->GetMetric(3) / 2, 5));
    EXPECT_TRUE(fake.channels.empty());  // unbound: no host to ask
    CComVariant again(static_cast<IUnknown*>(host.Get()));
    pel::InvokeDispatch(control.Get(), kDispidSetAEPGIF, DISPATCH_METHOD, {&again}, nullptr);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(ctrl->Grid()->GetMetric(3) / 2, 5));
    ASSERT_EQ(fake.channels.size(), 1u);
    EXPECT_EQ(fake.channels[0], (std::pair<ULONG, ULONG>{1, 1}));
    pel::InvokeDispatch(control.Get(), kDispidUnsetAEPGIF, DISPATCH_METHOD, {}, nullptr);
  }
  parent.hide();
  window.Release();
  control.Release();
  EXPECT_EQ(gg::LiveGuideGridObjects(), 0);
}

}  // namespace
