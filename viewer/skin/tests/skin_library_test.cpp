// The skin resource library: the default bundle has every image the window parts ask for
// and is exactly what the generator draws; paths resolve as configured; broken bundles are
// refused with a clear reason, fall back to the default skin and are left as they were.
#include "platform/win/product_registry.h"
#include "viewer/skin/generator/skin_painter.h"
#include "viewer/skin/skin_library.h"

#include "interface/settings.h"
#include "testkit/testkit.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using pel::testkit::RootPath;
using pel::testkit::SetRegString;

namespace {

const std::string kSkins = PEL_SKIN_SOURCE_DIR;
const std::string kDefault = kSkins + "/default";

// A copy of the default bundle in the test root, to be broken by a case.
std::string CopyDefault(const std::string& name) {
  const std::string to = RootPath("skins-under-test/" + name);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(kDefault))
    fs::copy_file(e.path(), to + "/" + e.path().filename().string(),
                  fs::copy_options::overwrite_existing);
  return to;
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    out[e.path().filename().string()] = pel::testkit::ReadFile(e.path().string());
  return out;
}

class SkinLibrary : public testing::Test {
 protected:
  static void SetUpTestSuite() { AddSkinSearchFolder(kSkins); }
};

}  // namespace

// Every image the frame, menus, toolbars, panels and the seek slider ask for, with the
// number of items its users cut it into.
TEST_F(SkinLibrary, DefaultBundleHasEveryImageTheWindowPartsUse) {
  CUIResource skin(kDefault);
  ASSERT_TRUE(skin.IsLoaded()) << skin.Error().toStdString();
  EXPECT_FALSE(skin.IsFallback());
  EXPECT_TRUE(skin.Error().isEmpty());
  struct Use {
    int id;
    int count;
  };
  std::vector<Use> uses = {{331, 1}, {332, 1}, {333, 2}, {556, 2}, {334, 4}, {335, 4}, {336, 4},
                           {337, 4}, {339, 4}, {342, 1}, {343, 1}, {344, 1}, {345, 1}, {346, 1},
                           {351, 1}, {352, 4}, {451, 1}, {452, 1}, {453, 1}, {454, 1}};
  for (int slot = 0; slot < 6; ++slot) uses.push_back({550 + slot, 2});
  // Toolbar buttons: 4 frames per image group; 364 has 3 groups, 434 has 8.
  for (int id :
       {350, 353, 354, 361, 362, 363, 371, 373, 374, 375, 381, 391, 392, 393, 394, 395, 421, 422,
        423, 424, 425, 426, 427, 428, 429, 430, 431, 432, 433, 435, 436, 437, 438, 439, 441})
    uses.push_back({id, 4});
  uses.push_back({364, 12});
  uses.push_back({434, 32});
  for (const Use& u : uses) {
    SCOPED_TRACE(u.id);
    const QImage image = skin.LoadBitmap(u.id);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width() % u.count, 0)
        << "width " << image.width() << " for " << u.count << " items";
    QSize item;
    const CSkinImageList list = skin.LoadImageList(u.id, u.count, kSkinNoMask, &item);
    EXPECT_EQ(list.Count(), u.count);
    EXPECT_EQ(item, QSize(image.width() / u.count, image.height()));
  }
  // The frame's measures: caption height, border rings (2n pixels; n in the several-viewer table).
  EXPECT_GE(skin.LoadBitmap(331).height(), 18);
  EXPECT_EQ(skin.LoadBitmap(332).height(), skin.LoadBitmap(331).height());
  const QImage rings = skin.LoadBitmap(338);
  EXPECT_EQ(rings.width() % 2, 0);
  EXPECT_EQ(rings.height(), 1);
  EXPECT_EQ(skin.LoadBitmap(340).width(), rings.width() / 2);
  // Caption buttons fit the caption; the icon images are 16 by 16.
  EXPECT_LE(skin.LoadImageList(334, 4).ItemSize().height(), skin.LoadBitmap(331).height());
  EXPECT_EQ(skin.LoadImageList(333, 2).ItemSize(), QSize(16, 16));
  EXPECT_EQ(skin.LoadImageList(339, 4).ItemSize(), QSize(16, 16));
  EXPECT_FALSE(skin.LoadNamedImage(QStringLiteral("logo")).isNull());
  EXPECT_NE(skin.LoadPatternBrush(342).style(), Qt::NoBrush);
  // The colour exports.
  SkinMenuTextColors menu;
  EXPECT_TRUE(skin.GetMenuTextColors(menu));
  EXPECT_EQ(menu.normal, QColor(0x1a, 0x1d, 0x21));
  EXPECT_EQ(menu.disabledSelected, QColor(0x6a, 0x6f, 0x76));
  EXPECT_EQ(skin.CallExport("GetPanelTextColor"), 0xffd08fu);  // #8fd0ff as 0x00BBGGRR
  EXPECT_EQ(skin.CallExport("GetSomethingElse"), 0u);
  // Missing things answer null.
  EXPECT_TRUE(skin.LoadBitmap(999).isNull());
  EXPECT_EQ(skin.LoadPatternBrush(999).style(), Qt::NoBrush);
  EXPECT_TRUE(skin.LoadImageList(999, 4).IsEmpty());
}

