// Menus from tables: each row is an item, a separator or a popup at a depth; items carry
// their command id. The main window's menu 201 is one such table.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace frame {

struct MenuRow {
  enum Kind { Item, Separator, Popup } kind = Item;
  int depth = 0;  // 0: an entry of the top menu; a popup's entries are one deeper
  int id = 0;     // command id of an item
  const char* text = "";
  bool checkable = false;
};

// Menu 201: its first popup is the context menu, whose first popup ("チャンネル") is the
// channel menu (one placeholder item, removed when the stations are added) and whose
// second ("音量") is the sound menu.
const std::vector<MenuRow>& MainMenuTable();

// Builds the menu tree; choosing an item calls onChoose(id). Each action's data() is its id.
std::unique_ptr<QMenu> BuildMenu(const std::vector<MenuRow>& rows, std::function<void(int)> onChoose,
                                 QWidget* parent = nullptr);
// The first action with that command id in a menu tree, or null.
QAction* FindMenuAction(QMenu* menu, int id);
// The n-th popup (0-based) among the menu's entries, or null.
QMenu* SubMenuAt(QMenu* menu, int n);

}  // namespace frame
