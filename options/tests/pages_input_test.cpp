// The tuner input settings page in the browser engine: the tuners of the device order, the
// picture slider defined from each tuner's ranges, the live calls for the tuner the viewer
// uses and the stored values for every tuner under tuner\<key>\Video, ghost reduction,
// image correction and the input volume. A picture of the page goes to
// screenshots/options_page_input.png.
#include "options/tests/pages_fixture.h"

namespace {

using pagetest::CPageUnderTest;

// Two tuners of one hardware type (with an input volume) and a third of another; the viewer
// uses the second. Its device reports ghost reduction as __gr and image correction as 1.
QString Tables(const QString& gr = QStringLiteral("0"), const QString& extra = QString()) {
  // The doubled backslashes are JavaScript escapes, so the ID is pci\b with one backslash, and the
  // fake conversion turns it into the key name pci/b. The extra text runs last and can therefore
  // replace any node or service set before it. The sharp argument decides whether a tuner has a
  // Sharpness range; its stored value of 3 is there in both cases.
  return QStringLiteral(R"JS(
  function video(h, sharp) {
    var v = { 'Hue Ranges': '-128,127,0', 'Saturation Ranges': '0,255,128', 'Brightness Ranges': '0,255,128',
              'Contrast Ranges': '0,255,100', Hue: 5, Saturation: 130, Brightness: 120, Contrast: 110, Sharpness: 3,
              NRType: 2, '3DYCSeparation': -1, GhostReduction: 1 };
    if (sharp) v['Sharpness Ranges'] = '0,15,8';
    return v;
  }
  __fake.trees.HKLM = {
    DeviceOrder: { num: 3, '0': 'pci\\a', '1': 'pci\\b', '2': 'usb\\c' },
    tuner: { 'pci/a': { HardwareName: 'SAA7134', PCMVolume: -5, Video: video(0, true) },
             'pci/b': { HardwareName: 'SAA7134', Video: video(0, false) },
             'usb/c': { HardwareName: 'EM2820', Video: { NRType: 1000, '3DYCSeparation': 1, ASNR_Algorithm: 1,
                                                         'Hue Ranges': '0,100,50', Hue: 40 } } },
    PrefConfig: { SAA7134: { volume_div: 1 }, EM2820: {} }
  };
  var s = __fake.services;
  function method(fn) { return { kind: 'method', fn: fn }; }
  s.getdefaultstring = method(function (n) { return n === 'DevicePath' ? 'pci\\b' : ''; });
  s.convtuneridtotunerregkeyformat = method(function (id) { return id.replace(/\\/g, '/'); });
  s.getghostreduction = method(function () { return %1; });
  s.setghostreduction = method(function () {});
  s.get3dyc = method(function () { return 1; });
  s.set3dyc = method(function () {});
  s.callback = method(function () {});
  %2
)JS")
      .arg(gr, extra);
}

// A selected entry gets a star in front of its text, so one string checks the entries, their order
// and the choice.
QString Texts(CPageUnderTest& page, const char* list) {
  return page.Js(QStringLiteral("Array.from(%1.options).map(function(o){return (o.selected ? '*' : '') + o.text;}).join(',')")
                     .arg(QLatin1String(list)))
      .toString();
}

// Setting the index from a script raises no change event, so the page's showTuner is called
// directly, and its result is returned to Act.
void ChooseTuner(CPageUnderTest& page, int i) {
  page.Act(QStringLiteral("tuner.selectedIndex = %1; return showTuner()").arg(i));
}

TEST(InputPage, ShowsTheTunersAndTheOneInUse) {
  CPageUnderTest page(QStringLiteral("pref4-veru.html"), Tables());
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  // The fake DevicePath names pci\b, the second entry of the device order, so that one is
  // preselected. The numbers in the names count from 1, while the indexes used by ChooseTuner
  // count from 0.
  EXPECT_EQ(Texts(page, "tuner"), QString::fromUtf8("チューナ1 SAA7134,*チューナ2 SAA7134,チューナ3 EM2820"));
  // Ranges, markers (half the span, rounded) and values.
  const QJsonArray params = page.Json(QStringLiteral(
      "['Hue', 'Saturation', 'Contrast', 'Sharpness'].map(function(n){ var s = slider.slots[{Saturation:0,Brightness:1,"
      "Contrast:2,Hue:3,Sharpness:4}[n]]; return [n, s.label, s.min, s.max, s.def, s.value]; })"));
  // The marker is taken from the span and not from the third number of the range: Contrast has 100
  // there but shows 128. For Hue half of 255 rounds to 128, and counted from -128 that gives 0.
  // Sharpness has no range on this tuner, so its slot is all zeros despite the stored 3.
  EXPECT_EQ(params, QJsonDocument::fromJson(R"([["Hue","色調",-128,127,0,5],["Saturation","色の濃さ",0,255,128,130],)"
                                           R"(["Contrast","コントラスト",0,255,128,110],["Sharpness","シャープ",0,0,0,0]])")
                       .array());
  // The tree has -1 for this tuner, so a page that read the stored value would select the weak
  // setting instead.
  EXPECT_EQ(Texts(page, "nr"), QString::fromUtf8("*3DYC,NR（強）,NR（中）,NR（弱）,映像補正OFF"));  // the device's 1
  // Here too the device wins over the tree, where GhostReduction is 1.
  EXPECT_TRUE(page.Js(QStringLiteral("!gr.checked && !gr.disabled")).toBool());  // the device's 0
  EXPECT_EQ(page.Js(QStringLiteral("volume.style.display")).toString(), QString());
  // The volume control is the same kind of slider, and its level is kept under the parameter name
  // Saturation.
  EXPECT_EQ(page.Js(QStringLiteral("level.param('Saturation')")).toInt(), 0);  // no PCMVolume: 0
  EXPECT_TRUE(page.Writes().isEmpty());
  page.Shoot(QStringLiteral("options_page_input.png"));

  // With no live device to ask, the same fields now come from the tree: 3DYCSeparation -1 selects
  // the weak entry, GhostReduction 1 ticks the box, and PCMVolume gives -5.
  ChooseTuner(page, 0);  // a tuner the viewer does not use: its stored values
  EXPECT_EQ(Texts(page, "nr"), QString::fromUtf8("3DYC,NR（強）,NR（中）,*NR（弱）,映像補正OFF"));
  EXPECT_TRUE(page.Js(QStringLiteral("gr.checked && !gr.disabled")).toBool());
  EXPECT_EQ(page.Js(QStringLiteral("level.param('Saturation')")).toInt(), -5);
  // Slot 4 is Sharpness. Its maximum was 0 for the tuner before and is 15 here, so the slots have
  // to be defined anew when the tuner changes.
  EXPECT_EQ(page.Js(QStringLiteral("slider.slots[4].max")).toInt(), 15);

  ChooseTuner(page, 2);  // software noise reduction on 3DYC, no volume
  // This tuner has an NRType of 1000, where the other two have 2, and it gets a list of three
  // entries instead of five.
  EXPECT_EQ(Texts(page, "nr"), QString::fromUtf8("*3DYC + ソフトウェアNR,3DYC,NR"));
  // The volume follows the hardware type: SAA7134 has a volume_div in PrefConfig, while the node
  // of EM2820 is empty.
  EXPECT_EQ(page.Js(QStringLiteral("volume.style.display")).toString(), QStringLiteral("none"));
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
}

// A device answer of -1 means the feature is missing. The box must then be clear and disabled,
// even though the tree holds a 1 for this tuner.
TEST(InputPage, UnsupportedGhostReductionLocksTheBoxOfTheTunerInUse) {
  CPageUnderTest page(QStringLiteral("pref4-veru.html"), Tables(QStringLiteral("-1")));
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Js(QStringLiteral("!gr.checked && gr.disabled")).toBool());
}

