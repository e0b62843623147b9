// Trick play of the play graph: fast forward and rewind as timed jumps on a paused graph,
// fast play by rate, single skips, jumps to a file's head or tail, the pauses the engine
// makes by itself at a border (system pauses) and the moves to the neighbouring files of
// the play list. Also the seeking primitives every position operation uses.
//
// A system pause always sits on top of the mode that ran before it, so that the timers
// that end it return to that mode (re-entered from scratch: timers re-armed, flags
// rewritten). The sound stays silent from the first jump of FF, REW or a skip until play
// or fast play brings it back.
#include "tvengine/play_graph.h"

#include "engine/graph/graph_helpers.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(playtrick);

namespace pelsetup2 {

namespace {

// OAFilterState values.
constexpr OAFilterState kPaused = 1, kRunning = 2;

template <typename I>
CComPtr<I> Query(IUnknown* p) {
  CComPtr<I> q;
  if (p) p->QueryInterface(I::kIid, reinterpret_cast<void**>(&q));
  return q;
}

// Reads the time format and changes it only when it differs.
HRESULT UseFormat(IMediaSeeking* seeking, const GUID& format) {
  GUID now{};
  if (SUCCEEDED(seeking->GetTimeFormat(&now)) && now == format) return S_OK;
  return FAILED(seeking->SetTimeFormat(&format)) ? E_FAIL : S_OK;
}

// A seek on a paused graph is complete once the picture at the new position is shown
// (the renderers are in between until then), so that the position read after it is that
// picture's. Bounded, for a file whose picture never comes; a running graph answers at once.
constexpr LONG kSeekPictureWaitMs = 1000;
void AwaitSeekPicture(IGraphBuilder* graph) {
  OAFilterState state = 0;
  if (auto control = Query<IMediaControl>(graph)) control->GetState(kSeekPictureWaitMs, &state);
}

}  // namespace

// ---- seeking primitives ----

HRESULT CPlayGraph::Seeking(IMediaSeeking** seeking) const {
  *seeking = nullptr;
  if (!graph_) return E_NOINTERFACE;
  // The renderer's own seeking reports the position of the picture on the screen.
  CComPtr<IMediaSeeking> found;
  CComPtr<IEnumFilters> filters;
  if (SUCCEEDED(graph_->EnumFilters(&filters)) && filters) {
    IBaseFilter* f = nullptr;
    while (!found && filters->Next(1, &f, nullptr) == S_OK) {
      CComPtr<IUnknown> control;
      f->QueryInterface(IID_IVideoRendererControl2, reinterpret_cast<void**>(&control));
      if (control) found = Query<IMediaSeeking>(f);
      f->Release();
    }
  }
  if (!found) found = Query<IMediaSeeking>(graph_);
  if (!found) return E_NOINTERFACE;
  *seeking = found.Detach();
  return S_OK;
}

HRESULT CPlayGraph::ReadDuration(LONGLONG* duration) const {
  CComPtr<IMediaSeeking> s;
  HRESULT hr = Seeking(&s);
  if (SUCCEEDED(hr)) hr = UseFormat(s, TIME_FORMAT_MEDIA_TIME);
  if (SUCCEEDED(hr)) hr = s->GetDuration(duration);
  return hr;
}

HRESULT CPlayGraph::ReadPosition(LONGLONG* position) const {
  CComPtr<IMediaSeeking> s;
  HRESULT hr = Seeking(&s);
  if (SUCCEEDED(hr)) hr = UseFormat(s, TIME_FORMAT_MEDIA_TIME);
  if (SUCCEEDED(hr)) hr = s->GetCurrentPosition(position);
  return hr;
}

HRESULT CPlayGraph::SeekAbsolute(LONGLONG position) const {
  CComPtr<IMediaSeeking> s;
  HRESULT hr = Seeking(&s);
  if (SUCCEEDED(hr)) hr = UseFormat(s, TIME_FORMAT_MEDIA_TIME);
  if (SUCCEEDED(hr))
    hr = s->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  if (SUCCEEDED(hr)) AwaitSeekPicture(graph_);
  if (FAILED(hr)) PEL_TRACE(playtrick, "seek to %lld failed [%08x]", static_cast<long long>(position), static_cast<unsigned>(hr));
  return hr;
}

HRESULT CPlayGraph::RelativeSkip(LONGLONG delta, bool forward, bool* border) const {
  *border = false;
  LONGLONG current = 0, duration = 0;
  HRESULT hr = ReadPosition(&current);
  if (SUCCEEDED(hr)) hr = ReadDuration(&duration);
  if (FAILED(hr)) return hr;
  LONGLONG target = 0;
  if (forward) {
    target = current + delta;
    if (target > duration) {
      target = duration;
      *border = true;
    }
  } else if (current < delta) {
    *border = true;
  } else {
    target = current - delta;
  }
  return SeekAbsolute(target);
}

bool CPlayGraph::NearBorder(DWORD ms, bool head) const {
  const LONGLONG d = static_cast<LONGLONG>(ms) * 10000;
  LONGLONG current = 0, duration = 0;
  if (FAILED(ReadPosition(&current))) return false;
  if (head) return current <= d;
  if (FAILED(ReadDuration(&duration))) return false;
  return current + d > duration;
}

HRESULT CPlayGraph::HeadOrTailSeek(bool head) const {
  CComPtr<IMediaSeeking> s;
  HRESULT hr = Seeking(&s);
  if (FAILED(hr)) return hr;
  const GUID& format = frameSeeking_ ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME;
  if (FAILED(UseFormat(s, format))) return E_FAIL;
  LONGLONG target = 0;
  if (!head) {
    hr = s->GetDuration(&target);
    if (SUCCEEDED(hr) && frameSeeking_ && target > 0) --target;  // the last frame
  }
  if (SUCCEEDED(hr))
    hr = s->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  if (SUCCEEDED(hr)) AwaitSeekPicture(graph_);
  if (frameSeeking_) UseFormat(s, TIME_FORMAT_MEDIA_TIME);
  return hr;
}

HRESULT CPlayGraph::SetRate(double rate) const {
  CComPtr<IMediaSeeking> s;
  const HRESULT hr = Seeking(&s);
  if (FAILED(hr)) return hr;
  // A rate change restarts the stream at the picture on the screen: only a change is made.
  double now = 0;
  if (SUCCEEDED(s->GetRate(&now)) && now == rate) return S_OK;
  return s->SetRate(rate);
}

void CPlayGraph::ProbeFrameSeeking() {
  frameSeeking_ = false;
  CComPtr<IMediaSeeking> s;
  if (FAILED(Seeking(&s))) return;
  if (SUCCEEDED(s->SetTimeFormat(&TIME_FORMAT_FRAME))) frameSeeking_ = true;
  s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
}

// ---- timers ----

void CPlayGraph::ArmTimer(PlayTimerRole role, DWORD ms) {
  KillTimer(role);
  timers_[role].startTick = clock_.TickCount();
  timers_[role].id = clock_.SetTimer(ms, &CPlayGraph::TimerProc);
  if (!timers_[role].id) {
    PEL_TRACE(playtrick, "timer %d not set", static_cast<int>(role));
    timers_[role] = {};
  }
}

void CPlayGraph::KillTimer(PlayTimerRole role) {
  if (timers_[role].id) clock_.KillTimer(timers_[role].id);
  timers_[role] = {};
}

void CPlayGraph::Silence() {
  volume_.SilenceForSeek(graph_, clock_, settings_.waitAfterMuteOn);
}

void CPlayGraph::RestoreSoon() {
  volume_.RestoreAfterSeek(clock_, settings_.delayMuteOff, &CPlayGraph::TimerProc);
}

// ---- modes ----

void CPlayGraph::TrickReset(bool pauseGraph) {
  for (int r = 0; r < kTimerCount; ++r) KillTimer(static_cast<PlayTimerRole>(r));
  if (!graph_) return;
  if (pauseGraph && GraphState() != kPaused) SetGraphState(graph_, kPaused);
  SetRate(1.0);
}

HRESULT CPlayGraph::EnterPlay() {
  Silence();
  TrickReset();
  while (!stack_.empty() && (stack_.back() == PS_SystemPause || stack_.back() == PS_Pause))
    stack_.pop_back();
  HRESULT hr = S_OK;
  if (GraphState() != kRunning) hr = SetGraphState(graph_, kRunning);
  RestoreSoon();
  WriteFlags(FlagRow::Play);
  if (FAILED(hr)) PEL_TRACE(playtrick, "graph does not run [%08x]", static_cast<unsigned>(hr));
  return hr;
}

void CPlayGraph::EnterPause() {
  TrickReset();
  WriteFlags(FlagRow::Pause);
}

void CPlayGraph::ResumeFromPause() {
  TrickReset();
  if (!stack_.empty()) stack_.pop_back();
  ReEnter(State());
}

void CPlayGraph::EnterFastPlay() {
  TrickReset();
  SetRate(settings_.fastPlayRate);
  if (GraphState() != kRunning) SetGraphState(graph_, kRunning);
  RestoreSoon();
  WriteFlags(FlagRow::FastPlay);
}

// The mode and its timer go in first: a first jump that already reaches the border
// then puts its system pause on top of the mode, as every later tick does.
void CPlayGraph::EnterFF() {
  Silence();
  TrickReset();
  WriteFlags(FlagRow::FF);
  ArmTimer(kTimerFFTick, settings_.fastForwardSpan);
  FFTick();
}

void CPlayGraph::EnterREW() {
  Silence();
  TrickReset();
  WriteFlags(FlagRow::REW);
  ArmTimer(kTimerRewTick, settings_.fastForwardSpan);
  REWTick();
}

void CPlayGraph::ReEnter(PlayGraphState state) {
  switch (state) {
    case PS_Play: EnterPlay(); break;
    case PS_FastPlay: EnterFastPlay(); break;
    case PS_FF: EnterFF(); break;
    case PS_REW: EnterREW(); break;
    default: break;  // a paused graph stays paused
  }
}

void CPlayGraph::FFTick() {
  if (!graph_) return KillTimer(kTimerFFTick);
  if (GraphState() != kPaused) SetGraphState(graph_, kPaused);
  bool border = false;
  if (FAILED(RelativeSkip(static_cast<LONGLONG>(settings_.fastForwardSkip) * 10000, true, &border)))
    return;
  if (!border) return;
  KillTimer(kTimerFFTick);
  const bool next = HasNext();
  SystemPauseAt(false, next);
  engine_.Notify(kNotifyPlayback);
  ArmTimer(kTimerTail, next ? settings_.backwardBorderWait : settings_.backwardBorderLiveWait);
}

void CPlayGraph::REWTick() {
  if (!graph_) return KillTimer(kTimerRewTick);
  if (GraphState() != kPaused) SetGraphState(graph_, kPaused);
  bool border = false;
  if (FAILED(RelativeSkip(static_cast<LONGLONG>(settings_.fastForwardSkip) * 10000, false, &border)))
    return;
  if (!border) return;
  KillTimer(kTimerRewTick);
  SystemPauseAt(true, HasPrevious());
  engine_.Notify(kNotifyPlayback);
  ArmTimer(kTimerRewindHead, settings_.forwardBorderWait);
}

void CPlayGraph::SystemPauseAt(bool head, bool neighbour) {
  Silence();
  TrickReset();
  HeadOrTailSeek(head);
  WriteFlags(head ? FlagRow::HeadPause : FlagRow::TailPause, neighbour);
}

bool CPlayGraph::MoveTo(bool next) {
  Teardown();
  index_ += next ? 1 : -1;
  if (SUCCEEDED(BuildGraph())) return true;
  StopAndForget();
  return false;
}

// ---- border timers ----

void CPlayGraph::OnBorderTimer(PlayTimerRole role) {
  switch (role) {
    case kTimerHeadResume:
    case kTimerPreviousResume: return OnResume(role);
    case kTimerRewindHead: return OnRewindHead();
    case kTimerTail: return OnTail();
    default: return;
  }
}

void CPlayGraph::OnResume(PlayTimerRole role) {
  KillTimer(role);
  if (!graph_) return;
  while (!stack_.empty() && stack_.back() == PS_SystemPause) stack_.pop_back();
  ReEnter(State());
  engine_.Notify(kNotifyPlayback);
}

void CPlayGraph::OnRewindHead() {
  KillTimer(kTimerRewindHead);
  if (!graph_) return;
  if (HasPrevious()) {
    // Rewinding goes on from the previous file's end.
    if (MoveTo(false)) {
      SystemPauseAt(false, HasNext());
      ArmTimer(kTimerPreviousResume, settings_.backwardBorderWait);
    }
  } else {
    // The head of the first file: play from there once the head pause is over.
    WriteFlags(FlagRow::Play);
    ArmTimer(kTimerHeadResume, settings_.forwardBorderWait);
  }
  engine_.Notify(kNotifyPlayback);
}

void CPlayGraph::OnTail() {
  KillTimer(kTimerTail);
  if (!graph_) return;
  if (HasNext())
    MoveAndHoldHead(true);
  else
    StopAndForget();  // the end of the last file: position 0 is stored
  engine_.Notify(kNotifyPlayback);
}

bool CPlayGraph::MoveAndHoldHead(bool next) {
  if (!MoveTo(next)) return false;
  SystemPauseAt(true, HasPrevious());
  ArmTimer(kTimerHeadResume, settings_.forwardBorderWait);
  return true;
}

void CPlayGraph::HoldTail() {
  const bool next = HasNext();
  SystemPauseAt(false, next);
  ArmTimer(kTimerTail, next ? settings_.backwardBorderWait : settings_.backwardBorderLiveWait);
}

void CPlayGraph::FirePendingBorderTimer() {
  for (PlayTimerRole role : {kTimerHeadResume, kTimerRewindHead, kTimerTail, kTimerPreviousResume}) {
    if (!timers_[role].id) continue;
    KillTimer(role);
    return OnBorderTimer(role);
  }
}

// ---- operations ----

int CPlayGraph::TrickOperation(void (CPlayGraph::*enter)()) {
  if (!graph_) return kPlayNothing;
  (this->*enter)();
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::FF() { return TrickOperation(&CPlayGraph::EnterFF); }

int CPlayGraph::REW() { return TrickOperation(&CPlayGraph::EnterREW); }

int CPlayGraph::FastPlay() { return TrickOperation(&CPlayGraph::EnterFastPlay); }

bool CPlayGraph::PausedSkip(LONGLONG ms, bool forward) {
  Silence();
  TrickReset();
  SetGraphState(graph_, kPaused);
  bool border = false;
  RelativeSkip(ms * 10000, forward, &border);
  return border;
}

int CPlayGraph::Skip() {
  if (!graph_) return kPlayNothing;
  if (!PausedSkip(static_cast<LONGLONG>(settings_.skipOnce), true))
    ReEnter(State());
  else
    HoldTail();
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::SkipBack() {
  if (!graph_) return kPlayNothing;
  PausedSkip(static_cast<LONGLONG>(settings_.skipOnceBack), false);
  ReEnter(State());
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::Top() {
  if (!graph_) return kPlayNothing;
  if (NearBorder(settings_.passThroughInterval, true) && HasPrevious()) {
    Silence();
    const bool moved = MoveAndHoldHead(false);
    engine_.Notify(kNotifyPlayback);
    return moved ? kPlayDone : kPlayMoveFailed;
  }
  Silence();
  TrickReset();
  HeadOrTailSeek(true);
  WriteFlags(FlagRow::HeadPause, HasPrevious());
  ArmTimer(kTimerHeadResume, settings_.forwardBorderWait);
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::Tail() {
  if (!graph_) return kPlayNothing;
  const DWORD pass = settings_.passThroughInterval;
  if ((NearBorder(pass, true) || NearBorder(pass, false)) && HasNext()) {
    Silence();
    const bool moved = MoveAndHoldHead(true);
    engine_.Notify(kNotifyPlayback);
    return moved ? kPlayDone : kPlayMoveFailed;
  }
  Silence();
  HoldTail();
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

}  // namespace pelsetup2