TEST_F(SkinLibrary, CommittedBundleIsWhatTheGeneratorDraws) {
  const auto drawn = DrawDefaultSkin();
  std::set<std::string> committed;
  for (const auto& e : fs::directory_iterator(kDefault))
    if (e.path().extension() == ".png") committed.insert(e.path().stem().string());
  std::set<std::string> made;
  for (const auto& [stem, image] : drawn) made.insert(stem);
  EXPECT_EQ(committed, made);
  for (const auto& [stem, image] : drawn) {
    SCOPED_TRACE(stem);
    QImage onDisk(QString::fromStdString(kDefault + "/" + stem + ".png"));
    ASSERT_FALSE(onDisk.isNull());
    EXPECT_EQ(onDisk.convertToFormat(QImage::Format_ARGB32),
              image.convertToFormat(QImage::Format_ARGB32))
        << "run skingen data/skins/default after changing the drawing";
  }
  EXPECT_EQ(pel::testkit::ReadFile(kDefault + "/skin.ini"), DefaultSkinIni());
  // Small enough to ship.
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(kDefault)) bytes += fs::file_size(e.path());
  EXPECT_LT(bytes, 96u * 1024u);
}

TEST_F(SkinLibrary, ImageListsCutStripsIntoEqualItems) {
  struct Case {
    int width, count, itemWidth;
  };
  const Case cases[] = {{160, 8, 20}, {161, 8, 20}, {20, 1, 20}, {7, 8, 0}};
  for (const Case& c : cases) {
    QImage strip(c.width, 12, QImage::Format_ARGB32);
    strip.fill(Qt::blue);
    const CSkinImageList list(strip, c.count, kSkinNoMask);
    EXPECT_EQ(list.IsEmpty(), c.itemWidth == 0) << c.width << "/" << c.count;
    if (c.itemWidth) {
      EXPECT_EQ(list.ItemSize(), QSize(c.itemWidth, 12));
      EXPECT_EQ(list.Count(), c.count);
    }
  }
  // The mask colour becomes transparent, other pixels stay.
  QImage strip(4, 1, QImage::Format_RGB32);
  strip.setPixelColor(0, 0, QColor(0xFF, 0x00, 0xFF));
  strip.setPixelColor(1, 0, QColor(0x10, 0x20, 0x30));
  strip.setPixelColor(2, 0, QColor(0xFF, 0x00, 0xFF));
  strip.setPixelColor(3, 0, QColor(0xFE, 0x00, 0xFF));
  const CSkinImageList masked(strip, 2, kSkinMaskMagenta);
  EXPECT_EQ(masked.FrameImage(0).pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(masked.FrameImage(0).pixelColor(1, 0), QColor(0x10, 0x20, 0x30));
  EXPECT_EQ(masked.FrameImage(1).pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(masked.FrameImage(1).pixelColor(1, 0).alpha(), 255);
  const CSkinImageList unmasked(strip, 2, kSkinNoMask);
  EXPECT_EQ(unmasked.FrameImage(0).pixelColor(0, 0), QColor(0xFF, 0x00, 0xFF));
  EXPECT_TRUE(unmasked.Frame(2).isNull());
  EXPECT_TRUE(unmasked.Frame(-1).isNull());
}

TEST_F(SkinLibrary, BrokenBundlesFallBackToTheDefaultAndAreLeftAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> breakIt;
    const char* reason;
  };
  const Case cases[] = {
      {"no-ini", [](const std::string& f) { fs::remove(f + "/skin.ini"); }, "skin.ini is missing"},
      {"bad-menu",
       [](const std::string& f) {
         pel::testkit::WriteFile(f + "/skin.ini", "[Colors]\nMenuText=#000000,#ffffff\n");
       },
       "line 2: MenuText needs four colours"},
      {"bad-panel",
       [](const std::string& f) {
         pel::testkit::WriteFile(f + "/skin.ini", "[Skin]\nName=x\n[Colors]\nPanelText=red\n");
       },
       "line 4: PanelText needs one colour"},
      {"bad-section",
       [](const std::string& f) { pel::testkit::WriteFile(f + "/skin.ini", "[Colors\n"); },
       "line 1: unclosed section"},
      {"bad-line",
       [](const std::string& f) {
         pel::testkit::WriteFile(f + "/skin.ini", "[Colors]\nPanelText\n");
       },
       "line 2: not a key=value line"},
      {"bad-png",
       [](const std::string& f) {
         pel::testkit::WriteFile(f + "/331.png", "\x89PNG\r\n\x1a\n not really");
       },
       "331.png does not decode as an image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = CopyDefault(c.name);
    c.breakIt(folder);
    const auto before = Snapshot(folder);
    CUIResource skin(folder);
    EXPECT_TRUE(skin.IsLoaded());
    EXPECT_TRUE(skin.IsFallback());
    EXPECT_NE(skin.Error().toStdString().find(folder), std::string::npos)
        << skin.Error().toStdString();
    EXPECT_NE(skin.Error().toStdString().find(c.reason), std::string::npos)
        << skin.Error().toStdString();
    EXPECT_EQ(fs::path(skin.Folder().toStdString()), fs::path(kDefault));
    EXPECT_FALSE(skin.LoadBitmap(331).isNull());  // drawn from the default skin
    EXPECT_EQ(Snapshot(folder), before);          // nothing of the broken bundle was touched
  }
  // A name that is nowhere, and an empty path.
  CUIResource nowhere("no-such-skin");
  EXPECT_TRUE(nowhere.IsFallback());
  EXPECT_NE(nowhere.Error().toStdString().find("no skin folder of that name"), std::string::npos);
  CUIResource empty{std::string()};
  EXPECT_TRUE(empty.IsFallback());
  EXPECT_NE(empty.Error().toStdString().find("the skin path is empty"), std::string::npos);
}

TEST_F(SkinLibrary, MendedBundleIsReadAgain) {
  const std::string folder = CopyDefault("mended");
  const std::string ini = pel::testkit::ReadFile(folder + "/skin.ini");
  pel::testkit::WriteFile(folder + "/skin.ini", "[Colors]\nPanelText=#12\n");
  EXPECT_TRUE(CUIResource(folder).IsFallback());
  pel::testkit::WriteFile(folder + "/skin.ini", ini);
  CUIResource mended(folder);
  EXPECT_FALSE(mended.IsFallback());
  EXPECT_EQ(fs::path(mended.Folder().toStdString()), fs::path(folder));
}

TEST_F(SkinLibrary, BareNamesResolveInTheInstallFolderFirst) {
  const std::string install = RootPath("install-here");
  ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, install), ERROR_SUCCESS);
  EXPECT_EQ(fs::path(ResolveSkinFolder("default")),
            fs::path(kDefault));  // not installed: the source tree
  fs::create_directories(install + "/skins");
  fs::copy(kDefault, install + "/skins/default");
  EXPECT_EQ(fs::path(ResolveSkinFolder("default")), fs::path(install + "/skins/default"));
  EXPECT_EQ(ResolveSkinFolder("/abs/path"), "/abs/path");
  EXPECT_EQ(fs::path(ResolveSkinFolder("skins/default")), fs::path(install + "/skins/default"));
  EXPECT_EQ(ResolveSkinFolder("nothing"), "");
  CUIResource skin("default");
  EXPECT_FALSE(skin.IsFallback());
  EXPECT_EQ(fs::path(skin.Folder().toStdString()), fs::path(install + "/skins/default"));
  ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, ""), ERROR_SUCCESS);
}

