// CChannelPanel: the panel of the top bar that shows what the viewer shows: the current
// station (as the channel menu writes it) while watching TV, the title and the play time
// while playing back, with an icon for TV, radio or playback. A text wider than the panel
// scrolls once, marquee fashion, and stops at its start. A click opens the channel menu.
#pragma once

#include "viewer/toolbars/play_time.h"
#include "viewer/toolbars/toolbar_host.h"

#include <QColor>
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

class CChannelTable;
class CStationRecord;
class IAppController;

// Skin bitmaps of the panel: background (one image) and icons (four side by side).
inline constexpr int kPanelBackground = 351;
inline constexpr int kPanelIcons = 352;

// Icons: playback, TV, TV when the table's last station is a radio station, radio.
inline constexpr int kIconPlayback = 0;
inline constexpr int kIconTV = 1;
inline constexpr int kIconTVWithRadio = 2;
inline constexpr int kIconRadio = 3;

// Longest text the panel keeps, in characters.
inline constexpr int kPanelTextMax = 256;
// Text colour until the skin gives one (red).
inline constexpr QRgb kPanelDefaultTextColor = 0xFFFF0000;

// The channel menu's text of a station: "%d %s" (preset, name) for terrestrial and radio
// stations, "%c%d %s" (letter, channel, name) for the others, the letter U, P, C, V, S for
// kinds 0, 1, 3, 4, 5 and a blank for any other kind.
std::string StationMenuText(const CStationRecord& station);
// The icon for the player's state and the channel table (null: no stations).
int PanelIconIndex(bool playing, const CChannelTable* table);

// The marquee's scrolling, apart from its timers and paint.
struct MarqueeState {
  int offset = 0;
  bool scrolling = false;
  bool startTimer = false;   // 1000 ms before the scrolling starts
  bool scrollTimer = false;  // 10 ms per pixel

  // A new text: both timers stop, offset 0; a text wider than its room starts the wait.
  void Restart(int textWidth, int roomWidth);
  void OnStartTimer();
  // One pixel on; period = the paint's period. Back at offset 0 everything stops.
  void OnScrollTick(int period);
};
// The run of one turn: the text width and 30 pixels, at least the room's width.
int MarqueePeriod(int textWidth, int roomWidth);

inline constexpr int kMarqueeStartMs = 1000;
inline constexpr int kMarqueeTickMs = 10;

class CChannelPanel : public QWidget, public IPlayTimeView {
  Q_OBJECT

 public:
  // controller null: the process-wide one; model null: no play time shown.
  CChannelPanel(IAppController* controller, PlayTimeModel* model, SkinImageLoader loader, QWidget* parent = nullptr);
  ~CChannelPanel() override;

  // The channel menu (not owned); its items carry the channel commands.
  void SetChannelMenu(QMenu* menu) { m_menu = menu; }
  QMenu* ChannelMenu() const { return m_menu; }
  // Takes the title or the station again and restarts the marquee.
  void UpdateText();
  // Reloads the images (the panel takes the background's size) and the text colour (an
  // invalid colour keeps the current one).
  void ReloadSkin(SkinImageLoader loader = nullptr, QColor textColor = QColor());
  // Shows text (cut to 256 characters; empty: none) and restarts the marquee.
  void SetText(const QString& text);

  // IPlayTimeView
  void OnTimeChanged() override { update(); }
  void OnTimeReset() override {}

  const QString& Text() const { return m_text; }
  QRect TextRect() const { return m_textRect; }
  const MarqueeState& Marquee() const { return m_marquee; }
  QColor TextColor() const { return m_color; }
  int IconIndex() const;
  int TextWidth() const;
  bool Playing() const;
  // Timer steps, as the timers run them.
  void StartTimerFired();
  void ScrollTimerFired();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  IAppController* Controller() const;
  void SyncTimers();

  IAppController* m_controller;
  PlayTimeModel* m_model;
  SkinImageLoader m_loader;
  QPointer<QMenu> m_menu;
  QString m_text;
  QRect m_textRect;
  MarqueeState m_marquee;
  QTimer m_startTimer, m_scrollTimer;
  QFont m_font;
  QColor m_color{QColor::fromRgba(kPanelDefaultTextColor)};
  QImage m_background;
  std::vector<QImage> m_icons;
};
