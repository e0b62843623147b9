// The default skin: a dark viewer look (blue-grey surfaces, light glyphs, one blue accent
// and red for recording), drawn with QPainter into images.
#include "viewer/skin/generator/skin_painter.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// Colours of the look.
const QColor kBar(0x20, 0x26, 0x2e);    // rebar and toolbar surface
const QColor kGlyph(0xc8, 0xd0, 0xda);  // glyphs in their normal state
const QColor kGlyphHot(0xff, 0xff, 0xff);
const QColor kGlyphOff(0x4d, 0x55, 0x61);  // disabled glyphs
const QColor kHotFill(0x34, 0x40, 0x4e);
const QColor kPressFill(0x1f, 0x5f, 0x9e);
const QColor kAccent(0x3f, 0xa0, 0xff);
const QColor kRecord(0xe5, 0x3c, 0x35);
const QColor kCloseHot(0xc4, 0x2b, 0x1c);
const QColor kClosePress(0x8e, 0x1f, 0x14);

// ---------------------------------------------------------------------------------------
// A 5 by 7 pixel font for the few letters the icons carry.
const char* GlyphRows(char c) {
  switch (c) {
    case '0':
      return "01110100011001110101110011000101110";
    case '1':
      return "00100011000010000100001000010001110";
    case '2':
      return "01110100010000100010001000100011111";
    case '3':
      return "11110000010000101110000010000111110";
    case '4':
      return "00010001100101010010111110001000010";
    case '5':
      return "11111100001111000001000011000101110";
    case '6':
      return "00110010001000011110100011000101110";
    case '.':
      return "00000000000000000000000000110001100";
    case 'A':
      return "01110100011000111111100011000110001";
    case 'B':
      return "11110100011000111110100011000111110";
    case 'D':
      return "11100100101000110001100011001011100";
    case 'E':
      return "11111100001000011110100001000011111";
    case 'H':
      return "10001100011000111111100011000110001";
    case 'I':
      return "01110001000010000100001000010001110";
    case 'L':
      return "10000100001000010000100001000011111";
    case 'N':
      return "10001110011010110011100011000110001";
    case 'O':
      return "01110100011000110001100011000101110";
    case 'P':
      return "11110100011000111110100001000010000";
    case 'Q':
      return "01110100011000110001101011001001101";
    case 'R':
      return "11110100011000111110101001001010001";
    case 'S':
      return "01111100001000001110000010000111110";
    case 'U':
      return "10001100011000110001100011000101110";
    case 'V':
      return "10001100011000110001100010101000100";
    case 'x':
      return "00000000001000101010001000101010001";
    case '-':
      return "00000000000000011111000000000000000";
    case '+':
      return "00000001000010011111001000010000000";
    default:
      return nullptr;
  }
}

// Text in the pixel font, each font pixel `scale` pixels square, top-left at (x, y).
void PixelText(QPainter& p, int x, int y, const char* text, const QColor& color, int scale = 1) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  for (const char* c = text; *c; ++c) {
    const char* rows = GlyphRows(*c);
    if (rows) {
      for (int r = 0; r < 7; ++r)
        for (int col = 0; col < 5; ++col)
          if (rows[r * 5 + col] == '1')
            p.fillRect(x + col * scale, y + r * scale, scale, scale, color);
    }
    x += 6 * scale;
  }
  p.restore();
}

int PixelTextWidth(const char* text, int scale = 1) {
  int n = 0;
  for (const char* c = text; *c; ++c) ++n;
  return n == 0 ? 0 : (n * 6 - 1) * scale;
}

QImage NewImage(int w, int h, const QColor& fill = Qt::transparent) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(fill);
  return image;
}

// ---------------------------------------------------------------------------------------
// Glyphs, drawn into a box (usually 16 by 16) in one colour.

using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

void Triangle(QPainter& p, QPointF a, QPointF b, QPointF c, const QColor& col) {
  QPainterPath path;
  path.moveTo(a);
  path.lineTo(b);
  path.lineTo(c);
  path.closeSubpath();
  p.fillPath(path, col);
}

void PlayShape(QPainter& p, double x, double y, double w, double h, const QColor& c,
               bool left = false) {
  if (left)
    Triangle(p, {x + w, y}, {x + w, y + h}, {x, y + h / 2}, c);
  else
    Triangle(p, {x, y}, {x, y + h}, {x + w, y + h / 2}, c);
}

