#include "engine/player/playback_graph.h"

#include "engine/graph/graph_helpers.h"
#include "engine/player/video_display.h"
#include "foundation/log/log.h"
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/messages.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

PEL_TRACE_CHANNEL(player);

namespace {

constexpr DWORD kCatGraph = 0x80000000;
constexpr DWORD kCatState = 0x20000000;

constexpr CLSID kSuiteRenderer = pel::MakeGuid("{799DB224-C347-4854-9FC5-5EB1BB4EE3B5}");
constexpr CLSID kVmr9 = pel::MakeGuid("{51B4ABF3-748F-4E3B-A276-C828330E926A}");
constexpr CLSID kSystemRenderer = pel::MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");
constexpr IID kIidAspectRatioControl9 = pel::MakeGuid("{00D96C29-BBDE-4EFC-9901-BB5036392146}");
// The suite renderer's control interface: a filter that answers it and IMediaSeeking is
// the renderer whose position is that of the picture on screen.
constexpr IID kIidRendererControl = pel::MakeGuid("{B9BEC1A6-D343-40B5-8130-2C3B260F2FFE}");

// IVMRAspectRatioControl9: get and set of the aspect-ratio mode.
struct IVMRAspectRatioControl9 : IUnknown {
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
};
constexpr DWORD kVmr9ARModeNone = 0;

template <typename T>
CComPtr<T> Query(IUnknown* u) {
  CComPtr<T> p;
  if (u) u->QueryInterface(T::kIid, reinterpret_cast<void**>(&p));
  return p;
}

std::u16string Wide(const std::string& s) {
  std::u16string w;
  if (!pel::Utf8ToUtf16(s, w)) w.clear();
  return w;
}

// The clock of the viewer: Qt timers of the calling thread.
class CQtPlayClock : public IPlayClock {
 public:
  DWORD TickCount() override { return static_cast<DWORD>(m_started.elapsed()); }
  UINT_PTR StartTimer(DWORD periodMs, std::function<void()> fn) override {
    auto* timer = new QTimer();
    timer->setInterval(static_cast<int>(periodMs));
    const UINT_PTR id = ++m_next;
    QObject::connect(timer, &QTimer::timeout, [fn = std::move(fn)] { fn(); });
    m_timers[id] = timer;
    timer->start();
    return id;
  }
  void StopTimer(UINT_PTR id) override {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
  }
  void Sleep(DWORD ms) override { QThread::msleep(ms); }

  CQtPlayClock() { m_started.start(); }

 private:
  QElapsedTimer m_started;
  UINT_PTR m_next = 0;
  std::map<UINT_PTR, QTimer*> m_timers;
};

}  // namespace

IPlayClock& SystemPlayClock() {
  static CQtPlayClock clock;
  return clock;
}

IBaseFilter* CreateVideoRenderer(bool useVelmora, bool useVmr9) {
  const CLSID& clsid = useVelmora ? kSuiteRenderer : useVmr9 ? kVmr9 : kSystemRenderer;
  IBaseFilter* filter = nullptr;
  const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IBaseFilter::kIid, reinterpret_cast<void**>(&filter));
  Utlo::Log::LogHResult(hr, 0x20000000, 10000264, "%d", useVelmora ? 1 : 0);
  if (FAILED(hr)) return nullptr;
  if (!useVelmora && useVmr9) {
    IVMRAspectRatioControl9* aspect = nullptr;
    if (SUCCEEDED(filter->QueryInterface(kIidAspectRatioControl9, reinterpret_cast<void**>(&aspect))) && aspect) {
      aspect->SetAspectRatioMode(kVmr9ARModeNone);
      aspect->Release();
    }
  }
  return filter;
}

IBaseFilter* FindRenderer(IFilterGraph* graph, bool isVelmora) {
  if (!graph) return nullptr;
  IBaseFilter* filter = nullptr;
  if (FAILED(graph->FindFilterByName(isVelmora ? kSuiteRendererName : kSystemRendererName, &filter))) return nullptr;
  return filter;
}

