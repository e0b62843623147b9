// The input page in the settings dialog: the tuners of the device order, the picture values
// of the chosen tuner on the slider with the ranges of its key, the live calls for the tuner
// the viewer is using (picture, ghost reduction, image correction), the volume where the
// hardware has one, and what OK saves. A picture of the page goes to
// screenshots/options_input_page.png.
#include "fake_pref_host.h"
#include "pref_dialog_fixture.h"

#include <algorithm>
#include <vector>

namespace {

using namespace prefdialog;

// The device path as the order list stores it. The tuner's own key uses the same path with every
// backslash turned into a slash, because a backslash in a registry path would split the name into
// nested keys.
const std::string kTuner2 = "\\\\?\\pci#ven_1131&dev_7133#4&2\\{65e8773d}";
const std::string kTunerKey = "SOFTWARE\\VELMORA\\pelorin\\1.0\\tuner\\//?/pci#ven_1131&dev_7133#4&1/{65e8773d}";
const std::string kTunerKey2 = "SOFTWARE\\VELMORA\\pelorin\\1.0\\tuner\\//?/pci#ven_1131&dev_7133#4&2/{65e8773d}";

// The arguments of the latest callback. RecordCallback gets no context pointer, so they have to
// live in a global; the vector is empty until the first call and holds seven values after it.
std::vector<LONG> gCallback;
void RecordCallback(LONG a, LONG b, LONG c, LONG d, LONG e, LONG f, LONG g) {
  gCallback = {a, b, c, d, e, f, g};
}

QVariant Await(QWebEnginePage* page, const QString& expression) {
  Js(page, "window.__done = false; Promise.resolve(" + expression +
               ").then(function (v) { window.__value = v; window.__done = true; },"
               " function (e) { window.__value = 'error ' + e.message; window.__done = true; })");
  if (!QTest::qWaitFor([&] { return Js(page, "window.__done === true").toBool(); }, 20000)) return {};
  return Js(page, "window.__value");
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST_F(PrefDialog, TheInputPage) {
  SetRegDword(HKEY_CURRENT_USER, kSetting, "last page", 6);
  SetRegDword(HKEY_LOCAL_MACHINE, kOrder, "num", 2);
  SetRegString(HKEY_LOCAL_MACHINE, kOrder, "1", kTuner2);
  // HardwareName is the text after the tuner number in the list, and it also names the PrefConfig
  // key that holds volume_div below.
  for (const std::string& key : {kTunerKey, kTunerKey2}) SetRegString(HKEY_LOCAL_MACHINE, key, "HardwareName", "MTV1000");
  // A range reads minimum, maximum, standard value: "-128,127,0" puts Hue back to 0.
  const struct {
    const char* name;
    DWORD value;
    const char* range;  // null: none
  } video[] = {{"Hue", 5, "-128,127,0"},
               {"Saturation", 120, "0,255,128"},
               {"Brightness", 200, "0,255,128"},
               {"Contrast", 100, "0,255,128"},
               {"Sharpness", 3, nullptr}};
  for (const auto& v : video) {
    SetRegDword(HKEY_LOCAL_MACHINE, kTunerKey + "\\Video", v.name, v.value);
    // One more than the first tuner's value, so 5,120,200,100,3 becomes 6,121,201,101,4 and the
    // slider shows which key was read.
    SetRegDword(HKEY_LOCAL_MACHINE, kTunerKey2 + "\\Video", v.name, v.value + 1);
    if (v.range) {
      SetRegString(HKEY_LOCAL_MACHINE, kTunerKey + "\\Video", std::string(v.name) + " Ranges", v.range);
      SetRegString(HKEY_LOCAL_MACHINE, kTunerKey2 + "\\Video", std::string(v.name) + " Ranges", v.range);
    }
  }
  SetRegDword(HKEY_LOCAL_MACHINE, kTunerKey + "\\Video", "NRType", 0);
  SetRegDword(HKEY_LOCAL_MACHINE, kTunerKey2 + "\\Video", "NRType", 2);
  // Stored as 0xFFFFFFFE; the page has to read it as signed, for the list is expected to show -2.
  SetRegDword(HKEY_LOCAL_MACHINE, kTunerKey2 + "\\Video", "3DYCSeparation", static_cast<DWORD>(-2));
  SetRegDword(HKEY_LOCAL_MACHINE, kTunerKey2 + "\\Video", "GhostReduction", 1);
  SetRegDword(HKEY_LOCAL_MACHINE, kTunerKey2, "PCMVolume", 7);
  SetRegDword(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Pelorin\\1.0\\PrefConfig\\MTV1000", "volume_div", 1);

  CComPtr<IPELPref> pref = NewPref();
  auto* host = new CFakeHost(kTuner);  // the viewer uses the first tuner; its device answers GR 1, 3D Y/C 0
  ASSERT_EQ(pref->SetInterface(static_cast<IPrefHost*>(host)), S_OK);
  // The cast to void* drops the signature, so the compiler no longer checks that RecordCallback
  // takes seven LONGs.
  ASSERT_EQ(pref->SetCallback(reinterpret_cast<void*>(&RecordCallback)), S_OK);
  gCallback.clear();
  auto el = [](const char* id) { return kGeneral + ".document.getElementById('" + id + "')"; };
  // String() in the page makes flags and numbers comparable as text, such as "true" or "0". A
  // promise would only give "[object Promise]", hence Await for the slider values.
  auto text = [&](QWebEnginePage* page, const QString& expression) {
    return Js(page, "String(" + expression + ")").toString();
  };
  const QString sliderValues = kGeneral + ".pictureValues().then(v => v.join(','))";
  const HRESULT hr = ShowWhile(pref, [&](bool& done) {
    QWidget* dialog = nullptr;
    QWebEnginePage* page = OpenDialogPage(&dialog);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Js(page, kGeneral + ".pageReady === true").toBool(); }, 20000));
    EXPECT_EQ(text(page, "Array.from(" + el("tuner") + ".options).map(o => o.text).join(',')"),
              "チューナ1 MTV1000,チューナ2 MTV1000");
    EXPECT_EQ(text(page, el("tuner") + ".selectedIndex"), "0");
    EXPECT_EQ(Await(page, sliderValues).toString(), "5,120,200,100,3");
    // This test stores no GhostReduction for the first tuner; the tick agrees with the 1 its
    // device answers.
    EXPECT_EQ(text(page, el("gr") + ".checked"), "true");
    EXPECT_EQ(text(page, el("gr") + ".disabled"), "false");
    EXPECT_EQ(text(page, "Array.from(" + el("correction") + ".options).map(o => o.text).join(',')"), "3DYC,NR");
    EXPECT_EQ(text(page, el("correction") + ".value"), "0");
    EXPECT_EQ(text(page, el("volume") + ".hidden"), "false");
    QTest::qWait(300);
    QDir().mkpath(PEL_BINARY_DIR "/screenshots");
    EXPECT_TRUE(dialog->grab().save(PEL_BINARY_DIR "/screenshots/options_input_page.png"));

    // The standard values from the ranges; Sharpness has none and stays.
    Js(page, el("standard") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return gCallback.size() == 7; }, 20000));
    // Between a leading and a trailing 0 stand Hue's standard value 0, three standard values of
    // 128 and the untouched Sharpness 3.
    EXPECT_EQ(gCallback, (std::vector<LONG>{0, 0, 128, 128, 128, 3, 0}));
    EXPECT_EQ(Await(page, sliderValues).toString(), "0,128,128,128,3");
    // Image correction and ghost reduction of the active tuner go to the device at once.
    Js(page, el("correction") + ".value = '1'; " + el("correction") + ".dispatchEvent(new Event('change'))");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Has(host->calls, "Set3DYC 1"); }, 20000));
    Js(page, el("gr") + ".click()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Has(host->calls, "SetGhostReduction 0"); }, 20000));

    // The other tuner: its own values, nothing live.
    host->calls.clear();
    Js(page, el("tuner") + ".selectedIndex = 1; " + el("tuner") + ".dispatchEvent(new Event('change'))");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Await(page, sliderValues).toString() == "6,121,201,101,4"; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(page, el("correction") + ".options.length") == "5"; }, 20000));
    EXPECT_EQ(text(page, el("correction") + ".value"), "-2");
    EXPECT_EQ(text(page, el("gr") + ".checked"), "true");
    // The 7 is the PCMVolume of the second tuner; the volume slider keeps it under the parameter
    // name Saturation.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return Await(page, kGeneral + ".recLevel.get('param', 'Saturation')").toInt() == 7;
    }, 20000));
    Js(page, el("correction") + ".value = '-3'; " + el("correction") + ".dispatchEvent(new Event('change'))");
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return Await(page, kGeneral + ".videoNode(" + kGeneral + ".selectedKey).then(v => v.get('longProp', '3DYCSeparation'))")
                 .toInt() == -3;
    }, 20000));
    // The wait above has seen -3 in the tuner's node, so the change has been handled by now, and
    // the records were cleared before the switch.
    EXPECT_FALSE(Has(host->calls, "Set3DYC -3"));
    Js(page, "frames.navi.document.getElementById('ok').click()");
    done = true;
  });
  EXPECT_EQ(hr, S_OK);
  const struct {
    std::string key;
    const char* name;
    DWORD value;
  } stored[] = {{kTunerKey, "Hue", 0},           {kTunerKey, "Brightness", 128},
                {kTunerKey, "Sharpness", 3},     {kTunerKey, "3DYCSeparation", 1},
                {kTunerKey, "GhostReduction", 0}, {kTunerKey2, "3DYCSeparation", static_cast<DWORD>(-3)}};
  for (const auto& r : stored) {
    // Zero is also the expected Hue and GhostReduction, so a missing value is caught by the result
    // of ReadDword, not by v.
    DWORD v = 0;
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, r.key + "\\Video", r.name, v)) << r.name;
    EXPECT_EQ(v, r.value) << r.key << " " << r.name;
  }
  host->Release();
}

}  // namespace

PREF_DIALOG_TEST_MAIN()
