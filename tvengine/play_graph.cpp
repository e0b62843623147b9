// The play graph's object, state, settings, graph building and plain operations.
#include "tvengine/play_graph.h"

#include "engine/graph/graph_helpers.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/media/media_filters.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/mm_timer.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "tvengine/movie_info.h"
#include "tvengine/reg_key.h"

#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

PEL_TRACE_CHANNEL(playgraph);

namespace pelsetup2 {

namespace {

// The timer callbacks find the play graph here.
CPlayGraph* gPlayGraph = nullptr;

using pel::reg::kVideoFileKey;
constexpr const char* kRecentValue = pel::reg::kRecentPlayedVideo.name;
constexpr DWORD kLivePauseMs = 2000;
// Step waits at most this many polls of 10 ms for a new frame (a paused graph at the end
// of its file never shows one).
constexpr int kStepPolls = 300;

constexpr WCHAR kRendererName[] = u"VELMORA Video Renderer2";

// The MPEG chain: the shift-file source, the suite's program-stream splitter (whose
// outputs the suite's decoder takes), the MPEG-2 video decoder and the decoder library's
// audio converter, then the system's MPEG audio decoder.
constexpr CLSID kFileSource = pel::MakeGuid("{9E7192EE-3C47-42D7-8B95-6740016EF16F}");
constexpr CLSID kMpegSplitter = pel::MakeGuid("{9C2DF09B-A7B2-4489-82E9-8B02C3A26001}");
constexpr CLSID kMpegVideoDecoder = pel::MakeGuid("{E59B1DB2-F45C-4699-A792-24E46AAD2C94}");
constexpr CLSID kMpegAudioConverter = pel::MakeGuid("{17EB30DB-F7D4-478A-AD34-5CD94F3CB85C}");

template <typename I>
CComPtr<I> Query(IUnknown* p) {
  CComPtr<I> q;
  if (p) p->QueryInterface(I::kIid, reinterpret_cast<void**>(&q));
  return q;
}

// The graph's audio level. The platform's graph manager does not pass IBasicAudio on to
// its audio renderer: the renderer's own is used then.
CComPtr<IBasicAudio> GraphAudio(IGraphBuilder* graph) {
  CComPtr<IBasicAudio> audio = Query<IBasicAudio>(graph);
  CComPtr<IEnumFilters> filters;
  if (audio || !graph || FAILED(graph->EnumFilters(&filters)) || !filters) return audio;
  IBaseFilter* f = nullptr;
  while (!audio && filters->Next(1, &f, nullptr) == S_OK) {
    audio = Query<IBasicAudio>(f);
    f->Release();
  }
  return audio;
}

std::u16string Wide(const std::string& s) {
  std::u16string w;
  if (!pel::Utf8ToUtf16(s, w)) w.clear();
  return w;
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
  const std::size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && pel::AsciiEqualNoCase(std::string_view(s).substr(s.size() - n), tail);
}

bool IsMpegFile(const std::string& path) {
  return EndsWithNoCase(path, ".mpg") || EndsWithNoCase(path, ".mpeg");
}

std::string ExtensionOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

class CThreadTimerClock final : public IPlayClock {
 public:
  DWORD TickCount() override { return GetTickCount(); }
  UINT_PTR SetTimer(UINT elapseMs, TIMERPROC proc) override {
    return ::SetTimer(nullptr, 0, elapseMs, proc);
  }
  void KillTimer(UINT_PTR id) override { ::KillTimer(nullptr, id); }
  void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Without the engine's video display: the suite renderer of the graph itself, bound to
// the owner window when one is given.
class CDirectOutput final : public IPlayVideoOutput {
 public:
  explicit CDirectOutput(HWND owner) : owner_(owner) {}
  HRESULT Render(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* source,
                 IPin* videoPin) override {
    if (!builder || (!source && !videoPin)) return E_POINTER;
    CComPtr<IBaseFilter> renderer;
    HRESULT hr = graph->FindFilterByName(kRendererName, &renderer);
    if (FAILED(hr) || !renderer) {
      renderer.Release();
      hr = renderer.CoCreateInstance(CLSID_VelmoraVideoRenderer2, nullptr, CLSCTX_ALL);
      if (SUCCEEDED(hr)) hr = graph->AddFilter(renderer, kRendererName);
      if (FAILED(hr)) return hr;
    }
    if (!videoPin) {
      hr = builder->RenderStream(nullptr, nullptr, source, nullptr, renderer);
      if (FAILED(hr)) return hr;
      Bind(renderer);
      return S_OK;
    }
    const HRESULT rendered = graph->Render(videoPin);
    // The graph's render stops short of the renderer (its own output stays free): the
    // outputs of the filter after the pin that are still free are connected to the
    // renderer's input, through a filter already in the graph (the suite's decoder)
    // before any other, the first output that connects.
    IPin* input = GetInPin(renderer, 0);
    CComPtr<IPin> peer, next;
    PIN_INFO info{};
    if (input && input->ConnectedTo(&peer) != S_OK && videoPin->ConnectedTo(&next) == S_OK &&
        SUCCEEDED(next->QueryPinInfo(&info)) && info.pFilter) {
      for (int i = 0; IPin* out = GetOutPin(info.pFilter, i); ++i) {
        CComPtr<IPin> taken;
        if (out->ConnectedTo(&taken) == S_OK) continue;
        if (SUCCEEDED(ConnectThroughGraph(graph, out, input, info.pFilter, renderer)) ||
            SUCCEEDED(graph->Connect(out, input)))
          break;
      }
      info.pFilter->Release();
    }
    peer.Release();
    if (!input || input->ConnectedTo(&peer) != S_OK) return FAILED(rendered) ? rendered : VFW_E_CANNOT_RENDER;
    Bind(renderer);
    return S_OK;
  }
  void Bind(IBaseFilter* renderer) {
    if (auto control = Query<IVideoRendererControl>(renderer); control && owner_)
      control->SetVideoWindow(owner_);
  }
  void Detach(IGraphBuilder* graph) override {
    CComPtr<IBaseFilter> renderer;
    if (FAILED(graph->FindFilterByName(kRendererName, &renderer)))
      return;
    if (auto control = Query<IVideoRendererControl>(renderer)) {
      control->SetDisplayEnabled(FALSE);
      control->SetVideoWindow(nullptr);
    }
  }
  void DropPicture() override {}