void Screen(QPainter& p, const QRectF& r, const QColor& c, double inset) {
  p.setPen(QPen(c, 1.6));
  p.setBrush(Qt::NoBrush);
  const QRectF s = r.adjusted(inset, inset + 1, -inset, -inset - 3);
  p.drawRoundedRect(s, 1.5, 1.5);
  p.drawLine(QPointF(r.center().x() - 3, s.bottom() + 2.2),
             QPointF(r.center().x() + 3, s.bottom() + 2.2));
}

void Speaker(QPainter& p, const QRectF& r, const QColor& c) {
  QPainterPath path;
  const double x = r.left() + 1, cy = r.center().y();
  path.moveTo(x, cy - 2.5);
  path.lineTo(x + 3, cy - 2.5);
  path.lineTo(x + 7, cy - 6);
  path.lineTo(x + 7, cy + 6);
  path.lineTo(x + 3, cy + 2.5);
  path.lineTo(x, cy + 2.5);
  path.closeSubpath();
  p.fillPath(path, c);
}

void Cross(QPainter& p, const QPointF& centre, double half, const QColor& c, double width = 1.8) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
  p.drawLine(centre + QPointF(-half, half), centre + QPointF(half, -half));
}

void Bar(QPainter& p, double x, double y, double w, double h, const QColor& c) {
  p.fillRect(QRectF(x, y, w, h), c);
}

