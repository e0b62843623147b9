// The general settings page in the browser engine: what each control writes into the user
// tree's Setting node, the viewer defaults for values the tree lacks, the skin list, and the
// controls multi-view mode takes away. A picture of the page goes to
// screenshots/options_page_general.png.
#include "options/tests/pages_fixture.h"

namespace {

using pagetest::CPageUnderTest;

// Viewer defaults for every value the page reads, and three skins with "Blue" current.
const QString kServices = QStringLiteral(R"JS(
  var defaults = { 'use osd': -1, 'auto hide control': 0, 'force topmost': -1, 'mute when minimized': 0,
                   'enable sleep timer': 0, 'sleep timer': 90, 'skiponce': 30000, 'pip pos': 1 };
  __fake.services.getdefaultsettingdword = { kind: 'method', fn: function (n) {
    var v = defaults[n.toLowerCase()];
    if (v === undefined) { var e = new Error('E_INVALIDARG'); e.hr = 0x80070057; throw e; }
    return v; } };
  var skins = ['Black', 'Blue', 'Silver'];
  __fake.services.getcurrentskin = { kind: 'method', fn: function () { return 'Blue'; } };
  __fake.services.getskin = { kind: 'method', fn: function (i) { return i < skins.length ? skins[i] : ''; } };
  __fake.services.setskin = { kind: 'method', fn: function () {} };
)JS");

// The services script comes first and the two Setting nodes are set after it. The setting text is
// pasted in unquoted, so it must be a JavaScript object literal such as {'use OSD': 0}. It must
// hold no percent-and-digit marker, because the second arg would fill that with the view mode.
QString Tables(const QString& setting, int viewMode = 0) {
  return kServices + QStringLiteral("__fake.trees.HKCU.Setting = %1; __fake.trees.HKLM.Setting = {ViewMode: %2};")
                         .arg(setting)
                         .arg(viewMode);
}

// The stored object holds three names, so the other values shown must come from the fake
// getdefaultsettingdword. That function lowers the name before its lookup, which is why its table
// is written in lower case.
TEST(GeneralPage, ShowsStoredValuesAndViewerDefaults) {
  // "use OSD" and "SkipOnce" stored; the rest come from the viewer.
  CPageUnderTest page(QStringLiteral("pref3-veru.html"),
                      Tables(QStringLiteral("{'use OSD': 0, 'SkipOnce': 60000, 'enable sleep timer': 1}")));
  ASSERT_TRUE(page.Loaded());
  // The whole state is read as one JavaScript object in one evaluation, so the checks below
  // compare values of the same moment.
  const QVariantMap shown =
      page.Js(QStringLiteral(
                  "({osd: osd.checked, topmost: topmost.checked, autohide: autohide.checked, sleep: sleep.checked,"
                  " minutes: minutes.value, minutesOff: minutes.disabled, skip60: skip60.checked,"
                  " skip30: skip30.checked, pip: pip.selectedIndex,"
                  " skins: Array.from(skin.options).map(function(o){return o.text;}).join(','),"
                  " skin: skin.value, lineColour: getComputedStyle(minutesLine).color})"))
          .toMap();
  EXPECT_EQ(shown.value("osd").toBool(), false);
  EXPECT_EQ(shown.value("topmost").toBool(), true);  // viewer default -1
  EXPECT_EQ(shown.value("autohide").toBool(), false);
  EXPECT_EQ(shown.value("sleep").toBool(), true);  // 1 counts as ticked: readers test "not 0"
  // No 'sleep timer' is stored here, so this is the default of 90, while its neighbour 'enable
  // sleep timer' is stored. The two values are looked up separately.
  EXPECT_EQ(shown.value("minutes").toString(), QStringLiteral("90"));
  EXPECT_FALSE(shown.value("minutesOff").toBool());
  EXPECT_TRUE(shown.value("skip60").toBool());
  EXPECT_FALSE(shown.value("skip30").toBool());
  // The number in 'pip pos' is used directly as the index of the entry: the default of 1 selects
  // index 1.
  EXPECT_EQ(shown.value("pip").toInt(), 1);
  EXPECT_EQ(shown.value("skins").toString(), QStringLiteral("Black,Blue,Silver"));
  EXPECT_EQ(shown.value("skin").toString(), QStringLiteral("Blue"));
  // Black is the colour of the line while the sleep timer is on. The greyed line is rgb(176, 176,
  // 176), checked in the sleep timer test further down.
  EXPECT_EQ(shown.value("lineColour").toString(), QStringLiteral("rgb(0, 0, 0)"));
  // If showing the page stored the values it displays, a viewer default would become a user
  // setting just by opening the page.
  EXPECT_TRUE(page.Writes().isEmpty()) << "showing the page writes nothing";
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  page.Shoot(QStringLiteral("options_page_general.png"));
}

TEST(GeneralPage, EachControlWritesItsValue) {
  struct Case {
    const char* action;
    // The order counts, since the records are compared by position. The expected value is an int
    // and the recorded one a JSON number; QVariant compares numeric types by value, so the
    // differing types do not matter.
    std::vector<std::pair<const char*, QVariant>> writes;  // name, value in HKCU\Setting
  };
  // A ticked box is written as -1 and a cleared one as 0. Topmost has nothing stored and a default
  // of -1, so its first click clears it and writes 0, while the other boxes start at 0 and write
  // -1. A skip choice also writes half its value for the way back: 15000 gives 7500 and 120000
  // gives 60000. The text '30min' is taken by its leading number and stored as 30.
  const Case cases[] = {
      {"osd.click()", {{"use OSD", -1}}},
      {"topmost.click()", {{"force topmost", 0}}},
      {"autohide.click()", {{"auto hide control", -1}}},
      {"mute.click()", {{"mute when minimized", -1}}},
      {"sleep.click()", {{"enable sleep timer", -1}}},
      {"skip15.click()", {{"SkipOnce", 15000}, {"SkipOnceBack", 7500}}},
      {"skip120.click()", {{"SkipOnce", 120000}, {"SkipOnceBack", 60000}}},
      {"pip.selectedIndex = 3; pip.dispatchEvent(new Event('change'))", {{"pip pos", 3}}},
      {"minutes.value = '30min'; minutes.dispatchEvent(new Event('change'))", {{"sleep timer", 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A new page for every case keeps a click from starting at the state an earlier one left; a
    // second click on the same box would write the opposite value.
    CPageUnderTest page(QStringLiteral("pref3-veru.html"), Tables(QStringLiteral("{'use OSD': 0}")));
    ASSERT_TRUE(page.Loaded());
    page.Act(QString::fromUtf8(c.action));
    const QJsonArray writes = page.Writes();
    // This has to stop the test on a mismatch, because the loop below indexes both lists by the
    // expected count. The recorded writes are printed to show what was stored instead.
    ASSERT_EQ(writes.size(), static_cast<qsizetype>(c.writes.size())) << QJsonDocument(writes).toJson().toStdString();
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      const QJsonArray w = writes.at(static_cast<qsizetype>(i)).toArray();
      // A record is an array of key, value name and value, in that order.
      EXPECT_EQ(w.at(0).toString(), QStringLiteral("HKCU\\Setting"));
      EXPECT_EQ(w.at(1).toString(), QString::fromUtf8(c.writes[i].first));
      EXPECT_EQ(w.at(2).toVariant(), c.writes[i].second);
    }
    EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  }
}

// Zero, a negative number, a word and an empty box are refused alike: the box goes back to the
// stored 45 and the tree stays untouched.
TEST(GeneralPage, MinutesKeepTheStoredValueForBadInput) {
  CPageUnderTest page(QStringLiteral("pref3-veru.html"), Tables(QStringLiteral("{'sleep timer': 45}")));
  ASSERT_TRUE(page.Loaded());
  // The four texts run on one page, so an input that was wrongly accepted would also spoil the
  // steps after it.
  for (const char* text : {"0", "-5", "abc", ""}) {
    SCOPED_TRACE(text);
    page.Act(QStringLiteral("minutes.value = %1; minutes.dispatchEvent(new Event('change'))")
                 .arg(CPageUnderTest::Quote(QString::fromUtf8(text))));
    EXPECT_EQ(page.Js(QStringLiteral("minutes.value")).toString(), QStringLiteral("45"));
  }
  // Checked once after the loop, since records pile up over the four inputs and one stray write
  // from any of them is enough to fail.
  EXPECT_TRUE(page.Writes().isEmpty());
}

// The stored 0 opens the page with the minutes disabled and the line grey. One click on the box
// must enable the minutes at once, without loading the page again.
TEST(GeneralPage, SleepTimerBoxGreysTheMinutesAndSkinListSetsTheSkin) {
  CPageUnderTest page(QStringLiteral("pref3-veru.html"), Tables(QStringLiteral("{'enable sleep timer': 0}")));
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Js(QStringLiteral("minutes.disabled")).toBool());
  EXPECT_EQ(page.Js(QStringLiteral("getComputedStyle(minutesLine).color")).toString(),
            QStringLiteral("rgb(176, 176, 176)"));
  page.Act(QStringLiteral("sleep.click()"));
  EXPECT_FALSE(page.Js(QStringLiteral("minutes.disabled")).toBool());

  // Loading the page and clicking the box may have left records. With them dropped, the list below
  // has to hold the skin call and nothing else.
  page.ClearRecords();
  // Setting selectedIndex from a script raises no change event, so the event is sent by hand.
  // Index 2 is Silver, which differs from the current Blue at index 1.
  page.Act(QStringLiteral("skin.selectedIndex = 2; skin.dispatchEvent(new Event('change'))"));
  const QJsonArray calls = page.Calls();
  ASSERT_EQ(calls.size(), 1);
  // The parentheses around the array are needed: the preprocessor does not treat braces as
  // grouping, so the comma inside would split the macro's arguments.
  EXPECT_EQ(calls.at(0).toArray(), (QJsonArray{QStringLiteral("SetSkin"), QStringLiteral("Silver")}));
}

// A stored number that matches no choice must not be rounded to a near one. 45000 lies between the
// 30 and 60 second buttons and ticks neither, and position 4 leaves the list without a selection,
// which a select element reports as -1.
TEST(GeneralPage, OddStoredValuesSelectNothing) {
  CPageUnderTest page(QStringLiteral("pref3-veru.html"),
                      Tables(QStringLiteral("{'SkipOnce': 45000, 'pip pos': 4}")));
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(page.Js(QStringLiteral("[skip15, skip30, skip60, skip120].filter(function(r){return r.checked;}).length")).toInt(), 0);
  EXPECT_EQ(page.Js(QStringLiteral("pip.selectedIndex")).toInt(), -1);
}

// The view mode of 1 goes into the machine tree, and the empty user node leaves the rest to the
// defaults. The last three checks matter as much as the first four: mute, sleep timer and skin
// must stay usable, so disabling the whole page would fail.
TEST(GeneralPage, MultiViewModeDisablesTheSingleWindowControls) {
  CPageUnderTest page(QStringLiteral("pref3-veru.html"), Tables(QStringLiteral("{}"), 1));
  ASSERT_TRUE(page.Loaded());
  const QVariantMap off = page.Js(QStringLiteral(
      "({osd: osd.disabled, topmost: topmost.disabled, pip: pip.disabled, autohide: autohide.disabled,"
      " mute: mute.disabled, sleep: sleep.disabled, skin: skin.disabled})")).toMap();
  EXPECT_TRUE(off.value("osd").toBool());
  EXPECT_TRUE(off.value("topmost").toBool());
  EXPECT_TRUE(off.value("pip").toBool());
  EXPECT_TRUE(off.value("autohide").toBool());
  EXPECT_FALSE(off.value("mute").toBool());
  EXPECT_FALSE(off.value("sleep").toBool());
  EXPECT_FALSE(off.value("skin").toBool());
}

}  // namespace

PAGES_TEST_MAIN()
