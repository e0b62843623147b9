// The control's own messages and what reaches them: the list's context menu (with a
// picture), its keys, the focus movement between the panes, the Alt shortcuts, the
// property dialog run from the list, the view-style panel, the skin's colours and the
// list style of PELORIN.ini. A real database of a few contents under the offscreen
// platform.
#include "clipshelf/ui/clipshelf_ctrl.h"
#include "clipshelf/ui/skin_access.h"
#include "platform/win/product_registry.h"
#include "shelf_fixture.h"

#include "platform/win/registry.h"
#include "viewer/skin/skin_library.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMessageBox>

#include <cstdlib>

namespace {

using clipshelf::CClipListView;
using clipshelf::CClipShelfCtrl;
using pel::testkit::Sql;

using pel::reg::kSettingKey;

void SavePicture(QWidget* w, const char* name) {
  const QImage image = w->grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(QString::fromStdString(pel::testkit::RootPath(name))));
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR")) image.save(QString(copy) + "/" + name);
}

struct Fired {
  long code;
  std::vector<std::int32_t> ids;
  bool fromStart;
};

// The control with its message boxes recorded and answered (by `answer`).
struct Control {
  std::vector<std::string> messages;
  std::vector<Fired> events;
  int answer = QMessageBox::Ok;
  CClipShelfCtrl ctrl;
  Control() {
    clipshelf::MessageHook() = [](const std::string&, int) { return int(QMessageBox::Ok); };
    ctrl.messageBox = [this](const std::string& text, int) {
      messages.push_back(text);
      return answer;
    };
    ctrl.onNotify = [this](long code, VARIANT* a, VARIANT* b) {
      Fired f{code, {}, false};
      if (code == 1 && a->vt == (VT_ARRAY | VT_VARIANT)) {
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(a->parray, 1, &lo);
        SafeArrayGetUBound(a->parray, 1, &hi);
        for (LONG i = lo; i <= hi; ++i) {
          VARIANT v;
          VariantInit(&v);
          SafeArrayGetElement(a->parray, &i, &v);
          f.ids.push_back(v.lVal);
        }
        f.fromStart = b->vt == VT_BOOL && b->boolVal != 0;
      }
      events.push_back(f);
    };
    ctrl.resize(800, 600);
  }
  // Shown and active, so that the focus can move.
  void Show() {
    ctrl.show();
    ctrl.activateWindow();
    QApplication::setActiveWindow(&ctrl);
    QApplication::processEvents();
  }
};

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool press = true, bool release = true) {
  if (press) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &e);
  }
  if (release) {
    QKeyEvent e(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &e);
  }
  QApplication::processEvents();
}

// Four contents: 1 and 2 idle, 3 in use by the viewer of tuner 1, 4 being recorded there.
void FourContents() {
  shelf::MakeShelf(4, true);
  ASSERT_EQ(Sql("UPDATE content_data SET status_flag = 1, tuner = 1 WHERE content_id = 3"), "");
  ASSERT_EQ(Sql("UPDATE content_data SET status_flag = 2, tuner = 1 WHERE content_id = 4"), "");
  ASSERT_EQ(Sql("UPDATE file_data SET file_format = 'MPEG2'"), "");
}

std::vector<std::int32_t> ListedIds(const CClipShelfCtrl& c) {
  std::vector<std::int32_t> ids;
  for (const auto& e : c.List()->AllContents()) ids.push_back(e.content_id);
  return ids;
}

