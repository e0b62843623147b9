// The on-screen display's decisions without a window: the values it hands the page, the
// one form of a page call, the addresses the page may load and the checked arguments of
// its calls back; and the splitter geometry of the TV view.
#include "viewer/tvview/osd_logic.h"
#include "viewer/tvview/tv_view.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(OsdValues, VolumeStepsAndStationLabels) {
  // The rows pin one step per 400 units with the fraction dropped, 5000 / 400 = 12.5 giving 12,
  // and a result held to 0..25, so -20 gives 0 and 20000 gives 25.
  const struct { int volume, steps; } volumes[] = {
      {0, 0}, {399, 0}, {400, 1}, {5000, 12}, {9999, 24}, {10000, 25}, {-20, 0}, {20000, 25}};
  for (auto c : volumes) EXPECT_EQ(osd::VolumeSteps(c.volume), c.steps) << c.volume;

  // Kinds 2 and 6 show the preset number alone. The others show a letter and the channel, so {4,
  // 1, 3} gives V3 and not V1. A kind without a letter, here 7, keeps the column with a space.
  const struct { unsigned kind, preset, channel; const char* label; } labels[] = {
      {2, 5, 12, "5"}, {6, 3, 8250, "3"}, {4, 1, 3, "V3"}, {0, 1, 30, "U30"}, {1, 2, 4, "P4"},
      {3, 9, 21, "C21"}, {5, 1, 2, "S2"}, {7, 1, 9, " 9"}};
  for (auto c : labels) EXPECT_EQ(osd::StationLabel(c.kind, c.preset, c.channel), c.label) << c.kind;
}

TEST(OsdValues, OptionMenuItems) {
  // Multiples of 30 from 30 to 150 map to minutes / 30 + 1, so 90 gives 4. 0 and -1 map to
  // themselves, and lengths outside the list (45, 180) fall to item 1.
  const struct { int minutes, item; } durations[] = {
      {-1, -1}, {0, 0}, {30, 2}, {60, 3}, {90, 4}, {120, 5}, {150, 6}, {45, 1}, {180, 1}};
  for (auto c : durations) EXPECT_EQ(osd::DurationItem(c.minutes), c.item) << c.minutes;

  // The match is exact and case-sensitive: an empty or differently cased value gives 3, not the 0
  // that belongs to DisplayOSD.
  const struct { const char* value; int profile; } profiles[] = {
      {"Display01", 1}, {"Display02", 2}, {"DisplayOSD", 0}, {"", 3}, {"display01", 3}};
  for (auto c : profiles) EXPECT_EQ(osd::ProfileFromDisplaySetting(c.value), c.profile) << c.value;

  // Menus select the OSD profile, closing them restores the stored one, the video-list
  // options and the video menu change nothing.
  const struct { int mode, stored, selected; } modes[] = {
      {0, 2, 2}, {10, 2, 0}, {20, 1, 0}, {30, 1, 0}, {31, 1, -1}, {32, 1, -1}, {7, 1, -1}};
  // -1 means leave the profile alone, which is also the answer for an unlisted mode such as 7. It
  // must stay distinct from 0, a real profile.
  for (auto c : modes) EXPECT_EQ(osd::ProfileForMode(c.mode, c.stored), c.selected) << c.mode;
}

