// The board's header first: its section has a member that Qt's keywords would rename.
#include "coordination/StateBoard/state_board.h"
#include "foundation/content/content_host.h"

#include "viewer/frame/main_window.h"
#include "viewer/toolbars/frame/frame_bars.h"

#include "common/epg_store.h"
#include "foundation/channel_table.h"
#include "foundation/log/log.h"
#include "interface/play_graph.h"
#include "interface/recorder_control.h"
#include "interface/settings.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/trace.h"
#include "viewer/dialogs/about_dialog.h"
#include "viewer/dialogs/balloon_window.h"
#include "viewer/dialogs/tile_layout.h"
#include "viewer/frame/countdown_dialog.h"
#include "viewer/frame/frame_rules.h"
#include "viewer/frame/main_menu.h"
#include "viewer/frame/main_window_skin.h"
#include "viewer/frame/session_watch.h"
#include "viewer/skin/skin_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <ctime>

// Runs the viewer's main window as a Qt widget paired with a message window, with messages as the
// single path between them. The widget turns resizes, moves, activation and closing into messages.
// Each one passes the hooks placed before the map, then the map itself, then the hooks after it,
// and default processing comes last. Menus, timers and controller events feed commands into the
// same route, where a table of id ranges finds the handler. A display mode command ties the parts
// together: it asks the controller for the mode, saves the old placement, then sets buttons, bars,
// panes and the frame. Handlers, hooks and creation steps meant to take part in creation must be
// registered before the window is created.
PEL_TRACE_CHANNEL(frame);

using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCatTrace = 0x20000000;
// The existence of an event with this name is the flag for an open modal dialog; RunModalDialog
// holds it and ModalDialogOpen looks for it.
constexpr const char* kModalEventName = "PELORINPLUS Modal Event";
// Set in Create before the message window is made, so code that runs during creation already finds
// the instance. OnDestroy or the destructor clears it, and only when it still points at that same
// window.
CMainWindow* g_instance = nullptr;

QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
// The edges are computed as position plus size because RECT's right and bottom are exclusive,
// while QRect::right() is one less. A widget at x 10 and 100 wide gives left 10 and right 110, and
// ToQRect turns that back into width 100.
RECT ToRect(const QRect& r) { return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
// Packs a size the way WM_SIZE carries it, width in the low word and height in the high word. 648
// by 598 becomes 0x02560288. Each value is cut to 16 bits, and the message map reads them back as
// signed shorts.
LPARAM SizeParam(int w, int h) {
  return static_cast<LPARAM>((static_cast<DWORD>(h & 0xFFFF) << 16) | static_cast<DWORD>(w & 0xFFFF));
}
// An empty rectangle stands for "no position given" throughout this code: callers that receive one
// keep the geometry the window already has.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The work area of the screen a widget is on (the primary one when it is on none).
QRect WorkAreaOf(const QWidget* w) {
  QScreen* screen = w ? w->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  // The fixed rectangle is used only when Qt reports no screen at all, so callers get a usable
  // area in that case too.
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}
}  // namespace

namespace frame {

// One row of bands (a rebar): bands left to right.
class CRebarRow final : public QWidget {
 public:
  CRebarRow(int id, QWidget* parent) : QWidget(parent), id_(id) {
    setObjectName(id == kTopRebarId ? QStringLiteral("TopRebar") : QStringLiteral("BottomRebar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch stays the last entry of the layout and pushes the bands to the left; AddBand
    // relies on it being there.
    layout->addStretch(1);
  }
  void AddBand(QWidget* band) {
    auto* l = static_cast<QHBoxLayout*>(layout());
    band->setParent(this);
    // count() - 1 is the index of the trailing stretch, so a new band lands after the existing
    // bands and before the stretch. With two bands the count is 3 and the new one goes in at index
    // 2.
    l->insertWidget(l->count() - 1, band);
    // Changing a widget's parent hides it in Qt, so the band has to be shown again explicitly.
    band->show();
  }
  int Id() const { return id_; }

 private:
  int id_;
};

// The client area: top row, view, bottom row; in full screen the view takes everything
// and the rows lie over it.
class CClientArea final : public QWidget {
 public:
  explicit CClientArea(QWidget* parent) : QWidget(parent) {
    view_ = new QWidget(this);
    view_->setObjectName(QStringLiteral("ViewArea"));
    view_->setAutoFillBackground(true);
    QPalette p = view_->palette();
    p.setColor(QPalette::Window, Qt::black);
    view_->setPalette(p);
    // The rows are created after the view and so start above it among the siblings, which full
    // screen needs when they overlap.
    top_ = new CRebarRow(kTopRebarId, this);
    bottom_ = new CRebarRow(kBottomRebarId, this);
  }
  CRebarRow* Top() const { return top_; }
  CRebarRow* Bottom() const { return bottom_; }
  QWidget* View() const { return view_; }
  // Only the arrangement changes here; whether the rows are visible is decided by
  // CMainWindow::ShowControlBars.
  void SetOverlay(bool overlay) {
    overlay_ = overlay;
    Relayout();
  }
  // Places the three children by hand, since no layout manager covers the overlay case. It must
  // run again whenever a row is shown, hidden or gets a band, because nothing else recomputes the
  // heights until the next resize.
  void Relayout() {
    const int w = width(), h = height();
    // A hidden row counts as height 0 and the view takes its space. In a 648 by 598 area with rows
    // 30 and 50 high, the view starts at y 30 and is 518 high.
    const int th = top_->isVisible() ? top_->sizeHint().height() : 0;
    const int bh = bottom_->isVisible() ? bottom_->sizeHint().height() : 0;
    top_->setGeometry(0, 0, w, th);
    bottom_->setGeometry(0, h - bh, w, bh);
    if (overlay_) {
      view_->setGeometry(0, 0, w, h);
      // Lowering the view keeps the rows visible and clickable on top of it while it fills the
      // whole area.
      view_->lower();
    } else {
      // The clamp keeps the height from going negative when the window is lower than its two rows
      // together.
      view_->setGeometry(0, th, w, std::max(0, h - th - bh));
    }
    for (QWidget* c : view_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) c->setGeometry(view_->rect());
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Relayout(); }

 private:
  CRebarRow* top_;
  CRebarRow* bottom_;
  QWidget* view_;
  bool overlay_ = false;
};

// The top-level widget: Qt's window events become the main window's messages.
class CTopLevelWidget final : public QWidget {
 public:
  explicit CTopLevelWidget(CMainWindow* owner) : owner_(owner) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("PELORIN"));
    client_ = new CClientArea(this);
    // The client area is the only entry and the margins are zero, so it always has the widget's
    // full size, and a resize of the widget reaches CClientArea::Relayout through it.
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(client_);
    // The size used when no placement is stored for the last display mode, since OnCreate then
    // leaves the geometry alone.
    resize(648, 598);
  }
  CClientArea* Client() const { return client_; }
  // Set while moveEvent itself moves the window, so that the move event this causes is not snapped
  // a second time.
  bool snapping = false;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The window decides in its map (WM_CLOSE destroys it); the widget goes with it.
    e->ignore();
    if (owner_->Handle()) SendMessageA(owner_->Handle(), WM_CLOSE, 0, 0);
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Sizing from the bottom-right corner with Shift held: the window asks its map for the
    // height that fits the picture (WM_SIZING) and takes it.
    if (!sizing_ && owner_->Handle() && !isMaximized() && !isFullScreen() &&
        (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) {
      constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;
      // The message works on the outer frame and changes the rectangle in place; SendMessage
      // returns only when the map is done with it, so a local variable is enough.
      RECT r = ToRect(frameGeometry());
      SendMessageA(owner_->Handle(), WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&r));
      // The answer is a frame height, while resize() takes the height without the frame, so the
      // difference between the two is taken off. A wanted frame height of 500 with 30 of frame
      // gives 470.
      const int wanted = (r.bottom - r.top) - (frameGeometry().height() - height());
      if (wanted > 0 && wanted != height()) {
        // resize() can call this handler again before it returns; the flag stops that inner call
        // from asking for a height once more, which could loop.
        sizing_ = true;
        resize(width(), wanted);
        sizing_ = false;
      }
    }
    // Sent after any height correction, so the last WM_SIZE carries the final size.
    SendSize();
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    // Minimising or restoring need not change the widget's size, so the state change has to report
    // itself; OnSize needs it for muting and for hiding the video.
    if (e->type() == QEvent::WindowStateChange) SendSize();
    if (e->type() == QEvent::ActivationChange && owner_->Handle())
      SendMessageA(owner_->Handle(), WM_ACTIVATEAPP, isActiveWindow() ? 1 : 0, 0);
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    // Moves made by maximising or full screen are not the user dragging the window and must not be
    // snapped. Without a handle there is no map to ask.
    if (snapping || !owner_->Handle() || isMaximized() || isFullScreen()) return;
    // The map may alter the rectangle in place. OnWindowPosChanging does so only in the DM_MiniTV
    // mode; otherwise it comes back unchanged and no second move follows.
    RECT r = ToRect(frameGeometry());
    SendMessageA(owner_->Handle(), WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&r));
    if (r.left != frameGeometry().x() || r.top != frameGeometry().y()) {
      snapping = true;
      move(r.left, r.top);
      snapping = false;
    }
  }
  void contextMenuEvent(QContextMenuEvent* e) override { owner_->ShowContextMenu(e->globalPos()); }

 private:
  void SendSize() {
    // This check is what makes resizes harmless before the message window exists and after
    // OnDestroy has cleared the handle.
    if (!owner_->Handle()) return;
    // Minimised is tested first because Qt can keep the maximised flag set on a minimised window.
    // Full screen has no type of its own here and goes out as SIZE_RESTORED.
    const WPARAM type = isMinimized() ? SIZE_MINIMIZED : isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessageA(owner_->Handle(), WM_SIZE, type, SizeParam(width(), height()));
  }
  CMainWindow* owner_;
  CClientArea* client_;
  bool sizing_ = false;
};

