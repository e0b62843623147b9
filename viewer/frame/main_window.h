// CMainWindow: the viewer's one top-level window.
//
// Two halves:
// - a message window of platform/win/loop. Its HWND is the window handle that the StateBoard
//   publishes and other processes reach; every WM_COMMAND, WM_TIMER, WM_SYSCOMMAND,
//   WM_NOTIFY, WM_APPCOMMAND and session change goes through ProcessWindowMessage, the one
//   message map. Qt input (menu items, buttons, keys) ends as a message sent to it.
// - a top-level QWidget (Widget()) laid out as: the top rebar row, the view area (centre)
//   and the bottom rebar row. In full screen the view area takes the whole client area and
//   the rows, while shown, lie over it.
//
// Extension points for the other window areas (all on the user-interface thread):
//   commands     AddCommandHandler(id, h) / AddCommandRange(first, last, h): entries are
//                tested in the order they were added (the order of the command table);
//                the first entry whose range holds the id runs with handled = true; a
//                handler that clears handled lets the search go on. The frame's own ids
//                (371-375 display modes, 392, 393, 394, 1005, 1006 tiling, 32905, 57664
//                About) are added first.
//   messages     AddMessageHook(msg, h, MessageStage::...) : BeforeMap runs before the
//                frame's map (a window subclass: the skinned frame, the owner-drawn menus,
//                the keyboard filter); AfterMap runs for a message the map left unhandled
//                (the chained maps: custom draw, tool tips). A hook answering handled stops
//                the message there.
//   rows/view    TopRebar(), BottomRebar(): the rows; AddBand(row, widget) puts a band at
//                the end of a row (left to right, wrapping by the rows' width rule).
//                ViewArea(): the centre container; SetView(IFrameView*) names the TV view
//                that the display modes drive (Part of viewer/tvview).
//   menus        MainMenu(): menu 201 as a QMenu tree (the table is in main_menu.cpp);
//                ContextMenu() its first popup, ChannelMenu() and SoundMenu() the first and
//                second popups of that. Items carry their command id (QAction::data()).
//                MenuAction(id) finds an item. Choosing an item sends WM_COMMAND.
//   toolbars     SetToolbars(IFrameToolbars*): what the frame asks of the skinned toolbars
//                (button rectangles, checks, hiding, repaint); null until they exist.
//   skin frame   SetSkinFrame(IFrameSkin*): placement, caption modes and full-screen state
//                of the skinned frame; until one is set a plain Qt frame does it.
//   balloon      SetBalloonLauncher(f): how a warning balloon is shown (CBalloonWindow::Launch
//                unless replaced);
//                ShowWarningAtButton / ShowWarningAt use it.
//   controller   Controller(): the process-wide IAppController (may be null in tests).
//   quality      RecordQuality() / SetRecordQuality(q): the recording preset of the record
//                command (RecordQuality codes).
//   creation     AddCreateStep(f): runs f(*this) at the end of OnCreate, before placement,
//                for parts that are not one-line calls of the creation steps.
//   sleep timer  SetCountdownDialog(f): the countdown dialog that timer 3 shows under the
//                modal rule (countdown_dialog.h: dialog 193, 30 s, unless replaced); f
//                answers true when it ran out (the window then closes), false when
//                cancelled. With an empty one the window closes at once.
#pragma once

#include "interface/app_controller.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/types.h"
#include "viewer/app/main_window_hook.h"
#include "viewer/frame/window_place.h"

#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class CBalloonWindow;
class QBoxLayout;

namespace frame {
class CClientArea;
class CTopLevelWidget;
class CSessionWatch;
class CIdleInhibitor;
}  // namespace frame

// Control and resource ids of the frame.
inline constexpr int kMainMenuResource = 201;
inline constexpr int kTopRebarId = 0xE800;
inline constexpr int kBottomRebarId = 0xE801;
// Window timers of the main window.
inline constexpr UINT_PTR kTimerAutoHide = 0;     // 1500 ms, set on pointer movement in full screen
inline constexpr UINT_PTR kTimerPlayback = 1;     // 1000 ms while playing
inline constexpr UINT_PTR kTimerRecording = 2;    // 1000 ms while recording
inline constexpr UINT_PTR kTimerInactivity = 3;   // sleep timer
inline constexpr UINT_PTR kTimerKeepAwake = 4;    // 55000 ms
inline constexpr UINT_PTR kTimerCaptionReveal = 5;  // the skinned frame's
inline constexpr UINT kKeepAwakePeriodMs = 55000;

