// The grid over a report list: drawing, the current cell, keys, clicks and in-place edits.
#include "setup/grid_list.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cstring>

namespace pelsetup {

namespace {

// Turns an attached table widget into a spreadsheet-like grid. The text, images and row data live
// in the table's items under separate roles, while the column editors and image lists, the current
// cell and the state of the running edit live in the grid object. The delegate reads both while
// painting. An event filter on the table, its viewport and the active editor routes mouse and key
// events to the handlers, which move the current cell or start and end edits. An edit goes from
// BeginEdit to EndEdit, where the parent may refuse, rewrite or drop the text before it is stored.
constexpr int kImageRole = Qt::UserRole;
constexpr int kRowDataRole = Qt::UserRole + 1;
constexpr QRgb kBelowRows = qRgb(225, 225, 225);

// The text buffer that GetCellText hands out, shared by every grid of the program.
char g_cellText[1024];

// The buffer must hold 1024 bytes. Text of more than 1023 bytes is cut there, so that the
// terminating zero still fits; the limit counts UTF-8 bytes, not characters.
void CopyOut(char* buffer, const std::string& text) {
  const size_t n = std::min(text.size(), size_t{1023});
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string TextOf(QWidget* editor) {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->currentText().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(editor)) return edit->text().toStdString();
  return editor->windowTitle().toStdString();
}

}  // namespace

// Steps through the strip by width and drops a remainder narrower than one image: a strip 50 wide
// with width 16 gives images at 0, 16 and 32, and the last 2 pixels are ignored. Pixels match the
// transparent colour on their RGB part alone, and a match becomes 0, fully transparent. A width of
// 0 or less gives an empty list, as the loop would otherwise not advance.
CGridImageList MakeImageList(const QImage& strip, int width, QRgb transparent) {
  CGridImageList list;
  if (width <= 0) return list;
  const QImage all = strip.convertToFormat(QImage::Format_ARGB32);
  for (int x = 0; x + width <= all.width(); x += width) {
    QImage one = all.copy(x, 0, width, all.height());
    for (int yy = 0; yy < one.height(); ++yy)
      for (int xx = 0; xx < one.width(); ++xx)
        if ((one.pixel(xx, yy) & 0xFFFFFF) == (transparent & 0xFFFFFF)) one.setPixel(xx, yy, 0);
    list.push_back(one);
  }
  return list;
}

// Draws every cell of a row as text or as the column's image; no selection highlight.
class CGridListCtrl::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(CGridListCtrl* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->fillRect(option.rect, Qt::white);
    const int column = index.column();
    const CGridImageList* images = grid_->ColumnImages(column);
    if (images) {
      // A cell without a stored index reads as 0 and so shows the first image.
      int image = index.data(kImageRole).toInt();
      if (image < 0 || image >= static_cast<int>(images->size())) {
        image = 0;
        // An index outside the list is drawn and stored as 0.
        const_cast<QAbstractItemModel*>(index.model())->setData(index, 0, kImageRole);
      }
      // An empty image list also brings the index to 0, so this test is what prevents reading a
      // first image that does not exist.
      if (!images->empty()) {
        const QImage& img = (*images)[image];
        // An image narrower than the column is centred: 16 pixels in a column of 40 start 12 from
        // the left. A wider one starts at the left edge, so x does not fall into the column
        // before.
        const int x = img.width() >= option.rect.width() ? option.rect.left()
                                                          : option.rect.left() + (option.rect.width() - img.width()) / 2;
        painter->drawImage(x, option.rect.top(), img);
      }
    } else {
      QRect r = option.rect;
      r.setLeft(r.left() + 3);
      painter->setPen(option.palette.color(QPalette::Text));
      painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
    }
    // The current cell gets a dotted frame while the list has the focus, so that the
    // keys' moves can be followed.
    if (index.row() == grid_->CurrentRow() && index.column() == grid_->CurrentColumn() && grid_->List() &&
        grid_->List()->hasFocus()) {
      painter->setPen(QPen(Qt::black, 1, Qt::DotLine));
      // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height.
      // With these offsets, a cell covering pixels 0 to 39 gets its frame at 1 and 38, one pixel
      // inside on both sides.
      painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    }
    painter->restore();
  }

