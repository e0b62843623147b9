// The skinned window frame: a frameless top-level widget whose border rings and caption
// strip are painted and answered by a child widget over the non-client area.
#include "viewer/skin/skin_frame.h"

#include "interface/settings.h"
#include "platform/win/trace.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

// Replaces the system title bar and border with ones drawn from skin images. An event filter on
// the window and a child widget laid over it do the work together: the child turns pointer input
// into hit codes and commands, while the frame holds the state, computes the layout and paints.
// Layout() is worked out afresh for each paint, hit test and margin change, so these agree as long
// as the shared caption, mode and border state is current. Code that changes that state must
// finish with ApplyMargins() or UpdateOverlay(), or the contents and the child's mask keep the old
// shape.
PEL_TRACE_CHANNEL(skin);

using namespace skin;

namespace {

// Also the longest a revealed caption normally lingers after the pointer has left the frame, since
// the pointer is only checked on each tick.
constexpr int kRevealPeriodMs = 1000;
// While the caption is hidden and reveals on hover, this many pixels at the window's top
// edge answer the pointer (the top border, or a thin strip over a borderless window).
constexpr int kRevealStrip = 2;

// Inverse of ButtonForHit; Paint uses it to compare a button with the overlay's hot and pressed
// codes.
int ButtonHit(CaptionButton b) {
  switch (b) {
    case CaptionButton::Close:
      return kHtClose;
    case CaptionButton::Minimise:
      return kHtMinButton;
    case CaptionButton::Maximise:
      return kHtMaxButton;
  }
  return kHtNowhere;
}

// Leaves b unset when it returns false, so callers must test the result before they read b.
bool ButtonForHit(int hit, CaptionButton& b) {
  switch (hit) {
    case kHtClose:
      b = CaptionButton::Close;
      return true;
    case kHtMinButton:
      b = CaptionButton::Minimise;
      return true;
    case kHtMaxButton:
      b = CaptionButton::Maximise;
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The non-client widget

class CSkinNonClient final : public QWidget {
 public:
  // Mouse tracking delivers moves with no button held, which both the hot look and the reveal on
  // hover depend on.
  CSkinNonClient(CSkinFrame* frame, QWidget* window) : QWidget(window), frame_(frame) {
    setObjectName(QStringLiteral("SkinNonClient"));
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
  }

  // The widget spans the whole window, but its mask cuts out the client area, so clicks there
  // reach the contents. While a reveal is armed, the client is taken to start no higher than
  // kRevealStrip: a borderless window with client top 0 keeps rows 0 and 1 for the pointer, and
  // one with a top border of 4 is unchanged.
  void Relayout() {
    const NcLayout l = frame_->Layout();
    setGeometry(0, 0, l.window.Width(), l.window.Height());
    QRegion region(l.window.ToQRect());
    QRect client = l.client.ToQRect();
    if (frame_->RevealArmed()) client.setTop(std::max(client.top(), kRevealStrip));
    region -= QRegion(client);
    setMask(region);
    // Siblings added later would otherwise stack above the frame and hide it.
    raise();
    update();
  }

  void SetPressed(int hit) {
    pressed_ = hit;
    update();
  }
  int Hot() const { return hot_; }
  int Pressed() const { return pressed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    frame_->Paint(p);
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    const QPoint pos = e->position().toPoint();
    // Only the manual fallback sets dragging_; hover and button handling are suspended until the
    // left button is released.
    if (dragging_) {
      ManualDrag(e->globalPosition().toPoint());
      return;
    }
    const int hit = frame_->HitTest(pos);
    frame_->OnNcMouseMove(hit, pos);
    Qt::CursorShape shape;
    if (CursorForHit(hit, shape))
      setCursor(shape);
    else
      unsetCursor();
    // Qt keeps sending moves to the widget that took the press, so a held button can lose and
    // regain its pressed look as the pointer leaves and returns. Hot tracking is skipped
    // meanwhile.
    if (tracking_ != kHtNowhere) {  // a caption button is held: pressed inside, normal outside
      const int inside = hit == tracking_ ? tracking_ : kHtNowhere;
      if (inside != pressed_) SetPressed(inside);
      return;
    }
    if (hit != hot_) {
      // With the caption hidden there are no buttons to light up, so nothing becomes hot.
      hot_ = frame_->IsCaptionShown() ? hit : kHtNowhere;
      update();
    }
  }

  void leaveEvent(QEvent*) override {
    hot_ = kHtNowhere;
    update();
  }

  void mousePressEvent(QMouseEvent* e) override {
    const QPoint pos = e->position().toPoint();
    const int hit = frame_->HitTest(pos);
    if (e->button() == Qt::RightButton) {
      // Remembered so that the release opens the menu only when the press also began on the frame.
      rightDown_ = hit == kHtCaption || hit == kHtSysMenu;
      return;
    }
    if (e->button() != Qt::LeftButton) return;
    QWidget* w = frame_->Window();
    CaptionButton b;
    if (hit == kHtCaption) {
      w->raise();
      w->activateWindow();
      // A maximised or full-screen window is raised and activated but not dragged.
      if (!w->isMaximized() && !w->isFullScreen()) StartMove(e->globalPosition().toPoint());
    } else if (hit == kHtSysMenu) {
      // Blocks in the menu's own event loop until the menu closes.
      frame_->ShowSystemMenuUnderIcon();
    } else if (hit >= kHtLeft && hit <= kHtBottomRight) {
      StartResize(hit, e->globalPosition().toPoint());
    } else if (ButtonForHit(hit, b) && frame_->ButtonUsable(b)) {
      // The command waits for the release; a press on an unusable button starts no tracking, so
      // its release does nothing.
      tracking_ = hit;
      SetPressed(hit);
    }
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    const QPoint pos = e->position().toPoint();
    const int hit = frame_->HitTest(pos);
    if (e->button() == Qt::RightButton) {
      const bool open = rightDown_ && hit == kHtCaption;
      rightDown_ = false;
      if (open) frame_->ShowSystemMenuAt(e->globalPosition().toPoint());
      return;
    }
    if (e->button() != Qt::LeftButton) return;
    if (dragging_) {
      dragging_ = false;
      return;
    }
    // Tracking and the pressed look are cleared before the command runs, because the command may
    // close the window or change its state. It runs only if the release falls on the button that
    // was pressed, so dragging off cancels it.
    const int tracked = tracking_;
    tracking_ = kHtNowhere;
    SetPressed(kHtNowhere);
    CaptionButton b;
    if (tracked != kHtNowhere && hit == tracked && ButtonForHit(hit, b)) {
      hot_ = kHtNowhere;
      frame_->RunSysCommand(
          CommandForButton(b, frame_->Window()->isMinimized(), frame_->Window()->isMaximized()));
    }
  }

  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const int hit = frame_->HitTest(e->position().toPoint());
    QWidget* w = frame_->Window();
    if (hit == kHtCaption && (w->windowFlags() & Qt::WindowMaximizeButtonHint))
      frame_->RunSysCommand(w->isMaximized() ? kScRestore : kScMaximize);
    else if (hit == kHtSysMenu)
      frame_->RunSysCommand(kScClose);
  }

 private:
  // Moving and sizing go to the window system; where it cannot (no window manager), the
  // frame follows the pointer itself.
  void StartMove(QPoint global) {
    // There is no window handle until the native window exists, and startSystemMove() returns
    // false where the platform has no support; both cases fall back to the manual drag.
    QWindow* handle = frame_->Window()->windowHandle();
    if (handle && handle->startSystemMove()) return;
    BeginManual(0, global);
  }
  void StartResize(int hit, QPoint global) {
    QWindow* handle = frame_->Window()->windowHandle();
    if (handle && handle->startSystemResize(EdgesForHit(hit))) return;
    BeginManual(hit, global);
  }
  // Keeps the starting pointer position and geometry; hit 0 stands for a move, other values for
  // the edge or corner being sized.
  void BeginManual(int hit, QPoint global) {
    dragging_ = true;
    dragHit_ = hit;
    dragStart_ = global;
    dragGeometry_ = frame_->Window()->geometry();
  }
  void ManualDrag(QPoint global) {
    QWidget* w = frame_->Window();
    // The offset is taken from the start of the drag, not from the last move, so nothing is lost
    // when a limit stops the edge and the pointer comes back.
    const QPoint d = global - dragStart_;
    QRect g = dragGeometry_;
    if (dragHit_ == 0) {
      w->move(g.topLeft() + d);
      return;
    }
    const Qt::Edges edges = EdgesForHit(dragHit_);
    // The left and top edges are limited here because Qt enforces the minimum size by keeping the
    // top left corner, which would push the window along. With left 100, right 499 and minimum
    // width 200, a drag of +300 gives min(400, 299), so the left edge stops at 299 and the right
    // edge stays put.
    if (edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - w->minimumWidth()));
    if (edges & Qt::RightEdge) g.setRight(g.right() + d.x());
    if (edges & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - w->minimumHeight()));
    if (edges & Qt::BottomEdge) g.setBottom(g.bottom() + d.y());
    w->setGeometry(g);
  }

