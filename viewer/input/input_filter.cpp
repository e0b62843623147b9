// The shared state's header names a member "slots": it comes before any Qt header.
#include "coordination/StateBoard/state_board.h"
#include "viewer/input/input_filter.h"

#include "foundation/channel_table.h"
#include "foundation/log/log.h"
#include "interface/app_controller.h"
#include "interface/recorder_control.h"
#include "interface/settings.h"
#include "platform/win/trace.h"
#include "viewer/input/input_host.h"
#include "viewer/input/key_codes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

PEL_TRACE_CHANNEL(hotkey);

namespace {

constexpr DWORD kCatTrace = 0x20000000;

// Commands the keys post.
enum : int {
  kCmdChannelPrev = 353,
  kCmdChannelNext = 354,
  // The ids 361 to 363, 423, 426, 430 and 435 also stand as bare numbers in CommandOfAppCommand of
  // key_codes.cpp, so a change here has to be made there too.
  kCmdMute = 361,
  kCmdVolumeUp = 362,
  kCmdVolumeDown = 363,
  kCmdLanguage = 364,
  kCmdModeTV = 371,
  kCmdModeFullScreen = 372,
  kCmdModeMini = 373,
  kCmdModeClipShelf = 374,
  kCmdModeGuide = 375,
  kCmdStartMenu = 381,
  kCmdSingleFrame = 421,
  kCmdPause = 422,
  kCmdPlayStop = 423,
  kCmdHead = 424,
  kCmdRewind = 425,
  kCmdPlay = 426,
  kCmdFastForward = 427,
  kCmdPlayNext = 428,
  kCmdSkip = 430,
  kCmdStill = 431,
  kCmdRecStop = 432,
  kCmdRecStart = 433,
  kCmdSkipBack = 435,
  kCmdPinP = 436,
  kCmdProgramDetail = 437,
  kCmdVideoPosition = 441,
  kCmdShowRecOSD = 32803,
  kCmdAspectWide = 32804,
  kCmdAspectNormal = 32805,
};

// Keys that post one command, in the order they are tested after the mode, OSD and
// channel rows (rows 15 to 37 of the key order; rows 20 to 22 act otherwise).
struct PostRow {
  HotKeyEntry first, second;  // second: the twin key, or HK_Count
  int command;
};

// The picture setting "DisplaySetting" of the renderer settings as a number: Display01 1,
// Display02 2, DisplayOSD 0, anything else (or nothing) 3.
int CurrentDisplaySetting() {
  // The setting is read from the registry on each call and nothing is cached. A key that cannot be
  // opened and a value that cannot be read both give 3, like an unknown text.
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  std::string value;
  if (FAILED(key.Open(HKEY_CURRENT_USER, kRendererKey, KEY_READ)) ||
      FAILED(key.QueryCString(pel::reg::kDisplaySetting.name, value, 128, 1)))
    return 3;
  if (value == "Display01") return 1;
  if (value == "Display02") return 2;
  if (value == "DisplayOSD") return 0;
  return 3;
}

// Tunes the remembered station of the current station's kind (radio or television) again.
void Retune(CChannelTable& table) {
  const auto* stations = table.GetStations();
  // The index starts at -1, so a call that leaves it unset is caught by the range check below
  // before the list is indexed.
  int index = -1;
  table.GetCurrentIndex(&index);
  if (!stations || index < 0 || index >= static_cast<int>(stations->size())) return;
  const bool radio = (*stations)[static_cast<std::size_t>(index)].IsRadio();
  table.SelectIndex(radio ? table.GetLastRadioIndex() : table.GetLastTvIndex());
}

}  // namespace

// An empty bar or an empty grip gives no hot area. Otherwise the point is tested, in the same
// coordinates as the bar, against the bar's bottom-right corner.
bool InResizeGrip(const QRect& bottomBar, const QSize& grip, const QPoint& point) {
  if (bottomBar.isEmpty() || grip.isEmpty()) return false;
  // QRect::right() is left + width - 1, hence the + 1. With a bar from x 0, 800 wide, and a grip
  // 16 wide, the corner starts at 799 - 16 + 1 = 784 and covers 784 to 799.
  const QRect corner(bottomBar.right() - grip.width() + 1, bottomBar.bottom() - grip.height() + 1, grip.width(),
                     grip.height());
  // The intersection cuts a grip image larger than the bar down to the bar, so points above or
  // left of the bar do not count.
  return corner.intersected(bottomBar).contains(point);
}

