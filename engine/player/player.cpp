/*
 * Drives playback of a play list: builds a graph for one file at a time, saves and claims
 * positions in the database, and turns commands, timers and graph events into play, pause and
 * jumps. A stack of play states records what to go back to: a pause is pushed on top of the state
 * it interrupts, and ending it reapplies the state beneath. Jumps and border waits run on timers
 * that find the player through a single instance slot. CalmGraph stops all timers, so a step that
 * needs a timer must start it after calming the graph. Start builds a graph only while the state
 * stack is empty.
 */
#include "engine/player/player.h"

#include "coordination/StateBoard/state_board.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/content_rows.h"
#include "engine/player/video_display.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "foundation/content/content_host.h"
#include "foundation/content/file_data_table.h"
#include "foundation/log/log.h"
#include "interface/app_callback.h"
#include "interface/settings.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <initializer_list>

PEL_TRACE_CHANNEL(player);

namespace {

constexpr DWORD kCatGraph = 0x80000000;
constexpr DWORD kCatBorder = 0x40000000;
constexpr DWORD kCatState = 0x20000000;
constexpr int kEventPlayState = 5;
constexpr int kEventFlags = 6;
// DirectShow media time counts in 100 ns units, so a skip step of 500 ms becomes 500 * 10000 =
// 5,000,000.
constexpr REFERENCE_TIME kUnitsPerMs = 10000;
// How long a frame step waits for the renderer's one picture (the polling path's 100 reads).
constexpr DWORD kFrameStepWaitMs = 1000;

// Timer callbacks look the player up here instead of capturing a pointer, so a callback that
// arrives after destruction finds null and does nothing.
CPlayGraph*& InstanceSlot() {
  static CPlayGraph* instance = nullptr;
  return instance;
}

// Builds a mask from bit numbers, not from bit values: Bits({1, 2}) gives 0x6. Numbers must stay
// below 32.
DWORD Bits(std::initializer_list<int> values) {
  DWORD w = 0;
  for (int v : values) w |= 1u << v;
  return w;
}
// Both ends are included: Range(4, 7) sets bits 4, 5, 6 and 7, which is 0xF0.
DWORD Range(int from, int to) {
  DWORD w = 0;
  for (int v = from; v <= to; ++v) w |= 1u << v;
  return w;
}

template <typename T>
CComPtr<T> Query(IUnknown* u) {
  // The pointer receives the reference that QueryInterface adds and releases it on scope exit. A
  // null object or an unsupported interface gives a null result, which callers test.
  CComPtr<T> p;
  if (u) u->QueryInterface(T::kIid, reinterpret_cast<void**>(&p));
  return p;
}

// An entry opened by path has no content row: it plays without the database.
bool HasRow(DWORD contentId) { return contentId != 0; }

void BroadcastContentsChanged() { GetStateBoard().BroadcastMessage(DllSh::NC_ContentChanged, 0); }

}  // namespace

// ---- play list ------------------------------------------------------------------------

bool PlayList::Next() {
  if (!HasNext()) return false;
  ++m_index;
  return true;
}

bool PlayList::Prev() {
  if (!HasPrev()) return false;
  --m_index;
  return true;
}

void PlayList::Assign(std::vector<PlayListEntry> entries, long startIndex) {
  m_entries = std::move(entries);
  // A start index outside the list falls back to the first entry: index 5 in a list of 3 becomes
  // 0. An empty list gets -1, the same value Clear leaves.
  m_index = startIndex >= 0 && startIndex < static_cast<long>(m_entries.size()) ? startIndex : 0;
  if (m_entries.empty()) m_index = -1;
}

void PlayList::Clear() {
  m_entries.clear();
  m_index = -1;
}

// ---- construction ---------------------------------------------------------------------

CPlayGraph::CPlayGraph(IAppController* controller, IPlaybackCallback* callback, CVideoDisplay* display,
                       IPreviewState* recorder, const CSettings& settings, IPlayClock& clock)
    : m_controller(controller),
      m_callback(callback),
      m_display(display),
      m_recorder(recorder),
      m_settings(settings),
      m_clock(clock) {
  // The base span and skip come from row 0 of the settings tables. FFBase, REWBase and a resumed
  // fast forward or rewind use this pair rather than the row of the current level.
  m_ff = {0, settings.fastForwardMax, static_cast<DWORD>(settings.fastForwardSpan[0]),
          static_cast<DWORD>(settings.fastForwardSkip[0])};
  m_rew = {0, settings.rewindMax, static_cast<DWORD>(settings.rewindSpan[0]), static_cast<DWORD>(settings.rewindSkip[0])};
  m_graph.muter.SetClock(&clock);
  // The player constructed last takes the slot, and from then on timer callbacks reach that one.
  InstanceSlot() = this;
}

CPlayGraph::~CPlayGraph() {
  // Timers stop before the graph goes, so no tick can run against a graph that is being torn down.
  KillAllTimers();
  if (m_livePauseTimer) m_clock.StopTimer(m_livePauseTimer);
  TearDownGraph(m_graph, m_display);
  // The slot is cleared only if it still points here; a player constructed later keeps its entry.
  if (InstanceSlot() == this) InstanceSlot() = nullptr;
}

CPlayGraph* CPlayGraph::Instance() { return InstanceSlot(); }

void CPlayGraph::Initialize() {
  LoadTrickPlaySettings();
  SetIdleFlags();
}