TEST(ControlMessages, ContextMenuFollowsTheSelection) {
  shelf::App();
  FourContents();
  Control c;
  c.ctrl.Init(0);  // another viewer than the one of tuner 1
  c.ctrl.OnCategorySelected();
  ASSERT_EQ(c.ctrl.List()->topLevelItemCount(), 4);
  const struct {
    std::vector<std::int32_t> selected;
    bool play, fromStart, del, props;
  } cases[] = {
      {{}, false, false, false, false},
      {{1}, true, true, true, true},
      {{1, 2}, true, false, true, false},
      {{1, 3}, false, false, false, false},  // in use in another viewer: no play, no delete
      {{4}, false, false, false, true},      // being recorded there
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.selected));
    c.ctrl.List()->SelectIds(k.selected);
    std::unique_ptr<QMenu> menu(c.ctrl.List()->BuildContextMenu());
    std::vector<std::string> texts;
    std::vector<bool> enabled;
    for (QAction* a : menu->actions()) {
      texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
      if (!a->isSeparator()) enabled.push_back(a->isEnabled());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"再生", "先頭から再生", "削除", "-", "プロパティ"}));
    EXPECT_EQ(enabled, (std::vector<bool>{k.play, k.fromStart, k.del, k.props}));
  }
  c.ctrl.show();
  c.ctrl.List()->SelectIds({1, 2});
  std::unique_ptr<QMenu> menu(c.ctrl.List()->BuildContextMenu());
  menu->setFont(c.ctrl.ControlFont());
  menu->adjustSize();
  SavePicture(menu.get(), "clipshelf_context_menu.png");
  // The list's picture with the menu laid over it where a right click would open it.
  QImage shot = c.ctrl.grab().toImage();
  {
    QPainter p(&shot);
    p.drawImage(c.ctrl.List()->geometry().topLeft() + QPoint(120, 40), menu->grab().toImage());
  }
  ASSERT_TRUE(shot.save(QString::fromStdString(pel::testkit::RootPath("clipshelf_context_menu_over_list.png"))));
  if (const char* copy = std::getenv("CLIPSHELF_PICTURE_DIR"))
    shot.save(QString(copy) + "/clipshelf_context_menu_over_list.png");
}

TEST(ControlMessages, MenuCommandsReachTheirHandlers) {
  shelf::App();
  FourContents();
  Control c;
  c.ctrl.OnCategorySelected();
  int dialogs = 0;
  c.ctrl.runPropertyDialog = [&dialogs](CPropertyDlg& dlg) {
    ++dialogs;
    dlg.reject();
  };
  CClipListView* list = c.ctrl.List();
  list->SelectIds({2});
  list->OnCommand(CClipListView::kPlayFromStart);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].ids, std::vector<std::int32_t>{2});
  EXPECT_TRUE(c.events[0].fromStart);
  list->SelectIds({1, 2});
  list->OnCommand(CClipListView::kPlay);
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[1].ids, (std::vector<std::int32_t>{1, 2}));
  EXPECT_FALSE(c.events[1].fromStart);
  const struct {
    int command;
    const char* rating;
  } ratings[] = {{CClipListView::kDeleteUnplayed, "2"},
                 {CClipListView::kDeleteWhenPlayed, "1"},
                 {CClipListView::kProtect, "0"}};
  for (const auto& k : ratings) {
    list->SelectIds({1, 2});
    list->OnCommand(k.command);
    EXPECT_EQ(Sql("SELECT group_concat(delete_rating) FROM content_data WHERE content_id IN (1, 2)"),
              std::string(k.rating) + "," + k.rating)
        << k.command;
  }
  list->SelectIds({1});
  list->OnCommand(CClipListView::kProperties);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(c.events.size(), 2u) << "a dialog that changed nothing raises nothing";
  c.answer = QMessageBox::No;
  list->SelectIds({1});
  list->OnCommand(CClipListView::kDelete);
  ASSERT_FALSE(c.messages.empty());
  EXPECT_EQ(c.messages.front(), "ビデオファイルも、コンピュータから削除しますか？");
  EXPECT_EQ(Sql("SELECT count(*) FROM content_data WHERE content_id = 1"), "0");
  EXPECT_TRUE(std::filesystem::exists(shelf::VideoPath(1))) << "No keeps the file";
}