int CWheelCoalescer::Offer(int verticalDelta, std::uint64_t timestampMs) {
  if (verticalDelta == 0) return 0;
  // The order test comes before the subtraction because the timestamps are unsigned: an earlier
  // time would wrap to a huge gap. A timestamp that goes backwards starts a new burst.
  const bool joins = burst_ && timestampMs >= last_ && timestampMs - last_ <= kBurstGapMs;
  burst_ = true;
  // Swallowed events move the time on as well, so the gap is measured from the previous event and
  // not from the burst's start. Events at 1000, 1100 and 1240 ms step once; the next at 1400 comes
  // 160 ms later and steps again. A change of direction inside a burst is swallowed too.
  last_ = timestampMs;
  if (joins) return 0;
  return verticalDelta < 0 ? +1 : -1;
}

CInputFilter::CInputFilter() { table_.Load(CHotKeyTable::DefaultPath()); }

CInputFilter::CInputFilter(const CHotKeyTable& table) : table_(table) {}

// The loop filter's lambda holds this object's address, so it has to be removed before the object
// goes.
CInputFilter::~CInputFilter() { Uninstall(); }

// Installing again first removes the earlier filters, so nothing is registered twice. A null host
// therefore amounts to Uninstall.
void CInputFilter::Install(IInputHost* host) {
  Uninstall();
  if (!host) return;
  host_ = host;
  loopFilter_ = pel::AddMessageFilter([this](const MSG& msg) { return PreTranslateMessage(msg); });
  if (qApp) qApp->installEventFilter(this);
}

// host_ doubles as the installed flag, which makes a second call, or the destructor after an
// explicit call, do nothing.
void CInputFilter::Uninstall() {
  if (!host_) return;
  if (loopFilter_) pel::RemoveMessageFilter(loopFilter_);
  loopFilter_ = 0;
  if (qApp) qApp->removeEventFilter(this);
  host_ = nullptr;
  // Without the reset, a wheel event soon after the next Install could count as part of the old
  // burst and be swallowed.
  wheel_.Reset();
}

// Reads the recorder's flag word anew each time; a missing controller, recorder or flag word
// counts as disabled. host_ is used unchecked here, so callers test it first.
bool CInputFilter::ChannelEnabled() {
  IAppController* controller = host_->Controller();
  IRecorderControl* recorder = controller ? controller->GetRecorder() : nullptr;
  const DWORD* flags = recorder ? recorder->EnableFlags() : nullptr;
  return flags && (*flags & EftBit(EFT_Channel));
}

// Tunes the first station in list order that carries the preset number. Each path returns true:
// the key is consumed even if there is no channel table or SetChannel reports an error, which is
// only logged under logId.
bool CInputFilter::PresetKey(int preset, DWORD logId) {
  IAppController* controller = host_->Controller();
  CChannelTable* table = controller ? controller->GetChannelTable() : nullptr;
  const auto* stations = table ? table->GetStations() : nullptr;
  if (!stations) return true;
  for (const auto& s : *stations) {
    if (s.preset_number != preset) continue;
    const DWORD result = table->SetChannel(static_cast<DWORD>(s.inputKind), s.channel_number);
    if (result != 0)
      Utlo::Log::LogPrintf(kCatTrace, logId, "%d, %d, %d", s.inputKind, static_cast<int>(s.channel_number),
                static_cast<int>(result));
    return true;
  }
  return true;  // no station carries the number: consumed all the same
}

