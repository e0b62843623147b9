// The still-picture settings page in the browser engine: its two lists and the folder go
// into the machine tree's Setting node as text, the interval list follows the number list,
// the folder chooser's answer is kept unless it was cancelled, and multi-view mode locks the
// page. A picture of the page goes to screenshots/options_page_picture.png.
#include "options/tests/pages_fixture.h"

namespace {

using pagetest::CPageUnderTest;

// The folder chooser answers __answer (the empty string: cancelled).
QString Tables(const QString& setting, const QString& answer = QString(), int viewMode = 0) {
  return QStringLiteral(
             "__fake.trees.HKLM.Setting = %1; __fake.trees.HKLM.Setting.ViewMode = %3;"
             "__fake.services.browseforfolder = {kind: 'method', fn: function () { return %2; }};")
      .arg(setting, CPageUnderTest::Quote(answer))
      .arg(viewMode);
}

TEST(PicturePage, ShowsTheStoredChoices) {
  struct Case {
    const char* setting;
    int number, interval;
    bool intervalOff;
  };
  const Case cases[] = {
      {"{StillCaptureNumber: '20', StillCaptureInterval: '0.5', StillFilePath: '/home/u/Pictures'}", 10, 2, false},
      {"{StillCaptureNumber: '15', StillCaptureInterval: '0.5'}", 0, 2, true},  // 15 is not offered: 1
      {"{}", 0, 0, true},
      {"{StillCaptureNumber: '100', StillCaptureInterval: '100'}", 18, 21, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    CPageUnderTest page(QStringLiteral("pref_picture.html"), Tables(QString::fromUtf8(c.setting)));
    ASSERT_TRUE(page.Loaded());
    EXPECT_EQ(page.Js(QStringLiteral("number.selectedIndex")).toInt(), c.number);
    EXPECT_EQ(page.Js(QStringLiteral("interval.selectedIndex")).toInt(), c.interval);
    EXPECT_EQ(page.Js(QStringLiteral("interval.disabled")).toBool(), c.intervalOff);
    EXPECT_TRUE(page.Writes().isEmpty());
    if (c.number == 10) {
      EXPECT_EQ(page.Js(QStringLiteral("folder.textContent")).toString(), QStringLiteral("/home/u/Pictures"));
      page.Shoot(QStringLiteral("options_page_picture.png"));
    }
  }
  CPageUnderTest page(QStringLiteral("pref_picture.html"), Tables(QStringLiteral("{}")));
  EXPECT_EQ(page.Js(QStringLiteral("Array.from(number.options).map(function(o){return o.text;}).join(' ')")).toString(),
            QStringLiteral("1 2 3 4 5 6 7 8 9 10 20 30 40 50 60 70 80 90 100"));
  EXPECT_EQ(page.Js(QStringLiteral("Array.from(interval.options).map(function(o){return o.text;}).join(' ')")).toString(),
            QStringLiteral("0.03 0.1 0.5 1 2 3 4 5 6 7 8 9 10 20 30 40 50 60 70 80 90 100"));
}

TEST(PicturePage, ListsStoreBothTextsAndTheNumberListFreesTheInterval) {
  CPageUnderTest page(QStringLiteral("pref_picture.html"),
                      Tables(QStringLiteral("{StillCaptureNumber: '1', StillCaptureInterval: '2'}")));
  ASSERT_TRUE(page.Loaded());
  page.Act(QStringLiteral("number.selectedIndex = 4; number.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(page.Writes(), QJsonDocument::fromJson(R"([["HKLM\\Setting","StillCaptureNumber","5"],)"
                                                    R"(["HKLM\\Setting","StillCaptureInterval","2"]])")
                               .array());
  EXPECT_FALSE(page.Js(QStringLiteral("interval.disabled")).toBool());
  page.ClearRecords();
  page.Act(QStringLiteral("interval.selectedIndex = 0; interval.dispatchEvent(new Event('change'))"));
  EXPECT_EQ(page.Writes(), QJsonDocument::fromJson(R"([["HKLM\\Setting","StillCaptureNumber","5"],)"
                                                    R"(["HKLM\\Setting","StillCaptureInterval","0.03"]])")
                               .array());
  page.Act(QStringLiteral("number.selectedIndex = 0; number.dispatchEvent(new Event('change'))"));
  EXPECT_TRUE(page.Js(QStringLiteral("interval.disabled")).toBool());
}

TEST(PicturePage, FolderChooser) {
  for (const QString& answer : {QStringLiteral("/srv/still"), QString()}) {
    SCOPED_TRACE(answer.toStdString());
    CPageUnderTest page(QStringLiteral("pref_picture.html"),
                        Tables(QStringLiteral("{StillFilePath: '/home/u/Pictures'}"), answer));
    ASSERT_TRUE(page.Loaded());
    page.Act(QStringLiteral("browse.click()"));
    EXPECT_EQ(page.Calls(), QJsonDocument::fromJson(
                                R"([["BrowseForFolder","静止画を保存するディレクトリを選択してください",null,"/home/u/Pictures"]])")
                                .array());
    const QString shown = answer.isEmpty() ? QStringLiteral("/home/u/Pictures") : answer;
    EXPECT_EQ(page.Js(QStringLiteral("folder.textContent")).toString(), shown);
    if (answer.isEmpty())
      EXPECT_TRUE(page.Writes().isEmpty());
    else
      EXPECT_EQ(page.Written(QStringLiteral("HKLM\\Setting"), QStringLiteral("StillFilePath")).toString(), answer);
  }
}

TEST(PicturePage, MultiViewModeLocksThePage) {
  CPageUnderTest page(QStringLiteral("pref_picture.html"),
                      Tables(QStringLiteral("{StillCaptureNumber: '5'}"), QString(), 1));
  ASSERT_TRUE(page.Loaded());
  EXPECT_EQ(page.Js(QStringLiteral("[number.disabled, interval.disabled, browse.disabled,"
                                   " folder.classList.contains('off')].map(Number).join('')"))
                .toString(),
            QStringLiteral("1111"));
}

}  // namespace

PAGES_TEST_MAIN()
