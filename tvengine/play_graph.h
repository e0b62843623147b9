// The play graph: plays the files of a play list one at a time in a filter graph whose
// picture goes through the suite's renderer. It keeps a stack of playback states, the
// enable flags of the caller's buttons, the resume position of every recording in its
// information file, the audio level of playback (silenced around seeks), and the live
// pause, which hands the picture over from the live TV graph to a recording of the same
// channel. Trick play (fast forward, rewind, fast play, skips, head and tail jumps, the
// pauses the engine makes by itself at a file's head or tail and the moves between files)
// lives in play_trick.cpp.
//
// Everything runs on the thread that owns the object; the timers are thread timers of
// that thread, reached through one process-wide pointer (one play graph per process).
//
// Results: 0 done, 1 the move to another file failed, 5 no graph or nothing to play,
// 6 a DirectShow step failed.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/loop/message_queue.h"
#include "tvengine/app_engine.h"
#include "tvengine/engine_links.h"
#include "tvengine/video_file_store.h"

#include <array>
#include <string>
#include <vector>

namespace pelsetup2 {

inline constexpr int kPlayDone = 0, kPlayMoveFailed = 1, kPlayNothing = 5, kPlayStepFailed = 6;

// What the duration reads as when it cannot be read.
inline constexpr LONGLONG kUnknownDuration = 1000000000;

// The trick-play settings (HKLM ...\Setting, REG_DWORD values only), milliseconds unless said.
struct PlaySettings {
  DWORD fastForwardSpan = 500;
  DWORD fastForwardSkip = 5000;
  DWORD skipOnce = 30000;
  DWORD skipOnceBack = 7000;
  DWORD fastPlayRateMilli = 1500;  // thousandths
  DWORD forwardBorderWait = 1500;
  DWORD backwardBorderWait = 2000;
  DWORD backwardBorderLiveWait = 10000;
  DWORD passThroughInterval = 2500;
  DWORD waitAfterMuteOn = 50;
  DWORD delayMuteOff = 50;
  double fastPlayRate = 1.5;
};

// Where the play graph's picture goes: the video display of the application engine in
// the product. Render connects the source's video (the given pin of an MPEG source, else
// the source's streams) to the renderer; Detach takes the graph out of the display before
// it is dismantled; DropPicture forgets the playback picture when playback ends.
class IPlayVideoOutput {
 public:
  virtual ~IPlayVideoOutput() = default;
  virtual HRESULT Render(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* source,
                         IPin* videoPin) = 0;
  virtual void Detach(IGraphBuilder* graph) = 0;
  virtual void DropPicture() = 0;
};

// The clock and timers of the play graph. The product's are GetTickCount, the thread
// timers of the calling thread and Sleep; tests drive a clock of their own.
class IPlayClock {
 public:
  virtual ~IPlayClock() = default;
  virtual DWORD TickCount() = 0;
  // A thread timer calling proc every elapseMs; 0 when it cannot be set.
  virtual UINT_PTR SetTimer(UINT elapseMs, TIMERPROC proc) = 0;
  virtual void KillTimer(UINT_PTR id) = 0;
  virtual void Sleep(DWORD ms) = 0;
};
IPlayClock& ThreadTimerClock();

// One timer: the tick it was armed at and its id, both 0 when idle.
struct PlayTimer {
  DWORD startTick = 0;
  UINT_PTR id = 0;
};

// The six trick-play timers.
enum PlayTimerRole : int {
  kTimerFFTick = 0,
  kTimerRewTick = 1,
  kTimerHeadResume = 2,
  kTimerRewindHead = 3,
  kTimerTail = 4,
  kTimerPreviousResume = 5,
  kTimerCount = 6
};

// The audio level of playback, silenced while a seek settles.
class CPlayVolumeGuard {
 public:
  static constexpr LONG kSilence = -10000;
  // trunc(10000 x (v / 10000)^0.1) - 10000 within -10000..0.
  static LONG LevelOf(DWORD volume);

