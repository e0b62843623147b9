// Draws the settings pages' pictures into a folder: the navigation buttons (90 x 56, 24-bit
// BMP, three per button: <stem>_1 coloured icon on white for the mouse over it, <stem>_2
// grey icon on white, <stem>_3 coloured icon on pale blue for the page shown, the caption
// under the icon) and the pale watermark backgrounds of the pages (JPEG).
// Usage: peloptions_draw_pictures <folder>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

using Icon = std::function<void(QPainter&, const QRectF&, const QColor&)>;

void Gear(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  const QPointF m = r.center();
  const double R = r.width() / 2;
  for (int i = 0; i < 8; ++i) {
    p.save();
    p.translate(m);
    p.rotate(i * 45.0);
    p.drawRect(QRectF(-R * 0.16, -R, R * 0.32, R * 0.4));
    p.restore();
  }
  p.drawEllipse(m, R * 0.72, R * 0.72);
  p.setBrush(Qt::white);
  p.drawEllipse(m, R * 0.3, R * 0.3);
}

void Screen(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(QPen(c, r.width() / 10));
  p.setBrush(c.lighter(170));
  p.drawRoundedRect(r.adjusted(0, r.height() * 0.1, 0, -r.height() * 0.25), 3, 3);
  p.drawLine(QPointF(r.center().x(), r.bottom() - r.height() * 0.25), QPointF(r.center().x(), r.bottom() - 2));
  p.drawLine(QPointF(r.left() + r.width() * 0.25, r.bottom() - 1), QPointF(r.right() - r.width() * 0.25, r.bottom() - 1));
}

void Grid(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(QPen(c, 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(1, 1, -1, -1));
  for (int i = 1; i < 3; ++i) p.drawLine(QPointF(r.left() + r.width() * i / 3, r.top()), QPointF(r.left() + r.width() * i / 3, r.bottom()));
  for (int i = 1; i < 4; ++i) p.drawLine(QPointF(r.left(), r.top() + r.height() * i / 4), QPointF(r.right(), r.top() + r.height() * i / 4));
  p.fillRect(QRectF(r.left() + 2, r.top() + 2, r.width() / 3 - 3, r.height() / 4 - 3), c);
}

void Clock(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(QPen(c, r.width() / 10));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(r.adjusted(2, 2, -2, -2));
  const QPointF m = r.center();
  p.drawLine(m, QPointF(m.x(), r.top() + r.height() * 0.22));
  p.drawLine(m, QPointF(r.right() - r.width() * 0.25, m.y()));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  QPainterPath arrow;
  arrow.moveTo(r.right() - 1, r.top() + r.height() * 0.05);
  arrow.lineTo(r.right() - 1, r.top() + r.height() * 0.4);
  arrow.lineTo(r.right() - r.width() * 0.35, r.top() + r.height() * 0.2);
  p.drawPath(arrow);
}

void Record(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(QPen(c, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(r.adjusted(1, 1, -1, -1));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(r.center(), r.width() * 0.28, r.height() * 0.28);
}

void Camera(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(r.adjusted(0, r.height() * 0.25, 0, -r.height() * 0.05), 3, 3);
  p.drawRect(QRectF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.1, r.width() * 0.4, r.height() * 0.2));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(r.center().x(), r.center().y() + r.height() * 0.1), r.width() * 0.22, r.width() * 0.22);
  p.setBrush(c);
  p.drawEllipse(QPointF(r.center().x(), r.center().y() + r.height() * 0.1), r.width() * 0.12, r.width() * 0.12);
}

void Plug(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.3, r.width() * 0.6, r.height() * 0.4), 3, 3);
  p.drawRect(QRectF(r.left() + r.width() * 0.3, r.top(), r.width() * 0.1, r.height() * 0.3));
  p.drawRect(QRectF(r.left() + r.width() * 0.6, r.top(), r.width() * 0.1, r.height() * 0.3));
  p.setPen(QPen(c, r.width() / 9));
  p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.7), QPointF(r.center().x(), r.bottom()));
}

struct Button {
  const char* stem;
  const char* caption;
  QColor colour;
  Icon icon;
};

QFont CaptionFont() {
  QFont f(QStringLiteral("IPAGothic"));
  f.setPixelSize(11);
  return f;
}

QImage DrawButton(const Button& b, int state) {
  QImage image(90, 56, QImage::Format_RGB888);
  const bool selected = state == 3;
  image.fill(selected ? QColor(0xd6, 0xe8, 0xfb) : QColor(Qt::white));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = state == 2 ? QColor(0xa8, 0xa8, 0xa8) : b.colour;
  b.icon(p, QRectF(33, 5, 24, 24), colour);
  p.setFont(CaptionFont());
  p.setPen(state == 2 ? QColor(0x70, 0x70, 0x70) : QColor(0x10, 0x2a, 0x55));
  p.drawText(QRectF(0, 33, 90, 18), Qt::AlignCenter, QString::fromUtf8(b.caption));
  p.setPen(selected ? QColor(0x7a, 0xa7, 0xd8) : QColor(0xd0, 0xd0, 0xd0));
  p.setBrush(Qt::NoBrush);
  p.drawRect(0, 0, 89, 55);
  return image;
}

// A watermark: the page's icon, large and pale, in the lower right of a white picture.
QImage DrawWatermark(int w, int h, const Button& b) {
  QImage image(w, h, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QColor pale = b.colour;
  pale = QColor::fromHsv(pale.hue(), 26, 252);
  const double side = std::min(w, h) * 0.7;
  b.icon(p, QRectF(w - side - 8, h - side - 8, side, side), pale);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  const Button buttons[] = {
      {"sou", "操作の設定", QColor(0x3c, 0x8d, 0xe0), Gear},
      {"ei", "映像設定", QColor(0xe0, 0x7a, 0x3c), Screen},
      {"ban", "番組表設定", QColor(0x3c, 0xb3, 0x71), Grid},
      {"epg", "EPG自動取得設定", QColor(0x9a, 0x5e, 0xd6), Clock},
      {"roku", "録画設定", QColor(0xd6, 0x45, 0x45), Record},
      {"sei", "静止画設定", QColor(0xd6, 0xa0, 0x2c), Camera},
      {"nyu", "入力機器", QColor(0x2c, 0xa6, 0xb4), Plug},
  };
  bool ok = true;
  for (const Button& b : buttons)
    for (int state = 1; state <= 3; ++state)
      ok &= DrawButton(b, state).save(out.filePath(QStringLiteral("%1_%2.bmp").arg(QLatin1String(b.stem)).arg(state)), "BMP");
  struct Mark {
    const char* name;
    int w, h, button;
  };
  const Mark marks[] = {{"pref3.jpg", 241, 195, 0},         {"pref.jpg", 254, 212, 1},
                        {"settei_ban_back.jpg", 350, 250, 2}, {"settei_epg_back.jpg", 350, 250, 3},
                        {"movie.jpg", 192, 274, 4},           {"settei_seisiga_back.jpg", 350, 250, 5},
                        {"pref4.jpg", 374, 135, 6}};
  for (const Mark& m : marks)
    ok &= DrawWatermark(m.w, m.h, buttons[m.button]).save(out.filePath(QLatin1String(m.name)), "JPG", 90);
  if (!ok) {
    std::fprintf(stderr, "a picture could not be written into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