  CSkinFrame* frame_;
  // hot_ is the part under the pointer, pressed_ the button drawn as pressed, and tracking_ the
  // button that took the press; tracking_ stays set while the pointer is outside and pressed_ is
  // cleared.
  int hot_ = kHtNowhere, pressed_ = kHtNowhere, tracking_ = kHtNowhere;
  bool rightDown_ = false;
  bool dragging_ = false;
  int dragHit_ = 0;
  QPoint dragStart_;
  QRect dragGeometry_;
};

// ---------------------------------------------------------------------------------------
// CSkinFrame

CSkinFrame::CSkinFrame(QWidget* window) : QObject(window), window_(window) {
  const bool visible = window->isVisible();  // a change of flags hides a shown window
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  window->setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  window->setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  if (visible) window->show();
  revealTimer_.setInterval(kRevealPeriodMs);
  connect(&revealTimer_, &QTimer::timeout, this, &CSkinFrame::OnRevealTimer);
  // Must exist before LoadSkin(), whose closing ApplyMargins() lays it out. It is a child of the
  // window, which therefore deletes it.
  overlay_ = new CSkinNonClient(this, window);
  window->installEventFilter(this);
  LoadSkin();
}

CSkinFrame::~CSkinFrame() {
  if (window_) window_->removeEventFilter(this);
}

