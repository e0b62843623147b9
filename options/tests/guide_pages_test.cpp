// The programme guide and EPG pages in the settings dialog. The guide page: font, genre
// colours (chosen in the colour dialog) and the stations shown, from the region's stations
// of the station database and the stored codes, moved and saved as the list stands. The EPG
// page: with a registered user of the guide service the automatic download and its time
// band are set and saved with OK; without one the check box cannot be changed, the time
// band is hidden and the stored values stay as they are.
#include "pref_dialog_fixture.h"

#include "platform/win/codepage.h"

#include <QColorDialog>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using namespace prefdialog;

const std::string kQuillon = "Software\\Velmora\\Pelorin\\1.0\\Quillon";
const std::string kGuideFetch = "Software\\Velmora\\Pelorin\\1.0\\GuideFetch";

QString Shown(QWebEnginePage* page, const char* expression) {
  return Js(page, QString("String(") + kGeneral + "." + expression + ")").toString();
}

const std::string kEpg = "Software\\Velmora\\Pelorin\\1.0\\EPG";

QString ListTexts(QWebEnginePage* page, const char* id) {
  return Js(page, kGeneral + ".Array.from(" + kGeneral + ".document.getElementById('" + id +
                      "').options).map(o => o.text).join(',')")
      .toString();
}

void Choose(QWebEnginePage* page, const char* id, const std::vector<int>& rows) {
  QString script = "(function () { var l = " + kGeneral + ".document.getElementById('" + id +
                   "'); for (var o of l.options) o.selected = false;";
  for (int r : rows) script += QString(" l.options[%1].selected = true;").arg(r);
  Js(page, script + " })()");
}

std::vector<std::pair<std::string, DWORD>> StoredStations() {
  std::vector<std::pair<std::string, DWORD>> out;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, (kEpg + "\\Stations").c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD nameSize = sizeof name, type = 0, value = 0, size = sizeof value;
    if (RegEnumValueA(k, i, name, &nameSize, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS)
      break;
    out.emplace_back(std::string(name, nameSize), value);
  }
  RegCloseKey(k);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PrefDialog, TheGuidePageShowsAndStoresFontColoursAndStations) {
  const std::string install = pel::testkit::RootPath("install");
  std::string cp932;
  ASSERT_TRUE(pel::Utf8ToCp932("[Prefs]\r\n1=東京都\r\n[1-1]\r\nname=東京\r\n1=1024\r\n3=1040\r\n5=1048\r\n"
                               "[RUVURCodes]\r\n1024=ＮＨＫ総合\r\n1040=教育\r\n1048=日本\r\n",
                               cp932));
  QDir().mkpath(QString::fromStdString(install));
  ASSERT_TRUE(pel::testkit::WriteFile(install + "/StationDB.ini", cp932));
  SetRegString(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Pelorin\\1.0", "InstallPath", install);
  SetRegString(HKEY_LOCAL_MACHINE, kSetting, "Pref", "東京都");
  SetRegString(HKEY_LOCAL_MACHINE, kSetting, "Region", "東京");
  SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 2);
  SetRegDword(HKEY_CURRENT_USER, kEpg + "\\Font", "SizeInfo", 130);  // 13.0 points is no entry
  SetRegDword(HKEY_CURRENT_USER, kEpg + "\\GenreColor", "B", 0x0000FF);
  // Shown: 教育, a code no station has, ＷＯＷＯＷ.
  SetRegDword(HKEY_CURRENT_USER, kEpg + "\\Stations", "00", 1040);
  SetRegDword(HKEY_CURRENT_USER, kEpg + "\\Stations", "01", 999);
  SetRegDword(HKEY_CURRENT_USER, kEpg + "\\Stations", "02", 17);
  SetRegDword(HKEY_CURRENT_USER, kEpg + "\\Stations", "size", 3);
  CComPtr<IPELPref> pref = NewPref();
  auto el = [](const char* id) { return kGeneral + ".document.getElementById('" + id + "')"; };
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWebEnginePage* page = OpenDialogPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Js(page, kGeneral + ".pageReady === true").toBool(); }, 20000));
    EXPECT_EQ(Js(page, el("size") + ".value").toString(), "8");
    EXPECT_EQ(Js(page, el("chars") + ".value").toString(), "10");
    EXPECT_EQ(Js(page, el("B") + ".dataset.colour").toString(), "#FF0000");
    EXPECT_EQ(Js(page, el("C") + ".dataset.colour").toString(), "#D8D8D8");
    EXPECT_EQ(Js(page, el("J") + ".dataset.colour").toString(), "#7F99FF");
    EXPECT_EQ(ListTexts(page, "shown"), "教育,ＷＯＷＯＷ");
    EXPECT_EQ(ListTexts(page, "hidden"), "ＮＨＫ総合,日本,衛星第１,衛星第２,ハイビジョン");
    QTest::qWait(300);
    QDir().mkpath(PEL_BINARY_DIR "/screenshots");
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == kTitle) {
        EXPECT_TRUE(w->grab().save(PEL_BINARY_DIR "/screenshots/options_guide_page.png"));
      }
    }

    // Added with nothing chosen in the shown list: at its end. Then the first and the third
    // go up: the first stays, the third passes the second.
    Choose(page, "hidden", {0});
    Js(page, el("add") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListTexts(page, "shown") == "教育,ＷＯＷＯＷ,ＮＨＫ総合"; }, 20000));
    Choose(page, "shown", {0, 2});
    Js(page, el("up") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListTexts(page, "shown") == "教育,ＮＨＫ総合,ＷＯＷＯＷ"; }, 20000));
    // Removed before the chosen entry of the other list.
    Choose(page, "shown", {2});
    Choose(page, "hidden", {1});
    Js(page, el("remove") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListTexts(page, "hidden") == "日本,ＷＯＷＯＷ,衛星第１,衛星第２,ハイビジョン"; }, 20000));
    Choose(page, "hidden", {1});
    Choose(page, "shown", {});
    Js(page, el("add") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListTexts(page, "shown") == "教育,ＮＨＫ総合,ＷＯＷＯＷ"; }, 20000));

    // A colour from the colour dialog, which a timer answers.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QColorDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        answer.stop();
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        static_cast<QDialog*>(dialog)->accept();
      }
    });
    answer.start(50);
    Js(page, el("C") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Js(page, el("C") + ".dataset.colour").toString() == "#123456"; }, 30000));
    Js(page, el("fontDefault") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Js(page, el("size") + ".value").toString() == "10.5"; }, 20000));
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  DWORD v = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kEpg + "\\Font", "SizeInfo", v));
  EXPECT_EQ(v, 105u);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kEpg + "\\Font", "Chars", v));
  EXPECT_EQ(v, 10u);
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kEpg + "\\GenreColor", "C", v));
  EXPECT_EQ(v, 0x563412u);
  // The list as it stands; the unknown code is gone.
  const std::vector<std::pair<std::string, DWORD>> expected = {{"00", 1040}, {"01", 1024}, {"02", 17}, {"size", 3}};
  EXPECT_EQ(StoredStations(), expected);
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
