// The category area at the left of the video list: CCategoryPanel, a tab control with the
// pages "カテゴリ" (CCategoryTree, the tree of CategoryFilter nodes that GetCategoryList
// builds) and "検索" (the control's search panel); and CIconStrip, which cuts a bitmap
// holding a row of square icons into one icon per square (magenta is transparent).
//
// What the Windows control sends as window messages is given to the control through
// callbacks: a chosen category (onCategoryChosen), focus leaving the area (onFocusMove:
// 1 forward, 0 backward, with the widget that had the focus) and the released L key
// (onLKey).
#pragma once

#include "clipshelf/content_records.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <QColor>
#include <QIcon>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <vector>

class CIconStrip {
 public:
  explicit CIconStrip(const QPixmap& strip);
  // The control's bitmap resource: "<id>.png" or "<id>.bmp" in the install folder's
  // "clipshelf" folder; a null pixmap when there is none.
  static QPixmap LoadBitmap(int id);
  int Count() const { return static_cast<int>(m_icons.size()); }
  int IconSize() const { return m_size; }
  QIcon Icon(int index) const;
  const QPixmap& Pixmap(int index) const { return m_icons.at(index); }

 private:
  int m_size = 0;
  std::vector<QPixmap> m_icons;
};

// The nine category icons drawn by the program, for an install without bitmap 289.
QPixmap DefaultCategoryStrip();

class CCategoryTree : public QTreeWidget {
 public:
  static constexpr int kId = 2101;
  explicit CCategoryTree(QWidget* parent = nullptr);

  // Rebuilds the tree from the list (parents before children), sorts the headings'
  // children, selects and expands the root.
  void BuildTree(const std::vector<CategoryFilter>& list);
  HRESULT GetSelectedFilter(CategoryFilter* out) const;
  // Selects the first node, in tree order, equal to the filter; E_FAIL when the filter's
  // id is 0 or no node matches.
  HRESULT SelectFilter(const CategoryFilter& filter);
  // Replaces the node with the filter's id (the search result) by a new last root node.
  HRESULT AddTopNode(const CategoryFilter& filter);
  // Selects the first node whose id is 10 (the search result).
  void SelectSearchNode();
  const CategoryFilter* FilterOf(const QTreeWidgetItem* item) const;
  // The icon index of a node by its filter's id.
  static int IconIndex(std::int32_t id);

  std::function<void(const CategoryFilter&)> onSelectionChanged;
  std::function<void(int forward, QWidget* from)> onFocusMove;
  std::function<void()> onLKey;

 protected:
  bool event(QEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const CategoryFilter& filter, bool withIcon);
  void SortHeadings();
  void ForgetItem(QTreeWidgetItem* item);

  CIconStrip m_icons;
  std::map<const QTreeWidgetItem*, CategoryFilter> m_filters;  // each item's own copy
};

class CCategoryPanel : public QTabWidget {
 public:
  static constexpr int kId = 2100;
  static constexpr int kSearchPanelId = 2102;
  // searchPanel: the control's search panel (page 2102); a blank page when null.
  explicit CCategoryPanel(QWidget* parent = nullptr, QWidget* searchPanel = nullptr);

  void BuildTree(const std::vector<CategoryFilter>& list) { m_tree->BuildTree(list); }
  HRESULT GetSelectedFilter(CategoryFilter* out) const { return m_tree->GetSelectedFilter(out); }
  HRESULT SelectFilter(const CategoryFilter& filter) { return m_tree->SelectFilter(filter); }
  void SetPanelColour(QColor colour);
  void SetChildFont(const QFont& font);
  // A search was made: the search panel's filter (read through readSearchFilter) becomes
  // the top node "検索結果".
  void SearchMade();
  void SelectSearchNode() { m_tree->SelectSearchNode(); }
  // A notification of the search panel for the control, passed on unchanged.
  void SearchNotify(WPARAM wParam, LPARAM lParam) {
    if (onSearchNotify) onSearchNotify(wParam, lParam);
  }

  CCategoryTree* Tree() const { return m_tree; }
  QWidget* SearchPanel() const { return m_search; }

  std::function<void(const CategoryFilter&)> onCategoryChosen;
  std::function<void(int forward, QWidget* from)> onFocusMove;
  std::function<void()> onLKey;
  std::function<CategoryFilter()> readSearchFilter;
  std::function<void(WPARAM, LPARAM)> onSearchNotify;

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ApplyColours();

  CCategoryTree* m_tree;
  QWidget* m_search;
  QColor m_panelColour{235, 234, 219};
};