// Picks the follower of the current mode and mostly posts its command. In an ordinary frame TV
// leads to mini TV, mini TV to the clip shelf, recordings to the guide (or to TV without the
// edition flag), and the guide to TV. A mode outside the cases, such as DM_None, does nothing.
void CInputFilter::NextDisplayMode(int mode) {
  // A maximised or full-screen frame has its own cycle without mini TV: clip shelf, guide, full
  // screen. Each case returns, so the second switch is not reached from here.
  if (host_->IsFrameMaximized() || host_->IsFrameFullScreen()) {
    switch (mode) {
      case DM_TV:
      case DM_MiniTV:
      case DM_FullScreen: host_->PostCommand(kCmdModeClipShelf); return;
      case DM_Recordings: host_->PostCommand(kCmdModeGuide); return;
      case DM_Guide: host_->PostCommand(kCmdModeFullScreen); return;
      default: return;
    }
  }
  switch (mode) {
    case DM_TV: host_->PostCommand(kCmdModeMini); return;
    case DM_MiniTV: host_->PostCommand(kCmdModeClipShelf); return;
    case DM_FullScreen: host_->ReturnToDisplayMode(); return;
    case DM_Recordings: host_->PostCommand(host_->IsEdition() ? kCmdModeGuide : kCmdModeTV); return;
    case DM_Guide: host_->PostCommand(kCmdModeTV); return;
    default: return;
  }
}

void CInputFilter::SelectNextDisplaySetting() {
  IAppController* controller = host_->Controller();
  // The remainder makes 1 and 2 alternate: 1 % 2 + 1 = 2 and 2 % 2 + 1 = 1. The other readings
  // also land on a valid number, 0 on 1 and 3 on 2.
  if (controller) controller->SelectDisplaySetting(CurrentDisplaySetting() % 2 + 1);
}

// Packs the key and the held modifiers into the one number the hot key table is compared with. The
// value handled has on entry is overwritten by the result.
void CInputFilter::OnHotKey(UINT virtualKey, Qt::KeyboardModifiers modifiers, bool& handled) {
  DWORD code = virtualKey & 0xFF;
  if (modifiers.testFlag(Qt::ShiftModifier)) code |= kHotKeyShift;
  if (modifiers.testFlag(Qt::ControlModifier)) code |= kHotKeyCtrl;
  if (modifiers.testFlag(Qt::AltModifier)) code |= kHotKeyAlt;
  handled = HandleKeyCode(code);
}