 private:
  CGridListCtrl* grid_;
};

CGridListCtrl::CGridListCtrl(CGridParent* parent) : parent_(parent) {}

// An editor whose edit is still running must exist at this point, because the filter is removed
// through the plain pointer kept in subclassed_.
CGridListCtrl::~CGridListCtrl() {
  if (subclassed_) subclassed_->removeEventFilter(this);
}

bool CGridListCtrl::Attach(QTableWidget* list) {
  if (!list) return false;
  list_ = list;
  // The table does not take ownership of an item delegate; this one is a QObject child of the grid
  // and is deleted with it.
  delegate_ = new Delegate(this);
  list->setItemDelegate(delegate_);
  list->setShowGrid(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setFocusPolicy(Qt::StrongFocus);
  list->verticalHeader()->hide();
  // A column is hidden by giving it width 0, which a larger minimum section size would prevent.
  list->horizontalHeader()->setMinimumSectionSize(0);
  // Column widths cannot be dragged, so the hidden columns stay hidden.
  list->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->horizontalHeader()->setSectionsClickable(false);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(false);
  list->viewport()->setAutoFillBackground(true);
  QPalette pal = list->viewport()->palette();
  pal.setColor(QPalette::Base, QColor(kBelowRows));
  pal.setColor(QPalette::Window, QColor(kBelowRows));
  list->viewport()->setPalette(pal);
  // Both filters are needed: mouse events arrive at the viewport, keys and focus changes at the
  // table itself.
  list->viewport()->installEventFilter(this);
  list->installEventFilter(this);
  return true;
}

// Without a list only the entries in columns_ are made. SetColumn then drops the title and width,
// so Attach has to come before the columns are set up.
void CGridListCtrl::EnsureColumns(int column) {
  while (ColumnCount() <= column) {
    GridColumn c;
    c.index = ColumnCount();
    columns_.push_back(c);
    if (list_) {
      list_->setColumnCount(ColumnCount());
      list_->setColumnWidth(ColumnCount() - 1, 40);
    }
  }
}

void CGridListCtrl::SetColumn(int column, const char* title, int width, int format) {
  if (column < 0) return;
  EnsureColumns(column);
  if (!list_) return;
  auto* header = list_->horizontalHeaderItem(column);
  if (!header) {
    header = new QTableWidgetItem();
    list_->setHorizontalHeaderItem(column, header);
  }
  // The format aligns the title only; the delegate draws cell text left-aligned whatever the
  // format is.
  header->setTextAlignment(format == 1 ? Qt::AlignRight : format == 2 ? Qt::AlignHCenter : Qt::AlignLeft);
  if (title) header->setText(QString::fromUtf8(title));
  if (width != -1) list_->setColumnWidth(column, width);
}

void CGridListCtrl::SetColumnEditor(int column, int type, QWidget* editor, const CGridImageList* images) {
  if (column < 0) return;
  EnsureColumns(column);
  GridColumn& c = columns_[column];
  c.type = type;
  c.index = column;
  c.editor = editor;
  if (images) {
    // The images are copied, so the caller's list need not outlive the call.
    c.images = *images;
    c.hasImages = true;
  }
}

const CGridImageList* CGridListCtrl::ColumnImages(int column) const {
  if (column < 0 || column >= ColumnCount() || !columns_[column].hasImages) return nullptr;
  return &columns_[column].images;
}

void CGridListCtrl::SetRowCount(int count) {
  if (!list_ || count < 0) return;
  if (count > rowCount_) {
    while (list_->rowCount() < count) {
      const int r = list_->rowCount();
      list_->insertRow(r);
      // Items are made for the columns that exist now. A column added later has none in these
      // rows, which is why the setters create a missing item themselves.
      for (int c = 0; c < list_->columnCount(); ++c) list_->setItem(r, c, new QTableWidgetItem());
    }
  } else {
    while (list_->rowCount() > count) list_->removeRow(list_->rowCount() - 1);
  }
  rowCount_ = count;
}

void CGridListCtrl::DeleteRow(int row) {
  if (!list_) return;
  if (row >= 0 && row < list_->rowCount()) list_->removeRow(row);
  // Read back from the table, so the count stays right even when the row was out of range and
  // nothing was removed.
  rowCount_ = list_->rowCount();
  list_->viewport()->update();
}

// Checks against the grid's own counts, not the table's: a row inserted directly into the table is
// not a valid cell until SetRowCount or DeleteRow updates rowCount_.
bool CGridListCtrl::IsValidCell(int row, int column) const {
  return row >= 0 && row < rowCount_ && column >= 0 && column < ColumnCount();
}

// An invalid cell gives an empty string, not null. BeginEdit calls this too, so a pointer kept
// across the start of an edit shows the edited cell's text afterwards.
const char* CGridListCtrl::GetCellText(int row, int column) {
  g_cellText[0] = '\0';
  if (list_ && IsValidCell(row, column))
    if (QTableWidgetItem* item = list_->item(row, column)) CopyOut(g_cellText, item->text().toStdString());
  return g_cellText;
}

void CGridListCtrl::SetCellText(int row, int column, const std::string& text) {
  if (!list_ || !IsValidCell(row, column)) return;
  QTableWidgetItem* item = list_->item(row, column);
  if (!item) list_->setItem(row, column, item = new QTableWidgetItem());
  item->setText(QString::fromStdString(text));
}

int CGridListCtrl::GetCellImage(int row, int column) const {
  if (!list_ || !IsValidCell(row, column)) return 0;
  QTableWidgetItem* item = list_->item(row, column);
  return item ? item->data(kImageRole).toInt() : 0;
}

void CGridListCtrl::SetCellImage(int row, int column, int index) {
  if (!list_ || !IsValidCell(row, column)) return;
  QTableWidgetItem* item = list_->item(row, column);
  if (!item) list_->setItem(row, column, item = new QTableWidgetItem());
  item->setData(kImageRole, index);
}

// The pointer is kept as an integer in the item of column 0, so it moves with its row when rows
// above are deleted. The grid does not own or free what it points to.
void CGridListCtrl::SetRowData(int row, void* data) {
  if (!list_ || row < 0 || row >= list_->rowCount()) return;
  QTableWidgetItem* item = list_->item(row, 0);
  if (!item) list_->setItem(row, 0, item = new QTableWidgetItem());
  item->setData(kRowDataRole, QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(data)));
}

