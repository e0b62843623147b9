#include "clipshelf/ui/view_panel.h"

#include <QPainter>

namespace clipshelf {

QPixmap DefaultStylePicture(bool thumbnail) {
  constexpr int w = 38, h = 18;
  QPixmap pic(2 * w, h);
  pic.fill(QColor(255, 0, 255));
  QPainter p(&pic);
  for (int half = 0; half < 2; ++half) {
    const bool down = half == 1;
    const QRect face(half * w + 1, 1, w - 2, h - 2);
    p.fillRect(face, down ? QColor(0x8C, 0x9C, 0xB4) : QColor(0xEE, 0xEE, 0xEE));
    p.setPen(down ? QColor(0x40, 0x4C, 0x60) : QColor(0x99, 0x99, 0x99));
    p.drawRect(face.adjusted(0, 0, -1, -1));
    const QColor ink = down ? Qt::white : QColor(0x55, 0x55, 0x55);
    const int x0 = face.left() + 6;
    if (thumbnail) {
      // Two rows of a picture and its text.
      for (int row = 0; row < 2; ++row) {
        const int y = face.top() + 3 + row * 6;
        p.fillRect(QRect(x0, y, 7, 5), ink);
        p.fillRect(QRect(x0 + 10, y + 1, 14, 2), ink);
      }
    } else {
      // Four lines of text.
      for (int row = 0; row < 4; ++row) p.fillRect(QRect(x0, face.top() + 3 + row * 3, 24, 2), ink);
    }
  }
  return pic;
}

CPanelWnd::CPanelWnd(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(kId));
  setAttribute(Qt::WA_OpaquePaintEvent);  // the paint covers the background
  thumb_ = new CImageToggleButton(this);
  details_ = new CImageToggleButton(this);
  thumb_->setObjectName(QString::number(kThumbnailButton));
  details_->setObjectName(QString::number(kDetailsButton));
  thumb_->SetBitmap(DefaultStylePicture(true), background_);
  details_->SetBitmap(DefaultStylePicture(false), background_);
  QObject::connect(thumb_, &QAbstractButton::clicked, [this] { Clicked(thumb_); });
  QObject::connect(details_, &QAbstractButton::clicked, [this] { Clicked(details_); });
  details_->SetState(true);
  Place();
}

void CPanelWnd::Place() {
  // Side by side from the left, thumbnail first.
  thumb_->move(0, 0);
  details_->move(thumb_->width(), 0);
}

void CPanelWnd::SetPictures(const QPixmap& thumbnail, const QPixmap& details, QColor background) {
  background_ = background;
  thumb_->SetBitmap(thumbnail.isNull() ? DefaultStylePicture(true) : thumbnail, background);
  details_->SetBitmap(details.isNull() ? DefaultStylePicture(false) : details, background);
  Place();
  update();
}

void CPanelWnd::SetStyle(bool thumbnail) {
  thumb_->SetState(thumbnail);
  details_->SetState(!thumbnail);
}

void CPanelWnd::Clicked(CImageToggleButton* button) {
  if (button->GetState()) return;
  SetStyle(button == thumb_);
  if (onStyleChosen) onStyleChosen();
}

void CPanelWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
}

}  // namespace clipshelf