 private:
  HWND owner_;
};

}  // namespace

IPlayClock& ThreadTimerClock() {
  static CThreadTimerClock clock;
  return clock;
}

// ---- volume guard ----

LONG CPlayVolumeGuard::LevelOf(DWORD volume) {
  const double v = std::min<DWORD>(volume, 10000) / 10000.0;
  const LONG level = static_cast<LONG>(10000.0 * std::pow(v, 0.1)) - 10000;
  return std::clamp<LONG>(level, kSilence, 0);
}

void CPlayVolumeGuard::SetVolume(DWORD volume, IGraphBuilder* graph) {
  level_ = LevelOf(volume);
  if (muted_ || busy_ || !graph) return;
  if (auto audio = GraphAudio(graph)) audio->put_Volume(level_);
}

void CPlayVolumeGuard::MuteOn(IGraphBuilder* graph, IPlayClock& clock, DWORD wait) {
  muted_ = true;
  if (busy_) return;
  Detach();
  SilenceForSeek(graph, clock, wait);
  busy_ = false;  // the graph stays attached and silent
}

void CPlayVolumeGuard::MuteOff() {
  muted_ = false;
  if (busy_ || !attached_) return;
  if (auto audio = GraphAudio(attached_)) audio->put_Volume(level_);
}

void CPlayVolumeGuard::SilenceForSeek(IGraphBuilder* graph, IPlayClock& clock, DWORD wait) {
  busy_ = true;
  if (!graph || graph == attached_) return;
  StopTimer(clock);
  attached_ = graph;
  auto audio = GraphAudio(graph);
  LONG now = 0;
  if (!audio || FAILED(audio->get_Volume(&now)) || now == kSilence) return;
  audio->put_Volume(kSilence);
  if (wait) clock.Sleep(wait);
}

void CPlayVolumeGuard::RestoreAfterSeek(IPlayClock& clock, DWORD delay, TIMERPROC proc) {
  StopTimer(clock);
  timer_.startTick = clock.TickCount();
  timer_.id = clock.SetTimer(delay, proc);
  if (!timer_.id) PEL_TRACE(playgraph, "no timer to bring the sound back");
}

void CPlayVolumeGuard::OnRestoreTimer(IPlayClock& clock) {
  StopTimer(clock);
  if (attached_ && !muted_)
    if (auto audio = GraphAudio(attached_)) audio->put_Volume(level_);
  busy_ = false;
  Detach();
}

void CPlayVolumeGuard::StopTimer(IPlayClock& clock) {
  if (timer_.id) clock.KillTimer(timer_.id);
  timer_ = {};
}

// ---- object ----

CPlayGraph::CPlayGraph(CAppEngine& engine, IPlayClock* clock)
    : engine_(engine), clock_(clock ? *clock : ThreadTimerClock()) {
  gPlayGraph = this;
}

CPlayGraph::~CPlayGraph() {
  // A graph still built is stopped and emptied before it goes (its streaming threads must
  // not outlive it); the video output may have gone already and is not called.
  output_ = nullptr;
  if (graph_) Teardown();
  for (int r = 0; r < kTimerCount; ++r) KillTimer(static_cast<PlayTimerRole>(r));
  if (livePauseTimer_) clock_.KillTimer(livePauseTimer_);
  volume_.StopTimer(clock_);
  if (gPlayGraph == this) gPlayGraph = nullptr;
}

void CPlayGraph::TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  if (gPlayGraph) gPlayGraph->OnTimer(id);
}

void CPlayGraph::OnTimer(UINT_PTR id) {
  if (!id) return;
  if (id == livePauseTimer_) return OnLivePauseTimer();
  if (id == volume_.TimerId()) return volume_.OnRestoreTimer(clock_);
  for (int r = 0; r < kTimerCount; ++r) {
    if (timers_[r].id != id) continue;
    switch (r) {
      case kTimerFFTick: return FFTick();
      case kTimerRewTick: return REWTick();
      default: return OnBorderTimer(static_cast<PlayTimerRole>(r));
    }
  }
}

int CPlayGraph::SetPlayList(const std::vector<std::string>& paths) {
  list_ = paths;
  index_ = 0;
  livePauseRecording_ = false;  // other files: their stop leaves any recording alone
  return kPlayDone;
}

void CPlayGraph::SetSinglePlayList(const std::string& pathBase) {
  // The recording's own hand-over (also its next file after a split): a live pause stays one.
  const bool livePause = livePauseRecording_;
  SetPlayList({pathBase});
  livePauseRecording_ = livePause;
  pending_ = 0;
}

std::string CPlayGraph::CurrentFile() const {
  if (index_ < 0 || index_ >= static_cast<int>(list_.size())) return {};
  const std::string& entry = list_[index_];
  if (entry.empty() || PathExists(entry)) return entry;
  const std::string video = engine_.VideoFileStore().FindVideoFile(entry);
  return video.empty() ? entry : video;
}

std::string CPlayGraph::CurrentInfoPath() const {
  const std::string file = CurrentFile();
  return file.empty() ? file : RemoveExtension(file) + ".INI";
}

bool CPlayGraph::IsWindowsMedia() const {
  const std::string ext = ExtensionOf(CurrentFile());
  return pel::AsciiEqualNoCase(ext, ".asf") || pel::AsciiEqualNoCase(ext, ".wma") ||
         pel::AsciiEqualNoCase(ext, ".wmv");
}

bool CPlayGraph::TVPreviewing() const {
  ILiveTVGraph* tv = const_cast<CPlayGraph*>(this)->engine_.Links().tv;
  return tv && tv->State() == kTVGraphPreview;
}

OAFilterState CPlayGraph::GraphState() const {
  OAFilterState state = -1;
  if (!graph_ || FAILED(GetGraphState(graph_, &state))) return -1;
  return state;
}

// ---- settings ----

void CPlayGraph::LoadSettings(bool withRecentFile) {
  if (withRecentFile) {
    CRegKey key;
    std::string recent;
    if (key.Open(HKEY_CURRENT_USER, kVideoFileKey, KEY_READ) == ERROR_SUCCESS &&
        ReadRegistryString(key.Handle(), kRecentValue, recent, 128) == 0 && !recent.empty())
      SetPlayList({recent});
  }
  PlaySettings s;
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ) == ERROR_SUCCESS) {
    s.fastForwardSpan = key.GetDwordOr(pel::reg::kFastForwardSpan.name, s.fastForwardSpan);
    s.fastForwardSkip = key.GetDwordOr(pel::reg::kFastForwardSkip.name, s.fastForwardSkip);
    s.skipOnce = key.GetDwordOr(pel::reg::kPlaySkipOnce.name, s.skipOnce);
    s.skipOnceBack = key.GetDwordOr(pel::reg::kPlaySkipOnceBack.name, s.skipOnceBack);
    s.fastPlayRateMilli = key.GetDwordOr(pel::reg::kFastPlayRate.name, s.fastPlayRateMilli);
    s.forwardBorderWait = key.GetDwordOr(pel::reg::kForwardBorderWait.name, s.forwardBorderWait);
    s.backwardBorderWait = key.GetDwordOr(pel::reg::kBackwardBorderWait.name, s.backwardBorderWait);
    s.backwardBorderLiveWait =
        key.GetDwordOr(pel::reg::kBackwardBorderLiveWait.name, s.backwardBorderLiveWait);
    s.passThroughInterval =
        key.GetDwordOr(pel::reg::kPassThroughInterval.name, s.passThroughInterval);
    s.waitAfterMuteOn = key.GetDwordOr(pel::reg::kWaitAfterMuteOn.name, s.waitAfterMuteOn);
    s.delayMuteOff = key.GetDwordOr(pel::reg::kDelayMuteOff.name, s.delayMuteOff);
  }
  s.fastPlayRate = s.fastPlayRateMilli * 0.001;
  settings_ = s;
  if (withRecentFile && !graph_) StoppedFlags();
}