// The tests run from top to bottom and the first match wins, so a code assigned to two entries
// acts as the earlier one. Moving a row changes which action such a key gets.
bool CInputFilter::HandleKeyCode(DWORD code) {
  if (!host_) return false;
  // The timer restarts before any test, so a key without an assignment counts as activity too.
  host_->RestartInactivityTimer();
  IAppController* controller = host_->Controller();
  const int mode = controller ? controller->GetDisplayMode() : DM_None;
  auto is = [&](HotKeyEntry e) {
    // A code of 0 marks an entry without a key and must not match. The comparison is exact,
    // modifiers included: an entry for plain A does not answer to Ctrl+A.
    const DWORD k = table_.Code(e);
    return k != 0 && k == code;
  };
  // HK_Count stands for "no twin key" and is not an entry, so it is sorted out before the table is
  // asked.
  auto isEither = [&](HotKeyEntry a, HotKeyEntry b) { return is(a) || (b != HK_Count && is(b)); };

  // The video list and the guide keep every key but the display-mode keys.
  if (mode == DM_Recordings || mode == DM_Guide) {
    if (is(HK_ModeTV)) {
      host_->PostCommand(kCmdModeTV);
      return true;
    }
    // The mode keys named here fall through to the common rows below. Any other key returns now,
    // before the channel, sound and playback rows could take it from the list or guide.
    if (!is(HK_ModeFullScreen) && !is(HK_ModeMini) && !is(HK_ModeClipShelf) && !is(HK_ModeProgramGuide) &&
        !is(HK_ModeNext))
      return false;
  }

  if (is(HK_ModeTV)) return host_->PostCommand(kCmdModeTV), true;
  // This key toggles: in full screen it goes back to the stored mode, elsewhere it asks for full
  // screen.
  if (isEither(HK_ModeFullScreen, HK_ModeRFullScreen)) {
    if (mode == DM_FullScreen)
      host_->ReturnToDisplayMode();
    else
      host_->PostCommand(kCmdModeFullScreen);
    return true;
  }
  if (is(HK_ModeMini)) return host_->PostCommand(kCmdModeMini), true;
  if (is(HK_ModeClipShelf)) return host_->PostCommand(kCmdModeClipShelf), true;
  if (is(HK_ModeProgramGuide)) return host_->PostCommand(kCmdModeGuide), true;
  if (is(HK_ModeNext)) return NextDisplayMode(mode), true;

  if (host_->OSDPageMode() != 0 &&
      (is(HK_OSDRLeft) || is(HK_OSDRUp) || is(HK_OSDRRight) || is(HK_OSDRDown) || is(HK_OSDRReturn))) {
    // This stands before the channel rows so that an open page gets these five keys first. With
    // page mode 0 they go on to the later rows. The page receives the whole packed code, modifiers
    // included.
    host_->OSDSendArrowKey(code);
    return true;
  }

  // With channels disabled the preset and jump keys are not tested at all, so they go on to the
  // later rows and may end up unconsumed. The previous and next keys below do not depend on this
  // flag.
  const bool channel = ChannelEnabled();
  if (channel) {
    // The sum relies on the preset enumerators being consecutive: k = 1 gives HK_ChannelPreset01
    // itself and k = 24 the entry 23 places after it.
    for (int k = 1; k <= 24; ++k)
      if (is(static_cast<HotKeyEntry>(HK_ChannelPreset01 + k - 1))) return PresetKey(k, 10000040);
    // The second key set reaches the same preset numbers, 1 to 12; only the log id tells the two
    // apart.
    for (int k = 1; k <= 12; ++k)
      if (is(static_cast<HotKeyEntry>(HK_ChannelRPreset01 + k - 1))) return PresetKey(k, 10000041);
    if (is(HK_ChannelRJump)) {
      if (CChannelTable* table = controller ? controller->GetChannelTable() : nullptr) Retune(*table);
      return true;
    }
  }
  if (isEither(HK_ChannelPrev, HK_ChannelRPrev)) return host_->PostCommand(kCmdChannelPrev), true;
  if (isEither(HK_ChannelNext, HK_ChannelRNext)) return host_->PostCommand(kCmdChannelNext), true;

  if (host_->IsEdition() && isEither(HK_OSDViewProgramList, HK_OSDRViewProgramList)) {
    // The mode change is posted, while the menu call after it is made directly, so the menu is
    // asked for before the posted command is handled.
    if (mode != DM_FullScreen) host_->PostCommand(kCmdModeFullScreen);
    host_->OSDShowProgramMenu();
    return true;
  }
  if (is(HK_OSDRViewClipShelf)) {
    if (mode != DM_FullScreen) host_->PostCommand(kCmdModeFullScreen);
    // The argument is the host's hide flag; false asks for the list to be shown.
    host_->OSDShowRecordingList(false);
    return true;
  }

  static constexpr PostRow kBeforeMenu[] = {
      {HK_OSDViewProgramDetail, HK_Count, kCmdProgramDetail}, {HK_SoundMute, HK_Count, kCmdMute},
      {HK_SoundVolumeDown, HK_Count, kCmdVolumeDown},         {HK_SoundVolumeUp, HK_Count, kCmdVolumeUp},
      {HK_SoundLanguage, HK_SoundRLanguage, kCmdLanguage},    {HK_MenuShowRecOSD, HK_Count, kCmdShowRecOSD},
  };
  for (const auto& row : kBeforeMenu)
    if (isEither(row.first, row.second)) return host_->PostCommand(row.command), true;
  if (is(HK_MenuAspectRatio))
    return host_->PostCommand(host_->AspectRatioIndex() == 0 ? kCmdAspectNormal : kCmdAspectWide), true;
  if (is(HK_MenuVisualSetting)) return SelectNextDisplaySetting(), true;

  // Both keys of a row are tested before the next row, so the row order decides between entries
  // that share a code.
  static constexpr PostRow kPlayRec[] = {
      {HK_VideoTop, HK_VideoBottom, kCmdVideoPosition},  {HK_PlaySingleFrame, HK_Count, kCmdSingleFrame},
      {HK_PlayPause, HK_PlayRPause, kCmdPause},          {HK_PlayStop, HK_Count, kCmdPlayStop},
      {HK_PlayHead, HK_PlayRHead, kCmdHead},             {HK_PlayREW, HK_PlayRREW, kCmdRewind},
      {HK_PlayPlay, HK_Count, kCmdPlay},                 {HK_PlayFF, HK_PlayRFF, kCmdFastForward},
      {HK_PlayNext, HK_PlayRNext, kCmdPlayNext},         {HK_PlaySkip, HK_Count, kCmdSkip},
      {HK_PlaySkipBack, HK_Count, kCmdSkipBack},         {HK_PlayPinP, HK_Count, kCmdPinP},
      {HK_RecStill, HK_RecRStill, kCmdStill},            {HK_RecStop, HK_RecRStop, kCmdRecStop},
      {HK_RecStart, HK_RecRStart, kCmdRecStart},
  };
  for (const auto& row : kPlayRec)
    if (isEither(row.first, row.second)) return host_->PostCommand(row.command), true;

  if (isEither(HK_OSDShowOrHide, HK_OSDRShowOrHide)) return host_->OSDShowStatus(), true;
  const bool menu = is(HK_MenuMenu);
  if (menu || is(HK_MenuRMenu)) {
    // Only the second menu key, in full screen, opens the on-screen option menu. In the other
    // cases the start menu is posted, unless the left mouse button is down; then the key is
    // consumed without effect.
    if (!menu && mode == DM_FullScreen) {
      host_->OSDShowOptionMenu();
    } else if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
      host_->PostCommand(kCmdStartMenu);
    }
    return true;
  }

  // F10 and the keypad's digits and "*" never reach the window's menu or the controls.
  const UINT key = code & 0xFFFF;
  // The digits and "*" have consecutive virtual keys, 0x60 to 0x69 and 0x6A, so one range covers
  // them. The modifiers are masked off, so Shift+F10 is consumed as well. In the recordings and
  // guide modes the early return above leaves these keys to the control.
  return key == vk::F10 || (key >= vk::Numpad0 && key <= vk::Multiply);
}

