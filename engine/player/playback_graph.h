// The player's DirectShow objects and what it does with them: the renderer operations that
// the player, the recorder and the capture devices share (making the video renderer of a
// render mode and finding it again in a graph by its name), the seek control that works in
// media time and knows the two boundaries of a file, the holder of the playback graph, and
// the building and teardown of the graph for one file of the play list.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

#include <functional>
#include <string>

class CVideoDisplay;

// Names under which the renderers are added to a graph.
inline constexpr const char16_t* kSuiteRendererName = u"VELMORA Video Renderer";
inline constexpr const char16_t* kSystemRendererName = u"Video Renderer";

// The suite's renderer when useVelmora, else the Video Mixing Renderer 9 when useVmr9
// (aspect-ratio mode none), else the system's Video Renderer; referenced, or null.
IBaseFilter* CreateVideoRenderer(bool useVelmora, bool useVmr9);
// The filter named "VELMORA Video Renderer" (isVelmora) or "Video Renderer"; referenced, or null.
IBaseFilter* FindRenderer(IFilterGraph* graph, bool isVelmora);
// Through the object's IVideoWindow: position (0, 0, width, height); nothing without the
// object or with a size value of 0.
void SetVideoWindowPosition(IUnknown* filterOrGraph, LONG width, LONG height);
// Binds the graph's video window to the owner window (child style, the owner's client
// area, message drain) and posts the graph's events to it as WM_APP+2.
void AttachVideoWindow(IGraphBuilder* graph, HWND owner);

// Silence on the graph's IBasicAudio.
inline constexpr LONG kVolumeSilence = -10000;
// "No volume kept" for the muter.
inline constexpr LONG kVolumeNone = -10001;

// The pieces of the player's clock: its tick and its restartable callbacks. The viewer's
// are window timers on the user-interface thread; tests drive a fake clock.
class IPlayClock {
 public:
  virtual ~IPlayClock() = default;
  virtual DWORD TickCount() = 0;
  // A periodic timer calling fn every periodMs; 0 when it cannot be started.
  virtual UINT_PTR StartTimer(DWORD periodMs, std::function<void()> fn) = 0;
  virtual void StopTimer(UINT_PTR id) = 0;
  // Blocks the calling thread (mute wait, start delay, frame-step polling).
  virtual void Sleep(DWORD ms) = 0;
};

// The clock of the viewer: Qt timers on the calling thread's event loop.
IPlayClock& SystemPlayClock();

// Silences the sound while trick play jumps, and restores it a moment after playback goes on.
class TrickMuter {
 public:
  void SetClock(IPlayClock* clock) { m_clock = clock; }
  void SetWaits(DWORD muteWaitMs, DWORD unmuteDelayMs) {
    m_muteWait = muteWaitMs;
    m_unmuteDelay = unmuteDelayMs;
  }
  // Sets -10000 unless the graph is silent already, then waits the mute wait.
  void Silence(IGraphBuilder* graph);
  // Keeps volume (unless kVolumeNone) and sets the kept volume after the unmute delay.
  void RestoreLater(IGraphBuilder* graph, LONG volume);
  // The kept volume, applied at once to the graph when there is one.
  void SetVolume(IGraphBuilder* graph, LONG volume);
  void KillTimer();
  LONG KeptVolume() const { return m_volume; }

 private:
  IPlayClock* m_clock = nullptr;
  DWORD m_startTick = 0;
  UINT_PTR m_timer = 0;
  CComPtr<IGraphBuilder> m_graph;
  DWORD m_muteWait = 50;
  DWORD m_unmuteDelay = 50;
  LONG m_volume = kVolumeNone;
};

