// The programme guide and EPG settings pages in the browser engine: font and genre colours
// into the user tree's EPG node, the stations shown in their order under EPG\Stations, and
// the automatic download values under the machine tree's Quillon node, locked without a
// registered guide user. Pictures go to screenshots/options_page_tvguide.png and
// options_page_epg.png.
#include "options/tests/pages_fixture.h"

namespace {

using pagetest::CPageUnderTest;

// A region of four stations (one code twice) and a colour dialog that answers 0x123456.
const QString kGuideServices = QStringLiteral(R"JS(
  __fake.trees.HKLM.Setting = { Pref: '東京都', Region: '東京' };
  var region = [['ＮＨＫ総合', 1024], ['ＮＨＫ教育', 1032], ['日本テレビ', 1040], ['日テレ別', 1040]];
  function Station(s) { this.s = s; }
  Station.prototype.get = function (m) { return m.toLowerCase() === 'name' ? this.s[0] : this.s[1]; };
  __fake.services.stationdb = { kind: 'get', fn: function () {
    return { get: function (m, p, r, i) {
      __fake.calls.push(['StationsAt', p, r, i]);
      return i < region.length ? new Station(region[i]) : null; } }; } };
  __fake.services.dochoosecolor = { kind: 'method', fn: function () { return 0x123456; } };
)JS");

// The EPG text is pasted in as a JavaScript object literal and becomes the whole user node, so
// whatever a test leaves out is absent from the tree and the page has to fall back on its own
// defaults.
QString GuideTables(const QString& epg) {
  return kGuideServices + QStringLiteral("__fake.trees.HKCU.EPG = %1;").arg(epg);
}

// Joins the option texts in list order, so one string comparison covers both content and order.
// The list argument is the name of the element as the page's script sees it, such as shown or
// hidden.
QString Texts(CPageUnderTest& page, const char* list) {
  return page.Js(QStringLiteral("Array.from(%1.options).map(function(o){return o.text;}).join(',')")
                     .arg(QLatin1String(list)))
      .toString();
}

TEST(GuidePage, ShowsFontColoursAndStations) {
  CPageUnderTest page(QStringLiteral("pref_tvguide.html"),
                      GuideTables(QStringLiteral("{Font: {SizeInfo: 120, Chars: 16}, GenreColor: {B: 0x0000FF},"
                                                 " Stations: {'00': 17, '01': 1040, '02': 555, size: 3}}")));
  ASSERT_TRUE(page.Loaded());
  // SizeInfo counts in tenths, so the stored 120 is shown as 12.
  EXPECT_EQ(page.Js(QStringLiteral("size.value")).toString(), QStringLiteral("12"));
  EXPECT_EQ(page.Js(QStringLiteral("chars.value")).toString(), QStringLiteral("16"));
  // Stored red 0x0000FF, and the defaults of the others, as the buttons' backgrounds.
  EXPECT_EQ(page.Js(QStringLiteral("B.style.backgroundColor")).toString(), QStringLiteral("rgb(255, 0, 0)"));
  // J has nothing stored. Its default is 16750975, or 0xFF997F, the value the colour reset writes
  // further down. A COLORREF keeps red in the lowest byte, so 0x7F, 0x99 and 0xFF give 127, 153
  // and 255.
  EXPECT_EQ(page.Js(QStringLiteral("J.style.backgroundColor")).toString(), QStringLiteral("rgb(127, 153, 255)"));
  // Shown in the stored order; the code stored that no station has is dropped, and both
  // stations of code 1040 move on its one value.
  EXPECT_EQ(Texts(page, "shown"), QString::fromUtf8("ＷＯＷＯＷ,日本テレビ,日テレ別"));
  // What is not shown is offered here: the region's stations first, then the entries the page adds
  // itself, as the fake region has only four stations. A station must appear in one of the two
  // lists and not in both.
  EXPECT_EQ(Texts(page, "hidden"), QString::fromUtf8("ＮＨＫ総合,ＮＨＫ教育,衛星第１,衛星第２,ハイビジョン"));
  // The query with index 0 is expected as the second record. Its prefecture and region must be the
  // two texts from the machine tree's Setting node, passed on unchanged.
  EXPECT_EQ(page.Calls().at(1).toArray(), (QJsonArray{QStringLiteral("StationsAt"), QString::fromUtf8("東京都"),
                                                      QString::fromUtf8("東京"), 0}));
  EXPECT_TRUE(page.Writes().isEmpty());
  EXPECT_TRUE(page.Errors().isEmpty()) << page.Errors().join('\n').toStdString();
  page.Shoot(QStringLiteral("options_page_tvguide.png"));
}

// With no font stored the size is 10.5. Stored tenths are divided by ten, so 100 gives 10 and 200
// gives 20, but 130 is shown as 8 and not as 13. Showing such a value must not write it back.
TEST(GuidePage, FontSizes) {
  struct Case {
    const char* font;
    const char* shown;
  };
  const Case cases[] = {{"{}", "10.5"}, {"{SizeInfo: 130}", "8"}, {"{SizeInfo: 100}", "10"}, {"{SizeInfo: 200}", "20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    CPageUnderTest page(QStringLiteral("pref_tvguide.html"), GuideTables(QStringLiteral("{Font: %1}").arg(QLatin1String(c.font))));
    ASSERT_TRUE(page.Loaded());
    EXPECT_EQ(page.Js(QStringLiteral("size.value")).toString(), QString::fromUtf8(c.shown));
    EXPECT_TRUE(page.Writes().isEmpty());
  }
}

TEST(GuidePage, EachControlWritesItsValues) {
  struct Case {
    const char* action;
    const char* writes;
  };
  // Either font control writes both values: changing the size to 10.5 stores 105 together with the
  // present 16 characters, and changing the characters stores the present 120 again. The dialog's
  // answer 0x123456 is 1193046 in decimal. The colour reset writes all eleven letters B to L,
  // although F alone was stored.
  const Case cases[] = {
      {"size.value = '10.5'; size.dispatchEvent(new Event('change'))",
       R"([["HKCU\\EPG\\Font","SizeInfo",105],["HKCU\\EPG\\Font","Chars",16]])"},
      {"chars.value = '40'; chars.dispatchEvent(new Event('change'))",
       R"([["HKCU\\EPG\\Font","SizeInfo",120],["HKCU\\EPG\\Font","Chars",40]])"},
      {"fontReset.click()", R"([["HKCU\\EPG\\Font","SizeInfo",105],["HKCU\\EPG\\Font","Chars",10]])"},
      {"F.click()", R"([["HKCU\\EPG\\GenreColor","F",1193046]])"},
      {"colourReset.click()",
       R"([["HKCU\\EPG\\GenreColor","B",8375551],["HKCU\\EPG\\GenreColor","C",14211288],)"
       R"(["HKCU\\EPG\\GenreColor","D",14211276],["HKCU\\EPG\\GenreColor","E",12434810],)"
       R"(["HKCU\\EPG\\GenreColor","F",8381874],["HKCU\\EPG\\GenreColor","G",8362495],)"
       R"(["HKCU\\EPG\\GenreColor","H",13408767],["HKCU\\EPG\\GenreColor","I",13434879],)"
       R"(["HKCU\\EPG\\GenreColor","J",16750975],["HKCU\\EPG\\GenreColor","K",14211288],)"
       R"(["HKCU\\EPG\\GenreColor","L",14211288]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    CPageUnderTest page(QStringLiteral("pref_tvguide.html"),
                        GuideTables(QStringLiteral("{Font: {SizeInfo: 120, Chars: 16}, GenreColor: {F: 0x0000FF}}")));
    ASSERT_TRUE(page.Loaded());
    // Drops what loading left behind, so the comparison sees the action's own writes.
    page.ClearRecords();
    page.Act(QString::fromUtf8(c.action));
    // Whole arrays are compared, so a missing write, an extra one or a changed order fails the
    // case.
    EXPECT_EQ(page.Writes(), QJsonDocument::fromJson(c.writes).array());
  }
  // The colour dialog is asked with the button's colour as a COLORREF and its answer shown.
  CPageUnderTest page(QStringLiteral("pref_tvguide.html"), GuideTables(QStringLiteral("{GenreColor: {F: 255}}")));
  // Loading the page queries the stations, and those calls are recorded too. They must go, because
  // the next check expects the dialog to be the one call.
  page.ClearRecords();
  page.Act(QStringLiteral("F.click()"));
  EXPECT_EQ(page.Calls(), QJsonDocument::fromJson(R"([["DoChooseColor",255]])").array());
  // The answer 0x123456 is taken apart from the low end: 0x56 is red 86, 0x34 is green 52 and 0x12
  // is blue 18. Reading it as an HTML colour would swap red and blue.
  EXPECT_EQ(page.Js(QStringLiteral("F.style.backgroundColor")).toString(), QStringLiteral("rgb(86, 52, 18)"));
}

TEST(GuidePage, StationMovesSaveTheShownList) {
  // Selected entries move one place and keep their order. With the first and third chosen, up
  // leaves the first at the top and lifts the third over the second. With the first two chosen,
  // down carries both past the third, while up finds no room and changes nothing. A removed entry
  // goes to the end of the hidden list.
  struct Case {
    const char* action;
    // Null stands for an action that must leave the lists as they were; the hidden text is then
    // not read.
    const char* shown;
    const char* hidden;
  };
  // Shown at the start: ＷＯＷＯＷ, 衛星第１, 衛星第２ (the stored 555 is not offered).
  const Case cases[] = {
      {"shown.options[0].selected = true; shown.options[2].selected = true; up.click()",
       "ＷＯＷＯＷ,衛星第２,衛星第１", "ＮＨＫ総合,ＮＨＫ教育,日本テレビ,日テレ別,ハイビジョン"},
      {"shown.options[0].selected = true; shown.options[1].selected = true; down.click()",
       "衛星第２,ＷＯＷＯＷ,衛星第１", "ＮＨＫ総合,ＮＨＫ教育,日本テレビ,日テレ別,ハイビジョン"},
      {"shown.options[0].selected = true; shown.options[1].selected = true; up.click()", nullptr, nullptr},
      {"shown.options[1].selected = true; remove.click()", "ＷＯＷＯＷ,衛星第２",
       "ＮＨＫ総合,ＮＨＫ教育,日本テレビ,日テレ別,ハイビジョン,衛星第１"},
      // Added before the first chosen entry of the shown list, in their order.
      {"hidden.options[1].selected = true; hidden.options[4].selected = true; shown.options[1].selected = true; add.click()",
       "ＷＯＷＯＷ,ＮＨＫ教育,ハイビジョン,衛星第１,衛星第２", "ＮＨＫ総合,日本テレビ,日テレ別"},
      {"add.click()", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    CPageUnderTest page(QStringLiteral("pref_tvguide.html"),
                        GuideTables(QStringLiteral("{Stations: {'00': 17, '01': 555, '02': 3, '03': 14, size: 4}}")));
    ASSERT_TRUE(page.Loaded());
    // The moves are given by index, so they mean something only from this exact start. Four codes
    // are stored but three entries are shown, as 555 has no station.
    ASSERT_EQ(Texts(page, "shown"), QString::fromUtf8("ＷＯＷＯＷ,衛星第１,衛星第２"));
    page.Act(QString::fromUtf8(c.action));
    if (!c.shown) {  // nothing moved: nothing written
      EXPECT_EQ(Texts(page, "shown"), QString::fromUtf8("ＷＯＷＯＷ,衛星第１,衛星第２"));
      EXPECT_TRUE(page.Writes().isEmpty());
      continue;
    }
    EXPECT_EQ(Texts(page, "shown"), QString::fromUtf8(c.shown));
    EXPECT_EQ(Texts(page, "hidden"), QString::fromUtf8(c.hidden));
    // The node holds exactly the shown codes in order and their number.
    QJsonArray writes = page.Writes();
    // Stops here on an empty list, since the first record is read and removed below.
    ASSERT_FALSE(writes.isEmpty());
    // The node is emptied before it is filled again. Otherwise a shorter list would leave old
    // entries behind: after a removal the former '02' and '03' would still be there.
    EXPECT_EQ(writes.at(0).toArray(), (QJsonArray{QStringLiteral("HKCU\\EPG\\Stations"), QStringLiteral("*deleteall")}));
    // The expected records are built from the page's own options: names of two digits counting
    // from '00', then the size last. Removing 衛星第１ from the codes 17, 3 and 14 gives '00' = 17,
    // '01' = 14 and size = 2.
    const QJsonArray codes = page.Json(QStringLiteral(
        "Array.from(shown.options).map(function(o, i){return ['HKCU\\\\EPG\\\\Stations', (i < 10 ? '0' : '') + i, Number(o.value)];})"
        ".concat([['HKCU\\\\EPG\\\\Stations', 'size', shown.options.length]])"));
    writes.removeFirst();
    EXPECT_EQ(writes, codes);
  }
}

// The user is quoted into a JavaScript string, while the second text is pasted as an object
// literal. Both are filled in by one arg call, so a marker inside the first text would not be
// replaced by the second.
QString EpgTables(const QString& user, const QString& quillon) {
  return QStringLiteral("__fake.trees.HKLM.GuideFetch = {UserID: %1}; __fake.trees.HKLM.Quillon = %2;")
      .arg(CPageUnderTest::Quote(user), quillon);
}

// A user ID in the machine tree unlocks the controls. The time zone number is used directly as the
// index in its list, so the stored 2 selects index 2.
TEST(EpgPage, RegisteredUserChoosesTheDownload) {
  CPageUnderTest page(QStringLiteral("pref_epg.html"),
                      EpgTables(QStringLiteral("u0001"), QStringLiteral("{AutoUpdate: 1, TimeZone: 2}")));
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Js(QStringLiteral("auto.checked")).toBool());
  EXPECT_FALSE(page.Js(QStringLiteral("auto.disabled")).toBool());
  EXPECT_EQ(page.Js(QStringLiteral("zone.selectedIndex")).toInt(), 2);
  // An element that is not displayed has an offsetHeight of 0, so this tells which of the two
  // notices is really visible.
  EXPECT_TRUE(page.Js(QStringLiteral("registered.offsetHeight > 0 && unregistered.offsetHeight === 0")).toBool());
  page.Shoot(QStringLiteral("options_page_epg.png"));
  // Both controls are used in one step, and the writes must follow in that order. The box was
  // ticked by the stored 1, so the click clears it and writes 0. Both values go to the machine
  // tree, unlike the guide page's settings.
  page.Act(QStringLiteral("auto.click(); zone.selectedIndex = 3; zone.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(page.Writes(), QJsonDocument::fromJson(R"([["HKLM\\Quillon","AutoUpdate",0],["HKLM\\Quillon","TimeZone",3]])")
                               .array());
}

// The empty user ID locks the box but does not hide the stored choice: -1 counts as ticked just as
// 1 does in the test above, and the box stays ticked while disabled.
TEST(EpgPage, WithoutAUserTheDownloadIsLocked) {
  CPageUnderTest page(QStringLiteral("pref_epg.html"), EpgTables(QString(), QStringLiteral("{AutoUpdate: -1}")));
  ASSERT_TRUE(page.Loaded());
  EXPECT_TRUE(page.Js(QStringLiteral("auto.checked")).toBool());
  EXPECT_TRUE(page.Js(QStringLiteral("auto.disabled")).toBool());
  EXPECT_TRUE(page.Js(QStringLiteral("registered.offsetHeight === 0 && unregistered.offsetHeight > 0")).toBool());
  EXPECT_EQ(page.Js(QStringLiteral("getComputedStyle(unregistered).color")).toString(), QStringLiteral("rgb(255, 0, 0)"));
  page.Shoot(QStringLiteral("options_page_epg_unregistered.png"));
  page.Act(QStringLiteral("auto.click()"));  // a disabled box does not change
  // A locked box must leave the machine tree alone even when it is clicked.
  EXPECT_TRUE(page.Writes().isEmpty());
}

}  // namespace

PAGES_TEST_MAIN()