bool CInputFilter::HandleKeyEvent(const QKeyEvent& event) {
  if (!host_) return false;
  // This runs before any return below, so keys that get consumed also end the "Alt alone" state.
  // The first press of Alt sets it, and repeats of a held Alt keep it only if it was still set:
  // after Alt, F, a further Alt repeat leaves it false.
  altAlone_ = event.key() == Qt::Key_Alt && (event.modifiers() & ~(Qt::AltModifier | Qt::KeypadModifier)) == 0 &&
              (altAlone_ || !event.isAutoRepeat());
  const DWORD packed = PackedKeyFromEvent(event);
  if (packed == 0) {  // a key the table does not know: no hot key, but the user is there
    host_->RestartInactivityTimer();
    return false;
  }
  bool handled = true;
  Qt::KeyboardModifiers held;
  // The modifiers are taken from the packed code and not from the event, because packing adds the
  // bit of a modifier key that is itself being pressed.
  if (packed & kHotKeyShift) held |= Qt::ShiftModifier;
  if (packed & kHotKeyCtrl) held |= Qt::ControlModifier;
  if (packed & kHotKeyAlt) held |= Qt::AltModifier;
  OnHotKey(packed & 0xFFFF, held, handled);
  if (handled) return true;
  // A media key that no hot key took is an application command, as the window system
  // makes of it.
  const int command = CommandOfAppCommand(AppCommandOfVirtualKey(packed & 0xFFFF));
  // Only the virtual key was looked up, without modifiers, so Ctrl with a volume key still gives
  // the volume command. This also applies in the recordings and guide modes, where HandleKeyCode
  // turns such keys down.
  if (command == 0) return false;
  host_->PostCommand(command);
  return true;
}

void CInputFilter::HandleKeyRelease(const QKeyEvent& event) {
  // Auto-repeat can send a release before each repeated press. Acting on those would open the menu
  // while Alt is still held.
  if (!host_ || event.isAutoRepeat()) return;
  const bool alone = altAlone_ && event.key() == Qt::Key_Alt;
  // The flag is cleared before the host is called, so it is already down while the system command
  // is handled. The release of any other key clears it too.
  altAlone_ = false;
  if (alone) host_->SendSysCommand(kSysCommandKeyMenu);
}

// Compares positions only: the screen point is brought into the widget's own coordinates and
// tested against its rectangle. A missing or hidden widget never matches.
bool CInputFilter::OverWidget(QWidget* widget, QPoint globalPos) const {
  if (!widget || !widget->isVisible()) return false;
  return widget->rect().contains(widget->mapFromGlobal(globalPos));
}

