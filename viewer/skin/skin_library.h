// The skin resource library: the images and colours the viewer's frame, menus, toolbars,
// panels and sliders draw with.
//
// A skin is a data bundle, a folder `skins/<name>/` of the install folder:
//   skin.ini     [Skin] Name=...; [Colors] MenuText=#rrggbb,#rrggbb,#rrggbb,#rrggbb
//                (normal, selected, disabled, disabled and selected) and PanelText=#rrggbb
//   <id>.png     one image per resource id (331.png, 361.png, ...)
//   <name>.png   a few named images (logo.png)
// A bundle is read whole when first used and checked: a folder without skin.ini, an
// unreadable colour or an image that does not decode makes the bundle broken; the library
// then says why (Error(), the "skin" trace channel and one warning per path) and draws
// from the default skin instead. Nothing from a bundle is ever run.
//
// The skin path (like the registry value that names it) is a folder path or a bare skin
// name; a bare name is looked up under skins/ of the install folder, then under the extra
// skin folders (the tests add the source tree's data/skins).
#pragma once

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QPoint;

// Resource ids of the skin's images; the names say what each one is for. Toolbar buttons
// use their command id (350, 353, 354, 361..364, 371, 373..375, 381, 391..395, 421..441).
namespace skinid {
inline constexpr int kCaptionActive = 331;       // pattern; its height is the caption height
inline constexpr int kCaptionInactive = 332;     // pattern
inline constexpr int kCaptionIcon = 333;         // 2 images: active, inactive
inline constexpr int kCaptionIconEdition = 556;  // the same, with the edition flag
inline constexpr int kCaptionClose = 334;        // 4 images each: normal, hot, pressed, inactive
inline constexpr int kCaptionMinimise = 335;
inline constexpr int kCaptionMaximise = 336;
inline constexpr int kCaptionRestore = 337;
inline constexpr int kBorderColours = 338;  // one row of 2n pixels: active rings, inactive rings
inline constexpr int kBorderColoursMulti =
    340;                                 // n pixels: active rings in the several-viewer view
inline constexpr int kMenuChecks = 339;  // 4 images: check, check disabled, radio, radio disabled
inline constexpr int kSlotIcon0 = 550;   // 550..555: caption icons of instance slots 0..5
inline constexpr int kTopRebarBrush = 342;
inline constexpr int kBottomRebarBrush = 343;
inline constexpr int kTopBandImage = 344;
inline constexpr int kBottomBandImage = 345;
inline constexpr int kSizeGrip = 346;         // mask colour 0xFF00FF
inline constexpr int kPanelBackground = 351;  // the channel panel takes this image's size
inline constexpr int kPanelIcons = 352;       // 4 images: playback, TV, TV (radio last), radio
inline constexpr int kSeekBackground = 451;   // also the slider's background brush
inline constexpr int kSeekLeft = 452;
inline constexpr int kSeekRight = 453;
inline constexpr int kSeekThumb = 454;
}  // namespace skinid

// Mask colours as the drawing code names them (COLORREF, 0x00BBGGRR); kNoMask keeps every pixel.
inline constexpr std::uint32_t kSkinNoMask = 0xFFFFFFFFu;
inline constexpr std::uint32_t kSkinMaskMagenta = 0x00FF00FFu;
inline constexpr std::uint32_t kSkinMaskCheck = 0x000F0F0Fu;

// COLORREF (0x00BBGGRR) <-> QColor.
QColor ColorFromColorRef(std::uint32_t colorRef);
std::uint32_t ColorRefFromColor(const QColor& color);

// A strip of equal images side by side. Item width = image width / count (integer
// division), height = image height. Empty when the skin lacks the image.
class CSkinImageList {
 public:
  CSkinImageList() = default;
  CSkinImageList(const QImage& strip, int count, std::uint32_t mask);
  bool IsEmpty() const { return frames_.empty(); }
  int Count() const { return static_cast<int>(frames_.size()); }
  QSize ItemSize() const { return itemSize_; }
  // Image i, or a null pixmap when i is out of range.
  QPixmap Frame(int i) const;
  QImage FrameImage(int i) const;
  // Draws image i with its top-left at the point; nothing when empty or out of range.
  void Draw(QPainter& painter, int i, const QPoint& topLeft) const;

 private:
  std::vector<QImage> frames_;
  QSize itemSize_;
};

// The four menu text colours.
struct SkinMenuTextColors {
  QColor normal, selected, disabled, disabledSelected;
};

// The configured skin path: HKCU `UIResourcePath` of the product key when it can be read
// (also when empty); otherwise the `DefaultResourceDll` of the settings' GUI section, or
// "default" when that is empty. At most 260 characters.
std::string GetUIResourcePath();
// True when the configured path differs (exactly) from the process-wide one.
bool IsUIResourceChanged();
// Takes the configured path as the process-wide one.
void RefreshUIResourcePath();
// The process-wide path now in use (empty before the first CUIResource).
std::string CurrentUIResourcePath();
// Further folders in which bare skin names are looked up (after the install folder's skins/).
void AddSkinSearchFolder(const std::string& folder);
// The folder a skin path names: an absolute path as it stands, a relative path with a '/'
// under the install folder, a bare name the first `<folder>/<name>` that exists among the
// search folders; empty when a bare name is nowhere.
std::string ResolveSkinFolder(const std::string& skinPath);

struct CSkinBundle;  // the loaded contents of one bundle (shared between objects)

// One user of the skin. Each window part that draws with the skin keeps one while it
// needs the resources; all objects draw from the same process-wide path.
class CUIResource {
 public:
  // Resolves the process-wide skin path on first use and loads that bundle; a missing
  // or broken bundle falls back to the default skin (Error() says why).
  CUIResource();
  // Loads the bundle at this path (folder or bare name), with the same fallback.
  explicit CUIResource(const std::string& skinPath);
  ~CUIResource();
  CUIResource(const CUIResource&) = delete;
  CUIResource& operator=(const CUIResource&) = delete;

  // True when some bundle (the asked one or the default) is loaded.
  bool IsLoaded() const;
  // True when the asked bundle could not be used and the default skin stands in.
  bool IsFallback() const { return fallback_; }
  // Why the asked bundle was not used (empty when it was), e.g.
  // "skin \"/x/skins/blue\": 331.png does not decode as an image".
  const QString& Error() const { return error_; }
  // The folder actually loaded (empty when none).
  QString Folder() const;

  // The image of a resource id; null when the skin lacks it.
  QImage LoadBitmap(int id) const;
  QPixmap LoadPixmap(int id) const;
  // The image as a tiling brush; Qt::NoBrush when missing.
  QBrush LoadPatternBrush(int id) const;
  // The image cut into `count` equal items; pixels of the mask colour become transparent
  // unless mask is kSkinNoMask. itemSize (when given) receives the item size.
  CSkinImageList LoadImageList(int id, int count, std::uint32_t mask = kSkinNoMask,
                               QSize* itemSize = nullptr) const;
  // A named image of the bundle ("logo"); null when missing.
  QImage LoadNamedImage(const QString& name) const;
  // The colour exports of the skin: "GetPanelTextColor" answers its COLORREF; 0 for a
  // name the skin does not have.
  std::uint32_t CallExport(const char* name) const;
  // The menu's four text colours; false (out untouched) when the skin has none.
  bool GetMenuTextColors(SkinMenuTextColors& out) const;
  // The channel panel's text colour; false when the skin has none.
  bool GetPanelTextColor(QColor& out) const;

 private:
  void Load(const std::string& skinPath);
  std::shared_ptr<const CSkinBundle> bundle_;
  bool fallback_ = false;
  QString error_;
};