TEST(InputPage, ChangesGoLiveForTheTunerInUseAndIntoItsKey) {
  // Tuner 1 is the one in use, so its changes are expected both in the tree and as calls to the
  // viewer. For tuners 0 and 2 the calls must stay empty, or a setting meant for another tuner
  // would alter the running picture.
  struct Case {
    int tuner;
    const char* action;
    const char* writes;  // JSON
    const char* calls;   // JSON, without the ones showing the tuner makes
  };
  // Moving one slider writes every parameter that has a range: five for tuner 0, but four for
  // tuner 1, which has none for Sharpness. The callback gets hue, saturation, brightness and
  // contrast in that order after a leading 0. Reset takes the third number of the range, so
  // Contrast goes to 100 and not to its marker of 128. In the correction list, index 2 is stored
  // as -2.
  const Case cases[] = {
      {1, "slider.setParam('Hue', -20); velColSet.dispatchEvent(new Event('ValueChanged'))",
       R"([["HKLM\\tuner\\pci/b\\Video","Hue",-20],["HKLM\\tuner\\pci/b\\Video","Saturation",130],)"
       R"(["HKLM\\tuner\\pci/b\\Video","Brightness",120],["HKLM\\tuner\\pci/b\\Video","Contrast",110]])",
       R"([["Callback",0,-20,130,120,110,0,0]])"},
      {0, "slider.setParam('Hue', -20); velColSet.dispatchEvent(new Event('ValueChanged'))",
       R"([["HKLM\\tuner\\pci/a\\Video","Hue",-20],["HKLM\\tuner\\pci/a\\Video","Saturation",130],)"
       R"(["HKLM\\tuner\\pci/a\\Video","Brightness",120],["HKLM\\tuner\\pci/a\\Video","Contrast",110],)"
       R"(["HKLM\\tuner\\pci/a\\Video","Sharpness",3]])",
       "[]"},
      // 標準に戻す: the third number of each range there is (tuner 2 has none for Sharpness).
      {1, "reset.click()",
       R"([["HKLM\\tuner\\pci/b\\Video","Hue",0],["HKLM\\tuner\\pci/b\\Video","Saturation",128],)"
       R"(["HKLM\\tuner\\pci/b\\Video","Brightness",128],["HKLM\\tuner\\pci/b\\Video","Contrast",100]])",
       R"([["Callback",0,0,128,128,100,0,0]])"},
      {1, "gr.click()", R"([["HKLM\\tuner\\pci/b\\Video","GhostReduction",1]])",
       R"([["SetGhostReduction",1],["GetGhostReduction"]])"},
      {0, "gr.click()", R"([["HKLM\\tuner\\pci/a\\Video","GhostReduction",0]])", "[]"},
      {1, "nr.selectedIndex = 2; nr.dispatchEvent(new Event('change'))",
       R"([["HKLM\\tuner\\pci/b\\Video","3DYCSeparation",-2]])", R"([["Set3DYC",-2]])"},
      {2, "nr.selectedIndex = 0; nr.dispatchEvent(new Event('change'))",
       R"([["HKLM\\tuner\\usb/c\\Video","3DYCSeparation",1],["HKLM\\tuner\\usb/c\\Video","ASNR_Algorithm",1],)"
       R"(["HKLM\\tuner\\usb/c\\Video","ASNR_Level0",0],["HKLM\\tuner\\usb/c\\Video","ASNR_Level1",0]])",
       "[]"},
      {0, "level.setParam('Saturation', 12); RecLevel.dispatchEvent(new Event('ValueChanged'))",
       R"([["HKLM\\tuner\\pci/a","PCMVolume",12]])", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SCOPED_TRACE(c.tuner);
    CPageUnderTest page(QStringLiteral("pref4-veru.html"), Tables());
    ASSERT_TRUE(page.Loaded());
    // The page opens on tuner 1, so a choice is needed just for the others. It has to come before
    // the records are cleared, because showing a tuner makes calls of its own.
    if (c.tuner != 1) ChooseTuner(page, c.tuner);
    page.ClearRecords();
    page.Act(QString::fromUtf8(c.action));
    EXPECT_EQ(page.Writes(), QJsonDocument::fromJson(c.writes).array());
    QJsonArray calls = page.Calls();
    // Collects the calls that matter, in their order. The conversion of a tuner ID to its key name
    // changes nothing in the viewer, so how often the page asks for it is left out of the
    // comparison.
    QJsonArray own;
    for (const QJsonValue& v : calls)
      if (v.toArray().at(0).toString() != QStringLiteral("ConvTunerIDToTunerRegKeyFormat")) own.append(v);
    EXPECT_EQ(own, QJsonDocument::fromJson(c.calls).array());
    EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  }
}

// The override sets the device count to 0, while the fake viewer still names pci\b as its device.
// The page must cope with a tuner in use that the list does not contain, and report no script
// error.
TEST(InputPage, WithoutTunersNothingCanBeSet) {
  CPageUnderTest page(QStringLiteral("pref4-veru.html"),
                      Tables(QStringLiteral("0"), QStringLiteral("__fake.trees.HKLM.DeviceOrder = {num: 0};")));
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Js(QStringLiteral("tuner.disabled && reset.disabled && nr.disabled && gr.disabled")).toBool());
  // The slider has no disabled attribute to test here; it is locked through its own greyout value.
  EXPECT_EQ(page.Js(QStringLiteral("slider.greyout")).toInt(), 1);
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
}

}  // namespace

PAGES_TEST_MAIN()
