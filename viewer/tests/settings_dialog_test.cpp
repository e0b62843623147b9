// The settings dialog between its two ends: the viewer's controller (over the test engines,
// on the device order of one simulated 1500TV that the configuration program's code set
// up) opens the settings library's module by COM in Qt WebEngine (offscreen). The recording
// page lists the tuner's device type and its presets; OK writes the registry and the viewer
// reloads what the dialog changed; closing without OK (the close box, or the viewer's
// ClosePreferences as a recording start does) writes nothing. Pictures of the recording and
// input pages go to screenshots/viewer_settings_*.png.
#include "fake_engines.h"
#include "interface/settings.h"
#include "viewer/app/controller.h"
#include "viewer/app/pref_host.h"
#include "viewer/tests/settings_machine.h"

namespace {

using namespace settings_e2e;
using prefdialog::Js;

// The viewer's controller for device 0 of the device order, over the test engines.
struct Viewer {
  Viewer() : controller(&engines) {
    SetAppController(&controller);
    EXPECT_EQ(controller.Initialize(0), S_OK);
  }
  ~Viewer() { SetAppController(nullptr); }
  CFakeEngines engines;
  CAppController controller;
};

// Every page loads without a script error with the viewer's host; the recording page
// (shown last) lists the tuner's type and presets; OK writes the registry and the viewer
// reloads what it reads.
TEST_F(SettingsDialog, EveryPageLoadsTheRecordingPageShowsTheTunersPresetsAndOkReachesTheViewer) {
  ASSERT_GE(titles_.size(), 2) << "the capture-parameter file gives the presets";
  Viewer v;
  std::string path;
  pel::Utf16ToUtf8(v.controller.GetDevicePath(), path);
  ASSERT_EQ(path, devicePath_);
  const size_t errorsBefore = PageErrors().size();
  bool sawPage = false;
  ShowWhile([&] { v.controller.ShowPreferences(nullptr); }, [&](QWebEnginePage* page, QWidget* window, bool& done) {
    EXPECT_TRUE(v.controller.PreferencesOpen());
    VisitEveryPage(page);
    if (::testing::Test::HasFatalFailure()) return;
    sawPage = true;
    const QVariantMap shown =
        Js(page, QStringLiteral("(function(){ var d = %1.document; var t = d.getElementById('devType'), "
                                "p = d.getElementById('preset');"
                                "return {types: Array.from(t.options).map(o => o.text).join('|'), type: t.value,"
                                " presets: Array.from(p.options).map(o => o.text).join('|'), preset: p.selectedIndex,"
                                " format: d.getElementById('format').value, size: d.getElementById('size').value}; })()")
                     .arg(kInner))
            .toMap();
    EXPECT_EQ(shown.value("types").toString(), QString::fromStdString(deviceType_));
    EXPECT_EQ(shown.value("type").toString(), QString::fromStdString(deviceType_)) << "the viewer's tuner's type";
    EXPECT_EQ(shown.value("presets").toString(), titles_.mid(0, 8).join('|'));
    EXPECT_EQ(shown.value("preset").toInt(), 0) << "the viewer's last recording quality";
    EXPECT_EQ(shown.value("format").toString().toStdString(),
              String(HKEY_LOCAL_MACHINE, PresetKey(0), "FormatType"));
    EXPECT_EQ(shown.value("size").toString().toStdString(),
              String(HKEY_LOCAL_MACHINE, PresetKey(0), "CaptureSize"));
    Shoot(window, "viewer_settings_recording.png");
    // Preset 1 chosen, and the picture kept while it records (the box clicked).
    ASSERT_EQ(Dword(HKEY_LOCAL_MACHINE, PresetKey(1), "DisableDisplay"), 1u);
    EXPECT_EQ(Act(page, QStringLiteral("var w = %1; var d = w.document; d.getElementById('preset').selectedIndex = 1;"
                                       "await w.loadPreset(1);").arg(kInner)),
              QString());
    ASSERT_TRUE(Js(page, QStringLiteral("%1.document.getElementById('noDisplay').checked").arg(kInner)).toBool());
    Js(page, QStringLiteral("%1.document.getElementById('noDisplay').click()").arg(kInner));
    EXPECT_TRUE(QTest::qWaitFor([&] {
      Act(page, QStringLiteral("window.__shown = await %1.recPreset.get('longProp', 'DisableDisplay');").arg(kInner));
      return Js(page, "window.__shown").toInt() == 0;
    }, 20000));
    v.engines.log.calls.clear();
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_TRUE(sawPage);
  const std::vector<std::string> errors = PageErrors();
  EXPECT_EQ(errors.size(), errorsBefore) << (errors.empty() ? std::string() : errors.back());
  EXPECT_FALSE(v.controller.PreferencesOpen());
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, pel::viewer::kPrefMutexName), nullptr);
  EXPECT_EQ(Dword(HKEY_CURRENT_USER, kProduct + "\\General", "LastRecQuality"), 1u);
  EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, PresetKey(1), "DisableDisplay"), 0u);
  EXPECT_EQ(Dword(HKEY_CURRENT_USER, std::string(kSettingKey), "last page"), 4u);
  // Save restarted the live picture through the host, then the viewer reloaded the recording
  // quality, the trick-play and the renderer settings.
  EXPECT_EQ(v.engines.log.calls,
            (std::vector<std::string>{"StopGraph", "StartPreview single", "ApplyVideoQuality", "LoadTrickPlaySettings",
                                      "ReloadRendererSettings"}));
}