bool CInputFilter::HandleWheel(QWidget* receiver, const QWheelEvent& event) {
  if (!host_) return false;
  host_->RestartInactivityTimer();
  IAppController* controller = host_->Controller();
  const int mode = controller ? controller->GetDisplayMode() : DM_None;
  // Returning unconsumed lets the list or guide scroll with the wheel.
  if (mode == DM_Recordings || mode == DM_Guide) return false;
  QWidget* main = host_->MainWidget();
  QWidget* view = host_->TVViewWidget();
  const QPoint global = event.globalPosition().toPoint();
  // The receiver may be a child lying over the view, so the pointer's position over the view
  // counts as well as the receiver itself.
  const bool ours = (receiver && (receiver == main || receiver == view)) || OverWidget(view, global);
  if (!ours || !ChannelEnabled()) return false;
  CChannelTable* table = controller ? controller->GetChannelTable() : nullptr;
  if (!table) return false;
  // The coalescer is asked only after every other condition holds, so wheel events meant for
  // something else neither start nor prolong a burst.
  const int step = wheel_.Offer(event.angleDelta().y(), event.timestamp());
  if (step != 0) table->Step(step > 0);
  // A swallowed notch is consumed like one that stepped; an event with no vertical delta goes on
  // to its widget.
  return event.angleDelta().y() != 0;
}

void CInputFilter::HandleDoubleClick() {
  if (!host_) return;
  host_->RestartInactivityTimer();
  IAppController* controller = host_->Controller();
  // Without a controller the mode is DM_None, which matches neither branch below, so the click
  // only restarts the timer.
  const int mode = controller ? controller->GetDisplayMode() : DM_None;
  if (mode == DM_TV || mode == DM_MiniTV)
    host_->PostCommand(kCmdModeFullScreen);
  else if (mode == DM_FullScreen)
    host_->ReturnToDisplayMode();
}

bool CInputFilter::HandleContextMenu(QPoint globalPos) {
  if (!host_) return false;
  host_->RestartInactivityTimer();
  IAppController* controller = host_->Controller();
  const int mode = controller ? controller->GetDisplayMode() : DM_None;
  // In the other modes the request stays unconsumed and the widget under the pointer can show a
  // menu of its own.
  if (mode != DM_TV && mode != DM_MiniTV && mode != DM_FullScreen) return false;
  host_->ShowContextMenu(globalPos);
  return true;
}

void CInputFilter::HandlePointerMove(QPoint globalPos, bool overPicture) {
  if (!host_) return;
  IAppController* controller = host_->Controller();
  const int mode = controller ? controller->GetDisplayMode() : DM_None;
  const bool moved = globalPos != lastPointer_;
  // The point is stored in every mode, so the first event after entering full screen is compared
  // with where the pointer really was last.
  lastPointer_ = globalPos;
  if (mode != DM_FullScreen) return;
  if (moved)
    host_->FullScreenPointerMoved(overPicture);
  else if (overPicture)
    host_->HidePointer();
}

// There is no grip while the window is in full screen or maximised. host_ is used unchecked; both
// callers test it first.
bool CInputFilter::OnGrip(QPoint globalPos) {
  IAppController* controller = host_->Controller();
  const int mode = controller ? controller->GetDisplayMode() : DM_None;
  if (mode == DM_FullScreen || host_->IsFrameMaximized()) return false;
  return InResizeGrip(host_->BottomBarRect(), host_->ResizeGripSize(), globalPos);
}

bool CInputFilter::HandleGripPress(QPoint globalPos) {
  if (!host_ || !OnGrip(globalPos)) return false;
  host_->SetGripCursor(true);
  // Recording the cursor state here keeps the next HandleGripMove from setting the same cursor
  // again.
  gripCursor_ = true;
  host_->StartGripResize();
  return true;
}

bool CInputFilter::HandleGripMove(QPoint globalPos) {
  if (!host_) return false;
  const bool on = OnGrip(globalPos);
  // The host is called only when the pointer enters or leaves the grip, not on each movement over
  // it.
  if (on != gripCursor_) host_->SetGripCursor(on);
  gripCursor_ = on;
  return on;
}

