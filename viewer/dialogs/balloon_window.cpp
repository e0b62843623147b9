#include "viewer/dialogs/balloon_window.h"

#include "platform/win/trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

PEL_TRACE_CHANNEL(balloon);

namespace {

constexpr int kFadeMs = 200;
constexpr int kCloseButton = 12;

balloon::Rect ToRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
QRect ToQRect(const balloon::Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The balloon's outline in window coordinates: the rounded body joined with the tail.
QPainterPath Outline(const balloon::Layout& l, qreal inset) {
  const int W = l.window.Width();
  QPainterPath body;
  body.addRoundedRect(QRectF(inset, l.bodyTop + inset, W - 2 * inset, l.bodyBottom - l.bodyTop - 2 * inset), 6, 6);
  QPainterPath tail;
  tail.setFillRule(Qt::OddEvenFill);
  tail.moveTo(l.tail[0].x, l.tail[0].y);
  tail.lineTo(l.tail[1].x + inset, l.tail[1].y + inset);
  tail.lineTo(l.tail[2].x, l.tail[2].y);
  tail.closeSubpath();
  return body.united(tail).simplified();
}

// The shape as a pixel region.
QRegion Shape(const balloon::Layout& l) { return QRegion(Outline(l, 0).toFillPolygon().toPolygon()); }

// The pixels of the region whose four neighbours all lie in it.
QRegion Erode(const QRegion& r) {
  return r.intersected(r.translated(1, 0)).intersected(r.translated(-1, 0)).intersected(r.translated(0, 1)).intersected(
      r.translated(0, -1));
}

}  // namespace

// The popup itself: it hands painting, clicks and its end to the balloon object.
class CBalloonWidget : public QWidget {
 public:
  CBalloonWidget(CBalloonWindow* owner, QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), owner_(owner) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override { owner_->Paint(this); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && (owner_->options_ & BO_CloseButton) &&
        owner_->CloseButtonRect().contains(e->position().toPoint())) {
      owner_->closePushed_ = true;
      update();
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) owner_->OnLeftRelease(e->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(owner_->options_ & BO_CloseButton)) return;
    const bool hot = owner_->CloseButtonRect().contains(e->position().toPoint());
    if (hot != owner_->closeHot_) owner_->closeHot_ = hot, update();
  }
  void leaveEvent(QEvent*) override {
    if (owner_->closeHot_) owner_->closeHot_ = false, update();
  }
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    owner_->OnWindowGone();
  }

 private:
  CBalloonWindow* owner_;
};

CBalloonWindow::CBalloonWindow() {
  const QPalette tip = QToolTip::palette();
  textColor_ = tip.color(QPalette::ToolTipText);
  backColor_ = tip.color(QPalette::ToolTipBase);
}

CBalloonWindow::~CBalloonWindow() {
  StopWatching();
  if (window_) {
    CBalloonWidget* w = window_;
    window_.clear();
    w->disconnect(this);
    delete w;
  }
}

bool CBalloonWindow::Launch(QWidget* parent, const QString& title, const QString& content, QPoint anchor, int iconId,
                            std::uint32_t options, const QString& link, int timeoutMs) {
  auto* b = new CBalloonWindow;
  b->SetIcon(iconId);
  if (!b->Create(parent, title, content, anchor, options | BO_DeleteWhenGone, link, timeoutMs)) {
    delete b;
    return false;
  }
  return true;
}

bool LaunchBalloon(QWidget* parent, const std::string& title, const std::string& content, QPoint anchor, int iconId,
                   std::uint32_t options, const std::string& link, int timeoutMs) {
  return CBalloonWindow::Launch(parent, QString::fromStdString(title), QString::fromStdString(content), anchor, iconId,
                                options, QString::fromStdString(link), timeoutMs);
}

bool ShowWarningBalloon(QWidget* parent, const QString& message, QPoint anchor) {
  return CBalloonWindow::Launch(parent, message, QString(), anchor, kExclamationIcon, kWarningBalloonOptions, QString(),
                                kBalloonTimeoutMs);
}

