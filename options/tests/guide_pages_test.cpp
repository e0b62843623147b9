// The EPG page in the settings dialog: with a registered user of the guide service the
// automatic download and its time band are set and saved with OK; without one the check box
// cannot be changed, the time band is hidden and the stored values stay as they are.
#include "pref_dialog_fixture.h"

namespace {

using namespace prefdialog;

const std::string kQuillon = "Software\\Velmora\\Pelorin\\1.0\\Quillon";
const std::string kGuideFetch = "Software\\Velmora\\Pelorin\\1.0\\GuideFetch";

QString Shown(QWebEnginePage* page, const char* expression) {
  return Js(page, QString("String(") + kGeneral + "." + expression + ")").toString();
}

TEST_F(PrefDialog, TheEpgPageFollowsTheUserRegistration) {
  const struct Case {
    const char* name;
    const char* userId;  // null: none stored
    DWORD autoUpdate;
    QString checked, disabled, registeredHidden, unregisteredHidden, zone;
    DWORD savedAuto;
    bool zoneSaved;
  } cases[] = {
      {"registered", "u-4711", 0, "false", "false", "false", "true", "2", 0xFFFFFFFFu, true},
      {"not registered", nullptr, 0xFFFFFFFFu, "true", "true", "true", "false", "2", 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 3);
    SetRegDword(HKEY_LOCAL_MACHINE, kQuillon, "TimeZone", 2);
    SetRegDword(HKEY_LOCAL_MACHINE, kQuillon, "AutoUpdate", c.autoUpdate);
    if (c.userId) SetRegString(HKEY_LOCAL_MACHINE, kGuideFetch, "UserID", c.userId);
    CComPtr<IPELPref> pref = NewPref();
    const HRESULT hr = ShowWhile(pref, [&](bool& done) {
      QWebEnginePage* page = OpenDialogPage();
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(QTest::qWaitFor([&] { return Js(page, kGeneral + ".pageReady === true").toBool(); }, 20000));
      EXPECT_EQ(Shown(page, "document.getElementById('auto').checked"), c.checked);
      EXPECT_EQ(Shown(page, "document.getElementById('auto').disabled"), c.disabled);
      EXPECT_EQ(Shown(page, "document.getElementById('registeredBlock').hidden"), c.registeredHidden);
      EXPECT_EQ(Shown(page, "document.getElementById('unregisteredBlock').hidden"), c.unregisteredHidden);
      EXPECT_EQ(Shown(page, "document.getElementById('zone').selectedIndex"), c.zone);
      if (c.userId) {
        Js(page, kGeneral + ".document.getElementById('auto').click()");
        Js(page, kGeneral + ".document.getElementById('zone').selectedIndex = 0; " + kGeneral +
                     ".document.getElementById('zone').dispatchEvent(new Event('change'))");
      } else {
        QTest::qWait(300);
        QDir().mkpath(PEL_BINARY_DIR "/screenshots");
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->isVisible() && w->windowTitle() == kTitle) {
            EXPECT_TRUE(w->grab().save(PEL_BINARY_DIR "/screenshots/options_epg_unregistered.png"));
          }
        }
        // A click on the disabled box changes nothing.
        Js(page, kGeneral + ".document.getElementById('auto').click()");
      }
      Js(page, "frames.navi.document.getElementById('ok').click()");
      done = true;
    });
    EXPECT_EQ(hr, S_OK);
    DWORD v = 0;
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kQuillon, "AutoUpdate", v));
    EXPECT_EQ(v, c.savedAuto);
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kQuillon, "TimeZone", v));
    EXPECT_EQ(v, c.zoneSaved ? 0u : 2u);
  }
}

}  // namespace

PREF_DIALOG_TEST_MAIN()
