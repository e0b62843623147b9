// The viewer's player of recorded contents: a play list of recorded files (one recording
// may be several files), the playback graph of the current file, trick play (pause, fast
// play, fast forward and rewind in levels, single jumps, head and end, frame step, the
// pauses at the borders between files) and the viewing state of each content in the
// database (playing bit, tuner, last viewing date, play count, stop position). It also
// plays a recording while the recorder still writes it. One per viewer process; everything
// runs on the user-interface thread.
#pragma once

#include "engine/player/playback_graph.h"
#include "interface/app_controller.h"
#include "interface/play_graph.h"

#include <deque>
#include <string>
#include <vector>

class CVideoDisplay;
class CSettings;
class IPlaybackCallback;

// The sound-source interface the audio control drives; playback is sound source 1.
class IAudioLevel {
 public:
  virtual ~IAudioLevel() = default;
  // The current volume in hundredths of a decibel.
  virtual LONG GetVolumeDecibel() = 0;
  virtual MUTE_STATE GetMuteState() = 0;
};

class ITrickPlay {
 public:
  virtual ~ITrickPlay() = default;
  virtual bool IsPlayable() = 0;
  virtual void PlayFast() = 0;
  virtual void SkipForward(DWORD spanMs, DWORD skipMs) = 0;
  virtual void SkipBackward(DWORD spanMs, DWORD skipMs) = 0;
};

// What the player asks of the recorder.
class IPreviewState {
 public:
  virtual ~IPreviewState() = default;
  // Live TV is shown (so Pause without a graph starts a live pause).
  virtual bool IsPreviewAvailable() = 0;
  virtual void SetDeviceReleased(bool released) = 0;
};

struct PlayListEntry {
  DWORD content_id = 0;
  DWORD file_index = 0;
  std::string title;
  std::string path;
};

class PlayList {
 public:
  bool HasEntries() const { return !m_entries.empty(); }
  bool HasNext() const { return m_index + 1 < static_cast<long>(m_entries.size()); }
  bool HasPrev() const { return m_index > 0; }
  bool Next();
  bool Prev();
  const PlayListEntry& Current() const { return m_entries[static_cast<size_t>(m_index)]; }
  void Assign(std::vector<PlayListEntry> entries, long startIndex);
  void Clear();
  long Index() const { return m_index; }
  const std::vector<PlayListEntry>& Entries() const { return m_entries; }

 private:
  std::vector<PlayListEntry> m_entries;
  long m_index = -1;
};

struct Stepper {
  int level = 0;
  int maximum = 4;
  DWORD baseSpan = 250;
  DWORD baseSkip = 500;
};

class CPlayGraph : public IPlayGraph, public ITrickPlay {
 public:
  // The timers of trick play.
  enum Timer : int { T_SkipForward, T_SkipBackward, T_Resume, T_HeadBorder, T_EndBorder, T_ResumeAfterPrev, T_Count };

  CPlayGraph(IAppController* controller, IPlaybackCallback* callback, CVideoDisplay* display, IPreviewState* recorder,
             const CSettings& settings, IPlayClock& clock);
  ~CPlayGraph() override;

  // IPlayGraph
  void OpenFiles(const std::vector<std::string>& paths) override;
  HRESULT OpenContents(const std::vector<DWORD>& contentIds, bool fromHead) override;
  HRESULT OpenContent(DWORD contentId, bool fromHead) override;
  void Start(long mode) override;
  void Stop(bool clearStates) override;
  HRESULT Pause(bool noLivePause) override;
  void Step() override;
  void FFBase() override;
  void REWBase() override;
  void FastPlay() override;
  void Skip() override;
  void SkipBack() override;
  void Top() override;
  void Tail() override;
  void GetDuration(REFERENCE_TIME* duration) override;
  void SetFilePosition(ULONG pos, ULONG total) override;
  void SetPosition(const REFERENCE_TIME* position) override;
  void GetFilePosition(ULONG* pos, ULONG total) override;
  void GetPosition(REFERENCE_TIME* position) override;
  DWORD* EnableFlags() override;
  PlayGraphState State() override;
  DWORD GetCurrentEntry() override;
  std::string GetTitle() override;
  std::string GetFilePath() override;
  void FF() override;
  void REW() override;
  void SetVideoWindow(const RECT*) override {}
  void HandleGraphEvent(WPARAM wParam, LPARAM graph) override;
  int GetFFLevel() override { return m_ff.level - 1; }
  int GetREWLevel() override { return m_rew.level - 1; }
  int GetFFMax() override { return m_ff.maximum; }
  int GetREWMax() override { return m_rew.maximum; }
  void HideVideo() override;
  IFilterGraph* GetFilterGraph() override { return m_graph.graph.Get(); }

