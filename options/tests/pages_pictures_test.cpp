// The settings pages' pictures among the library's resources: three 24-bit 90 x 56 button
// pictures per navigation button (normal grey icon on white, mouse-over coloured icon on
// white, selected coloured icon on pale blue) and the pale watermark backgrounds in their
// sizes. All buttons go side by side into screenshots/options_buttons.png.
#include "options/tests/pages_fixture.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const char* const kStems[] = {"sou", "ei", "ban", "epg", "roku", "sei", "nyu"};

QImage Resource(const QString& name) {
  QImageReader reader(QStringLiteral(":/peloptions/") + name);
  return reader.read();
}

// How far a colour is from grey.
int Chroma(QRgb c) {
  return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
}

// The most coloured pixel of the icon's area (the upper half).
int IconChroma(const QImage& image) {
  int best = 0;
  for (int y = 4; y < 32; ++y)
    for (int x = 30; x < 60; ++x) best = std::max(best, Chroma(image.pixel(x, y)));
  return best;
}

TEST(PagePictures, NavigationButtonsInTheirThreeStates) {
  QImage sheet(90 * 3, 56 * 7, QImage::Format_RGB32);
  QPainter p(&sheet);
  for (int b = 0; b < 7; ++b) {
    for (int state = 1; state <= 3; ++state) {
      const QString name = QStringLiteral("%1_%2.bmp").arg(QLatin1String(kStems[b])).arg(state);
      SCOPED_TRACE(name.toStdString());
      QFile file(QStringLiteral(":/peloptions/") + name);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      ASSERT_GE(bytes.size(), 54);
      EXPECT_EQ(bytes.left(2), QByteArray("BM"));
      EXPECT_EQ(static_cast<unsigned char>(bytes.at(28)), 24u) << "bits per pixel";
      const QImage image = QImage::fromData(bytes, "BMP");
      ASSERT_EQ(image.size(), QSize(90, 56));
      const QRgb corner = image.pixel(3, 3);
      if (state == 3) {
        EXPECT_GT(qBlue(corner), qRed(corner)) << "selected: pale blue";
        EXPECT_GT(qRed(corner), 180);
      } else {
        EXPECT_EQ(corner, qRgb(255, 255, 255)) << "white";
      }
      if (state == 2)
        EXPECT_LT(IconChroma(image), 12) << "grey icon";
      else
        EXPECT_GT(IconChroma(image), 60) << "coloured icon";
      p.drawImage((state - 1) * 90, b * 56, image);
    }
  }
  p.end();
  QDir().mkpath(QStringLiteral(PEL_BINARY_DIR "/screenshots"));
  sheet.save(QStringLiteral(PEL_BINARY_DIR "/screenshots/options_buttons.png"));
}

TEST(PagePictures, PaleWatermarks) {
  struct Case {
    const char* name;
    int w, h;
  };
  const Case cases[] = {{"pref3.jpg", 241, 195},           {"pref.jpg", 254, 212},
                        {"settei_ban_back.jpg", 350, 250}, {"settei_epg_back.jpg", 350, 250},
                        {"settei_seisiga_back.jpg", 350, 250}, {"movie.jpg", 192, 274},
                        {"pref4.jpg", 374, 135}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = Resource(QString::fromLatin1(c.name));
    ASSERT_EQ(image.size(), QSize(c.w, c.h));
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    EXPECT_GT(darkest, 200) << "a watermark stays pale behind the text";
  }
}

}  // namespace

PAGES_TEST_MAIN()
