// The TV engine library's DoPrefDialog2 opens the settings library's dialog from the
// module, on the tuner the configuration program set up. It lends the dialog no settings
// host, so the pages go without the viewer's answers: every page loads without a script
// error, the recording and input pages show the tuner's data, and OK saves.
#include "tvengine/pelsetup2_lib.h"
#include "viewer/tests/settings_machine.h"

namespace {

using namespace settings_e2e;
using prefdialog::Js;

TEST_F(SettingsDialog, TheTvEngineLibraryOpensTheSameDialogAndEveryPageLoads) {
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(CoCreateInstance(CLSID_CAppEngineObj, nullptr, CLSCTX_ALL, IAppEngine2::kIid,
                             reinterpret_cast<void**>(&app)),
            S_OK);
  const size_t errorsBefore = PageErrors().size();
  bool sawPages = false;
  HRESULT hr = E_FAIL;
  ShowWhile([&] { hr = app->DoPrefDialog2(nullptr); }, [&](QWebEnginePage* page, QWidget* window, bool& done) {
    // Pages that ask nothing of the viewer are only looked at for errors.
    struct Case {
      const char* button;
      const char* file;
      QString filled;
    };
    const Case cases[] = {
        {"b1", "/pref1-veru.html", "true"},  {"b2", "/pref_tvguide.html", "true"},
        {"b3", "/pref_epg.html", "true"},    {"b5", "/pref_picture.html", "true"},
        {"b6", "/pref4-veru.html", kInputFilled}, {"b0", "/pref3-veru.html", "d.getElementById('minutesLine').style.color !== ''"},
        {"b4", "/pref2-veru.html", kRecordingFilled},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      ASSERT_TRUE(ShowPage(page, c.button, c.file, c.filled));
    }
    sawPages = true;
    EXPECT_EQ(Js(page, QStringLiteral("%1.document.getElementById('devType').value").arg(kInner)).toString(),
              QString::fromStdString(deviceType_));
    EXPECT_EQ(Js(page, QStringLiteral("Array.from(%1.document.getElementById('preset').options).map(o => o.text)"
                                      ".join('|')").arg(kInner)).toString(),
              titles_.mid(0, 8).join('|'));
    Shoot(window, "viewer_settings_engine_recording.png");
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(sawPages);
  const std::vector<std::string> errors = PageErrors();
  EXPECT_EQ(errors.size(), errorsBefore) << (errors.empty() ? std::string() : errors.back());
  EXPECT_EQ(Dword(HKEY_CURRENT_USER, kSettingKeyPath, "last page"), 4u);
}

}  // namespace

SETTINGS_E2E_TEST_MAIN()
