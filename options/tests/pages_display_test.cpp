// The display settings page in the browser engine: the renderer values each control writes
// into Setting\Renderer of the user tree, the viewer's defaults, the display settings behind
// the picture slider (the OSD setting is never the one selected), the live picture
// adjustment, and the overlay, aspect and multi-view rules. A picture of the page goes to
// screenshots/options_page_display.png.
#include "options/tests/pages_fixture.h"

namespace {

using pagetest::CPageUnderTest;

// The viewer's side of the page: the default values it answers when the tree has none. Table keys
// and member names are in lower case because the lookups lower the name first; a key with a
// capital would never be found. Unknown names throw E_INVALIDARG. An aspect ratio packs width and
// height into two bytes, so 0x0403 is 4:3. SetVRMangerPrcAmp does nothing here, as the fixture
// records the call before running it.
const QString kServices = QStringLiteral(R"JS(
  var render = { 'use deinterlace': -1, 'use hardware overlay': -1, 'deinterlace mode': 1,
                 'use software ip conversion': 0, 'aspect ratio mode': 1, 'aspect ratio': 0x0403 };
  var display = { display01: { saturation: 10000, brightness: 750, contrast: 10000 },
                  display02: { saturation: 9000, brightness: 800, contrast: 11000 },
                  displayosd: { saturation: 8000, brightness: 700, contrast: 12000 } };
  function invalid() { var e = new Error('E_INVALIDARG'); e.hr = 0x80070057; throw e; }
  __fake.services.getdefaultrenderdword = { kind: 'method', fn: function (n) {
    var v = render[n.toLowerCase()]; if (v === undefined) invalid(); return v; } };
  __fake.services.getdefaultrenderstring = { kind: 'method', fn: function (n) {
    if (n.toLowerCase() !== 'displaysetting') invalid(); return 'Display01'; } };
  __fake.services.getdefaultrenderdisplaydword = { kind: 'method', fn: function (d, n) {
    var t = display[d.toLowerCase()]; if (!t || t[n.toLowerCase()] === undefined) invalid();
    return t[n.toLowerCase()]; } };
  __fake.services.setvrmangerprcamp = { kind: 'method', fn: function () {} };
)JS");

// Builds the setup script from the services and both trees. Setting is assigned before
// Setting.Renderer, since the other order would throw the renderer values away. The arg() calls
// bind to the literal alone, so kServices is not searched for place markers. The arguments fill in
// one after another, so a %2 or %3 inside renderer would be replaced too. A viewMode other than 0
// stands for multi-view.
QString Tables(const QString& renderer, int viewMode = 0, const QString& setting = QStringLiteral("{}")) {
  return kServices + QStringLiteral(
                         "__fake.trees.HKCU.Setting = %3; __fake.trees.HKCU.Setting.Renderer = %1;"
                         "__fake.trees.HKLM.Setting = {ViewMode: %2};")
                         .arg(renderer)
                         .arg(viewMode)
                         .arg(setting);
}

// The stored renderer values of a page with the overlay on and deinterlacing at 30 frames.
const QString kRenderer = QStringLiteral(
    "{'use hardware overlay': -1, 'use deinterlace': -1, 'deinterlace mode': 3, 'DisplaySetting': 'Display02',"
    " Display02: {saturation: 5000, brightness: 500}}");

// The stored values mix with the defaults one by one: Display02 has its own saturation and
// brightness but takes its contrast from the viewer. VMRPinP belongs to Setting itself, so it goes
// in through the third argument and not with the renderer values.
TEST(DisplayPage, ShowsStoredValuesWithTheViewerDefaults) {
  CPageUnderTest page(QStringLiteral("pref1-veru.html"), Tables(kRenderer, 0, QStringLiteral("{VMRPinP: 1}")));
  ASSERT_TRUE(page.Loaded());
  // The parentheses make this an object expression; a script that starts with a bare brace would
  // be parsed as a block.
  const QVariantMap shown = page.Js(QStringLiteral(
      "({nodeint: nodeint.checked, overlay: overlay.checked, fps60: fps60.checked, fps30: fps30.checked,"
      " swip: swip.checked, vmr: vmr.checked, letterbox: letterbox.checked, ratio43: ratio43.checked,"
      " display: display.selectedIndex, sat: slider.param('Saturation'), bri: slider.param('Brightness'),"
      " con: slider.param('Contrast'), grey: slider.greyout})")).toMap();
  EXPECT_FALSE(shown.value("nodeint").toBool());  // "use deinterlace" -1: deinterlacing is on
  EXPECT_TRUE(shown.value("overlay").toBool());
  // Mode 3 is stored, which is the 30 frames choice. The viewer's default is 1, the value fps60
  // writes, so a page that ignored the tree would fail here.
  EXPECT_FALSE(shown.value("fps60").toBool());
  EXPECT_TRUE(shown.value("fps30").toBool());
  EXPECT_FALSE(shown.value("swip").toBool());
  EXPECT_TRUE(shown.value("vmr").toBool());
  EXPECT_TRUE(shown.value("letterbox").toBool());  // viewer default 1
  // Nothing is stored for the ratio; this is the default 0x0403.
  EXPECT_TRUE(shown.value("ratio43").toBool());
  // The list runs Display01, Display02, OSD, counted from 0.
  EXPECT_EQ(shown.value("display").toInt(), 1);
  EXPECT_EQ(shown.value("sat").toInt(), 5000);
  EXPECT_EQ(shown.value("bri").toInt(), 500);
  EXPECT_EQ(shown.value("con").toInt(), 11000);  // Display02 has no contrast: the viewer's default
  EXPECT_EQ(shown.value("grey").toInt(), 0);
  // Showing the page must store nothing, not even the defaults it filled in.
  EXPECT_TRUE(page.Writes().isEmpty());
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  page.Shoot(QStringLiteral("options_page_display.png"));
}

// Each click has to give exactly one write, with the right node, name and value. The starting
// state decides what a click means: the overlay is stored as on, so its click writes 0, while swip
// and vmr start unticked and are switched on, one stored as -1 and the other as 1. The last case
// packs 16:9 as 0x1009.
TEST(DisplayPage, EachControlWritesItsValue) {
  struct Case {
    const char* action;
    const char* node;
    const char* name;
    QVariant value;
  };
  const Case cases[] = {
      {"nodeint.click()", "HKCU\\Setting\\Renderer", "use deinterlace", 0},  // ticked: no deinterlacing
      {"overlay.click()", "HKCU\\Setting\\Renderer", "use hardware overlay", 0},
      {"fps60.click()", "HKCU\\Setting\\Renderer", "deinterlace mode", 1},
      {"swip.click()", "HKCU\\Setting\\Renderer", "use software IP conversion", -1},
      {"vmr.click()", "HKCU\\Setting", "VMRPinP", 1},
      {"zoom.click()", "HKCU\\Setting\\Renderer", "aspect ratio mode", 2},
      {"stretch.click()", "HKCU\\Setting\\Renderer", "aspect ratio mode", 0},
      {"ratio169.click()", "HKCU\\Setting\\Renderer", "aspect ratio", 0x1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A fresh page for each case, so that no click starts from the state an earlier one left.
    CPageUnderTest page(QStringLiteral("pref1-veru.html"), Tables(kRenderer));
    ASSERT_TRUE(page.Loaded());
    page.Act(QString::fromUtf8(c.action));
    const QJsonArray writes = page.Writes();
    // An ASSERT, because the next check reads element 0. It also catches a control that writes a
    // second value along with its own.
    ASSERT_EQ(writes.size(), 1) << QJsonDocument(writes).toJson().toStdString();
    EXPECT_EQ(writes.at(0).toArray(),
              (QJsonArray{QString::fromUtf8(c.node), QString::fromUtf8(c.name), QJsonValue::fromVariant(c.value)}));
  }
}

TEST(DisplayPage, OverlayAndAspectRules) {
  CPageUnderTest page(QStringLiteral("pref1-veru.html"), Tables(kRenderer));
  ASSERT_TRUE(page.Loaded());
  // One digit for each control in the order listed, 1 for disabled: three for deinterlacing, three
  // for the picture adjustment, two for the ratio. Number turns the flags into digits; greyout
  // already is a number.
  const QString state = QStringLiteral(
      "[fps60.disabled, fps30.disabled, swip.disabled, display.disabled, reset.disabled, slider.greyout,"
      " ratio43.disabled, ratio169.disabled].map(Number).join('')");
  EXPECT_EQ(page.Js(state).toString(), QStringLiteral("00000000"));
  page.Act(QStringLiteral("nodeint.click()"));  // no deinterlacing: the frame choices go
  EXPECT_EQ(page.Js(state).toString(), QStringLiteral("11100000"));
  // The state carries over on the same page, so the first click turns deinterlacing on again. The
  // leading 111 that remains is therefore the work of the overlay alone.
  page.Act(QStringLiteral("nodeint.click(); overlay.click()"));  // no overlay: the picture adjustment goes too
  EXPECT_EQ(page.Js(state).toString(), QStringLiteral("11111100"));
  // The overlay comes back first, which leaves the two ratio choices as the only ones stretching
  // takes away.
  page.Act(QStringLiteral("overlay.click(); stretch.click()"));
  EXPECT_EQ(page.Js(state).toString(), QStringLiteral("00000011"));
}

TEST(DisplayPage, MultiViewModeDisablesEveryControl) {
  CPageUnderTest page(QStringLiteral("pref1-veru.html"), Tables(kRenderer, 1));
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(page.Js(QStringLiteral(
                "Array.from(document.querySelectorAll('input, select, button')).filter(function(c){return !c.disabled;}).length"))
                .toInt(),
            0);
  // The slider is not an input, select or button, so the count above does not cover it.
  EXPECT_EQ(page.Js(QStringLiteral("slider.greyout")).toInt(), 1);
}

// The slider and the display-setting list: what reaches which node and the viewer.
TEST(DisplayPage, SliderAndDisplaySettings) {
  struct Case {
    const char* stored;  // DisplaySetting in the tree
    // Runs as the body of an async function, so it may return a promise to be waited for.
    // Assigning selectedIndex raises no event, which is why one case calls displayChanged itself.
    const char* action;
    const char* expected;  // the writes, as JSON
    const char* viewer;    // the SetVRMangerPrcAmp arguments, as JSON
  };
  const Case cases[] = {
      // Moving the slider on 設定２ writes its node and makes it the selected display setting.
      {"Display02", "slider.setParam('Saturation', 6000); velColSet.dispatchEvent(new Event('ValueChanged'))",
       R"([["HKCU\\Setting\\Renderer\\Display02","saturation",6000],["HKCU\\Setting\\Renderer\\Display02","brightness",500],)"
       R"(["HKCU\\Setting\\Renderer\\Display02","contrast",11000],["HKCU\\Setting\\Renderer","saturation",6000],)"
       R"(["HKCU\\Setting\\Renderer","brightness",500],["HKCU\\Setting\\Renderer","contrast",11000],)"
       R"(["HKCU\\Setting\\Renderer","DisplaySetting","Display02"],["HKCU\\Setting\\Renderer","use color control",1]])",
       "[0,6000,500,11000]"},
      // On OSD only its own node changes; DisplaySetting stays.
      {"DisplayOSD", "slider.setParam('Contrast', 100); velColSet.dispatchEvent(new Event('ValueChanged'))",
       R"([["HKCU\\Setting\\Renderer\\DisplayOSD","saturation",8000],["HKCU\\Setting\\Renderer\\DisplayOSD","brightness",700],)"
       R"(["HKCU\\Setting\\Renderer\\DisplayOSD","contrast",100]])",
       "[0,8000,700,100]"},
      // Switching from 設定２ to OSD selects the setting the page started with.
      {"Display02", "display.selectedIndex = 2; return displayChanged()",
       R"([["HKCU\\Setting\\Renderer","saturation",5000],["HKCU\\Setting\\Renderer","brightness",500],)"
       R"(["HKCU\\Setting\\Renderer","contrast",11000],["HKCU\\Setting\\Renderer","DisplaySetting","Display02"],)"
       R"(["HKCU\\Setting\\Renderer","use color control",1]])",
       "[0,8000,700,12000]"},
      // 標準に戻す puts the viewer's defaults of 設定１ back.
      {"Display01", "reset.click()",
       R"([["HKCU\\Setting\\Renderer\\Display01","saturation",10000],["HKCU\\Setting\\Renderer\\Display01","brightness",750],)"
       R"(["HKCU\\Setting\\Renderer\\Display01","contrast",10000],["HKCU\\Setting\\Renderer","saturation",10000],)"
       R"(["HKCU\\Setting\\Renderer","brightness",750],["HKCU\\Setting\\Renderer","contrast",10000],)"
       R"(["HKCU\\Setting\\Renderer","DisplaySetting","Display01"],["HKCU\\Setting\\Renderer","use color control",1]])",
       "[0,10000,750,10000]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Display01 holds 1, 2, 3, far from the viewer's defaults, so the reset case can tell the two
    // apart. There is no DisplayOSD node: the OSD cases start from the defaults 8000, 700, 12000,
    // and changing the contrast to 100 gives 8000, 700, 100.
    const QString renderer = QStringLiteral(
                                 "{'use hardware overlay': -1, DisplaySetting: '%1', Display02: {saturation: 5000, "
                                 "brightness: 500}, Display01: {saturation: 1, brightness: 2, contrast: 3}}")
                                 .arg(QString::fromUtf8(c.stored));
    CPageUnderTest page(QStringLiteral("pref1-veru.html"), Tables(renderer));
    ASSERT_TRUE(page.Loaded());
    page.Act(QString::fromUtf8(c.action));
    // The arrays must agree in order as well as content: the setting's own node first, then the
    // copy in Renderer, then the selection.
    EXPECT_EQ(page.Writes(), QJsonDocument::fromJson(c.expected).array());
    // Calls made while the page loaded are in this list too, so the loop keeps the last
    // SetVRMangerPrcAmp, the one that tells what the viewer was left with.
    const QJsonArray calls = page.Calls();
    QJsonArray last;
    for (const QJsonValue& v : calls)
      if (v.toArray().at(0).toString() == QStringLiteral("SetVRMangerPrcAmp")) last = v.toArray();
    ASSERT_FALSE(last.isEmpty());
    // The first element is the member name; the arguments remain.
    last.removeFirst();
    EXPECT_EQ(last, QJsonDocument::fromJson(c.viewer).array());
    EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  }
}

TEST(DisplayPage, AnOddDisplaySettingShowsOsdAndLoadsItsOwnNode) {
  CPageUnderTest page(QStringLiteral("pref1-veru.html"),
                      Tables(QStringLiteral(
                          "{DisplaySetting: 'Display07', Display07: {saturation: 1234, brightness: 1, contrast: 2}}")));
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(page.Js(QStringLiteral("display.selectedIndex")).toInt(), 2);
  EXPECT_EQ(page.Js(QStringLiteral("slider.param('Saturation')")).toInt(), 1234);
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
}

// A real drag of the brightness knob: the slider raises ValueChanged when let go and the
// page stores what the knob's place gives.
TEST(DisplayPage, DraggingTheKnobStoresTheValue) {
  CPageUnderTest page(QStringLiteral("pref1-veru.html"), Tables(kRenderer));
  ASSERT_TRUE(page.Loaded());
  // The knob's place is relative to the control while mouse events use window coordinates, hence
  // the added rectangle. The grip is 4 pixels inside the knob's left edge at half its height. Move
  // and release go to the window, not to the control, and end 40 pixels to the right.
  page.Act(QStringLiteral(R"JS(
    var l = slider.layout()[1], r = velColSet.getBoundingClientRect();
    var x = r.left + l.knob.left + 4, y = r.top + (l.knob.top + l.knob.bottom) / 2;
    function at(type, dx) { return new MouseEvent(type, {clientX: x + dx, clientY: y, bubbles: true}); }
    velColSet.dispatchEvent(at('mousedown', 0));
    window.dispatchEvent(at('mousemove', 40));
    window.dispatchEvent(at('mouseup', 40));)JS"));
  const int stored = page.Written(QStringLiteral("HKCU\\Setting\\Renderer\\Display02"), QStringLiteral("brightness")).toInt();
  // Only the direction is checked against the old 500, so the test does not depend on the slider's
  // width. A missing write reads as 0 and fails here.
  EXPECT_GT(stored, 500);
  EXPECT_EQ(stored, page.Js(QStringLiteral("slider.param('Brightness')")).toInt());
}

// Where the dialog host lays the library's own slider control over the page, the page
// drives that control through the bridge and hears its ValueChanged event (DISPID 1).
TEST(DisplayPage, DrivesTheHostedControl) {
  const QString hosted = QStringLiteral(R"JS(
    __fake.control = [];
    __fake.events = {};
    pelorin.control = function (element) {
      var values = {}, where = element.dataset.clsid;
      return Promise.resolve({
        call: function (m) { __fake.control.push([m].concat(Array.prototype.slice.call(arguments, 1))); },
        get: function (m, n) { return values[n]; },
        put: function (m, n, v) { __fake.control.push(['put ' + m].concat(Array.prototype.slice.call(arguments, 1)));
                                  if (m === 'param') values[n] = v; },
        clsid: where
      });
    };
    pelorin.onEvent = function (object, dispid, fn) { __fake.events[dispid] = fn; };
  )JS");
  CPageUnderTest page(QStringLiteral("pref1-veru.html"), Tables(kRenderer) + hosted);
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  // The order matters: the parameters are defined with caption, minimum, maximum and default
  // before values are put. The defaults are those of Display01 (10000, 750, 10000) although
  // Display02 is selected, whose values 5000, 500 and 11000 follow.
  EXPECT_EQ(page.Json(QStringLiteral("__fake.control")),
            QJsonDocument::fromJson(R"([["DefParam","Saturation","色の濃さ",0,20000,10000],)"
                                    R"(["DefParam","Brightness","明るさ",0,10000,750],)"
                                    R"(["DefParam","Contrast","コントラスト",0,20000,10000],)"
                                    R"(["put param","Saturation",5000],["put param","Brightness",500],)"
                                    R"(["put param","Contrast",11000],["put greyout",0]])")
                .array());
  EXPECT_EQ(page.Js(QStringLiteral("velColSet.querySelector('canvas') === null")).toBool(), true) << "nothing drawn";
  // Forget the writes so far, so that those found below come from the event. The control keeps its
  // values.
  page.ClearRecords();
  // Returning the handler's result lets Act wait for its writes if it is a promise.
  page.Act(QStringLiteral("return __fake.events[1]()"));
  // The event carries no values; the page has to ask the control, which still holds the 5000 put
  // at the start.
  EXPECT_EQ(page.Written(QStringLiteral("HKCU\\Setting\\Renderer\\Display02"), QStringLiteral("saturation")).toInt(), 5000);
  EXPECT_EQ(page.Written(QStringLiteral("HKCU\\Setting\\Renderer"), QStringLiteral("DisplaySetting")).toString(),
            QStringLiteral("Display02"));
}

}  // namespace

PAGES_TEST_MAIN()