void CPlayGraph::LoadTrickPlaySettings() {
  // These values hold until something overrides them. The play rate may be replaced from the
  // machine key, and each skip replaces the period and step with its own.
  m_fastPlayRate = 1.5;
  m_skipPeriod = 250;
  m_skipStep = 500;
  m_margin = 2500;
  const std::string key = pel::reg::kSettingKey;
  HKEY machine = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &machine) == ERROR_SUCCESS) {
    // The registry holds the rate in thousandths: a DWORD of 1500 becomes 1500 * 0.001 = 1.5. A
    // missing value or one of another type leaves the default in place.
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(machine, pel::reg::kFastPlayRate.name, nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
      m_fastPlayRate = value * 0.001;
    RegCloseKey(machine);
  }
  m_forwardBorderWait = static_cast<DWORD>(m_settings.forwardBorderWait);
  m_backwardBorderWait = static_cast<DWORD>(m_settings.backwardBorderWait);
  m_backwardBorderLiveWait = static_cast<DWORD>(m_settings.backwardBorderLiveWait);
  m_skipOnce = static_cast<DWORD>(m_settings.defaultSkipOnce);
  m_skipBackOnce = static_cast<DWORD>(m_settings.defaultSkipBackOnce);
  m_startDelay = static_cast<DWORD>(m_settings.delayPlay);
  m_graph.muter.SetWaits(static_cast<DWORD>(m_settings.waitMuteOn), static_cast<DWORD>(m_settings.delayMuteOff));
  HKEY user = nullptr;
  // The user key is read after the settings so that its value wins for the forward skip. The
  // backward skip keeps the value taken from the settings.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &user) == ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(user, pel::reg::kSkipOnce.name, nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD)
      m_skipOnce = value;
    RegCloseKey(user);
  }
}

bool CPlayGraph::UseVelmora() const { return m_controller && m_controller->GetViewMode() == 1; }

std::int32_t CPlayGraph::DeviceNumber() const { return m_controller ? m_controller->GetDeviceNumber() : 0; }

void CPlayGraph::Notify(int event) {
  if (m_callback) m_callback->Notify(event);
}

// ---- flags ------------------------------------------------------------------------------

bool CPlayGraph::FastPlayPossible() { return m_list.HasEntries() && IsFastPlayPossible(m_list.Current().path); }

// Besides the flags this empties the state stack, and that is what makes the next Start build a
// new graph. Do not call it while a graph should keep its state.
void CPlayGraph::SetIdleFlags() {
  m_flags = 0;
  if (m_list.HasEntries()) m_flags |= Bits({EFP_Start});
  if (m_recorder && m_recorder->IsPreviewAvailable()) m_flags |= Bits({EFP_Pause});
  m_states.clear();
}

// The fixed part is bits 1, 2, 4 to 7 and 9 to 13, or 0x3EF6. The pause bit is added unless the
// graph is paused, so the result depends on the graph's state at the moment of the call.
void CPlayGraph::SetRunningFlags() {
  m_flags = Bits({1, 2}) | Range(4, 7) | Range(9, 13);
  if (!Paused()) m_flags |= Bits({EFP_Pause});
  if (FastPlayPossible()) m_flags |= Bits({EFP_FastPlay});
}

void CPlayGraph::SetStateFlags(PlayGraphState state, bool atEnd) {
  // Worked out once from the current file's extension, then merged into the masks of the states
  // below that take it.
  const DWORD fast = FastPlayPossible() ? Bits({EFP_FastPlay}) : 0;
  switch (state) {
    case PS_Play:
      m_flags = Range(2, 7) | Range(9, 13) | fast;
      break;
    case PS_Pause:
      m_flags = Bits({1, 2}) | Range(4, 7) | Range(9, 13) | fast;
      break;
    case PS_SystemPause:
      // The | binds tighter than the ?:, so the fast-play bit joins the head mask only. At the end
      // of a file the mask is used exactly as listed.
      m_flags = atEnd ? Bits({2, 5, 6, 10, 11, 13}) : Bits({1, 2, 4, 7, 9, 11, 12, 13}) | fast;
      break;
    case PS_FastPlay:
      m_flags = Range(1, 7) | Range(9, 13);
      break;
    case PS_FF:
    case PS_REW:
      m_flags = Range(1, 7) | Range(9, 13) | fast;
      break;
    // Other states leave the flags as they were.
    default:
      break;
  }
}

// Discards the whole history, so nothing older can be resumed afterwards. Use PushState instead
// when the present state has to come back, as the pauses do.
void CPlayGraph::ReplaceStates(PlayGraphState state) {
  m_states.clear();
  m_states.push_back(state);
  SetStateFlags(state);
}

// Removes an unbroken run from the top and stops at the first other state. With PS_SystemPause
// given twice, [PS_FF, PS_SystemPause, PS_SystemPause] becomes [PS_FF]. An empty stack is left
// alone.
void CPlayGraph::PopStates(PlayGraphState a, PlayGraphState b) {
  while (!m_states.empty() && (m_states.back() == a || m_states.back() == b)) m_states.pop_back();
}

DWORD* CPlayGraph::EnableFlags() { return m_selector == 1 ? &m_zeroFlags : &m_flags; }

PlayGraphState CPlayGraph::State() { return Top_(); }

DWORD CPlayGraph::GetCurrentEntry() { return m_list.HasEntries() ? m_list.Current().content_id : 0; }
std::string CPlayGraph::GetTitle() { return m_list.HasEntries() ? m_list.Current().title : std::string(); }
std::string CPlayGraph::GetFilePath() { return m_list.HasEntries() ? m_list.Current().path : std::string(); }

// ---- timers -------------------------------------------------------------------------------

bool CPlayGraph::StartTimer(Timer t, DWORD periodMs) {
  // Stopping the old timer first keeps one timer per slot; otherwise its id would be overwritten
  // and it could no longer be stopped.
  KillTimer(t);
  m_timers[t].startTick = m_clock.TickCount();
  m_timers[t].id = m_clock.StartTimer(periodMs, [t] {
    if (CPlayGraph* player = CPlayGraph::Instance()) player->OnTimer(t);
  });
  // An id of 0 means the clock could not start the timer. The slot then reads as stopped, and
  // callers that depend on the timer log the failure.
  return m_timers[t].id != 0;
}

void CPlayGraph::KillTimer(Timer t) {
  if (m_timers[t].id) m_clock.StopTimer(m_timers[t].id);
  m_timers[t].id = 0;
}

