// The skin on the viewer's main window.
#include "viewer/frame/main_window_skin.h"

#include "platform/win/messages.h"

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

// Paints a rebar row from the skin before the row's own painting: the row's brush (342 top,
// 343 bottom) and, on the bottom row of a window that is neither maximised nor full screen,
// the size grip (346) in its bottom-right corner.
class CSkinRebarPainter final : public QObject {
 public:
  CSkinRebarPainter(QWidget* row, bool bottom) : QObject(row), row_(row), bottom_(bottom) {
    LoadSkin();
    row->installEventFilter(this);
  }
  void LoadSkin() {
    CUIResource skin;
    brush_ = skin.LoadPatternBrush(bottom_ ? skinid::kBottomRebarBrush : skinid::kTopRebarBrush);
    grip_ = skin.LoadImageList(skinid::kSizeGrip, 1, kSkinMaskMagenta);
    if (row_) row_->update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == row_ && event->type() == QEvent::Paint) {
      QPainter p(row_);
      if (brush_.style() != Qt::NoBrush) {
        p.setBrushOrigin(0, 0);
        p.fillRect(row_->rect(), brush_);
      }
      const QWidget* w = row_->window();
      if (bottom_ && !grip_.IsEmpty() && !w->isMaximized() && !w->isFullScreen()) {
        const QSize s = grip_.ItemSize();
        grip_.Draw(p, 0, QPoint(row_->width() - s.width(), row_->height() - s.height()));
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> row_;
  bool bottom_;
  QBrush brush_;
  CSkinImageList grip_;
};

QRect ToQRect(const RECT& r) {
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}
RECT ToRect(const QRect& r) {
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

CFrameSkinAdapter::CFrameSkinAdapter(CSkinFrame* frame, QWidget* owner)
    : QObject(owner), frame_(frame) {}

FramePlacement CFrameSkinAdapter::GetPlacement() {
  FramePlacement p;
  if (!frame_) return p;
  p.normal = ToRect(frame_->GetPlacement());
  const int show = frame_->ShowCommand();
  p.showCmd = show == 2 ? SW_SHOWMINIMIZED : show == 3 ? SW_MAXIMIZE : SW_SHOWNORMAL;
  return p;
}

void CFrameSkinAdapter::SetPlacement(ZOrder z, int show, const RECT& rect) {
  if (!frame_) return;
  const SkinZOrder order = z == ZOrder::Topmost     ? SkinZOrder::Topmost
                           : z == ZOrder::NoTopmost ? SkinZOrder::NoTopmost
                                                    : SkinZOrder::Keep;
  frame_->SetPlacement(order, show == kShowFullScreen ? -1 : show, ToQRect(rect));
}

bool CFrameSkinAdapter::IsFullScreen() {
  return frame_ && frame_->IsFullScreen();
}
bool CFrameSkinAdapter::IsMaximized() {
  return frame_ && frame_->IsMaximized();
}
void CFrameSkinAdapter::SetCaptionModes(int maximized, int normal) {
  if (frame_) frame_->SetCaptionModeValues(maximized, normal);
}
void CFrameSkinAdapter::KillCaptionTimer() {
  if (frame_) frame_->KillCaptionTimer();
}

IFrameSkin* AttachMainWindowSkin(QWidget* topLevel, HWND hwnd,
                                 std::initializer_list<QMenu*> menus) {
  if (!topLevel) return nullptr;
  const SkinAttachment a = AttachSkin(topLevel);
  for (QMenu* m : menus) a.menus->Attach(m);
  a.frame->SetSysCommandSink([hwnd](int command) {
    if (!hwnd || command == skin::kScMove || command == skin::kScSize) return false;
    SendMessageA(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(command), 0);
    return true;
  });
  QPointer<QWidget> w(topLevel);
  a.frame->SetSystemMenuHook([w](QMenu* menu) {
    menu->addSeparator();
    QAction* top = menu->addAction(QStringLiteral("常に手前に表示"));
    top->setData(static_cast<int>(kSysCommandTopmost));
    top->setCheckable(true);
    top->setChecked(w && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  });
  // Several viewers side by side: the caption icon and the active border of the window's slot.
  if (IAppController* c = GetAppController(); c && c->GetViewMode() == kViewModeSeveral)
    a.frame->SetViewSlot(c->GetSharedStateSlot());
  // The rebar rows of the window (kTopRebarId, kBottomRebarId) take the skin's brushes.
  if (auto* top = topLevel->findChild<QWidget*>(QStringLiteral("TopRebar")))
    new CSkinRebarPainter(top, false);
  if (auto* bottom = topLevel->findChild<QWidget*>(QStringLiteral("BottomRebar")))
    new CSkinRebarPainter(bottom, true);
  auto* adapter = new CFrameSkinAdapter(a.frame, topLevel);
  adapter->setObjectName(QStringLiteral("SkinPlacement"));
  return adapter;
}
