/*
 * Shows category filters as a tree on the first of two tabs, with a search page on the second, and
 * draws the tab row and frame itself. BuildTree and AddTopNode make the tree items and store each
 * item's filter in m_filters, keyed by item pointer; lookups, sorting and selection go through
 * that map, so an entry has to go when its item does. A change of the current item passes its
 * filter from the tree to the panel and on to the panel's owner through callbacks, as do focus
 * moves.
 */
#include "clipshelf/ui/category_panel.h"

#include "platform/win/codepage.h"
#include "platform/win/paths.h"

#include <QBitmap>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QTabBar>

#include <algorithm>
#include <filesystem>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr QRgb kMagenta = qRgb(255, 0, 255);
constexpr std::int32_t kRootId = 1;
constexpr std::int32_t kSearchId = 10;

// The text in the ANSI code page, for the genre order.
std::string AnsiKey(const std::string& utf8) {
  // Text that code page 932 cannot hold is compared by its UTF-8 bytes instead.
  std::string cp932;
  return pel::Utf8ToCp932(utf8, cp932) ? cp932 : utf8;
}

}  // namespace

// --- Icon strip ----------------------------------------------------------------------

CIconStrip::CIconStrip(const QPixmap& strip) {
  if (strip.isNull() || strip.height() <= 0) return;
  m_size = strip.height();
  // Icons are squares as high as the strip: 144 x 16 pixels give 9 icons, and a remainder narrower
  // than an icon is dropped.
  const int count = strip.width() / m_size;
  // RGB32 makes the pixels comparable with kMagenta, the colour the mask turns transparent,
  // whatever format the strip came in.
  const QImage image = strip.toImage().convertToFormat(QImage::Format_RGB32);
  for (int n = 0; n < count; ++n) {
    QPixmap icon = QPixmap::fromImage(image.copy(n * m_size, 0, m_size, m_size));
    icon.setMask(QBitmap::fromImage(image.copy(n * m_size, 0, m_size, m_size).createMaskFromColor(kMagenta)));
    m_icons.push_back(icon);
  }
}

QPixmap CIconStrip::LoadBitmap(int id) {
  const std::filesystem::path folder = pel::FolderPath(pel::Folder::Install) / "clipshelf";
  for (const char* ext : {".png", ".bmp"}) {
    const std::filesystem::path file = folder / (std::to_string(id) + ext);
    if (std::filesystem::exists(file)) {
      QPixmap p(QString::fromStdString(file.string()));
      // A file that exists but cannot be decoded lets the next extension have its turn; with none
      // left the result is a null pixmap.
      if (!p.isNull()) return p;
    }
  }
  return {};
}

QIcon CIconStrip::Icon(int index) const {
  if (index < 0 || index >= Count()) return {};
  return QIcon(m_icons[index]);
}

QPixmap DefaultCategoryStrip() {
  // Nine 16 x 16 glyphs on magenta: all, unplayed, recent, genre, date, weekday,
  // station, stored condition, storage place.
  QPixmap strip(9 * 16, 16);
  strip.fill(QColor(kMagenta));
  QPainter p(&strip);
  // Smoothed edges would mix the glyph colours with magenta, and the mixed pixels would escape the
  // mask and show as a fringe.
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor colours[9] = {{70, 110, 190}, {60, 160, 80}, {220, 140, 40}, {160, 80, 170}, {200, 60, 60},
                             {40, 150, 160}, {110, 110, 110}, {180, 150, 40}, {90, 90, 200}};
  for (int n = 0; n < 9; ++n) {
    const int x = n * 16;
    p.setPen(colours[n].darker(150));
    p.setBrush(colours[n]);
    switch (n) {
      case 0: p.drawRect(x + 2, 3, 11, 10); break;                                   // a list
      case 1: p.drawEllipse(x + 2, 2, 11, 11); break;                                // a fresh disc
      case 2: p.drawPolygon(QPolygon({QPoint(x + 4, 2), QPoint(x + 13, 8), QPoint(x + 4, 13)})); break;
      case 3: p.drawRect(x + 2, 2, 5, 5), p.drawRect(x + 9, 2, 5, 5), p.drawRect(x + 2, 9, 5, 5), p.drawRect(x + 9, 9, 5, 5); break;
      case 4: p.drawRect(x + 2, 4, 12, 10), p.drawLine(x + 2, 7, x + 14, 7); break;  // a calendar
      case 5: for (int i = 0; i < 3; ++i) p.drawRect(x + 2 + i * 4, 5, 3, 7); break;
      case 6: p.drawRect(x + 2, 5, 12, 8), p.drawLine(x + 5, 1, x + 8, 5), p.drawLine(x + 11, 1, x + 8, 5); break;
      case 7: p.drawRoundedRect(x + 2, 3, 12, 10, 3, 3); break;
      case 8: p.drawRect(x + 1, 6, 14, 7), p.drawLine(x + 3, 9, x + 6, 9); break;    // a drive
    }
  }
  return strip;
}