void CPlayGraph::KillAllTimers() {
  for (int t = 0; t < T_Count; ++t) KillTimer(static_cast<Timer>(t));
}

// Runs from the clock and also directly from Pause, which uses it to end a border wait early. The
// clock's timers are periodic, so the one-shot cases kill their timer before acting, while the two
// skip timers go on until a tick reaches a boundary.
void CPlayGraph::OnTimer(Timer t) {
  switch (t) {
    case T_SkipForward:
      ForwardTick();
      break;
    case T_SkipBackward:
      BackwardTick();
      break;
    case T_Resume:
      KillTimer(t);
      ResumeFromSystemPause(10000330);
      Notify(kEventPlayState);
      break;
    case T_ResumeAfterPrev:
      KillTimer(t);
      ResumeFromSystemPause(10000334);
      Notify(kEventPlayState);
      break;
    case T_HeadBorder:
      HeadBorderFired();
      break;
    case T_EndBorder:
      EndBorderFired();
      break;
    default:
      break;
  }
}

// ---- play list loading ---------------------------------------------------------------------

void CPlayGraph::OpenFiles(const std::vector<std::string>& paths) {
  std::vector<PlayListEntry> entries;
  // Content id 0 marks an entry without a database row; HasRow then keeps the claim, release and
  // position code away from it.
  for (const std::string& p : paths) entries.push_back({0, 0, std::string(), p});
  m_list.Assign(std::move(entries), 0);
}

HRESULT CPlayGraph::OpenContents(const std::vector<DWORD>& contentIds, bool fromHead) {
  // Stopping first saves the position of what is playing now. If the same content is opened again,
  // the position read below is therefore the fresh one.
  Stop(false);
  CDBConnection connection;
  if (!connection.HasSession()) {
    Utlo::Log::LogHResult(E_FAIL, kCatGraph, 10000306, "connection");
    return E_FAIL;
  }
  std::vector<PlayListEntry> entries;
  long start = 0;
  for (size_t i = 0; i < contentIds.size(); ++i) {
    const DWORD id = contentIds[i];
    ContentState content;
    // A content that cannot be read is left out and the rest still load. If it is the first one,
    // the list starts at entry 0.
    if (ReadContentState(connection, id, &content) != S_OK) continue;
    CFileDataTable files;
    if (SUCCEEDED(files.Query(connection, "content_id", id, DBCOMPAREOPS_EQ, "file_index", 0)))
      while (files.MoveNext() == S_OK) entries.push_back({id, files.file_index, content.title, files.file_uri});
    if (i == 0) {
      if (fromHead) {
        // Playing from the head also resets the stored position, because Start reads it from the
        // database again and would otherwise seek to the old place.
        WritePlayPosition(connection, id, 0.0);
      } else {
        DWORD index = 0;
        LONGLONG seconds = 0;
        // A play position packs a file index and seconds within that file. Only the first content
        // sets the start entry, whose files open the list, so file index 2 selects entry 2. Assign
        // replaces an index beyond the list with 0.
        SplitPlayPosition(content.playPosition, &index, &seconds);
        start = static_cast<long>(index);
      }
    }
  }
  m_list.Assign(std::move(entries), fromHead ? 0 : start);
  if (!HasGraph()) SetIdleFlags();
  Notify(kEventFlags);
  return S_OK;
}

HRESULT CPlayGraph::OpenContent(DWORD contentId, bool fromHead) { return OpenContents({contentId}, fromHead); }

// ---- start and stop ---------------------------------------------------------------------------

void CPlayGraph::Start(long) {
  if (!m_list.HasEntries()) {
    Utlo::Log::LogHResult(E_FAIL, kCatGraph, 10000305, "empty play list");
    return;
  }
  // A non-empty stack means the graph exists already, so Start just resets the speed levels and
  // plays on. An empty one leads through claiming the content, finding the position and building
  // the graph.
  if (m_states.empty()) {
    m_graph.Release();
    const PlayListEntry entry = m_list.Current();
    if (HasRow(entry.content_id)) {
      CDBConnection connection;
      ContentState content;
      if (ReadContentState(connection, entry.content_id, &content) != S_OK) return;
      // Another tuner's viewer has the content: it is not played, and nothing is said.
      if (ClaimContent(connection, entry.content_id, DeviceNumber(), true) != S_OK) {
        PEL_TRACE(player, "content %u is held by tuner %d", entry.content_id, content.tuner);
        return;
      }
      DWORD index = 0;
      LONGLONG seconds = 0;
      SplitPlayPosition(content.playPosition, &index, &seconds);
      // The stored seconds belong to one file. With index 1 and 90 seconds, file 1 starts at
      // 900,000,000 units, while another file of the same content starts at 0.
      const REFERENCE_TIME at = index == entry.file_index ? seconds * 10000000LL : 0;
      // Must come before BuildGraph, which leaves the new graph paused at the position stored in
      // the holder.
      SetPosition(&at);
    } else {
      const REFERENCE_TIME at = 0;
      SetPosition(&at);
    }
    const HRESULT hr = BuildGraph(m_graph, m_display, entry.path, {UseVelmora(), m_startDelay, &m_clock});
    if (FAILED(hr)) {
      Utlo::Log::LogHResult(hr, kCatGraph, 10000307, "%s", entry.path.c_str());
      TearDownGraph(m_graph, m_display);
      if (HasRow(entry.content_id)) {
        CDBConnection connection;
        // The content was claimed above, so a failed build has to give it back.
        ReleaseContent(connection, entry.content_id, nullptr);
      }
      return;
    }
    if (HasRow(entry.content_id)) BroadcastContentsChanged();
    if (m_callback) m_callback->OnPlaybackStarted(true, m_embedded);
    // Makes the stack non-empty, which marks the graph as built. Play replaces this entry with
    // PS_Play a few steps later.
    m_states.push_back(PS_Unknown);
  }
  m_ff.level = 0;
  m_rew.level = 0;
  Play();
  if (m_display) m_display->AttachRenderer(m_graph.graph, UseVelmora());
  Notify(kEventPlayState);
  if (m_display) {
    m_display->ShowVideo(false);
    m_display->LayoutVideo();
    m_display->RepaintVideo();
  }
}

