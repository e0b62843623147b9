// The picture-parameter slider control: its scale, layout and box, the page's members by
// script name, the events a drag raises (through a real window under the offscreen
// platform) and what it looks like (options-sliders.png in the build folder).
#include "options/controls/velcolset.h"
#include "platform/com/class_table.h"
#include "platform/win/registry.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace peloptions;

// The application lives in main (below) for the whole run.
void App() {
  ASSERT_NE(QApplication::instance(), nullptr);
}

CComPtr<IVELCOLSET> NewControl() {
  CComPtr<IVELCOLSET> c;
  EXPECT_EQ(CreateColourSlider(IID_IVELCOLSET, reinterpret_cast<void**>(&c)), S_OK);
  return c;
}

QImage Render(CColourSlider& s, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  s.Draw(painter, QRect(0, 0, w, h));
  return image;
}

// Counts the ValueChanged events and property-change notifications a control sends.
class CSink final : public pel::CDispatchObject<CSink, IDispatch, IPropertyNotifySink> {
 public:
  CSink() {
    table_ = {{"ValueChanged", 1, DISPATCH_METHOD, [this](const pel::DispArgs&, VARIANT*) {
                 ++valueChanged;
                 return S_OK;
               }}};
  }
  HRESULT OnChanged(DISPID id) override {
    ++changed;
    lastId = id;
    return S_OK;
  }
  HRESULT OnRequestEdit(DISPID) override { return S_OK; }
  int valueChanged = 0, changed = 0;
  DISPID lastId = 0;
};

TEST(ColourSlider, RegisteredAsAControl) {
  ASSERT_EQ(pel::RegisterModule(PEL_OPTIONS_MODULE), S_OK);
  const auto reg = pel::LookupClass(CLSID_VELCOLSET);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->progId, "PELOPTIONS.VELCOLSET.1");
  EXPECT_EQ(reg->versionIndependentProgId, "PELOPTIONS.VELCOLSET");
  EXPECT_EQ(reg->threadingModel, "Apartment");
  const std::string key = "SOFTWARE\\Classes\\CLSID\\" + pel::GuidToString(CLSID_VELCOLSET);
  for (const char* sub : {"\\Control", "\\ToolboxBitmap32", "\\MiscStatus"}) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (key + sub).c_str(), 0, KEY_READ, &k),
              ERROR_SUCCESS)
        << sub;
    if (k) RegCloseKey(k);
  }
  char value[32] = {};
  DWORD size = sizeof value;
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (key + "\\MiscStatus\\1").c_str(), 0, KEY_READ, &k),
            ERROR_SUCCESS);
  RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(k);
  EXPECT_STREQ(value, "131473");
  CComPtr<IVELCOLSET> made;
  EXPECT_EQ(CoCreateInstance(CLSID_VELCOLSET, nullptr, CLSCTX_INPROC_SERVER, IID_IVELCOLSET,
                             reinterpret_cast<void**>(&made)),
            S_OK);
}

// The exponent puts the default in the middle of the track; degenerate ranges are linear.
TEST(ColourSlider, ScaleAndPercentBox) {
  struct Row {
    const char* name;
    LONG min, max, def, value;
    double exponent;
    const char* box;  // or "49/50"
  } rows[] = {
      {"Brightness", 0, 10000, 750, 750, std::log(0.5) / std::log(0.075), "49/50"},
      {"Contrast", 0, 100, 50, 50, 1.0, "49/50"},
      {"Gain", -20, 20, 0, 20, 1.0, "100"},
      {"Sharpness", 0, 100, 0, 0, 1.0, "00"},    // default on the low end: linear
      {"Hue", 0, 100, 100, 100, 1.0, "100"},     // default on the high end: linear
      {"Saturation", 5, 5, 5, 5, 1.0, "49/50"},  // empty range: inert, knob centred
  };
  App();
  for (const Row& r : rows) {
    CComPtr<IVELCOLSET> c = NewControl();
    c->DefParam(CComBSTR(r.name), CComBSTR("label"), r.min, r.max, r.def);
    c->put_param(CComBSTR(r.name), r.value);
    CColourSlider& s = *SliderOf(c);
    const int slot = CColourSlider::SlotOf(r.name);
    EXPECT_NEAR(s.Slot(slot).exponent, r.exponent, 1e-9) << r.name;
    Render(s, 300, 64);
    const std::string box = s.PercentText(slot);
    if (std::string(r.box) == "49/50")
      EXPECT_TRUE(box == "49" || box == "50") << r.name << " " << box;
    else
      EXPECT_EQ(box, r.box) << r.name;
  }
}

