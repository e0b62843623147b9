// The settings dialog as the viewer opens it: a settings object made by COM from the module
// shows its pages in Qt WebEngine (offscreen); the navigation page remembers the page shown,
// OK saves, and a second instance's CloseDialog closes the open dialog, whose pages then
// cancel. A picture of the frame goes to screenshots/options_dialog.png.
#include "options/pelpref.h"
#include "platform/com/class_table.h"
#include "platform/ui/html_dialog.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;

const std::string kOrder = "SOFTWARE\\VELMORA\\pelorin\\1.0\\DeviceOrder";
const std::string kSetting = "Software\\Velmora\\Pelorin\\1.0\\Setting";
const std::string kTuner = "\\\\?\\pci#ven_1131&dev_7133#4&1\\{65e8773d}";
const std::string kVideo = "SOFTWARE\\VELMORA\\pelorin\\1.0\\tuner\\//?/pci#ven_1131&dev_7133#4&1/{65e8773d}\\Video";
const QString kTitle = QString::fromUtf8("PELORIN Veru設定");

bool ReadDword(HKEY root, const std::string& path, const char* name, DWORD& value) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof value;
  const LSTATUS rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_DWORD;
}

CComPtr<IPELPref> NewPref() {
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(CoCreateInstance(CLSID_CPELPref, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  CComPtr<IPELPref> pref;
  if (unknown && SUCCEEDED(OleRun(unknown)))
    unknown->QueryInterface(IID_IPELPref, reinterpret_cast<void**>(&pref));
  return pref;
}

QVariant Js(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  QTest::qWaitFor([&] { return done; }, 20000);
  return result;
}

// The open settings dialog's page, once its navigation script has shown a page.
QWebEnginePage* OpenDialogPage(QWidget** window = nullptr) {
  QWebEnginePage* page = nullptr;
  QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || w->windowTitle() != kTitle) continue;
      if (auto* view = w->findChild<QWebEngineView*>()) {
        page = view->page();
        if (window) *window = w;
      }
    }
    return page != nullptr;
  }, 30000);
  if (!page) return nullptr;
  const bool started = QTest::qWaitFor([&] {
    return Js(page, "!!(frames.navi && frames.navi.userSetting && frames.navi.current !== null)").toBool();
  }, 30000);
  return started ? page : nullptr;
}

QString InnerPage(QWebEnginePage* page) {
  return Js(page, "frames.navi.document.getElementById('IFrameName').contentWindow.location.pathname").toString();
}

QString SelectedButtons(QWebEnginePage* page) {
  return Js(page, "Array.from(frames.navi.document.querySelectorAll('.nav.selected')).map(b => b.id).join(',')")
      .toString();
}

// Runs DoModal while script drives the open dialog; a script that stops early (a failed
// assertion) closes the dialog with its close box, so that DoModal returns.
HRESULT ShowWhile(IPELPref* pref, std::function<void(bool& done)> script) {
  QTimer::singleShot(0, [script = std::move(script)] {
    bool done = false;
    script(done);
    if (done) return;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == kTitle) w->close();
  });
  return pref->DoModal(nullptr);
}

class PrefDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(pel::RegisterModule(PEL_OPTIONS_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
  }
  void SetUp() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velmora");
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Velmora");
    SetRegDword(HKEY_LOCAL_MACHINE, kOrder, "num", 1);
    SetRegString(HKEY_LOCAL_MACHINE, kOrder, "0", kTuner);
    SetRegDword(HKEY_LOCAL_MACHINE, kVideo, "Brightness", 750);
    SetRegDword(HKEY_LOCAL_MACHINE, kSetting, "ViewMode", 0);
  }
};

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
    QTest::qWaitFor([&] { return InnerPage(page).endsWith("/pref2-veru.html"); }, 20000);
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

TEST_F(PrefDialog, OkSavesThePageShownAndDoesNotCancel) {
  SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 4);
  CComPtr<IPELPref> pref = NewPref();
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    QTest::qWaitFor([&] { return InnerPage(page).endsWith("/pref2-veru.html"); }, 20000);
    EXPECT_EQ(SelectedButtons(page), "b4");
    // The input page keeps a tuner's picture in the machine tree until OK.
    Js(page, "window.edited = false; frames.navi.settings.get('regHKLM')"
             ".then(t => t.call('SubKey', 'tuner'))"
             ".then(t => t.call('SubKey', '//?/pci#ven_1131&dev_7133#4&1/{65e8773d}'))"
             ".then(t => t.call('SubKey', 'Video'))"
             ".then(v => v.put('longProp', 'Brightness', 1)).then(() => { window.edited = true; })");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Js(page, "window.edited").toBool(); }, 20000));
    Js(page, "frames.navi.document.getElementById('b1').click()");
    QTest::qWaitFor([&] { return InnerPage(page).endsWith("/pref1-veru.html"); }, 20000);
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

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  pel::ui::PrepareWebEngine();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