bool CPlayGraph::NearBoundary(bool towardHead, DWORD message) {
  // Stays false when there is no graph or the query leaves it untouched, so callers then take the
  // path for a position away from the boundary.
  bool near = false;
  if (m_graph.graph) m_graph.seek.IsNearBoundary(m_graph.graph, m_margin, towardHead, &near);
  Utlo::Log::LogHResult(S_OK, towardHead ? kCatBorder : kCatGraph, message, "%d", near ? 1 : 0);
  return near;
}

void CPlayGraph::Stop(bool clearStates) {
  if (!HasGraph()) return;
  m_ff.level = 0;
  m_rew.level = 0;
  // Position, nearness to the end and the entry are all taken before EndPlayback, which tears down
  // the graph they are read from.
  REFERENCE_TIME position = 0;
  m_graph.GetPosition(&position);
  const bool nearEnd = NearBoundary(false, 10000311);
  const PlayListEntry entry = m_list.HasEntries() ? m_list.Current() : PlayListEntry{};
  EndPlayback(clearStates);
  // EndPlayback releases the content with position zero. Near the end that zero stands, so the
  // next start is from the beginning; elsewhere the real position is written over it. At
  // 957,000,000 units the saved value is 95 seconds, the fraction being dropped.
  if (!nearEnd && HasRow(entry.content_id)) {
    CDBConnection connection;
    WritePlayPosition(connection, entry.content_id, MakePlayPosition(entry.file_index, position / 10000000LL));
  }
  Notify(kEventPlayState);
}

void CPlayGraph::EndPlayback(bool clearStates) {
  if (m_callback) m_callback->OnVideoAreaChanged();
  // Timers go before the graph, so that no border wait or skip tick fires during the teardown.
  KillAllTimers();
  TearDownGraph(m_graph, m_display);
  // This empties the state stack whatever clearStates says; the argument still reaches the
  // callback.
  SetIdleFlags();
  if (m_callback) m_callback->OnPlaybackEnded(clearStates);
  if (m_list.HasEntries() && HasRow(m_list.Current().content_id)) {
    CDBConnection connection;
    const DATE zero = 0.0;
    ReleaseContent(connection, m_list.Current().content_id, &zero);
    BroadcastContentsChanged();
  }
  if (clearStates) m_states.clear();
}

void CPlayGraph::Close() {
  KillAllTimers();
  TearDownGraph(m_graph, m_display);
  m_list.Clear();
  SetIdleFlags();
}

void CPlayGraph::EnablePlayback(bool clearPause) {
  // While a graph exists the flags follow the playing state, and resetting them here would also
  // lose the state stack.
  if (HasGraph()) return;
  SetIdleFlags();
  if (clearPause) m_flags &= ~Bits({EFP_Pause});
  Notify(kEventFlags);
}

HRESULT CPlayGraph::OpenNeighbourFile(bool next) {
  // Everything needed from the old graph is read before the teardown releases the holder.
  REFERENCE_TIME position = 0;
  m_graph.GetPosition(&position);
  const bool nearEnd = NearBoundary(false, 10000311);
  const REFERENCE_TIME stored = m_graph.storedPosition;
  TearDownGraph(m_graph, m_display);
  if (!m_list.HasEntries()) return E_FAIL;
  // A copy, because Next and Prev move the index that Current reads, and the old content id and
  // file index are needed below.
  const PlayListEntry old = m_list.Current();
  // From the teardown on, a failure leaves no graph behind. Callers answer it with EndPlayback so
  // that flags, callback and state follow.
  if (!(next ? m_list.Next() : m_list.Prev())) return E_FAIL;
  m_graph.Release();
  const PlayListEntry& now = m_list.Current();
  // Files of one content share its claim, so nothing is released or claimed when moving between
  // them.
  if (now.content_id != old.content_id) {
    CDBConnection connection;
    if (HasRow(old.content_id)) {
      // Leaving near the end stores 0.0, so the content starts from the beginning next time;
      // otherwise the file index and the whole seconds are kept.
      const DATE at = nearEnd ? 0.0 : MakePlayPosition(old.file_index, position / 10000000LL);
      ReleaseContent(connection, old.content_id, &at);
    }
    if (HasRow(now.content_id)) {
      if (ClaimContent(connection, now.content_id, DeviceNumber(), false) != S_OK) return E_FAIL;
      BroadcastContentsChanged();
    }
  }
  // Only a provisional place: after success each caller seeks to the head or the end through a
  // border pause.
  m_graph.storedPosition = next ? 0 : stored;
  const HRESULT hr = BuildGraph(m_graph, m_display, now.path, {UseVelmora(), m_startDelay, &m_clock});
  Utlo::Log::LogHResult(hr, kCatBorder, 10000304, "%s", now.path.c_str());
  if (SUCCEEDED(hr) && m_display) m_display->LayoutVideo();
  return hr;
}

// ---- positions -------------------------------------------------------------------------------

void CPlayGraph::GetDuration(REFERENCE_TIME* duration) { m_graph.GetDuration(duration); }

void CPlayGraph::SetFilePosition(ULONG pos, ULONG total) {
  KillAllTimers();
  m_graph.SetFilePosition(pos, total);
  if (HasGraph()) SetRunningFlags();
  Notify(kEventFlags);
}

