#include "viewer/commands/commands.h"

#include "common/epg_store.h"
#include "coordination/StateBoard/state_board.h"
#include "foundation/channel_table.h"
#include "foundation/content/content_host.h"
#include "foundation/log/log.h"
#include "foundation/record_request.h"
#include "interface/app_controller.h"
#include "interface/play_graph.h"
#include "interface/recorder_control.h"
#include "interface/settings.h"
#include "interface/task_scheduler_ids.h"
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/win/ascii.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "scheduler/task_scheduler_client.h"
#include "viewer/app/pref_host.h"
#include "viewer/app/startup.h"
#include "viewer/commands/launcher.h"
#include "viewer/commands/recent_contents.h"

#include <QObject>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

PEL_TRACE_CHANNEL(commands);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCatTrace = 0x20000000;
constexpr DWORD kCatWarning = 0x40000000;

constexpr DWORD Bit(int n) { return 1u << n; }

// ERROR_NONE_MAPPED: the account look-up failed.
constexpr DWORD kErrorNoneMapped = 1332;

// The maker's product information page; HKLM Setting "InformationURL" replaces it.
constexpr const char* kInformationPage = "https://www.velmora.jp/pelorin/";
constexpr const char* kModalEventName = "PELORINPLUS Modal Event";
constexpr const char* kClipShelfEventName = "PELORINPLUS ClipShelf Event";

constexpr const char* kTextError = "エラーが発生しました";

// The table rows: ids and ranges in the order of the message map.
using D = CCommandDispatcher;
std::vector<CommandEntry> MakeTable() {
  auto row = [](WORD first, WORD last, const char* label, const char* trace, DWORD message, ButtonRule state,
                CommandHandler handler) { return CommandEntry{first, last, label, trace, message, state, handler}; };
  auto one = [&](WORD id, const char* label, const char* trace, DWORD message, ButtonRule state,
                 CommandHandler handler) { return row(id, id, label, trace, message, state, handler); };
  using namespace cmd;
  return {
      // channel, sound and panel
      one(kCaptionBar, nullptr, nullptr, 0, &D::StateCaptionBar, &D::OnCaptionBar),
      one(kChannelPrev, "前のチャンネル", "ChannelPrev", 10000046, &D::StateChannel, &D::OnChannelStep),
      one(kChannelNext, "次のチャンネル", "ChannelNext", 10000047, &D::StateChannel, &D::OnChannelStep),
      one(kMute, "ミュート", "Mute\r\n", 10000048, &D::StateMute, &D::OnMute),
      one(kVolumeDown, "ボリュームダウン", "VolumeDown\r\n", 10000049, &D::StateVolume, &D::OnVolumeStep),
      one(kVolumeUp, "ボリュームアップ", "VolumeUp\r\n", 10000050, &D::StateVolume, &D::OnVolumeStep),
      one(kSoundMode, "音声", nullptr, 0, &D::StateNormal, &D::OnSoundMode),
      // display modes
      one(kModeTV, "TVモード", nullptr, 0, &D::StateDisplayMode, &D::OnDisplayMode),
      one(kModeFullScreen, nullptr, nullptr, 0, nullptr, &D::OnDisplayMode),
      one(kModeMiniTV, "ミニTVモード", nullptr, 0, &D::StateDisplayMode, &D::OnDisplayMode),
      one(kModeRecordings, "ビデオ一覧モード", nullptr, 0, &D::StateDisplayMode, &D::OnDisplayMode),
      one(kModeGuide, "番組表", nullptr, 0, &D::StateDisplayMode, &D::OnDisplayMode),
      // window and menu buttons
      one(kSwallowed, nullptr, nullptr, 0, nullptr, &D::OnSwallow),
      one(kTile, nullptr, nullptr, 0, nullptr, &D::OnTile),
      one(kStartMenu, "メニューを表示します", nullptr, 0, &D::StateNormal, &D::OnStartMenu),
      one(kAutoHide, "自動的に隠す", nullptr, 0, &D::StateNormal, &D::OnAutoHide),
      one(kClose, "閉じる\n(Alt+F4)", nullptr, 0, nullptr, &D::OnWindowButton),
      one(kMinimize, "最小化", nullptr, 0, nullptr, &D::OnWindowButton),
      one(kMaximize, "最大化", nullptr, 0, nullptr, &D::OnWindowButton),
      one(kRestore, "元に戻す", nullptr, 0, nullptr, &D::OnWindowButton),
      // playback
      one(kStep, "コマ送り", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kPause, "一時停止", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kStop, "停止", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kTop, "前へ", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kRewind, "巻き戻し", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kPlay, "再生", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kFastForward, "早送り", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kTail, "次へ", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kFastPlay, "1.5倍速再生", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kSkip, "スキップ", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kSkipBack, "バックスキップ", nullptr, 0, &D::StatePlayer, &D::OnPlayer),
      one(kLivePinP, "ライブ映像表示", nullptr, 0, &D::StateLivePinP, &D::OnLivePinP),
      // still picture and recording
      one(kStill, "静止画保存", nullptr, 0, &D::StateStill, &D::OnStill),
      one(kRecStop, "録画停止", "RecStop\r\n", 10000063, &D::StateRecorder, &D::OnRecStop),
      one(kRecStart, "録画開始", "RecStart\r\n", 10000068, &D::StateRecorder, &D::OnRecStart),
      one(kRecQuality, "録画モード", "RecQuality\r\n", 10000071, &D::StateRecorder, &D::OnRecQuality),
      one(kRecStartRight, nullptr, "RecStartRight\r\n", 10000067, &D::StateRecorder, &D::OnRecStartRight),
      one(kRecentContents, "最近のビデオ", nullptr, 0, &D::StateRecorder, &D::OnRecentContents),
      one(kInfoBar, nullptr, nullptr, 0, &D::StateTVPane, &D::OnTVPane),
      one(kProgramList, nullptr, nullptr, 0, &D::StateTVPane, &D::OnTVPane),
      // the start menu and the context menu
      one(kOpenVideoFolder, "ビデオ保存フォルダを開く", nullptr, 0, nullptr, &D::OnOpenFolder),
      one(kOpenStillFolder, "静止画保存フォルダを開く", nullptr, 0, nullptr, &D::OnOpenFolder),
      one(kShowRecOSD, "録画状態の表示", "ShowRecOSD\r\n", 10000054, nullptr, &D::OnShowRecOSD),
      one(kAspectNormal, "ノーマル", "AspectRatio param[%d]\r\n", 10000055, nullptr, &D::OnAspectRatio),
      one(kAspectWide, "ワイド", "AspectRatio param[%d]\r\n", 10000055, nullptr, &D::OnAspectRatio),
      one(kDisplaySetting1, "映像設定１", "VisualSetting param[%#x]\r\n", 10000056, nullptr, &D::OnDisplaySetting),
      one(kDisplaySetting2, "映像設定２", "VisualSetting param[%#x]\r\n", 10000056, nullptr, &D::OnDisplaySetting),
      one(kPreference, "オプション設定...", "Preference\r\n", 10000057, nullptr, &D::OnPreference),
      one(kChannelSetting, "チューナ設定...", "ChannelSetting\r\n", 10000058, nullptr, &D::OnChannelSetting),
      one(kReservation, "予約設定...", nullptr, 0, nullptr, &D::OnReservationManager),
      one(kKeywordReservation, "おまかせ設定", nullptr, 0, nullptr, &D::OnReservationManager),
      one(kManual, "ユーザーズマニュアル (&M)...", nullptr, 0, nullptr, &D::OnHelp),
      one(kAbout, "PELORIN Veruについて...", nullptr, 0, nullptr, &D::OnAbout),
      one(kUpdateInfo, "最新情報(インターネット)", "UptodateInformation\r\n", 10000060, nullptr,
          &D::OnUpdateInformation),
      one(kAppExit, "PELORIN Veruを終了する (&C)\tAlt+F4", "AppExit\r\n", 10000062, nullptr, &D::OnAppExit),
      row(kStationFirst, kStationLast, nullptr, "ChannelChange\r\n", 10000073, nullptr, &D::OnStation),
      row(kVolumeLevelFirst, kVolumeLevelLast, nullptr, "VolumeChange\r\n", 10000075, nullptr, &D::OnVolumeLevel),
      one(kTopMost, "常に手前に表示", "TopMost\r\n", 10000072, nullptr, &D::OnTopMost),
  };
}