  void SetVolume(DWORD volume, IGraphBuilder* graph);
  void MuteOn(IGraphBuilder* graph, IPlayClock& clock, DWORD wait);
  void MuteOff();
  void SilenceForSeek(IGraphBuilder* graph, IPlayClock& clock, DWORD wait);
  void RestoreAfterSeek(IPlayClock& clock, DWORD delay, TIMERPROC proc);
  // The restore timer fired.
  void OnRestoreTimer(IPlayClock& clock);
  void StopTimer(IPlayClock& clock);
  void Detach() { attached_.Release(); }

  LONG Level() const { return level_; }
  bool Busy() const { return busy_; }
  bool Muted() const { return muted_; }
  IGraphBuilder* Attached() const { return attached_; }
  UINT_PTR TimerId() const { return timer_.id; }

 private:
  LONG level_ = kSilence;
  CComPtr<IGraphBuilder> attached_;
  PlayTimer timer_;
  bool busy_ = false;
  bool muted_ = false;
};

class CPlayGraph final : public IPlayGraphEngine, public IPlayGraphLink {
 public:
  // clock: null for the thread timers of the owning thread.
  explicit CPlayGraph(CAppEngine& engine, IPlayClock* clock = nullptr);
  ~CPlayGraph() override;
  CPlayGraph(const CPlayGraph&) = delete;
  CPlayGraph& operator=(const CPlayGraph&) = delete;

  // Null: the play graph renders into a "VELMORA Video Renderer2" of its own, bound to
  // the window given by SetOwnerWindow.
  void SetVideoOutput(IPlayVideoOutput* output) { output_ = output; }
  void SetOwnerWindow(HWND window) { owner_ = window; }

  // The operations behind IPlayGraph2.
  int SetPlayList(const std::vector<std::string>& paths);
  int Start();
  int Stop();
  int Pause();
  int Step();
  int FF();
  int REW();
  int FastPlay();
  int Skip();
  int SkipBack();
  int Top();
  int Tail();
  int GetDuration(LONGLONG* duration);
  int SetFilePosition(ULONG pos, ULONG total);
  // E_INVALIDARG for a position before the head or past the end of the file played.
  int SetPosition(LONGLONG position);
  // A stored position that is no position of the file (past its end, beyond 64 bits)
  // starts at the head.
  int RestoreLastPosition();
  int GetFilePosition(ULONG* pos, ULONG total);
  int GetPosition(LONGLONG* position);
  DWORD EnableFlags() const { return livePausePending_ ? disabledFlags_ : enableFlags_; }
  PlayGraphState State() const { return stack_.empty() ? PS_Unknown : stack_.back(); }
  // The current file's recording information; 1 when its information file is missing.
  int ReadRecordingInfo(VideoFileEntry& entry) const;

  // IPlayGraphEngine.
  void MuteOn() override;
  void MuteOff() override;
  void SetVolume(DWORD volume) override;
  void LoadSettings(bool withRecentFile) override;
  void Close() override;
  // IPlayGraphLink.
  bool HasGraph() const override { return graph_ != nullptr; }
  void RefreshStoppedFlags(bool clearPause) override;
  void SetSinglePlayList(const std::string& pathBase) override;

  // What the object holds, for its owners and tests.
  IGraphBuilder* Graph() const { return graph_; }
  const PlaySettings& Settings() const { return settings_; }
  const std::vector<std::string>& PlayList() const { return list_; }
  int CurrentIndex() const { return index_; }
  const std::vector<PlayGraphState>& Stack() const { return stack_; }
  bool TimerArmed(PlayTimerRole role) const { return timers_[role].id != 0; }
  bool LivePausePending() const { return livePausePending_; }
  bool FrameSeeking() const { return frameSeeking_; }
  LONGLONG PendingPosition() const { return pending_; }
  const CPlayVolumeGuard& Volume() const { return volume_; }
  // The file the current entry plays: the entry itself when it exists, else the video of
  // that recording's path base (its "ext" first); the entry when neither is found.
  std::string CurrentFile() const;
  // The current file's information file: its path with the extension replaced by ".INI".
  std::string CurrentInfoPath() const;

  // The thread timers' callback.
  static void TimerProc(HWND, UINT, UINT_PTR id, DWORD);