void SetVideoWindowPosition(IUnknown* filterOrGraph, LONG width, LONG height) {
  if (!filterOrGraph || width == 0 || height == 0) return;
  if (auto window = Query<IVideoWindow>(filterOrGraph)) window->SetWindowPosition(0, 0, width, height);
}

void AttachVideoWindow(IGraphBuilder* graph, HWND owner) {
  if (!graph) return;
  if (auto window = Query<IVideoWindow>(graph)) {
    window->put_Owner(reinterpret_cast<OAHWND>(owner));
    window->put_WindowStyle(static_cast<LONG>(WS_CHILD));
    if (auto* widget = reinterpret_cast<QWidget*>(owner))
      window->SetWindowPosition(0, 0, widget->width(), widget->height());
    window->SetWindowForeground(-1);
    window->put_MessageDrain(reinterpret_cast<OAHWND>(owner));
  }
  if (auto events = Query<IMediaEventEx>(graph))
    events->SetNotifyWindow(reinterpret_cast<OAHWND>(owner), static_cast<LONG>(WM_OWNERGRAPH_EVENT),
                            reinterpret_cast<LONG_PTR>(graph));
}

// ---- muter ----------------------------------------------------------------------------

void TrickMuter::Silence(IGraphBuilder* graph) {
  m_graph = graph;
  KillTimer();
  auto audio = Query<IBasicAudio>(graph);
  LONG volume = 0;
  if (!audio || FAILED(audio->get_Volume(&volume)) || volume == kVolumeSilence) return;
  audio->put_Volume(kVolumeSilence);
  if (m_clock && m_muteWait) m_clock->Sleep(m_muteWait);
}

void TrickMuter::RestoreLater(IGraphBuilder* graph, LONG volume) {
  m_graph = graph;
  if (volume != kVolumeNone) m_volume = volume;
  KillTimer();
  if (!m_clock) return;
  m_startTick = m_clock->TickCount();
  m_timer = m_clock->StartTimer(m_unmuteDelay, [this] {
    KillTimer();
    if (m_volume == kVolumeNone) return;
    if (auto audio = Query<IBasicAudio>(m_graph)) audio->put_Volume(m_volume);
  });
}

void TrickMuter::SetVolume(IGraphBuilder* graph, LONG volume) {
  m_volume = volume;
  if (auto audio = Query<IBasicAudio>(graph)) audio->put_Volume(volume);
}

void TrickMuter::KillTimer() {
  if (m_timer && m_clock) m_clock->StopTimer(m_timer);
  m_timer = 0;
}

// ---- seeking --------------------------------------------------------------------------

namespace {

HRESULT InMediaTime(IMediaSeeking* seeking) {
  GUID format{};
  if (SUCCEEDED(seeking->GetTimeFormat(&format)) && format == TIME_FORMAT_MEDIA_TIME) return S_OK;
  return SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)) ? S_OK : E_FAIL;
}

HRESULT GraphSeeking(IUnknown* graph, CComPtr<IMediaSeeking>& out) {
  out = Query<IMediaSeeking>(graph);
  if (!out) return E_NOINTERFACE;
  return InMediaTime(out);
}

// Where the file's media time begins: a program stream's time stamps start where the
// recording began (the splitter answers its first time stamp as the earliest position);
// other sources start at 0. The player counts positions and the duration from there, as
// the picture times of the other containers do.
REFERENCE_TIME Earliest(IUnknown* graph) {
  CComPtr<IMediaSeeking> seeking;
  if (FAILED(GraphSeeking(graph, seeking))) return 0;
  LONGLONG earliest = 0, latest = 0;
  if (FAILED(seeking->GetAvailable(&earliest, &latest)) || earliest < 0) return 0;
  return earliest;
}

HRESULT ReadPosition(IUnknown* graph, REFERENCE_TIME* position) {
  CComPtr<IMediaSeeking> preferred;
  HRESULT hr = FindSeeking(graph, true, &preferred);
  if (SUCCEEDED(hr)) hr = preferred->GetCurrentPosition(position);
  if (FAILED(hr)) {
    CComPtr<IMediaSeeking> own;
    hr = GraphSeeking(graph, own);
    if (SUCCEEDED(hr)) hr = own->GetCurrentPosition(position);
  }
  if (SUCCEEDED(hr)) *position = std::max<REFERENCE_TIME>(0, *position - Earliest(graph));
  return hr;
}