void CPlayGraph::Close() {
  Teardown();
  list_.clear();
  index_ = -1;
  StoppedFlags();
}

// ---- flags ----

void CPlayGraph::WriteFlags(FlagRow row, bool neighbour) {
  const bool notWM = !IsWindowsMedia();
  DWORD w = 0;
  auto set = [&w](ENABLE_FLAGS_PLAY f, bool on) {
    if (on) w |= 1u << f;
  };
  auto all = [&](bool start, bool pause, bool ff, bool rew, bool fastPlay) {
    set(EFP_Start, start);
    set(EFP_Stop, true);
    set(EFP_Pause, pause);
    set(EFP_FF, ff);
    set(EFP_REW, rew);
    set(EFP_Top, true);
    set(EFP_Tail, true);
    set(EFP_FastPlay, fastPlay);
    set(EFP_Skip, true);
    set(EFP_SeekBar, true);
    set(EFP_Step, true);
  };
  switch (row) {
    case FlagRow::Stopped:
      set(EFP_Start, !list_.empty());
      set(EFP_Pause, TVPreviewing());
      stack_.clear();
      break;
    case FlagRow::Play:
      all(false, true, true, true, notWM);
      stack_.assign(1, PS_Play);
      break;
    case FlagRow::Pause:
      all(true, false, true, true, notWM);
      stack_.push_back(PS_Pause);
      break;
    case FlagRow::HeadPause:
      all(true, false, true, false, notWM);
      if (!neighbour) w &= ~(1u << EFP_Top);
      stack_.push_back(PS_SystemPause);
      break;
    case FlagRow::TailPause:
      set(EFP_Stop, true);
      set(EFP_REW, true);
      set(EFP_Top, true);
      set(EFP_Tail, neighbour);
      set(EFP_SeekBar, true);
      stack_.push_back(PS_SystemPause);
      break;
    case FlagRow::FastPlay:
      all(true, true, true, true, false);
      stack_.assign(1, PS_FastPlay);
      break;
    case FlagRow::FF:
      all(true, true, false, true, notWM);
      stack_.assign(1, PS_FF);
      break;
    case FlagRow::REW:
      all(true, true, true, false, notWM);
      stack_.assign(1, PS_REW);
      break;
    case FlagRow::AfterSeek:
      all(true, true, true, true, notWM);
      break;
  }
  enableFlags_ = w;
}

