// The settings pages in the dialog. The general page: the viewer's defaults shown, every
// control stored in the user tree and saved with OK, the single-window settings left alone
// in multi-view mode, and the close box cancelling (a picture of it goes to
// screenshots/options_general_page.png). The still-picture page: its lists and the folder
// chosen in the folder dialog, in the machine tree.
#include "fake_pref_host.h"
#include "pref_dialog_fixture.h"

#include <QFileDialog>

namespace {

using namespace prefdialog;

TEST_F(PrefDialog, TheCloseBoxCancelsAndTheButtonsShowTheMouse) {
  SetRegDword(HKEY_LOCAL_MACHINE, kSetting, "ViewMode", 1);
  CComPtr<IPELPref> pref = NewPref();
  auto* host = new CFakeHost(kTuner);
  ASSERT_EQ(pref->SetInterface(static_cast<IPrefHost*>(host)), S_OK);
  host->Release();
  const HRESULT hr = ShowWhile(pref, [&](bool&) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    // In multi-view mode the general page leaves the single window's settings alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Js(page, kGeneral + ".pageReady === true").toBool(); }, 20000));
    EXPECT_EQ(Js(page, "['osd', 'topmost', 'pip', 'autohide', 'mute', 'sleep'].map(id => " + kGeneral +
                           ".document.getElementById(id).disabled).join(',')")
                  .toString(),
              "true,true,true,true,false,false");
    const QString over = "Array.from(frames.navi.document.querySelectorAll('.nav.over')).map(b => b.id).join(',')";
    Js(page, "frames.navi.document.getElementById('b2').dispatchEvent(new MouseEvent('mouseover'))");
    EXPECT_EQ(Js(page, over).toString(), "b2");
    // The button of the page shown stays selected under the mouse.
    Js(page, "frames.navi.document.getElementById('b0').dispatchEvent(new MouseEvent('mouseover'))");
    EXPECT_EQ(Js(page, over).toString(), "b2");
    EXPECT_EQ(SelectedButtons(page), "b0");
    Js(page, "frames.navi.document.getElementById('b2').dispatchEvent(new MouseEvent('mouseout'))");
    EXPECT_EQ(Js(page, over).toString(), "");
    SetRegDword(HKEY_LOCAL_MACHINE, kVideo, "Brightness", 1);
    // Leaving without done: the close box ends the dialog.
  });
  EXPECT_EQ(hr, S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kVideo, "Brightness", v));
  EXPECT_EQ(v, 750u);
}

TEST_F(PrefDialog, TheGeneralPageShowsTheViewerDefaultsAndStoresEachControl) {
  const std::string skins = pel::testkit::RootPath("install/skins");
  QDir().mkpath(QString::fromStdString(skins));
  for (const char* f : {"Blue.dll", "Red.dll"}) pel::testkit::WriteFile(skins + "/" + f, "x");
  SetRegDword(HKEY_CURRENT_USER, kSetting, "SkipOnce", 45000);
  CComPtr<IPELPref> pref = NewPref();
  auto* host = new CFakeHost(kTuner);
  host->skinPath = skins + "/Red.dll";
  host->settingDefaults = {{"use OSD", -1},         {"auto hide control", 0}, {"force topmost", -1},
                           {"mute when minimized", 0}, {"enable sleep timer", 0}, {"sleep timer", 60},
                           {"pip pos", 2},          {"SkipOnce", 30000}};
  ASSERT_EQ(pref->SetInterface(static_cast<IPrefHost*>(host)), S_OK);
  host->Release();
  auto el = [](const char* id) { return kGeneral + ".document.getElementById('" + id + "')"; };
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Js(page, kGeneral + ".pageReady === true").toBool(); }, 20000));
    const struct {
      QString expression;
      QString shown;
    } shown[] = {
        {el("osd") + ".checked", "true"},
        {el("autohide") + ".checked", "false"},
        {el("topmost") + ".checked", "true"},
        {el("mute") + ".checked", "false"},
        {el("sleep") + ".checked", "false"},
        {el("minutes") + ".value", "60"},
        {el("minutes") + ".disabled", "true"},
        {el("minutesLine") + ".style.color", "rgb(176, 176, 176)"},
        // 45 seconds is none of the four intervals.
        {"['skip15','skip30','skip60','skip120'].filter(id => " + kGeneral +
             ".document.getElementById(id).checked).join(',')",
         ""},
        {el("pip") + ".selectedIndex", "2"},
        {"Array.from(" + el("skin") + ".options).map(o => o.text).join(',')", "Blue,Red"},
        {el("skin") + ".value", "Red"},
    };
    for (const auto& r : shown) EXPECT_EQ(Js(page, "String(" + r.expression + ")").toString(), r.shown) << r.expression.toStdString();

    QTest::qWait(300);
    QDir().mkpath(PEL_BINARY_DIR "/screenshots");
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == kTitle) {
        EXPECT_TRUE(w->grab().save(PEL_BINARY_DIR "/screenshots/options_general_page.png"));
      }
    }
    Js(page, el("sleep") + ".click()");
    EXPECT_EQ(Js(page, "String(" + el("minutes") + ".disabled)").toString(), "false");
    EXPECT_EQ(Js(page, el("minutesLine") + ".style.color").toString(), "rgb(0, 0, 0)");
    // The minutes take a whole number above 0 only; anything else shows the value again.
    for (const char* typed : {"abc", "0", "-5", "25"}) {
      Js(page, QString("window.__shown = null; ") + el("minutes") + ".value = '" + typed + "'; " + el("minutes") +
                   ".dispatchEvent(new Event('change'))");
      const QString want = QString(typed) == "25" ? "25" : "60";
      EXPECT_TRUE(QTest::qWaitFor([&] { return Js(page, el("minutes") + ".value").toString() == want; }, 20000))
          << typed;
    }
    Js(page, el("skip30") + ".click()");
    Js(page, el("osd") + ".click()");
    Js(page, el("pip") + ".selectedIndex = 1; " + el("pip") + ".dispatchEvent(new Event('change'))");
    Js(page, el("skin") + ".value = 'Blue'; " + el("skin") + ".dispatchEvent(new Event('change'))");
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  const struct {
    const char* name;
    DWORD value;
  } stored[] = {{"use OSD", 0},        {"enable sleep timer", 0xFFFFFFFFu}, {"sleep timer", 25},
                {"SkipOnce", 30000},   {"SkipOnceBack", 15000},            {"pip pos", 1}};
  for (const auto& r : stored) {
    DWORD v = 0;
    EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kSetting, r.name, v)) << r.name;
    EXPECT_EQ(v, r.value) << r.name;
  }
  DWORD untouched = 0;
  EXPECT_FALSE(ReadDword(HKEY_CURRENT_USER, kSetting, "force topmost", untouched));
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora\\Pelorin\\1.0", 0, KEY_READ, &k), ERROR_SUCCESS);
  char path[300] = {};
  DWORD type = 0, size = sizeof path - 1;
  EXPECT_EQ(RegQueryValueExA(k, "UIResourcePath", nullptr, &type, reinterpret_cast<LPBYTE>(path), &size), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(std::string(path), skins + "/Blue.dll");
}