TEST(ControlMessages, ListKeys) {
  shelf::App();
  FourContents();
  Control c;
  c.Show();
  c.ctrl.OnCategorySelected();
  CClipListView* list = c.ctrl.List();
  list->setFocus();
  QApplication::processEvents();
  // "4" sorts by the date column: ascending first, then descending.
  Key(list, Qt::Key_4);
  EXPECT_EQ(ListedIds(c.ctrl), (std::vector<std::int32_t>{4, 3, 2, 1}));
  Key(list, Qt::Key_4);
  EXPECT_EQ(ListedIds(c.ctrl), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(list->header()->sortIndicatorSection(), 3);
  // Enter that went down elsewhere does not play; one that went down here plays.
  list->SelectIds({2});
  Key(list, Qt::Key_Return, Qt::NoModifier, false, true);
  EXPECT_TRUE(c.events.empty());
  list->SelectIds({2});
  Key(list, Qt::Key_Return);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].ids, std::vector<std::int32_t>{2});
  // A double click plays when exactly one item is selected.
  auto doubleClick = [&] {
    const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
    QMouseEvent e(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &e);
    QApplication::processEvents();
  };
  list->SelectIds({1, 2});
  doubleClick();
  EXPECT_EQ(c.events.size(), 1u) << "two selected: nothing";
  list->SelectIds({1});
  doubleClick();
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[1].ids, std::vector<std::int32_t>{1});
  // L toggles the style of the control, the panel and the list together.
  const bool style = c.ctrl.ListStyle();
  Key(list, Qt::Key_L);
  EXPECT_EQ(c.ctrl.ListStyle(), !style);
  EXPECT_EQ(c.ctrl.StylePanel()->IsThumbnailChosen(), !style);
  EXPECT_EQ(list->ViewStyle(), style ? 0 : 1);
  // G and T are swallowed; Delete asks the delete question (Cancel: nothing).
  c.answer = QMessageBox::Cancel;
  Key(list, Qt::Key_G);
  Key(list, Qt::Key_T);
  EXPECT_TRUE(c.messages.empty());
  list->SelectIds({1});
  Key(list, Qt::Key_Delete);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], "ビデオファイルも、コンピュータから削除しますか？");
  EXPECT_EQ(Sql("SELECT count(*) FROM content_data"), "4");
  // Tab goes to the title combo, Shift+Tab to the category area.
  Key(list, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), c.ctrl.TitleCombo());
  list->setFocus();
  QApplication::processEvents();
  Key(list, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(QApplication::focusWidget() == c.ctrl.Categories() ||
              c.ctrl.Categories()->isAncestorOf(QApplication::focusWidget()));
}

TEST(ControlMessages, FocusMovesBetweenThePanes) {
  shelf::App();
  shelf::MakeShelf(2, false);
  Control c;
  c.Show();
  QWidget* tree = c.ctrl.Categories();
  QWidget* list = c.ctrl.List();
  QWidget* combo = c.ctrl.TitleCombo();
  const struct {
    QWidget* from;
    int forward;
    QWidget* to;
  } cases[] = {{tree, 1, list}, {tree, 0, combo}, {combo, 1, tree}, {combo, 0, list}, {list, 1, combo}, {list, 0, tree}};
  auto focused = [&](QWidget* w) {
    QWidget* f = QApplication::focusWidget();
    return f == w || (f && w->isAncestorOf(f));
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.from->objectName().toStdString() + (k.forward ? " Tab" : " Shift+Tab"));
    c.ctrl.Button(2007)->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(c.ctrl.WindowProc(WM_APP + 0x3C, k.forward, reinterpret_cast<LPARAM>(k.from)), 0);
    EXPECT_TRUE(focused(k.to));
  }
  // From any other window nothing moves.
  c.ctrl.Button(2007)->setFocus();
  c.ctrl.WindowProc(WM_APP + 0x3C, 1, reinterpret_cast<LPARAM>(c.ctrl.Graph()));
  EXPECT_EQ(QApplication::focusWidget(), c.ctrl.Button(2007));
  // The tree reports Tab and Shift+Tab as the category area's.
  QWidget* inner = c.ctrl.Categories()->Tree();
  inner->setFocus();
  Key(inner, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), combo);
  inner->setFocus();
  Key(inner, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), list);
  // The combo reports its own Tab and L.
  combo->setFocus();
  Key(combo, Qt::Key_Tab);
  EXPECT_TRUE(focused(tree));
  const bool style = c.ctrl.ListStyle();
  Key(combo, Qt::Key_L);
  EXPECT_EQ(c.ctrl.ListStyle(), !style);
  // The control passes its own focus to the list.
  c.ctrl.setFocus();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), list);
}

TEST(ControlMessages, AltShortcutsFromAnyChild) {
  shelf::App();
  FourContents();
  Control c;
  c.Show();
  c.ctrl.OnCategorySelected();
  c.ctrl.List()->SelectIds({2});
  // Alt+P from the combo box: play (resume); the play button need not have the focus.
  Key(c.ctrl.TitleCombo(), Qt::Key_P, Qt::AltModifier);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].ids, std::vector<std::int32_t>{2});
  EXPECT_FALSE(c.events[0].fromStart);
  // Alt+D from the tree: the delete question.
  c.answer = QMessageBox::Cancel;
  c.ctrl.List()->SelectIds({1});
  Key(c.ctrl.Categories()->Tree(), Qt::Key_D, Qt::AltModifier);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], "ビデオファイルも、コンピュータから削除しますか？");
  // P without Alt is an ordinary key.
  Key(c.ctrl.TitleCombo(), Qt::Key_P);
  EXPECT_EQ(c.events.size(), 1u);
}