bool CInputFilter::PreTranslateMessage(const MSG& msg) {
  if (!host_) return false;
  // A message posted to a thread has no window. The same number sent to a window is that window's
  // own private message and is left alone.
  if (msg.message == WM_STATEBOARD_NOTIFY && !msg.hwnd) {
    if (msg.wParam == DllSh::NC_ContentChanged) {
      host_->UpdateContents();
    } else if (msg.wParam == DllSh::NC_StateChanged) {
      Utlo::Log::DebugPrint("BROADCAST_ACTIVATEAPP_CHANGED");
      if (IAppController* controller = host_->Controller()) controller->UpdateSoundOwner(false, false);
    }
    // Notify codes that are not handled above are consumed as well, since the message has no
    // window to go on to.
    return true;
  }
  if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
    // Posted key presses (the remote control's): the modifiers are those held now.
    bool handled = true;
    OnHotKey(static_cast<UINT>(msg.wParam & 0xFF), QGuiApplication::queryKeyboardModifiers(), handled);
    return handled;
  }
  if (msg.message == WM_APPCOMMAND) {
    // The command sits in the high word of lParam, below four bits that name the device. For
    // 0x10080000 the shift gives 0x1008 and the mask leaves 8, the mute command, which becomes
    // 361.
    const int command = CommandOfAppCommand(static_cast<int>((static_cast<DWORD>(msg.lParam) >> 16) & 0x0FFF));
    if (command == 0) return false;
    host_->PostCommand(command);
    return true;
  }
  return false;
}

bool CInputFilter::IsMainWindow(QObject* watched) const {
  QWidget* main = host_ ? host_->MainWidget() : nullptr;
  if (!main) return false;
  // Qt shows an input event to the application's filter at the window and again at the widgets.
  // Accepting only the QWindow behind the main widget makes each event count once.
  if (auto* window = qobject_cast<QWindow*>(watched)) return window == main->windowHandle();
  return false;
}

// The filter is installed on the application, so it also sees events of dialogs and other objects;
// each case therefore checks the target before acting. Returning true stops the event from being
// delivered further.
bool CInputFilter::eventFilter(QObject* watched, QEvent* event) {
  if (!host_) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
      // Seen at the window, before the focus widget gets it: once per press.
      if (!IsMainWindow(watched)) return false;
      return HandleKeyEvent(*static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease:
      if (IsMainWindow(watched)) HandleKeyRelease(*static_cast<QKeyEvent*>(event));
      // A release is never consumed, so widgets that saw the press also see its release.
      return false;
    case QEvent::MouseButtonPress: {
      if (!IsMainWindow(watched)) return false;
      altAlone_ = false;  // Alt+click
      auto* mouse = static_cast<QMouseEvent*>(event);
      return mouse->button() == Qt::LeftButton && HandleGripPress(mouse->globalPosition().toPoint());
    }
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
      if (IsMainWindow(watched)) altAlone_ = false;  // Alt+Tab to another window
      return false;
    case QEvent::Wheel: {
      if (!IsMainWindow(watched)) return false;
      auto* wheel = static_cast<QWheelEvent*>(event);
      QWidget* main = host_->MainWidget();
      // The event was caught at the window, before a widget was chosen for it, so the child under
      // the pointer is looked up here. Over bare background there is none and the main widget
      // stands in.
      QWidget* at = main->childAt(main->mapFromGlobal(wheel->globalPosition().toPoint()));
      return HandleWheel(at ? at : main, *wheel);
    }
    case QEvent::MouseButtonDblClick: {
      if (!IsMainWindow(watched)) return false;
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && OverWidget(host_->PictureWidget(), mouse->globalPosition().toPoint()))
        HandleDoubleClick();
      return false;
    }
    case QEvent::MouseMove: {
      if (!IsMainWindow(watched)) return false;
      const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      // The grip comes first: a move over it is consumed and does not reach the full-screen
      // pointer handling.
      if (HandleGripMove(global)) return true;
      HandlePointerMove(global, OverWidget(host_->PictureWidget(), global));
      return false;
    }
    case QEvent::ContextMenu: {
      auto* widget = qobject_cast<QWidget*>(watched);
      QWidget* main = host_->MainWidget();
      // Unlike the other input, this request is taken at the widget. Comparing the top-level
      // window keeps the menus of dialogs and other windows out.
      if (!widget || !main || widget->window() != main) return false;
      if (!HandleContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos())) return false;
      event->accept();
      return true;
    }
    default: return false;
  }
}