void CBalloonWindow::SetContentFont(const QFont& f) {
  fontsMade_ = true;
  contentFont_ = f;
  titleFont_ = f;
  titleFont_.setWeight(QFont::Bold);
}

QWidget* CBalloonWindow::Window() const { return window_.data(); }
QString CBalloonWindow::Title() const { return window_ ? window_->windowTitle() : QString(); }

bool CBalloonWindow::Create(QWidget* parent, const QString& title, const QString& content, QPoint anchor,
                            std::uint32_t options, const QString& link, int timeoutMs) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    PEL_TRACE(balloon, "no widget application: the balloon cannot be made");
    return false;
  }
  content_ = content;
  options_ = options;
  link_ = link;
  timeoutMs_ = timeoutMs;
  anchor_ = anchor;
  if (!fontsMade_) SetContentFont(QApplication::font());
  hiding_ = false;
  if (fade_) fade_->stop();

  if (!window_) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    if (options_ & BO_Topmost) flags |= Qt::WindowStaysOnTopHint;
    window_ = new CBalloonWidget(this, parent, flags);
    connect(window_, &QObject::destroyed, this, [this] { OnWindowGone(); });
  }
  window_->setWindowTitle(title);
  window_->setWindowOpacity(1.0);
  Reposition();
  cursorAtCreation_ = QCursor::pos();
  WatchInput();

  if (timeoutMs_ != 0) {
    if (!timeout_) {
      timeout_ = new QTimer(this);
      timeout_->setSingleShot(true);
      connect(timeout_, &QTimer::timeout, this, &CBalloonWindow::Hide);
    }
    timeout_->start(timeoutMs_);
  } else if (timeout_) {
    timeout_->stop();
  }
  if (!(options_ & BO_NoShow)) Show();
  return true;
}

void CBalloonWindow::Show() {
  if (!window_) return;
  if (FadesAllowed(BO_NoFadeIn)) {
    window_->setWindowOpacity(0.0);
    window_->show();
    if (!fade_) fade_ = new QVariantAnimation(this);
    fade_->stop();
    fade_->disconnect(this);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      if (window_) window_->setWindowOpacity(v.toDouble());
    });
    fade_->start();
  } else {
    window_->show();
  }
  window_->update();
}

bool CBalloonWindow::FadesAllowed(std::uint32_t noFadeBit) const {
  return !(options_ & noFadeBit) && QApplication::isEffectEnabled(Qt::UI_AnimateTooltip) &&
         QApplication::isEffectEnabled(Qt::UI_FadeTooltip);
}

bool CBalloonWindow::SetIcon(int iconId) {
  QStyle::StandardPixmap which;
  switch (iconId) {
    case 32512: case 32517: which = QStyle::SP_DesktopIcon; break;
    case 32513: case 32518: which = QStyle::SP_MessageBoxCritical; break;
    case 32514: which = QStyle::SP_MessageBoxQuestion; break;
    case 32515: which = QStyle::SP_MessageBoxWarning; break;
    case 32516: which = QStyle::SP_MessageBoxInformation; break;
    default:
      PEL_TRACE(balloon, "no system icon %d", iconId);
      icon_ = QPixmap();
      if (window_) Reposition();
      return false;
  }
  QPixmap icon(16, 16);
  icon.fill(backColor_);
  {
    QPainter p(&icon);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(0, 0, 16, 16), QApplication::style()->standardIcon(which).pixmap(32, 32));
  }
  icon_ = icon;
  if (window_) Reposition();
  return true;
}

CBalloonWindow::TitleMetrics CBalloonWindow::Row() const {
  TitleMetrics m;
  m.iconWidth = icon_.isNull() ? 0 : 16 + 4;
  m.closeWidth = (options_ & BO_CloseButton) ? kCloseButton : 0;
  balloon::TitleRow row;
  row.textHeight = QFontMetrics(titleFont_).height();
  row.icon = !icon_.isNull();
  row.closeButton = options_ & BO_CloseButton;
  m.rowHeight = balloon::TitleRowHeight(row);
  return m;
}