// Can be called again: it replaces the resources, rebuilds the ring lists and reapplies the
// margins.
void CSkinFrame::LoadSkin() {
  skin_ = std::make_unique<CUIResource>();
  DWORD edition = 0;
  ReadRegDWORD(HKEY_LOCAL_MACHINE, pel::reg::kVeru.key, pel::reg::kVeru.name, edition);
  edition_ = edition != 0;
  captionActive_ = skin_->LoadPatternBrush(skinid::kCaptionActive);
  captionInactive_ = skin_->LoadPatternBrush(skinid::kCaptionInactive);
  const QImage caption = skin_->LoadBitmap(skinid::kCaptionActive);
  // A missing caption image gives height 0, which the rest of the class treats as having no
  // caption at all.
  captionHeight_ = caption.isNull() ? 0 : caption.height();
  const QImage rings = skin_->LoadBitmap(skinid::kBorderColours);
  // The image's first row holds the active colours in its left half and the inactive ones in its
  // right half, outermost ring first. A width of 8 gives a border of 4, with pixels 0 to 3 active
  // and 4 to 7 inactive.
  borderWidth_ = rings.isNull() ? 0 : rings.width() / 2;
  ringsActive_.clear();
  ringsInactive_.clear();
  ringsMulti_.clear();
  for (int i = 0; i < borderWidth_; ++i) {
    ringsActive_.push_back(rings.pixelColor(i, 0));
    ringsInactive_.push_back(rings.pixelColor(borderWidth_ + i, 0));
  }
  const QImage multi = skin_->LoadBitmap(skinid::kBorderColoursMulti);
  // A narrower image gives fewer rings and a missing one gives none, in which case Paint falls
  // back to the ordinary active colours.
  for (int i = 0; i < borderWidth_ && i < multi.width(); ++i)
    ringsMulti_.push_back(multi.pixelColor(i, 0));
  // Layout() takes the sizes of lists 0, 1 and 2 for close, minimise and maximise, so the order of
  // the resource ids matters. Each list holds four looks of one button.
  for (int i = 0; i < 4; ++i)
    buttons_[i] = skin_->LoadImageList(skinid::kCaptionClose + i, 4, kSkinMaskMagenta);
  icon_ = skin_->LoadImageList(edition_ ? skinid::kCaptionIconEdition : skinid::kCaptionIcon, 2);
  for (int i = 0; i < 6; ++i) slotIcons_[i] = skin_->LoadImageList(skinid::kSlotIcon0 + i, 2);
  PEL_TRACE(skin, "frame skin: caption %d, border %d, edition %d", captionHeight_, borderWidth_,
            edition_ ? 1 : 0);
  ApplyMargins();
}

