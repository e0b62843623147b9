#include "scheduler/ui/in_place_combo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

namespace quillon {

std::function<void()> ShowInPlaceCombo(QTreeWidget* tree, QTreeWidgetItem* item, int column, QComboBox* combo,
                                       QComboBox** current) {
  *current = combo;
  QRect rect = tree->visualItemRect(item);
  rect.setLeft(tree->header()->sectionViewportPosition(column) + 2);
  rect.setWidth(tree->columnWidth(column) - 2);
  combo->setGeometry(rect);
  combo->show();
  combo->setFocus();
  auto close = [current, combo] {
    if (*current != combo) return;
    *current = nullptr;
    combo->hide();
    combo->deleteLater();
  };
  QObject::connect(qApp, &QApplication::focusChanged, combo, [combo, close](QWidget*, QWidget* now) {
    if (now != combo && !(now && combo->isAncestorOf(now)) && !(combo->view() && now == combo->view())) close();
  });
  QObject::connect(tree->verticalScrollBar(), &QScrollBar::valueChanged, combo, close);
  return close;
}

}  // namespace quillon
