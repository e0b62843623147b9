// The menus of the commands as Qt shows them: popups, separators, checks, radio marks,
// greyed and bold items; a picture of the start menu and the stop-limit menu goes to the
// build folder.
#include "tests/command_fakes.h"

#include "viewer/commands/menu_qt.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

struct Rig {
  Journal journal;
  CFakeController controller{&journal};
  CFakeHost host{&journal, &controller};
  CCommandDispatcher dispatcher{&host, std::make_shared<CFakeLauncher>()};
};

std::vector<std::string> Describe(const QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* a : menu.actions()) {
    if (a->isSeparator()) {
      out.push_back("-");
      continue;
    }
    std::string d = a->text().toStdString();
    if (a->menu()) d += " >";
    else d = std::to_string(a->data().toInt()) + " " + d;
    if (!a->isEnabled()) d += " (grey)";
    if (a->isChecked()) d += " (x)";
    if (a->actionGroup()) d += " (radio)";
    if (a->font().bold()) d += " (bold)";
    out.push_back(d);
  }
  return out;
}

TEST(MenuQt, TheStartMenuAsAQMenu) {
  Rig rig;
  QMenu menu;
  FillMenu(menu, rig.dispatcher.BuildStartMenu());
  const auto items = Describe(menu);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0], "32812 おまかせ設定");
  EXPECT_EQ(items[3], "-");
  EXPECT_EQ(items[4], "表示 >");
  EXPECT_EQ(items[11], "57665 PELORIN Veruを終了する (&C)\tAlt+F4");
  const QMenu* view = menu.actions()[4]->menu();
  ASSERT_NE(view, nullptr);
  const auto viewItems = Describe(*view);
  ASSERT_EQ(viewItems.size(), 7u);
  EXPECT_EQ(viewItems[2], "32804 ノーマル (x) (radio)");
  EXPECT_EQ(viewItems[3], "32805 ワイド (radio)");
  menu.adjustSize();
  menu.grab().save(QString::fromStdString(std::string(PEL_BINARY_DIR) + "/commands-start-menu.png"));
}

TEST(MenuQt, GreyedBoldAndRadioItems) {
  CMenuModel model;
  CMenuItem grey = CMenuItem::Command(3, " 30分間");
  grey.enabled = false;
  grey.radio = true;
  CMenuItem on = CMenuItem::Command(1, "継続する");
  on.radio = on.checked = true;
  CMenuItem bold = CMenuItem::Command(9, "録画中の番組");
  bold.isDefault = true;
  model.items = {on, grey, CMenuItem::Separator(), bold};
  QMenu menu;
  FillMenu(menu, model);
  EXPECT_EQ(Describe(menu), (std::vector<std::string>{"1 継続する (x) (radio)", "3  30分間 (grey) (radio)", "-",
                                                      "9 録画中の番組 (bold)"}));
  EXPECT_EQ(menu.defaultAction(), menu.actions()[3]);
  menu.adjustSize();
  menu.grab().save(QString::fromStdString(std::string(PEL_BINARY_DIR) + "/commands-limit-menu.png"));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