void WindowShape(QPainter& p, const QRectF& r, const QColor& c) {
  p.setPen(QPen(c, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(1.5, 2.5, -1.5, -2.5));
}

std::map<int, Glyph> ToolbarGlyphs() {
  std::map<int, Glyph> g;
  // 350: caption bar on/off (a window with its caption strip).
  g[350] = [](QPainter& p, const QRectF& r, const QColor& c) {
    WindowShape(p, r, c);
    Bar(p, r.left() + 1.5, r.top() + 2.5, r.width() - 3, 3, c);
  };
  // 353, 354: previous and next channel (down and up).
  g[353] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Triangle(p, {r.left() + 2, r.top() + 4}, {r.left() + 14, r.top() + 4},
             {r.left() + 8, r.top() + 12}, c);
  };
  g[354] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Triangle(p, {r.left() + 2, r.top() + 12}, {r.left() + 14, r.top() + 12},
             {r.left() + 8, r.top() + 4}, c);
  };
  // 361 mute, 362 volume up, 363 volume down.
  g[361] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Speaker(p, r, c);
    Cross(p, QPointF(r.left() + 12.5, r.center().y()), 2.5, c);
  };
  g[362] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Speaker(p, r, c);
    Bar(p, r.left() + 10, r.center().y() - 0.8, 6, 1.8, c);
    Bar(p, r.left() + 12.1, r.center().y() - 3, 1.8, 6, c);
  };
  g[363] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Speaker(p, r, c);
    Bar(p, r.left() + 10, r.center().y() - 0.8, 6, 1.8, c);
  };
  // 371 TV, 373 mini TV, 374 video list, 375 programme guide.
  g[371] = [](QPainter& p, const QRectF& r, const QColor& c) { Screen(p, r, c, 1); };
  g[373] = [](QPainter& p, const QRectF& r, const QColor& c) { Screen(p, r, c, 4); };
  g[374] = [](QPainter& p, const QRectF& r, const QColor& c) {
    for (int i = 0; i < 3; ++i) {
      Bar(p, r.left() + 1, r.top() + 2 + i * 5, 4, 3, c);
      Bar(p, r.left() + 7, r.top() + 3 + i * 5, 8, 1.6, c);
    }
  };
  g[375] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.2));
    p.setBrush(Qt::NoBrush);
    const QRectF b = r.adjusted(1.5, 2.5, -1.5, -2.5);
    p.drawRect(b);
    for (int i = 1; i < 3; ++i)
      p.drawLine(QPointF(b.left(), b.top() + i * b.height() / 3),
                 QPointF(b.right(), b.top() + i * b.height() / 3));
    p.drawLine(QPointF(b.left() + 4, b.top()), QPointF(b.left() + 4, b.bottom()));
    p.drawLine(QPointF(b.left() + 9, b.top()), QPointF(b.left() + 9, b.bottom()));
  };
  // 381 menu, 391 auto hide, 392 close, 393 minimise, 394 maximise, 395 restore.
  g[381] = [](QPainter& p, const QRectF& r, const QColor& c) {
    for (int i = 0; i < 3; ++i) Bar(p, r.left() + 2, r.top() + 3.5 + i * 4, 12, 2, c);
  };
  g[391] = [](QPainter& p, const QRectF& r, const QColor& c) {
    // a push pin
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left() + 5, r.top() + 1.5, 6, 6), 1, 1);
    Bar(p, r.left() + 3, r.top() + 7.5, 10, 2, c);
    Bar(p, r.left() + 7.2, r.top() + 9.5, 1.6, 5, c);
  };
  g[392] = [](QPainter& p, const QRectF& r, const QColor& c) { Cross(p, r.center(), 4, c); };
  g[393] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Bar(p, r.left() + 3, r.bottom() - 5, 10, 2, c);
  };
  g[394] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r.left() + 3.5, r.top() + 3.5, 9, 9));
    Bar(p, r.left() + 3, r.top() + 3, 10, 2.4, c);
  };
  g[395] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r.left() + 5.5, r.top() + 2.5, 7, 7));
    p.drawRect(QRectF(r.left() + 3, r.top() + 5.5, 7, 7));
  };
  // Playback: 421 frame step, 422 pause, 423 stop, 424 to the start, 425 rewind, 426 play,
  // 427 fast forward, 428 to the end, 429 1.5x, 430 skip, 435 skip back, 436 live picture.
  g[421] = [](QPainter& p, const QRectF& r, const QColor& c) {
    PlayShape(p, r.left() + 3, r.top() + 3, 8, 10, c);
    Bar(p, r.left() + 11.5, r.top() + 3, 2, 10, c);
  };
  g[422] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Bar(p, r.left() + 4, r.top() + 3, 3, 10, c);
    Bar(p, r.left() + 9, r.top() + 3, 3, 10, c);
  };
  g[423] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Bar(p, r.left() + 3.5, r.top() + 3.5, 9, 9, c);
  };
  g[424] = [](QPainter& p, const QRectF& r, const QColor& c) {
    Bar(p, r.left() + 2, r.top() + 3, 2, 10, c);
    PlayShape(p, r.left() + 4, r.top() + 3, 5, 10, c, true);
    PlayShape(p, r.left() + 9, r.top() + 3, 5, 10, c, true);
  };
  g[425] = [](QPainter& p, const QRectF& r, const QColor& c) {
    PlayShape(p, r.left() + 2, r.top() + 3, 6, 10, c, true);
    PlayShape(p, r.left() + 8, r.top() + 3, 6, 10, c, true);
  };
  g[426] = [](QPainter& p, const QRectF& r, const QColor& c) {
    PlayShape(p, r.left() + 4, r.top() + 2, 10, 12, c);
  };
  g[427] = [](QPainter& p, const QRectF& r, const QColor& c) {
    PlayShape(p, r.left() + 2, r.top() + 3, 6, 10, c);
    PlayShape(p, r.left() + 8, r.top() + 3, 6, 10, c);
  };
  g[428] = [](QPainter& p, const QRectF& r, const QColor& c) {
    PlayShape(p, r.left() + 2, r.top() + 3, 5, 10, c);
    PlayShape(p, r.left() + 7, r.top() + 3, 5, 10, c);
    Bar(p, r.left() + 12, r.top() + 3, 2, 10, c);
  };
  g[429] = [](QPainter& p, const QRectF& r, const QColor& c) {
    PlayShape(p, r.left() + 1, r.top() + 1, 6, 7, c);
    PixelText(p, static_cast<int>(r.left()) + 1, static_cast<int>(r.top()) + 9, "1.5", c, 1);
  };
  g[430] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(r.left() + 2, r.top() + 4, 10, 10), 0 * 16, 180 * 16);
    Triangle(p, {r.left() + 10, r.top() + 8}, {r.left() + 15, r.top() + 8},
             {r.left() + 12.5, r.top() + 12}, c);
    Bar(p, r.left() + 1, r.top() + 13, 14, 1.6, c);
  };
  g[435] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(r.left() + 4, r.top() + 4, 10, 10), 0 * 16, 180 * 16);
    Triangle(p, {r.left() + 1, r.top() + 8}, {r.left() + 6, r.top() + 8},
             {r.left() + 3.5, r.top() + 12}, c);
    Bar(p, r.left() + 1, r.top() + 13, 14, 1.6, c);
  };
  g[436] = [](QPainter& p, const QRectF& r, const QColor& c) {
    WindowShape(p, r, c);
    Bar(p, r.left() + 8, r.top() + 7.5, 5.5, 4.5, c);
  };
  // Still picture and recording: 431 still, 432 stop recording, 433 record, 439 record with
  // a stop time, 441 recent videos.
  g[431] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left() + 1.5, r.top() + 4.5, 13, 9), 1.5, 1.5);
    p.drawEllipse(QPointF(r.left() + 8, r.top() + 9), 2.6, 2.6);
    Bar(p, r.left() + 5, r.top() + 2.5, 6, 2, c);
  };
  g[432] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.center(), 6.2, 6.2);
    Bar(p, r.center().x() - 3, r.center().y() - 3, 6, 6, c);
  };
  g[433] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c == kGlyphOff ? c : kRecord);
    p.drawEllipse(r.center(), 5.5, 5.5);
  };
  g[439] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c == kGlyphOff ? c : kRecord);
    p.drawEllipse(QPointF(r.left() + 6, r.center().y()), 4.5, 4.5);
    p.setPen(QPen(c, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(r.left() + 12, r.top() + 11.5), 3.5, 3.5);
    p.drawLine(QPointF(r.left() + 12, r.top() + 11.5), QPointF(r.left() + 12, r.top() + 9.3));
  };
  g[441] = [](QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r.left() + 2.5, r.top() + 2.5, 11, 11));
    for (int i = 0; i < 3; ++i) {
      Bar(p, r.left() + 3.5, r.top() + 4 + i * 3.3, 1.5, 1.5, c);
      Bar(p, r.left() + 11, r.top() + 4 + i * 3.3, 1.5, 1.5, c);
    }
  };
  // 437 information bar, 438 programme list (panes of the TV view).
  g[437] = [](QPainter& p, const QRectF& r, const QColor& c) {
    WindowShape(p, r, c);
    Bar(p, r.left() + 1.5, r.bottom() - 6, r.width() - 3, 3.5, c);
  };
  g[438] = [](QPainter& p, const QRectF& r, const QColor& c) {
    WindowShape(p, r, c);
    Bar(p, r.right() - 6.5, r.top() + 2.5, 5, r.height() - 5, c);
  };
  return g;
}

