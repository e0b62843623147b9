// CGridListCtrl: a report list of a wizard page as a small spreadsheet. Cells are
// addressed by row and column and show text, or an image of the column's image list; a
// current cell moves with the keys; a cell is edited in place through an edit box or a
// combo box that the page supplies for its column. The page keeps the meaning of every
// cell and is asked before and after each edit through its CGridParent answers.
#pragma once

#include <QImage>
#include <QObject>

#include <string>
#include <vector>

class QTableWidget;
class QWidget;

namespace pelsetup {

// The record of an edit being committed. The parent may rewrite text (up to 1023 bytes)
// and length, and answers through result: 2 refuses the text (the edit goes on), 1 keeps
// the cell as it was, anything else stores the text.
struct GRIDEDITINFO {
  int row = 0;
  int column = 0;
  char* text = nullptr;  // the grid's 1024-byte buffer
  int result = 0;
  int length = 0;
};

// What the grid asks of its parent (the page).
class CGridParent {
 public:
  virtual ~CGridParent() = default;
  // A click on a cell (on the button's release) or Space. After a click, non-zero keeps
  // the cell from becoming current and from being edited; after Space the answer is not used.
  virtual int OnGridCellClick(int row, int column) = 0;
  // Enter on the current cell (also after an edit that Enter ended).
  virtual void OnGridEnter(int row, int column) {}
  virtual void OnGridEndEdit(GRIDEDITINFO& info) {}
};

// A column's images: each entry one image, drawn centred in the column.
using CGridImageList = std::vector<QImage>;
// Cuts a strip of equally wide images, the transparent colour made transparent.
CGridImageList MakeImageList(const QImage& strip, int width, QRgb transparent);

class CGridListCtrl : public QObject {
 public:
  enum EditorType : int { kEditorNone = 0, kEditorEdit = 1, kEditorCombo = 2 };

  explicit CGridListCtrl(CGridParent* parent);
  ~CGridListCtrl() override;

  // Takes over the list: report rows, grid lines, fixed column widths, no selection
  // drawing, the grey area below the rows. False when list is null.
  bool Attach(QTableWidget* list);
  QTableWidget* List() const { return list_; }

  void SetRowCount(int count);
  int RowCount() const { return rowCount_; }
  void DeleteRow(int row);
  // The text of a cell, valid until the next call (one buffer for every grid).
  const char* GetCellText(int row, int column);
  void SetCellText(int row, int column, const std::string& text);
  int GetCellImage(int row, int column) const;
  void SetCellImage(int row, int column, int index);
  void SetRowData(int row, void* data);
  void* GetRowData(int row) const;
  bool IsValidCell(int row, int column) const;
  void SetCurrentCell(int row, int column);
  int CurrentRow() const { return currentRow_; }
  int CurrentColumn() const { return currentColumn_; }
  bool GetCellRect(int row, int column, QRect* rect) const;
  // Columns up to column are made when missing (40 wide, read only); title null keeps the
  // title, width -1 keeps the width.
  void SetColumn(int column, const char* title, int width, int format = 0);
  // images null keeps a column's image list.
  void SetColumnEditor(int column, int type, QWidget* editor, const CGridImageList* images = nullptr);
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const CGridImageList* ColumnImages(int column) const;

  bool BeginEdit(int row, int column);
  // Ends a running edit; false when the parent refused the committed text.
  bool EndEdit(bool commit);
  bool Editing() const { return subclassed_ != nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct GridColumn {
    int type = 0;
    int index = 0;
    QWidget* editor = nullptr;
    CGridImageList images;
    bool hasImages = false;
  };
  void EnsureColumns(int column);
  bool OnMouse(QEvent* event, bool release);
  bool OnListKey(int key);
  // The editor's Tab, Enter and Esc: non-zero when the grid took the key.
  int OnEditorKey(int key);
  void Subclass(QWidget* editor);
  void Unsubclass();
  void RepaintCell(int row, int column);

  CGridParent* parent_;
  QTableWidget* list_ = nullptr;
  int rowCount_ = 0;
  int currentRow_ = 0, currentColumn_ = 0;
  std::vector<GridColumn> columns_;
  QWidget* subclassed_ = nullptr;  // the window taking the editor's keys
  QWidget* editor_ = nullptr;      // the column's editor of the running edit
  int editRow_ = 0, editColumn_ = 0;
  class Delegate;
  Delegate* delegate_ = nullptr;
};

}  // namespace pelsetup
