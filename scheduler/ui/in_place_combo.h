// The drop-down that edits one cell of a page's list in place.
#pragma once

#include <functional>

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillon {

// Puts combo over the cell (item, column) of tree, shows it with the focus and makes it the
// page's current one (*current). The returned closer hides and frees it, once, while
// *current still names it; losing the focus or a scroll of the list closes it too.
std::function<void()> ShowInPlaceCombo(QTreeWidget* tree, QTreeWidgetItem* item, int column, QComboBox* combo,
                                       QComboBox** current);

}  // namespace quillon