HRESULT SeekAbsolute(IUnknown* graph, REFERENCE_TIME position) {
  CComPtr<IMediaSeeking> seeking;
  HRESULT hr = GraphSeeking(graph, seeking);
  // The head is the head whatever the first time stamp.
  if (SUCCEEDED(hr) && position > 0) position += Earliest(graph);
  if (SUCCEEDED(hr)) hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return hr;
}

}  // namespace

HRESULT FindSeeking(IUnknown* graph, bool preferRenderer, IMediaSeeking** seeking) {
  *seeking = nullptr;
  CComPtr<IMediaSeeking> found;
  if (preferRenderer) {
    CComPtr<IEnumFilters> filters;
    auto fg = Query<IFilterGraph>(graph);
    if (fg && SUCCEEDED(fg->EnumFilters(&filters)) && filters) {
      IBaseFilter* f = nullptr;
      while (filters->Next(1, &f, nullptr) == S_OK) {
        CComPtr<IUnknown> control;
        f->QueryInterface(kIidRendererControl, reinterpret_cast<void**>(&control));
        auto s = Query<IMediaSeeking>(f);
        if (control && s) found = s;
        f->Release();
      }
    }
  }
  if (!found) found = Query<IMediaSeeking>(graph);
  if (!found) return E_NOINTERFACE;
  const HRESULT hr = InMediaTime(found);
  if (FAILED(hr)) return hr;
  *seeking = found.Detach();
  return S_OK;
}

HRESULT SeekControl::SeekTo(IGraphBuilder* graph, REFERENCE_TIME position) {
  const HRESULT hr = SeekAbsolute(graph, position);
  Utlo::Log::LogHResult(hr, kCatGraph, 10000445, "%lld", static_cast<long long>(position));
  return hr;
}

HRESULT SeekControl::SeekToBoundary(IGraphBuilder* graph, bool toHead) {
  REFERENCE_TIME target = 0;
  HRESULT hr = S_OK;
  if (!toHead) {
    REFERENCE_TIME duration = 0;
    hr = GetDuration(graph, &duration);
    target = duration > 5000000 ? duration - 5000000 : 0;
  }
  if (SUCCEEDED(hr)) hr = SeekAbsolute(graph, target);
  if (SUCCEEDED(hr)) m_boundary = target;
  Utlo::Log::LogHResult(hr, kCatGraph, 10000447, "%d", toHead ? 1 : 0);
  return hr;
}

HRESULT SeekControl::SkipRelative(IGraphBuilder* graph, REFERENCE_TIME delta, bool forward, bool* hitBoundary,
                                  REFERENCE_TIME* newPosition) {
  *hitBoundary = false;
  REFERENCE_TIME current = 0;
  HRESULT hr = ReadPosition(graph, &current);
  if (FAILED(hr)) {
    Utlo::Log::LogHResult(hr, kCatGraph, 10000443, "position");
    return hr;
  }
  REFERENCE_TIME duration = 0;
  if (FAILED(GetDuration(graph, &duration))) duration = 0;
  REFERENCE_TIME target;
  if (forward) {
    target = current + delta;
    if (target > duration) {
      target = duration;
      *hitBoundary = true;
    }
  } else if (delta <= current) {
    target = current - delta;
  } else {
    target = 0;
    *hitBoundary = true;
  }
  hr = SeekAbsolute(graph, target);
  if (newPosition) *newPosition = target;
  Utlo::Log::LogHResult(hr, kCatGraph, 10000443, "%lld", static_cast<long long>(target));
  return hr;
}

HRESULT SeekControl::IsNearBoundary(IGraphBuilder* graph, DWORD marginMs, bool towardHead, bool* near) {
  *near = false;
  const REFERENCE_TIME margin = static_cast<REFERENCE_TIME>(marginMs) * 10000;
  REFERENCE_TIME position = 0;
  HRESULT hr = ReadPosition(graph, &position);
  if (SUCCEEDED(hr)) {
    if (towardHead) {
      *near = position <= margin;
    } else {
      REFERENCE_TIME duration = 0;
      hr = GetDuration(graph, &duration);
      if (SUCCEEDED(hr)) *near = position + margin > duration;
    }
  }
  Utlo::Log::LogHResult(hr, kCatGraph, 10000448, "%d", *near ? 1 : 0);
  return hr;
}

