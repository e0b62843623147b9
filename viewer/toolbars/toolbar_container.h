// CToolBarContainer: the first band of the top bar, lining up three panes left to right
// (the caption-bar toolbar, the channel panel, the previous / next channel toolbar). Its
// width is the running x of its panes.
#pragma once

#include <QWidget>

#include <vector>

class CToolBarContainer : public QWidget {
  Q_OBJECT

 public:
  explicit CToolBarContainer(QWidget* parent = nullptr);

  // Places child at the running x after gapBefore pixels, with its extent (a skinned
  // toolbar with buttons: up to its last button's right and bottom; any other widget: its
  // size), widens the container to the new x, and adds gapAfter. Pane 0 gives the
  // container its height. Always 1.
  int AddPane(int index, QWidget* child, int gapBefore = 0, int gapAfter = 0);
  // Places every pane again from x = 0 (after a pane changed its size).
  void Relayout();
  // The total width of the panes (the running x).
  int RunningX() const { return m_x; }

  QSize sizeHint() const override { return {m_x, height()}; }

 private:
  struct Pane {
    QWidget* child;
    int before, after;
  };
  void Place(const Pane& pane, bool first);

  std::vector<Pane> m_panes;
  int m_x = 0;
};

// The extent a pane takes in the container.
QSize PaneExtent(const QWidget* child);