TEST(ColourSlider, NamesSlotsAndClamping) {
  App();
  CComPtr<IVELCOLSET> c = NewControl();
  CColourSlider& s = *SliderOf(c);
  c->DefParam(CComBSTR("Hue"), CComBSTR("色相"), -180, 180, 0);
  EXPECT_EQ(s.Count(), 4);  // slots 0-2 drawn as inert sliders left of and above it
  Render(s, 300, 96);
  EXPECT_EQ(s.Columns(), 2);
  EXPECT_EQ(s.Slot(0).knob.left() + 4, (s.Slot(0).track.left() + s.Slot(0).track.right() + 1) / 2)
      << "an undefined slot's knob sits in the middle";

  LONG v = 77;
  c->put_param(CComBSTR("hue"), 50);  // names are exact as to case
  c->get_param(CComBSTR("hue"), &v);
  EXPECT_EQ(v, 77);  // untouched
  c->put_param(CComBSTR("Hue"), 999);
  c->get_param(CComBSTR("Hue"), &v);
  EXPECT_EQ(v, 180);
  c->put_param(CComBSTR("Contrast"), 40);  // defined slot range 0..0
  c->get_param(CComBSTR("Contrast"), &v);
  EXPECT_EQ(v, 0);
  c->DefParam(CComBSTR("Unknown"), CComBSTR("x"), 0, 10, 5);
  EXPECT_EQ(s.Count(), 4);

  // Script names resolve without regard to case; values travel by DISPID.
  CComVariant name("Hue"), value(static_cast<LONG>(-30)), got;
  ASSERT_EQ(pel::InvokeByName(c, "PUT_PARAM", DISPATCH_PROPERTYPUT, {&name, &value}, nullptr),
            S_OK);
  ASSERT_EQ(pel::InvokeByName(c, "PARAM", DISPATCH_PROPERTYGET, {&name}, &got), S_OK);
  EXPECT_EQ(got.lVal, -30);
  LPCSTR unknown[1] = {"Value"};
  DISPID id = 0;
  EXPECT_EQ(c->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST(ColourSlider, DragRaisesValueChangedAndSnapsBackFarFromTheGroove) {
  App();
  CComPtr<IVELCOLSET> c = NewControl();
  CComPtr<CSink> sink;
  sink.Attach(new CSink());
  DWORD events = 0, notify = 0;
  ASSERT_EQ(pel::AtlAdvise(c, static_cast<IDispatch*>(sink.Get()), DIID__IVELCOLSETEvents, &events),
            S_OK);
  ASSERT_EQ(
      pel::AtlAdvise(c, static_cast<IDispatch*>(sink.Get()), IID_IPropertyNotifySink, &notify),
      S_OK);
  c->DefParam(CComBSTR("Saturation"), CComBSTR("彩度"), 0, 100, 50);
  c->put_param(CComBSTR("Saturation"), 50);
  EXPECT_EQ(sink->valueChanged, 0);  // a put raises no ValueChanged
  EXPECT_GE(sink->changed, 2);
  EXPECT_EQ(sink->lastId, 1);

  QWidget parent;
  parent.resize(300, 64);
  CComPtr<IControlWindow> cw;
  ASSERT_EQ(c->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&cw)), S_OK);
  QWidget* window = nullptr;
  ASSERT_EQ(cw->CreateControlWindow(&parent, &window), S_OK);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  CColourSlider& s = *SliderOf(c);
  s.Layout(window->rect());
  const QRect knob = s.Slot(0).knob;
  const QPoint start = knob.center();

  // A drag 40 px to the right moves the value up.
  QTest::mousePress(window, Qt::LeftButton, {}, start);
  QTest::mouseMove(window, start + QPoint(40, 0));
  QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(40, 0));
  LONG v = 0;
  c->get_param(CComBSTR("Saturation"), &v);
  EXPECT_GT(v, 60);
  EXPECT_EQ(sink->valueChanged, 1);

  // Far below the groove the knob goes back; the release still reports.
  s.Layout(window->rect());
  const QPoint again = s.Slot(0).knob.center();
  QTest::mousePress(window, Qt::LeftButton, {}, again);
  QTest::mouseMove(window, again + QPoint(40, 0));
  QTest::mouseMove(window, again + QPoint(40, 60));
  QTest::mouseRelease(window, Qt::LeftButton, {}, again + QPoint(40, 60));
  LONG after = 0;
  c->get_param(CComBSTR("Saturation"), &after);
  EXPECT_NEAR(after, v, 1);
  EXPECT_EQ(sink->valueChanged, 2);

  // Greyed: knobs centred, presses ignored.
  c->put_greyout(1);
  s.Layout(window->rect());
  QTest::mousePress(window, Qt::LeftButton, {}, s.Slot(0).knob.center());
  EXPECT_FALSE(s.Dragging());
  QTest::mouseRelease(window, Qt::LeftButton, {}, s.Slot(0).knob.center());
  EXPECT_EQ(sink->valueChanged, 2);
  pel::AtlUnadvise(c, DIID__IVELCOLSETEvents, events);
  pel::AtlUnadvise(c, IID_IPropertyNotifySink, notify);
}

