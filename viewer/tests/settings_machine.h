// The machine the settings dialog's end-to-end tests run on, and their ways of driving the
// open dialog: the install folder, one simulated 1500TV set up by the configuration
// program's code (capability tables, device-type and tuner keys, the recording presets of
// the model's capture-parameter file) and the device order with its tuner.
#pragma once

#include "options/tests/pref_dialog_fixture.h"
#include "platform/com/class_table.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/product_registry.h"
#include "setup/capture_params.h"
#include "setup/tuner_discovery.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace settings_e2e {

namespace fs = std::filesystem;
using pel::testkit::RootPath;
using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;
using prefdialog::Js;
using prefdialog::OpenDialogPage;
using prefdialog::InnerPage;

inline const std::string kProduct = pel::reg::kProductKey;
inline const std::string kOrderKey = kProduct + "\\DeviceOrder";
inline const std::string kSettingKeyPath = kProduct + "\\Setting";
// The settings page shown in the navigation page's frame.
inline const QString kInner = "frames.navi.document.getElementById('IFrameName').contentWindow";

// Every value below a key, as "path|name" -> "type:bytes" (keys compared as spelt).
using RegDump = std::map<std::string, std::string>;
inline void DumpKey(HKEY root, const std::string& path, RegDump& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameSize = sizeof name, type = 0, size = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::string data(size, '\0');
    nameSize = sizeof name;
    RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
    data.resize(size);
    out[path + "|" + name] = std::to_string(type) + ":" + data;
  }
  std::vector<std::string> subs;
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(name, nameSize);
  }
  RegCloseKey(key);
  for (const std::string& s : subs) DumpKey(root, path + "\\" + s, out);
}
inline RegDump DumpProduct() {
  RegDump d;
  DumpKey(HKEY_LOCAL_MACHINE, kProduct, d);
  RegDump user;
  DumpKey(HKEY_CURRENT_USER, kProduct, user);
  for (auto& [k, v] : user) d["HKCU " + k] = v;
  return d;
}

inline std::optional<DWORD> Dword(HKEY root, const std::string& path, const char* name) {
  DWORD v = 0;
  if (!prefdialog::ReadDword(root, path, name, v)) return std::nullopt;
  return v;
}

inline std::string String(HKEY root, const std::string& path, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char buffer[520] = {};
  DWORD type = 0, size = sizeof buffer - 1;
  const LSTATUS rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buffer) : std::string();
}

// Runs an action in the top page (it may await) and waits until it has run; its error text
// or "".
inline QString Act(QWebEnginePage* page, const QString& body) {
  Js(page, QStringLiteral("window.__acted = null; (async function(){ %1 })().then("
                          "function(){ window.__acted = 'ok'; }, function(e){ window.__acted = 'error: ' + e; });")
               .arg(body));
  QString r;
  (void)QTest::qWaitFor([&] {
    r = Js(page, "window.__acted").toString();
    return !r.isEmpty();
  }, 20000);
  return r == "ok" ? QString() : r;
}

// Shows a navigation button's page and waits until that page has filled its first list.
inline bool ShowPage(QWebEnginePage* page, const char* button, const QString& file, const QString& filled) {
  Js(page, QStringLiteral("frames.navi.document.getElementById('%1').click()").arg(button));
  if (!QTest::qWaitFor([&] { return InnerPage(page).endsWith(file); }, 20000)) return false;
  const bool ok = QTest::qWaitFor(
      [&] { return Js(page, QStringLiteral("(function(){ var d = %1.document; return %2; })()").arg(kInner, filled))
                       .toBool(); },
      20000);
  // What the last step started (the drive lists) draws.
  QTest::qWait(500);
  return ok;
}

// The page errors the dialog traced so far (the test programs' main switches its trace
// channel on, into trace.log of the instance root).
inline std::vector<std::string> PageErrors() {
  std::vector<std::string> lines;
  std::ifstream in(RootPath("trace.log"));
  for (std::string line; std::getline(in, line);)
    if (line.find("page error") != std::string::npos) lines.push_back(line);
  return lines;
}

// The library's slider control that the dialog laid over a page element of that size.
inline QWidget* HostedControl(QWidget* window, QSize size) {
  QWidget* found = nullptr;
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->isVisible() && w->size() == size) found = w;  // the innermost comes last
  return found;
}

inline void Shoot(QWidget* window, const QString& name) {
  QTest::qWait(300);
  QDir().mkpath(PEL_BINARY_DIR "/screenshots");
  EXPECT_TRUE(window->grab().save(QStringLiteral(PEL_BINARY_DIR "/screenshots/") + name)) << name.toStdString();
}

// Runs show (which runs the dialog modally) while script drives the open dialog; a script
// that stops early (a failed assertion) closes the dialog with its close box.
inline void ShowWhile(const std::function<void()>& show, std::function<void(QWebEnginePage*, QWidget*, bool& done)> script) {
  QTimer::singleShot(0, [script = std::move(script)] {
    bool done = false;
    QWidget* window = nullptr;
    QWebEnginePage* page = OpenDialogPage(&window);
    if (page) script(page, window, done);
    else ADD_FAILURE() << "the settings dialog did not open";
    if (done) return;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == prefdialog::kTitle) w->close();
  });
  show();
}

class SettingsDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(pel::RegisterModule(PEL_OPTIONS_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_TVENGINE_MODULE), S_OK);
  }

  // The machine as the installer and the configuration program leave it: the install
  // folder with the shipped tables, one simulated 1500TV, its capability tables, device-type
  // and tuner keys (the configuration program's tuner set-up), its recording presets from
  // the model's capture-parameter file, and the device order with the tuner.
  void SetUp() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velmora");
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Velmora");
    const fs::path install = RootPath("install");
    fs::create_directories(install / "helper");
    const auto over = fs::copy_options::overwrite_existing;
    for (const char* f : {"HWSET.INI", "FREQUENCY.INI", "PELORIN.ini", "helper/PrefConfig_1500TV.reg",
                          "helper/capset_HWMPEG2.xml"})
      fs::copy_file(fs::path(PEL_DATA_DIR) / f, install / f, over);
    fs::copy_file(fs::path(PEL_HW_MODULE_DIR) / "AverHelper1500.so", install / "AverHelper1500.so", over);
    ASSERT_TRUE(pel::testkit::WriteFile(RootPath("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, kProduct, "InstallPath", install.string()), 0);

    pelsetup::CTunerDiscovery discovery;
    ASSERT_EQ(discovery.CreateRegistryObject(), S_OK);
    ASSERT_EQ(discovery.LoadHardwareTable(), S_OK);
    pelsetup::TunerMap tuners;
    ASSERT_EQ(discovery.EnumerateTuners(tuners), S_OK);
    ASSERT_EQ(tuners.size(), 1u);
    discovery.SetUpTunerKeys(tuners);
    const pelsetup::TunerEntry& tuner = *tuners.begin()->second;
    devicePath_ = tuner.devicePath;
    deviceType_ = tuner.friendlyName;
    ASSERT_EQ(pelsetup::ApplyCapSetFile(tuner.model->capSetFile, deviceType_, 1, true), S_OK);
    discovery.ReleaseRegistryObject();
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, kOrderKey, "num", 1), 0);
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, kOrderKey, "0", devicePath_), 0);
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, kSettingKeyPath, "ViewMode", 0), 0);
    // The storage folder of recordings as the installer sets it.
    storage_ = RootPath("rec/videos");
    fs::create_directories(storage_);
    ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, kProduct + "\\VideoStorage", "00Path", storage_), 0);
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, kProduct + "\\VideoStorage", "00Capacity", 100), 0);
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, kProduct + "\\VideoStorage", "00Enable", 1), 0);
    // The viewer has recorded with preset 0 before.
    ASSERT_EQ(SetRegDword(HKEY_CURRENT_USER, kProduct + "\\General", "LastRecQuality", 0), 0);
    for (int i = 0; i < 16; ++i) {
      const std::string title = String(HKEY_LOCAL_MACHINE, PresetKey(i), "Title");
      if (title.empty()) break;
      titles_ << QString::fromStdString(title);
    }
  }

  std::string PresetKey(int i) const {
    char sub[8];
    std::snprintf(sub, sizeof sub, "\\%02d", i);
    return kSettingKeyPath + "\\" + deviceType_ + "\\Capture" + sub;
  }

  std::string devicePath_, deviceType_, storage_;
  QStringList titles_;  // the presets' titles as the configuration program stored them
};

// The last steps of the pages' loading: the recording page's storage rows and split sizes,
// the input page's image-correction list.
inline const QString kRecordingFilled = "d.getElementById('folder0').textContent !== '' && "
                                        "d.getElementById('splitSize').options.length > 0";
inline const QString kInputFilled = "d.getElementById('nr').options.length > 0";

// Shows every page in turn, each until it has loaded (pages without a last step to wait
// for are given their time by ShowPage); the recording page comes last.
inline void VisitEveryPage(QWebEnginePage* page) {
  struct Case {
    const char* button;
    const char* file;
    QString filled;
  };
  const Case cases[] = {
      {"b1", "/pref1-veru.html", "true"},
      {"b2", "/pref_tvguide.html", "true"},
      {"b3", "/pref_epg.html", "true"},
      {"b5", "/pref_picture.html", "true"},
      {"b6", "/pref4-veru.html", kInputFilled},
      {"b0", "/pref3-veru.html", "d.getElementById('minutesLine').style.color !== ''"},
      {"b4", "/pref2-veru.html", kRecordingFilled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(ShowPage(page, c.button, c.file, c.filled));
  }
}

}  // namespace settings_e2e

#define SETTINGS_E2E_TEST_MAIN()                                                   \
  int main(int argc, char** argv) {                                                \
    setenv("PELORIN_DEBUG", "+htmldlg", 1);                                        \
    setenv("PELORIN_DEBUG_LOG", pel::testkit::RootPath("trace.log").c_str(), 1);   \
    ::testing::InitGoogleTest(&argc, argv);                                        \
    pel::ui::PrepareWebEngine();                                                   \
    QApplication app(argc, argv);                                                  \
    return RUN_ALL_TESTS();                                                        \
  }