HRESULT SeekControl::ReadCurrentPosition(IGraphBuilder* graph) {
  REFERENCE_TIME position = 0;
  const HRESULT hr = ReadPosition(graph, &position);
  if (SUCCEEDED(hr)) m_boundary = position;
  Utlo::Log::LogHResult(hr, kCatGraph, 10000442, "%s", "");
  return hr;
}

HRESULT SeekControl::RepaintSeek(IGraphBuilder* graph) { return SeekAbsolute(graph, m_boundary); }

HRESULT SeekControl::GetDuration(IGraphBuilder* graph, REFERENCE_TIME* duration) {
  CComPtr<IMediaSeeking> seeking;
  HRESULT hr = GraphSeeking(graph, seeking);
  if (SUCCEEDED(hr)) hr = seeking->GetDuration(duration);
  if (SUCCEEDED(hr)) *duration = std::max<REFERENCE_TIME>(0, *duration - Earliest(graph));
  Utlo::Log::LogHResult(hr, kCatGraph, 10000449, "%s", "");
  return hr;
}

HRESULT SeekControl::GetCurrentPosition(IGraphBuilder* graph, REFERENCE_TIME* position) {
  const HRESULT hr = ReadPosition(graph, position);
  Utlo::Log::LogHResult(hr, kCatGraph, 10000451, "%s", "");
  return hr;
}

// ---- the holder -----------------------------------------------------------------------

HRESULT PlaybackGraph::EnsureGraph() {
  HRESULT hr = S_OK;
  if (!graph) {
    hr = graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
    // The filter graph manager is the platform's own object, made directly where no class
    // of that name is registered.
    if (hr == REGDB_E_CLASSNOTREG) hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
    Utlo::Log::LogHResult(hr, kCatGraph, 10000346, "FilterGraph");
  }
  bool fresh = false;
  if (SUCCEEDED(hr) && !builder) {
    hr = builder.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER);
    Utlo::Log::LogHResult(hr, kCatGraph, 10000347, "CaptureGraphBuilder2");
    fresh = true;
  }
  if (SUCCEEDED(hr)) {
    // A builder asked for its graph before it has one makes a graph of its own: a new
    // builder is given the player's graph at once.
    CComPtr<IGraphBuilder> current;
    if (!fresh) Utlo::Log::LogHResult(builder->GetFiltergraph(&current), kCatGraph, 10000348, "GetFiltergraph");
    if (current.Get() != graph.Get()) {
      hr = builder->SetFiltergraph(graph);
      Utlo::Log::LogHResult(hr, kCatGraph, 10000349, "SetFiltergraph");
    }
  }
  if (FAILED(hr)) {
    PEL_TRACE(player, "no graph objects [%08x]", static_cast<unsigned>(hr));
    builder.Release();
    graph.Release();
  }
  return hr;
}

OAFilterState PlaybackGraph::State() {
  OAFilterState state = -1;
  if (!graph || FAILED(GetGraphState(graph, &state))) return -1;
  return state;
}

namespace {
void MoveTo(IGraphBuilder* graph, OAFilterState target, DWORD message) {
  if (!graph) return;
  OAFilterState state = -1;
  if (SUCCEEDED(GetGraphState(graph, &state)) && state == target) return;
  Utlo::Log::LogHResult(SetGraphState(graph, target), kCatState, message, "%ld", static_cast<long>(target));
}
}  // namespace

void PlaybackGraph::StopGraph() { MoveTo(graph, 0, 10000343); }
void PlaybackGraph::PauseGraph() { MoveTo(graph, 1, 10000344); }
void PlaybackGraph::RunGraph() { MoveTo(graph, 2, 10000345); }

void PlaybackGraph::Release() {
  muter.KillTimer();
  seek.Reset();
  builder.Release();
  graph.Release();
  source.Release();
}