 private:
  // Which row of the flag table a state change writes.
  enum class FlagRow { Stopped, Play, Pause, HeadPause, TailPause, FastPlay, FF, REW, AfterSeek };

  // Graph (play_graph.cpp).
  HRESULT BuildGraph();
  HRESULT InsertAudioFilter();
  void Teardown();
  void StopAndForget();
  void StorePosition(LONGLONG position);
  void WriteFlags(FlagRow row, bool neighbour = true);
  void StoppedFlags() { WriteFlags(FlagRow::Stopped); }
  bool TVPreviewing() const;
  bool IsWindowsMedia() const;
  void OnTimer(UINT_PTR id);
  void OnLivePauseTimer();
  OAFilterState GraphState() const;

  // Trick play (play_trick.cpp).
  void TrickReset(bool pauseGraph = true);
  HRESULT EnterPlay();
  void EnterPause();
  void ResumeFromPause();
  void EnterFastPlay();
  void EnterFF();
  void EnterREW();
  void ReEnter(PlayGraphState state);
  void FFTick();
  void REWTick();
  void OnBorderTimer(PlayTimerRole role);
  void OnResume(PlayTimerRole role);
  void OnRewindHead();
  void OnTail();
  void FirePendingBorderTimer();
  void SystemPauseAt(bool head, bool neighbour);
  // Tears the graph down and builds the neighbouring file's; false when the build failed
  // (playback then has stopped).
  bool MoveTo(bool next);
  // Moves to the neighbouring file and holds its head (the system pause, then the head
  // timer of the forward border wait); false when the move failed.
  bool MoveAndHoldHead(bool next);
  // Holds the file's tail: the system pause, then the tail timer (the live wait when no
  // file follows).
  void HoldTail();
  // Silenced, the trick play reset and the graph paused, a skip of ms; true when the skip
  // met the file's border.
  bool PausedSkip(LONGLONG ms, bool forward);
  // An operation that enters a trick mode: nothing without a graph, else the mode entered
  // and the listeners told.
  int TrickOperation(void (CPlayGraph::*enter)());
  void ArmTimer(PlayTimerRole role, DWORD ms);
  void KillTimer(PlayTimerRole role);
  void Silence();
  void RestoreSoon();
  bool HasNext() const { return index_ + 1 < static_cast<int>(list_.size()); }
  bool HasPrevious() const { return !list_.empty() && index_ != 0; }

  // Seeking primitives.
  HRESULT Seeking(IMediaSeeking** seeking) const;
  HRESULT ReadDuration(LONGLONG* duration) const;
  HRESULT ReadPosition(LONGLONG* position) const;
  HRESULT SeekAbsolute(LONGLONG position) const;
  HRESULT RelativeSkip(LONGLONG delta, bool forward, bool* border) const;
  bool NearBorder(DWORD ms, bool head) const;
  HRESULT HeadOrTailSeek(bool head) const;
  HRESULT SetRate(double rate) const;
  void ProbeFrameSeeking();

  CAppEngine& engine_;
  IPlayClock& clock_;
  std::array<PlayTimer, kTimerCount> timers_{};
  CComPtr<ICaptureGraphBuilder2> builder_;
  CComPtr<IGraphBuilder> graph_;
  CComPtr<IBaseFilter> source_;
  PlaySettings settings_;
  std::vector<std::string> list_;
  int index_ = -1;
  CPlayVolumeGuard volume_;
  std::vector<PlayGraphState> stack_;
  DWORD disabledFlags_ = 0;
  DWORD enableFlags_ = 0;
  bool livePausePending_ = false;
  // The information file of the file the graph was built for (the play list may move on
  // while it plays).
  std::string playingInfo_;
  // The recording playing was started by a live pause: it ends with its playback.
  bool livePauseRecording_ = false;
  LONGLONG pending_ = 0;
  UINT_PTR livePauseTimer_ = 0;
  bool frameSeeking_ = false;
  IPlayVideoOutput* output_ = nullptr;
  HWND owner_ = nullptr;
};

}  // namespace pelsetup2