// --- Tree ------------------------------------------------------------------------------

int CCategoryTree::IconIndex(std::int32_t id) {
  // The strip's order is not the id order: id 2 takes picture 2 and id 3 picture 1. The root, and
  // any id not listed, takes picture 0.
  switch (id) {
    case 2: return 2;
    case 3: return 1;
    case 4: return 7;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    case 9: return 8;
    default: return 0;
  }
}

CCategoryTree::CCategoryTree(QWidget* parent)
    : QTreeWidget(parent), m_icons([] {
        QPixmap strip = CIconStrip::LoadBitmap(289);
        return strip.isNull() ? DefaultCategoryStrip() : strip;
      }()) {
  setObjectName(QString::number(kId));
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(m_icons.IconSize(), m_icons.IconSize()));
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    // The root ("すべて") stays open.
    const CategoryFilter* f = FilterOf(item);
    if (f && f->id == kRootId) expandItem(item);
  });
  connect(this, &QTreeWidget::currentItemChanged, this, [this] {
    CategoryFilter chosen;
    // The result is not checked: with no current item, chosen keeps its default values and is
    // still passed on.
    GetSelectedFilter(&chosen);
    if (onSelectionChanged) onSelectionChanged(chosen);
  });
}

// Returns null for an item without an entry, a null item included. The pointer is good until the
// entry is erased.
const CategoryFilter* CCategoryTree::FilterOf(const QTreeWidgetItem* item) const {
  const auto it = m_filters.find(item);
  return it == m_filters.end() ? nullptr : &it->second;
}

// Drops the entries of the item and everything below it; it must run before the item is deleted,
// while the children can still be reached.
void CCategoryTree::ForgetItem(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) ForgetItem(item->child(i));
  m_filters.erase(item);
}

QTreeWidgetItem* CCategoryTree::AddItem(QTreeWidgetItem* parent, const CategoryFilter& filter, bool withIcon) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, Q(filter.name));
  const int icon = withIcon ? IconIndex(filter.id) : 0;
  item->setIcon(0, m_icons.Icon(icon));
  m_filters[item] = filter;
  return item;
}

// A parent has to come before its children in the list: with id 5 first and then a filter whose
// parent_id is 5, the second lands under the first; the other way round it becomes a top-level
// item.
void CCategoryTree::BuildTree(const std::vector<CategoryFilter>& list) {
  // Keeps the selection handler quiet while old items go and new ones come; signals are back on
  // before the root is made current.
  blockSignals(true);
  clear();
  m_filters.clear();
  std::map<std::int32_t, QTreeWidgetItem*> byId;
  for (const CategoryFilter& f : list) {
    if (f.id == 0) continue;
    const auto parent = byId.find(f.parent_id);
    QTreeWidgetItem* item = AddItem(parent == byId.end() ? nullptr : parent->second, f, true);
    byId.emplace(f.id, item);
  }
  SortHeadings();
  blockSignals(false);
  if (topLevelItemCount() > 0) {
    QTreeWidgetItem* root = topLevelItem(0);
    setCurrentItem(root);  // tells the control, as every change of the selection does
    expandItem(root);
    scrollToItem(root);
  }
}