// Seeks on a graph in media time (100 ns units).
class SeekControl {
 public:
  void Reset() { m_mode = 0; }
  HRESULT SeekTo(IGraphBuilder* graph, REFERENCE_TIME position);
  // Head: 0; end: the duration less 0.5 s. The target becomes the boundary position.
  HRESULT SeekToBoundary(IGraphBuilder* graph, bool toHead);
  // Moves by delta (forward or back), clamped to [0, duration]; *hitBoundary when clamped.
  HRESULT SkipRelative(IGraphBuilder* graph, REFERENCE_TIME delta, bool forward, bool* hitBoundary,
                       REFERENCE_TIME* newPosition);
  // Whether the picture on screen lies within marginMs of the head (or of the end).
  HRESULT IsNearBoundary(IGraphBuilder* graph, DWORD marginMs, bool towardHead, bool* near);
  HRESULT ReadCurrentPosition(IGraphBuilder* graph);
  HRESULT RepaintSeek(IGraphBuilder* graph);
  HRESULT GetDuration(IGraphBuilder* graph, REFERENCE_TIME* duration);
  HRESULT GetCurrentPosition(IGraphBuilder* graph, REFERENCE_TIME* position);
  REFERENCE_TIME BoundaryPosition() const { return m_boundary; }

 private:
  BYTE m_mode = 0;
  REFERENCE_TIME m_boundary = 0;
};

// The graph's IMediaSeeking in media time (E_NOINTERFACE without one, E_FAIL when the
// format cannot be set); with preferRenderer, the suite renderer's own seeking when the
// graph holds one (its position is that of the picture on screen). Referenced.
HRESULT FindSeeking(IUnknown* graph, bool preferRenderer, IMediaSeeking** seeking);

// The holder of the player's graph.
class PlaybackGraph {
 public:
  HRESULT EnsureGraph();
  void StopGraph();
  void PauseGraph();
  void RunGraph();
  void Release();
  // 100 s when the duration cannot be read.
  void GetDuration(REFERENCE_TIME* duration);
  void GetPosition(REFERENCE_TIME* position);
  void SetPosition(const REFERENCE_TIME* position);
  void SetFilePosition(ULONG pos, ULONG total);
  void GetFilePosition(ULONG* pos, ULONG total);
  // Changing the rate of a running graph restarts it at the picture on screen.
  static HRESULT SetRate(IGraphBuilder* graph, double rate);
  // The graph's state, or -1 when it cannot be read.
  OAFilterState State();
  bool HasGraph() const { return graph != nullptr; }

  CComPtr<ICaptureGraphBuilder2> builder;
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> source;
  SeekControl seek;
  REFERENCE_TIME storedPosition = 0;
  TrickMuter muter;
};

// What a file holds, from its first bytes.
enum FileKind : int { FK_Mpeg1System = 0, FK_Mpeg2Program = 1, FK_Other = 2, FK_Unreadable = 3 };
int GetFileKind(const std::string& path);
// Not an ".asf", ".wma", ".wmv", ".avi" or ".divx" file (any case).
bool IsFastPlayPossible(const std::string& path);

// Class identifiers of the playback graph's filters.
inline constexpr CLSID CLSID_PlaybackFileSource = pel::MakeGuid("{9E7192EE-3C47-42D7-8B95-6740016EF16F}");
inline constexpr CLSID CLSID_PlaybackSplitter = pel::MakeGuid("{9C2DF09B-A7B2-4489-82E9-8B02C3A26001}");
inline constexpr CLSID CLSID_PlaybackVideoDecoder = pel::MakeGuid("{E59B1DB2-F45C-4699-A792-24E46AAD2C94}");
inline constexpr CLSID CLSID_PlaybackAudioConverter = pel::MakeGuid("{17EB30DB-F7D4-478A-AD34-5CD94F3CB85C}");
inline constexpr CLSID CLSID_PlaybackAudioDecoder = pel::MakeGuid("{4A2286E0-7BEF-11CE-9BD9-0000E202599C}");
inline constexpr CLSID CLSID_PlaybackAudioFilter = pel::MakeGuid("{0AB34D4A-3F76-458F-AF0B-F8B62CDA9C59}");

struct BuildOptions {
  bool useVelmora = true;   // the view mode is 1
  DWORD startDelayMs = 0;   // sleep after the graph is paused
  IPlayClock* clock = nullptr;
};
// Builds the graph for the file into the holder and leaves it paused at the stored
// position; every failure from the graph objects on tears the graph down first.
HRESULT BuildGraph(PlaybackGraph& holder, CVideoDisplay* display, const std::string& path,
                   const BuildOptions& options);
// Stops the graph, drops it from the display, removes its filters and releases the holder.
void TearDownGraph(PlaybackGraph& holder, CVideoDisplay* display);