// The four frames of a toolbar button (normal, hot, pressed, disabled), side by side.
void DrawButtonFrames(QPainter& p, int x0, int w, int h,
                      const std::function<void(QPainter&, const QRectF&, const QColor&)>& glyph) {
  for (int state = 0; state < 4; ++state) {
    const QRect cell(x0 + state * w, 0, w, h);
    p.fillRect(cell, kBar);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (state == 1 || state == 2) {
      p.setPen(Qt::NoPen);
      p.setBrush(state == 1 ? kHotFill : kPressFill);
      p.drawRoundedRect(QRectF(cell).adjusted(1, 1, -1, -1), 3, 3);
    }
    const QColor fg = state == 3 ? kGlyphOff : state == 0 ? kGlyph : kGlyphHot;
    const QRectF box(cell.left() + (w - 16) / 2.0, cell.top() + (h - 16) / 2.0, 16, 16);
    glyph(p, box, fg);
  }
}

QImage ToolbarButton(const Glyph& glyph, int groups, const char* const* labels = nullptr) {
  const int w = labels ? 32 : 24, h = 22;
  QImage image = NewImage(w * 4 * groups, h);
  QPainter p(&image);
  for (int g = 0; g < groups; ++g) {
    DrawButtonFrames(p, g * 4 * w, w, h, [&](QPainter& q, const QRectF& box, const QColor& c) {
      if (glyph) glyph(q, box, c);
      if (labels) {
        const int tw = PixelTextWidth(labels[g]);
        PixelText(q, static_cast<int>(box.center().x()) - tw / 2, static_cast<int>(box.top()) + 5,
                  labels[g], c);
      }
    });
  }
  return image;
}

// The sound-mode button: main, sub, both.
QImage SoundModeButton() {
  static const char* const labels[] = {"A", "B", "AB"};
  const int w = 24, h = 22;
  QImage image = NewImage(w * 12, h);
  QPainter p(&image);
  for (int g = 0; g < 3; ++g)
    DrawButtonFrames(p, g * 4 * w, w, h, [&](QPainter& q, const QRectF& box, const QColor& c) {
      Speaker(q, QRectF(box.left() - 3, box.top(), 16, 16), c);
      PixelText(q, static_cast<int>(box.left()) + 6, static_cast<int>(box.top()) + 4, labels[g], c);
    });
  return image;
}

