// The skinned window frame and the skinned menus.
//
// CSkinFrame takes over a top-level widget's frame: the window becomes frameless, its
// contents margins make room for the border rings and the caption strip, and a child
// widget over the non-client area paints them from the skin and answers the pointer
// (caption drag and border sizing through the window system, caption buttons, the
// skinned system menu, caption reveal on the top border).
//
// CSkinMenu paints menus from the skin: white background with a grey image column, the
// skin's text colours, check and radio images, the default item bold and red.
//
// One call attaches both to a main window:
//   AttachSkin(window);                 // frame + every menu of the window
#pragma once

#include "viewer/skin/skin_geometry.h"
#include "viewer/skin/skin_library.h"

#include <QObject>
#include <QPointer>
#include <QProxyStyle>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QPainter;
class CSkinNonClient;

enum class SkinZOrder { Keep, Topmost, NoTopmost };

class CSkinFrame : public QObject {
  Q_OBJECT
 public:
  // Attaches to the top-level widget (which keeps ownership of this object).
  explicit CSkinFrame(QWidget* window);
  ~CSkinFrame() override;

  // Reads the edition flag and every frame resource again (after a skin change).
  void LoadSkin();
  // Shows or hides the caption strip, keeping the client area where it is.
  void ShowCaption(bool show);
  bool IsCaptionShown() const { return captionShown_; }
  bool IsCaptionRevealed() const { return revealed_; }
  // The normal state's caption mode: shown, or hidden with or without reveal on hover.
  void SetCaptionModes(bool shown, bool revealOnHover);
  // Both caption modes (0, 1 or 2) for the maximised and the normal state; applied with
  // the next placement.
  void SetCaptionModeValues(int maximised, int normal);
  int CaptionModeMaximised() const { return modeMaximised_; }
  int CaptionModeNormal() const { return modeNormal_; }
  // Places the window. showCommand: -1 covers its screen (full screen); 3 maximises; 1 and 9
  // show it normal in `rect`; 8 leaves the state (full screen ends) and applies `rect` to a
  // normal window; 2, 6 and 7 minimise; other values change only the z-order and caption.
  // An empty rect keeps the geometry. The caption follows the applicable mode.
  void SetPlacement(SkinZOrder z, int showCommand, const QRect& rect);
  // The normal geometry to store (without a caption that is only revealed), and the show
  // state: 1 normal, 2 minimised, 3 maximised.
  QRect GetPlacement() const;
  int ShowCommand() const;
  bool IsFullScreen() const { return fullScreen_; }
  bool IsMaximized() const { return window_ && window_->isMaximized(); }
  // Stops the caption-reveal timer (a revealed caption stays until the next placement).
  void KillCaptionTimer() { revealTimer_.stop(); }
  // The instance slot whose caption icon is drawn (0..5) in the several-viewer view; -1 none.
  void SetViewSlot(int slot);