TEST_F(PrefDialog, TheStillPicturePageStoresItsListsAndTheChosenFolder) {
  SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 5);
  SetRegString(HKEY_LOCAL_MACHINE, kSetting, "StillCaptureNumber", "30");
  SetRegString(HKEY_LOCAL_MACHINE, kSetting, "StillCaptureInterval", "0.5");
  SetRegString(HKEY_LOCAL_MACHINE, kSetting, "StillFilePath", "/old/pictures");
  const std::string chosen = pel::testkit::RootPath("pictures");
  QDir().mkpath(QString::fromStdString(chosen));
  CComPtr<IPELPref> pref = NewPref();
  auto el = [](const char* id) { return kGeneral + ".document.getElementById('" + id + "')"; };
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Js(page, kGeneral + ".pageReady === true").toBool(); }, 20000));
    const struct {
      QString expression;
      QString shown;
    } shown[] = {
        {el("number") + ".options.length", "19"}, {el("interval") + ".options.length", "22"},
        {el("number") + ".value", "30"},          {el("interval") + ".value", "0.5"},
        {el("interval") + ".disabled", "false"},  {el("folder") + ".textContent", "/old/pictures"},
    };
    for (const auto& r : shown)
      EXPECT_EQ(Js(page, "String(" + r.expression + ")").toString(), r.shown) << r.expression.toStdString();
    // One picture: the interval does not apply.
    Js(page, el("number") + ".selectedIndex = 0; " + el("number") + ".dispatchEvent(new Event('change'))");
    EXPECT_EQ(Js(page, "String(" + el("interval") + ".disabled)").toString(), "true");
    // The folder dialog runs inside the page's call; a timer answers it.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        answer.stop();
        // Nothing selected inside the folder shown: the folder shown is the choice.
        dialog->setDirectory(QString::fromStdString(chosen));
        static_cast<QDialog*>(dialog)->accept();
      }
    });
    answer.start(50);
    Js(page, el("browse") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return Js(page, el("folder") + ".textContent").toString() == QString::fromStdString(chosen);
    }, 30000));
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  const struct {
    const char* name;
    std::string value;
  } stored[] = {{"StillCaptureNumber", "1"}, {"StillCaptureInterval", "0.5"}, {"StillFilePath", chosen}};
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSetting.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  for (const auto& r : stored) {
    char text[300] = {};
    DWORD type = 0, size = sizeof text - 1;
    EXPECT_EQ(RegQueryValueExA(k, r.name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text), r.value) << r.name;
  }
  RegCloseKey(k);
}

}  // namespace

PREF_DIALOG_TEST_MAIN()
