/*
 * Turns a menu model into a QMenu and runs it. Each command action carries its id as data, which
 * is how the chosen action becomes the answer.
 */
#include "viewer/commands/menu_qt.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace {

// Calls itself for each popup, so radio groups never reach across menu levels.
void Fill(QMenu& menu, const std::vector<CMenuItem>& items) {
  QActionGroup* radios = nullptr;
  for (const CMenuItem& i : items) {
    if (i.separator) {
      menu.addSeparator();
      // A separator ends the radio group; radio items after it form a new one with its own mark.
      radios = nullptr;
      continue;
    }
    if (i.IsPopup()) {
      QMenu* sub = menu.addMenu(QString::fromStdString(i.text));
      Fill(*sub, i.children);
      continue;
    }
    // "\t" separates the shortcut text, as menus show it.
    QAction* a = menu.addAction(QString::fromStdString(i.text));
    a->setData(static_cast<int>(i.id));
    a->setEnabled(i.enabled);
    // Radio items are checkable even when unmarked; other items only when checked.
    if (i.checked || i.radio) {
      a->setCheckable(true);
      a->setChecked(i.checked);
    }
    if (i.radio) {
      if (!radios) {
        radios = new QActionGroup(&menu);
        radios->setExclusive(true);
      }
      radios->addAction(a);
    }
    if (i.isDefault) {
      QFont f = a->font();
      f.setBold(true);
      a->setFont(f);
      menu.setDefaultAction(a);
    }
  }
}

}  // namespace

void FillMenu(QMenu& menu, const CMenuModel& model) { Fill(menu, model.items); }

WORD ShowMenuBelow(const CMenuModel& model, QWidget* owner, QPoint globalBottomLeft) {
  QMenu menu(owner);
  FillMenu(menu, model);
  if (globalBottomLeft.x() < 0) globalBottomLeft.setX(0);
  // Blocks until the menu closes and gives null when it is dismissed. The action belongs to the
  // local menu, so its id is read before returning.
  QAction* chosen = menu.exec(globalBottomLeft);
  return chosen ? static_cast<WORD>(chosen->data().toInt()) : 0;
}
