// The TV view: the content of the main window in its TV, mini TV, video list and
// programme guide modes. It owns the outer splitter (top: the inner splitter; bottom: the
// one-line info bar), the inner splitter (left: the on-screen display host or the logo;
// right: the programme list pane), the video-list host and the guide host window, and
// switches between them when the display mode changes. The pane layout is remembered per
// user.
#pragma once

#include "foundation/guide_host.h"
#include "interface/app_controller.h"
#include "viewer/tvview/osd_host.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class ITVViewSite;

// ---- splitter geometry (no window) -------------------------------------------------------

// Extended style bits of CViewSplitter.
inline constexpr int kSplitProportional = 1;
inline constexpr int kSplitNoDrag = 2;
inline constexpr int kSplitKeepSecond = 4;

struct SplitGeometry {
  int total = 0;     // width (vertical splitter) or height (horizontal one)
  int bar = 4;       // bar width
  int edge = 0;      // bar edge
  int minPane = 4;   // minimum pane size
};
// The position clamped to [min + edge, total - bar - min - edge]; -1 means the middle.
int ClampSplitPosition(const SplitGeometry& g, int position);
// The value kept across resizes: position x 10000 / (total - bar - edge) with the
// proportional style, the second pane's size with the keep-second style.
int SplitKeptValue(const SplitGeometry& g, int style, int position);
// The position for a new total from the kept value.
int SplitPositionFromKept(const SplitGeometry& g, int style, int kept);

class CViewSplitter final : public QWidget {
  Q_OBJECT
 public:
  CViewSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  void SetPanes(QWidget* first, QWidget* second);
  void SetPane(int index, QWidget* pane);
  QWidget* Pane(int index) const { return index == 0 ? first_ : second_; }
  void SetExtendedStyle(int style) { style_ = style; }
  int ExtendedStyle() const { return style_; }
  void SetBarWidth(int width);
  void SetBarColor(const QColor& color) { barColor_ = color; update(); }
  // Pixels from the left or top edge; -1 the middle.
  void SetSplitterPos(int position);
  int SplitterPos() const { return position_; }
  // The kept value (see SplitKeptValue); setting it places the bar whenever the splitter
  // gets its size (the remembered right-pane width before the window is laid out).
  int KeptValue() const { return kept_; }
  void SetKeptValue(int kept);
  // -1 both panes, 0 the first alone, 1 the second alone.
  void SetSinglePaneMode(int mode);
  int SinglePaneMode() const { return single_; }
  void Relayout();
  QRect BarRect() const;
  // Told each new kept value (the owner remembers it past the window's life).
  std::function<void(int)> onKeptChanged;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  SplitGeometry Geometry() const;
  int Along(const QPoint& p) const { return orientation_ == Qt::Horizontal ? p.x() : p.y(); }

  Qt::Orientation orientation_;  // Qt::Horizontal: panes side by side (a vertical bar)
  QPointer<QWidget> first_, second_;
  int position_ = -1;
  int kept_ = 5000;
  bool keptSet_ = false;
  int style_ = kSplitProportional;
  int single_ = -1;
  int bar_ = 4;
  int minPane_ = 4;
  int dragOffset_ = -1;
  QColor barColor_{0, 0, 0};
};

class CTitledPane final : public QWidget {
  Q_OBJECT
 public:
  explicit CTitledPane(QWidget* parent = nullptr);
  void SetClient(QWidget* client);
  QWidget* Client() const { return client_; }
  // At most 79 characters are kept.
  void SetTitle(const QString& title);
  QString Title() const { return title_; }
  void SetHeaderHeight(int height);
  int HeaderHeight() const { return header_; }
  void SetColors(const QColor& back, const QColor& text);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<QWidget> client_;
  QString title_;
  int header_ = 32;
  QColor back_{0, 0, 0}, text_{0, 0, 0};
};

// The one-line scrolling text bar.
class CMarqueeBar final : public QWidget {
  Q_OBJECT
 public:
  explicit CMarqueeBar(QWidget* parent = nullptr);
  // At most 1023 characters; also the tooltip. Stops the scroll and starts it again.
  void SetText(const QString& text);
  QString Text() const { return text_; }
  void SetBackColor(const QColor& c) { back_ = c; update(); }
  int ScrollOffset() const { return offset_; }
  // One 10 ms step.
  void Step();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  int offset_ = 0;
  QTimer timer_;
  QColor back_{0, 0, 0};
};

