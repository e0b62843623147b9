// CBalloonWindow: a small borderless popup shaped as a speech balloon whose tail points at
// a screen position (typically a toolbar button), for short warnings. It shows itself,
// goes away after its timeout or at the user's next click anywhere in the program, and
// (with BO_DeleteWhenGone, which Launch always sets) frees itself. The shape and place are
// the pure functions of balloon_geometry.h; this class measures, paints and closes.
#pragma once

#include "viewer/dialogs/balloon_geometry.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QWidget;
class QTimer;
class QVariantAnimation;
class CBalloonWidget;

enum BalloonOptions : std::uint32_t {
  BO_CloseButton = 0x0001,        // a 12 by 12 close button at the right of the title row
  BO_InnerBorder = 0x0002,        // a two-tone inner border
  BO_Topmost = 0x0004,
  BO_CloseOnLeftDown = 0x0008,    // these watch every window of the program
  BO_CloseOnMiddleDown = 0x0010,
  BO_CloseOnRightDown = 0x0020,
  BO_CloseOnLeftUp = 0x0040,
  BO_CloseOnMiddleUp = 0x0080,
  BO_CloseOnRightUp = 0x0100,
  BO_CloseOnMouseMove = 0x0200,   // the cursor moves more than the tolerance from where it was
  BO_CloseOnKey = 0x0400,
  BO_CloseOnDeactivate = 0x0800,  // the program loses the active window
  BO_DeleteWhenGone = 0x1000,     // the object deletes itself when its window has gone
  BO_NoFadeIn = 0x2000,
  BO_NoFadeOut = 0x4000,
  BO_NoShow = 0x8000,             // Create leaves the window hidden
};

// The options, icon and timeout of the viewer's warnings: topmost, closed by any button going
// down or by deactivation, no fades, the exclamation icon, five seconds.
inline constexpr std::uint32_t kWarningBalloonOptions = 0x683C;
inline constexpr int kExclamationIcon = 32515;
inline constexpr int kBalloonTimeoutMs = 5000;

class CBalloonWindow : public QObject {
  Q_OBJECT
 public:
  CBalloonWindow();
  ~CBalloonWindow() override;

  // Makes a balloon that frees itself (options | BO_DeleteWhenGone) with the given system
  // icon; false when it could not be created (nothing is left behind then).
  static bool Launch(QWidget* parent, const QString& title, const QString& content, QPoint anchor, int iconId,
                     std::uint32_t options, const QString& link, int timeoutMs);

  // Creates the window (or only replaces its title when it exists), places and shapes it
  // for the anchor, watches the program's input as the options ask, starts the timeout
  // (0: none) and, unless BO_NoShow, shows it without taking the focus.
  bool Create(QWidget* parent, const QString& title, const QString& content, QPoint anchor, std::uint32_t options,
              const QString& link, int timeoutMs);
  // A system icon by id (32512 application, 32513 hand, 32514 question, 32515 exclamation,
  // 32516 asterisk, 32517 and 32518 as 32512 and 32513), at 16 by 16 over the background
  // colour; false for an id the system has no icon for. Places the balloon again.
  bool SetIcon(int iconId);
  // Fades out when allowed, then closes the window (posted).
  void Hide();
  // Shows the hidden window at its place.
  void Show();

  void SetTextColor(const QColor& c) { textColor_ = c; }
  void SetBackgroundColor(const QColor& c) { backColor_ = c; }
  void SetContentFont(const QFont& f);

  QWidget* Window() const;
  const balloon::Layout& CurrentLayout() const { return layout_; }
  std::uint32_t Options() const { return options_; }
  QString Title() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class CBalloonWidget;
  void Reposition();
  bool FadesAllowed(std::uint32_t noFadeBit) const;
  void WatchInput();
  void StopWatching();
  void OnWindowGone();
  void CloseNow();
  // Painting and measuring, in the widget's terms.
  struct TitleMetrics {
    int iconWidth = 0, closeWidth = 0, rowHeight = 0;
  };
  TitleMetrics Row() const;
  void Paint(QWidget* target);
  QRect CloseButtonRect() const;
  void OnLeftRelease(QPoint pos);

  QPointer<CBalloonWidget> window_;
  std::uint32_t options_ = 0;
  int timeoutMs_ = 0;
  int moveTolerance_ = 3;
  QFont contentFont_, titleFont_;
  QColor textColor_, backColor_;
  QString content_, link_;
  QPoint anchor_, cursorAtCreation_;
  QPixmap icon_;
  balloon::Layout layout_;
  QTimer* timeout_ = nullptr;
  QVariantAnimation* fade_ = nullptr;
  bool watchingMouse_ = false, watchingKeys_ = false, watchingState_ = false;
  bool hiding_ = false;
  bool fontsMade_ = false;
  bool closeHot_ = false, closePushed_ = false;
  QMetaObject::Connection stateConnection_;
};

// Launch with UTF-8 texts, for callers that keep std::string.
bool LaunchBalloon(QWidget* parent, const std::string& title, const std::string& content, QPoint anchor, int iconId,
                   std::uint32_t options, const std::string& link, int timeoutMs);

// One warning at a screen point, as every refusal and error of the viewer shows it.
bool ShowWarningBalloon(QWidget* parent, const QString& message, QPoint anchor);
