// Skin strips drawn for the tests until the skin bundle gives the real ones: every frame
// a small button face with its command id, in a colour of its own per state and group,
// so that a pixel tells which frame was drawn.
#pragma once

#include "viewer/toolbars/toolbar_host.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <map>
#include <string>

namespace testskin {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "toolbars_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A first member that makes the application before the widgets of a test's rig.
struct AppFirst {
  AppFirst() { App(); }
};

inline QColor FrameColor(int group, int state) {
  static const QColor states[4] = {QColor(0x50, 0x58, 0x68), QColor(0x40, 0x90, 0xE0), QColor(0x18, 0x38, 0x90),
                                   QColor(0x90, 0x90, 0x90)};
  QColor c = states[state & 3];
  return QColor((c.red() + group * 23) % 256, (c.green() + group * 11) % 256, c.blue());
}

// A strip of 4 × groups frames of frameWidth × height with the label on each.
inline QImage ButtonStrip(int groups, int frameWidth, int height, const QString& label) {
  QImage strip(frameWidth * 4 * groups, height, QImage::Format_RGB32);
  QPainter p(&strip);
  QFont font;
  font.setPixelSize(height - 4);
  p.setFont(font);
  for (int g = 0; g < groups; ++g)
    for (int s = 0; s < 4; ++s) {
      const QRect r((4 * g + s) * frameWidth, 0, frameWidth, height);
      p.fillRect(r, FrameColor(g, s));
      p.setPen(QColor(0x10, 0x10, 0x10));
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.setPen(s == 3 ? QColor(0xC8, 0xC8, 0xC8) : QColor(0xFF, 0xFF, 0xFF));
      p.drawText(r.adjusted(3, 0, 0, 0), Qt::AlignCenter, groups > 1 ? label + QString(":%1").arg(g) : label);
    }
  return strip;
}

// The colour at (3, 2) of frame index of a strip: inside the face, clear of the label.
inline QRgb FramePixel(const QImage& strip, int frameWidth, int index) { return strip.pixel(index * frameWidth + 3, 2); }

// A skin of strips by resource id, counting its loads.
struct Skin {
  std::map<int, QImage> images;
  int loads = 0;
  SkinImageLoader Loader() {
    return [this](int id) {
      ++loads;
      auto it = images.find(id);
      return it == images.end() ? QImage() : it->second;
    };
  }
};

}  // namespace testskin