// The labels of the volume levels ("レベル１" to "レベル５").
const char* VolumeLevelLabel(WORD id) {
  static const char* labels[] = {"レベル１", "レベル２", "レベル３", "レベル４", "レベル５"};
  return labels[id - cmd::kVolumeLevelFirst];
}

// The trace entry of a command: its text, with the id where the text takes one.
void TraceCommand(const CommandEntry& e, WORD id) {
  if (!e.trace) return;
  if (std::strchr(e.trace, '%')) {
    char text[64];
    std::snprintf(text, sizeof text, std::strstr(e.trace, "%#x") ? "VisualSetting param[%#x]\r\n"
                                                                : "AspectRatio param[%d]\r\n",
                  static_cast<unsigned>(id));
    LogPrintf(kCatTrace, e.traceMessage, "%s", text);
  } else {
    LogPrintf(kCatTrace, e.traceMessage, "%s", e.trace);
  }
}

// HKCU Setting DWORD with a default.
DWORD UserSetting(const char* name, DWORD fallback) {
  DWORD v = fallback;
  ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, name, v);
  return v;
}

// HKCU Setting\Renderer string; empty when missing.
std::string UserRendererText(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRendererKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char buffer[260] = {};
  DWORD size = sizeof buffer - 1, type = 0;
  const LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// 1 when the renderer's aspect ratio is wide (0x1009), else 0 (normal, 0x403).
int AspectRatioIndex() {
  DWORD v = static_cast<DWORD>(GetSettings().defaultAspectRatio);
  ReadRegDWORD(HKEY_CURRENT_USER, kRendererKey, pel::reg::kAspectRatio.name, v);
  return v == 0x1009 ? 1 : 0;
}

// The viewers attached to the shared state: the slots whose thread id is set.
int CountAttachedViewers() {
  ULONG threads[DllSh::kStateBoardSlots] = {};
  if (FAILED(GetStateBoard().GetDataAll(DllSh::DI_ThreadId, threads, DllSh::kStateBoardSlots))) return 0;
  int n = 0;
  for (ULONG t : threads) n += t != 0;
  return n;
}

bool SameMinutes(const COleDateTimeSpan& span, int minutes) {
  return std::fabs(static_cast<double>(span) * 1440.0 - minutes) < 1.0 / 120.0;  // within half a second
}

}  // namespace

// ---- the menu model

CMenuItem* CMenuModel::Find(WORD id) {
  return const_cast<CMenuItem*>(static_cast<const CMenuModel*>(this)->Find(id));
}

const CMenuItem* CMenuModel::Find(WORD id) const {
  std::vector<const std::vector<CMenuItem>*> lists{&items};
  while (!lists.empty()) {
    const auto* list = lists.back();
    lists.pop_back();
    for (const CMenuItem& i : *list) {
      if (!i.separator && !i.IsPopup() && i.id == id) return &i;
      if (i.IsPopup()) lists.push_back(&i.children);
    }
  }
  return nullptr;
}

// ---- the table

const std::vector<CommandEntry>& CommandTable() {
  static const std::vector<CommandEntry> table = MakeTable();
  return table;
}

const CommandEntry* FindCommand(WORD id) {
  for (const CommandEntry& e : CommandTable())
    if (id >= e.first && id <= e.last) return &e;
  return nullptr;
}

std::string CommandLabel(WORD id) {
  if (id >= cmd::kVolumeLevelFirst && id <= cmd::kVolumeLevelLast) return VolumeLevelLabel(id);
  const CommandEntry* e = FindCommand(id);
  return e && e->label ? e->label : "";
}

// ---- the dispatcher