// The picture that replaces the video in the multi-tuner view while a recording runs.
class CLogoView final : public QWidget {
  Q_OBJECT
 public:
  CLogoView(ITVViewSite* site, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  ITVViewSite* site_;
  QImage cache_;
};

class CTVView final : public QObject, public IEventListener {
  Q_OBJECT
 public:
  // Reads the per-user layout and the GUI settings and listens to the controller.
  explicit CTVView(ITVViewSite* site);
  ~CTVView() override;

  // part 1: the TV children; 2: the video-list host; 3: the guide host window. False when
  // the part could not be made.
  bool Create(QWidget* parent, int part);
  // The guide host window, created when missing; null (and the outside EPG browser
  // started) when the guide control cannot be made.
  CGuideHostWindow* CreateGuideHost(QWidget* parent);
  // 1 TV, 2 video list, 3 programme guide; answers the window that now represents the view.
  QWidget* ShowMode(int mode);
  // Screen coordinates; all four -1 hides the TV picture.
  long MoveGuideWindow(long left, long top, long right, long bottom);
  // -1 shows both panes (and sets the remembered flag), 0 the first pane alone, 1 the
  // second alone; hiding leaves the flag as it was (the commands set it).
  void ShowProgramList(int state);
  void ShowInfoBar(int state);
  void SetProgramListFlag(bool shown) { showProgramList_ = shown; }
  void SetInfoBarFlag(bool shown) { showInfoBar_ = shown; }
  void SetInfoText(const QString& text);
  void ShowLogo(bool show);
  void ChangeResource();
  void DestroyChildren();
  // Starts the EPG browser of the install folder; 0 or a failure HRESULT.
  static HRESULT LaunchZenvo(QWidget* owner, const QString& arguments);

  // The programme list view and the video-list host join from their own folders.
  void SetProgramListView(QWidget* view);
  void SetVideoListHost(QWidget* host);

  // IEventListener
  bool OnEvent(DWORD code, IEventSource* source) override;

  // ---- what the view holds (for the main window and the tests)
  COSDHost* OSDHost() const { return osd_; }
  CViewSplitter* OuterSplitter() const { return outer_; }
  CViewSplitter* InnerSplitter() const { return inner_; }
  CTitledPane* ProgramListPane() const { return pane_; }
  CMarqueeBar* InfoBar() const { return info_; }
  CLogoView* Logo() const { return logo_; }
  QWidget* ProgramListView() const { return list_; }
  QWidget* VideoListHost() const { return videoList_; }
  CGuideHostWindow* GuideHost() const { return guide_; }
  QWidget* CurrentWindow() const { return current_; }
  bool LogoShown() const { return logoShown_; }
  QRect GuideVideoRect() const { return guideRect_; }
  int LastTVSplitterPos() const { return lastSplitterPos_; }
  bool ShowTVProgramListFlag() const { return showProgramList_; }
  bool ShowInfoBarFlag() const { return showInfoBar_; }

  // The per-user key of the layout values ("...\General", followed by the slot in view mode 3).
  static std::string LayoutKey(int viewMode, int slot);

 private:
  void CreateTV(QWidget* parent);
  bool PlaybackActive();
  bool RecordingRuns();
  void SaveLayout();

  ITVViewSite* site_;
  QPointer<QWidget> parent_;
  QPointer<CViewSplitter> outer_, inner_;
  QPointer<CTitledPane> pane_;
  QPointer<QWidget> list_;
  QPointer<CMarqueeBar> info_;
  QPointer<CLogoView> logo_;
  QPointer<COSDHost> osd_;
  QPointer<QWidget> videoList_;
  QPointer<CGuideHostWindow> guide_;
  QPointer<QWidget> current_;
  QRect guideRect_;
  int lastSplitterPos_ = 100;
  bool showProgramList_ = false;
  bool showInfoBar_ = false;
  bool logoShown_ = false;
  bool listening_ = false;
  std::string layoutKey_;
  // GUI settings
  QColor barColor_, paneBack_, paneText_, listBack_, listText_;
  int paneHeight_ = 32;
  QString paneTitle_;
};