// Sorts the children of the headings directly under the root. A heading id without an order keeps
// the sequence of the list, and nothing happens without a top-level root.
void CCategoryTree::SortHeadings() {
  QTreeWidgetItem* root = nullptr;
  for (int i = 0; i < topLevelItemCount() && !root; ++i) {
    const CategoryFilter* f = FilterOf(topLevelItem(i));
    if (f && f->id == kRootId) root = topLevelItem(i);
  }
  if (!root) return;
  using Less = std::function<bool(const CategoryFilter&, const CategoryFilter&)>;
  // Each heading has its own rule: id 6 puts the greatest date_from first, the others ascend, so
  // weekday masks 4, 1, 2 become 1, 2, 4.
  const std::map<std::int32_t, Less> orders = {
      {5, [](const CategoryFilter& a, const CategoryFilter& b) { return AnsiKey(a.name) < AnsiKey(b.name); }},
      {6, [](const CategoryFilter& a, const CategoryFilter& b) { return a.date_from > b.date_from; }},
      {7, [](const CategoryFilter& a, const CategoryFilter& b) { return a.weekday_mask < b.weekday_mask; }},
      {8, [](const CategoryFilter& a, const CategoryFilter& b) { return a.station_code < b.station_code; }},
      {9, [](const CategoryFilter& a, const CategoryFilter& b) { return a.name < b.name; }},
  };
  for (int i = 0; i < root->childCount(); ++i) {
    QTreeWidgetItem* heading = root->child(i);
    const CategoryFilter* hf = FilterOf(heading);
    if (!hf) continue;
    const auto order = orders.find(hf->id);
    if (order == orders.end()) continue;
    QList<QTreeWidgetItem*> children = heading->takeChildren();
    std::stable_sort(children.begin(), children.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
      const CategoryFilter* fa = FilterOf(a);
      const CategoryFilter* fb = FilterOf(b);
      if (!fa || !fb) return false;
      return order->second(*fa, *fb);
    });
    heading->addChildren(children);
  }
}

HRESULT CCategoryTree::GetSelectedFilter(CategoryFilter* out) const {
  if (!out) return E_POINTER;
  const CategoryFilter* f = FilterOf(currentItem());
  if (!f) return E_FAIL;
  *out = *f;
  return S_OK;
}

// Compares filters with ==, not by id alone, and picks the first match of a walk over all items,
// collapsed branches included.
HRESULT CCategoryTree::SelectFilter(const CategoryFilter& filter) {
  if (filter.id == 0) return E_FAIL;
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    const CategoryFilter* f = FilterOf(*it);
    if (f && *f == filter) {
      setCurrentItem(*it);
      scrollToItem(*it);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Replaces the first item with this id, with its children, by a new top-level item at the end. As
// the item is new, making it current is reported even if its predecessor was current.
HRESULT CCategoryTree::AddTopNode(const CategoryFilter& filter) {
  if (filter.id == 0) return E_FAIL;
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    const CategoryFilter* f = FilterOf(*it);
    if (f && f->id == filter.id) {
      QTreeWidgetItem* old = *it;
      ForgetItem(old);
      delete old;
      break;
    }
  }
  QTreeWidgetItem* item = AddItem(nullptr, filter, false);
  setCurrentItem(item);
  scrollToItem(item);
  return S_OK;
}

void CCategoryTree::SelectSearchNode() {
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    const CategoryFilter* f = FilterOf(*it);
    if (f && f->id == kSearchId) {
      setCurrentItem(*it);
      return;
    }
  }
}

// Qt moves the focus on the key press, so the release would reach the next widget; swallowing the
// press keeps the release here.
bool CCategoryTree::event(QEvent* event) {
  // Tab and Shift+Tab move the focus when they come up (keyReleaseEvent).
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return true;
  }
  return QTreeWidget::event(event);
}

// Shift+Tab can arrive as Key_Backtab or as Key_Tab with the shift modifier, so both are tested
// before plain Tab. The number passed on is 0 for backwards and 1 for forwards.
void CCategoryTree::keyReleaseEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (event->key() == Qt::Key_L) {
    if (onLKey) onLKey();
  } else if (event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && shift)) {
    // The tree is the area's first control: Shift+Tab leaves the area backwards.
    if (onFocusMove) onFocusMove(0, this);
  } else if (event->key() == Qt::Key_Tab) {
    if (onFocusMove) onFocusMove(1, this);
  } else {
    QTreeWidget::keyReleaseEvent(event);
  }
}

// --- Panel -----------------------------------------------------------------------------