void* CGridListCtrl::GetRowData(int row) const {
  if (!list_ || row < 0 || row >= list_->rowCount()) return nullptr;
  QTableWidgetItem* item = list_->item(row, 0);
  // A row whose data was never set yields 0 here and therefore a null pointer.
  return item ? reinterpret_cast<void*>(static_cast<quintptr>(item->data(kRowDataRole).toULongLong())) : nullptr;
}

void CGridListCtrl::SetCurrentCell(int row, int column) {
  if (!IsValidCell(row, column)) return;
  currentRow_ = row;
  currentColumn_ = column;
  if (list_) list_->viewport()->update();
}

bool CGridListCtrl::GetCellRect(int row, int column, QRect* rect) const {
  if (!rect || !list_ || row < 0 || row >= list_->rowCount() || column < 0 || column >= list_->columnCount())
    return false;
  *rect = list_->visualRect(list_->model()->index(row, column));
  // A column of width 0 has an empty rectangle, which Qt calls invalid; such a cell still counts
  // as found.
  return rect->isValid() || list_->columnWidth(column) == 0;
}

void CGridListCtrl::RepaintCell(int row, int column) {
  QRect r;
  if (GetCellRect(row, column, &r)) list_->viewport()->update(r);
}

bool CGridListCtrl::BeginEdit(int row, int column) {
  if (column < 0 || column >= ColumnCount() || !list_) return false;
  QWidget* editor = columns_[column].editor;
  if (!editor) return false;
  QRect r;
  if (!GetCellRect(row, column, &r)) return false;
  r.setWidth(r.width() + 2);
  r.setHeight(r.height() + 2);
  const QString text = QString::fromUtf8(GetCellText(row, column));
  if (auto* combo = qobject_cast<QComboBox*>(editor); combo && columns_[column].type == kEditorCombo) {
    const int i = combo->findText(text, Qt::MatchExactly);
    if (i >= 0) {
      combo->setCurrentIndex(i);
    } else {
      // Text that is not among the entries can only be shown in an editable combo box. The box
      // stays editable afterwards, for later edits too.
      if (!combo->isEditable()) combo->setEditable(true);
      combo->setEditText(text);
    }
  } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    edit->setText(text);
    edit->selectAll();
  }
  editRow_ = row;
  editColumn_ = column;
  editor_ = editor;
  // Geometry from GetCellRect is in viewport coordinates, so the editor has to be a child of the
  // viewport. From here on the viewport is also its Qt parent and deletes it along with itself.
  editor->setParent(list_->viewport());
  editor->setGeometry(r);
  editor->show();
  editor->raise();
  auto* combo = qobject_cast<QComboBox*>(editor);
  // In an editable combo box the inner line edit receives the keys, so the focus and the filter go
  // there, while editor_ still names the combo box.
  QWidget* keys = combo && combo->lineEdit() ? static_cast<QWidget*>(combo->lineEdit()) : editor;
  keys->setFocus(Qt::OtherFocusReason);
  Subclass(keys);
  return true;
}

