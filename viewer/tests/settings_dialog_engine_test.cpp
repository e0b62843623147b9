// The TV engine library's DoPrefDialog2 opens the settings library's dialog from the
// module, on the tuner the configuration program set up. It lends the dialog no settings
// host, so the pages go without the viewer's answers: every page loads without a script
// error, the recording and input pages show the tuner's data, and OK saves.
#include "interface/pelsetup2_lib.h"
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
    VisitEveryPage(page);
    if (::testing::Test::HasFatalFailure()) return;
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
