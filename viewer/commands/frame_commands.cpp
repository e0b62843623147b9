/*
 * Joins the command dispatcher to the main window. InstallCommands builds one binding for the
 * window (host adapter, recording choices, dispatcher) and registers window entries that forward
 * to Dispatch; handlers then act on the window through the host adapter. The entries share
 * ownership of the binding, while the map keyed by window holds weak references, so a look-up
 * answers null once the entries are gone. CommandsOf and SetMenuPresenter therefore find something
 * only after InstallCommands has run for that window.
 */
#include "viewer/commands/frame_commands.h"

#include "interface/settings.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/messages.h"
#include "platform/win/trace.h"
#include "viewer/app/message_box.h"
#include "viewer/commands/launcher.h"
#include "viewer/commands/menu_qt.h"
#include "viewer/frame/countdown_dialog.h"
#include "viewer/frame/main_window.h"
#include "viewer/frame/screen_messages.h"

#include <QWidget>

#include <map>

PEL_TRACE_CHANNEL(commands);

// Searches the lists one by one, so an id must stand in a single list to have a clear answer. 364
// gives 211; 372 has no button here and gives 0.
int ToolbarOfButton(WORD id) {
  // The buttons of each toolbar resource.
  static const std::map<int, std::vector<WORD>> toolbars = {
      {210, {353, 354}},
      {211, {361, 363, 362, 364}},
      {212, {371, 373, 374, 375}},
      {213, {381, 391, 393, 394, 395, 392}},
      {220, {441, 421, 422, 423, 435, 424, 425, 426, 427, 428, 429, 430, 436}},
      {221, {431, 432, 433, 439, 434}},
      {223, {437, 438}},
      {224, {350}},
  };
  for (const auto& [toolbar, buttons] : toolbars)
    for (WORD b : buttons)
      if (b == id) return toolbar;
  return 0;
}

// The range test takes in 371 to 375, full screen (372) included although it has no toolbar
// button. Restore (395) is not among these ids, so InstallCommands does not skip it.
bool IsFrameCommand(WORD id) {
  return (id >= cmd::kModeTV && id <= cmd::kModeGuide) || id == cmd::kClose || id == cmd::kMinimize ||
         id == cmd::kMaximize || id == cmd::kSwallowed || id == cmd::kTopMost;
}

namespace {

// The frame's recording choices: the quality of the record command and the stop option
// its recording timer enforces.
class CFrameChoices final : public IRecordingChoices {
 public:
  explicit CFrameChoices(CMainWindow& w) : w_(w) {}
  int RecordQuality() override { return static_cast<int>(w_.RecordQuality()); }
  void SetRecordQuality(int quality) override { w_.SetRecordQuality(static_cast<DWORD>(quality)); }
  // The window counts the stop in minutes, a COleDateTimeSpan in days, and a day has 1440 minutes:
  // 90 minutes become 0.0625 days here, and SetPlannedStop turns 0.0625 back into 90. Both
  // directions must keep the same factor.
  COleDateTimeSpan PlannedStopSpan() override { return COleDateTimeSpan(w_.StopAfterMinutes() / 1440.0); }
  DATE PlannedStopTime() override { return w_.StopAtTime(); }
  void SetPlannedStop(COleDateTimeSpan span, DATE time) override {
    w_.SetRecordingStop(static_cast<double>(span) * 1440.0, time);
  }

 private:
  CMainWindow& w_;
};

// The dispatcher's view of the window. It holds the window by reference, so the window must
// outlive every call made through it. The window's handle, view and toolbars may each be missing,
// and the methods test for that before using them.
class CFrameHost final : public ICommandHost {
 public:
  explicit CFrameHost(CMainWindow& w) : w_(w) {}

