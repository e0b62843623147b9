// The video list control's windows: the control itself (CClipShelfCtrl), its content list
// (CClipListView, details and thumbnail rows), the storage usage graph (CStorageGraph),
// the owner-drawn command buttons (CColorButton) and the search panel (CSearchPanel).
#pragma once

#include "clipshelf/content_db.h"
#include "clipshelf/thumbnail_worker.h"
#include "clipshelf/ui/category_panel.h"
#include "clipshelf/ui/property_dialog.h"
#include "clipshelf/ui/control_layout.h"
#include "clipshelf/ui/search_panel.h"
#include "clipshelf/ui/view_panel.h"
#include "platform/com/automation.h"
#include "platform/win/messages.h"

#include <QFileSystemWatcher>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace clipshelf {

// COLORREF (0x00BBGGRR) to a Qt colour.
QColor FromColorRef(DWORD c);

// The application title of every message box.
std::string ClipShelfTitle();

// The storage slot settings under the machine's VideoStorage key.
std::string ReadStoragePath(int slot);  // with a trailing separator, empty when missing
DWORD ReadStorageEnable(int slot);
DWORD ReadStorageCapacity(int slot);  // gigabytes
// HKCU Setting "ListStyle" when present, else [GUI] DefaultListStyle of PELORIN.ini in the
// install folder (default 1).
bool ReadListStyle();
// [PELORIN] LimitDVD of PELORIN.ini in the install folder (default 0).
bool ReadLimitDvd();
// A file the DVD program can take as it is.
bool PassesDvdLimits(const ContentFileInfo& f);
// The text without CR and LF (a value of the project file stays on its line).
std::string OneLine(std::string text);
void WriteListStyle(bool style);

// "%s (%d時間%d分)" / "%s (%d分)" of a start date and a duration (both DATE).
std::string DurationText(DATE created, DATE duration);
// The 形式 column's text for a video codec name: the first of a few keywords found in it
// (any case) gives the text, else the name stands as it is.
std::string CodecDisplayFormat(const std::string& codecVideo);
// The station column's text in the details (form A) or thumbnail (form B) style.
std::string StationText(const ContentInfo& c, bool thumbnailStyle);

// Shades of a face colour for the 3-D frame: light1, light2, dark1, dark2.
std::array<QColor, 4> FrameShades(QColor face);
void Draw3DFrame(QPainter& p, const QRect& r, bool pressed, QColor face);

class CClipShelfCtrl;

// Where every control's message boxes go when set (the tests answer them); a message box
// of the system otherwise.
std::function<int(const std::string& text, int buttons)>& MessageHook();

class CColorButton : public QPushButton {
 public:
  CColorButton(const QString& text, CClipShelfCtrl* owner, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CClipShelfCtrl* owner_;
};

// One storage slot of the graph.
struct StorageSlot {
  bool enabled = false;
  std::string folder;
  std::string drive;  // the mount point (or folder prefix) the slot lies on
  std::uint64_t diskTotal = 0, diskFree = 0, capacity = 0, video = 0;
};

class CStorageGraph : public QWidget {
 public:
  static constexpr int kId = 2005;
  CStorageGraph(CClipShelfCtrl* owner, QWidget* parent);
  // Full re-read of the three slots, then repaint.
  void Refresh();
  // Free-space re-read only; true when a value changed.
  bool RefreshFree();
  // Takes the skin's pattern pictures 620-627 (a holder of its own); a pattern the skin
  // lacks keeps its built-in colour.
  void Recolor();
  QBrush Pattern(int id) const;
  const std::array<StorageSlot, 3>& Slots() const { return slots_; }
  // The lines of text the graph draws, in order (for the tests and the accessible name).
  std::vector<std::string> Lines() const;
  // Where the legend line ended at the last paint (its font is made smaller until it fits).
  int LegendRight() const { return legendRight_; }
  // Tests put the file-system query of their own: total and free bytes of a folder.
  std::function<bool(const std::string& folder, std::uint64_t* total, std::uint64_t* free)> statFolder;

 protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  CClipShelfCtrl* owner_;
  std::array<StorageSlot, 3> slots_;
  std::map<int, QBrush> patterns_;
  int timer_ = 0;
  int legendRight_ = 0;
};

// The list view tells its owner what the user asked for as the owner's messages: sent
// (an answer is needed) or posted (handled after the current event).
using MessageSender = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

class CClipListView : public QTreeWidget, public IClipListRows {
 public:
  static constexpr int kId = 2003;
  // The commands of its context menu (and of the sort keys).
  static constexpr int kSortFirst = 32770;  // .. 32776: sort by column 0 .. 6
  static constexpr int kPlay = 32797;
  static constexpr int kPlayFromStart = 32798;
  static constexpr int kDelete = 32799;
  static constexpr int kProtect = 32792;
  static constexpr int kDeleteWhenPlayed = 32795;
  static constexpr int kDeleteUnplayed = 32796;
  static constexpr int kProperties = 32787;

  explicit CClipListView(QWidget* parent);
  // 0 details, 1 thumbnail rows.
  void SetViewStyle(int style);
  int ViewStyle() const { return style_; }
  // Replaces the items; sortByDate sorts by the date column (newest first), else keeps the
  // current sort.
  void Fill(const std::list<ContentInfo>& contents, bool sortByDate);
  std::vector<ContentInfo> SelectedContents() const;
  std::vector<ContentInfo> AllContents() const;
  void SelectIds(const std::vector<std::int32_t>& ids);
  void SetThumbnail(std::int32_t contentId, const std::string& path);
  // Thumbnail rows that still show the placeholder take their picture once its file exists
  // (the thumbnail worker's ready message).
  void RefreshPictures();
  // Whether the row of the content shows its own picture (not the placeholder).
  bool ShowsPicture(std::int32_t contentId) const;
  void SetColours(const std::vector<DWORD>& eighteen);
  const std::vector<DWORD>& Colours() const { return colours_; }
  // Sorts by the column as a click on its heading does: ascending first, then each
  // further sort by the same column the other way.
  void SortByColumnClick(int column);
  // The context menu for the present selection (its items carry the command ids as data);
  // the caller owns it.
  QMenu* BuildContextMenu();
  // A command of the context menu.
  void OnCommand(int id);
  // The title column takes the width the other columns leave (at least 150 pixels).
  void FitTitleColumn();