TEST(ControlMessages, MessageTable) {
  shelf::App();
  FourContents();
  Control c;
  c.ctrl.Init(0);
  c.ctrl.OnCategorySelected();
  const struct {
    std::vector<std::int32_t> selected;
    UINT msg;
    LRESULT result;
  } tests[] = {
      {{1, 2}, WM_APP + 0x0A, 0},
      {{1, 4}, WM_APP + 0x0A, E_FAIL},  // recorded in another viewer
      {{1, 2}, WM_APP + 0x0B, 0},
      {{3}, WM_APP + 0x0B, E_FAIL},     // in use
      {{1}, WM_APP + 0x04, 0},
      {{1}, WM_APP + 0x1E, 0},
  };
  for (const auto& k : tests) {
    c.ctrl.List()->SelectIds(k.selected);
    EXPECT_EQ(c.ctrl.WindowProc(k.msg, 0, 0), k.result) << std::hex << k.msg;
  }
  EXPECT_TRUE(c.events.empty());
  EXPECT_TRUE(c.messages.empty());
  // From the tuner that records content 4 the play test passes.
  c.ctrl.Init(1);
  c.ctrl.List()->SelectIds({1, 4});
  EXPECT_EQ(c.ctrl.WindowProc(WM_APP + 0x0A, 0, 0), 0);
  // WM_APP+5 plays with the caller's choice; WM_APP+8 sets the level.
  c.ctrl.List()->SelectIds({1});
  c.ctrl.WindowProc(WM_APP + 5, 1, 0);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_TRUE(c.events[0].fromStart);
  c.ctrl.List()->SelectIds({2});
  c.ctrl.WindowProc(WM_APP + 8, 2, 0);
  EXPECT_EQ(Sql("SELECT delete_rating FROM content_data WHERE content_id = 2"), "2");
  // WM_APP+0x15 runs the search panel's search: the title combo holds its titles.
  c.ctrl.TitleCombo()->clear();
  c.ctrl.WindowProc(WM_APP + 0x15, 0, 0);
  EXPECT_EQ(c.ctrl.TitleCombo()->itemText(0).toStdString(), kAllTitles);
  EXPECT_EQ(c.ctrl.List()->topLevelItemCount(), 4);
  // The commands: 2012 and 2014 do nothing, 2010 plays.
  c.events.clear();
  c.ctrl.List()->SelectIds({2});
  c.ctrl.WindowProc(WM_COMMAND, 2012, 0);
  c.ctrl.WindowProc(WM_COMMAND, 2014, 0);
  EXPECT_TRUE(c.events.empty());
  c.ctrl.WindowProc(WM_COMMAND, 2010, 0);
  EXPECT_EQ(c.events.size(), 1u);
}

TEST(ControlMessages, ViewStylePanel) {
  shelf::App();
  shelf::MakeShelf(2, false);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "ListStyle", 0), ERROR_SUCCESS);
  Control c;
  c.Show();
  clipshelf::CPanelWnd* panel = c.ctrl.StylePanel();
  EXPECT_FALSE(panel->IsThumbnailChosen());
  EXPECT_TRUE(panel->Button(clipshelf::CPanelWnd::kDetailsButton)->GetState());
  // A click on the button that is up switches all three; one on the button that is down
  // changes nothing.
  const struct {
    int button;
    bool thumbnail;
  } clicks[] = {{3000, true}, {3000, true}, {3001, false}, {3001, false}, {3000, true}};
  for (const auto& k : clicks) {
    panel->Button(k.button)->click();
    QApplication::processEvents();
    EXPECT_EQ(panel->IsThumbnailChosen(), k.thumbnail) << k.button;
    EXPECT_NE(panel->Button(3000)->GetState(), panel->Button(3001)->GetState());
    EXPECT_EQ(c.ctrl.ListStyle(), k.thumbnail);
    EXPECT_EQ(c.ctrl.List()->ViewStyle(), k.thumbnail ? 1 : 0);
  }
}