  // The sound of playback. The audio control reaches it through the program's player, which
  // is the sound source (IVolumeTarget) and hands these calls on.
  void SetVolume(long hundredthsOfDb);
  bool IsAnalogAudioOutput() { return false; }
  void SetAudioParam(IAudioLevel* audioControl) { m_audio = audioControl; }

  // ITrickPlay
  bool IsPlayable() override;
  void PlayFast() override;
  void SkipForward(DWORD spanMs, DWORD skipMs) override;
  void SkipBackward(DWORD spanMs, DWORD skipMs) override;

  void Initialize();
  void LoadTrickPlaySettings();
  void EnablePlayback(bool clearPause);
  bool HasGraph() const { return m_graph.HasGraph(); }
  void Close();
  void OnGraphEvent(WPARAM wParam, LPARAM graph);
  HRESULT OpenNeighbourFile(bool next);
  void EndPlayback(bool clearStates);
  // The controller sets it while it prepares a live pause: EnableFlags then answers zero.
  void SetLiveFlagSelector(BYTE selector) { m_selector = selector; }

  // What tests and tools look at.
  bool TimerRunning(Timer t) const { return m_timers[t].id != 0; }
  const std::deque<PlayGraphState>& StateStack() const { return m_states; }
  PlaybackGraph& Graph() { return m_graph; }
  const PlayList& List() const { return m_list; }
  double FastPlayRate() const { return m_fastPlayRate; }
  DWORD SkipOnceMs() const { return m_skipOnce; }
  static CPlayGraph* Instance();

 private:
  struct TimerSlot {
    DWORD startTick = 0;
    UINT_PTR id = 0;
  };
  bool StartTimer(Timer t, DWORD periodMs);
  void KillTimer(Timer t);
  void KillAllTimers();
  void OnTimer(Timer t);

  // The enable-flag rows.
  void SetIdleFlags();
  void SetRunningFlags();
  void SetStateFlags(PlayGraphState state, bool atEnd = false);
  bool FastPlayPossible();

  // Building blocks of trick play.
  void Silence();
  void RestoreLater(LONG volume);
  void RestoreUnlessMuted();
  void CalmGraph();
  void BorderPauseAtEnd(bool nextFollows);
  void BorderPauseAtHead(bool prevExists);
  void ResumeFromSystemPause(DWORD messageWithoutGraph);
  void ApplyState(PlayGraphState state);
  void Play();
  void ForwardTick();
  void BackwardTick();
  void EndBorderFired();
  void HeadBorderFired();
  void StartEndBorderTimer(DWORD failMessage);
  void FrameStep();
  bool Paused();
  bool NearBoundary(bool towardHead, DWORD message);
  void PushState(PlayGraphState state) { m_states.push_back(state); }
  void ReplaceStates(PlayGraphState state);
  void PopStates(PlayGraphState a, PlayGraphState b);
  PlayGraphState Top_() const { return m_states.empty() ? PS_Unknown : m_states.back(); }
  void Notify(int event);
  void DrainEvents(LPARAM graph, bool fromOwner);
  bool UseVelmora() const;
  std::int32_t DeviceNumber() const;
  void LivePauseFired();

  PlaybackGraph m_graph;
  Stepper m_ff, m_rew;
  TimerSlot m_timers[T_Count];
  DWORD m_skipPeriod = 250, m_skipStep = 500, m_skipOnce = 15000, m_skipBackOnce = 7000;
  double m_fastPlayRate = 1.5;
  DWORD m_forwardBorderWait = 1000, m_backwardBorderWait = 1000, m_backwardBorderLiveWait = 1000;
  DWORD m_margin = 2500, m_startDelay = 0;
  IAppController* m_controller;
  IPlaybackCallback* m_callback;
  PlayList m_list;
  std::deque<PlayGraphState> m_states;
  DWORD m_flags = 0, m_zeroFlags = 0;
  BYTE m_selector = 0;
  UINT_PTR m_livePauseTimer = 0;
  IAudioLevel* m_audio = nullptr;
  CVideoDisplay* m_display;
  bool m_embedded = true;
  IPreviewState* m_recorder;
  const CSettings& m_settings;
  IPlayClock& m_clock;
};