// The frame's own placement until a skinned frame takes over: Qt's window states.
class CPlainSkin final : public IFrameSkin {
 public:
  explicit CPlainSkin(CTopLevelWidget* w) : w_(w) {}
  FramePlacement GetPlacement() override {
    FramePlacement p;
    // While the window is maximised or covers the monitor, its current geometry is not the one to
    // remember, so the rectangle kept in normal_ is reported. If none was ever kept, the next line
    // falls back to the current geometry.
    const QRect g = w_->isMaximized() || fullScreen_ ? normal_ : w_->geometry();
    p.normal = g.isValid() ? ToRect(g) : ToRect(w_->geometry());
    // Full screen has no show command of its own here and is reported as SW_SHOWNORMAL; callers
    // that need to know ask IsFullScreen().
    p.showCmd = w_->isMinimized() ? SW_SHOWMINIMIZED : w_->isMaximized() ? SW_MAXIMIZE : SW_SHOWNORMAL;
    return p;
  }
  // The steps depend on their order: stacking first, then the normal rectangle is brought up to
  // date, and only then the show command, which may need that rectangle. Keep, an empty rectangle
  // and an unknown show value each mean "leave this part alone".
  void SetPlacement(ZOrder z, int show, const RECT& rect) override {
    if (z != ZOrder::Keep) {
      const bool top = z == ZOrder::Topmost;
      // The flag is touched only when it really changes, because setting a window flag makes Qt
      // hide the widget; one that was visible is then shown again.
      if (w_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
        const bool visible = w_->isVisible();
        w_->setWindowFlag(Qt::WindowStaysOnTopHint, top);
        if (visible) w_->show();
      }
    }
    // Saves the geometry before the switch below can maximise the window or cover the monitor, so
    // that a later restore has something to return to.
    if (!w_->isMaximized() && !fullScreen_) normal_ = w_->geometry();
    if (!IsEmpty(rect)) {
      // A given rectangle becomes the normal one even while the window is maximised or full
      // screen; it is then applied on the way back instead of now.
      normal_ = ToQRect(rect);
      if (!w_->isMaximized() && !fullScreen_) w_->setGeometry(normal_);
    }
    const bool wasFull = fullScreen_;
    // Full screen is tracked in this flag and not through Qt's window state. The default branch
    // below puts the old value back, since a value it does not know must not end full screen.
    fullScreen_ = show == kShowFullScreen;
    switch (show) {
      // Covering the monitor, as the skinned frame does; no window manager is needed.
      case kShowFullScreen: CoverMonitor(w_); break;
      case SW_MAXIMIZE: w_->showMaximized(); break;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
        w_->showNormal();
        // showNormal() knows nothing of the full screen kept in fullScreen_, so coming from there
        // the normal rectangle has to be set by hand.
        if (!IsEmpty(rect) || wasFull) w_->setGeometry(normal_);
        break;
      case SW_SHOWNA:
        if (!IsEmpty(rect) || wasFull) w_->setGeometry(normal_);
        // A window that is still hidden stays hidden here; the case only refreshes one that is
        // already on screen.
        if (w_->isVisible()) w_->show();
        break;
      default: fullScreen_ = wasFull; break;
    }
  }
  bool IsFullScreen() override { return fullScreen_; }
  bool IsMaximized() override { return w_->isMaximized(); }
  void SetCaptionModes(int maximized, int normal) override {
    captionMax_ = maximized;
    captionNormal_ = normal;
  }
  // This skin starts no caption timer, so there is nothing to stop.
  void KillCaptionTimer() override {}

 private:
  CTopLevelWidget* w_;
  QRect normal_;
  bool fullScreen_ = false;
  int captionMax_ = 2, captionNormal_ = 1;
};

}  // namespace frame

// ---- life cycle

CMainWindow::CMainWindow(std::function<void()> onDestroyed)
    : onDestroyed_(std::move(onDestroyed)),
      balloon_(&LaunchBalloon),
      countdown_([](CMainWindow& w) { return frame::RunCountdownDialog(w.Widget(), 30) == 0; }) {
  // The recording quality: "LastRecQuality" when it names a preset, else the preset count.
  int presets = 0;
  // Without a controller the count stays 0 and the stored choice cannot name a preset.
  if (IAppController* c = GetAppController()) presets = static_cast<int>(c->GetRecordingPresetTitles().size());
  DWORD q = 0;
  ReadGeneralDWORD(pel::reg::kLastRecQuality.prefix, q);
  // The count itself is the value for "no preset". With three presets a stored 1 stays 1, while a
  // stored 7 becomes 3.
  recordQuality_ = q < static_cast<DWORD>(presets) ? q : static_cast<DWORD>(presets);
  // Registered in the constructor so that the frame's handlers stand first in the table, ahead of
  // entries other parts add later for the same ids.
  AddFrameCommands();
}

CMainWindow::~CMainWindow() {
  // 8 is a temporary value set while a station with input kind 6 is being recorded. The user's own
  // choice was stored when it was set, and writing 8 here would overwrite it.
  if (recordQuality_ != 8) WriteGeneralDWORD(pel::reg::kLastRecQuality.prefix, recordQuality_);
  if (hwnd_) {
    // Must be set before DestroyWindow, which brings OnDestroy: the flag makes it delete the
    // widget at once and skip the onDestroyed_ callback, as the owner is already deleting this
    // object.
    destroying_ = true;
    DestroyWindow(hwnd_);
  }
  if (g_instance == this) g_instance = nullptr;
}

CMainWindow* CMainWindow::Instance() { return g_instance; }

bool CMainWindow::Create() {
  if (hwnd_) return true;
  // The widget, the client area and the plain skin must exist before the message window, because
  // OnCreate runs from WM_CREATE and uses all three.
  widget_ = std::make_unique<frame::CTopLevelWidget>(this);
  client_ = widget_->Client();
  plainSkin_ = std::make_unique<frame::CPlainSkin>(widget_.get());
  g_instance = this;
  const HWND w = pel::CreateMessageWindow("PELORIN MainWindow", GetProductDisplayName(),
                                          [this](HWND h, UINT m, WPARAM wp, LPARAM lp) { return WindowProc(h, m, wp, lp); });
  if (!w) {
    PEL_TRACE(frame, "the main window's message window was not made (%u)", static_cast<unsigned>(GetLastError()));
    widget_.reset();
    hwnd_ = nullptr;
    return false;
  }
  // WindowProc has normally taken the handle from the first message already.
  hwnd_ = w;
  return true;
}

bool CMainWindow::Exists() { return hwnd_ != nullptr; }
bool CMainWindow::Shown() { return hwnd_ && widget_ && widget_->isVisible(); }

// Applies a show command to the widget only; the display mode is not changed. SW_HIDE does nothing
// here, and any command without a case of its own shows a hidden window but does not raise one
// that is already visible.
void CMainWindow::Show(DWORD showCommand) {
  if (!widget_) return;
  switch (showCommand) {
    case SW_HIDE: break;
    case SW_SHOWMINIMIZED: widget_->showMinimized(); break;
    case SW_MAXIMIZE: widget_->showMaximized(); break;
    default:
      if (!widget_->isVisible()) widget_->show();
      break;
  }
}

void CMainWindow::RestoreAndRaise() {
  if (!widget_) return;
  if (widget_->isMinimized()) widget_->showNormal();
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
}