void PlaybackGraph::GetDuration(REFERENCE_TIME* duration) {
  const HRESULT hr = seek.GetDuration(graph, duration);
  Utlo::Log::LogHResult(hr, kCatState, 10000354, "%s", "");
  if (FAILED(hr)) *duration = 1000000000;
}

void PlaybackGraph::GetPosition(REFERENCE_TIME* position) {
  *position = 0;
  if (!graph) return;
  if (State() == 0) {
    *position = storedPosition;
    return;
  }
  HRESULT hr = seek.GetCurrentPosition(graph, position);
  Utlo::Log::LogHResult(hr, kCatState, 10000350, "%s", "");
  if (FAILED(hr)) {
    hr = seek.GetCurrentPosition(graph, position);
    Utlo::Log::LogHResult(hr, kCatState, 10000351, "%s", "");
  }
}

void PlaybackGraph::SetPosition(const REFERENCE_TIME* position) {
  // A position before the head or past the end goes to the head or the end.
  storedPosition = std::max<REFERENCE_TIME>(0, *position);
  REFERENCE_TIME duration = 0;
  if (graph) GetDuration(&duration);
  if (duration > 0 && storedPosition > duration) storedPosition = duration;
  if (!graph || State() == 0) return;
  Utlo::Log::LogHResult(seek.SeekTo(graph, storedPosition), kCatState, 10000450, "%s", "");
}

void PlaybackGraph::SetFilePosition(ULONG pos, ULONG total) {
  if (!graph) return;
  if (pos > total) pos = total;
  REFERENCE_TIME duration = 0;
  GetDuration(&duration);
  Utlo::Log::LogHResult(S_OK, kCatState, 10000353, "%s", "");
  const REFERENCE_TIME at = total ? static_cast<REFERENCE_TIME>(static_cast<double>(duration) * pos / total) : 0;
  SetPosition(&at);
}

void PlaybackGraph::GetFilePosition(ULONG* pos, ULONG total) {
  *pos = 0;
  if (!graph) return;
  REFERENCE_TIME duration = 0, position = 0;
  GetDuration(&duration);
  Utlo::Log::LogHResult(S_OK, kCatState, 10000352, "%s", "");
  GetPosition(&position);
  if (duration > 0) *pos = static_cast<ULONG>(static_cast<double>(position) / duration * total);
}

HRESULT PlaybackGraph::SetRate(IGraphBuilder* graph, double rate) {
  CComPtr<IMediaSeeking> seeking;
  HRESULT hr = GraphSeeking(graph, seeking);
  if (FAILED(hr)) return hr;
  OAFilterState state = -1;
  GetGraphState(graph, &state);
  if (state != 2) return seeking->SetRate(rate);
  REFERENCE_TIME position = 0;
  const bool read = SUCCEEDED(ReadPosition(graph, &position));
  SetGraphState(graph, 0);
  if (read) SeekAbsolute(graph, position);
  hr = seeking->SetRate(rate);
  SetGraphState(graph, 2);
  return hr;
}

// ---- file kinds and building ----------------------------------------------------------

int GetFileKind(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return FK_Unreadable;
  unsigned char head[5] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // A file shorter than the pack start code and the byte after it is no pack header.
  if (got < sizeof head) return FK_Other;
  if (head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0xBA) return FK_Other;
  return (head[4] & 0xC0) != 0 ? FK_Mpeg2Program : FK_Mpeg1System;
}

namespace {
bool HasExtension(const std::string& path, std::initializer_list<const char*> extensions) {
  const std::string ext = std::filesystem::path(path).extension().string();
  for (const char* e : extensions)
    if (pel::AsciiEqualNoCase(ext, e)) return true;
  return false;
}
}  // namespace

bool IsFastPlayPossible(const std::string& path) {
  return !HasExtension(path, {".asf", ".wma", ".wmv", ".avi", ".divx"});
}