void CPlayGraph::RefreshStoppedFlags(bool clearPause) {
  if (graph_) return;
  StoppedFlags();
  if (clearPause) enableFlags_ &= ~(1u << EFP_Pause);
  engine_.Notify(kNotifyPlayback);
}

// ---- graph ----

HRESULT CPlayGraph::BuildGraph() {
  builder_.Release();
  graph_.Release();
  source_.Release();
  frameSeeking_ = false;
  volume_.StopTimer(clock_);
  volume_.Detach();

  CComPtr<IGraphBuilder> graph;
  CComPtr<ICaptureGraphBuilder2> builder;
  HRESULT hr = graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
  // The filter graph manager is the platform's own object, made directly where no class
  // of that name is registered.
  if (hr == REGDB_E_CLASSNOTREG) hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
  if (SUCCEEDED(hr)) hr = builder.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = builder->SetFiltergraph(graph);
  if (FAILED(hr)) {
    PEL_TRACE(playgraph, "no filter graph [%08x]", static_cast<unsigned>(hr));
    return hr;
  }
  graph_ = graph;
  builder_ = builder;

  const std::string path = CurrentFile();
  if (path.empty()) return E_FAIL;
  const std::u16string wide = Wide(path);
  CDirectOutput direct(owner_);
  IPlayVideoOutput& output = output_ ? *output_ : direct;

  if (IsMpegFile(path)) {
    auto add = [this](REFCLSID clsid, const char16_t* name, IBaseFilter** out) {
      CComPtr<IBaseFilter> f;
      HRESULT r = f.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
      if (SUCCEEDED(r)) r = graph_->AddFilter(f, name);
      if (FAILED(r))
        PEL_TRACE(playgraph, "filter not added [%08x]", static_cast<unsigned>(r));
      else if (out)
        *out = f.Detach();
      return r;
    };
    hr = add(kFileSource, u"Source Filter", &source_);
    if (SUCCEEDED(hr)) {
      auto load = Query<IFileSourceFilter>(source_);
      hr = load ? load->Load(reinterpret_cast<const WCHAR*>(wide.c_str()), nullptr) : E_NOINTERFACE;
      if (FAILED(hr))
        PEL_TRACE(playgraph, "source refuses %s [%08x]", path.c_str(), static_cast<unsigned>(hr));
    }
    if (SUCCEEDED(hr)) hr = add(kMpegSplitter, u"MPEG-2 Splitter", nullptr);
    if (SUCCEEDED(hr)) hr = add(kMpegVideoDecoder, u"VELMORA MPEG-2 Decoder", nullptr);
    if (SUCCEEDED(hr))
      hr = add(kMpegAudioConverter, u"VELMORA MPEG-2 Audio Converter", nullptr);
    if (SUCCEEDED(hr)) hr = add(CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", nullptr);
    if (SUCCEEDED(hr)) {
      IPin* out = GetOutPin(source_, 0);
      hr = out ? output.Render(builder_, graph_, source_, out) : E_FAIL;
    }
  } else {
    hr = graph_->AddSourceFilter(reinterpret_cast<const WCHAR*>(wide.c_str()),
                                 reinterpret_cast<const WCHAR*>(wide.c_str()), &source_);
    if (SUCCEEDED(hr)) hr = output.Render(builder_, graph_, source_, nullptr);
  }
  if (SUCCEEDED(hr)) hr = InsertAudioFilter();
  if (FAILED(hr)) {
    PEL_TRACE(playgraph, "no playback graph for %s [%08x]", path.c_str(), static_cast<unsigned>(hr));
    Teardown();
    return hr;
  }
  ProbeFrameSeeking();
  playingInfo_ = RemoveExtension(path) + ".INI";
  // The clock first; then paused at the start position, so that the picture there is
  // shown at once (a pause at a border after a move between files shows it). A start
  // position past the file's end (a resume position of another file, or a damaged one)
  // plays from the head.
  graph_->SetDefaultSyncSource();
  SetGraphState(graph_, 1);
  if (LONGLONG duration = 0; pending_ > 0 && SUCCEEDED(ReadDuration(&duration)) && pending_ >= duration) {
    PEL_TRACE(playgraph, "start position %lld past the end (%lld): from the head", static_cast<long long>(pending_),
              static_cast<long long>(duration));
    pending_ = 0;
  }
  if (FAILED(SeekAbsolute(pending_)))
    PEL_TRACE(playgraph, "start position %lld not taken", static_cast<long long>(pending_));
  pending_ = 0;
  return S_OK;
}

HRESULT CPlayGraph::InsertAudioFilter() {
  CComPtr<IUnknown> stats;
  if (FAILED(builder_->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, source_,
                                     IAMAudioRendererStats::kIid,
                                     reinterpret_cast<void**>(&stats))) ||
      !stats)
    return S_OK;
  auto renderer = Query<IBaseFilter>(stats);
  IPin* in = renderer ? GetInPin(renderer, 0) : nullptr;
  CComPtr<IPin> upstream;
  if (!in || FAILED(in->ConnectedTo(&upstream)) || !upstream) return S_OK;
  graph_->Disconnect(in);
  graph_->Disconnect(upstream);
  CComPtr<IBaseFilter> filter;
  HRESULT hr = filter.CoCreateInstance(CLSID_AudioPassFilter, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = graph_->AddFilter(filter, u"VELMORA Audio Filter");
  IPin* filterIn = SUCCEEDED(hr) ? GetInPin(filter, 0) : nullptr;
  IPin* filterOut = SUCCEEDED(hr) ? GetOutPin(filter, 0) : nullptr;
  if (SUCCEEDED(hr)) hr = filterIn && filterOut ? graph_->ConnectDirect(upstream, filterIn, nullptr) : E_FAIL;
  if (SUCCEEDED(hr)) hr = graph_->ConnectDirect(filterOut, in, nullptr);
  if (FAILED(hr)) PEL_TRACE(playgraph, "audio filter not connected [%08x]", static_cast<unsigned>(hr));
  return hr;
}

void CPlayGraph::Teardown() {
  if (graph_) {
    SetGraphState(graph_, 0);
    if (output_) {
      output_->Detach(graph_);
    } else {
      CDirectOutput direct(owner_);
      direct.Detach(graph_);
    }
    if (source_) {
      RemoveDownstream(source_, graph_);
      graph_->RemoveFilter(source_);
    }
  }
  TrickReset(false);
  volume_.StopTimer(clock_);
  volume_.Detach();
  source_.Release();
  graph_.Release();
  builder_.Release();
}

void CPlayGraph::StopAndForget() {
  if (output_) output_->DropPicture();
  engine_.PlaybackEnded();
  Teardown();
  StoppedFlags();
  StorePosition(0);
}

void CPlayGraph::StorePosition(LONGLONG position) {
  // The position belongs to the file that was played, which the play list may have left
  // meanwhile (a recording split into a new file while its growing file plays).
  const std::string info = playingInfo_.empty() ? CurrentInfoPath() : playingInfo_;
  if (!PathExists(info)) return;
  char text[40];
  std::snprintf(text, sizeof text, "%ld0000", static_cast<long>(position / 10000));
  WriteMovieString(info, "position", text);
  WriteMovieString(info, "ever play", "1");
}

int CPlayGraph::ReadRecordingInfo(VideoFileEntry& entry) const {
  const std::string info = CurrentInfoPath();
  if (!PathExists(info)) return 1;
  entry = engine_.VideoFileStore().ReadInfo(info);
  return 0;
}

// ---- operations ----

int CPlayGraph::Start() {
  if (list_.empty() || index_ < 0) return kPlayNothing;
  if (source_) {
    WCHAR* file = nullptr;
    std::string current;
    if (auto load = Query<IFileSourceFilter>(source_); load && SUCCEEDED(load->GetCurFile(&file, nullptr)) && file) {
      pel::Utf16ToUtf8(reinterpret_cast<const char16_t*>(file), current);
      CoTaskMemFree(file);
    }
    if (current != CurrentFile()) {
      Teardown();
      stack_.clear();
    }
  }
  if (stack_.empty()) {
    RestoreLastPosition();
    if (FAILED(BuildGraph())) {
      Teardown();
      return kPlayStepFailed;
    }
    engine_.PlaybackStarted();
  }
  if (FAILED(EnterPlay())) {
    StopAndForget();
    return kPlayStepFailed;
  }
  VideoFileEntry entry;
  if (ReadRecordingInfo(entry) == 0) engine_.VideoFileStore().Add(entry.path, true);
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::Stop() {
  if (!graph_) return kPlayNothing;
  LONGLONG position = 0;
  GetPosition(&position);
  StopAndForget();
  StorePosition(position);
  // A live pause records only to be played behind live TV: stopping that playback ends
  // the recording, and live TV comes back.
  if (std::exchange(livePauseRecording_, false)) {
    ILiveTVGraph* tv = engine_.Links().tv;
    if (tv && tv->State() == kTVGraphRecording) tv->StopRecording();
  }
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::Pause() {
  if (graph_) {
    switch (State()) {
      case PS_SystemPause: FirePendingBorderTimer(); break;
      case PS_Pause: ResumeFromPause(); break;
      default: EnterPause(); break;
    }
    engine_.Notify(kNotifyPlayback);
    return kPlayDone;
  }
  // Live pause: record the channel on the screen and play the recording as it grows.
  ILiveTVGraph* tv = engine_.Links().tv;
  IChannelManagerLink* channels = engine_.Links().channels;
  if (!tv || tv->State() != kTVGraphPreview || !channels) return kPlayNothing;
  RecordingChannelInfo info;
  info.preset = channels->CurrentEntry();
  info.tvAudio = 0;
  info.capturePreset = 1;
  const int r = tv->StartRecording(info);
  tv->SetLiveDisplayMode(2);
  if (r != 0) return r;
  livePausePending_ = true;
  livePauseRecording_ = true;
  tv->RecLock2();
  if (livePauseTimer_) clock_.KillTimer(livePauseTimer_);
  livePauseTimer_ = clock_.SetTimer(kLivePauseMs, &CPlayGraph::TimerProc);
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

void CPlayGraph::OnLivePauseTimer() {
  clock_.KillTimer(livePauseTimer_);
  livePauseTimer_ = 0;
  livePausePending_ = false;
  if (Start() == kPlayDone) Pause();
  if (ILiveTVGraph* tv = engine_.Links().tv) tv->RecUnlock2();
}

int CPlayGraph::Step() {
  if (!graph_) return kPlayNothing;
  if (GraphState() != 1) return Pause();
  CComPtr<IBaseFilter> renderer;
  graph_->FindFilterByName(kRendererName, &renderer);
  auto control = Query<IVideoRendererControl>(renderer);
  if (!control) return kPlayStepFailed;
  DWORD before = 0;
  if (FAILED(control->GetFrameCount(&before))) return kPlayStepFailed;
  SetGraphState(graph_, 2);
  for (int i = 0; i < kStepPolls; ++i) {
    clock_.Sleep(10);
    DWORD now = 0;
    if (FAILED(control->GetFrameCount(&now)) || now != before) break;
  }
  SetGraphState(graph_, 1);
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::GetDuration(LONGLONG* duration) {
  if (!graph_) return kPlayNothing;
  if (FAILED(ReadDuration(duration))) {
    *duration = kUnknownDuration;
    return kPlayStepFailed;
  }
  return kPlayDone;
}

int CPlayGraph::SetFilePosition(ULONG pos, ULONG total) {
  if (!graph_) return kPlayNothing;
  LONGLONG duration = 0;
  HRESULT hr = ReadDuration(&duration);
  if (SUCCEEDED(hr)) {
    // A scale of 0 has no position on it but its head.
    const LONGLONG target =
        total == 0 ? 0
                   : static_cast<LONGLONG>(static_cast<double>(duration) * std::min(pos, total) / total);
    hr = SeekAbsolute(target);
  }
  if (FAILED(hr)) return kPlayStepFailed;
  WriteFlags(FlagRow::AfterSeek);
  engine_.Notify(kNotifyPlayback);
  return kPlayDone;
}

int CPlayGraph::SetPosition(LONGLONG position) {
  // No position lies before the head or, once the file's length is known, past its end.
  LONGLONG duration = 0;
  if (position < 0 || (graph_ && SUCCEEDED(ReadDuration(&duration)) && duration > 0 && position > duration))
    return E_INVALIDARG;
  if (!graph_ || GraphState() == 0) {
    pending_ = position;
    return kPlayDone;
  }
  const HRESULT hr = SeekAbsolute(position);
  WriteFlags(FlagRow::AfterSeek);
  engine_.Notify(kNotifyPlayback);
  return FAILED(hr) ? kPlayStepFailed : kPlayDone;
}

int CPlayGraph::RestoreLastPosition() {
  const std::string info = CurrentInfoPath();
  if (!PathExists(info)) return kPlayNothing;
  const std::string text = ReadMovieString(info, "position", "0", 128);
  double value = 0;
  if (std::sscanf(text.c_str(), "%lg", &value) != 1 || !(value > 0)) value = 0;
  // Only a value a 64-bit position can hold is converted; anything beyond (1e30, inf)
  // is no position and plays from the head, as one past the file's end does.
  if (!(value < 9.2e18)) value = 0;
  WriteMovieString(info, "ever play", "1");
  const int r = SetPosition(static_cast<LONGLONG>(value));
  return r == E_INVALIDARG ? SetPosition(0) : r;
}

int CPlayGraph::GetFilePosition(ULONG* pos, ULONG total) {
  if (!graph_) return kPlayNothing;
  LONGLONG duration = 0, position = 0;
  if (FAILED(ReadDuration(&duration)) || FAILED(ReadPosition(&position)) || duration <= 0) {
    *pos = 0;
    return kPlayDone;
  }
  *pos = static_cast<ULONG>(static_cast<double>(position) * total / duration);
  return kPlayDone;
}

int CPlayGraph::GetPosition(LONGLONG* position) {
  if (!graph_) return kPlayNothing;
  if (GraphState() == 0) {
    *position = pending_;
    return kPlayDone;
  }
  return FAILED(ReadPosition(position)) ? kPlayStepFailed : kPlayDone;
}

// ---- volume ----

void CPlayGraph::MuteOn() { volume_.MuteOn(graph_, clock_, settings_.waitAfterMuteOn); }
void CPlayGraph::MuteOff() { volume_.MuteOff(); }
void CPlayGraph::SetVolume(DWORD volume) { volume_.SetVolume(volume, graph_); }

}  // namespace pelsetup2