// The inset is 30% of the 4:3 area and sits 5% in from its edges. In 800x600 that is 240x180 at
// margins 40 and 30, so the right column starts at 800 - 40 - 240 = 520. At 800x900 the area is
// centred 150 pixels down, giving top 150 + 30 = 180. An unknown corner such as 9 falls back to
// corner 0.
TEST(OsdValues, PictureInPicturePlaces) {
  // 800x600 is 4:3; 1000x600 has a 800x600 area centred with 100 pixels each side.
  const struct { int w, h, corner; osd::Rect r; } cases[] = {
      {800, 600, 0, {40, 30, 240, 180}},  {800, 600, 1, {520, 30, 240, 180}},
      {800, 600, 2, {40, 390, 240, 180}}, {800, 600, 3, {520, 390, 240, 180}},
      {1000, 600, 3, {620, 390, 240, 180}}, {800, 900, 0, {40, 180, 240, 180}},
      {800, 600, 9, {40, 30, 240, 180}},
  };
  for (auto c : cases) {
    const osd::Rect r = osd::PinPRect(c.w, c.h, c.corner);
    EXPECT_EQ(r, c.r) << c.w << "x" << c.h << " corner " << c.corner << ": " << r.left << "," << r.top << " "
                      << r.width << "x" << r.height;
  }
}

TEST(OsdCalls, OneFixedFunctionWithAJsonLiteral) {
  // Holds both quote marks, a backslash, line breaks, a closing script tag and the separators
  // U+2028 and U+2029. JSON allows those two raw inside a string, but older JavaScript ends the
  // line at them, so they have to be escaped.
  const QString hostile = QString::fromUtf8("a'b\"c\\d\r\ne\u2028f\u2029g</script>ソ表");
  const QString script = osd::PageCallScript(osd::PageCall::ShowTvTitle, {hostile, -1});
  ASSERT_TRUE(script.startsWith(QStringLiteral("pelorinOsd.call(")));
  ASSERT_TRUE(script.endsWith(QStringLiteral(");")));
  EXPECT_FALSE(script.contains(QChar(0x2028)));
  EXPECT_FALSE(script.contains(QChar(0x2029)));
  EXPECT_FALSE(script.contains(QLatin1Char('\n')));
  EXPECT_FALSE(script.contains(QLatin1Char('\r')));
  // The argument is exactly one JSON array that gives back the name and the text.
  const QString json = script.mid(16, script.size() - 16 - 2);
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
  ASSERT_EQ(err.error, QJsonParseError::NoError) << json.toStdString();
  ASSERT_TRUE(doc.isArray());
  EXPECT_EQ(doc.array().size(), 3);
  EXPECT_EQ(doc.array()[0].toString(), QStringLiteral("showTvTitle"));
  EXPECT_EQ(doc.array()[1].toString(), hostile);
  EXPECT_EQ(doc.array()[2].toInt(), -1);
}

