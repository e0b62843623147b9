// Ending the settings dialog without OK: a second instance's CloseDialog closes the open
// dialog (as the viewer does when a recording starts) and the close box ends it; either way
// the pages cancel, so the tuners' picture values are put back. The navigation buttons
// follow the mouse. A picture of the frame goes to screenshots/options_dialog.png.
#include "pref_dialog_fixture.h"

namespace {

using namespace prefdialog;

TEST_F(PrefDialog, ASecondInstanceClosesTheOpenDialogAndItsPagesCancel) {
  CComPtr<IPELPref> pref = NewPref();
  ASSERT_TRUE(pref);
  bool closedFromOutside = false;
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWidget* window = nullptr;
    QWebEnginePage* page = OpenDialogPage(&window);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(InnerPage(page).endsWith("/pref3-veru.html"));
    EXPECT_EQ(SelectedButtons(page), "b0");
    // The input page sets a tuner's picture while the dialog is open.
    SetRegDword(HKEY_LOCAL_MACHINE, kVideo, "Brightness", 1);
    Js(page, "frames.navi.document.getElementById('b4').click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return InnerPage(page).endsWith("/pref2-veru.html"); }, 20000));
    EXPECT_EQ(SelectedButtons(page), "b4");
    // The frame as the user sees it.
    QTest::qWait(500);
    QDir().mkpath(PEL_BINARY_DIR "/screenshots");
    EXPECT_TRUE(window->grab().save(PEL_BINARY_DIR "/screenshots/options_dialog.png"));
    // As the viewer does when a recording starts: a new object, CloseDialog.
    CComPtr<IPELPref> second = NewPref();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->CloseDialog(nullptr), S_OK);
    closedFromOutside = true;
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(closedFromOutside);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kVideo, "Brightness", v));
  EXPECT_EQ(v, 750u) << "Cancel puts the picture back";
  EXPECT_FALSE(ReadDword(HKEY_CURRENT_USER, kSetting, "last page", v)) << "nothing saved";
  // With no dialog open, CloseDialog only drops the host.
  EXPECT_EQ(NewPref()->CloseDialog(nullptr), S_OK);
}

TEST_F(PrefDialog, TheCloseBoxCancelsAndTheButtonsShowTheMouse) {
  CComPtr<IPELPref> pref = NewPref();
  const HRESULT hr = ShowWhile(pref, [&](bool&) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    const QString over = "Array.from(frames.navi.document.querySelectorAll('.nav.over')).map(b => b.id).join(',')";
    Js(page, "frames.navi.document.getElementById('b2').dispatchEvent(new MouseEvent('mouseover'))");
    EXPECT_EQ(Js(page, over).toString(), "b2");
    const QString pictures = "Array.from(frames.navi.document.querySelectorAll('.nav')).map(b => b.getAttribute('src'))"
                             ".join(',')";
    EXPECT_EQ(Js(page, pictures).toString(), "sou_3.bmp,ei_2.bmp,ban_1.bmp,epg_2.bmp,roku_2.bmp,sei_2.bmp,nyu_2.bmp");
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

}  // namespace

PREF_DIALOG_TEST_MAIN()