// ---------------------------------------------------------------------------------------
// Frame parts

constexpr int kCaptionHeight = 24;
constexpr int kCaptionButtonW = 22, kCaptionButtonH = 18;

QImage CaptionBackground(bool active) {
  QImage image = NewImage(8, kCaptionHeight);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, kCaptionHeight);
  if (active) {
    g.setColorAt(0, QColor(0x33, 0x3e, 0x4c));
    g.setColorAt(1, QColor(0x1d, 0x23, 0x2b));
  } else {
    g.setColorAt(0, QColor(0x2a, 0x2e, 0x33));
    g.setColorAt(1, QColor(0x1e, 0x21, 0x25));
  }
  p.fillRect(image.rect(), g);
  p.fillRect(0, 0, 8, 1, active ? QColor(0x4a, 0x58, 0x6a) : QColor(0x36, 0x3a, 0x40));
  return image;
}

void TvIcon(QPainter& p, int x, const QColor& body, const QColor& screen) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(body, 1.2));
  p.drawLine(QPointF(x + 5, 1), QPointF(x + 8, 4));
  p.drawLine(QPointF(x + 11, 1), QPointF(x + 8, 4));
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(x + 1, 4, 14, 11), 2, 2);
  p.setBrush(screen);
  p.drawRoundedRect(QRectF(x + 2.5, 5.5, 11, 8), 1, 1);
}

QImage CaptionIcon(const QColor& accent, const char* digit) {
  QImage image = NewImage(32, 16);
  QPainter p(&image);
  TvIcon(p, 0, accent, QColor(0x10, 0x14, 0x19));
  TvIcon(p, 16, QColor(0x6b, 0x73, 0x80), QColor(0x18, 0x1b, 0x1f));
  if (digit) {
    PixelText(p, 6, 6, digit, Qt::white);
    PixelText(p, 22, 6, digit, QColor(0xa0, 0xa6, 0xae));
  }
  return image;
}

QImage CaptionButton(int which) {  // 0 close, 1 minimise, 2 maximise, 3 restore
  QImage image = NewImage(kCaptionButtonW * 4, kCaptionButtonH);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int state = 0; state < 4; ++state) {
    const QRectF cell(state * kCaptionButtonW, 0, kCaptionButtonW, kCaptionButtonH);
    if (state == 1 || state == 2) {
      p.setPen(Qt::NoPen);
      const QColor fill = which == 0 ? (state == 1 ? kCloseHot : kClosePress)
                                     : (state == 1 ? kHotFill : kPressFill);
      p.setBrush(fill);
      p.drawRoundedRect(cell.adjusted(1, 1, -1, -1), 3, 3);
    }
    const QColor c = state == 3 ? kGlyphOff : state == 0 ? kGlyph : kGlyphHot;
    const QPointF m = cell.center();
    p.setBrush(Qt::NoBrush);
    switch (which) {
      case 0:
        Cross(p, m, 3.8, c, 1.6);
        break;
      case 1:
        p.fillRect(QRectF(m.x() - 4.5, m.y() + 2.5, 9, 1.6), c);
        break;
      case 2:
        p.setPen(QPen(c, 1.3));
        p.drawRect(QRectF(m.x() - 4.5, m.y() - 4.5, 9, 9));
        p.fillRect(QRectF(m.x() - 4.5, m.y() - 4.5, 9, 2), c);
        break;
      case 3: {
        p.setPen(QPen(c, 1.3));
        p.drawRect(QRectF(m.x() - 2.5, m.y() - 5, 7, 7));
        // The front window hides the back one: its face takes the state's fill.
        const QColor face = state == 1   ? (which == 0 ? kCloseHot : kHotFill)
                            : state == 2 ? kPressFill
                                         : Qt::transparent;
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRectF(m.x() - 5, m.y() - 2, 7, 7), face);
        p.restore();
        p.drawRect(QRectF(m.x() - 5, m.y() - 2, 7, 7));
        break;
      }
    }
  }
  return image;
}

