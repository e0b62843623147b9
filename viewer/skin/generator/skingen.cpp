// skingen: draws the default skin bundle (PNG images by resource id and skin.ini) into a
// folder. The drawing is deterministic: shapes and a built-in pixel font only, no system
// fonts, so the bundle in data/skins/default can be made again exactly:
//   skingen data/skins/default
// With --sheet it draws a contact sheet of a bundle's images instead (three times their
// size, each with its name), for looking at a skin:
//   skingen --sheet data/skins/default sheet.png
#include "viewer/skin/generator/skin_painter.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <string>

namespace {

int Sheet(const QString& folder, const QString& out) {
  const QStringList files =
      QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
  if (files.isEmpty()) {
    std::fprintf(stderr, "skingen: no images in %s\n", qPrintable(folder));
    return 1;
  }
  // Flowed left to right: name above, image below.
  constexpr int kScale = 3, kGap = 10, kLabel = 16, kWidth = 1200;
  std::vector<QImage> images;
  std::vector<QPoint> at;
  int x = kGap, y = kGap, rowHeight = 0;
  for (const QString& f : files) {
    images.push_back(QImage(QDir(folder).filePath(f)));
    const QSize size = images.back().size() * kScale;
    const int w = std::max(size.width(), 60);
    if (x + w > kWidth && x > kGap) {
      x = kGap;
      y += rowHeight + kGap;
      rowHeight = 0;
    }
    at.push_back(QPoint(x, y));
    x += w + kGap;
    rowHeight = std::max(rowHeight, kLabel + size.height());
  }
  QImage sheet(kWidth, y + rowHeight + kGap, QImage::Format_ARGB32);
  sheet.fill(QColor(0x80, 0x80, 0x80));
  QPainter p(&sheet);
  for (int i = 0; i < files.size(); ++i) {
    const QImage& im = images[i];
    p.setPen(Qt::white);
    p.drawText(QRect(at[i].x(), at[i].y(), 200, kLabel), Qt::AlignLeft | Qt::AlignVCenter,
               files[i]);
    const QRect target(at[i] + QPoint(0, kLabel), im.size() * kScale);
    p.fillRect(target, QColor(0x20, 0x20, 0x20));
    p.drawImage(target, im);
  }
  p.end();
  return sheet.save(out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--sheet") {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return Sheet(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen <folder> | skingen --sheet <folder> <picture.png>\n");
    return 2;
  }
  std::string error;
  if (!WriteDefaultSkin(argv[1], error)) {
    std::fprintf(stderr, "skingen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