// Only the member changes. The choice reaches the settings when the window object is destroyed, or
// when a recording replaces it with 8.
void CMainWindow::SetRecordingQualityChoice(int index) { recordQuality_ = static_cast<DWORD>(index); }
void CMainWindow::SetProgramSpanChoice(int span) { SetRecordingStopOption(span); }
void CMainWindow::SendCommand(int id) { Command(id); }
void CMainWindow::TileWindow(int slot) {
  // The slot travels in lParam, where the handler of command 1006 receives it as its control
  // argument; it uses that value only when there is no controller.
  if (hwnd_) SendMessageA(hwnd_, WM_COMMAND, 1006, static_cast<LPARAM>(slot));
}
void CMainWindow::HideOSD() {
  if (view_) view_->HideOSD();
}

// ---- extension points

void CMainWindow::AddCommandHandler(int id, CommandHandler handler) { AddCommandRange(id, id, std::move(handler)); }
// Both ends of the range belong to it. Entries are tried in the order they were added, and the
// first handler that leaves its handled flag true ends the search, so ranges may overlap.
void CMainWindow::AddCommandRange(int first, int last, CommandHandler handler) {
  commands_.push_back(CommandEntry{first, last, std::move(handler)});
}
// The stage decides what a hook can do: before the map it can take a message away from the
// window's own handling, after the map it sees only what the map let through.
void CMainWindow::AddMessageHook(UINT message, MessageHandler handler, MessageStage stage) {
  hooks_.push_back(HookEntry{message, stage, std::move(handler)});
}
// Steps run once, near the end of OnCreate, when menus, toolbars and skin are in place. One added
// after Create has no effect, and a step must not add another, because the list is being walked.
void CMainWindow::AddCreateStep(std::function<void(CMainWindow&)> step) { createSteps_.push_back(std::move(step)); }
QWidget* CMainWindow::Widget() const { return widget_.get(); }
QWidget* CMainWindow::TopRebar() const { return client_ ? client_->Top() : nullptr; }
QWidget* CMainWindow::BottomRebar() const { return client_ ? client_->Bottom() : nullptr; }
QWidget* CMainWindow::ViewArea() const { return client_ ? client_->View() : nullptr; }
void CMainWindow::AddBand(int rebarId, QWidget* band) {
  if (!client_ || !band) return;
  (rebarId == kBottomRebarId ? client_->Bottom() : client_->Top())->AddBand(band);
  // A new band can change its row's preferred height, which the view's position depends on.
  client_->Relayout();
}
// The skin is not owned here, so it must stay alive while it is set, including during OnDestroy,
// which asks it for the placement. Passing null returns to the plain skin.
void CMainWindow::SetSkinFrame(IFrameSkin* skin) { skin_ = skin; }
IFrameSkin* CMainWindow::SkinFrame() const { return skin_ ? skin_ : plainSkin_.get(); }
QMenu* CMainWindow::MainMenu() const { return mainMenu_.get(); }
QMenu* CMainWindow::ContextMenu() const { return contextMenu_; }
QMenu* CMainWindow::ChannelMenu() const { return channelMenu_; }
QMenu* CMainWindow::SoundMenu() const { return soundMenu_; }
QAction* CMainWindow::MenuAction(int id) const { return frame::FindMenuAction(mainMenu_.get(), id); }

void CMainWindow::ShowContextMenu(QPoint globalPos) {
  // Opening the menu counts as activity of the user.
  RestartInactivityTimer();
  IAppController* c = Controller();
  if (c && c->GetDisplayMode() == DM_Guide) return;
  // Otherwise the timer could hide the cursor and the control bars while the menu is open.
  StopTimer(kTimerAutoHide);
  if (contextMenu_) contextMenu_->popup(globalPos);
}

void CMainWindow::OnVideoAreaPress() {
  RestartInactivityTimer();
  IAppController* c = Controller();
  // Without a controller the window behaves as in TV mode and can still be dragged by its picture.
  const int mode = c ? c->GetDisplayMode() : DM_TV;
  if ((mode == DM_TV || mode == DM_MiniTV) && widget_ && widget_->windowHandle())
    widget_->windowHandle()->startSystemMove();
}

UINT CMainWindow::TimerPeriod(UINT_PTR id) const {
  for (const auto& [tid, period] : timers_)
    if (tid == id) return period;
  // 0 means that no timer with this id is running.
  return 0;
}

// Starting a running timer again restarts it with the new period. timers_ mirrors what is set and
// keeps one entry for each id, which TimerPeriod depends on.
void CMainWindow::StartTimer(UINT_PTR id, UINT periodMs) {
  if (!hwnd_) return;
  if (SetTimer(hwnd_, id, periodMs, nullptr) == 0) {
    PEL_TRACE(frame, "timer %u not set (%u)", static_cast<unsigned>(id), static_cast<unsigned>(GetLastError()));
    return;
  }
  for (auto& t : timers_)
    if (t.first == id) {
      t.second = periodMs;
      return;
    }
  timers_.emplace_back(id, periodMs);
}

void CMainWindow::StopTimer(UINT_PTR id) {
  // Stopping a timer that is not running is harmless, so callers do not check first.
  if (hwnd_) KillTimer(hwnd_, id);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const auto& t) { return t.first == id; }),
                timers_.end());
}

// ---- commands

LRESULT CMainWindow::Command(int id, HWND control, WORD code) {
  if (!hwnd_) return 0;
  // The id goes in the low word and the code in the high word, as RunCommandTable takes them
  // apart. Id 57664 with code 0 gives 0x0000E140; an id above 65535 would lose its upper bits.
  const WPARAM wp = (static_cast<WPARAM>(code) << 16) | static_cast<WORD>(id);
  return SendMessageA(hwnd_, WM_COMMAND, wp, reinterpret_cast<LPARAM>(control));
}

// Runs the command only when the message loop gets to it, which lets the current handler finish
// first. Mode changes asked for from events or during creation depend on that.
void CMainWindow::PostCommand(int id) {
  if (hwnd_) PostMessageA(hwnd_, WM_COMMAND, static_cast<WORD>(id), 0);
}