CCommandDispatcher::CCommandDispatcher(ICommandHost* host, std::shared_ptr<IProgramLauncher> launcher)
    : host_(host), launcher_(launcher ? std::move(launcher) : std::make_shared<CSystemLauncher>()),
      choices_(&ownChoices_), timers_(std::make_unique<QObject>()) {
  findProgram_ = [](USHORT code, DATE t, std::string& title, DATE& start, DATE& end) {
    ruvur::GetEPGStore()->FindProgramAt(code, t, title, start, end);
  };
  now_ = [] { return static_cast<DATE>(COleDateTime::GetCurrentTime()); };
  countViewers_ = CountAttachedViewers;
}

CCommandDispatcher::~CCommandDispatcher() = default;

IAppController* CCommandDispatcher::Controller() { return host_->Controller(); }

LRESULT CCommandDispatcher::Dispatch(WORD code, WORD id, HWND control, bool& handled) {
  const CommandEntry* e = FindCommand(id);
  handled = e != nullptr;
  if (!e) return 0;
  TraceCommand(*e, id);
  return (this->*(e->handler))(code, id, control);
}

DWORD CCommandDispatcher::GetButtonState(WORD id) {
  const CommandEntry* e = FindCommand(id);
  if (!e || !e->state) return kButtonNone;
  return (this->*(e->state))(id);
}

DWORD CCommandDispatcher::GetButtonImageGroup(WORD id) {
  if (id == cmd::kSoundMode) {
    IRecorderControl* rec = Controller() ? Controller()->GetRecorder() : nullptr;
    const DWORD m = rec ? rec->GetTVLanguage() : 0;
    return m == 2 ? 0 : m == 3 ? 1 : m == 4 ? 2 : 0;
  }
  if (id == cmd::kRecQuality) {
    if (RecordQuality() > 6) return 7;
    return RecordQuality() < 0 ? 0 : static_cast<DWORD>(RecordQuality());
  }
  return 0;
}

bool CCommandDispatcher::PlannedStopReached(DATE recordStart, DATE now) const {
  const double span = PlannedStopSpan();
  const DATE stopTime = PlannedStopTime();
  if (span > 0 && now - recordStart >= span) return true;
  return stopTime != 0.0 && now >= stopTime;
}

DWORD CCommandDispatcher::AppFlags() {
  IAppController* c = Controller();
  DWORD* f = c ? c->GetEnableFlags() : nullptr;
  return f ? *f : 0;
}

DWORD CCommandDispatcher::RecorderFlags() {
  IAppController* c = Controller();
  IRecorderControl* rec = c ? c->GetRecorder() : nullptr;
  DWORD* f = rec ? rec->EnableFlags() : nullptr;
  return f ? *f : 0;
}

DWORD CCommandDispatcher::PlayerFlags() {
  IAppController* c = Controller();
  IPlayGraph* player = c ? c->GetPlayGraph() : nullptr;
  DWORD* f = player ? player->EnableFlags() : nullptr;
  return f ? *f : 0;
}

bool CCommandDispatcher::IsRecording(COleDateTimeSpan* elapsed) {
  IAppController* c = Controller();
  IRecorderControl* rec = c ? c->GetRecorder() : nullptr;
  if (elapsed) *elapsed = COleDateTimeSpan();
  if (!rec) return false;
  bool recording = false;
  rec->IsRecording(&recording, elapsed);
  return recording;
}

// ---- button rules

DWORD CCommandDispatcher::StateCaptionBar(WORD) {
  const int mode = Controller() ? Controller()->GetDisplayMode() : 0;
  if (mode == DM_MiniTV || mode == DM_FullScreen || mode == DM_Recordings || mode == DM_Guide) return kButtonDisabled;
  if (mode == DM_TV) return host_->IsPaneShown(WindowPane::CaptionBar) ? kButtonActive : kButtonNormal;
  return kButtonNormal;
}

DWORD CCommandDispatcher::StateChannel(WORD) {
  return RecorderFlags() & Bit(EFT_Channel) ? kButtonNormal : kButtonDisabled;
}

DWORD CCommandDispatcher::StateMute(WORD) {
  if (Controller() && Controller()->GetMuteState() == MS_MuteOn) return kButtonActive;
  return AppFlags() & Bit(EFA_Mute) ? kButtonNormal : kButtonDisabled;
}

DWORD CCommandDispatcher::StateVolume(WORD id) {
  const int bit = id == cmd::kVolumeUp ? EFA_VolumeUp : EFA_VolumeDown;
  return AppFlags() & Bit(bit) ? kButtonNormal : kButtonDisabled;
}

DWORD CCommandDispatcher::StateDisplayMode(WORD id) {
  const int mode = Controller() ? Controller()->GetDisplayMode() : 0;
  struct Rule {
    WORD id;
    int activeA, activeB, bit;
  };
  static constexpr Rule rules[] = {{cmd::kModeTV, DM_TV, DM_FullScreen, EFA_ModeTV},
                                   {cmd::kModeMiniTV, DM_MiniTV, DM_MiniTV, EFA_ModeMini},
                                   {cmd::kModeRecordings, DM_Recordings, DM_Recordings, EFA_ModeRecordings},
                                   {cmd::kModeGuide, DM_Guide, DM_Guide, EFA_ModeGuide}};
  for (const Rule& r : rules) {
    if (r.id != id) continue;
    if (mode == r.activeA || mode == r.activeB) return kButtonActive;
    return AppFlags() & Bit(r.bit) ? kButtonNormal : kButtonDisabled;
  }
  return kButtonNone;
}

namespace {
// The player's enable bit of each playback button.
int PlayerBit(WORD id) {
  switch (id) {
    case cmd::kStep: return EFP_Step;
    case cmd::kPause: return EFP_Pause;
    case cmd::kStop: return EFP_Stop;
    case cmd::kTop: return EFP_Top;
    case cmd::kRewind: return EFP_REW;
    case cmd::kPlay: return EFP_Start;
    case cmd::kFastForward: return EFP_FF;
    case cmd::kTail: return EFP_Tail;
    case cmd::kFastPlay: return EFP_FastPlay;
    case cmd::kSkip: return EFP_Skip;
    case cmd::kSkipBack: return EFP_SkipBack;
    default: return -1;
  }
}
}  // namespace