namespace {

const QColor kTabColour(235, 234, 219);
const QColor kTabShadow(240, 240, 240);

// The tabs: RGB(235, 234, 219) with the text centred 3 pixels low; a tab that is not
// selected sits lower, with a 2-pixel strip of RGB(240, 240, 240) under it and the panel
// colour above it.
class CPanelTabBar : public QTabBar {
 public:
  explicit CPanelTabBar(QWidget* parent) : QTabBar(parent) { setDrawBase(false); }
  QColor panelColour{kTabColour};

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), panelColour);
    for (int i = 0; i < count(); ++i) {
      QRect r = tabRect(i);
      const bool selected = i == currentIndex();
      if (!selected) {
        p.fillRect(QRect(r.left(), 0, r.width() + (i == 1 ? 3 : 0), 3), panelColour);
        r.setTop(r.top() + 3);
      }
      p.fillRect(r, kTabColour);
      // QRect::bottom() is the last row inside: for a tab of rows 0 to 19 the strip covers 18 and
      // 19.
      if (!selected) p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), kTabShadow);
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(r.adjusted(0, 3, 0, 0), Qt::AlignCenter | Qt::TextSingleLine, tabText(i));
    }
  }
};

}  // namespace


CCategoryPanel::CCategoryPanel(QWidget* parent, QWidget* searchPanel) : QTabWidget(parent) {
  setObjectName(QString::number(kId));
  // Qt requires the tab bar to be replaced before any tab is added.
  setTabBar(new CPanelTabBar(this));
  m_tree = new CCategoryTree(this);
  // addTab below takes over ownership of the page, also of one passed in.
  m_search = searchPanel ? searchPanel : new QWidget(this);
  m_search->setObjectName(QString::number(kSearchPanelId));
  addTab(m_tree, "カテゴリ");
  addTab(m_search, "検索");
  setCurrentIndex(0);
  // The panel's callbacks are looked up at each call, so the owner can set them after
  // construction.
  m_tree->onSelectionChanged = [this](const CategoryFilter& f) {
    if (onCategoryChosen) onCategoryChosen(f);
  };
  // The tree's focus moves and L key go on to the control as the panel's own.
  m_tree->onFocusMove = [this](int forward, QWidget*) {
    if (onFocusMove) onFocusMove(forward, this);
  };
  m_tree->onLKey = [this] {
    if (onLKey) onLKey();
  };
  ApplyColours();
}

void CCategoryPanel::ApplyColours() {
  // The page sits 10 pixels below the tab row inside a frame of RGB(235, 234, 219).
  setStyleSheet(QString("QTabWidget#%1::pane { border: none; margin: 10px 3px 3px 3px; }").arg(kId));
  if (auto* bar = dynamic_cast<CPanelTabBar*>(tabBar())) bar->panelColour = m_panelColour;
  update();
}

void CCategoryPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_panelColour);
  QWidget* page = currentWidget();
  if (!page) return;
  const QRect inner(page->mapTo(this, QPoint(0, 0)), page->size());
  const QRect frame = inner.adjusted(-3, -3, 3, 3);
  p.fillRect(frame, kTabColour);
  // The band between the tab row and the page joins the selected tab.
  const QRect tab = tabBar()->tabRect(currentIndex()).translated(tabBar()->pos());
  // If the tab ends at row 19 and the frame starts at row 27, the band is 8 rows high, 19 to 26.
  p.fillRect(QRect(tab.left(), tab.bottom(), tab.width(), frame.top() - tab.bottom()), kTabColour);
}

void CCategoryPanel::SetPanelColour(QColor colour) {
  m_panelColour = colour;
  ApplyColours();
}

void CCategoryPanel::SetChildFont(const QFont& font) {
  m_tree->setFont(font);
  m_search->setFont(font);
}

// Puts the search into the tree and selects it, which reports it through onCategoryChosen like a
// click. Without readSearchFilter nothing happens.
void CCategoryPanel::SearchMade() {
  if (!readSearchFilter) return;
  m_tree->AddTopNode(readSearchFilter());
}

// Unlike in the tree, plain Tab goes into the page on show instead of leaving the area.
void CCategoryPanel::keyReleaseEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (event->key() == Qt::Key_L) {
    if (onLKey) onLKey();
  } else if (event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && shift)) {
    if (onFocusMove) onFocusMove(0, this);
  } else if (event->key() == Qt::Key_Tab) {
    (currentIndex() == 0 ? static_cast<QWidget*>(m_tree) : m_search)->setFocus(Qt::TabFocusReason);
  } else {
    QTabWidget::keyReleaseEvent(event);
  }
}