namespace {

struct Step {
  const CLSID* clsid;
  const char16_t* name;
  DWORD createLog, addLog;
};

HRESULT AddByClass(IGraphBuilder* graph, const Step& s, IBaseFilter** out) {
  CComPtr<IBaseFilter> f;
  HRESULT hr = f.CoCreateInstance(*s.clsid, nullptr, CLSCTX_ALL);
  Utlo::Log::LogHResult(hr, kCatGraph, s.createLog, "%s", "");
  if (FAILED(hr)) {
    PEL_TRACE(player, "filter %u not made [%08x]", s.createLog, static_cast<unsigned>(hr));
    return hr;
  }
  hr = graph->AddFilter(f, s.name);
  Utlo::Log::LogHResult(hr, kCatGraph, s.addLog, "%s", "");
  if (FAILED(hr)) PEL_TRACE(player, "filter %u not added [%08x]", s.addLog, static_cast<unsigned>(hr));
  if (SUCCEEDED(hr) && out) *out = f.Detach();
  return hr;
}

// Puts the outside audio filter in front of the audio renderer. A graph without an audio
// renderer keeps as it is; a missing audio filter leaves the sound connected to the
// renderer directly.
HRESULT InsertAudioFilter(PlaybackGraph& holder) {
  CComPtr<IUnknown> stats;
  HRESULT hr = holder.builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, holder.source, IAMAudioRendererStats::kIid,
                                             reinterpret_cast<void**>(&stats));
  Utlo::Log::LogHResult(hr, kCatGraph, 10000298, "%s", "");
  if (FAILED(hr) || !stats) return S_OK;
  auto renderer = Query<IBaseFilter>(stats);
  IPin* in = renderer ? GetInPin(renderer, 0) : nullptr;
  if (!in) return S_OK;
  CComPtr<IPin> upstream;
  if (FAILED(in->ConnectedTo(&upstream)) || !upstream) return S_OK;
  CComPtr<IBaseFilter> filter;
  hr = filter.CoCreateInstance(CLSID_PlaybackAudioFilter, nullptr, CLSCTX_ALL);
  Utlo::Log::LogHResult(hr, kCatGraph, 10000299, "%s", "");
  if (FAILED(hr)) {
    PEL_TRACE(player, "no audio filter [%08x]: the sound stays on the renderer", static_cast<unsigned>(hr));
    return S_OK;
  }
  holder.graph->Disconnect(in);
  holder.graph->Disconnect(upstream);
  hr = holder.graph->AddFilter(filter, u"VELMORA Audio Filter");
  Utlo::Log::LogHResult(hr, kCatGraph, 10000300, "%s", "");
  IPin* filterIn = SUCCEEDED(hr) ? GetInPin(filter, 0) : nullptr;
  IPin* filterOut = SUCCEEDED(hr) ? GetOutPin(filter, 0) : nullptr;
  if (SUCCEEDED(hr)) hr = filterIn && filterOut ? holder.graph->ConnectDirect(upstream, filterIn, nullptr) : E_FAIL;
  Utlo::Log::LogHResult(hr, kCatGraph, 10000301, "%s", "");
  if (SUCCEEDED(hr)) {
    hr = holder.graph->ConnectDirect(filterOut, in, nullptr);
    Utlo::Log::LogHResult(hr, kCatGraph, 10000302, "%s", "");
  }
  return hr;
}

}  // namespace