// Session-change events as WM_WTSSESSION_CHANGE carries them in wParam.
inline constexpr WPARAM WTS_CONSOLE_CONNECT = 0x1;
inline constexpr WPARAM WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr WPARAM WTS_SESSION_LOCK = 0x7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 0x8;

// System commands (WM_SYSCOMMAND wParam & 0xFFF0).
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr WPARAM SC_SCREENSAVE = 0xF140;
inline constexpr WPARAM SC_MONITORPOWER = 0xF170;
inline constexpr WPARAM kSysCommandTopmost = 32905;  // the system menu's "常に手前に表示"

// WM_SIZE types.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// Show commands the frame hands around.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int kShowFullScreen = -1;

// Z orders handed to the frame's placement.
enum class ZOrder { Keep, Topmost, NoTopmost };

// Where a message hook runs relative to the frame's map.
enum class MessageStage { BeforeMap, AfterMap };

// What the frame asks of the skinned toolbars (viewer/toolbars). Toolbars and panels are
// named by their resource number (210, 211, 212, 213, 220, 221, 223, 224), buttons by
// their command id. Rectangles are in global (screen) coordinates.
class IFrameToolbars {
 public:
  virtual ~IFrameToolbars() = default;
  // The button's rectangle and its toolbar's rectangle; false when the button is not shown.
  virtual bool GetButtonRect(int toolbar, int button, QRect& buttonRect, QRect& toolbarRect) = 0;
  virtual bool IsButtonChecked(int toolbar, int button) = 0;
  virtual void SetButtonChecked(int toolbar, int button, bool checked) = 0;
  virtual void HideButton(int toolbar, int button, bool hide) = 0;
  // TB_SETSTATE: enabled, or indeterminate when not.
  virtual void EnableButton(int toolbar, int button, bool enabled) = 0;
  virtual void Repaint(int toolbar) = 0;
  // The toolbar's band takes the width of its last visible button (FitToolbarBand).
  virtual void FitBand(int toolbar) = 0;
  // Presses the button as a click does (SC_KEYMENU presses the menu button 381).
  virtual void PressButton(int toolbar, int button) = 0;
  // The information panel of the toolbar container shows the current station / content.
  virtual void RefreshInfoPanel() = 0;
  // The seek slider as a band of the bottom row: shown while something plays.
  virtual void ShowSeekSlider(bool shown) = 0;
  // Time display: advance (timers 1 and 2), start (playback started).
  virtual void AdvanceTimeDisplay() = 0;
  virtual void StartTimeDisplay() = 0;
};

// What the display modes ask of the TV view (viewer/tvview).
class IFrameView {
 public:
  virtual ~IFrameView() = default;
  // Shows pane 1 TV, 2 video list or 3 guide; answers the widget that becomes the active view.
  virtual QWidget* ShowMode(int pane) = 0;
  // -1 shows, 0 hides; the stored flag is left as it was when hiding.
  virtual void ShowInfoBar(int show) = 0;
  virtual void ShowProgramList(int show) = 0;
  virtual bool InfoBarFlag() = 0;
  virtual bool ProgramListFlag() = 0;
  // Starts the outside guide browser with its arguments.
  virtual void LaunchZenvo(const std::string& arguments) = 0;
  // The channel and programme list window follows the current station.
  virtual void RefreshProgramList() = 0;
  // Closes the on-screen display's menus (its programme, video and option menus).
  virtual void HideOSD() {}
  // Shows (true) or hides the on-screen display's recording state at once.
  virtual void ShowRecOSD(bool) {}
};

// A window placement as the frame keeps it: the normal rectangle and the show state.
struct FramePlacement {
  RECT normal{0, 0, 0, 0};
  int showCmd = SW_SHOWNORMAL;  // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_MAXIMIZE
};

// The frame's placement and caption behaviour (viewer/skin's skinned frame replaces the
// plain one the frame has on its own).
class IFrameSkin {
 public:
  virtual ~IFrameSkin() = default;
  virtual FramePlacement GetPlacement() = 0;
  // show: SW_* or kShowFullScreen (covering the monitor); rect empty keeps the rectangle.
  virtual void SetPlacement(ZOrder z, int show, const RECT& rect) = 0;
  virtual bool IsFullScreen() = 0;
  virtual bool IsMaximized() = 0;
  virtual void SetCaptionModes(int maximized, int normal) = 0;
  virtual void KillCaptionTimer() = 0;
};