  // Geometry and hit test of the window as it is now (window-relative).
  skin::NcLayout Layout() const;
  int HitTest(QPoint windowPos) const;
  int CaptionHeight() const { return captionHeight_; }
  int BorderWidth() const { return borderWidth_; }
  QWidget* Window() const { return window_; }
  // The window menu as the caption icon and a right click show it (caller owns it).
  QMenu* CreateSystemMenu(QWidget* parent) const;
  // Runs a system command (kScClose, kScMinimize, kScMaximize, kScRestore, kScMove, kScSize,
  // or one the system menu hook added): minimising and maximising first hide a revealed
  // caption; then the sink (the main window's system commands) runs it, and when there is
  // no sink or it declines, the frame does the standard thing itself.
  void RunSysCommand(int command);
  void SetSysCommandSink(std::function<bool(int command)> sink) {
    sysCommandSink_ = std::move(sink);
  }
  // Called with every new system menu after its standard items, to add the window's own
  // (an action's data() is the command it sends).
  void SetSystemMenuHook(std::function<void(QMenu*)> hook) { systemMenuHook_ = std::move(hook); }
  // Opens the system menu below the caption icon, or at a screen point, and runs the choice.
  void ShowSystemMenuUnderIcon();
  void ShowSystemMenuAt(QPoint global);
  // A window that cannot be sized has no sizing borders (a fixed-size window never has).
  void SetResizable(bool resizable);
  // The reveal timer's check: the caption stays while the pointer is on the frame, else it
  // is hidden again (runs every second while a caption is revealed).
  void OnRevealTimer();
  // Paints the frame as active whatever the window system says (pictures of the window).
  void SetPaintActive(bool on) {
    paintActive_ = on;
    UpdateOverlay();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class CSkinNonClient;
  // Closes the system menu and asks for the window to close on a click on the icon.
  class IconClickWatch : public QObject {
   public:
    IconClickWatch(const QRect& icon, bool* close) : icon_(icon), close_(close) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

   private:
    QRect icon_;
    bool* close_;
  };
  void ApplyMargins();
  void UpdateOverlay();
  void OnNcMouseMove(int hit, QPoint pos);
  void Paint(QPainter& painter);
  bool ButtonUsable(skin::CaptionButton button) const;
  bool RevealArmed() const;
  void RunSystemMenu(QMenu* menu, QPoint global, const QRect& excludeGlobal);
  skin::FrameMode Mode() const;

  QPointer<QWidget> window_;
  CSkinNonClient* overlay_ = nullptr;
  std::unique_ptr<CUIResource> skin_;
  // Frame resources.
  QBrush captionActive_, captionInactive_;
  CSkinImageList buttons_[4];  // close, minimise, maximise, restore
  CSkinImageList icon_, slotIcons_[6];
  std::vector<QColor> ringsActive_, ringsInactive_, ringsMulti_;
  int captionHeight_ = 0, borderWidth_ = 0;
  int viewSlot_ = -1;
  bool edition_ = false;
  // State.
  bool captionShown_ = true, revealed_ = false, fullScreen_ = false;
  bool modesSet_ = false, resizable_ = true, paintActive_ = false;
  int modeMaximised_ = 2, modeNormal_ = 2;
  QTimer revealTimer_;
  std::function<bool(int)> sysCommandSink_;
  std::function<void(QMenu*)> systemMenuHook_;
};

// The menu look: a proxy style that measures and paints menu items from the skin.
class CSkinMenuStyle : public QProxyStyle {
  Q_OBJECT
 public:
  CSkinMenuStyle();
  void LoadSkin();
  const SkinMenuTextColors& TextColors() const { return colors_; }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;

 private:
  SkinMenuTextColors colors_;
  CSkinImageList checks_;
};

// Pure parts of the menu look, for tests and the style.
namespace skin {
// Item height: separators half a menu bar (10), others max(font height + 8, 22). Width:
// text width + extra spacing + 2 x 30 + 5 - (check width 13 - 1); the menu adds the check
// width less one to every item, so an item takes text + extra + 65 pixels.
QSize MenuItemSize(bool separator, int fontHeight, int textWidth, int extraSpacing);
// The text colour of an item: the default item red; else the skin's four by state.
QColor MenuItemTextColor(const SkinMenuTextColors& colors, bool disabled, bool selected,
                         bool isDefault);
// The check image: 0 check, 1 check disabled, 2 radio, 3 radio disabled.
int MenuCheckImage(bool radio, bool disabled);
}  // namespace skin

class CSkinMenu : public QObject {
  Q_OBJECT
 public:
  explicit CSkinMenu(QObject* parent = nullptr);
  ~CSkinMenu() override;
  // Paints this menu and its submenus (also those added later) from the skin.
  void Attach(QMenu* menu);
  // Paints every menu whose parent chain reaches the window, as it is first shown.
  void AttachWindow(QWidget* window);
  // Reloads the skin colours and check images.
  void LoadSkin();
  CSkinMenuStyle* Style() const { return style_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CSkinMenuStyle* style_;
  QPointer<QWidget> window_;
};

// The one call for a main window: the skinned frame and skinned menus, owned by the window.
struct SkinAttachment {
  CSkinFrame* frame = nullptr;
  CSkinMenu* menus = nullptr;
};
SkinAttachment AttachSkin(QWidget* window);
// Full screen as the frame realises it: the window in its normal state, covering the
// rectangle of the monitor it is on (the primary one when it is on none). It does not
// depend on a window manager honouring a full-screen request.
void CoverMonitor(QWidget* window);
// The attachment of a window (null members when none).
SkinAttachment SkinOf(const QWidget* window);