void CPlayGraph::SetPosition(const REFERENCE_TIME* position) {
  // The border timers end a system pause, so once they are killed the pause has to leave the stack
  // too. Otherwise the player would sit in a pause that nothing finishes.
  KillAllTimers();
  while (!m_states.empty() && m_states.back() == PS_SystemPause) m_states.pop_back();
  m_graph.SetPosition(position);
  // Start also calls this before a graph exists, to hand over the start position; the running
  // flags are set only when there is a graph.
  if (HasGraph()) SetRunningFlags();
  Notify(kEventFlags);
}

void CPlayGraph::GetFilePosition(ULONG* pos, ULONG total) { m_graph.GetFilePosition(pos, total); }

void CPlayGraph::GetPosition(REFERENCE_TIME* position) { m_graph.GetPosition(position); }

void CPlayGraph::HideVideo() {
  if (m_display) m_display->ShowVideo(false);
}

void CPlayGraph::SetVolume(long hundredthsOfDb) { m_graph.muter.SetVolume(m_graph.graph, hundredthsOfDb); }

// ---- graph events -------------------------------------------------------------------------------

void CPlayGraph::HandleGraphEvent(WPARAM, LPARAM graph) { DrainEvents(graph, false); }

void CPlayGraph::OnGraphEvent(WPARAM, LPARAM graph) {
  if (!HasGraph() && !graph) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatGraph, 10000328, "%s", "");
    return;
  }
  DrainEvents(graph, true);
}

void CPlayGraph::DrainEvents(LPARAM graph, bool fromOwner) {
  // The message carries the address of the graph that posted it. Messages still queued from a
  // graph replaced since then do not match and are dropped.
  if (!HasGraph() || graph != reinterpret_cast<LPARAM>(m_graph.graph.Get())) return;
  auto events = Query<IMediaEventEx>(m_graph.graph);
  if (!events) return;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Empties the queue, because one window message may stand for several events; the timeout of 0
  // makes GetEvent return at once when none is left. The graph is checked again on each round
  // since handling an event can tear it down.
  while (HasGraph() && events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      // Rewind leaves the end behind by itself, so a completion arriving then must not start the
      // end-of-file wait.
      if (Top_() == PS_REW) continue;
      const bool next = m_list.HasNext();
      BorderPauseAtEnd(next);
      Notify(kEventPlayState);
      // Started after BorderPauseAtEnd, which kills all timers through CalmGraph. The length of
      // the wait depends on whether another file follows.
      StartTimer(T_EndBorder, next ? m_backwardBorderWait : m_backwardBorderLiveWait);
    } else if (code == EC_USERABORT) {
      Stop(fromOwner);
      // Stop has torn down the graph whose events were being read, so the loop must not go on.
      return;
    } else if (code == EC_REPAINT) {
      if (Paused()) {
        Utlo::Log::LogHResult(m_graph.seek.RepaintSeek(m_graph.graph), kCatState, 10000359, "%s", "");
      }
    }
  }
}

// ---- trick play building blocks ---------------------------------------------------------------

bool CPlayGraph::Paused() { return m_graph.State() == 1; }

void CPlayGraph::Silence() { m_graph.muter.Silence(m_graph.graph); }

void CPlayGraph::RestoreLater(LONG volume) { m_graph.muter.RestoreLater(m_graph.graph, volume); }

// With no audio object kVolumeNone is passed, and the muter then falls back on the volume it kept
// earlier. When sound is muted no restore is scheduled, so the silence stays.
void CPlayGraph::RestoreUnlessMuted() {
  if (m_audio && m_audio->GetMuteState() == MS_MuteOn) return;
  RestoreLater(m_audio ? m_audio->GetVolumeDecibel() : kVolumeNone);
}

// The common first step of each change of mode: no timers, graph paused, rate 1.0. The pause comes
// before the rate because changing the rate of a running graph restarts it.
void CPlayGraph::CalmGraph() {
  KillAllTimers();
  if (!HasGraph()) return;
  m_graph.PauseGraph();
  Utlo::Log::LogHResult(PlaybackGraph::SetRate(m_graph.graph, 1.0), kCatState, 10000329, "%s", "");
}

void CPlayGraph::BorderPauseAtEnd(bool nextFollows) {
  Silence();
  CalmGraph();
  if (HasGraph())
    Utlo::Log::LogHResult(m_graph.seek.SeekToBoundary(m_graph.graph, false), kCatBorder,
                          nextFollows ? 10000340 : 10000339, "%s", "");
  // Pushed on top, not replaced, so that the interrupted state is still there when the wait is
  // over.
  PushState(PS_SystemPause);
  SetStateFlags(PS_SystemPause, true);
}

void CPlayGraph::BorderPauseAtHead(bool) {
  // Sound goes off before the graph is paused and moved, as in BorderPauseAtEnd, so the jump to
  // the head is not heard.
  Silence();
  CalmGraph();
  if (HasGraph()) Utlo::Log::LogHResult(m_graph.seek.SeekToBoundary(m_graph.graph, true), kCatBorder, 10000341, "%s", "");
  PushState(PS_SystemPause);
  SetStateFlags(PS_SystemPause, false);
}

void CPlayGraph::ResumeFromSystemPause(DWORD messageWithoutGraph) {
  if (!HasGraph()) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatBorder, messageWithoutGraph, "%s", "");
    return;
  }
  // Takes off the system pauses and continues with what lay below: [PS_FF, PS_SystemPause] goes
  // back to fast forward.
  PopStates(PS_SystemPause, PS_SystemPause);
  ApplyState(Top_());
}

void CPlayGraph::ApplyState(PlayGraphState state) {
  switch (state) {
    case PS_Play:
      Play();
      break;
    case PS_FastPlay:
      PlayFast();
      break;
    case PS_FF:
      // Resuming uses the base pair, not the level reached before. The flags are set afterwards
      // because the skip itself does not set them when no boundary is met.
      SkipForward(m_ff.baseSpan, m_ff.baseSkip);
      SetStateFlags(PS_FF);
      break;
    case PS_REW:
      SkipBackward(m_rew.baseSpan, m_rew.baseSkip);
      SetStateFlags(PS_REW);
      break;
    // PS_Pause and PS_SystemPause land here and start nothing, so a graph paused by CalmGraph
    // stays paused.
    default:
      break;
  }
}