void CBalloonWindow::Reposition() {
  if (!window_) return;
  QScreen* screen = QGuiApplication::screenAt(anchor_);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const balloon::Rect work = ToRect(screen ? screen->availableGeometry() : QRect(0, 0, 640, 480));

  balloon::TitleRow row;
  const QFontMetrics tm(titleFont_);
  row.textWidth = tm.horizontalAdvance(window_->windowTitle());
  row.textHeight = tm.height();
  row.icon = !icon_.isNull();
  row.closeButton = options_ & BO_CloseButton;
  balloon::Size text;
  if (!content_.isEmpty()) {
    const QRect r = QFontMetrics(contentFont_)
                        .boundingRect(QRect(0, 0, balloon::ContentWrapWidth(work), 1 << 20), Qt::TextWordWrap, content_);
    text = {r.width(), r.height()};
  }
  layout_ = balloon::LayoutBalloon(balloon::ContentSize(row, text), {anchor_.x(), anchor_.y()}, work);
  window_->setGeometry(ToQRect(layout_.window));
  const QRegion shape = Shape(layout_);
  if (window_->mask() != shape) window_->setMask(shape);
  window_->update();
}

QRect CBalloonWindow::CloseButtonRect() const {
  if (!(options_ & BO_CloseButton)) return {};
  const QRect c = ToQRect(layout_.client);
  return QRect(c.right() + 1 - kCloseButton, c.top(), kCloseButton, kCloseButton);
}

void CBalloonWindow::Paint(QWidget* target) {
  QPainter p(target);
  const QRect all = target->rect();
  p.fillRect(all, backColor_);
  const QRect c = ToQRect(layout_.client);
  const TitleMetrics m = Row();

  if (!icon_.isNull()) p.drawPixmap(c.left(), c.top() + (m.rowHeight - 16) / 2, icon_);
  p.setFont(titleFont_);
  p.setPen(textColor_);
  const QRect titleRect(c.left() + m.iconWidth, c.top(), c.width() - m.iconWidth - m.closeWidth, m.rowHeight);
  p.drawText(titleRect, Qt::AlignCenter | Qt::TextSingleLine, target->windowTitle());

  if (options_ & BO_CloseButton) {
    const QRect b = CloseButtonRect();
    if (closeHot_ || closePushed_) p.fillRect(b, closePushed_ ? textColor_.darker(120) : backColor_.darker(115));
    p.setPen(QPen(textColor_, 1.5));
    p.setRenderHint(QPainter::Antialiasing);
    p.drawLine(b.topLeft() + QPointF(3, 3), b.bottomRight() + QPointF(-2, -2));
    p.drawLine(QPointF(b.right() - 2, b.top() + 3), QPointF(b.left() + 3, b.bottom() - 2));
    p.setRenderHint(QPainter::Antialiasing, false);
  }

  if (!content_.isEmpty()) {
    p.setFont(contentFont_);
    p.setPen(textColor_);
    p.drawText(QRect(c.left(), c.top() + m.rowHeight + 4, c.width(), c.height() - m.rowHeight - 4),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, content_);
  }

  // The frame: the shape's outermost ring of pixels in the text colour; the inner border
  // adds a light and a dark ring inside it.
  const QRegion shape = target->mask().isEmpty() ? QRegion(Shape(layout_)) : target->mask();
  const QRegion inner = Erode(shape);
  p.setClipRegion(shape.subtracted(inner));
  p.fillRect(all, textColor_);
  if (options_ & BO_InnerBorder) {
    const QRegion inner2 = Erode(inner);
    p.setClipRegion(inner.subtracted(inner2));
    p.fillRect(all, backColor_.lighter(150));
    p.setClipRegion(inner2.subtracted(Erode(inner2)));
    p.fillRect(all, backColor_.darker(130));
  }
}

void CBalloonWindow::OnLeftRelease(QPoint pos) {
  if ((options_ & BO_CloseButton) && closePushed_) {
    closePushed_ = false;
    if (CloseButtonRect().contains(pos)) {
      Hide();
      return;
    }
    if (window_) window_->update();
  }
  if (!link_.isEmpty()) {
    Hide();
    QDesktopServices::openUrl(QUrl::fromUserInput(link_));
  }
}