  IAppController* Controller() override { return w_.Controller(); }
  HWND Window() override { return w_.Handle(); }
  void PostCommand(WORD id) override { w_.PostCommand(id); }
  void SendCommand(WORD id) override { w_.Command(id); }
  void PostClose() override {
    // Posted, not sent: the command that asked for the close returns before the window handles it.
    if (w_.Handle()) PostMessageA(w_.Handle(), WM_CLOSE, 0, 0);
  }
  void SendSysCommand(SysCommand c) override {
    // Every value other than Minimize and Maximize ends as a restore.
    const WPARAM sc = c == SysCommand::Minimize ? SC_MINIMIZE : c == SysCommand::Maximize ? SC_MAXIMIZE : SC_RESTORE;
    if (w_.Handle()) SendMessageA(w_.Handle(), WM_SYSCOMMAND, sc, 0);
  }
  // The frame's own entries take the display modes before the command table does.
  LRESULT OnDisplayModeCommand(WORD id) override { return w_.Command(id); }
  int PreviousDisplayMode() override { return w_.PreviousDisplayMode(); }
  bool RefuseInMultiView() override { return w_.RefuseInMultiView(); }
  void ShowWarningAtButton(WORD id, const std::string& text) override {
    w_.ShowWarningAtButton(ToolbarOfButton(id), id, text);
  }
  void ShowBalloonAtMenuButton(const std::string& title) override {
    w_.ShowWarningAtButton(213, cmd::kStartMenu, title);
  }
  // Dialog 195 with its count on a screen; logged without one.
  void ShowMessageDialog(const std::string& text, int seconds) override {
    PEL_TRACE(commands, "message (%d s): %s", seconds, text.c_str());
    // Without a screen no modal loop is entered, so the command carries on at once.
    if (!frame::HasScreen()) return ShowViewerMessage(GetProductDisplayName(), text);
    w_.RunModalDialog([&] { return frame::RunMessageDialog(w_.Widget(), text, seconds); });
  }
  void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon, bool) override {
    if (!frame::HasScreen()) return ShowViewerMessage(caption, text);
    const frame::MessageIcon shown = icon == MessageIcon::Error     ? frame::MessageIcon::Stop
                                     : icon == MessageIcon::Warning ? frame::MessageIcon::Exclamation
                                                                    : frame::MessageIcon::Information;
    w_.RunModalDialog([&] {
      frame::ShowScreenMessageBox(w_.Widget(), caption.empty() ? GetProductDisplayName() : caption, text, shown);
      return frame::kIdOk;
    });
  }
  WORD TrackMenuAtButton(WORD id, const CMenuModel& menu) override {
    // A replaced presenter answers before any toolbar or widget is touched, so it needs neither.
    if (presenter) return presenter(id, menu);
    QPoint at;
    QRect button, toolbar;
    // QRect's bottom is its last pixel row, hence the one added: a button at y 10 with height 20
    // has its bottom at 29 and the menu opens at 30. Without a button rectangle the menu opens at
    // the widget's top left corner, and without a widget at (0, 0).
    if (IFrameToolbars* t = w_.Toolbars(); t && t->GetButtonRect(ToolbarOfButton(id), id, button, toolbar))
      at = button.bottomLeft() + QPoint(0, 1);
    else if (QWidget* widget = w_.Widget())
      at = widget->mapToGlobal(QPoint(0, 0));
    return ShowMenuBelow(menu, w_.Widget(), at);
  }
  bool HasEditionFlag() override { return w_.Veru(); }
  // The live view or toolbar is asked first, because its state is the current one. The remembered
  // value serves only panes that have no such source, or whose source does not exist yet.
  bool IsPaneShown(WindowPane p) override {
    IFrameView* view = w_.View();
    IFrameToolbars* bars = w_.Toolbars();
    switch (p) {
      case WindowPane::InfoBar:
        if (view) return view->InfoBarFlag();
        break;
      case WindowPane::ProgramList:
        if (view) return view->ProgramListFlag();
        break;
      case WindowPane::AutoHide:
        if (bars) return bars->IsButtonChecked(213, cmd::kAutoHide);
        break;
      default: break;
    }
    // The map's operator[] adds a missing pane as false, so one that was never set counts as
    // hidden.
    return panes_[p];
  }
  void ShowPane(WindowPane p, bool shown) override {
    // Remembered before the view or toolbar is looked up, so IsPaneShown can still answer when
    // neither exists.
    panes_[p] = shown;
    IFrameView* view = w_.View();
    IFrameToolbars* bars = w_.Toolbars();
    switch (p) {
      case WindowPane::InfoBar:
        if (view) view->ShowInfoBar(shown ? -1 : 0);
        break;
      case WindowPane::ProgramList:
        if (view) view->ShowProgramList(shown ? -1 : 0);
        break;
      case WindowPane::AutoHide:
        if (bars) bars->SetButtonChecked(213, cmd::kAutoHide, shown);
        break;
      case WindowPane::RecOSD:
        if (view) view->ShowRecOSD(shown);
        break;
      default:
        // The caption bar and picture-in-picture belong to the
        // skinned frame and the on-screen display: kept here until they join.
        PEL_TRACE(commands, "pane %d %s", static_cast<int>(p), shown ? "shown" : "hidden");
        break;
    }
  }
  void Perform(WindowAction a, int arg) override {
    switch (a) {
      case WindowAction::RepaintToolbar:
        if (IFrameToolbars* t = w_.Toolbars()) t->Repaint(arg);
        break;
      case WindowAction::InvalidateTVView:
        if (QWidget* v = w_.ViewArea()) v->update();
        break;
      case WindowAction::UpdateLayout:
      case WindowAction::ApplyPreferences: w_.UpdateLayout(); break;
      case WindowAction::RestartInactivityTimer: w_.RestartInactivityTimer(); break;
      case WindowAction::TileWindows:
      case WindowAction::ShowAbout:
      case WindowAction::KillInactivityTimer:
        PEL_TRACE(commands, "window action %d (%d) left to its area", static_cast<int>(a), arg);
        break;
    }
  }