void CPlayGraph::Play() {
  Silence();
  // The position is read before the graph is calmed and set again after, so playback continues at
  // the same place when coming from another rate or a run of jumps.
  REFERENCE_TIME position = 0;
  m_graph.GetPosition(&position);
  CalmGraph();
  PopStates(PS_Pause, PS_SystemPause);
  SetPosition(&position);
  m_graph.RunGraph();
  RestoreUnlessMuted();
  ReplaceStates(PS_Play);
}

bool CPlayGraph::IsPlayable() { return FastPlayPossible(); }

void CPlayGraph::PlayFast() {
  // The new rate is set while the graph is paused and playback starts after it, so the graph does
  // not have to be restarted for the change.
  CalmGraph();
  Utlo::Log::LogHResult(PlaybackGraph::SetRate(m_graph.graph, m_fastPlayRate), kCatState, 10000317, "%s", "");
  m_graph.RunGraph();
  RestoreUnlessMuted();
  ReplaceStates(PS_FastPlay);
}

void CPlayGraph::SkipForward(DWORD spanMs, DWORD skipMs) {
  Silence();
  CalmGraph();
  m_skipPeriod = spanMs;
  m_skipStep = skipMs;
  // The first jump happens at once instead of one period later. A step of 500 ms every 250 ms
  // moves through the file at about twice normal speed.
  ForwardTick();
  // If that first jump met the end, the border wait is already running; a skip timer beside it
  // would go on jumping during the pause.
  if (Top_() != PS_SystemPause) StartTimer(T_SkipForward, spanMs);
}

void CPlayGraph::SkipBackward(DWORD spanMs, DWORD skipMs) {
  Silence();
  CalmGraph();
  m_skipPeriod = spanMs;
  m_skipStep = skipMs;
  BackwardTick();
  // As in SkipForward, no skip timer may start when the first jump already reached the head and
  // entered the system pause.
  if (Top_() != PS_SystemPause) StartTimer(T_SkipBackward, spanMs);
}

void CPlayGraph::StartEndBorderTimer(DWORD failMessage) {
  if (!StartTimer(T_EndBorder, m_list.HasNext() ? m_backwardBorderWait : m_backwardBorderLiveWait))
    Utlo::Log::LogHResult(E_FAIL, kCatBorder, failMessage, "%s", "");
}

void CPlayGraph::ForwardTick() {
  if (!HasGraph()) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatState, 10000335, "%s", "");
    KillTimer(T_SkipForward);
    return;
  }
  // The graph stays paused between jumps, so the picture changes by seeking and not by running.
  m_graph.PauseGraph();
  bool hit = false;
  REFERENCE_TIME at = 0;
  Utlo::Log::LogHResult(m_graph.seek.SkipRelative(m_graph.graph, m_skipStep * kUnitsPerMs, true, &hit, &at), kCatState,
                        10000336, "%s", "");
  // Short of the end the periodic timer simply brings the next jump. At the end the skip timer
  // stops, the system pause begins, and only then is the border timer started, since the pause
  // kills all timers.
  if (!hit) return;
  KillTimer(T_SkipForward);
  BorderPauseAtEnd(m_list.HasNext());
  Notify(kEventPlayState);
  StartEndBorderTimer(10000336);
}

void CPlayGraph::BackwardTick() {
  if (!HasGraph()) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatState, 10000337, "%s", "");
    KillTimer(T_SkipBackward);
    return;
  }
  m_graph.PauseGraph();
  bool hit = false;
  REFERENCE_TIME at = 0;
  Utlo::Log::LogHResult(m_graph.seek.SkipRelative(m_graph.graph, m_skipStep * kUnitsPerMs, false, &hit, &at),
                        kCatState, 10000338, "%s", "");
  if (!hit) return;
  KillTimer(T_SkipBackward);
  // Reaching the head leads to its own wait and timer; HeadBorderFired then decides between the
  // previous file and playing from here.
  BorderPauseAtHead(m_list.HasPrev());
  Notify(kEventPlayState);
  StartTimer(T_HeadBorder, m_forwardBorderWait);
}

void CPlayGraph::EndBorderFired() {
  KillTimer(T_EndBorder);
  if (!HasGraph()) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatBorder, 10000332, "%s", "");
    return;
  }
  if (m_list.HasNext()) {
    const HRESULT hr = OpenNeighbourFile(true);
    Utlo::Log::LogHResult(hr, kCatBorder, 10000333, "%s", "");
    if (SUCCEEDED(hr)) {
      // The new file waits at its head before T_Resume continues. The state stack survives the
      // change of file, so a fast forward carries on into the next one.
      BorderPauseAtHead(true);
      StartTimer(T_Resume, m_forwardBorderWait);
    } else {
      EndPlayback(true);
    }
  } else {
    // The end of the last file (also the live end of a recording being written): back to live TV.
    EndPlayback(true);
  }
  Notify(kEventPlayState);
}

void CPlayGraph::HeadBorderFired() {
  KillTimer(T_HeadBorder);
  if (!HasGraph()) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatBorder, 10000331, "%s", "");
    return;
  }
  if (m_list.HasPrev()) {
    if (SUCCEEDED(OpenNeighbourFile(false))) {
      // Going backward enters the previous file at its end, so a rewind continues from there once
      // T_ResumeAfterPrev fires.
      BorderPauseAtEnd(true);
      StartTimer(T_ResumeAfterPrev, m_backwardBorderWait);
    } else {
      EndPlayback(true);
    }
  } else {
    // With nothing before this file, rewind becomes normal play: the stack is reduced to PS_Play,
    // and T_Resume applies it after one more wait.
    ReplaceStates(PS_Play);
    StartTimer(T_Resume, m_forwardBorderWait);
  }
  Notify(kEventPlayState);
}