void CBalloonWindow::WatchInput() {
  constexpr std::uint32_t mouse = BO_CloseOnLeftDown | BO_CloseOnMiddleDown | BO_CloseOnRightDown | BO_CloseOnLeftUp |
                                  BO_CloseOnMiddleUp | BO_CloseOnRightUp | BO_CloseOnMouseMove;
  const bool wantMouse = options_ & mouse, wantKeys = options_ & BO_CloseOnKey;
  if ((wantMouse || wantKeys) && !watchingMouse_ && !watchingKeys_) qApp->installEventFilter(this);
  watchingMouse_ = watchingMouse_ || wantMouse;
  watchingKeys_ = watchingKeys_ || wantKeys;
  if ((options_ & BO_CloseOnDeactivate) && !watchingState_) {
    watchingState_ = true;
    stateConnection_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s != Qt::ApplicationActive && (options_ & BO_CloseOnDeactivate)) Hide();
    });
  }
}

void CBalloonWindow::StopWatching() {
  if ((watchingMouse_ || watchingKeys_) && qApp) qApp->removeEventFilter(this);
  watchingMouse_ = watchingKeys_ = false;
  if (watchingState_) disconnect(stateConnection_);
  watchingState_ = false;
}

bool CBalloonWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only widgets count, so one click seen by both its window and its widget is one click.
  if (!watched->isWidgetType()) return false;
  const QEvent::Type t = event->type();
  if (watchingMouse_) {
    auto bit = [](Qt::MouseButton b, std::uint32_t left, std::uint32_t middle, std::uint32_t right) -> std::uint32_t {
      return b == Qt::LeftButton ? left : b == Qt::MiddleButton ? middle : b == Qt::RightButton ? right : 0;
    };
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick || t == QEvent::NonClientAreaMouseButtonPress) {
      if (options_ & bit(static_cast<QMouseEvent*>(event)->button(), BO_CloseOnLeftDown, BO_CloseOnMiddleDown,
                         BO_CloseOnRightDown))
        Hide();
    } else if (t == QEvent::MouseButtonRelease || t == QEvent::NonClientAreaMouseButtonRelease) {
      if (options_ & bit(static_cast<QMouseEvent*>(event)->button(), BO_CloseOnLeftUp, BO_CloseOnMiddleUp,
                         BO_CloseOnRightUp))
        Hide();
    } else if ((t == QEvent::MouseMove || t == QEvent::NonClientAreaMouseMove) && (options_ & BO_CloseOnMouseMove)) {
      const QPoint d = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - cursorAtCreation_;
      if (std::abs(d.x()) > moveTolerance_ || std::abs(d.y()) > moveTolerance_) Hide();
    }
  }
  if (watchingKeys_ && t == QEvent::KeyPress && (options_ & BO_CloseOnKey)) Hide();
  return false;  // the program sees every event as before
}

void CBalloonWindow::Hide() {
  if (!window_ || hiding_) return;
  hiding_ = true;
  if (timeout_) timeout_->stop();
  if (window_->isVisible() && FadesAllowed(BO_NoFadeOut)) {
    if (!fade_) fade_ = new QVariantAnimation(this);
    fade_->stop();
    fade_->disconnect(this);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(window_->windowOpacity());
    fade_->setEndValue(0.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      if (window_) window_->setWindowOpacity(v.toDouble());
    });
    connect(fade_, &QVariantAnimation::finished, this, &CBalloonWindow::CloseNow);
    fade_->start();
    return;
  }
  QMetaObject::invokeMethod(this, &CBalloonWindow::CloseNow, Qt::QueuedConnection);
}

void CBalloonWindow::CloseNow() {
  // A Create since the Hide keeps the window.
  if (window_ && hiding_) window_->close();
}

void CBalloonWindow::OnWindowGone() {
  StopWatching();
  if (timeout_) timeout_->stop();
  if (fade_) fade_->stop();
  hiding_ = false;
  closeHot_ = closePushed_ = false;
  if (window_) window_->disconnect(this);  // its later destruction concerns no new window
  window_.clear();                          // the widget deletes itself on close
  if (options_ & BO_DeleteWhenGone) deleteLater();
}