// Border rings, outer to inner: n = 3.
QImage BorderColours() {
  QImage image(6, 1, QImage::Format_RGB32);
  const QColor c[6] = {QColor(0x0b, 0x0d, 0x10), QColor(0x3a, 0x4a, 0x5e),
                       QColor(0x1d, 0x23, 0x2b), QColor(0x0b, 0x0d, 0x10),
                       QColor(0x2c, 0x31, 0x38), QColor(0x1e, 0x21, 0x25)};
  for (int i = 0; i < 6; ++i) image.setPixelColor(i, 0, c[i]);
  return image;
}

QImage BorderColoursMulti() {
  QImage image(3, 1, QImage::Format_RGB32);
  image.setPixelColor(0, 0, QColor(0x0b, 0x0d, 0x10));
  image.setPixelColor(1, 0, QColor(0xd0, 0x8a, 0x20));
  image.setPixelColor(2, 0, QColor(0x1d, 0x23, 0x2b));
  return image;
}

QImage MenuChecks() {
  QImage image = NewImage(64, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor on(0x1f, 0x5f, 0x9e), off(0xa0, 0xa0, 0xa0);
  for (int i = 0; i < 2; ++i) {
    QPainterPath tick;
    tick.moveTo(i * 16 + 3.5, 8.5);
    tick.lineTo(i * 16 + 6.5, 11.5);
    tick.lineTo(i * 16 + 12.5, 4.5);
    p.setPen(QPen(i == 0 ? on : off, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
  }
  for (int i = 0; i < 2; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(i == 0 ? on : off);
    p.drawEllipse(QPointF(32 + i * 16 + 8, 8), 3.5, 3.5);
  }
  return image;
}

QImage Solid(int w, int h, const QColor& c) {
  return NewImage(w, h, c);
}

QImage BandGrip() {
  QImage image = Solid(6, 22, kBar);
  for (int y = 4; y < 18; y += 3) {
    image.setPixelColor(2, y, QColor(0x4a, 0x55, 0x63));
    image.setPixelColor(3, y + 1, QColor(0x0e, 0x11, 0x15));
  }
  return image;
}

QImage SizeGrip() {
  QImage image = NewImage(12, 12);
  for (int row = 0; row < 3; ++row)
    for (int x = 9 - 3 * row; x <= 9; x += 3) {
      const int y = 3 + 3 * row;
      image.setPixelColor(x, y, QColor(0x6b, 0x76, 0x84));
      image.setPixelColor(x + 1, y + 1, QColor(0x0e, 0x11, 0x15));
    }
  return image;
}

QImage PanelBackground() {
  QImage image = NewImage(240, 22, kBar);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(0x3a, 0x44, 0x52), 1));
  p.setBrush(QColor(0x0f, 0x13, 0x18));
  p.drawRoundedRect(QRectF(0.5, 1.5, 239, 19), 4, 4);
  return image;
}

QImage PanelIcons() {
  QImage image = NewImage(64, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // 0 playback
  p.setPen(QPen(kAccent, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  PlayShape(p, 6, 4.5, 6, 7, kAccent);
  // 1 TV, 2 TV with a radio station last, 3 radio
  TvIcon(p, 16, kAccent, QColor(0x0f, 0x13, 0x18));
  TvIcon(p, 32, kAccent, QColor(0x0f, 0x13, 0x18));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf0, 0xb4, 0x3c));
  p.drawEllipse(QPointF(32 + 12.5, 12.5), 2.5, 2.5);
  p.setPen(QPen(QColor(0xf0, 0xb4, 0x3c), 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(48 + 8, 9), 1.5, 1.5);
  p.drawArc(QRectF(48 + 3.5, 4.5, 9, 9), 30 * 16, 120 * 16);
  p.drawArc(QRectF(48 + 1, 2, 14, 14), 30 * 16, 120 * 16);
  p.drawLine(QPointF(48 + 8, 10.5), QPointF(48 + 8, 15));
  return image;
}

QImage SeekBackground() {
  QImage image = Solid(8, 18, kBar);
  for (int x = 0; x < 8; ++x) {
    image.setPixelColor(x, 8, QColor(0x0e, 0x11, 0x15));
    image.setPixelColor(x, 9, QColor(0x3a, 0x44, 0x52));
  }
  return image;
}

QImage SeekEnd(bool left) {
  QImage image = Solid(6, 18, kBar);
  QPainter p(&image);
  p.fillRect(left ? 1 : 3, 5, 2, 8, QColor(0x4a, 0x55, 0x63));
  return image;
}

QImage SeekThumb() {
  QImage image = NewImage(12, 18);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(0x9c, 0xd0, 0xff), 1));
  p.setBrush(kAccent);
  p.drawRoundedRect(QRectF(1.5, 1.5, 9, 15), 3, 3);
  return image;
}

QImage Logo() {
  QImage image = NewImage(320, 180);
  QPainter p(&image);
  // An elliptic glow that is black at every edge, so the logo sits on a black picture area.
  QRadialGradient g(160, 160, 160);
  g.setColorAt(0, QColor(0x24, 0x2c, 0x37));
  g.setColorAt(1, QColor(0x00, 0x00, 0x00));
  p.save();
  p.scale(1.0, 90.0 / 160.0);
  p.fillRect(QRect(0, 0, 320, 320), g);
  p.restore();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(kAccent, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(140, 30), QPointF(160, 50));
  p.drawLine(QPointF(180, 30), QPointF(160, 50));
  p.setPen(QPen(kAccent, 5));
  p.setBrush(QColor(0x10, 0x14, 0x19));
  p.drawRoundedRect(QRectF(115, 50, 90, 62), 10, 10);
  PlayShape(p, 152, 68, 20, 26, kAccent);
  const char* name = "PELORIN";
  PixelText(p, 160 - PixelTextWidth(name, 3) / 2, 130, name, QColor(0xc8, 0xd0, 0xda), 3);
  return image;
}

}  // namespace