DWORD CCommandDispatcher::StatePlayer(WORD id) {
  const int bit = PlayerBit(id);
  return bit >= 0 && (PlayerFlags() & Bit(bit)) ? kButtonNormal : kButtonDisabled;
}

DWORD CCommandDispatcher::StateLivePinP(WORD) {
  if (host_->IsPaneShown(WindowPane::PinP)) return kButtonActive;
  return PlayerFlags() & Bit(EFP_Playing2) ? kButtonNormal : kButtonDisabled;
}

DWORD CCommandDispatcher::StateStill(WORD) {
  return AppFlags() & Bit(EFA_SourceActive) ? kButtonNormal : kButtonDisabled;
}

DWORD CCommandDispatcher::StateRecorder(WORD id) {
  int bit = -1;
  switch (id) {
    case cmd::kRecStop: bit = EFT_RecStop; break;
    case cmd::kRecStart: bit = EFT_RecStart; break;
    case cmd::kRecQuality:
    case cmd::kRecStartRight: bit = EFT_RecModeSelect; break;
    case cmd::kRecentContents: bit = EFT_QuickClipShelf; break;
    default: return kButtonNone;
  }
  return RecorderFlags() & Bit(bit) ? kButtonNormal : kButtonDisabled;
}

DWORD CCommandDispatcher::StateTVPane(WORD id) {
  const WindowPane pane = id == cmd::kInfoBar ? WindowPane::InfoBar : WindowPane::ProgramList;
  if (host_->IsPaneShown(pane)) return kButtonActive;
  const int mode = Controller() ? Controller()->GetDisplayMode() : 0;
  return mode == DM_FullScreen || mode == DM_Recordings || mode == DM_Guide ? kButtonDisabled : kButtonNormal;
}

// ---- channel, sound and panel commands

LRESULT CCommandDispatcher::OnCaptionBar(WORD, WORD, HWND) {
  if (Controller() && Controller()->GetDisplayMode() == DM_TV)
    host_->ShowPane(WindowPane::CaptionBar, !host_->IsPaneShown(WindowPane::CaptionBar));
  return 0;
}

LRESULT CCommandDispatcher::OnChannelStep(WORD, WORD id, HWND) {
  if (!(RecorderFlags() & Bit(EFT_Channel))) return 0;
  if (CChannelTable* table = Controller()->GetChannelTable()) table->Step(id == cmd::kChannelNext);
  return 0;
}

LRESULT CCommandDispatcher::OnMute(WORD, WORD, HWND) {
  if (!(AppFlags() & Bit(EFA_Mute))) return 0;
  Controller()->SetMute(Controller()->GetMuteState() != MS_MuteOn);
  return 0;
}

LRESULT CCommandDispatcher::OnVolumeStep(WORD, WORD id, HWND control) {
  // Toolbar buttons carry their control window: the toolbar's own repeat handles them.
  const bool up = id == cmd::kVolumeUp;
  if (control || !(AppFlags() & Bit(up ? EFA_VolumeUp : EFA_VolumeDown))) return 0;
  const int v = Controller()->GetVolume();
  if (up) Controller()->SetVolume(v < 9600 ? v + 400 : 10000);
  else Controller()->SetVolume(v < 400 ? 0 : v - 400);
  return 0;
}

LRESULT CCommandDispatcher::OnSoundMode(WORD, WORD, HWND) {
  IRecorderControl* rec = Controller() ? Controller()->GetRecorder() : nullptr;
  if (!rec) return 0;
  DWORD m = rec->GetTVLanguage();
  if (m == 0 || m == 1) m = 2;
  rec->SetTVLanguage(m);
  return 0;
}

LRESULT CCommandDispatcher::OnDisplayMode(WORD, WORD id, HWND) { return host_->OnDisplayModeCommand(id); }

LRESULT CCommandDispatcher::OnTile(WORD, WORD, HWND) {
  host_->Perform(WindowAction::TileWindows, Controller() ? Controller()->GetSharedStateSlot() : -1);
  return 0;
}

LRESULT CCommandDispatcher::OnAutoHide(WORD, WORD, HWND) {
  const bool checked = host_->IsPaneShown(WindowPane::AutoHide);
  const HRESULT hr = WriteSettingDWORD(pel::reg::kAutoHideControl.name, checked ? 1 : 0);
  if (FAILED(hr)) LogHResult(hr, kCatTrace, 10000052, pel::reg::kAutoHideControl.name);
  host_->ShowPane(WindowPane::AutoHide, !checked);
  host_->Perform(WindowAction::UpdateLayout, 0);
  return 0;
}

LRESULT CCommandDispatcher::OnWindowButton(WORD, WORD id, HWND) {
  switch (id) {
    case cmd::kClose: host_->PostClose(); break;
    case cmd::kMinimize: host_->SendSysCommand(SysCommand::Minimize); break;
    case cmd::kMaximize: host_->SendSysCommand(SysCommand::Maximize); break;
    case cmd::kRestore:
      if (Controller() && Controller()->GetDisplayMode() == DM_FullScreen)
        host_->SendCommand(host_->PreviousDisplayMode() == DM_MiniTV ? cmd::kModeMiniTV : cmd::kModeTV);
      else
        host_->SendSysCommand(SysCommand::Restore);
      break;
  }
  return 0;
}

// ---- playback

LRESULT CCommandDispatcher::OnPlayer(WORD, WORD id, HWND) {
  if (id == cmd::kStep && host_->RefuseInMultiView()) return 0;
  if (!(PlayerFlags() & Bit(PlayerBit(id)))) return 0;
  IPlayGraph* player = Controller()->GetPlayGraph();
  if (!player) return 0;
  switch (id) {
    case cmd::kStep: player->Step(); break;
    case cmd::kPause: {
      IRecorderControl* rec = Controller()->GetRecorder();
      const HRESULT r = player->Pause(rec && rec->IsLocked());
      if (r != 0) host_->ShowWarningAtButton(id, r == 10 ? "予約準備中のため録画を開始できません" : kTextError);
      break;
    }
    case cmd::kStop: player->Stop(true); break;
    case cmd::kTop: player->Top(); break;
    case cmd::kRewind: player->REW(); break;
    case cmd::kPlay: player->Start(0); break;
    case cmd::kFastForward: player->FF(); break;
    case cmd::kTail: player->Tail(); break;
    case cmd::kFastPlay: player->FastPlay(); break;
    case cmd::kSkip: player->Skip(); break;
    case cmd::kSkipBack: player->SkipBack(); break;
  }
  return 0;
}