skin::FrameMode CSkinFrame::Mode() const {
  if (!window_) return FrameMode::Normal;
  // The flag is needed because CoverMonitor() only sizes the window to the screen, so Qt does not
  // report it as full screen.
  if (fullScreen_ || window_->isFullScreen()) return FrameMode::FullScreen;
  if (window_->isMaximized()) return FrameMode::Maximised;
  return FrameMode::Normal;
}

// Callers use the resulting rectangles as window coordinates, with the origin at the window's top
// left corner.
NcLayout CSkinFrame::Layout() const {
  NcInput in;
  const QRect g = window_ ? window_->geometry() : QRect();
  in.window = Rc::FromQRect(g);
  in.mode = Mode();
  // A frameless maximised or full-screen window fills its area exactly.
  in.workArea = in.window;
  in.monitor = in.window;
  in.caption = captionShown_ && captionHeight_ > 0;
  in.captionHeight = captionHeight_;
  in.borderWidth = borderWidth_;
  in.closeSize = buttons_[0].ItemSize();
  in.maximiseSize = buttons_[2].ItemSize();
  in.minimiseSize = buttons_[1].ItemSize();
  return ComputeNcLayout(in);
}

int CSkinFrame::HitTest(QPoint windowPos) const {
  HitInput in;
  in.caption = captionShown_ && captionHeight_ > 0;
  // Equal minimum and maximum sizes mean a fixed-size window, whose edges must not offer resizing.
  in.thickFrame = resizable_ && window_ && window_->minimumSize() != window_->maximumSize();
  // Full screen counts as maximised here, since neither has a border to drag.
  in.maximised = Mode() != FrameMode::Normal;
  in.captionHeight = captionHeight_;
  return skin::HitTest(Layout(), windowPos, in);
}

bool CSkinFrame::ButtonUsable(CaptionButton b) const {
  if (!window_) return false;
  switch (b) {
    case CaptionButton::Close:
      return true;
    case CaptionButton::Minimise:
      return window_->windowFlags() & Qt::WindowMinimizeButtonHint;
    case CaptionButton::Maximise:
      return window_->windowFlags() & Qt::WindowMaximizeButtonHint;
  }
  return false;
}

// True only while the caption is hidden, so it turns false as soon as the reveal happens.
bool CSkinFrame::RevealArmed() const {
  if (!window_ || captionShown_ || captionHeight_ == 0) return false;
  const FrameMode mode = Mode();
  if (mode == FrameMode::FullScreen) return false;
  return RevealsOnTopBorder(mode == FrameMode::Maximised, modeNormal_);
}

void CSkinFrame::ApplyMargins() {
  if (!window_) return;
  const bool caption = captionShown_ && captionHeight_ > 0;
  // The content margins keep the window's own layout clear of the border and caption that the
  // overlay paints.
  window_->setContentsMargins(NcMargins(Mode(), caption, captionHeight_, borderWidth_));
  UpdateOverlay();
}

void CSkinFrame::UpdateOverlay() {
  if (overlay_) overlay_->Relayout();
}

