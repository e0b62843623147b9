#include "viewer/toolbars/seek_slider.h"

#include "platform/win/trace.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

PEL_TRACE_CHANNEL(seekslider);

namespace {
// Thumb width when the skin has no thumb image.
constexpr int kDefaultThumbWidth = 8;
}  // namespace

int SliderThumbLeft(long long value, long long range, int width, int thumbWidth) {
  const int travel = std::max(0, width - thumbWidth);
  if (range <= 0) return 0;
  value = std::clamp(value, 0LL, range);
  return static_cast<int>(static_cast<double>(travel) * static_cast<double>(value) / static_cast<double>(range) + 0.5);
}

long long SliderValueAt(int x, long long range, int width, int thumbWidth) {
  const int travel = std::max(0, width - thumbWidth);
  if (travel == 0 || range <= 0) return 0;
  const double left = x - thumbWidth / 2.0;
  const auto value = static_cast<long long>(left * static_cast<double>(range) / travel + 0.5);
  return std::clamp(value, 0LL, range);
}

SeekSlider::SeekSlider(PlayTimeModel* model, SkinImageLoader loader, QWidget* parent)
    : QWidget(parent), m_model(model), m_loader(std::move(loader)) {
  // The slider never keeps the focus: it goes back where it came from.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  ReloadSkin();
}

SeekSlider::~SeekSlider() {
  if (m_model) m_model->RemoveView(this);
}

void SeekSlider::ReloadSkin(SkinImageLoader loader) {
  if (loader) m_loader = std::move(loader);
  const auto load = [this](int id) {
    QImage image = m_loader ? m_loader(id) : QImage();
    if (image.isNull()) PEL_TRACE(seekslider, "skin has no image %d", id);
    return image;
  };
  m_background = load(kSliderBackground);
  m_leftEnd = load(kSliderLeftEnd);
  m_rightEnd = load(kSliderRightEnd);
  m_thumb = load(kSliderThumb);
  setMinimumHeight(sizeHint().height());
  updateGeometry();
  update();
}

QSize SeekSlider::sizeHint() const {
  int h = m_background.isNull() ? 0 : m_background.height();
  h = std::max(h, m_thumb.isNull() ? 0 : m_thumb.height());
  return {100, h > 0 ? h : 12};
}

int SeekSlider::ThumbWidth() const { return m_thumb.isNull() ? kDefaultThumbWidth : m_thumb.width(); }

QRect SeekSlider::ThumbRect() const {
  const int w = ThumbWidth();
  return {SliderThumbLeft(m_value, kSeekRange, width(), w), 0, w, m_thumb.isNull() ? height() : m_thumb.height()};
}

void SeekSlider::SetValue(long long value) {
  value = std::clamp(value, 0LL, static_cast<long long>(kSeekRange));
  if (value == m_value) return;
  m_value = value;
  update();
}

void SeekSlider::OnTimeChanged() {
  if (m_dragging || !m_model) return;
  SetValue(m_model->GetSliderPosition(kSeekRange));
}

void SeekSlider::Seek() {
  if (m_model) m_model->SeekTo(m_value, kSeekRange, this);
}

void SeekSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_background.isNull())
    painter.fillRect(rect(), palette().window());
  else
    painter.fillRect(rect(), QBrush(m_background));
  if (!m_leftEnd.isNull()) painter.drawImage(0, 0, m_leftEnd);
  if (!m_rightEnd.isNull()) painter.drawImage(width() - m_rightEnd.width(), 0, m_rightEnd);
  const QRect thumb = ThumbRect();
  if (!m_thumb.isNull()) painter.drawImage(thumb.topLeft(), m_thumb);
}

void SeekSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const QRect thumb = ThumbRect();
  if (thumb.contains(at)) {
    m_dragging = true;
    m_grabOffset = at.x() - (thumb.left() + thumb.width() / 2);
    return;
  }
  // A click on the channel pages toward the click.
  SetValue(m_value + (at.x() < thumb.left() ? -kSeekPage : kSeekPage));
  Seek();
}

void SeekSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) return;
  const long long value = SliderValueAt(event->position().toPoint().x() - m_grabOffset, kSeekRange, width(), ThumbWidth());
  if (value == m_value) return;
  SetValue(value);
  // The picture follows the thumb.
  Seek();
}

void SeekSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}