// Only one widget is remembered, so a running edit has to be ended before another one starts.
void CGridListCtrl::Subclass(QWidget* editor) {
  subclassed_ = editor;
  editor->installEventFilter(this);
}

void CGridListCtrl::Unsubclass() {
  if (subclassed_) subclassed_->removeEventFilter(this);
  subclassed_ = nullptr;
}

bool CGridListCtrl::EndEdit(bool commit) {
  if (!subclassed_) return true;
  QWidget* keys = subclassed_;
  // The filter goes first because the parent's answer or hiding the editor can take the focus
  // away. With subclassed_ already null, a nested EndEdit returns at once instead of committing a
  // second time.
  Unsubclass();
  if (commit) {
    static char buffer[1024];
    // The buffer is separate from the one behind GetCellText, so the parent can read other cells
    // while it checks the text.
    CopyOut(buffer, TextOf(editor_));
    GRIDEDITINFO info;
    info.row = editRow_;
    info.column = editColumn_;
    info.text = buffer;
    info.result = 0;
    info.length = static_cast<int>(std::strlen(buffer));
    if (parent_) parent_->OnGridEndEdit(info);
    // A refused edit resumes: the editor was not hidden, and the focus and filter are put back so
    // that the next key or focus loss reaches it again.
    if (info.result == 2) {
      keys->setFocus(Qt::OtherFocusReason);
      Subclass(keys);
      return false;
    }
    if (info.result != 1) {
      const int length = std::max(0, std::min(info.length, 1023));
      // The stored text ends at the given length or at the first zero byte, whichever comes first.
      // With "hello", length 3 stores "hel" and length 5000 stores "hello". A parent that writes a
      // longer text must raise length as well, or the text is cut at the old one.
      SetCellText(editRow_, editColumn_, std::string(buffer, strnlen(buffer, static_cast<size_t>(length))));
    }
  }
  editor_->hide();
  editor_ = nullptr;
  if (list_) list_->viewport()->update();
  return true;
}

int CGridListCtrl::OnEditorKey(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Copied first, because the parent's callback inside EndEdit could begin another edit and
    // overwrite both members.
    const int row = editRow_, column = editColumn_;
    if (EndEdit(true)) list_->setFocus(Qt::OtherFocusReason);
    if (parent_) parent_->OnGridEnter(row, column);
    return 1;
  }
  if (key == Qt::Key_Escape) {
    EndEdit(false);
    list_->setFocus(Qt::OtherFocusReason);
    return 1;
  }
  return 0;
}