LRESULT CCommandDispatcher::OnLivePinP(WORD, WORD id, HWND) {
  if (!host_->HasEditionFlag() || host_->RefuseInMultiView()) return 0;
  IPlayGraph* player = Controller() ? Controller()->GetPlayGraph() : nullptr;
  if (player && player->State() != PS_Unknown) {
    if (IsRecording())
      host_->ShowWarningAtButton(id, "録画中はPinPできません");
    else
      host_->ShowPane(WindowPane::PinP, !host_->IsPaneShown(WindowPane::PinP));
  }
  host_->Perform(WindowAction::RepaintToolbar, 220);
  return 0;
}

// ---- still picture and recording

LRESULT CCommandDispatcher::OnStill(WORD, WORD id, HWND) {
  if (host_->RefuseInMultiView()) return 0;
  if (!(AppFlags() & Bit(EFA_SourceActive))) return 0;
  IPlayGraph* player = Controller()->GetPlayGraph();
  if (player && player->State() != PS_Unknown) {
    const std::string ext = std::filesystem::path(player->GetFilePath()).extension().string();
    if (pel::AsciiEqualNoCase(ext, ".AVI") || pel::AsciiEqualNoCase(ext, ".DIVX")) {
      host_->ShowWarningAtButton(id, "この形式はサポートしていません");
      return 0;
    }
  }
  Controller()->TakeStillPicture();
  return 0;
}

LRESULT CCommandDispatcher::OnRecStop(WORD, WORD, HWND) {
  if (!IsRecording()) return 0;
  const int r = Controller()->GetRecorder()->StopCapture();
  if (r != 0) LogPrintf(kCatTrace, 10000064, "%#x", static_cast<unsigned>(r));
  return 0;
}

int CCommandDispatcher::StartRecordingOfCurrentStation(WORD id) {
  const bool limitMenu = id == cmd::kRecStartRight;
  IAppController* c = Controller();
  CChannelTable* table = c->GetChannelTable();
  IRecorderControl* rec = c->GetRecorder();
  if (!table || !rec) return kCaptureFailed;
  int idx = 0;
  if (const DWORD rc = table->GetCurrentIndex(&idx))
    LogPrintf(kCatTrace, limitMenu ? 10000065 : 10000069, "%d", static_cast<int>(rc));
  const std::vector<CStationRecord> stations = table->GetStations() ? *table->GetStations()
                                                                    : std::vector<CStationRecord>();
  if (stations.empty()) return kCaptureFailed;
  if (idx < 0 || idx >= static_cast<int>(stations.size())) {
    // No current station in the list: nothing sensible to record.
    PEL_TRACE(commands, "recording refused: station index %d outside a list of %zu", idx, stations.size());
    host_->ShowWarningAtButton(id, kTextError);
    return kCaptureFailed;
  }
  RecordRequest request;
  request.station = stations[static_cast<size_t>(idx)];
  request.quality = RecordQuality();
  request.tvLanguage = limitMenu ? static_cast<DWORD>(rec->GetCurrentTVLangMode()) : rec->GetTVLanguage();
  const int r = rec->StartCapture(request, c->GetViewMode() != kViewModeSeveral, true);
  if (r != 0) {
    LogPrintf(kCatTrace, limitMenu ? 10000066 : 10000070, "%d", r);
    host_->ShowWarningAtButton(id, r == kCaptureNoFolder
                                       ? "全ての保存場所で、保存容量が埋まったため、録画が実行できません。"
                                       : kTextError);
  }
  return r;
}

LRESULT CCommandDispatcher::OnRecStart(WORD, WORD id, HWND) {
  if (!(RecorderFlags() & Bit(EFT_RecStart))) return 0;
  IRecorderControl* rec = Controller()->GetRecorder();
  if (rec->IsLocked()) {
    host_->ShowMessageDialog("予約準備中のため録画を開始できません。", 30);
    return 0;
  }
  if (IsRecording()) return 0;
  StartRecordingOfCurrentStation(id);
  return 0;
}

LRESULT CCommandDispatcher::OnRecStartRight(WORD, WORD id, HWND) {
  if (RecorderFlags() & Bit(EFT_RecModeSelect)) ShowRecordLimitMenu(id);
  return 0;
}

CMenuModel CCommandDispatcher::BuildRecordLimitMenu(DATE* programEnd) {
  if (programEnd) *programEnd = 0.0;
  CMenuModel menu;
  IAppController* c = Controller();
  CChannelTable* table = c ? c->GetChannelTable() : nullptr;
  IRecorderControl* rec = c ? c->GetRecorder() : nullptr;
  if (!table || !rec || !table->GetStations() || table->GetStations()->empty()) return menu;
  COleDateTimeSpan elapsed;
  const bool recording = IsRecording(&elapsed);
  const DATE now = now_();
  const DATE end = CurrentProgramEnd();
  COleDateTime recordStart;
  rec->GetRecordStartTime(recordStart);
  const DATE reference = static_cast<DATE>(recordStart) != 0.0 ? static_cast<DATE>(recordStart) : now;
  const CSettings& s = GetSettings();
  int checkedPosition = 0;
  int position = 0;
  if (recording) menu.items.push_back(CMenuItem::Command(1, "継続する")), ++position;
  if (end != 0.0 && end - reference > 0) {
    // Whole minutes of the rest, rounded to the second first.
    const long long seconds = std::llround((end - reference) * 86400.0);
    char label[64];
    std::snprintf(label, sizeof label, "この番組終了まで(あと%3d分)", static_cast<int>(seconds / 60));
    menu.items.push_back(CMenuItem::Command(2, label));
    if (PlannedStopTime() != 0.0 && std::fabs(PlannedStopTime() - end) * 86400.0 < 0.5) checkedPosition = position;
    ++position;
    if (programEnd) *programEnd = end;
  }
  for (int k = 1; k <= s.recSpanMax; ++k, ++position) {
    const int minutes = k * s.recSpanTime;
    char label[64];
    std::snprintf(label, sizeof label, "%3d分間", minutes);
    CMenuItem item = CMenuItem::Command(static_cast<WORD>(2 + k), label);
    item.enabled = static_cast<double>(elapsed) * 1440.0 < minutes;
    if (static_cast<double>(PlannedStopSpan()) > 0 && SameMinutes(PlannedStopSpan(), minutes)) checkedPosition = position;
    menu.items.push_back(std::move(item));
  }
  if (recording)
    for (size_t i = 0; i < menu.items.size(); ++i) {
      menu.items[i].radio = true;
      menu.items[i].checked = static_cast<int>(i) == checkedPosition;
    }
  return menu;
}

