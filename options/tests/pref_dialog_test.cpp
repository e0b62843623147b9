// The settings dialog as the viewer opens it: a settings object made by COM from the module
// shows its pages in Qt WebEngine (offscreen); the navigation page remembers the page shown
// and OK saves without cancelling.
#include "pref_dialog_fixture.h"

namespace {

using namespace prefdialog;

TEST_F(PrefDialog, OkSavesThePageShownAndDoesNotCancel) {
  SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 4);
  CComPtr<IPELPref> pref = NewPref();
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return InnerPage(page).endsWith("/pref2-veru.html"); }, 20000));
    EXPECT_EQ(SelectedButtons(page), "b4");
    // The input page keeps a tuner's picture in the machine tree until OK.
    Js(page, "window.edited = false; frames.navi.settings.get('regHKLM')"
             ".then(t => t.call('SubKey', 'tuner'))"
             ".then(t => t.call('SubKey', '//?/pci#ven_1131&dev_7133#4&1/{65e8773d}'))"
             ".then(t => t.call('SubKey', 'Video'))"
             ".then(v => v.put('longProp', 'Brightness', 1)).then(() => { window.edited = true; })");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Js(page, "window.edited").toBool(); }, 20000));
    Js(page, "frames.navi.document.getElementById('b1').click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return InnerPage(page).endsWith("/pref1-veru.html"); }, 20000));
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kSetting, "last page", v));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kVideo, "Brightness", v));
  EXPECT_EQ(v, 1u) << "saved, and OK never cancels";
}

TEST_F(PrefDialog, ALastPageOutsideTheSevenShowsTheGeneralPageAndIsKept) {
  SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 7);
  CComPtr<IPELPref> pref = NewPref();
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Js(page, "frames.navi.current").toInt(), 7);
    EXPECT_TRUE(InnerPage(page).endsWith("/pref3-veru.html"));
    EXPECT_EQ(SelectedButtons(page), "");
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kSetting, "last page", v));
  EXPECT_EQ(v, 7u);
}

}  // namespace

PREF_DIALOG_TEST_MAIN()