TEST(OsdCalls, CheckedArguments) {
  // Both bounds are inclusive, and nothing is converted: the string "2", true, null and 2.5 are
  // all refused. 1e300 is a whole number too large for a long, so the range has to be checked
  // before any cast.
  const struct { QJsonValue v; long lo, hi; bool ok; long out; } cases[] = {
      {QJsonValue(3), 0, 6, true, 3},         {QJsonValue(6), 0, 6, true, 6},
      {QJsonValue(7), 0, 6, false, 0},        {QJsonValue(-1), 0, 6, false, 0},
      {QJsonValue(2.5), 0, 6, false, 0},      {QJsonValue(QStringLiteral("2")), 0, 6, false, 0},
      {QJsonValue(true), 0, 6, false, 0},     {QJsonValue(), 0, 6, false, 0},
      {QJsonValue(1e300), 0, 0x7FFFFFFF, false, 0}, {QJsonValue(0x7FFFFFFF), 1, 0x7FFFFFFF, true, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    long out = 0;
    EXPECT_EQ(osd::CheckedInt(c.v, c.lo, c.hi, &out), c.ok) << QJsonDocument(QJsonArray{c.v}).toJson().toStdString();
    // The output is compared only on success; what it holds after a refusal is left open.
    if (c.ok) EXPECT_EQ(out, c.out);
  }
}

TEST(OsdPage, OnlyTheBundledPagesAndThumbnails) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("osd_urls_" + std::to_string(::getpid()));
  fs::create_directories(root / "thumbs");
  fs::create_directories(root / "other");
  std::ofstream(root / "thumbs" / "12.bmp") << "x";
  // This file really exists, so its refusal below comes from its place and not from its absence.
  std::ofstream(root / "other" / "secret.txt") << "x";
  const std::vector<std::string> folders{(root / "thumbs").string()};
  const std::string thumbs = (root / "thumbs").string(), other = (root / "other").string();
  // The two path schemes accept files below a listed folder, not the folder itself, a path that
  // climbs out with "..", a relative path or a file URL naming a host. Of data URLs, the image
  // passes and the HTML is refused.
  const struct { std::string url; bool ok; } cases[] = {
      {"qrc:/osd/osd.html?plus=1", true},
      {"qrc:/osd/osd.js", true},
      {"qrc:/osd/noimg.gif", true},
      {"qrc:/osd/../skins/x.png", false},
      {"qrc:/qtwebchannel/qwebchannel.js", false},
      {"qrc:/other/page.html", false},
      {"https://example.com/", false},
      {"http://127.0.0.1:8080/osd.html", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"data:text/html,<script>1</script>", false},
      {"data:image/gif;base64,R0lGOD", true},
      {"file://" + thumbs + "/12.bmp", true},
      {"file://" + thumbs + "/../other/secret.txt", false},
      {"file://" + other + "/secret.txt", false},
      {"file://" + thumbs, false},
      {"file:///etc/passwd", false},
      {"file://host" + thumbs + "/12.bmp", false},
      {"pelorin-picture:" + thumbs + "/12.bmp", true},
      {"pelorin-picture:" + thumbs + "/../other/secret.txt", false},
      {"pelorin-picture:/etc/passwd", false},
      {"pelorin-picture:12.bmp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(osd::IsAllowedPageUrl(QUrl(QString::fromStdString(c.url)), folders), c.ok) << c.url;
  // Reached even when a row fails, because EXPECT_EQ does not end the test.
  fs::remove_all(root);
}

TEST(OsdLogic, HardwareRenderers) {
  // "LLVM" and "Mesa" cannot decide alone: the AMD and llvmpipe strings both contain LLVM 15.0.6.
  // An empty name counts as software.
  const struct { const char* renderer; bool hardware; } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"softpipe", false},
      {"Mesa X11 swrast", false},
      {"Software Rasterizer", false},
      {"Google SwiftShader", false},
      {"", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", true},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", true},
      {"virgl (Mesa Intel(R) Xe Graphics)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(osd::IsHardwareRenderer(c.renderer), c.hardware) << c.renderer;
}

TEST(TVViewSplitter, PositionsAndKeptValues) {
  SplitGeometry g{600, 4, 0, 4};
  // -1 asks for the centre, (600 - 4) / 2 = 298. Other requests are held to 4..592, where 592 =
  // 600 - 4 - 4 leaves room for the bar and the smallest right pane.
  const struct { int requested, clamped; } positions[] = {{-1, 298}, {0, 4}, {300, 300}, {1000, 592}, {592, 592}};
  for (auto c : positions) EXPECT_EQ(ClampSplitPosition(g, c.requested), c.clamped) << c.requested;
  // Keep-second: the right pane's width survives a resize.
  EXPECT_EQ(SplitKeptValue(g, kSplitKeepSecond, 496), 100);
  SplitGeometry wider = g;
  wider.total = 900;
  // 900 - 4 - 100 = 796, the reverse of 600 - 4 - 496 = 100 above.
  EXPECT_EQ(SplitPositionFromKept(wider, kSplitKeepSecond, 100), 796);
  // Proportional: the share survives.
  EXPECT_EQ(SplitKeptValue(g, kSplitProportional, 298), 5000);
  // The share is in ten-thousandths of the width without the bar: 298 of 596 is 5000, and half of
  // 896 is 448.
  EXPECT_EQ(SplitPositionFromKept(wider, kSplitProportional, 5000), 448);
}

}  // namespace