void CCommandDispatcher::ShowRecordLimitMenu(WORD id) {
  if (host_->IsPaneShown(WindowPane::PinP)) {
    host_->ShowWarningAtButton(id, "PinP表示中は設定できません");
    return;
  }
  IRecorderControl* rec = Controller()->GetRecorder();
  if (rec->IsLocked()) {
    host_->ShowWarningAtButton(id, "予約準備中または予約録画実行中のため設定できません");
    return;
  }
  DATE programEnd = 0.0;
  const CMenuModel menu = BuildRecordLimitMenu(&programEnd);
  if (menu.items.empty()) return;
  const WORD choice = host_->TrackMenuAtButton(id, menu);
  if (choice == 0) return;
  if (!IsRecording()) StartRecordingOfCurrentStation(id);
  // The limit holds whatever the start answered.
  SetStopLimit(choice, programEnd);
}

void CCommandDispatcher::SetStopLimit(int choice, DATE programEnd) {
  if (choice == 1) {
    choices_->SetPlannedStop(COleDateTimeSpan(), 0.0);
  } else if (choice == 2) {
    choices_->SetPlannedStop(COleDateTimeSpan(), programEnd);
  } else if (choice >= 3) {
    choices_->SetPlannedStop(COleDateTimeSpan((choice - 2) * GetSettings().recSpanTime / 1440.0), 0.0);
  }
}

DATE CCommandDispatcher::CurrentProgramEnd() {
  IAppController* c = Controller();
  CChannelTable* table = c ? c->GetChannelTable() : nullptr;
  if (!table || !table->GetStations()) return 0.0;
  int idx = 0;
  table->GetCurrentIndex(&idx);
  const std::vector<CStationRecord>& stations = *table->GetStations();
  if (idx < 0 || idx >= static_cast<int>(stations.size())) return 0.0;
  std::string title;
  DATE start = 0.0, end = 0.0;
  findProgram_(static_cast<USHORT>(stations[static_cast<size_t>(idx)].ruvur_channel_code), now_(), title, start, end);
  return end;
}

void CCommandDispatcher::ApplyStopLimitChoice(int choice) {
  SetStopLimit(choice, choice == 2 ? CurrentProgramEnd() : 0.0);
}

CMenuModel CCommandDispatcher::BuildQualityMenu() {
  CMenuModel menu;
  const std::vector<std::string> titles = Controller()->GetRecordingPresetTitles();
  for (size_t i = 0; i < titles.size(); ++i) {
    CMenuItem item = CMenuItem::Command(static_cast<WORD>(i + 1), titles[i]);
    item.checked = static_cast<int>(i) == RecordQuality();
    menu.items.push_back(std::move(item));
  }
  return menu;
}

LRESULT CCommandDispatcher::OnRecQuality(WORD, WORD id, HWND) {
  if (!(RecorderFlags() & Bit(EFT_RecModeSelect))) return 0;
  const CMenuModel menu = BuildQualityMenu();
  if (menu.items.empty()) return 0;
  const WORD choice = host_->TrackMenuAtButton(id, menu);
  if (choice == 0 || choice > menu.items.size()) return 0;
  choices_->SetRecordQuality(choice - 1);
  host_->Perform(WindowAction::RepaintToolbar, 221);
  return 0;
}

LRESULT CCommandDispatcher::OnRecentContents(WORD, WORD id, HWND) {
  if (!(RecorderFlags() & Bit(EFT_QuickClipShelf))) return 0;
  IAppController* c = Controller();
  IRecorderControl* rec = c->GetRecorder();
  const int device = c->GetDeviceNumber();
  CDBConnection connection;
  std::vector<RecentContentItem> items;
  if (const HRESULT hr = ListRecentContents(connection, device, rec->IsMPEG2ProgramStream(), items); FAILED(hr)) {
    // A database that cannot be queried gives an empty menu: nothing is shown.
    PEL_TRACE(commands, "recent contents not read: %#x", static_cast<unsigned>(hr));
    return 0;
  }
  if (items.empty()) return 0;
  CMenuModel menu;
  for (const RecentContentItem& i : items) {
    CMenuItem item = CMenuItem::Command(0, i.title);
    item.isDefault = i.isDefault;
    menu.items.push_back(std::move(item));
  }
  // Content ids are 32-bit; the menu answers an index so that no id is cut to 16 bits.
  for (size_t k = 0; k < menu.items.size(); ++k) menu.items[k].id = static_cast<WORD>(k + 1);
  const WORD choice = host_->TrackMenuAtButton(id, menu);
  if (choice == 0 || choice > items.size()) return 0;
  const DWORD contentId = items[choice - 1u].contentId;
  std::int32_t tuner = -1;
  const HRESULT hr = QueryContentTuner(connection, contentId, tuner);
  if (hr != S_OK) {
    PEL_TRACE(commands, "content %u is gone from the database (%#x)", contentId, static_cast<unsigned>(hr));
    return 0;
  }
  if (tuner < 0 || tuner == device) {
    if (IPlayGraph* player = c->GetPlayGraph()) {
      player->OpenContent(contentId, false);
      player->Start(0);
    }
  } else {
    host_->ShowWarningAtButton(id, std::string("他の") + GetProductDisplayName() + "が使用中です");
  }
  return 0;
}