// Shows a warning balloon (CBalloonWindow::Launch): parent, title, content, anchor (global
// coordinates), icon id, options, link, timeout in ms; false when it could not be shown.
using BalloonLauncher = std::function<bool(QWidget* parent, const std::string& title, const std::string& content,
                                           QPoint anchor, int iconId, DWORD options, const std::string& link,
                                           int timeoutMs)>;

class CMainWindow final : public IMainWindow, public IEventListener {
 public:
  // (notification code, command id, control window, handled) -> result.
  using CommandHandler = std::function<LRESULT(WORD code, WORD id, HWND control, bool& handled)>;
  // (message, wParam, lParam, handled) -> result; handled is true on entry.
  using MessageHandler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)>;

  explicit CMainWindow(std::function<void()> onDestroyed);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // The one main window of the process while it exists (null otherwise).
  static CMainWindow* Instance();

  // ---- IMainWindow
  bool Create() override;
  bool Exists() override;
  bool Shown() override;
  void Show(DWORD showCommand) override;
  void RestoreAndRaise() override;
  void SetRecordingQualityChoice(int index) override;
  void SetProgramSpanChoice(int span) override;
  void SendCommand(int id) override;
  void TileWindow(int slot) override;
  void HideOSD() override;
  HWND Handle() override { return hwnd_; }

  // ---- IEventListener (the controller's viewer events)
  bool OnEvent(DWORD code, IEventSource* source) override;

  // ---- the message map
  // Routes one message; true when handled (result then holds the answer).
  bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Sends (answered) or posts a command to the window.
  LRESULT Command(int id, HWND control = nullptr, WORD code = 0);
  void PostCommand(int id);

  // ---- extension points (see the top of this file)
  void AddCommandHandler(int id, CommandHandler handler);
  void AddCommandRange(int first, int last, CommandHandler handler);
  void AddMessageHook(UINT message, MessageHandler handler, MessageStage stage = MessageStage::BeforeMap);
  void AddCreateStep(std::function<void(CMainWindow&)> step);
  QWidget* Widget() const;
  QWidget* TopRebar() const;
  QWidget* BottomRebar() const;
  QWidget* ViewArea() const;
  void AddBand(int rebarId, QWidget* band);
  void SetView(IFrameView* view) { view_ = view; }
  IFrameView* View() const { return view_; }
  void SetToolbars(IFrameToolbars* toolbars) { toolbars_ = toolbars; }
  IFrameToolbars* Toolbars() const { return toolbars_; }
  void SetSkinFrame(IFrameSkin* skin);
  IFrameSkin* SkinFrame() const;
  void SetBalloonLauncher(BalloonLauncher launcher) { balloon_ = std::move(launcher); }
  void SetCountdownDialog(std::function<bool(CMainWindow&)> dialog) { countdown_ = std::move(dialog); }
  QMenu* MainMenu() const;
  QMenu* ContextMenu() const;
  QMenu* ChannelMenu() const;
  QMenu* SoundMenu() const;
  QAction* MenuAction(int id) const;
  // Shows the context menu at a global point (right click in the video area, outside the
  // guide; the auto-hide timer stops first).
  void ShowContextMenu(QPoint globalPos);
  // A left button press in the video area: in TV and mini TV the window starts moving.
  void OnVideoAreaPress();
  // The system menu's size, move, minimise and maximise items are greyed (full screen).
  bool SystemMenuRestricted() const { return systemMenuRestricted_; }
  IAppController* Controller() const { return GetAppController(); }
  DWORD RecordQuality() const { return recordQuality_; }
  void SetRecordQuality(DWORD quality) { recordQuality_ = quality; }
  // The edition flag (Setting\Veru, read at creation).
  bool Veru() const { return veru_; }
  int PreviousDisplayMode() const { return previousDisplayMode_; }
  // The recording-stop option of the automation object's SwitchOSDOption.
  void SetRecordingStopOption(int option);
  double StopAfterMinutes() const { return stopAfterMinutes_; }
  double StopAtTime() const { return stopAt_; }
  // The stop option as the record commands set it: minutes after the start (0: none) and
  // an absolute end (0.0: none).
  void SetRecordingStop(double afterMinutes, double at) {
    stopAfterMinutes_ = afterMinutes;
    stopAt_ = at;
  }

  // ---- guards and shared operations
  // In view mode 3 shows "このモードでは機能しません" and answers true.
  bool RefuseInMultiView();
  // The warning balloon at a toolbar button: centre of the button, top of the toolbar.
  void ShowWarningAtButton(int toolbar, int button, const std::string& message);
  // The warning balloon at a global point.
  void ShowWarningAt(QPoint anchor, const std::string& message);
  // Runs a modal dialog under the one-modal-dialog rule ("PELORINPLUS Modal Event");
  // false (dialog not run) when another modal dialog of the suite is open. result gets
  // the dialog's answer.
  bool RunModalDialog(const std::function<int()>& dialog, int* result = nullptr);
  // True while a modal dialog of the suite is open (the event exists).
  static bool ModalDialogOpen();
  void RestartInactivityTimer();
  void ShowControlBars(bool show);
  bool ControlBarsShown() const { return barsShown_; }
  void ReturnToDisplayMode();
  // Lays the client area out again (the rows and the view).
  void UpdateLayout();

  // ---- what tests look at
  // The last warning balloon's title and anchor ("" when none was shown).
  const std::string& LastWarning() const { return lastWarning_; }
  QPoint LastWarningAnchor() const { return lastWarningAnchor_; }
  // Period of a running main-window timer in ms, 0 when it does not run.
  UINT TimerPeriod(UINT_PTR id) const;

 private:
  struct CommandEntry {
    int first, last;
    CommandHandler handler;
  };
  struct HookEntry {
    UINT message;
    MessageStage stage;
    MessageHandler handler;
  };

  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool RunHooks(MessageStage stage, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  bool RunCommandTable(WPARAM wParam, LPARAM lParam, LRESULT& result);
  void AddFrameCommands();

  // Handlers of the map.
  LRESULT OnCreate();
  void OnDestroy();
  void OnSize(WPARAM type, int width, int height);
  void OnSizing(WPARAM edge, RECT* rect);
  void OnWindowPosChanging(RECT* rect);
  void OnActivateApp(bool active);
  bool OnTimer(UINT_PTR id);
  bool OnSysCommand(WPARAM command);
  bool OnAppCommand(int command);
  void OnSessionChange(WPARAM event);
  void OnInitMenuPopup(QMenu* menu);
  LRESULT OnDisplayModeCommand(WORD id);
  void ToggleTopmost();

  void StartTimer(UINT_PTR id, UINT periodMs);
  void StopTimer(UINT_PTR id);
  void UpdateTitle();
  void PublishWindow(bool exists);
  void BuildChannelMenu();

  std::function<void()> onDestroyed_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<frame::CTopLevelWidget> widget_;
  frame::CClientArea* client_ = nullptr;
  std::unique_ptr<QMenu> mainMenu_;
  QMenu* contextMenu_ = nullptr;
  QMenu* channelMenu_ = nullptr;
  QMenu* soundMenu_ = nullptr;
  std::vector<CommandEntry> commands_;
  std::vector<HookEntry> hooks_;
  std::vector<std::function<void(CMainWindow&)>> createSteps_;
  IFrameView* view_ = nullptr;
  IFrameToolbars* toolbars_ = nullptr;
  IFrameSkin* skin_ = nullptr;
  std::unique_ptr<IFrameSkin> plainSkin_;
  BalloonLauncher balloon_;
  std::function<bool(CMainWindow&)> countdown_;
  std::unique_ptr<frame::CSessionWatch> session_;
  std::unique_ptr<frame::CIdleInhibitor> inhibitor_;
  bool listening_ = false;
  bool veru_ = false;
  bool barsShown_ = true;
  bool systemMenuRestricted_ = false;
  bool destroying_ = false;
  DWORD recordQuality_ = 0;
  int previousDisplayMode_ = 0;
  WPARAM previousSizeType_ = SIZE_RESTORED;
  bool mutedBeforeMinimise_ = false;
  MUTE_STATE sessionMute_ = MS_Unknown;
  bool sessionLocked_ = false;
  bool consoleDisconnected_ = false;
  double stopAfterMinutes_ = 0;
  double stopAt_ = 0;
  std::string lastWarning_;
  QPoint lastWarningAnchor_;
  std::vector<std::pair<UINT_PTR, UINT>> timers_;
  std::unique_ptr<CBalloonWindow> ownBalloon_;  // made hidden at creation (viewer/dialogs)
};