void CSkinFrame::Paint(QPainter& p) {
  if (!window_) return;
  const NcLayout l = Layout();
  const bool active = window_->isActiveWindow() || paintActive_;
  if (captionShown_ && !l.caption.IsEmpty()) {
    const QBrush& brush = active ? captionActive_ : captionInactive_;
    if (brush.style() != Qt::NoBrush) {
      // Starts the pattern at the caption's corner; otherwise it would be aligned to the widget
      // and shift with the border width.
      p.setBrushOrigin(l.caption.left, l.caption.top);
      p.fillRect(l.caption.ToQRect(), brush);
    }
    // A slot outside 0 to 5, or one whose image is missing, keeps the general icon.
    const CSkinImageList* icon = &icon_;
    if (viewSlot_ >= 0 && viewSlot_ < 6 && !slotIcons_[viewSlot_].IsEmpty())
      icon = &slotIcons_[viewSlot_];
    icon->Draw(p, active ? 0 : 1, QPoint(l.icon.left, l.icon.top));
    const bool minimised = window_->isMinimized(), maximised = window_->isMaximized();
    const CaptionButton order[] = {CaptionButton::Minimise, CaptionButton::Maximise,
                                   CaptionButton::Close};
    for (CaptionButton b : order) {
      const Rc& r = b == CaptionButton::Close      ? l.close
                    : b == CaptionButton::Maximise ? l.maximise
                                                   : l.minimise;
      const int hit = ButtonHit(b);
      ButtonLook look = ButtonLook::Normal;
      // Pressed is tested before hot, because a held button is usually both.
      if (overlay_->Pressed() == hit)
        look = ButtonLook::Pressed;
      else if (overlay_->Hot() == hit)
        look = ButtonLook::Hot;
      const int image = static_cast<int>(ImageForButton(b, minimised, maximised));
      buttons_[image].Draw(p, ButtonImageIndex(look, active, ButtonUsable(b)),
                           QPoint(r.left, r.top));
    }
  }
  // Border rings from the outer edge inwards.
  if (Mode() == FrameMode::Normal) {
    // The multi colours apply only to an active window with a view slot set.
    const std::vector<QColor>& rings = active && viewSlot_ >= 0 && !ringsMulti_.empty()
                                           ? ringsMulti_
                                       : active ? ringsActive_
                                                : ringsInactive_;
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < static_cast<int>(rings.size()); ++i) {
      p.setPen(QPen(rings[i], 1));
      // A one-pixel outline drawn by drawRect() covers one pixel more than the rectangle's width,
      // hence the extra -1. In a window 100 wide, ring 0 has width 99 and covers columns 0 to 99;
      // ring 1 has width 97 and covers 1 to 98.
      p.drawRect(QRect(i, i, l.window.Width() - 2 * i - 1, l.window.Height() - 2 * i - 1));
    }
  }
}

// Shows the caption temporarily. revealed_ marks it as borrowed, so that the timer, a placement or
// a minimise or maximise command takes it back.
void CSkinFrame::OnNcMouseMove(int hit, QPoint pos) {
  if (!RevealArmed()) return;
  // The top border of a normal window; the top strip of a borderless one.
  if (hit != kHtTop && pos.y() >= kRevealStrip) return;
  ShowCaption(true);
  revealed_ = true;
  revealTimer_.start();
}

// Polls the pointer instead of relying on leave events, and hides the caption at the first tick
// that finds it over the client area or outside the window.
void CSkinFrame::OnRevealTimer() {
  if (!window_) return;
  const QPoint pos = window_->mapFromGlobal(QCursor::pos());
  const NcLayout l = Layout();
  if (l.window.Contains(pos) && !l.client.Contains(pos)) return;  // still on the frame: runs on
  revealTimer_.stop();
  if (revealed_) {
    revealed_ = false;
    ShowCaption(false);
  }
}

void CSkinFrame::ShowCaption(bool show) {
  // Repeated calls must stop here, or the window rectangle would be adjusted for the same caption
  // twice.
  if (!window_ || show == captionShown_) return;
  // Set before setGeometry(), whose resize and move events come back through eventFilter() and lay
  // out the overlay from this value.
  captionShown_ = show;
  if (Mode() == FrameMode::Normal && captionHeight_ > 0) {
    const QRect g = window_->geometry();
    const Rc r = RectAfterCaptionChange(Rc::FromQRect(g), show, captionHeight_);
    window_->setGeometry(r.ToQRect());
  }
  ApplyMargins();
}

void CSkinFrame::SetCaptionModes(bool shown, bool revealOnHover) {
  modeNormal_ = NormalCaptionMode(shown, revealOnHover);
  modesSet_ = true;
  revealTimer_.stop();
  // Cleared first, so that a caption revealed at this moment becomes permanent if shown is true
  // and is hidden if it is false.
  revealed_ = false;
  ShowCaption(shown);
  // ShowCaption() returns early when visibility is unchanged, yet the new mode may arm or disarm
  // the reveal strip in the mask.
  UpdateOverlay();
}

// Only stores the values; the caption follows at the next placement, maximise command or window
// state change.
void CSkinFrame::SetCaptionModeValues(int maximised, int normal) {
  modeMaximised_ = maximised;
  modeNormal_ = normal;
  modesSet_ = true;
}