LRESULT CCommandDispatcher::OnTVPane(WORD, WORD id, HWND) {
  if (!host_->HasEditionFlag()) return 0;
  const WindowPane pane = id == cmd::kInfoBar ? WindowPane::InfoBar : WindowPane::ProgramList;
  host_->ShowPane(pane, !host_->IsPaneShown(pane));
  return 0;
}

// ---- the start menu and the context menu

CMenuModel CCommandDispatcher::BuildStartMenu() {
  using namespace cmd;
  auto item = [](WORD id) { return CMenuItem::Command(id, CommandLabel(id)); };
  CMenuModel m;
  m.items = {item(kKeywordReservation),
             item(kOpenVideoFolder),
             item(kOpenStillFolder),
             CMenuItem::Separator(),
             CMenuItem::Popup("表示", {item(kShowRecOSD), CMenuItem::Separator(), item(kAspectNormal),
                                       item(kAspectWide), CMenuItem::Separator(), item(kDisplaySetting1),
                                       item(kDisplaySetting2)}),
             CMenuItem::Popup("設定", {item(kPreference), item(kChannelSetting), item(kReservation)}),
             CMenuItem::Separator(),
             item(kManual),
             item(kAbout),
             item(kUpdateInfo),
             CMenuItem::Separator(),
             item(kAppExit)};
  if (!host_->HasEditionFlag()) {
    m.items.erase(m.items.begin());
    m.items.insert(m.items.begin(), CMenuItem::Command(kModeGuide, "番組表を開く(インターネット)"));
    m.items[8] = CMenuItem::Command(kAbout, "PELORIN について...");
    m.items[11] = CMenuItem::Command(kAppExit, "PELORIN を終了する (&C)\tAlt+F4");
  }
  m.Find(kShowRecOSD)->checked =
      UserSetting(pel::reg::kShowRecOsd.name,
                  static_cast<DWORD>(GetSettings().defaultShowRecOSD)) != 0;
  const int aspect = AspectRatioIndex();
  for (WORD id : {kAspectNormal, kAspectWide}) {
    m.Find(id)->radio = true;
    m.Find(id)->checked = (id == kAspectWide) == (aspect == 1);
  }
  const std::string display = UserRendererText(pel::reg::kDisplaySetting.name);
  for (WORD id : {kDisplaySetting1, kDisplaySetting2}) {
    m.Find(id)->radio = true;
    m.Find(id)->checked = display == (id == kDisplaySetting1 ? "Display01" : "Display02");
  }
  const bool recording = IsRecording();
  m.Find(kPreference)->enabled = !recording;
  m.Find(kChannelSetting)->enabled = !recording;
  return m;
}

LRESULT CCommandDispatcher::OnStartMenu(WORD, WORD id, HWND) {
  LogPrintf(kCatTrace, 10000051, "%s", "StartMenu\r\n");
  const CMenuModel menu = BuildStartMenu();
  const WORD choice = host_->TrackMenuAtButton(id, menu);
  if (choice != 0) host_->PostCommand(choice);
  return 0;
}

LRESULT CCommandDispatcher::OnOpenFolder(WORD, WORD id, HWND) {
  std::string folder;
  if (id == cmd::kOpenVideoFolder) {
    if (Controller()) Controller()->GetStorageFolder(folder);
  } else {
    folder = GetStillFolder();
  }
  const DWORD err = OpenFolder(*launcher_, folder);
  if (err != 0) {
    LogHResult(HRESULT_FROM_WIN32(err), kCatWarning, 10000053, "%s", folder.c_str());
    PEL_TRACE(commands, "folder not opened (%u): %s", err, folder.c_str());
  }
  return 0;
}

LRESULT CCommandDispatcher::OnShowRecOSD(WORD, WORD, HWND) {
  const DWORD v =
      UserSetting(pel::reg::kShowRecOsd.name, static_cast<DWORD>(GetSettings().defaultShowRecOSD));
  const bool shown = v == 0;
  const HRESULT hr = WriteSettingDWORD(pel::reg::kShowRecOsd.name, shown ? 1 : 0);
  if (FAILED(hr)) LogHResult(hr, kCatTrace, 10000054, pel::reg::kShowRecOsd.name);
  host_->ShowPane(WindowPane::RecOSD, shown);
  return 0;
}

LRESULT CCommandDispatcher::OnAspectRatio(WORD, WORD id, HWND) {
  if (host_->RefuseInMultiView()) return 0;
  Controller()->SetAspectRatio(id == cmd::kAspectNormal ? 0 : 1);
  host_->Perform(WindowAction::InvalidateTVView);
  // Again once the new picture size has settled; not after the dispatcher is gone.
  ICommandHost* host = host_;
  QTimer::singleShot(100, timers_.get(), [host] { host->Perform(WindowAction::InvalidateTVView); });
  return 0;
}

LRESULT CCommandDispatcher::OnDisplaySetting(WORD, WORD id, HWND) {
  if (host_->RefuseInMultiView()) return 0;
  Controller()->SelectDisplaySetting(id == cmd::kDisplaySetting1 ? 1 : 2);
  return 0;
}

bool CCommandDispatcher::RefuseWithoutWriteAccess() {
  if (HasSettingsWriteAccess()) return false;
  std::string user;
  GetCurrentUserName(user);
  host_->ShowMessageBox("権限がないため設定を変更することはできません。\r\n現在のユーザー：" + user,
                        GetProductDisplayName(), MessageIcon::Warning, true);
  return true;
}