TEST(ControlMessages, TitleColumnTakesTheRoomLeft) {
  shelf::App();
  shelf::MakeShelf(2, false);
  Control c;
  c.Show();
  const struct {
    int width, style;
  } cases[] = {{800, 0}, {1400, 0}, {800, 1}, {1400, 1}, {1000, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + " style " + std::to_string(k.style));
    c.ctrl.SetListStyle(k.style == 1);
    c.ctrl.resize(k.width, 600);
    QApplication::processEvents();
    const int fixed = k.style ? 585 : 490;
    const int client = c.ctrl.List()->viewport()->width();
    EXPECT_EQ(c.ctrl.List()->columnWidth(1), client <= fixed + 150 ? 150 : client - fixed);
    if (k.width == 1400) EXPECT_GT(c.ctrl.List()->columnWidth(1), 150);
  }
}

// The list style when the user has none saved: PELORIN.ini's DefaultListStyle (default 1).
TEST(ControlMessages, DefaultListStyleOfTheIni) {
  shelf::App();
  const std::string install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, install),
            ERROR_SUCCESS);
  const std::string ini = install + "/PELORIN.ini";
  const struct {
    const char* ini;  // null: no file
    int saved;        // -1: no value
    bool style;
  } cases[] = {{nullptr, -1, true}, {"[GUI]\r\nDefaultListStyle=0\r\n", -1, false},
               {"[GUI]\r\nDefaultListStyle=1\r\n", -1, true}, {"[GUI]\r\nDefaultListStyle=0\r\n", 1, true},
               {"[GUI]\r\n", -1, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.ini ? k.ini : "no file") + " saved " + std::to_string(k.saved));
    std::filesystem::remove(ini);
    if (k.ini) ASSERT_TRUE(pel::testkit::WriteFile(ini, k.ini));
    {
      pel::CUniqueHKey key;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingKey, 0, KEY_WRITE, key.put()) == ERROR_SUCCESS)
        RegDeleteValueA(key.get(), "ListStyle");
    }
    if (k.saved >= 0)
      ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "ListStyle", static_cast<DWORD>(k.saved)),
                ERROR_SUCCESS);
    EXPECT_EQ(clipshelf::ReadListStyle(), k.style);
  }
  std::filesystem::remove(ini);
}

// A skin bundle of the test's own, named by an absolute "UIResourcePath".
std::string MakeSkin(const std::string& name, const std::string& colours, bool pictures) {
  const std::string dir = pel::testkit::RootPath("skins/" + name);
  std::filesystem::create_directories(dir);
  std::string ini = "[Skin]\r\nName=" + name + "\r\n[Colors]\r\n";
  if (!colours.empty()) ini += "ClipShelf=" + colours + "\r\n";
  EXPECT_TRUE(pel::testkit::WriteFile(dir + "/skin.ini", ini));
  if (pictures) {
    QImage style(76, 18, QImage::Format_RGB32);
    style.fill(QColor(0x20, 0x80, 0x20));
    EXPECT_TRUE(style.save(QString::fromStdString(dir + "/600.png")));
    style.fill(QColor(0x80, 0x20, 0x20));
    EXPECT_TRUE(style.save(QString::fromStdString(dir + "/601.png")));
    QImage pattern(4, 4, QImage::Format_RGB32);
    pattern.fill(QColor(0x10, 0x20, 0x30));
    EXPECT_TRUE(pattern.save(QString::fromStdString(dir + "/623.png")));
  }
  return dir;
}

std::string Colours(int count, int first) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s#%02x%02x%02x", i ? "," : "", (first + i) & 0xFF, 0x10, 0x20);
    s += buf;
  }
  return s;
}