bool CGridListCtrl::OnMouse(QEvent* event, bool release) {
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const QModelIndex at = list_->indexAt(mouse->position().toPoint());
  const int row = at.isValid() ? at.row() : -1;
  // Below the last row there is no index, so the row becomes -1. That differs from any current
  // row, and a click on the empty area therefore commits a running edit.
  const int column = at.isValid() ? at.column() : list_->columnAt(mouse->position().toPoint().x());
  if (row != currentRow_ || column != currentColumn_) {
    // When the parent refuses the text, the event is swallowed and the user stays in the editor.
    if (!EndEdit(true)) return true;
  }
  if (row < 0 || row >= rowCount_) return true;
  RepaintCell(currentRow_, currentColumn_);
  if (!release) return true;
  // The press only ends an edit on another cell; the parent is asked, the cell made current and
  // its editor opened on the release.
  if (parent_ && parent_->OnGridCellClick(row, column) != 0) return true;
  SetCurrentCell(row, column);
  BeginEdit(row, column);
  return false;
}

bool CGridListCtrl::OnListKey(int key) {
  // While an edit runs, Enter and Esc reaching the table are treated as if typed in the editor;
  // other keys go to the table's own handling, and the current cell does not move.
  if (Editing()) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      OnEditorKey(key);
      return true;
    }
    return false;
  }
  const int oldRow = currentRow_, oldColumn = currentColumn_;
  switch (key) {
    case Qt::Key_Tab:
      // The focus moves on to the next control of the page.
      QMetaObject::invokeMethod(
          list_,
          [list = list_] {
            for (QWidget* w = list->nextInFocusChain(); w && w != list; w = w->nextInFocusChain())
              if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                return;
              }
          },
          Qt::QueuedConnection);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The focus moves before the parent is told, so a focus the parent sets in its answer is the
      // one that remains.
      if (QWidget* page = list_->parentWidget()) page->setFocus(Qt::OtherFocusReason);
      if (parent_) parent_->OnGridEnter(currentRow_, currentColumn_);
      return true;
    case Qt::Key_Space:
      if (parent_) parent_->OnGridCellClick(currentRow_, currentColumn_);
      return true;
    case Qt::Key_Left:
      if (currentColumn_ > 0) --currentColumn_;
      break;
    case Qt::Key_Right:
      if (currentColumn_ + 1 < ColumnCount()) ++currentColumn_;
      break;
    case Qt::Key_Up:
      if (currentRow_ > 0) --currentRow_;
      break;
    case Qt::Key_Down:
      if (currentRow_ + 1 < rowCount_) ++currentRow_;
      break;
    case Qt::Key_F2:
      BeginEdit(currentRow_, currentColumn_);
      return true;
    default:
      return false;
  }
  // The frame is drawn from the current position, so both cells need painting: moving right from
  // column 2 clears it there and shows it in column 3.
  RepaintCell(oldRow, oldColumn);
  RepaintCell(currentRow_, currentColumn_);
  return true;
}

bool CGridListCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (list_ && watched == list_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
      return OnMouse(event, false) || true;
    if (event->type() == QEvent::MouseButtonRelease) return OnMouse(event, true);
    return false;
  }
  if (list_ && watched == list_) {
    if (event->type() == QEvent::KeyPress) return OnListKey(static_cast<QKeyEvent*>(event)->key());
    // The dotted frame depends on the table's focus and has to be redrawn when that changes.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) list_->viewport()->update();
    return false;
  }
  if (watched == subclassed_) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
          key == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver the key as a normal KeyPress instead of
        // triggering a shortcut; the handling below then runs on that second event.
        if (event->type() == QEvent::ShortcutOverride) {
          event->accept();  // the editor wants every key, also Esc and Enter
          return true;
        }
        if (OnEditorKey(key) != 0) return true;
        // Tab: the grid takes the focus, and the editor's focus loss ends the edit.
        list_->setFocus(Qt::TabFocusReason);
        return true;
      }
    } else if (event->type() == QEvent::FocusOut &&
               static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      // Losing the focus commits like Enter does. A popup is excepted, since opening a combo box's
      // drop-down list would otherwise end the edit.
      EndEdit(true);
      if (list_) list_->viewport()->update();
    }
  }
  return false;
}

}  // namespace pelsetup
