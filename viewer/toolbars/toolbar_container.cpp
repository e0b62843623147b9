/*
 * Lines up child widgets in one band, with m_x carrying the position from pane to pane: AddPane
 * places the new pane, and Relayout starts again from zero.
 */
#include "viewer/toolbars/toolbar_container.h"

#include "viewer/toolbars/skin_toolbar.h"

QSize PaneExtent(const QWidget* child) {
  if (const auto* bar = qobject_cast<const CSkinToolBar*>(child); bar && bar->ButtonCount() > 0) {
    // QRect's right and bottom are inclusive: a last button at 48, 24 wide, ends at 71, so the
    // extent is 72.
    const QRect last = bar->ItemRect(bar->ButtonCount() - 1);
    return {last.right() + 1, last.bottom() + 1};
  }
  return child->size();
}

CToolBarContainer::CToolBarContainer(QWidget* parent) : QWidget(parent) { resize(0, 0); }

void CToolBarContainer::Place(const Pane& pane, bool first) {
  const QSize extent = PaneExtent(pane.child);
  const int h = first ? extent.height() : height();
  m_x += pane.before;
  pane.child->setGeometry(m_x, 0, extent.width(), extent.height());
  m_x += extent.width();
  // The width is set before the gap after is added, so a trailing gap counts in m_x but not in the
  // widget's width.
  setFixedSize(m_x, h);
  m_x += pane.after;
}

int CToolBarContainer::AddPane(int index, QWidget* child, int gapBefore, int gapAfter) {
  if (!child) return 1;
  if (child->parentWidget() != this) child->setParent(this);
  m_panes.push_back({child, gapBefore, gapAfter});
  Place(m_panes.back(), index == 0);
  child->show();
  updateGeometry();
  return 1;
}

void CToolBarContainer::Relayout() {
  m_x = 0;
  for (std::size_t i = 0; i < m_panes.size(); ++i) Place(m_panes[i], i == 0);
  updateGeometry();
}