TEST(ControlMessages, SkinColoursAndPictures) {
  shelf::App();
  shelf::MakeShelf(1, false);
  const DWORD builtIn0 = 0xDDDDDD;
  const struct {
    const char* what;
    std::string skin;
    bool changes;
    bool pattern;
  } cases[] = {
      {"a table of 24 colours", MakeSkin("full", Colours(24, 0x40), true), true, true},
      {"no table: colours stay, the graph still takes its pattern", MakeSkin("plain", "", true), false, true},
      {"23 colours", MakeSkin("short", Colours(23, 0x40), false), false, false},
      {"a missing bundle", pel::testkit::RootPath("skins/none"), false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, pel::reg::kProductKey, "UIResourcePath", k.skin),
              ERROR_SUCCESS);
    Control c;
    c.Show();
    const std::vector<DWORD> listBefore = c.ctrl.List()->Colours();
    const QImage panelBefore = c.ctrl.StylePanel()->grab().toImage();
    c.ctrl.SetPalette();
    if (k.changes) {
      // Entry i is #(0x40 + i)1020, as COLORREF 0x2010(0x40 + i).
      for (int i = 0; i < 6; ++i) EXPECT_EQ(c.ctrl.Colour(i), 0x201000u + 0x40u + i) << i;
      ASSERT_EQ(c.ctrl.List()->Colours().size(), 18u);
      for (int i = 0; i < 18; ++i) EXPECT_EQ(c.ctrl.List()->Colours()[i], 0x201000u + 0x46u + i) << i;
      const QImage shot = c.ctrl.grab().toImage();
      EXPECT_EQ(shot.pixelColor(2, 590), clipshelf::FromColorRef(0x201040)) << "the background is entry 0";
      const QImage panel = c.ctrl.StylePanel()->grab().toImage();
      EXPECT_EQ(panel.pixelColor(5, 9), QColor(0x20, 0x80, 0x20)) << "button 3000 shows picture 600";
    } else {
      EXPECT_EQ(c.ctrl.Colour(0), builtIn0);
      EXPECT_EQ(c.ctrl.List()->Colours(), listBefore);
      EXPECT_EQ(c.ctrl.StylePanel()->grab().toImage(), panelBefore);
    }
    EXPECT_EQ(c.ctrl.Graph()->Pattern(623).style() == Qt::TexturePattern, k.pattern);
  }
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, pel::reg::kProductKey, 0, KEY_WRITE, key.put()) == ERROR_SUCCESS)
    RegDeleteValueA(key.get(), "UIResourcePath");
}

TEST(ControlMessages, ClipShelfColourText) {
  std::array<DWORD, 24> out{};
  EXPECT_TRUE(clipshelf::ParseClipShelfColours(Colours(24, 0), &out));
  EXPECT_EQ(out[1], 0x201001u);
  for (const std::string& bad : {Colours(25, 0), Colours(23, 0), std::string(), Colours(23, 0) + ",#12345",
                                 Colours(23, 0) + ",123456", Colours(23, 0) + ",#gg0000"}) {
    std::array<DWORD, 24> keep{};
    keep[0] = 7;
    EXPECT_FALSE(clipshelf::ParseClipShelfColours(bad, &keep)) << bad;
    EXPECT_EQ(keep[0], 7u);
  }
}

// The property dialog run from the list: a changed title refreshes the titles and the
// list and tells the host; a changed genre rebuilds the tree.
TEST(ControlMessages, PropertiesRefreshWhatChanged) {
  shelf::App();
  FourContents();
  Control c;
  c.ctrl.OnCategorySelected();
  CPropertyDlg::Prompts prompts;
  prompts.message = [](QWidget*, const std::string&, bool) {};
  prompts.confirmReplace = [](QWidget*, const std::vector<std::string>&) { return true; };
  prompts.chooseFile = [](QWidget*, const std::string&, const std::string&) { return std::string(); };
  CPropertyDlg::SetPrompts(prompts);
  int shown = -1;
  c.ctrl.runPropertyDialog = [&shown](CPropertyDlg& dlg) {
    auto* title = dlg.findChild<QLineEdit*>("255");
    ASSERT_NE(title, nullptr);
    shown = 0;
    title->setText(QString::fromUtf8("新しい題名"));
    dlg.accept();
  };
  c.ctrl.List()->SelectIds({2});
  c.ctrl.WindowProc(WM_APP + 7, 0, 0);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(Sql("SELECT content_title FROM content_data WHERE content_id = 2"), "新しい題名");
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].code, 2);
  EXPECT_NE(c.ctrl.TitleCombo()->findText(QString::fromUtf8("新しい題名")), -1) << "the titles were read again";
  bool listed = false;
  for (const auto& e : c.ctrl.List()->AllContents()) listed |= e.content_title == "新しい題名";
  EXPECT_TRUE(listed);
  EXPECT_TRUE(c.messages.empty()) << c.messages.front();
  // An empty list: nothing is run.
  c.ctrl.List()->Fill({}, false);
  shown = -1;
  c.ctrl.ShowProperties();
  EXPECT_EQ(shown, -1);
}

}  // namespace