// ---- commands --------------------------------------------------------------------------------

void CPlayGraph::FF() {
  m_rew.level = 0;
  // Each press moves up one level and wraps at the maximum. With a maximum of 3 and a file that
  // can play fast, presses give fast play, row 1, row 2, then fast play again; other files use row
  // 0 in place of fast play.
  if (m_ff.level >= m_ff.maximum) m_ff.level = 0;
  if (m_ff.level == 0 && IsPlayable()) {
    PlayFast();
    m_ff.level = 1;
  } else {
    const int l = m_ff.level;
    // The tables are read for rows 0 to 9. A row with a zero span or skip starts no jump, yet the
    // level still advances.
    if (l >= 0 && l <= 9 && m_settings.fastForwardSpan[l] && m_settings.fastForwardSkip[l])
      SkipForward(static_cast<DWORD>(m_settings.fastForwardSpan[l]), static_cast<DWORD>(m_settings.fastForwardSkip[l]));
    ++m_ff.level;
  }
  // Fast play used as the first level is recorded as PS_FF as well. A system pause is kept,
  // because its border timer is running and has to find it.
  if (Top_() != PS_SystemPause) ReplaceStates(PS_FF);
  Notify(kEventPlayState);
}

void CPlayGraph::REW() {
  m_ff.level = 0;
  if (m_rew.level >= m_rew.maximum) m_rew.level = 0;
  // Row 0 serves the first press, since rewind has no fast-play level. After the last row the
  // level wraps back to 0.
  const int l = m_rew.level;
  if (l >= 0 && l <= 9 && m_settings.rewindSpan[l] && m_settings.rewindSkip[l])
    SkipBackward(static_cast<DWORD>(m_settings.rewindSpan[l]), static_cast<DWORD>(m_settings.rewindSkip[l]));
  ++m_rew.level;
  if (Top_() != PS_SystemPause) ReplaceStates(PS_REW);
  Notify(kEventPlayState);
}

void CPlayGraph::FFBase() {
  m_ff.level = m_rew.level = 0;
  SkipForward(m_ff.baseSpan, m_ff.baseSkip);
  if (Top_() != PS_SystemPause) ReplaceStates(PS_FF);
  Notify(kEventPlayState);
}

void CPlayGraph::REWBase() {
  m_ff.level = m_rew.level = 0;
  SkipBackward(m_rew.baseSpan, m_rew.baseSkip);
  if (Top_() != PS_SystemPause) ReplaceStates(PS_REW);
  Notify(kEventPlayState);
}

void CPlayGraph::FastPlay() {
  m_ff.level = m_rew.level = 0;
  PlayFast();
  Notify(kEventPlayState);
}

void CPlayGraph::Skip() {
  m_ff.level = m_rew.level = 0;
  if (!HasGraph()) return;
  Silence();
  CalmGraph();
  m_graph.PauseGraph();
  bool hit = false;
  REFERENCE_TIME at = 0;
  Utlo::Log::LogHResult(m_graph.seek.SkipRelative(m_graph.graph, m_skipOnce * kUnitsPerMs, true, &hit, &at), kCatState,
                        10000318, "%s", "");
  if (hit) {
    BorderPauseAtEnd(m_list.HasNext());
    StartEndBorderTimer(10000319);
  } else {
    // CalmGraph has paused the graph and killed the skip timer, so the state on top is applied
    // again to go on. From PS_Pause nothing starts, and the picture stays paused at the new place.
    ApplyState(Top_());
  }
  Notify(kEventPlayState);
}

void CPlayGraph::SkipBack() {
  m_ff.level = m_rew.level = 0;
  if (!HasGraph()) return;
  Silence();
  CalmGraph();
  m_graph.PauseGraph();
  bool hit = false;
  REFERENCE_TIME at = 0;
  Utlo::Log::LogHResult(m_graph.seek.SkipRelative(m_graph.graph, m_skipBackOnce * kUnitsPerMs, false, &hit, &at),
                        kCatState, 10000320, "%s", "");
  // A jump clamped at the head needs no border wait: playback simply goes on from position 0.
  ApplyState(Top_());
  Notify(kEventPlayState);
}

void CPlayGraph::Top() {
  if (!HasGraph()) return;
  const bool nearHead = NearBoundary(true, 10000321);
  // A command given within the margin of the head goes to the start of the previous file. With the
  // margin of 2500 ms, at 2 s it changes file, while at 10 s it returns to the start of the
  // present one.
  if (nearHead && m_list.HasPrev()) {
    Silence();
    const HRESULT hr = OpenNeighbourFile(false);
    Utlo::Log::LogHResult(hr, kCatBorder, 10000322, "%s", "");
    if (SUCCEEDED(hr)) {
      BorderPauseAtHead(m_list.HasPrev());
      StartTimer(T_Resume, m_forwardBorderWait);
    } else {
      EndPlayback(true);
    }
  } else {
    Silence();
    BorderPauseAtHead(m_list.HasPrev());
    if (!StartTimer(T_Resume, m_forwardBorderWait)) Utlo::Log::LogHResult(E_FAIL, kCatBorder, 10000323, "%s", "");
  }
  Notify(kEventPlayState);
}

void CPlayGraph::Tail() {
  if (!HasGraph()) return;
  const bool nearHead = NearBoundary(true, 10000324);
  const bool nearEnd = NearBoundary(false, 10000325);
  // Being near the head counts too, so repeated commands step from file to file: each one lands at
  // a head, and the next moves on from there. Elsewhere the command goes to the end of the present
  // file and waits.
  if ((nearHead || nearEnd) && m_list.HasNext()) {
    Silence();
    const HRESULT hr = OpenNeighbourFile(true);
    Utlo::Log::LogHResult(hr, kCatBorder, 10000326, "%s", "");
    if (SUCCEEDED(hr)) {
      BorderPauseAtHead(true);
      StartTimer(T_Resume, m_forwardBorderWait);
    } else {
      EndPlayback(true);
    }
  } else {
    Silence();
    BorderPauseAtEnd(m_list.HasNext());
    StartEndBorderTimer(10000327);
  }
  Notify(kEventPlayState);
}

