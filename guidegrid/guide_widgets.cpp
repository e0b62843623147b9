// The skinned buttons and the split bar of the guide's panes.
#include "guidegrid/guide_windows.h"

#include "platform/win/codepage.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace guidegrid {

QColor Colorref(DWORD c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QString FromCp932(const std::string& cp932) {
  std::string utf8;
  pel::Cp932ToUtf8(cp932, utf8);
  return QString::fromStdString(utf8);
}

QString FromUtf8(const std::string& utf8) { return QString::fromStdString(utf8); }

// ---- CBMBtn ----

CBMBtn::CBMBtn(QWidget* parent, const QString& label, QSize frame) : QAbstractButton(parent), label_(label) {
  setFixedSize(frame);  // loading the picture sizes the button to one frame
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
}

void CBMBtn::SetDisabledMark(bool disabled) {
  setEnabled(!disabled);
  update();
}

void CBMBtn::enterEvent(QEnterEvent*) {
  if (!hovered_) {
    hovered_ = true;
    update();
  }
}

void CBMBtn::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

int CBMBtn::CurrentFrame() const {
  if (!isEnabled()) return 3;
  if (isDown()) return 2;
  return hovered_ ? 1 : 0;
}

void CBMBtn::DrawFrame(QPainter& p, const QRect& r, int frame, int /*state*/) {
  // The artwork: a bevelled face, lighter under the pointer, sunk while pressed, grey
  // when disabled.
  static const QColor faces[] = {QColor(0xF4, 0xF4, 0xF2), QColor(0xFF, 0xFF, 0xFF), QColor(0xC8, 0xC8, 0xC4),
                                 QColor(0xE0, 0xE0, 0xE0)};
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, faces[frame].lighter(104));
  g.setColorAt(1, faces[frame].darker(112));
  p.fillRect(r, g);
  p.setPen(frame == 2 ? QColor(0x55, 0x55, 0x55) : QColor(0x99, 0x99, 0x99));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(frame == 3 ? QColor(0xA0, 0xA0, 0xA0) : QColor(0x33, 0x33, 0x33));
  QFont f = font();
  f.setPixelSize(std::clamp(r.height() - 5, 9, 13));
  p.setFont(f);
  p.drawText(r.translated(frame == 2 ? 1 : 0, frame == 2 ? 1 : 0), Qt::AlignCenter, label_);
}

void CBMBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DrawFrame(p, rect(), CurrentFrame(), PictureState());
}

// ---- the two-state button ----

CTwoStateBtn::CTwoStateBtn(QWidget* parent, const QString& label0, const QString& label1, QSize frame)
    : CBMBtn(parent, label0, frame), label1_(label1) {}

void CTwoStateBtn::Toggle() {
  state_ = state_ == 0 ? 1 : 0;
  update();
}

void CTwoStateBtn::SetState(int state) {
  if (state == state_) return;
  state_ = state;
  update();
}

void CTwoStateBtn::DrawFrame(QPainter& p, const QRect& r, int frame, int state) {
  const QString keep = label_;
  if (state == 1) label_ = label1_;
  CBMBtn::DrawFrame(p, r, frame == 3 ? 0 : frame, state);
  if (state == 1) {
    p.setPen(QColor(0x33, 0x66, 0xCC));
    p.drawRect(r.adjusted(1, 1, -2, -2));
  }
  label_ = keep;
}

// ---- the reload button ----

CReloadBtn::CReloadBtn(QWidget* parent, QSize frame) : CBMBtn(parent, QStringLiteral("↻"), frame) {}

void CReloadBtn::SetMark(bool mark) {
  mark_ = mark;
  update();
}

int CReloadBtn::CurrentFrame() const {
  if (isDown()) return 2;
  if (hovered_) return mark_ ? 5 : 1;
  return mark_ ? 4 : 0;
}

void CReloadBtn::DrawFrame(QPainter& p, const QRect& r, int frame, int state) {
  CBMBtn::DrawFrame(p, r, frame >= 4 ? frame - 4 : frame, state);
  if (frame >= 4) {  // the new-data mark
    p.setBrush(QColor(0xE0, 0x20, 0x20));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(r.right() - 6, r.top() + 1, 5, 5));
  }
}

// ---- the split bar ----

CSplitBar::CSplitBar(QWidget* parent, int x, int width) : QWidget(parent), x_(x), width_(width) {
  setCursor(Qt::SizeHorCursor);
  setGeometry(x, 0, width, parent ? parent->height() : 0);
}

void CSplitBar::SetPanes(QWidget* left, QWidget* right) {
  left_ = left;
  right_ = right;
  ParentResized();
}

void CSplitBar::ParentResized() {
  QWidget* parent = parentWidget();
  if (!parent) return;
  const int h = parent->height();
  setGeometry(x_, 0, width_, h);
  if (left_) left_->setGeometry(0, 0, std::max(0, x_), h);
  if (right_) right_->setGeometry(x_ + width_, 0, std::max(0, parent->width() - (x_ + width_)), h);
}

void CSplitBar::MoveTo(int x) {
  x_ = std::max(0, x);
  ParentResized();
  if (left_) left_->update();
  if (right_) right_->update();
  update();
}

int CSplitBar::LimitX(int globalX) const {
  if (!limit_) return globalX;
  const QPoint origin = limit_->mapToGlobal(QPoint(0, 0));
  return std::clamp(globalX, origin.x(), origin.x() + limit_->width());
}

void CSplitBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  CGuideGridCtrl* ctrl = CurrentControl();
  p.fillRect(rect(), Colorref(ctrl ? ctrl->SkinColor() : 0x999998));
}

void CSplitBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  clickX_ = static_cast<int>(e->globalPosition().x());
  barAtClick_ = x_;
  grabMouse();
}

void CSplitBar::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const int gx = LimitX(static_cast<int>(e->globalPosition().x()));
  // The bar follows the pointer while dragging; the panes move when it is let go.
  move(barAtClick_ + gx - clickX_, 0);
}

void CSplitBar::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_) return;
  dragging_ = false;
  releaseMouse();
  const int gx = LimitX(static_cast<int>(e->globalPosition().x()));
  MoveTo(barAtClick_ + gx - clickX_);
}

}  // namespace guidegrid