void CSkinFrame::SetPlacement(SkinZOrder z, int showCommand, const QRect& rect) {
  if (!window_) return;
  revealTimer_.stop();
  // A borrowed caption is removed first, so its extra height does not carry over into the new
  // placement.
  if (revealed_) {
    revealed_ = false;
    ShowCaption(false);
  }
  if (z != SkinZOrder::Keep) {
    const bool top = z == SkinZOrder::Topmost;
    // Changing a window flag hides the window, so the flag is touched only when it really differs,
    // and the window is then shown again.
    if (window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
      const bool visible = window_->isVisible();
      window_->setWindowFlag(Qt::WindowStaysOnTopHint, top);
      if (visible) window_->show();
    }
  }
  switch (showCommand) {
    case -1:
      fullScreen_ = true;
      CoverMonitor(window_);
      break;
    case 3:
      fullScreen_ = false;
      window_->showMaximized();
      break;
    case 1:
    case 9:
      fullScreen_ = false;
      window_->showNormal();
      if (!rect.isEmpty()) window_->setGeometry(rect);
      break;
    // Unlike 1 and 9, this keeps a maximised window maximised and ignores the rectangle for it.
    case 8:
      if (window_->isFullScreen()) window_->showNormal();
      fullScreen_ = false;
      if (!rect.isEmpty() && !window_->isMaximized()) window_->setGeometry(rect);
      break;
    case 2:
    case 6:
    case 7:
      window_->showMinimized();
      break;
    default:
      break;
  }
  // Once the caption modes are set, the applicable one decides the caption; the rectangle
  // given is the whole window.
  if (modesSet_)
    captionShown_ = CaptionShownForMode(Mode() == FrameMode::Normal ? modeNormal_ : modeMaximised_);
  // The caption flag was assigned directly, without ShowCaption(), so the margins and overlay have
  // yet to follow.
  ApplyMargins();
}

int CSkinFrame::ShowCommand() const {
  if (!window_) return 1;
  // Minimised is tested first: a window that is both minimised and maximised gives 2.
  return window_->isMinimized() ? 2 : window_->isMaximized() ? 3 : 1;
}

QRect CSkinFrame::GetPlacement() const {
  if (!window_) return {};
  // Outside normal mode the rectangle to return to is used, not the current one.
  // StoredNormalRect() is told whether a borrowed caption is included, so that it can be accounted
  // for.
  const QRect normal =
      Mode() == FrameMode::Normal ? window_->geometry() : window_->normalGeometry();
  return StoredNormalRect(Rc::FromQRect(normal), revealed_ && Mode() == FrameMode::Normal,
                          captionHeight_)
      .ToQRect();
}

void CSkinFrame::SetViewSlot(int slot) {
  viewSlot_ = slot;
  UpdateOverlay();
}

// Needs no relayout, as HitTest() reads the flag on each call.
void CSkinFrame::SetResizable(bool resizable) {
  resizable_ = resizable;
}

void CSkinFrame::RunSysCommand(int command) {
  if (!window_) return;
  PEL_TRACE(skin, "system command %#x", command);
  // The borrowed caption goes before the state changes, so that the normal geometry kept for a
  // later restore does not include it.
  if (command == kScMinimize || command == kScMaximize) {
    revealTimer_.stop();
    if (revealed_) {
      revealed_ = false;
      ShowCaption(false);
    }
  }
  // The sink sees each command first, and returning true means it has dealt with it. The window is
  // tested again afterwards because the sink's work may have ended it.
  if (sysCommandSink_ && sysCommandSink_(command)) {
    if (window_) ApplyMargins();
    return;
  }
  switch (command) {
    case kScClose:
      window_->close();
      break;
    case kScMinimize:
      window_->showMinimized();
      break;
    case kScMaximize:
      // Set before the call, so that events sent while maximising already find the right caption
      // state.
      if (modesSet_) captionShown_ = CaptionShownForMode(modeMaximised_);
      window_->showMaximized();
      break;
    case kScRestore:
      if (window_->isFullScreen()) fullScreen_ = false;
      window_->showNormal();
      break;
    case kScMove:
      if (window_->windowHandle()) window_->windowHandle()->startSystemMove();
      break;
    case kScSize:
      if (window_->windowHandle())
        window_->windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
      break;
    default:
      break;
  }
  ApplyMargins();
}