HRESULT CPlayGraph::Pause(bool noLivePause) {
  if (!HasGraph()) {
    // Live pause: the controller records the station on screen, and a moment later its
    // recording plays from its first picture.
    if (noLivePause) return 10;
    // A result other than 0 goes back to the caller and no timer is started, since there will be
    // no recording to play.
    const HRESULT hr = m_callback ? m_callback->RecordCurrentStation() : E_FAIL;
    if (hr != 0) return hr;
    // A second request restarts the 3000 ms wait instead of leaving two timers running.
    if (m_livePauseTimer) m_clock.StopTimer(m_livePauseTimer);
    m_livePauseTimer = m_clock.StartTimer(3000, [] {
      if (CPlayGraph* player = CPlayGraph::Instance()) player->LivePauseFired();
    });
    return 0;
  }
  switch (Top_()) {
    case PS_SystemPause: {
      // The pending border wait ends now.
      for (Timer t : {T_Resume, T_HeadBorder, T_EndBorder, T_ResumeAfterPrev}) {
        // Only the first running wait in this order is ended, by doing now what its timer would
        // have done. It is killed first, so it cannot fire again on its own.
        if (!TimerRunning(t)) continue;
        KillTimer(t);
        OnTimer(t);
        break;
      }
      break;
    }
    case PS_Pause:
      CalmGraph();
      // Removing the pause exposes the interrupted state: [PS_REW, PS_Pause] resumes rewinding, at
      // the base pair.
      m_states.pop_back();
      ApplyState(Top_());
      break;
    default: {
      CalmGraph();
      m_graph.PauseGraph();
      Utlo::Log::LogHResult(m_graph.seek.ReadCurrentPosition(m_graph.graph), kCatState, 10000312, "%s", "");
      // The present state stays beneath the pause, and the next Pause call returns to it.
      PushState(PS_Pause);
      SetStateFlags(PS_Pause);
      break;
    }
  }
  m_ff.level = m_rew.level = 0;
  Notify(kEventPlayState);
  return 0;
}

void CPlayGraph::LivePauseFired() {
  // The clock's timers repeat, so this one is stopped before anything else to make it fire once.
  if (m_livePauseTimer) m_clock.StopTimer(m_livePauseTimer);
  m_livePauseTimer = 0;
  // With selector 0 EnableFlags hands out the playback flags; with 1 it hands out the zero set.
  m_selector = 0;
  Start(0);
  Pause(false);
  if (m_recorder) m_recorder->SetDeviceReleased(false);
}

void CPlayGraph::Step() {
  m_ff.level = m_rew.level = 0;
  if (!HasGraph()) return;
  // On a moving picture the first command only pauses; stepping begins with the next one.
  if (!Paused()) {
    Pause(false);
    return;
  }
  FrameStep();
  Notify(kEventPlayState);
}

void CPlayGraph::FrameStep() {
  // Stepping means running the graph for a moment, which would be heard. The volume is therefore
  // read and silenced here directly, and each later exit restores it; without a readable volume
  // both parts are left out.
  auto audio = Query<IBasicAudio>(m_graph.graph);
  LONG volume = 0;
  const bool haveVolume = audio && SUCCEEDED(audio->get_Volume(&volume));
  Utlo::Log::LogHResult(haveVolume ? S_OK : E_NOINTERFACE, kCatState, 10000360, "%s", "");
  if (haveVolume) Utlo::Log::LogHResult(audio->put_Volume(kVolumeSilence), kCatState, 10000361, "%s", "");
  const auto restore = [&] {
    if (haveVolume) Utlo::Log::LogHResult(audio->put_Volume(volume), kCatState, 10000362, "%s", "");
  };
  CComPtr<IBaseFilter> renderer;
  m_graph.graph->FindFilterByName(kSuiteRendererName, &renderer);
  if (!renderer) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatState, 10000355, "%s", "");
    restore();
    return;
  }
  CComPtr<IVideoRendererControl> control;
  renderer->QueryInterface(IID_IVideoRendererControl2, reinterpret_cast<void**>(&control));
  if (!control) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatState, 10000356, "%s", "");
    restore();
    return;
  }
  // The count is taken before the graph runs, as the polling below recognises a new picture by a
  // difference from it.
  DWORD before = 0;
  Utlo::Log::LogHResult(control->GetFrameCount(&before), kCatState, 10000357, "%s", "");
  // The renderer stops by itself after one picture and says when it is out; a renderer
  // without stepping is watched through its frame count instead.
  CComPtr<IVideoRendererStep> step;
  renderer->QueryInterface(IVideoRendererStep::kIid, reinterpret_cast<void**>(&step));
  // Stepping is requested before the graph runs, so that the renderer is ready for the first
  // picture. If the request fails, the pointer is cleared and the frame count is polled instead.
  if (step && FAILED(step->StepOnePicture())) step = nullptr;
  m_graph.RunGraph();
  if (step) {
    step->WaitForStep(kFrameStepWaitMs);
  } else {
    // 100 reads with 10 ms between them give up after about one second, the same limit as the wait
    // above. A graph that delivers no picture thus cannot hold the thread for good.
    for (int i = 0; i < 100; ++i) {
      // Preset to the old count, so a read that fails and leaves it untouched counts as no new
      // picture.
      DWORD now = before;
      control->GetFrameCount(&now);
      if (now != before) break;
      m_clock.Sleep(10);
    }
  }
  // Paused before the volume comes back, so the sound of the short run stays silent.
  m_graph.PauseGraph();
  Utlo::Log::LogHResult(S_OK, kCatState, 10000358, "%s", "");
  restore();
}