// The configured path, the process-wide path and a change while the viewer runs.
TEST_F(SkinLibrary, ProcessWidePathKeepsUntilRefreshed) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegDeleteValueA(key, "UIResourcePath");
  RegCloseKey(key);
  EXPECT_EQ(GetUIResourcePath(), "default");  // no value, no INI library name
  ASSERT_EQ(SetRegString(HKEY_CURRENT_USER, kProductKey, "UIResourcePath", ""), ERROR_SUCCESS);
  EXPECT_EQ(GetUIResourcePath(), "");  // present but empty: that is the answer

  const std::string a = CopyDefault("a"), b = CopyDefault("b");
  ASSERT_EQ(SetRegString(HKEY_CURRENT_USER, kProductKey, "UIResourcePath", a), ERROR_SUCCESS);
  {
    CUIResource first;
    EXPECT_EQ(fs::path(first.Folder().toStdString()), fs::path(a));
  }
  EXPECT_EQ(CurrentUIResourcePath(), a);
  EXPECT_FALSE(IsUIResourceChanged());
  ASSERT_EQ(SetRegString(HKEY_CURRENT_USER, kProductKey, "UIResourcePath", b), ERROR_SUCCESS);
  EXPECT_TRUE(IsUIResourceChanged());
  {
    CUIResource second;  // keeps the old path until it is refreshed
    EXPECT_EQ(fs::path(second.Folder().toStdString()), fs::path(a));
  }
  RefreshUIResourcePath();
  EXPECT_FALSE(IsUIResourceChanged());
  CUIResource third;
  EXPECT_EQ(fs::path(third.Folder().toStdString()), fs::path(b));
  // A bare name is resolved again by every new object.
  ASSERT_EQ(SetRegString(HKEY_CURRENT_USER, kProductKey, "UIResourcePath", "default"),
            ERROR_SUCCESS);
  RefreshUIResourcePath();
  CUIResource byName;
  EXPECT_EQ(fs::path(byName.Folder().toStdString()), fs::path(kDefault));
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
