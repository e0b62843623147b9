// The windows of the guide control: the control window with its four panes (grid, search,
// reservations, tool strip), the skinned buttons and the split bar. Everything is painted
// with QPainter; the grid pre-draws one image per channel column and painting only copies.
#pragma once

#include "guidegrid/grid_layout.h"
#include "guidegrid/guide_model.h"
#include "guidegrid/scheduler_client.h"
#include "guidegrid/station_table.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QTabBar>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace guidegrid {

class CGuideGridCtrl;
// The most recently constructed control of the module (null when none is alive).
CGuideGridCtrl* CurrentControl();

QColor Colorref(DWORD c);
// CP932 bytes of the EPG files as a QString.
QString FromCp932(const std::string& cp932);
QString FromUtf8(const std::string& utf8);

// ---- buttons ----

// An owner-drawn button whose picture has four frames: normal, hover, pressed, disabled.
class CBMBtn : public QAbstractButton {
 public:
  CBMBtn(QWidget* parent, const QString& label, QSize frame);
  void SetDisabledMark(bool disabled);
  bool Hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  // Draws frame k of the picture of state (0 or 1) into r.
  virtual void DrawFrame(QPainter& p, const QRect& r, int frame, int state);
  virtual int CurrentFrame() const;
  virtual int PictureState() const { return 0; }

  QString label_;
  bool hovered_ = false;
};

// Two pictures, one per state; the owner toggles it.
class CTwoStateBtn : public CBMBtn {
 public:
  CTwoStateBtn(QWidget* parent, const QString& label0, const QString& label1, QSize frame);
  void Toggle();
  void SetState(int state);
  int State() const { return state_; }

 protected:
  void DrawFrame(QPainter& p, const QRect& r, int frame, int state) override;
  int PictureState() const override { return state_; }

 private:
  QString label1_;
  int state_ = 0;
};

// The reload button: six frames, 4 and 5 with the new-data mark.
class CReloadBtn : public CBMBtn {
 public:
  CReloadBtn(QWidget* parent, QSize frame);
  void SetMark(bool mark);
  bool Mark() const { return mark_; }

 protected:
  int CurrentFrame() const override;
  void DrawFrame(QPainter& p, const QRect& r, int frame, int state) override;

 private:
  bool mark_ = false;
};

// ---- the split bar ----

class CSplitBar : public QWidget {
 public:
  CSplitBar(QWidget* parent, int x, int width);
  void SetPanes(QWidget* left, QWidget* right);
  // The parent's new client size: the bar spans the height, the panes take the sides.
  void ParentResized();
  int Position() const { return x_; }
  // Moves the bar to x (limited to the limits window's extent when one is set).
  void MoveTo(int x);
  void SetLimitWindow(QWidget* w) { limit_ = w; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  int LimitX(int globalX) const;
  int x_, width_;
  QPointer<QWidget> left_, right_, limit_;
  bool dragging_ = false;
  int clickX_ = 0, barAtClick_ = 0;
};

// ---- the grid pane ----

class CRateBaseWnd;

class CRateMainWnd : public QWidget {
 public:
  explicit CRateMainWnd(CRateBaseWnd* base);
  void LoadFonts();
  void BuildColumns(const COleDateTime& date, const std::string& filter);
  void SetOffset(int y);
  int Offset() const { return offset_; }
  void ClearHighlight();
  const GridMetrics& Metrics() const { return metrics_; }
  const std::vector<QImage>& Columns() const { return columns_; }
  // The programme under a point of the grid (with its day list), or nulls.
  std::pair<StationDayList*, GridProgramme*> HitTest(QPoint p) const;
  void Highlight(GridProgramme* programme, QPoint p);
  const QFont& MainFont() const { return mainFont_; }
  const QFont& SmallFont() const { return smallFont_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  void Click(QMouseEvent* e, bool twice);
  void DrawColumn(QPainter& p, int index, const COleDateTime& date, const std::string& filter);
  void DrawCell(QPainter& p, const GridProgramme& g, const std::string& filter);

  CRateBaseWnd* base_;
  std::vector<QImage> columns_;
  GridMetrics metrics_;
  QFont mainFont_, smallFont_;
  int offset_ = 0;
  GridProgramme* highlighted_ = nullptr;
  int highlightColumn_ = -1;
  QImage highlightSaved_;
  GridProgramme* tipProgramme_ = nullptr;
  StationDayList* lastDayList_ = nullptr;
  std::string filter_ = "ALL";
};

class CRateChWnd : public QWidget {
 public:
  explicit CRateChWnd(CRateBaseWnd* base);
  void RebuildHeader();
  int HeaderHeight() const { return headerHeight_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  CRateBaseWnd* base_;
  QFont font_;
  int headerHeight_ = 20;
  QImage background_, header_;
};

class CRateTimeWnd : public QWidget {
 public:
  explicit CRateTimeWnd(CRateBaseWnd* base);
  void BuildImage(int hourHeight);
  void SetOffset(int y) { offset_ = y; }
  int AxisWidth() const { return width_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QFont font_;
  int width_ = 21;
  int offset_ = 0;
  QImage image_;
};

class CRateBaseWnd : public QWidget {
 public:
  explicit CRateBaseWnd(CGuideGridCtrl* ctrl);
  bool Rebuild();
  void SetGuideDate(DWORD monthDay);
  void SetGenreFilter(const std::string& filter) { filter_ = filter; }
  void ReloadFonts() { main_->LoadFonts(); }
  int GetMetric(int kind) const;
  int ColumnCount() const { return columns_; }
  const COleDateTime& GuideDate() const { return date_; }
  const std::string& GenreFilter() const { return filter_; }
  CGuideGridCtrl* Control() const { return ctrl_; }
  CRateMainWnd* Grid() const { return main_; }
  CRateChWnd* Header() const { return header_; }
  CRateTimeWnd* TimeAxis() const { return time_; }
  QScrollBar* VerticalBar() const { return vbar_; }
  QScrollBar* HorizontalBar() const { return hbar_; }
  // The station code of column i, or -1.
  int StationOfColumn(int i) const;
  void RecountColumns();
  void LayoutChildren();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void OnVerticalAction(int action);
  void OnHorizontalAction(int action);

