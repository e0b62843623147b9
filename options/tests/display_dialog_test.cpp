// The display page in the real settings dialog: the library's picture-parameter slider laid
// over the page by the dialog host, its knob telling the page (which stores the display
// setting and adjusts the running viewer's picture through the settings object), the OSD
// setting never becoming the selected one, and the overlay rule greying the real control.
// A picture of the page with its slider goes to screenshots/options_display_page.png.
#include "fake_pref_host.h"
#include "platform/win/product_registry.h"
#include "pref_dialog_fixture.h"

#include <QMouseEvent>

#include <algorithm>

namespace {

using namespace prefdialog;


// The value of a promise the page's script gives.
QVariant Await(QWebEnginePage* page, const QString& expression) {
  Js(page, "window.__done = false; Promise.resolve(" + expression +
               ").then(function (v) { window.__value = v; window.__done = true; },"
               " function (e) { window.__value = 'error ' + e.message; window.__done = true; })");
  if (!QTest::qWaitFor([&] { return Js(page, "window.__done === true").toBool(); }, 20000)) return {};
  return Js(page, "window.__value");
}

// The slider's window laid over the page.
QWidget* SliderWindow(QWidget* dialog) {
  for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->inherits("QWebEngineView") || !child->isVisible()) continue;
    const auto inner = child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (!inner.isEmpty()) return inner.first();
  }
  return nullptr;
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST_F(PrefDialog, TheDisplayPageWithItsSlider) {
  SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 1);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "use hardware overlay", 0xFFFFFFFFu);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "use deinterlace", 0xFFFFFFFFu);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "deinterlace mode", 3);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "aspect ratio mode", 0);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "aspect ratio", 0x1009);
  SetRegString(HKEY_CURRENT_USER, pel::reg::kRendererKey, "DisplaySetting", "Display02");
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kRendererKey, "Display02"), "saturation", 12000);
  SetRegDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kRendererKey, "Display02"), "brightness", 500);
  CComPtr<IPELPref> pref = NewPref();
  auto* host = new CFakeHost(kTuner);
  host->renderDefaults = {{"use software IP conversion", 0}};
  host->displayDefaults = {{"Display02/contrast", 10000}, {"DisplayOSD/saturation", 9000},
                           {"DisplayOSD/brightness", 600}, {"DisplayOSD/contrast", 11000}};
  ASSERT_EQ(pref->SetInterface(static_cast<IPrefHost*>(host)), S_OK);
  auto el = [](const char* id) { return kGeneral + ".document.getElementById('" + id + "')"; };
  long saturation = 0;
  auto flag = [&](QWebEnginePage* page, const QString& expression) {
    return Js(page, "String(" + expression + ")").toString();
  };
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWidget* dialog = nullptr;
    QWebEnginePage* page = OpenDialogPage(&dialog);
    ASSERT_NE(page, nullptr);
    const QString values = kGeneral + ".Promise.all(" + kGeneral + ".kNames.map(n => " + kGeneral +
                           ".slider.param(n))).then(v => v.join(','))";
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return Js(page, "!!(" + kGeneral + ".slider && " + kGeneral + ".slider.control)").toBool() &&
             Await(page, values).toString() == "12000,500,10000";
    }, 20000));
    const struct {
      QString expression, shown;
    } shown[] = {
        {el("nodeint") + ".checked", "false"},  {el("overlay") + ".checked", "true"},
        {el("fps30") + ".checked", "true"},     {el("fps60") + ".checked", "false"},
        {el("fps60") + ".disabled", "false"},   {el("swip") + ".checked", "false"},
        {el("vmr") + ".checked", "false"},  {el("stretch") + ".checked", "true"},
        {el("ratio169") + ".checked", "true"},   {el("ratio169") + ".disabled", "true"},
        {el("ratio43") + ".disabled", "true"}, {el("display") + ".selectedIndex", "1"},
    };
    for (const auto& r : shown) EXPECT_EQ(flag(page, r.expression), r.shown) << r.expression.toStdString();
    QWidget* slider = SliderWindow(dialog);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->size(), QSize(300, 64));
    QTest::qWait(300);
    QDir().mkpath(PEL_BINARY_DIR "/screenshots");
    EXPECT_TRUE(dialog->grab().save(PEL_BINARY_DIR "/screenshots/options_display_page.png"));

    // Letting go of a knob (the value becomes the knob's place): the page stores the
    // display setting and adjusts the viewer with the slider's values.
    host->calls.clear();
    auto adjusted = [&] {
      return std::any_of(host->calls.begin(), host->calls.end(),
                         [](const std::string& c) { return c.rfind("SetProcAmp 0 ", 0) == 0; });
    };
    for (int y = 4; y < 32 && !adjusted(); y += 3) {
      for (int x = 2; x < 150 && !adjusted(); x += 4) {
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x, y));
        (void)QTest::qWaitFor(adjusted, 30);
      }
    }
    ASSERT_TRUE(QTest::qWaitFor(adjusted, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return Await(page, kGeneral + ".renderer.get('longProp', 'use color control')").toInt() == 1;
    }, 20000));
    const QStringList shownValues = Await(page, values).toString().split(',');
    ASSERT_EQ(shownValues.size(), 3);
    saturation = shownValues[0].toLong();
    EXPECT_EQ(shownValues[1], "500");
    EXPECT_EQ(shownValues[2], "10000");
    EXPECT_NEAR(saturation, 12000, 200);
    EXPECT_TRUE(Has(host->calls, "SetProcAmp 0 " + shownValues.join(' ').toStdString()));
    EXPECT_EQ(Await(page, kGeneral + ".renderer.get('longProp', 'saturation')").toInt(), saturation);

    // The OSD setting is shown but never selected: the first display setting stays.
    host->calls.clear();
    Js(page, el("display") + ".selectedIndex = 2; " + el("display") + ".dispatchEvent(new Event('change'))");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Has(host->calls, "SetProcAmp 0 9000 600 11000"); }, 20000));
    EXPECT_EQ(Await(page, kGeneral + ".renderer.get('strProp', 'DisplaySetting')").toString(), "Display02");
    EXPECT_EQ(Await(page, kGeneral + ".renderer.get('longProp', 'saturation')").toInt(), saturation);

    // Without the overlay the frame rates, the display list and the slider are off.
    Js(page, el("overlay") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return flag(page, el("display") + ".disabled") == "true"; }, 20000));
    EXPECT_EQ(flag(page, el("fps30") + ".disabled"), "true");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Await(page, kGeneral + ".slider.control.get('greyout')").toInt() == 1; }, 20000));
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "use hardware overlay", v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, pel::reg::kRendererKey, "use color control", v));
  EXPECT_EQ(v, 1u);
  const struct {
    const char* name;
    DWORD value;
  } stored[] = {{"saturation", static_cast<DWORD>(saturation)}, {"brightness", 500}, {"contrast", 10000}};
  for (const auto& r : stored) {
    EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, pel::reg::Subkey(pel::reg::kRendererKey, "Display02"), r.name, v)) << r.name;
    EXPECT_EQ(v, r.value) << r.name;
  }
  host->Release();
}

}  // namespace

PREF_DIALOG_TEST_MAIN()
