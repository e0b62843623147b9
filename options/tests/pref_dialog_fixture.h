// What the settings dialog's tests share: the registry of one tuner, the settings object
// made as the viewer makes it, and a way to drive the open dialog's pages from the test.
#pragma once

#include "interface/pelpref.h"
#include "platform/com/class_table.h"
#include "platform/ui/html_dialog.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace prefdialog {

using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;


inline const std::string kOrder = pel::reg::kDeviceOrderKey;
inline const std::string kSetting = pel::reg::kSettingKey;
inline const std::string kTuner = "\\\\?\\pci#ven_1131&dev_7133#4&1\\{65e8773d}";
inline const std::string kVideo = pel::reg::Subkey(pel::reg::kTunerKey, "//?/pci#ven_1131&dev_7133#4&1/{65e8773d}\\Video");
inline const QString kTitle = QString::fromUtf8("PELORIN Veru設定");
// The page shown in the navigation page's inner frame.
inline const QString kGeneral = "frames.navi.frames.IFrameName";

inline bool ReadDword(HKEY root, const std::string& path, const char* name, DWORD& value) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof value;
  const LSTATUS rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_DWORD;
}

inline CComPtr<IPELPref> NewPref() {
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(CoCreateInstance(CLSID_CPELPref, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  CComPtr<IPELPref> pref;
  if (unknown && SUCCEEDED(OleRun(unknown)))
    unknown->QueryInterface(IID_IPELPref, reinterpret_cast<void**>(&pref));
  return pref;
}

inline QVariant Js(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  (void)QTest::qWaitFor([&] { return done; }, 20000);
  return result;
}

// The open settings dialog's page, once its navigation script has shown a page.
inline QWebEnginePage* OpenDialogPage(QWidget** window = nullptr) {
  QWebEnginePage* page = nullptr;
  (void)QTest::qWaitFor([&] {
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

inline QString InnerPage(QWebEnginePage* page) {
  return Js(page, "frames.navi.document.getElementById('IFrameName').contentWindow.location.pathname").toString();
}

inline QString SelectedButtons(QWebEnginePage* page) {
  return Js(page, "Array.from(frames.navi.document.querySelectorAll('.nav.selected')).map(b => b.id).join(',')")
      .toString();
}

// Runs DoModal while script drives the open dialog; a script that stops early (a failed
// assertion) closes the dialog with its close box, so that DoModal returns.
inline HRESULT ShowWhile(IPELPref* pref, std::function<void(bool& done)> script) {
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

}  // namespace prefdialog

// The test programs' main: the browser engine's switches before the application.
#define PREF_DIALOG_TEST_MAIN()                        \
  int main(int argc, char** argv) {                    \
    ::testing::InitGoogleTest(&argc, argv);            \
    pel::ui::PrepareWebEngine();                       \
    QApplication app(argc, argv);                      \
    return RUN_ALL_TESTS();                            \
  }