// Builds a new menu on each call, so the enabled items match the current window state. Each action
// carries its command as data, which RunSystemMenu() reads back.
QMenu* CSkinFrame::CreateSystemMenu(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("SkinSystemMenu"));
  const bool minimised = window_ && window_->isMinimized(),
             maximised = window_ && window_->isMaximized();
  const SysMenuState s =
      SystemMenuState(minimised, maximised, ButtonUsable(CaptionButton::Minimise),
                      ButtonUsable(CaptionButton::Maximise));
  struct Item {
    int command;
    const char* text;
    bool enabled;
  };
  const Item items[] = {
      {kScRestore, "元のサイズに戻す(&R)", s.restore},
      {kScMove, "移動(&M)", s.move},
      {kScSize, "サイズ変更(&S)", s.size},
      {kScMinimize, "最小化(&N)", s.minimise},
      {kScMaximize, "最大化(&X)", s.maximise},
      {0, nullptr, true},
      {kScClose, "閉じる(&C)\tAlt+F4", s.close},
  };
  for (const Item& it : items) {
    // A null text marks the separator.
    if (!it.text) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QString::fromUtf8(it.text));
    a->setData(it.command);
    a->setEnabled(it.enabled);
    if (it.command == s.defaultCommand) menu->setDefaultAction(a);
  }
  // Runs once the standard items are in place, so the hook can add to or change them before the
  // skin is attached.
  if (systemMenuHook_) systemMenuHook_(menu);
  if (CSkinMenu* menus = SkinOf(window_).menus) menus->Attach(menu);
  return menu;
}

void CSkinFrame::RunSystemMenu(QMenu* menu, QPoint global, const QRect& excludeGlobal) {
  // A second click on the icon while the menu is open closes the window.
  QPointer<QMenu> guard(menu);
  bool closeWindow = false;
  IconClickWatch watch(excludeGlobal, &closeWindow);
  if (!excludeGlobal.isEmpty()) menu->installEventFilter(&watch);
  QAction* chosen = menu->exec(global);
  // Read before the menu is released, because the chosen action belongs to it. Dismissing the menu
  // gives 0, which runs nothing.
  const int command = chosen ? chosen->data().toInt() : 0;
  if (guard) guard->deleteLater();
  if (closeWindow) {
    RunSysCommand(kScClose);
    return;
  }
  if (command != 0) RunSysCommand(command);
}

void CSkinFrame::ShowSystemMenuUnderIcon() {
  if (!window_) return;
  const NcLayout l = Layout();
  const QRect icon = l.icon.ToQRect().translated(window_->mapToGlobal(QPoint(0, 0)));
  // QRect's bottom is the last row inside, so one is added to open below the icon: rows 4 to 19
  // put the menu at row 20.
  RunSystemMenu(CreateSystemMenu(window_), icon.bottomLeft() + QPoint(0, 1), icon);
}

void CSkinFrame::ShowSystemMenuAt(QPoint global) {
  // The empty rectangle means no icon to watch, so no click filter is installed.
  RunSystemMenu(CreateSystemMenu(window_), global, {});
}

// Closing the menu ends exec() with no action chosen, and the flag then tells RunSystemMenu() to
// close the window. Returning true keeps the menu from handling the same press.
bool CSkinFrame::IconClickWatch::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() == Qt::LeftButton && icon_.contains(e->globalPosition().toPoint())) {
      *close_ = true;
      if (auto* menu = qobject_cast<QMenu*>(watched)) menu->close();
      return true;
    }
  }
  return false;
}

bool CSkinFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Move:
      case QEvent::Show:
        UpdateOverlay();
        break;
      case QEvent::WindowStateChange:
        if (!window_->isFullScreen()) fullScreen_ = false;
        // Once the caption modes are set, the applicable one decides the caption.
        if (modesSet_ && !revealed_)
          captionShown_ =
              CaptionShownForMode(Mode() == FrameMode::Normal ? modeNormal_ : modeMaximised_);
        ApplyMargins();
        break;
      case QEvent::ActivationChange:
      case QEvent::WindowTitleChange:
        if (overlay_) overlay_->update();
        break;
      case QEvent::ChildAdded:
        // Queued because ChildAdded arrives while the child may still be under construction; by
        // the time the call runs, the child has its place in the stacking order and the overlay
        // can go above it. Using this as context drops the call if the frame is gone.
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (overlay_) overlay_->raise();
            },
            Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Fills the screen by geometry alone and leaves Qt's window state normal, which is why the frame
// keeps its own fullScreen_ flag.
void CoverMonitor(QWidget* window) {
  if (!window) return;
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (window->isFullScreen() || window->isMaximized()) {
    window->showNormal();
    // The platform reports the restored geometry later; it must not undo the cover.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  if (screen) window->setGeometry(screen->geometry());
  window->show();
}