  // IClipListRows (the property dialog keeps the rows in step).
  void SelectContent(std::int32_t contentId) override;
  void UpdateRow(const ContentInfo& content, DWORD mask) override;

  MessageSender sendToParent;
  MessageSender postToParent;

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  // Thumbnail rows are composed here: the picture with its NEW badge and selection frame,
  // the column texts in the top 30 pixels and the synopsis box below them.
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void UpdateTexts(QTreeWidgetItem* item, const ContentInfo& c);
  void DrawThumbnailRow(QPainter& p, const QRect& row, const QTreeWidgetItem* item, bool selected) const;
  LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return sendToParent ? sendToParent(msg, w, l) : 0; }
  void Post(UINT msg, WPARAM w = 0, LPARAM l = 0) {
    if (postToParent) postToParent(msg, w, l);
  }
  int style_ = 0;
  bool enterDown_ = false;
  std::array<bool, 8> nextDescending_{};
  std::vector<ContentInfo> rows_;  // by item data index
  std::vector<DWORD> colours_;
};

class CClipShelfCtrl : public QWidget {
 public:
  CClipShelfCtrl(QWidget* parent = nullptr);
  ~CClipShelfCtrl() override;

  // The dispatch methods (every one answers 0 to the host).
  void Init(long tunerId);
  void SetPalette();
  void UpdateContents();
  void UpdateState();

  // Commands.
  HRESULT CheckPlayable(const ContentInfo& c, std::string* message);
  HRESULT PlaySelected(bool fromStart);
  // answer: the question's reply (QMessageBox::Yes / No / Cancel).
  void DeleteSelected(int answer);
  void SetProtection(int level);
  // The import dialog's choice: each file read by the reader of its extension and added
  // as a content of its own; answers how many were added.
  int ImportPaths(const std::vector<std::string>& paths);
  void ImportFiles();
  // Hands the selected recordings to the outside DVD authoring program: a project file
  // made with mkstemp in the runtime folder, the program started with an argument vector.
  // Answers the project file's path (empty when nothing was started).
  std::string ExportToDvd();
  void RunSearch();
  void RequestThumbnail(std::int32_t contentId);
  HRESULT RebuildCategoryTree(bool keepSelection);
  HRESULT RefillTitleCombo(bool keepTitle);
  HRESULT ReloadList(bool sortByDate, bool keepSelection);
  void OnCategorySelected();
  void UpdateCommandButtons();
  void ToggleStyle();
  // The list style of the control, the panel and the list view together.
  void SetListStyle(bool thumbnail);
  void ShowProperties();
  // The delete button: the question, then DeleteSelected with its answer.
  void AskAndDelete();
  // The control's own messages (WM_COMMAND and its private WM_APP messages).
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // WindowProc later, from the event loop.
  void PostAppMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id);
  // Runs the property dialog; tests put their own (the dialog is built and ready).
  std::function<void(CPropertyDlg&)> runPropertyDialog;

  // Events to the host: (evCode, vParam1, vParam2).
  std::function<void(long, VARIANT*, VARIANT*)> onNotify;
  // Message boxes: (text, buttons) -> reply; tests put their own.
  std::function<int(const std::string&, int buttons)> messageBox;
  void ShowContentDbError(HRESULT hr, int kind);

  CContentDB& Db() { return db_; }
  CClipListView* List() const { return list_; }
  const ThumbnailWorker& Thumbnails() const { return worker_; }
  CStorageGraph* Graph() const { return graph_; }
  CCategoryPanel* Categories() const { return category_; }
  CSearchPanel* Search() const { return search_; }
  QComboBox* TitleCombo() const { return combo_; }
  QPushButton* Button(int id) const;
  DWORD Colour(int index) const { return colours_[static_cast<size_t>(index)]; }
  const QFont& ControlFont() const { return font_; }
  bool ListStyle() const { return style_; }
  const std::string& StorageFolder() const { return folder_; }
  HANDLE NamedEvent() const { return event_; }
  CPanelWnd* StylePanel() const { return panel_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayoutChildren(int cx, int cy);
  int Ask(const std::string& text, int buttons);

  std::array<DWORD, 6> colours_{0xDDDDDD, 0xA74645, 0x000000, 0xCCCCCC, 0xDCDCDC, 0xC7C7C7};
  long tuner_ = 0;
  // A delete or an import is under way off the window thread: a second one waits its turn
  // (it is refused).
  bool busy_ = false;
  CContentDB db_;
  ThumbnailWorker worker_;
  QFileSystemWatcher* thumbnailWatch_ = nullptr;
  CategoryFilter condition_;
  std::string folder_;
  QFont font_;
  CStorageGraph* graph_ = nullptr;
  CClipListView* list_ = nullptr;
  CCategoryPanel* category_ = nullptr;
  CSearchPanel* search_ = nullptr;
  QComboBox* combo_ = nullptr;
  CPanelWnd* panel_ = nullptr;
  bool style_ = true;
  HANDLE event_ = nullptr;
};

}  // namespace clipshelf