  MenuPresenter presenter;

 private:
  CMainWindow& w_;
  std::map<WindowPane, bool> panes_;
};

// Member order matters: the dispatcher keeps pointers to host and choices, so they are declared
// before it, built first and destroyed last. Because of these inner pointers a binding must stay
// where it was created, which the shared pointer ensures.
struct CBinding {
  explicit CBinding(CMainWindow& w, std::shared_ptr<IProgramLauncher> launcher)
      : host(w), choices(w), dispatcher(&host, std::move(launcher)) {
    dispatcher.SetRecordingChoices(&choices);
  }
  CFrameHost host;
  CFrameChoices choices;
  CCommandDispatcher dispatcher;
};

// Weak references, so this map never keeps a binding alive after the window's entries have dropped
// it.
std::map<const CMainWindow*, std::weak_ptr<CBinding>>& Bindings() {
  static std::map<const CMainWindow*, std::weak_ptr<CBinding>> bindings;
  return bindings;
}

std::shared_ptr<CBinding> BindingOf(const CMainWindow& window) {
  auto it = Bindings().find(&window);
  return it == Bindings().end() ? nullptr : it->second.lock();
}

}  // namespace

CCommandDispatcher* InstallCommands(CMainWindow& window, std::shared_ptr<IProgramLauncher> launcher) {
  auto binding = std::make_shared<CBinding>(window, std::move(launcher));
  Bindings()[&window] = binding;
  for (const CommandEntry& e : CommandTable()) {
    // Only a row for a single id can be skipped; a row that covers a range is always installed.
    // The skipped ids are answered by the window's own entries.
    if (e.first == e.last && IsFrameCommand(e.first)) continue;
    // The closure captures the shared pointer by value: each entry is an owner, and the last one
    // to go destroys the dispatcher. Capturing a plain pointer would leave the entries dangling
    // once this function returns.
    window.AddCommandRange(e.first, e.last, [binding](WORD code, WORD id, HWND control, bool& handled) -> LRESULT {
      return binding->dispatcher.Dispatch(code, id, control, handled);
    });
  }
  // Not an owning pointer: it is valid only while the window's entries exist.
  return &binding->dispatcher;
}

CCommandDispatcher* CommandsOf(const CMainWindow& window) {
  auto b = BindingOf(window);
  return b ? &b->dispatcher : nullptr;
}

void SetMenuPresenter(const CMainWindow& window, MenuPresenter presenter) {
  // Without a binding the presenter is dropped, so it has to be set after InstallCommands.
  if (auto b = BindingOf(window)) b->host.presenter = std::move(presenter);
}