  CGuideGridCtrl* ctrl_;
  int columns_ = 0;
  COleDateTime date_;
  std::string filter_ = "ALL";
  CRateMainWnd* main_ = nullptr;
  CRateChWnd* header_ = nullptr;
  CRateTimeWnd* time_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  int lastHorizontal_ = 0;
};

// ---- the tool strip ----

class CDateTabCtrl : public QTabBar {
 public:
  explicit CDateTabCtrl(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class CCustomCBox : public QComboBox {
 public:
  explicit CCustomCBox(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  int pressed_ = 0;
};

class CToolWnd : public QWidget {
 public:
  explicit CToolWnd(CGuideGridCtrl* ctrl);
  static constexpr int kHeight = 24;
  void FillDateTabs();
  void FillGenreFilter();
  void ApplyGenreFilter();
  void OnSearchButton();
  void OnVideoButton();
  void OnReload();
  void OnDownload();
  // Forces the search button released (grid shown).
  void ReleaseSearch();
  CDateTabCtrl* DateTabs() const { return tabs_; }
  CCustomCBox* GenreBox() const { return genre_; }
  CTwoStateBtn* SearchButton() const { return search_; }
  CTwoStateBtn* VideoButton() const { return video_; }
  CReloadBtn* ReloadButton() const { return reload_; }
  CBMBtn* DownloadButton() const { return download_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  CGuideGridCtrl* ctrl_;
  CReloadBtn* reload_;
  CCustomCBox* genre_;
  CDateTabCtrl* tabs_;
  CBMBtn* download_;
  CTwoStateBtn* search_;
  CTwoStateBtn* video_;
  bool filling_ = false;
};

// ---- the search pane ----

class CSrchBaseWnd : public QWidget {
 public:
  explicit CSrchBaseWnd(CGuideGridCtrl* ctrl);
  void FillSearchTrees();
  void KeywordSearch(const QString& keyword);
  void GenreSearch(int value);
  void PersonSearch(const ProgrammeList* list);
  void DropSearchData();
  void EmptyResults();
  // Sorting: column | (descending << 16).
  void SortResults(int column, bool descending);
  void HeaderClicked(int column);

  QTabWidget* Tabs() const { return tabs_; }
  QTreeWidget* GenreTree() const { return genreTree_; }
  QTreeWidget* PersonTree() const { return personTree_; }
  QTreeWidget* Results() const { return results_; }
  QLineEdit* KeywordEdit() const { return keyword_; }
  QPushButton* KeywordButton() const { return searchButton_; }
  const std::vector<std::shared_ptr<const FMT::CTVPrg>>& Rows() const { return rows_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void AddRows(const ProgrammeList& list);
  std::shared_ptr<const FMT::CTVPrg> RowOf(const QTreeWidgetItem* item) const;
  void ShowRows();
  void DefaultSort();
  int RowPreset(const FMT::CTVPrg& p) const;

  CGuideGridCtrl* ctrl_;
  CSplitBar* bar_;
  QTabWidget* tabs_;
  QTreeWidget* genreTree_;
  QTreeWidget* personTree_;
  QWidget* freePanel_;
  QLineEdit* keyword_;
  QPushButton* searchButton_;
  QTreeWidget* results_;
  std::unique_ptr<CAllProgramCollector> keywordIndex_;
  std::unique_ptr<CGenreProgramIndex> genreIndex_;
  std::unique_ptr<CTagProgramIndex> personIndex_;
  // The rows are shared with the selection, which keeps its programme when a new search
  // empties the list.
  std::vector<std::shared_ptr<const FMT::CTVPrg>> rows_;
  int sortColumn_ = 0;
  bool sortDescending_ = false;
  bool filling_ = false;
};

// ---- the reservation pane ----

class CRsvListWnd;
class CRsvPrgInfoWnd;

class CRsvBaseWnd : public QWidget {
 public:
  explicit CRsvBaseWnd(CGuideGridCtrl* ctrl);
  void ShowDetail(const ReservationEntry& e, const COleDateTime& editTime, const std::string* detail);
  void ShowGuideProgram(int preset, const GridProgramme& g, bool show, const COleDateTime& editTime, bool reserve);
  void ShowFoundProgram(const FMT::CTVPrg& p, int preset, bool reserve);
  void Reskin();
  QWidget* VideoArea() const { return tv_; }
  QWidget* MainWindow() const { return main_; }
  CRsvPrgInfoWnd* Info() const { return info_; }
  CRsvListWnd* List() const { return list_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  CGuideGridCtrl* ctrl_;
  QWidget* tv_;
  QWidget* main_;
  CRsvPrgInfoWnd* info_;
  CRsvListWnd* list_;
  CSplitBar* bar_;
};

class CRsvPrgInfoWnd : public QWidget {
 public:
  CRsvPrgInfoWnd(QWidget* parent, CGuideGridCtrl* ctrl);
  QPlainTextEdit* TimeBox() const { return time_; }
  QPlainTextEdit* DetailBox() const { return detail_; }
  CTwoStateBtn* ReserveButton() const { return reserve_; }
  CBMBtn* TableButton() const { return table_; }
  // The time box's text, its lines kept whole: the font is made smaller (not below 8
  // pixels) until every line fits the box's width and all lines its height.
  void SetTimeText(const QString& text);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void FitTimeText();
  CGuideGridCtrl* ctrl_;
  QFont timeFont_;
  QPlainTextEdit* time_;
  QPlainTextEdit* detail_;
  CBMBtn* table_;
  CTwoStateBtn* reserve_;
};

class CRsvListWnd : public QWidget {
 public:
  CRsvListWnd(QWidget* parent, CGuideGridCtrl* ctrl);
  void Refill();
  void Fill(const std::vector<ReservationEntry>& entries);
  void DeleteSelected();
  void FitColumns();
  QTreeWidget* List() const { return list_; }
  CBMBtn* DeleteButton() const { return delete_; }
  CBMBtn* KeywordButton() const { return keyword_; }
  bool HasSelection() const { return selected_ >= 0; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void Clicked();
  CGuideGridCtrl* ctrl_;
  CBMBtn* keyword_;
  CBMBtn* delete_;
  QTreeWidget* list_;
  std::vector<ReservationEntry> shown_;
  int selected_ = -1;
};

// ---- the control ----

class CGuideGridCtrl : public QWidget {
 public:
  CGuideGridCtrl();
  ~CGuideGridCtrl() override;

  // _DGuideGrid
  void SetAEPGIF(IUnknown* host);
  void UnsetAEPGIF();
  long UpdateDispOption();
  long ChangeResource();
  void UpdateEPGParam();

  // Operations of the panes.
  void ShowGridProgram(StationDayList* day, GridProgramme* programme, bool show, bool reserve);
  void ShowSearchResult(std::shared_ptr<const FMT::CTVPrg> programme, bool reserve);
  void ShowReservation(int index);
  void ClearSelection();
  void ReshowSelection();
  void ReloadGuide();
  void Layout(int cx, int cy);
  void ShowMainPane(int id);
  // Update of the reservation manager (the code of ITaskSchedulerEvents::Update).
  void OnSchedulerUpdate(UINT code);

  DWORD SkinColor() const { return skin_; }
  DWORD DrawingFill() const;
  int VisibleMainPane() const { return mainPane_; }
  CGuideStationTable& Stations() { return stations_; }
  GuideSchedulerClient& Scheduler() { return *client_; }
  CRateBaseWnd* Grid() const { return rate_; }
  CSrchBaseWnd* Search() const { return srch_; }
  CRsvBaseWnd* Reservations() const { return rsv_; }
  CToolWnd* Tool() const { return tool_; }
  const QFont& BoldFont() const { return bold_; }
  const QFont& RegularFont2() const { return regular2_; }
  const QFont& RegularFont3() const { return regular3_; }

  struct Selection {
    StationDayList* gridDay = nullptr;
    GridProgramme* gridProgramme = nullptr;
    std::shared_ptr<const FMT::CTVPrg> searchResult;
    int reservation = -1;
  };
  const Selection& CurrentSelection() const { return selection_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void ReadSkinName();
  void MoveVideoToArea();

  QFont bold_, regular2_, regular3_;
  CRateBaseWnd* rate_ = nullptr;
  CSrchBaseWnd* srch_ = nullptr;
  CRsvBaseWnd* rsv_ = nullptr;
  CToolWnd* tool_ = nullptr;
  CGuideStationTable stations_;
  std::unique_ptr<GuideSchedulerClient> client_;
  DWORD skin_ = 0x999998;
  Selection selection_;
  int mainPane_ = 1000;
};

}  // namespace guidegrid
