// The recording-level meter: the lamps for a level, the peak's fall and rise, and the
// control measuring the simulated line input it finds by the configured device name.
#include "options/controls/rec_level.h"
#include "platform/com/dispatch.h"
#include "platform/ui/control_window.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace peloptions;

// Lit lamps in a bar drawn on 104 x 20 pixels (an inner width of 100).
int LitLamps(LONG peak, QImage* keep = nullptr) {
  QImage image(104, 20, QImage::Format_RGB32);
  QPainter painter(&image);
  DrawLevelBar(painter, image.rect(), peak);
  painter.end();
  int lit = 0;
  for (int lamp = 0; lamp < 10; ++lamp) {
    const QColor c = image.pixelColor(2 + lamp * 10 + 5, 10);
    if (c == QColor(0, 255, 0) || c == QColor(255, 255, 0) || c == QColor(255, 0, 0)) ++lit;
  }
  if (keep) *keep = image;
  return lit;
}

TEST(RecLevel, LampsForALevel) {
  struct Row {
    LONG peak;
    int lit;
  } rows[] = {{0, 0},
              {32767 * 4 / 100, 0},
              {32767 * 5 / 100 + 1, 1},
              {32767 * 28 / 100, 3},
              {32767 * 84 / 100, 8},
              {32767 * 94 / 100, 9},
              {32767 * 95 / 100 + 1, 10},
              {32767, 10}};
  for (const Row& r : rows) EXPECT_EQ(LitLamps(r.peak), r.lit) << r.peak;
  QImage silence;
  LitLamps(0, &silence);
  EXPECT_EQ(silence.pixelColor(7, 10), QColor(0, 128, 0));     // dark green
  EXPECT_EQ(silence.pixelColor(67, 10), QColor(128, 128, 0));  // dark yellow
  EXPECT_EQ(silence.pixelColor(97, 10), QColor(128, 0, 0));    // dark red
}

TEST(RecLevel, PeakFallsPerBufferAndRisesAtOnce) {
  CLevelCapture c;
  auto buffer = [](std::vector<int16_t> samples) { return samples; };
  std::vector<int16_t> loud = buffer({100, -20000, 5});
  c.OnData(reinterpret_cast<const BYTE*>(loud.data()), static_cast<DWORD>(loud.size() * 2));
  EXPECT_EQ(c.Peak(), 20000);
  std::vector<int16_t> quiet = buffer({10, -10});
  c.OnData(reinterpret_cast<const BYTE*>(quiet.data()), static_cast<DWORD>(quiet.size() * 2));
  EXPECT_EQ(c.Peak(), 20000 - 1024);
  std::vector<int16_t> edge = buffer({-32768});
  c.OnData(reinterpret_cast<const BYTE*>(edge.data()), 2);
  EXPECT_EQ(c.Peak(), 20000 - 2048);                        // -32768 is not louder than the peak
  c.OnData(reinterpret_cast<const BYTE*>(loud.data()), 1);  // under one sample
  EXPECT_EQ(c.Peak(), 20000 - 3072);
  for (int i = 0; i < 40; ++i) c.OnData(nullptr, 0);
  EXPECT_EQ(c.Peak(), 0);
}

TEST(RecLevel, MeasuresTheConfiguredDevice) {
  EXPECT_EQ(CLevelCapture::DeviceIndexFor("No Such Device"), 0u);
  EXPECT_EQ(CLevelCapture::DeviceIndexFor(""), 0u);
  ASSERT_EQ(
      pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey,
                                 "MixerAudioDevice", "PELORIN Simulated Line In"),
      ERROR_SUCCESS);
  EXPECT_EQ(ConfiguredAudioDevice(), "PELORIN Simulated Line In");

  CComPtr<IDispatch> meter;
  ASSERT_EQ(CreateLevelMeter(IID_IDispatch, reinterpret_cast<void**>(&meter)), S_OK);
  LPCSTR names[1] = {"REDRAW"};
  DISPID id = 0;
  ASSERT_EQ(meter->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  CComVariant arg(static_cast<LONG>(1));
  EXPECT_EQ(pel::InvokeDispatch(meter, 1, DISPATCH_METHOD, {&arg}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(pel::InvokeDispatch(meter, 2, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);

  QWidget parent;
  parent.resize(104, 20);
  CComPtr<IControlWindow> cw;
  ASSERT_EQ(meter->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&cw)), S_OK);
  QWidget* window = nullptr;
  ASSERT_EQ(cw->CreateControlWindow(&parent, &window), S_OK);
  parent.show();
  // The host's timer: Redraw every 20 ms keeps the buffers flowing well past the 0.74 s the
  // device holds on its own.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(pel::InvokeDispatch(meter, 1, DISPATCH_METHOD, {}, nullptr), S_OK);
    QTest::qWait(20);
  }
  const QImage shot = window->grab().toImage();
  shot.save(QString::fromStdString(std::string(PEL_BINARY_DIR) + "/options-level-meter.png"));
  // The line records its tone at 28 % of full scale: three lamps.
  int lit = 0;
  for (int lamp = 0; lamp < 10; ++lamp)
    if (shot.pixelColor(2 + lamp * 10 + 5, 10) == QColor(0, 255, 0)) ++lit;
  EXPECT_EQ(lit, 3);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