void CMainWindow::AddFrameCommands() {
  AddCommandRange(frame::kCmdModeTV, frame::kCmdModeGuide,
                  [this](WORD, WORD id, HWND, bool&) { return OnDisplayModeCommand(id); });
  // Takes the command without doing anything, so that it does not go on to later table entries,
  // hooks or default processing.
  AddCommandHandler(1005, [](WORD, WORD, HWND, bool&) -> LRESULT { return 0; });
  AddCommandHandler(392, [this](WORD, WORD, HWND, bool&) -> LRESULT {
    // Posted and not sent, so the window is destroyed after this command has returned and not
    // underneath it.
    PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    return 0;
  });
  AddCommandHandler(393, [this](WORD, WORD, HWND, bool&) -> LRESULT {
    SendMessageA(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return 0;
  });
  AddCommandHandler(394, [this](WORD, WORD, HWND, bool&) -> LRESULT {
    // The system command decides what this means: in the recordings list and the guide the window
    // is maximised, in other modes full screen is entered.
    SendMessageA(hwnd_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    return 0;
  });
  // Tiling among the viewers with main windows, for this viewer's slot (lParam when no
  // controller names it).
  AddCommandHandler(1006, [this](WORD, WORD, HWND control, bool&) -> LRESULT {
    IAppController* c = Controller();
    TileViewerWindow(widget_.get(), c ? c->GetSharedStateSlot() : static_cast<int>(reinterpret_cast<intptr_t>(control)));
    return 0;
  });
  AddCommandHandler(57664, [this](WORD, WORD, HWND, bool&) -> LRESULT {
    // The dialog runs under the shared modal event: while another modal dialog is open it does not
    // appear, and the sleep timer waits while it does.
    RunModalDialog([this] {
      QWidget* owner = QApplication::activeWindow();
      return RunAboutDialog(owner ? owner : widget_.get(), Controller());
    });
    return 0;
  });
  AddCommandHandler(32905, [this](WORD, WORD, HWND, bool&) -> LRESULT {
    LogPrintf(kCatTrace, 10000072, "TopMost\r\n");
    ToggleTopmost();
    return 0;
  });
}

bool CMainWindow::RunCommandTable(WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const WORD id = static_cast<WORD>(wParam & 0xFFFF);
  const WORD code = static_cast<WORD>((wParam >> 16) & 0xFFFF);
  // A copy: a handler may add entries while it runs.
  const std::vector<CommandEntry> entries = commands_;
  for (const CommandEntry& e : entries) {
    if (id < e.first || id > e.last) continue;
    // Starts as true, so a handler claims the command simply by returning. One that clears the
    // flag passes the command on, and its return value is dropped.
    bool handled = true;
    const LRESULT r = e.handler(code, id, reinterpret_cast<HWND>(lParam), handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  // Lets WM_COMMAND go on to the later hooks and to default processing.
  return false;
}

bool CMainWindow::RunHooks(MessageStage stage, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Copied for the same reason as the command table: a hook may register others while it runs,
  // which could move the vector's storage. New hooks take effect from the next message.
  const std::vector<HookEntry> hooks = hooks_;
  for (const HookEntry& h : hooks) {
    if (h.stage != stage || h.message != message) continue;
    bool handled = true;
    const LRESULT r = h.handler(message, wParam, lParam, handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  return false;
}

// ---- the message map

LRESULT CMainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The first message arrives before Create has the handle in hand, and OnCreate already needs
  // hwnd_ for timers, the board and the skin.
  if (!hwnd_) hwnd_ = window;
  LRESULT result = 0;
  // A hook that takes the message here keeps it from the map, the later hooks and default
  // processing alike.
  if (RunHooks(MessageStage::BeforeMap, message, wParam, lParam, result)) return result;
  if (ProcessWindowMessage(window, message, wParam, lParam, result)) return result;
  return DefWindowProcA(window, message, wParam, lParam);
}

bool CMainWindow::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  bool handled = true;
  // A case that returns true ends the message with the value in result. A case that breaks lets it
  // continue to the hooks after the map and then to default processing, even if work was done for
  // it.
  switch (message) {
    case WM_CLOSE: handled = false; break;  // default processing destroys the window
    case WM_SHOWWINDOW: return true;
    case WM_SIZING:
      OnSizing(wParam, reinterpret_cast<RECT*>(lParam));
      result = 1;
      return true;
    case WM_SIZE:
      // The casts to short restore the sign of each 16-bit half.
      OnSize(wParam, static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
      handled = false;
      break;
    case WM_WINDOWPOSCHANGING: OnWindowPosChanging(reinterpret_cast<RECT*>(lParam)); return true;
    case WM_ACTIVATEAPP: OnActivateApp(wParam != 0); return true;
    case WM_COMMAND:
      // Any command counts as activity, including those posted by the window itself, and pushes
      // the sleep timer back by a full period.
      RestartInactivityTimer();
      if (RunCommandTable(wParam, lParam, result)) return true;
      handled = false;
      break;
    case WM_TIMER:
      if (OnTimer(static_cast<UINT_PTR>(wParam))) return true;
      handled = false;
      break;
    // wParam carries a QMenu pointer here, so this message must only be sent with one of this
    // window's own menus, as the connections made in OnCreate do.
    case WM_INITMENUPOPUP: OnInitMenuPopup(reinterpret_cast<QMenu*>(wParam)); handled = false; break;
    case WM_SYSCOMMAND:
      if (OnSysCommand(wParam)) return true;
      handled = false;
      break;
    case WM_WTSSESSION_CHANGE: OnSessionChange(wParam); return true;
    case WM_CREATE: result = OnCreate(); return true;
    case WM_DESTROY: OnDestroy(); handled = false; break;
    case WM_POWERBROADCAST:
      if (IAppController* c = Controller()) result = c->OnPowerBroadcast(wParam, lParam);
      return true;
    case WM_APPCOMMAND:
      // The high word holds the command in its lower 12 bits and the input device in the upper 4,
      // which the mask removes: 0x100E leaves 14.
      if (OnAppCommand(static_cast<int>((lParam >> 16) & 0x0FFF))) return true;
      handled = false;
      break;
    default: handled = false; break;
  }
  (void)handled;
  (void)window;
  // The chained maps.
  return RunHooks(MessageStage::AfterMap, message, wParam, lParam, result);
}

// ---- creation

LRESULT CMainWindow::OnCreate() {
  // 1. Session changes; the board learns the window handle.
  session_ = std::make_unique<frame::CSessionWatch>(
      [this](WPARAM event) {
        // Session events are sent through the window's messages, so hooks can see them before
        // OnSessionChange does.
        if (hwnd_) SendMessageA(hwnd_, WM_WTSSESSION_CHANGE, event, 0);
      },
      QDBusConnection::systemBus(), QDBusConnection::sessionBus());
  DllSh::CStateBoard& board = GetStateBoard();
  board.SetData(DllSh::DI_WindowHandle, static_cast<ULONG>(reinterpret_cast<uintptr_t>(hwnd_)), nullptr);
  // 2. The edition flag.
  DWORD veru = 0;
  // True only when the value could be read and is not zero. veru_ then decides whether the guide
  // opens in this window, whether buttons 437 and 438 are managed, and how the title reads.
  veru_ = ReadRegDWORD(HKEY_LOCAL_MACHINE, pel::reg::kVeru.key, pel::reg::kVeru.name, veru) && veru != 0;
  // 3. Menu 201.
  mainMenu_ = frame::BuildMenu(frame::MainMenuTable(), [this](int id) { Command(id); });
  // The three popups belong to the tree in mainMenu_; these pointers are shortcuts and are cleared
  // before the tree goes.
  contextMenu_ = frame::SubMenuAt(mainMenu_.get(), 0);
  channelMenu_ = frame::SubMenuAt(contextMenu_, 0);
  soundMenu_ = frame::SubMenuAt(contextMenu_, 1);
  if (contextMenu_)
    QObject::connect(contextMenu_, &QMenu::aboutToShow, contextMenu_, [this] {
      // Sent just before the menu appears, so OnInitMenuPopup can bring its check marks up to date
      // in time.
      if (hwnd_) SendMessageA(hwnd_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(contextMenu_), 0);
    });
  if (channelMenu_)
    QObject::connect(channelMenu_, &QMenu::aboutToShow, channelMenu_, [this] {
      if (hwnd_) SendMessageA(hwnd_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(channelMenu_), 0);
    });
  if (soundMenu_)
    QObject::connect(soundMenu_, &QMenu::aboutToShow, soundMenu_, [this] {
      if (hwnd_) SendMessageA(hwnd_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(soundMenu_), 0);
    });
  // 4. The channel menu.
  BuildChannelMenu();
  // 5-6. The owner-drawn menus and the skin images (viewer/skin).
  // 7-8. The rows exist with the widget (kTopRebarId, kBottomRebarId).
  // 9-18. The button-state provider, the toolbar container, toolbars and the seek slider
  //        (viewer/toolbars, viewer/commands).
  InstallMainBars(*this);
  // 19. The controller's events.
  if (auto* source = dynamic_cast<IEventSource*>(Controller())) {
    // A controller need not be an event source; listening_ records that the registration took
    // place, so OnDestroy removes only what was added.
    source->AddListener(this);
    listening_ = true;
  }
  // 20. The TV view (viewer/tvview).
  // 21. The skinned frame and the owner-drawn menus (viewer/skin).
  SetSkinFrame(AttachMainWindowSkin(widget_.get(), hwnd_, {mainMenu_.get()}));
  // 22. The message filter (keys, wheel, the board's broadcasts) and the other parts:
  //     the creation steps (viewer/input's AttachMainWindowInput installs the filter).
  for (const auto& step : createSteps_) step(*this);
  // 23. Placement of the last display mode.
  const int lastMode = ReadLastWindowMode();
  // The mode's own window rectangle is applied now, while the mode itself is entered only later.
  // An empty rectangle leaves the widget's starting size.
  WindowPlaceTable& places = GetWindowPlaceTable();
  const RECT rect = ModeRect(places, lastMode);
  if (!IsEmpty(rect)) widget_->setGeometry(ToQRect(rect));
  // 24. The mode is entered through the command table once the loop runs.
  PostCommand(frame::CommandOfMode(lastMode));
  // 25. The window's own balloon (viewer/dialogs), not shown.
  ownBalloon_ = std::make_unique<CBalloonWindow>();
  ownBalloon_->Create(widget_.get(), QString(), QString(), QPoint(), 0xE83C, QString(), 5000);
  // 26. Timers.
  StopTimer(kTimerInactivity);
  RestartInactivityTimer();
  StartTimer(kTimerKeepAwake, kKeepAwakePeriodMs);
  inhibitor_ = std::make_unique<frame::CIdleInhibitor>(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
  // Renewed once right away, as the first keep-awake tick comes only after a full period.
  inhibitor_->Renew();
  // 27. A running recording.
  if (IAppController* c = Controller(); c && c->GetRecorder()) {
    bool recording = false;
    c->GetRecorder()->IsRecording(&recording, nullptr);
    if (recording) {
      // The recording began before this window existed, so no event will start the timer for it.
      StartTimer(kTimerRecording, 1000);
      int index = 0;
      CChannelTable* channels = c->GetChannelTable();
      if (channels && channels->GetCurrentIndex(&index) == 0) {
        const auto* stations = channels->GetStations();
        // The index is checked against the list before it is used. A station with input kind 6 is
        // recorded with the value 8, so the user's choice is stored first and read back when the
        // recording ends.
        if (index >= 0 && index < static_cast<int>(stations->size()) && (*stations)[index].inputKind == 6) {
          WriteGeneralDWORD(pel::reg::kLastRecQuality.prefix, recordQuality_);
          recordQuality_ = 8;
        }
      }
    }
  }
  // 28. A list or guide that was maximised.
  if ((lastMode == DM_Recordings && places.clipShelfMaximized) || (lastMode == DM_Guide && places.epgMaximized))
    PostMessageA(hwnd_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  // 29. The title.
  UpdateTitle();
  // 30. The board: the window exists.
  PublishWindow(true);
  return 0;
}

void CMainWindow::BuildChannelMenu() {
  if (!channelMenu_) return;
  // Runs even when there is no channel table, in which case the menu stays empty.
  channelMenu_->clear();  // the placeholder goes
  IAppController* c = Controller();
  CChannelTable* channels = c ? c->GetChannelTable() : nullptr;
  if (!channels) return;
  // The group makes the stations exclusive: checking one unchecks the one before.
  auto* group = new QActionGroup(channelMenu_);
  for (const frame::MenuItem& item : frame::ChannelMenuItems(*channels->GetStations())) {
    // An id of 0 marks a separator in the list, so no station may use it.
    if (item.id == 0) {
      channelMenu_->addSeparator();
      continue;
    }
    QAction* a = channelMenu_->addAction(QString::fromUtf8(item.text));
    // The id kept as data is what FindMenuAction and the check marks in OnInitMenuPopup compare
    // against.
    a->setData(item.id);
    a->setCheckable(true);
    group->addAction(a);
    // Copied, because item refers to an element of a temporary list that is gone when the user
    // picks a channel.
    const int id = item.id;
    QObject::connect(a, &QAction::triggered, a, [this, id] { Command(id); });
  }
}

void CMainWindow::UpdateTitle() {
  std::string title = veru_ ? "PELORIN Veru" : "PELORIN";
  IAppController* c = Controller();
  // The number appears only when several viewers are shown, and counts from 1 while slots count
  // from 0: slot 1 gives "PELORIN Veru  2".
  if (veru_ && c && c->GetViewMode() == kViewModeSeveral) title += "  " + std::to_string(c->GetSharedStateSlot() + 1);
  if (widget_) widget_->setWindowTitle(QString::fromStdString(title));
  if (hwnd_) SetWindowTextA(hwnd_, title.c_str());
}

void CMainWindow::PublishWindow(bool exists) {
  DllSh::CStateBoard& board = GetStateBoard();
  ULONG old = 0;
  if (FAILED(board.SetData(DllSh::DI_MainWindow, exists ? 1 : 0, &old))) return;
  // Announces real changes only. If the board already held 1, publishing true again sends nothing;
  // a failed write sends nothing either, as the old value is then not known.
  if (old != (exists ? 1u : 0u)) board.BroadcastMessage(DllSh::NC_StateChanged, 0);
}

// Takes the window apart in an order that matters: the mode and placement are read while
// controller, skin and widget still hold them, the controller is closed next, and the handle,
// widget and menus go last.
void CMainWindow::OnDestroy() {
  // 1. The board.
  PublishWindow(false);
  GetStateBoard().SetData(DllSh::DI_WindowHandle, 0, nullptr);
  IAppController* c = Controller();
  // 2. Sound.
  if (c) c->SetSoundMuted(true);
  // 3. The placement of the current mode.
  const int mode = c ? c->GetDisplayMode() : DM_TV;
  const FramePlacement p = SkinFrame()->GetPlacement();
  TakeModePlacement(GetWindowPlaceTable(), mode, p.normal, p.showCmd == SW_MAXIMIZE);
  // The two modes without a window to return to are not stored, so the next start opens in the
  // last real one.
  if (mode != DM_None && mode != DM_Closed) WriteLastWindowMode(mode);
  // 4. Player, display mode, listener.
  if (c) {
    if (IPlayGraph* player = c->GetPlayGraph()) player->Stop(true);
    bool changed = false;
    // The listener is removed only after this call, so an event raised by the change can still
    // reach OnEvent.
    c->SetDisplayMode(DM_Closed, &changed);
    if (listening_)
      if (auto* source = dynamic_cast<IEventSource*>(c)) source->RemoveListener(this);
  }
  listening_ = false;
  // 5. Session changes, the view's children.
  session_.reset();
  inhibitor_.reset();
  // 6. The widget goes (the loop's filter went with the WM_DESTROY hook of viewer/input).
  timers_.clear();
  // Cleared before the widget is hidden, so the events caused by hiding it find no handle and send
  // no messages into a window that is going away.
  hwnd_ = nullptr;
  if (widget_) {
    widget_->hide();
    // From the window's own close the widget may be inside one of its handlers: it goes
    // once the loop comes back; from the destructor at once.
    if (destroying_) widget_.reset();
    else widget_.release()->deleteLater();
  }
  client_ = nullptr;
  // These point into the tree that the next line deletes.
  contextMenu_ = channelMenu_ = soundMenu_ = nullptr;
  mainMenu_.reset();
  if (g_instance == this) g_instance = nullptr;
  // Only a window that closed on its own reports back; when the destructor brought us here, the
  // owner already knows.
  if (!destroying_ && onDestroyed_) onDestroyed_();
}

// ---- the frame's own messages

void CMainWindow::OnSize(WPARAM type, int width, int height) {
  IAppController* c = Controller();
  if (c) {
    if (type == SIZE_MINIMIZED) c->HideVideo(true);
    else if (!c->GetPlayGraph() || c->GetPlayGraph()->State() == PS_Unknown) c->HideVideo(false);
    else c->RefreshVideoWindows();
    c->OnLayoutChanged(static_cast<int>(type), width, height);
    if (QueryUserSetting(pel::reg::kMuteWhenMinimized.name,
                         static_cast<DWORD>(GetSettings().defaultMuteWhenMinimized)) != 0) {
      if (type == SIZE_MINIMIZED && previousSizeType_ != SIZE_MINIMIZED) {
        // Remembers whether the sound was already off, so restoring undoes only the mute made
        // here. With sound on, minimising mutes and restoring unmutes; with sound off, both leave
        // it off.
        mutedBeforeMinimise_ = c->GetMuteState() == MS_MuteOn;
        if (!mutedBeforeMinimise_) c->SetMute(true);
      } else if ((type == SIZE_RESTORED || type == SIZE_MAXIMIZED) && previousSizeType_ == SIZE_MINIMIZED) {
        if (!mutedBeforeMinimise_) c->SetMute(false);
      }
    }
  }
  if (toolbars_) {
    // Buttons 394 and 395 trade places when the window becomes maximised and back again when it is
    // restored. In full screen OnDisplayModeCommand has set them, and the restore branch leaves
    // them alone.
    if (type == SIZE_MAXIMIZED && previousSizeType_ != SIZE_MAXIMIZED) {
      toolbars_->HideButton(213, 394, true);
      toolbars_->HideButton(213, 395, false);
    } else if (type == SIZE_RESTORED && previousSizeType_ == SIZE_MAXIMIZED && (!c || c->GetDisplayMode() != DM_FullScreen)) {
      toolbars_->HideButton(213, 394, false);
      toolbars_->HideButton(213, 395, true);
    }
  }
  // Updated last, since the tests above compare with the previous type; repeated messages of one
  // type therefore neither mute nor swap buttons again.
  previousSizeType_ = type;
}

void CMainWindow::OnSizing(WPARAM edge, RECT* rect) {
  constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;
  // Acts only on a drag of the bottom-right corner with Shift held; otherwise the rectangle
  // returns as it came.
  if (!rect || edge != WMSZ_BOTTOMRIGHT || !(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) return;
  const int clientWidth = rect->right - rect->left;
  // Hidden rows count as 0 here just as in CClientArea::Relayout, so the computed height matches
  // the layout that follows.
  const int top = TopRebar() && TopRebar()->isVisible() ? TopRebar()->sizeHint().height() : 0;
  const int bottom = BottomRebar() && BottomRebar()->isVisible() ? BottomRebar()->sizeHint().height() : 0;
  const int nonClient = widget_ ? widget_->frameGeometry().height() - widget_->height() : 0;
  // Only the bottom edge moves, so the top-left corner and the width stay as the user has them.
  rect->bottom = rect->top + frame::ShiftSizingHeight(clientWidth, nonClient, top, bottom, GetAspectRatioIndex() == 1);
}

void CMainWindow::OnWindowPosChanging(RECT* rect) {
  IAppController* c = Controller();
  // Snapping to the edges of the work area belongs to the DM_MiniTV mode alone.
  if (!rect || !c || c->GetDisplayMode() != DM_MiniTV) return;
  const RECT work = ToRect(WorkAreaOf(widget_.get()));
  const frame::Point p = frame::SnapToWorkArea(frame::Point{rect->left, rect->top}, rect->right - rect->left,
                                               rect->bottom - rect->top, work);
  // The size is carried over unchanged; snapping shifts the window and does not resize it.
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  *rect = RECT{p.x, p.y, p.x + w, p.y + h};
}

void CMainWindow::OnActivateApp(bool active) {
  IAppController* c = Controller();
  if (!c) return;
  // A full-screen window that loses activation keeps its claim on the sound.
  if (!active && c->GetDisplayMode() == DM_FullScreen) return;
  c->UpdateSoundOwner(active, true);
}

// Called for each sign of activity. The settings are read every time, so a changed period takes
// effect at the next restart; when the timer is disabled no period comes back and it stays
// stopped.
void CMainWindow::RestartInactivityTimer() {
  StopTimer(kTimerInactivity);
  const CSettings& s = GetSettings();
  const DWORD enabled = QueryUserSetting(pel::reg::kEnableSleepTimer.name,
                                         static_cast<DWORD>(s.defaultEnableSleepTimer));
  // The cast through int keeps a stored value's sign: 0xFFFFFFFF becomes -1 and not a period of
  // four billion minutes.
  const long minutes = static_cast<long>(static_cast<int>(
      QueryUserSetting(pel::reg::kSleepTimer.name, static_cast<DWORD>(s.defaultSleepTimer))));
  if (const auto period = frame::SleepTimerPeriodMs(enabled, minutes)) StartTimer(kTimerInactivity, *period);
}

bool CMainWindow::OnTimer(UINT_PTR id) {
  IAppController* c = Controller();
  switch (id) {
    case kTimerAutoHide:
      // Window timers repeat, so this one is stopped to act once; something has to start it again
      // before the bars can hide a second time.
      StopTimer(kTimerAutoHide);
      if (widget_) widget_->setCursor(Qt::BlankCursor);
      // Button 391 checked means the bars stay, and only the cursor disappears.
      if (!toolbars_ || !toolbars_->IsButtonChecked(213, 391)) ShowControlBars(false);
      return true;
    case kTimerPlayback:
      if (toolbars_) toolbars_->AdvanceTimeDisplay();
      return true;
    case kTimerRecording: {
      if (toolbars_) toolbars_->AdvanceTimeDisplay();
      IRecorderControl* recorder = c ? c->GetRecorder() : nullptr;
      if (!recorder) return true;
      bool recording = false;
      COleDateTimeSpan elapsed;
      recorder->IsRecording(&recording, &elapsed);
      bool stop = false;
      // The span's own length, not its whole minutes: a one-minute limit ends the recording
      // at the first tick past the minute, not past the second one.
      const double elapsedMinutes = static_cast<double>(elapsed) * 24.0 * 60.0;
      if (recording && stopAfterMinutes_ > 0 && elapsedMinutes > stopAfterMinutes_) stop = true;
      // stopAt_ is a point in time, stopAfterMinutes_ a length, and 0 switches either off. The
      // timer is not stopped here, so if the recording is still running a second later the stop is
      // asked for again.
      if (recording && stopAt_ > 0 && COleDateTime::GetCurrentTime().m_dt >= stopAt_) stop = true;
      if (stop) {
        const int rc = recorder->StopCapture();
        LogPrintf(kCatTrace, 10000064, "%#x", static_cast<unsigned>(rc));
      }
      return true;
    }
    case kTimerInactivity:
      // Stopped first, because the countdown runs for a while and a repeating timer would fire
      // again underneath it.
      StopTimer(kTimerInactivity);
      if (ModalDialogOpen()) {
        // The window is not closed behind an open dialog; the question comes back in a minute.
        StartTimer(kTimerInactivity, 60000);
        return true;
      }
      {
        // Starts as 1, so with no countdown function set the window closes without asking.
        int ranOut = 1;
        if (countdown_ && !RunModalDialog([this] { return countdown_(*this) ? 1 : 0; }, &ranOut)) {
          StartTimer(kTimerInactivity, 60000);  // another modal dialog came first
          return true;
        }
        if (ranOut) {
          PEL_TRACE(frame, "no command for the sleep timer's period and the countdown ran out: the window closes");
          if (hwnd_) PostMessageA(hwnd_, WM_CLOSE, 0, 0);
        } else {
          // The user stopped the countdown, so a full period begins again.
          RestartInactivityTimer();
        }
      }
      return true;
    case kTimerKeepAwake:
      if (inhibitor_) inhibitor_->Renew();
      return true;
    default: return false;
  }
}

bool CMainWindow::OnSysCommand(WPARAM command) {
  IAppController* c = Controller();
  const int mode = c ? c->GetDisplayMode() : DM_TV;
  // The lowest four bits of a system command are used by the system itself and must be masked out
  // before comparing: 0xF032 is still SC_MAXIMIZE, 0xF030.
  switch (command & 0xFFF0) {
    case SC_MAXIMIZE:
      if (RefuseInMultiView()) return true;
      // Only the recordings list and the guide are really maximised; in any other mode the request
      // means full screen.
      if (mode != DM_Recordings && mode != DM_Guide) {
        PostCommand(frame::kCmdFullScreen);
        return true;
      }
      if (widget_) widget_->showMaximized();
      return true;
    case SC_MINIMIZE:
      if (widget_) widget_->showMinimized();
      return true;
    case SC_RESTORE:
      if (widget_) widget_->showNormal();
      return true;
    case SC_KEYMENU:
      if (mode == DM_MiniTV) return true;
      // With the bars hidden in full screen, the button that opens the menu is not on screen
      // either.
      if (mode == DM_FullScreen && !barsShown_) return true;
      if (toolbars_) toolbars_->PressButton(213, 381);
      return true;
    // Taken without any action, so default processing does not start the screen saver or switch
    // the monitor off.
    case SC_SCREENSAVE:
    case SC_MONITORPOWER: return true;
    case SC_CLOSE:
      if (hwnd_) PostMessageA(hwnd_, WM_CLOSE, 0, 0);
      return true;
    default:
      // Compared with the whole value, not the masked one used by the switch.
      if (command == kSysCommandTopmost) {
        ToggleTopmost();
        return true;
      }
      return false;
  }
}

void CMainWindow::ToggleTopmost() {
  const DWORD current = QueryUserSetting(pel::reg::kForceTopmost.name,
                                         static_cast<DWORD>(GetSettings().defaultForceTopmost));
  const bool top = current == 0;
  WriteSettingDWORD(pel::reg::kForceTopmost.name, top ? 1 : 0);
  if (QAction* a = MenuAction(32905)) a->setChecked(top);
  // -2 is no show command the plain skin knows and the rectangle is empty, so only the stacking
  // order changes: size, maximised state and full screen stay.
  SkinFrame()->SetPlacement(top ? ZOrder::Topmost : ZOrder::NoTopmost, -2, RECT{0, 0, 0, 0});
}

bool CMainWindow::OnAppCommand(int command) {
  const int id = frame::CommandOfAppCommand(command);
  // 0 means the key has no command here, and the message goes on to the later hooks.
  if (id == 0) return false;
  PostCommand(id);
  return true;
}

void CMainWindow::OnSessionChange(WPARAM event) {
  IAppController* c = Controller();
  if (!c) return;
  switch (event) {
    case WTS_SESSION_LOCK:
      // One lock can come twice (logind and the screen saver both tell it): only the first
      // keeps the state to restore, or the unlock would keep the sound muted.
      if (!sessionLocked_) sessionMute_ = c->GetMuteState();
      sessionLocked_ = true;
      c->SetMute(true);
      break;
    case WTS_SESSION_UNLOCK:
      if (!sessionLocked_) break;  // the second notice of one unlock
      sessionLocked_ = false;
      // After a console disconnect the unlock leaves the sound alone, and WTS_CONSOLE_CONNECT
      // brings the earlier state back. The flag covers one unlock.
      if (consoleDisconnected_) {
        consoleDisconnected_ = false;
        break;
      }
      // Restores what was there before the lock: a user who had muted the sound stays muted.
      c->SetMute(sessionMute_ == MS_MuteOn);
      break;
    case WTS_CONSOLE_DISCONNECT: consoleDisconnected_ = true; break;
    case WTS_CONSOLE_CONNECT: c->SetMute(sessionMute_ == MS_MuteOn); break;
    default: break;
  }
}

// Refreshes check marks and enabled states each time a menu opens, so code that changes the mode,
// channel or mute need not touch the menus.
void CMainWindow::OnInitMenuPopup(QMenu* menu) {
  IAppController* c = Controller();
  if (!menu || !c) return;
  const int mode = c->GetDisplayMode();
  if (menu == contextMenu_) {
    const int check = frame::ContextMenuCheckId(mode);
    // Checks at most one mode. Ids above kCmdModeRecordings are always unchecked, whatever
    // ContextMenuCheckId returns.
    for (int id = frame::kCmdModeTV; id <= frame::kCmdModeGuide; ++id)
      if (QAction* a = MenuAction(id)) a->setChecked(id == check && id <= frame::kCmdModeRecordings);
    if (QAction* a = MenuAction(32905)) {
      a->setChecked(QueryUserSetting(pel::reg::kForceTopmost.name,
                                     static_cast<DWORD>(GetSettings().defaultForceTopmost)) != 0);
      a->setEnabled(mode == DM_MiniTV);
    }
  } else if (menu == channelMenu_) {
    // Stays -1 without a channel table, which makes the loop below look for the id just before the
    // first channel's.
    int index = -1;
    if (CChannelTable* channels = c->GetChannelTable()) {
      const DWORD rc = channels->GetCurrentIndex(&index);
      if (rc != 0) LogPrintf(kCatTrace, 10000039, "%d, %d", index, static_cast<int>(rc));
    }
    IRecorderControl* recorder = c->GetRecorder();
    const bool enabled = recorder && (*recorder->EnableFlags() & (1u << EFT_Channel)) != 0;
    for (QAction* a : channelMenu_->actions()) {
      if (a->isSeparator()) continue;
      // Channel ids follow the station index: index 2 checks the item with id kChannelMenuFirst +
      // 2.
      a->setChecked(a->data().toInt() == frame::kChannelMenuFirst + index);
      a->setEnabled(enabled);
    }
  } else if (menu == soundMenu_) {
    if (QAction* a = MenuAction(361)) a->setChecked(c->GetMuteState() == MS_MuteOn);
  }
}

// ---- display modes

LRESULT CMainWindow::OnDisplayModeCommand(WORD command) {
  // Carries out a mode change in stages: settle which command is meant, make sure it is allowed,
  // let the controller switch, save the old mode's placement, then apply the new layout. Each
  // return before the controller has switched leaves bars, panes and frame as they were.
  IAppController* c = Controller();
  if (!c) return 0;
  IFrameSkin* skin = SkinFrame();
  int id = command;
  // Read now, because the buttons further down depend on the state before the switch.
  const bool maximized = skin->IsMaximized();
  const int current = c->GetDisplayMode();
  // Going to TV from a maximised list or guide keeps the large picture by turning the request into
  // full screen.
  if (maximized && id == frame::kCmdModeTV && (current == DM_Recordings || current == DM_Guide))
    id = frame::kCmdFullScreen;
  if (id == frame::kCmdFullScreen && RefuseInMultiView()) return 0;
  if (id == frame::kCmdModeGuide && !veru_) {
    // Without the edition flag the guide is not a mode of this window; the view launches it and
    // the current mode stays.
    if (view_) view_->LaunchZenvo("-browse");
    return 0;
  }
  const frame::ModeCommand mc = frame::ModeOfCommand(id);
  // A controller without enable flags (no engines) lets no mode be entered.
  const DWORD* flags = c->GetEnableFlags();
  // Each mode has one bit in the controller's flags: an enableBit of 3 tests the mask 8.
  if (!flags || (*flags & (1u << mc.enableBit)) == 0) return 0;
  const int previous = current;
  previousDisplayMode_ = previous;
  if (previous == mc.mode) return 0;
  bool changed = false;
  c->SetDisplayMode(mc.mode, &changed);
  // The controller may decline; nothing on screen has been touched up to here.
  if (!changed) return 0;
  // The controller has switched but the frame has not moved yet, so this is still the old mode's
  // rectangle and is filed under previous.
  const FramePlacement placement = skin->GetPlacement();
  TakeModePlacement(GetWindowPlaceTable(), previous, placement.normal, placement.showCmd == SW_MAXIMIZE);
  skin->KillCaptionTimer();
  StopTimer(kTimerAutoHide);
  // Evaluated before the layout work and used after it: on entering the first mode with the mute
  // state still unknown, the sound comes on once the window is in place.
  const bool switchSoundOn = previous == 0 && c->GetMuteState() == MS_Unknown;
  WindowPlaceTable& places = GetWindowPlaceTable();
  const frame::ModeLayout l = frame::LayoutOfCommand(id, places.captionBar);
  // Full screen passes an empty rectangle, which leaves the skin's normal rectangle as it is for
  // the way back.
  const RECT rect = l.placeMode == DM_FullScreen ? RECT{0, 0, 0, 0} : ModeRect(places, l.placeMode);
  skin->SetCaptionModes(l.captionMaximized, l.captionNormal);
  const bool frameMax = l.treatMaximizedAsFrame ? maximized : true;
  if (toolbars_) {
    if (veru_) {
      toolbars_->EnableButton(223, 437, l.buttons437438Usable);
      toolbars_->EnableButton(223, 438, l.buttons437438Usable);
    }
    // When hide is false exactly one of buttons 394 and 395 shows: 395 if frameMax is true, 394 if
    // not. When hide is true both go, together with 392 and 393.
    const bool hide = id == frame::kCmdFullScreen ? false : (maximized ? l.captionMaximized == 1 : l.captionNormal == 1);
    toolbars_->HideButton(213, 394, frameMax || hide);
    toolbars_->HideButton(213, 395, !(frameMax && !hide));
    toolbars_->HideButton(213, 393, hide);
    toolbars_->HideButton(213, 392, hide);
    toolbars_->FitBand(213);
    toolbars_->HideButton(213, 391, l.autoHideButtonHidden);
    toolbars_->FitBand(213);
  }
  switch (l.bars) {
    case frame::ModeLayout::BarsShown: ShowControlBars(true); break;
    case frame::ModeLayout::BarsHidden: ShowControlBars(false); break;
    case frame::ModeLayout::BarsByAutoHideButton:
      ShowControlBars(toolbars_ && toolbars_->IsButtonChecked(213, 391));
      break;
  }
  // Follows the bars' visibility set just above; only full screen lets the view run underneath the
  // rows.
  if (client_) client_->SetOverlay(mc.mode == DM_FullScreen);
  QWidget* active = view_ ? view_->ShowMode(l.pane) : nullptr;
  if (view_) {
    if (l.panes == frame::ModeLayout::PanesHidden) {
      view_->ShowInfoBar(0);
      view_->ShowProgramList(0);
    } else if (l.panes == frame::ModeLayout::PanesByFlags) {
      view_->ShowInfoBar(view_->InfoBarFlag() ? -1 : 0);
      view_->ShowProgramList(view_->ProgramListFlag() ? -1 : 0);
    }
  }
  ZOrder z = ZOrder::NoTopmost;
  if (l.z == frame::ModeLayout::ZTopmost) z = ZOrder::Topmost;
  else if (l.z == frame::ModeLayout::ZTopmostIfForced)
    z = QueryUserSetting(pel::reg::kForceTopmost.name,
                         static_cast<DWORD>(GetSettings().defaultForceTopmost)) != 0
            ? ZOrder::Topmost
            : ZOrder::NoTopmost;
  int show = SW_SHOWNA;
  switch (l.show) {
    case frame::ModeLayout::ShowFullScreen: show = kShowFullScreen; break;
    case frame::ModeLayout::ShowRestore: show = SW_RESTORE; break;
    // Coming out of full screen the window is maximised, otherwise it keeps its state. The skin is
    // asked before SetPlacement, which changes the answer.
    case frame::ModeLayout::ShowMaxIfFullElseNA: show = skin->IsFullScreen() ? SW_MAXIMIZE : SW_SHOWNA; break;
    case frame::ModeLayout::ShowNA: show = SW_SHOWNA; break;
  }
  // Stacking, show state and rectangle go to the skin in one call, after the view has its new
  // pane.
  skin->SetPlacement(z, show, rect);
  if (switchSoundOn) c->SetMute(false);
  UpdateLayout();
  if (active) active->setFocus();
  else if (ViewArea()) ViewArea()->setFocus();
  systemMenuRestricted_ = id == frame::kCmdFullScreen;
  return 0;
}

void CMainWindow::ReturnToDisplayMode() {
  // Done before the command runs: with the window still maximised, OnDisplayModeCommand would turn
  // a return from the list or guide to TV into full screen.
  if (SkinFrame()->IsMaximized() && widget_) widget_->showNormal();
  // An id of 0 means the previous mode has no command to return with, and nothing happens.
  if (const int id = frame::ReturnCommandOfMode(previousDisplayMode_)) PostCommand(id);
}

void CMainWindow::ShowControlBars(bool show) {
  // Kept apart from the widgets' own visibility, since SC_KEYMENU asks for it in full screen.
  barsShown_ = show;
  if (!client_) return;
  client_->Top()->setVisible(show);
  client_->Bottom()->setVisible(show);
  // Showing or hiding a row does not resize the client area, so the view would keep its old place
  // without this.
  client_->Relayout();
}

void CMainWindow::UpdateLayout() {
  if (client_) client_->Relayout();
}

// ---- controller events

bool CMainWindow::OnEvent(DWORD code, IEventSource*) {
  IAppController* c = Controller();
  auto repaint = [this](std::initializer_list<int> bars) {
    if (toolbars_)
      for (int b : bars) toolbars_->Repaint(b);
  };
  switch (code) {
    case VE_DisplayModeChanged: repaint({212, 224}); break;
    case VE_MuteChanged:
    case VE_VolumeChanged:
    case VE_TVFlagsChanged: repaint({211}); break;
    case VE_ChannelChanged:
      if (toolbars_) toolbars_->RefreshInfoPanel();
      if (view_) view_->RefreshProgramList();
      break;
    case VE_PlayStateChanged: {
      repaint({220, 221});
      IPlayGraph* player = c ? c->GetPlayGraph() : nullptr;
      const int state = player ? player->State() : PS_Unknown;
      // Only the unknown and the playing state change the slider and the timer; any other state
      // repaints the bars and leaves both as they are.
      if (state == PS_Unknown) {
        if (toolbars_) {
          toolbars_->RefreshInfoPanel();
          toolbars_->ShowSeekSlider(false);
        }
        if (view_) view_->RefreshProgramList();
        StopTimer(kTimerPlayback);
      } else if (state == PS_Play) {
        // Starting playback from the recordings list leads to the TV view. Posted, so the mode
        // does not change in the middle of the controller's event.
        if (c && c->GetDisplayMode() == DM_Recordings) PostCommand(frame::kCmdModeTV);
        if (toolbars_) toolbars_->ShowSeekSlider(true);
        StartTimer(kTimerPlayback, 1000);
        if (toolbars_) {
          toolbars_->RefreshInfoPanel();
          toolbars_->StartTimeDisplay();
        }
      }
      break;
    }
    case VE_PlayListChanged: repaint({220}); break;
    case VE_LiveChanged: repaint({210, 221}); break;
    case VE_RecordingChanged: {
      IRecorderControl* recorder = c ? c->GetRecorder() : nullptr;
      bool recording = false;
      if (recorder) recorder->IsRecording(&recording, nullptr);
      if (recording) {
        // The event can come repeatedly during a recording; restarting a running timer only begins
        // its second anew.
        StartTimer(kTimerRecording, 1000);
        int index = 0;
        CChannelTable* channels = c->GetChannelTable();
        if (channels && channels->GetCurrentIndex(&index) == 0) {
          const auto* stations = channels->GetStations();
          if (index >= 0 && index < static_cast<int>(stations->size()) && (*stations)[index].inputKind == 6 &&
              recordQuality_ != 8) {
            // The test for 8 above keeps a repeated event from storing 8 as if it were the user's
            // choice.
            WriteGeneralDWORD(pel::reg::kLastRecQuality.prefix, recordQuality_);
            recordQuality_ = 8;
          }
        }
      } else {
        StopTimer(kTimerRecording);
        if (recordQuality_ == 8) {
          DWORD q = 0;
          // Brings back the choice stored when the recording began; if it cannot be read, the
          // member keeps its value.
          if (ReadGeneralDWORD(pel::reg::kLastRecQuality.prefix, q)) recordQuality_ = q;
        }
      }
      if (!recorder || !recorder->IsCaptureRunning()) {
        // A stop limit applies to one recording. It is dropped once no capture is running, so the
        // next one does not inherit it.
        stopAfterMinutes_ = 0;
        stopAt_ = 0;
      }
      repaint({210, 220, 221});
      break;
    }
    case VE_StorageFull:
      ShowWarningAtButton(221, 439, "全てのドライブの保存容量が埋まったため、録画を終了します。");
      break;
    default: break;
  }
  return true;
}

// ---- guards and shared operations

bool CMainWindow::RefuseInMultiView() {
  // Returns true when the operation must not go on, after the user has been told why. Without a
  // controller, or in any other view mode, it returns false and shows nothing.
  IAppController* c = Controller();
  if (!c || c->GetViewMode() != kViewModeSeveral) return false;
  QRect button, bar;
  QPoint anchor;
  // The balloon points at button 381, three quarters down its bar. The division comes first and
  // rounds down: a bar 30 high gives 3 times 7, or 21. Without the button it points at the middle
  // of the window's top edge.
  if (toolbars_ && toolbars_->GetButtonRect(213, 381, button, bar))
    anchor = QPoint(button.center().x(), bar.top() + 3 * (bar.height() / 4));
  else if (widget_)
    anchor = widget_->mapToGlobal(QPoint(widget_->width() / 2, 0));
  ShowWarningAt(anchor, "このモードでは機能しません");
  return true;
}

void CMainWindow::ShowWarningAtButton(int toolbar, int button, const std::string& message) {
  QRect b, bar;
  QPoint anchor;
  if (toolbars_ && toolbars_->GetButtonRect(toolbar, button, b, bar)) anchor = QPoint(b.left() + b.width() / 2, bar.top());
  else if (widget_) anchor = widget_->mapToGlobal(QPoint(widget_->width() / 2, 0));
  ShowWarningAt(anchor, message);
}

void CMainWindow::ShowWarningAt(QPoint anchor, const std::string& message) {
  // The text and place are kept before the balloon is tried, so they are recorded even when no
  // balloon function is set.
  lastWarning_ = message;
  lastWarningAnchor_ = anchor;
  PEL_TRACE(frame, "warning at (%d, %d): %s", anchor.x(), anchor.y(), message.c_str());
  constexpr int kIconWarning = 32515;
  if (balloon_) balloon_(widget_.get(), message, "", anchor, kIconWarning, 0x683C, "", 5000);
}

bool CMainWindow::ModalDialogOpen() {
  HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, kModalEventName);
  if (!h) return false;
  // The handle must be closed: held open, it would keep the event alive and make every later
  // dialog look like a second one.
  CloseHandle(h);
  return true;
}

// Runs a dialog only if no other one holds the modal event. It returns false without running it
// when the event exists or cannot be made, and result is then left untouched, so callers should
// preset it.
bool CMainWindow::RunModalDialog(const std::function<int()>& dialog, int* result) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, kModalEventName);
  if (!event) return false;
  // Creating an existing named event also succeeds and returns a handle; only the last error tells
  // the two apart, so it must be read before any other call can change it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    return false;
  }
  const int r = dialog ? dialog() : 0;
  // Closed only after the dialog has returned, since the event's lifetime is what marks the dialog
  // as open.
  CloseHandle(event);
  if (result) *result = r;
  return true;
}

// Sets when a recording ends: 1 for no limit, 2 for the end of the current programme, 3 and up for
// a multiple of the recording span. At most one of the two limits is active, and an option below 1
// changes nothing.
void CMainWindow::SetRecordingStopOption(int option) {
  if (option == 1) {
    stopAfterMinutes_ = 0;
    stopAt_ = 0;
  } else if (option == 2) {
    // The end of the programme on air now on the current station (the guide's data); 0.0
    // (no stop time) when the guide knows none.
    stopAt_ = 0;
    // Both limits are cleared before the lookup, so an unknown channel or an index out of range
    // leaves the recording without a limit and not with an old one.
    stopAfterMinutes_ = 0;
    IAppController* c = Controller();
    CChannelTable* channels = c ? c->GetChannelTable() : nullptr;
    int index = -1;
    if (channels && channels->GetCurrentIndex(&index) == 0 && index >= 0 &&
        index < static_cast<int>(channels->GetStations()->size())) {
      const CStationRecord& station = (*channels->GetStations())[index];
      std::string title;
      DATE start = 0, end = 0;
      ruvur::GetEPGStore()->FindProgramAt(static_cast<USHORT>(station.ruvur_channel_code),
                                          COleDateTime::GetCurrentTime(), title, start, end);
      stopAt_ = end;
      if (end == 0.0) PEL_TRACE(frame, "no programme on air on %s: no stop time", station.station_name.c_str());
    }
  } else if (option >= 3) {
    // Option 3 is one span, option 4 two, and so on: with a recSpanTime of 30, option 5 gives 90
    // minutes.
    stopAfterMinutes_ = static_cast<double>(option - 2) * GetSettings().recSpanTime;
    stopAt_ = 0;
  }
}