// The pages' uses of the control in one picture: the display page's three sliders, the
// input page's five, a simple quality slider and a greyed set.
TEST(ColourSlider, Picture) {
  App();
  QImage sheet(320, 320, QImage::Format_RGB32);
  sheet.fill(QColor(0xF0, 0xF0, 0xF0));
  QPainter painter(&sheet);
  auto place = [&](CComPtr<IVELCOLSET> c, int top, int h) {
    CColourSlider& s = *SliderOf(c);
    s.Draw(painter, QRect(10, top, 300, h));
  };
  CComPtr<IVELCOLSET> display = NewControl();
  display->DefParam(CComBSTR("Saturation"), CComBSTR("彩度"), 0, 10000, 5000);
  display->DefParam(CComBSTR("Brightness"), CComBSTR("明るさ"), 0, 10000, 750);
  display->DefParam(CComBSTR("Contrast"), CComBSTR("コントラスト"), 0, 10000, 5000);
  display->put_param(CComBSTR("Saturation"), 5000);
  display->put_param(CComBSTR("Brightness"), 750);
  display->put_param(CComBSTR("Contrast"), 8000);
  place(display, 4, 64);
  CComPtr<IVELCOLSET> input = NewControl();
  for (const char* n : {"Hue", "Saturation", "Brightness", "Contrast", "Sharpness"}) {
    input->DefParam(CComBSTR(n), CComBSTR(n), 0, 255, 128);
    input->put_param(CComBSTR(n), 128);
  }
  place(input, 76, 96);
  CComPtr<IVELCOLSET> quality = NewControl();
  quality->DefParam(CComBSTR("Saturation"), CComBSTR(""), 0, 100, 50);
  quality->ShowSimple();
  quality->put_param(CComBSTR("Saturation"), 70);
  place(quality, 180, 28);
  CComPtr<IVELCOLSET> greyed = NewControl();
  greyed->DefParam(CComBSTR("Hue"), CComBSTR("色相"), 0, 100, 50);
  greyed->put_param(CComBSTR("Hue"), 10);
  greyed->put_greyout(1);
  place(greyed, 216, 96);
  painter.end();
  const std::string out = std::string(PEL_BINARY_DIR) + "/options-sliders.png";
  ASSERT_TRUE(sheet.save(QString::fromStdString(out)));
  // The hue track runs through every colour; the greyed control holds no saturated pixel.
  CColourSlider& hue = *SliderOf(input);
  EXPECT_EQ(hue.Slot(3).ramp[0], HsvToRgb(180, 255, 255));
  bool colourful = false;
  for (int y = 216; y < 312; ++y)
    for (int x = 10; x < 310; ++x) {
      const QColor px = sheet.pixelColor(x, y);
      if (std::abs(px.red() - px.green()) > 60 || std::abs(px.green() - px.blue()) > 60)
        colourful = true;
    }
  EXPECT_FALSE(colourful);
}

TEST(ColourSlider, HsvSectors) {
  struct Row {
    int h, s, v;
    COLORREF rgb;
  } rows[] = {{0, 255, 255, 0x0000FF},   {120, 255, 255, 0x00FF00}, {240, 255, 255, 0xFF0000},
              {180, 255, 255, 0xFFFF00}, {0, 0, 200, 0xC8C8C8},     {60, 255, 255, 0x00FFFF}};
  for (const Row& r : rows) EXPECT_EQ(HsvToRgb(r.h, r.s, r.v), r.rgb) << r.h << "," << r.s;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