LRESULT CCommandDispatcher::OnPreference(WORD, WORD, HWND) {
  // One modal dialog across the suite.
  HANDLE modal = CreateEventA(nullptr, TRUE, TRUE, kModalEventName);
  if (!modal) return 0;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(modal);
    return 0;
  }
  if (RefuseWithoutWriteAccess() || IsRecording()) {
    CloseHandle(modal);
    return 0;
  }
  IAppController* c = Controller();
  host_->Perform(WindowAction::KillInactivityTimer);
  c->ShowPreferences(host_->Window());
  host_->Perform(WindowAction::ApplyPreferences);
  host_->Perform(WindowAction::RestartInactivityTimer);
  host_->ShowPane(WindowPane::AutoHide, UserSetting(pel::reg::kAutoHideControl.name, 1) == 0);
  // The quality chosen in the dialog, kept within the presets.
  DWORD quality = static_cast<DWORD>(RecordQuality());
  ReadRegDWORD(HKEY_CURRENT_USER, LastRecQualityKey(c->GetViewMode(), c->GetSharedStateSlot()).c_str(),
               pel::reg::kLastRecQuality.prefix, quality);
  const size_t presets = c->GetRecordingPresetTitles().size();
  choices_->SetRecordQuality(static_cast<int>(quality < presets ? quality : presets));
  host_->Perform(WindowAction::RepaintToolbar, 221);
  // Every video list reloads.
  if (HANDLE reload = OpenEventA(EVENT_MODIFY_STATE, FALSE, kClipShelfEventName)) {
    SetEvent(reload);
    CloseHandle(reload);
  }
  CloseHandle(modal);
  return 0;
}

LRESULT CCommandDispatcher::OnChannelSetting(WORD, WORD, HWND) {
  IAppController* c = Controller();
  IRecorderControl* rec = c ? c->GetRecorder() : nullptr;
  if (rec && rec->IsLocked()) {
    host_->ShowBalloonAtMenuButton("予約実行中は開けません");
    return 0;
  }
  if (countViewers_() >= 2) {
    const std::string name = GetProductDisplayName();
    host_->ShowMessageBox("複数の" + name + "が起動してるため、チューナ設定を開くことができません。", name,
                          MessageIcon::Error, false);
    return 0;
  }
  if (RefuseWithoutWriteAccess()) return 0;
  if (!IsRecording()) {
    RequestSetupAtExit();
    host_->PostClose();
  }
  return 0;
}

LRESULT CCommandDispatcher::OnReservationManager(WORD, WORD id, HWND) {
  static const bool registered = [] {
    quillon::RegisterTaskSchedulerClass("");
    return true;
  }();
  (void)registered;
  CComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(pel::scheduler::CLSID_TaskScheduler, nullptr, 0x17, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown));
  if (SUCCEEDED(hr)) hr = OleRun(unknown);
  CComPtr<ITaskScheduler> scheduler;
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(ITaskScheduler::kIid, reinterpret_cast<void**>(&scheduler));
  ULONG pid = 0;
  if (SUCCEEDED(hr)) hr = scheduler->GetProcessID(&pid);
  if (SUCCEEDED(hr)) {
    // Its dialog may come to the front (the window system decides on this platform).
    PEL_TRACE(commands, "the reservation manager (process %u) shows its dialog", pid);
    if (id == cmd::kReservation) {
      CComBSTR none("");
      hr = scheduler->Reserve(none, none, 0.0, 0.0, 0, 0);
    } else {
      hr = scheduler->Search();
    }
  }
  if (FAILED(hr)) {
    PEL_TRACE(commands, "the reservation manager did not answer: %#x", static_cast<unsigned>(hr));
    host_->ShowMessageDialog("表示に失敗しました", 30);
  }
  return 0;
}

LRESULT CCommandDispatcher::OnHelp(WORD, WORD, HWND) {
  std::string folder;
  GetInstallPath(folder);
  const std::string path = pel::PathJoin(folder, "help.pdf");
  const DWORD err = OpenDocument(*launcher_, path);
  if (err != 0) {
    LogHResult(HRESULT_FROM_WIN32(err), kCatTrace, 10000059, "%s", path.c_str());
    host_->ShowMessageBox(pel::viewer::kTextStartFailed, "", MessageIcon::None, false);
  }
  return 0;
}

LRESULT CCommandDispatcher::OnAbout(WORD, WORD, HWND) {
  host_->Perform(WindowAction::ShowAbout);
  return 0;
}

LRESULT CCommandDispatcher::OnUpdateInformation(WORD, WORD, HWND) {
  std::string address = kInformationPage;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char buffer[1024] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    if (RegQueryValueExA(key, pel::reg::kInformationUrl.name, nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
        type == REG_SZ && buffer[0])
      address = std::string(buffer, strnlen(buffer, sizeof buffer));
    RegCloseKey(key);
  }
  const DWORD err = OpenAddress(*launcher_, address);
  if (err != 0) LogPrintf(kCatWarning, 10000061, "failed. w32[%#x]\r\n", static_cast<unsigned>(err));
  return 0;
}

LRESULT CCommandDispatcher::OnAppExit(WORD, WORD, HWND) {
  host_->PostClose();
  return 0;
}

LRESULT CCommandDispatcher::OnStation(WORD, WORD id, HWND) {
  if (!(RecorderFlags() & Bit(EFT_Channel))) return 0;
  CChannelTable* table = Controller()->GetChannelTable();
  if (!table) return 0;
  if (const DWORD rc = table->SelectIndex(id - cmd::kStationFirst))
    LogPrintf(kCatTrace, 10000074, "failed. rc[%#x]\r\n", static_cast<unsigned>(rc));
  return 0;
}

LRESULT CCommandDispatcher::OnVolumeLevel(WORD, WORD id, HWND) {
  if (Controller()) Controller()->SetVolume((id - 32899) * 10000 / 5);
  return 0;
}

LRESULT CCommandDispatcher::OnTopMost(WORD, WORD, HWND) {
  const bool on = !host_->IsPaneShown(WindowPane::TopMost);
  const HRESULT hr = WriteSettingDWORD(pel::reg::kForceTopmost.name, on ? 1 : 0);
  if (FAILED(hr)) LogHResult(hr, kCatTrace, 10000072, pel::reg::kForceTopmost.name);
  host_->ShowPane(WindowPane::TopMost, on);
  return 0;
}

// ---- rights

bool HasSettingsWriteAccess() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

DWORD GetCurrentUserName(std::string& name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 4096));
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) return kErrorNoneMapped;
    break;
  }
  // A user id that maps to no account gives an empty name.
  name = found && found->pw_name ? found->pw_name : "";
  return 0;
}