HRESULT BuildGraph(PlaybackGraph& holder, CVideoDisplay* display, const std::string& path,
                   const BuildOptions& options) {
  if (path.empty()) {
    Utlo::Log::LogHResult(E_UNEXPECTED, kCatGraph, 10000272, "%s", "");
    return E_UNEXPECTED;
  }
  const int kind = GetFileKind(path);
  if (kind == FK_Unreadable) {
    Utlo::Log::LogHResult(VFW_E_INVALIDMEDIATYPE, kCatGraph, 10000273, "%s", path.c_str());
    return VFW_E_INVALIDMEDIATYPE;
  }
  const std::u16string wide = Wide(path);
  HRESULT hr = holder.EnsureGraph();
  if (SUCCEEDED(hr) && !display) hr = E_POINTER;
  if (SUCCEEDED(hr) && kind == FK_Mpeg2Program) {
    hr = AddByClass(holder.graph, {&CLSID_PlaybackFileSource, u"Source Filter", 10000274, 10000275}, &holder.source);
    if (SUCCEEDED(hr)) {
      auto load = Query<IFileSourceFilter>(holder.source);
      if (!load) {
        hr = E_NOINTERFACE;
        Utlo::Log::LogHResult(hr, kCatGraph, 10000276, "%s", "");
      } else {
        hr = load->Load(reinterpret_cast<const WCHAR*>(wide.c_str()), nullptr);
        if (FAILED(hr)) PEL_TRACE(player, "File Source refuses %s [%08x]", path.c_str(), static_cast<unsigned>(hr));
        Utlo::Log::LogHResult(hr, kCatGraph, 10000277, "%s", path.c_str());
      }
    }
    static const Step kChain[] = {
        {&CLSID_PlaybackSplitter, u"MPEG-2 Splitter", 10000278, 10000280},
        {&CLSID_PlaybackVideoDecoder, u"VELMORA MPEG-2 Decoder", 10000281, 10000282},
        {&CLSID_PlaybackAudioConverter, u"VELMORA MPEG-2 Audio Converter", 10000283, 10000284},
        {&CLSID_PlaybackAudioDecoder, u"MPEG Audio Decoder", 10000285, 10000286},
    };
    for (const Step& s : kChain)
      if (SUCCEEDED(hr)) hr = AddByClass(holder.graph, s, nullptr);
    if (SUCCEEDED(hr)) {
      hr = display->AddRenderer(holder.builder, holder.graph, nullptr, GetOutPin(holder.source, 0), options.useVelmora);
      Utlo::Log::LogHResult(hr, kCatGraph, 10000287, "%s", "");
      if (FAILED(hr)) PEL_TRACE(player, "renderer not connected [%08x]", static_cast<unsigned>(hr));
    }
  } else if (SUCCEEDED(hr)) {
    hr = holder.graph->AddSourceFilter(reinterpret_cast<const WCHAR*>(wide.c_str()),
                                       reinterpret_cast<const WCHAR*>(wide.c_str()), &holder.source);
    Utlo::Log::LogHResult(hr, kCatGraph, 10000291, "%s", path.c_str());
    if (SUCCEEDED(hr)) {
      hr = display->AddRenderer(holder.builder, holder.graph, holder.source, nullptr, options.useVelmora);
      Utlo::Log::LogHResult(hr, kCatGraph, 10000292, "%s", "");
    }
  }
  if (SUCCEEDED(hr) && !HasExtension(path, {".avi", ".divx", ".wmv"})) {
    hr = InsertAudioFilter(holder);
    if (FAILED(hr)) PEL_TRACE(player, "audio filter not connected [%08x]", static_cast<unsigned>(hr));
  }
  if (SUCCEEDED(hr)) {
    hr = holder.graph->SetDefaultSyncSource();
    Utlo::Log::LogHResult(hr, kCatState, 10000303, "%s", "");
    if (FAILED(hr)) PEL_TRACE(player, "no reference clock [%08x]", static_cast<unsigned>(hr));
    holder.PauseGraph();
    if (options.startDelayMs && options.clock) options.clock->Sleep(options.startDelayMs);
    holder.seek.Reset();
    hr = holder.seek.SeekTo(holder.graph, holder.storedPosition);
    if (FAILED(hr)) PEL_TRACE(player, "seek to the stored position failed [%08x]", static_cast<unsigned>(hr));
  }
  if (FAILED(hr)) {
    PEL_TRACE(player, "no playback graph for %s [%08x]", path.c_str(), static_cast<unsigned>(hr));
    TearDownGraph(holder, display);
  }
  return hr;
}

void TearDownGraph(PlaybackGraph& holder, CVideoDisplay* display) {
  if (holder.graph) {
    holder.StopGraph();
    if (display) display->RemoveGraph(holder.graph, true);
    if (holder.source) {
      RemoveDownstream(holder.source, holder.graph);
      Utlo::Log::LogHResult(holder.graph->RemoveFilter(holder.source), kCatGraph, 10000310, "%s", "");
    }
  }
  holder.muter.KillTimer();
  holder.Release();
}