std::map<std::string, QImage> DrawDefaultSkin() {
  std::map<std::string, QImage> out;
  out["331"] = CaptionBackground(true);
  out["332"] = CaptionBackground(false);
  out["333"] = CaptionIcon(kAccent, nullptr);
  out["556"] = CaptionIcon(QColor(0xf0, 0xb4, 0x3c), nullptr);
  static const char* const digits[] = {"1", "2", "3", "4", "5", "6"};
  for (int i = 0; i < 6; ++i) out[std::to_string(550 + i)] = CaptionIcon(kAccent, digits[i]);
  for (int i = 0; i < 4; ++i) out[std::to_string(334 + i)] = CaptionButton(i);
  out["338"] = BorderColours();
  out["340"] = BorderColoursMulti();
  out["339"] = MenuChecks();
  out["342"] = Solid(8, 8, kBar);
  out["343"] = Solid(8, 8, kBar);
  out["344"] = BandGrip();
  out["345"] = BandGrip();
  out["346"] = SizeGrip();
  out["351"] = PanelBackground();
  out["352"] = PanelIcons();
  out["451"] = SeekBackground();
  out["452"] = SeekEnd(true);
  out["453"] = SeekEnd(false);
  out["454"] = SeekThumb();
  for (const auto& [id, glyph] : ToolbarGlyphs()) out[std::to_string(id)] = ToolbarButton(glyph, 1);
  out["364"] = SoundModeButton();
  // Recording quality: 0 high .. 6 user presets, and any higher quality.
  static const char* const qualities[] = {"HQ", "SP", "LP", "DVD", "U1", "U2", "U3", "--"};
  out["434"] = ToolbarButton(nullptr, 8, qualities);
  out["logo"] = Logo();
  return out;
}

std::string DefaultSkinIni() {
  return "; The default skin of the viewer. Made by skingen (viewer/skin/generator); the images\n"
         "; are named by resource id.\n"
         "[Skin]\n"
         "Name=default\n"
         "\n"
         "[Colors]\n"
         "; normal, selected, disabled, disabled and selected\n"
         "MenuText=#1a1d21,#000000,#8a8f96,#6a6f76\n"
         "PanelText=#8fd0ff\n";
}

bool WriteDefaultSkin(const std::string& folder, std::string& error) {
  const QString dir = QString::fromStdString(folder);
  if (!QDir().mkpath(dir)) {
    error = "cannot create " + folder;
    return false;
  }
  for (const auto& [stem, image] : DrawDefaultSkin()) {
    const QString path = QDir(dir).filePath(QString::fromStdString(stem) + QStringLiteral(".png"));
    if (!image.save(path, "PNG", 9)) {
      error = "cannot write " + path.toStdString();
      return false;
    }
  }
  QFile ini(QDir(dir).filePath(QStringLiteral("skin.ini")));
  const std::string text = DefaultSkinIni();
  if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      ini.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size())) {
    error = "cannot write skin.ini in " + folder;
    return false;
  }
  return true;
}