// Closing without OK, by the close box or by the viewer's ClosePreferences (a second
// settings object's CloseDialog, as a recording start does): the input page's live picture
// reached the recorder, and the registry is as it was.
TEST_F(SettingsDialog, ClosingWithoutOkWritesNothing) {
  struct Case {
    const char* how;
    bool closeFromViewer;
  };
  for (const Case& c : {Case{"close box", false}, Case{"ClosePreferences", true}}) {
    SCOPED_TRACE(c.how);
    Viewer v;
    const RegDump before = DumpProduct();
    ASSERT_FALSE(before.empty());
    bool sawPage = false;
    ShowWhile([&] { v.controller.ShowPreferences(nullptr); }, [&](QWebEnginePage* page, QWidget* window, bool& done) {
      ASSERT_TRUE(ShowPage(page, "b6", "/pref4-veru.html", kInputFilled));
      sawPage = true;
      if (!c.closeFromViewer) Shoot(window, "viewer_settings_input.png");
      // The user drags the saturation knob (the first of two columns of 32-pixel rows on the
      // 300 x 96 control) to the right and lets go.
      QWidget* control = HostedControl(window, QSize(300, 96));
      ASSERT_NE(control, nullptr);
      v.engines.log.calls.clear();
      const QString values = QStringLiteral("var w = %1; var v = [];"
                                            "for (const n of ['Hue', 'Saturation', 'Brightness', 'Contrast', 'Sharpness'])"
                                            " v.push(await w.slider.param(n)); window.__values = v.join(' ');").arg(kInner);
      ASSERT_EQ(Act(page, values), QString());
      const QString start = Js(page, "window.__values").toString();
      const int w = 300 / 2 - 28 - 4;
      const QPoint knob(w / 2, 16 + 6);
      QTest::mousePress(control, Qt::LeftButton, {}, knob);
      QTest::mouseMove(control, knob + QPoint(30, 0));
      QTest::mouseRelease(control, Qt::LeftButton, {}, knob + QPoint(30, 0));
      ASSERT_EQ(Act(page, values), QString());
      const QString moved = Js(page, "window.__values").toString();
      EXPECT_NE(moved, start) << "the drag moved the saturation";
      const std::string expected = "SetVideoQuality " + moved.toStdString();
      EXPECT_TRUE(QTest::qWaitFor([&] { return v.engines.log.Has(expected); }, 20000))
          << "the picture reaches the live device through the viewer's callback: " << expected;
      // The recording page chosen too: its load stores the same last quality again.
      ASSERT_TRUE(ShowPage(page, "b4", "/pref2-veru.html", kRecordingFilled));
      if (c.closeFromViewer) {
        v.controller.ClosePreferences(nullptr);
        done = true;
      }
    });
    EXPECT_TRUE(sawPage);
    EXPECT_FALSE(v.controller.PreferencesOpen());
    EXPECT_EQ(DumpProduct(), before);
    EXPECT_FALSE(v.engines.log.Has("StopGraph")) << "no Save, so no restart";
    EXPECT_TRUE(v.engines.log.Has("ApplyVideoQuality")) << "the viewer takes up the picture the registry kept";
  }
}

}  // namespace

SETTINGS_E2E_TEST_MAIN()
