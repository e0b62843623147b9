#include "scheduler/ui/list_marks.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTreeWidget>

#include <array>

namespace quillon {

namespace {

class CPressWatch final : public QObject {
 public:
  CPressWatch(QTreeWidget* list, std::function<void(QTreeWidgetItem*)> seen)
      : QObject(list), list_(list), seen_(std::move(seen)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
      seen_(list_->itemAt(static_cast<QMouseEvent*>(e)->position().toPoint()));
    return false;
  }

 private:
  QTreeWidget* list_;
  std::function<void(QTreeWidgetItem*)> seen_;
};

QPixmap Blank(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::transparent);
  return p;
}

// A red disc with a white cross: this one loses its tuner.
void DrawOverridden(QPainter& g, QRectF box) {
  g.setPen(QPen(QColor(140, 0, 0), 1));
  g.setBrush(QColor(220, 30, 30));
  g.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
  g.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  const QRectF in = box.adjusted(box.width() * 0.3, box.height() * 0.3, -box.width() * 0.3, -box.height() * 0.3);
  g.drawLine(in.topLeft(), in.bottomRight());
  g.drawLine(in.topRight(), in.bottomLeft());
}

// An amber triangle with a dark bar: in the way, but this one keeps its tuner.
void DrawInTheWay(QPainter& g, QRectF box) {
  QPolygonF tri;
  tri << QPointF(box.center().x(), box.top() + 0.5) << QPointF(box.right() - 0.5, box.bottom() - 0.5)
      << QPointF(box.left() + 0.5, box.bottom() - 0.5);
  g.setPen(QPen(QColor(150, 100, 0), 1));
  g.setBrush(QColor(255, 190, 30));
  g.drawPolygon(tri);
  g.setPen(QPen(QColor(60, 40, 0), 2, Qt::SolidLine, Qt::FlatCap));
  const qreal x = box.center().x();
  g.drawLine(QPointF(x, box.top() + box.height() * 0.35), QPointF(x, box.top() + box.height() * 0.68));
  g.drawPoint(QPointF(x, box.bottom() - 2.5));
}

// Seven day cells, Monday first; the first `days` are filled (1: one day a week).
void DrawWeek(QPainter& g, int days) {
  g.setRenderHint(QPainter::Antialiasing, false);
  for (int d = 0; d < 7; ++d) {
    const QRect cell(d * 3, 4, 2, 8);
    g.fillRect(cell, d < days ? QColor(30, 90, 200) : QColor(200, 205, 215));
  }
  // Sunday in red when it is recorded too.
  if (days == 7) g.fillRect(QRect(6 * 3, 4, 2, 8), QColor(210, 40, 40));
}

// A circular arrow: the same weekday every week.
void DrawWeekly(QPainter& g, QRectF box) {
  g.setPen(QPen(QColor(30, 90, 200), 2, Qt::SolidLine, Qt::FlatCap));
  g.setBrush(Qt::NoBrush);
  const QRectF ring = box.adjusted(3, 3, -3, -3);
  g.drawArc(ring, 100 * 16, 290 * 16);
  QPolygonF head;
  const QPointF tip(ring.center().x() + 1, ring.top());
  head << tip + QPointF(-3.5, -3) << tip + QPointF(1.5, 0) << tip + QPointF(-3.5, 3);
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(30, 90, 200));
  g.drawPolygon(head);
}

QPixmap DrawTray(int picture, int size) {
  QPixmap p = Blank(size, size);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 16.0;
  // A dark screen with a rounded frame, as the suite's TV; the dot tells the state.
  g.setPen(QPen(QColor(40, 40, 48), s));
  g.setBrush(QColor(70, 80, 100));
  g.drawRoundedRect(QRectF(0.5 * s, 2.5 * s, 15 * s, 11 * s), 2 * s, 2 * s);
  QColor dot = QColor(150, 160, 175);  // idle: a grey dot
  if (picture == 2) dot = QColor(255, 180, 20);  // prepared: amber
  if (picture == 3) dot = QColor(235, 30, 30);   // recording: red
  g.setPen(QPen(QColor(20, 20, 24), s));
  g.setBrush(dot);
  g.drawEllipse(QRectF(4 * s, 4.5 * s, 8 * s, 7 * s));
  if (picture == 3) {
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(255, 220, 220));
    g.drawEllipse(QRectF(6.5 * s, 6.5 * s, 3 * s, 3 * s));
  }
  return p;
}

}  // namespace

QPixmap ReservationListMark(int image) {
  static std::array<QPixmap, 9> cache;
  if (image < 0 || image > 8 || image == 3) image = 0;
  QPixmap& p = cache[static_cast<std::size_t>(image)];
  if (!p.isNull()) return p;
  p = Blank(20, 16);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  const QRectF box(3, 1, 14, 14);
  switch (image) {
    case 1: DrawOverridden(g, box); break;
    case 2: DrawInTheWay(g, box); break;
    case 4: DrawWeekly(g, QRectF(2, 0, 16, 16)); break;
    case 5: DrawWeek(g, 4); break;
    case 6: DrawWeek(g, 5); break;
    case 7: DrawWeek(g, 6); break;
    case 8: DrawWeek(g, 7); break;
    default: break;
  }
  return p;
}

QPixmap ResultListMark(int mark) {
  static std::array<QPixmap, 3> cache;
  if (mark < 0 || mark > 2) mark = 0;
  QPixmap& p = cache[static_cast<std::size_t>(mark)];
  if (!p.isNull()) return p;
  p = Blank(16, 16);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  if (mark == 1) {
    // A green disc with a tick: reserved by hand already.
    g.setPen(QPen(QColor(0, 110, 40), 1));
    g.setBrush(QColor(40, 170, 70));
    g.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    g.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(4.5, 8.5);
    tick.lineTo(7, 11);
    tick.lineTo(11.5, 5);
    g.setBrush(Qt::NoBrush);
    g.drawPath(tick);
  } else if (mark == 2) {
    DrawInTheWay(g, QRectF(1, 1, 14, 14));
  }
  return p;
}

void WatchPresses(QTreeWidget* list, std::function<void(QTreeWidgetItem*)> seen) {
  list->viewport()->installEventFilter(new CPressWatch(list, std::move(seen)));
}

int TrayPictureOf(int state) { return state == 2 || state == 3 ? state : 0; }

QIcon TrayStateIcon(int state) {
  const int picture = TrayPictureOf(state);
  QIcon icon;
  for (int size : {16, 22, 32, 48}) icon.addPixmap(DrawTray(picture, size));
  return icon;
}

QString ListDateText(int month, int day, int weekday) {
  static const char16_t kDays[] = u"日月火水木金土";
  const QChar name = weekday >= 0 && weekday < 7 ? QChar(kDays[weekday]) : QChar(u'?');
  return QStringLiteral("%1/%2 （%3）")
      .arg(month, 2, 10, QLatin1Char('0'))
      .arg(day, 2, 10, QLatin1Char('0'))
      .arg(name);
}

}  // namespace quillon
