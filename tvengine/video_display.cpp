#include "tvengine/video_display.h"

#include "engine/graph/graph_helpers.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/com/class_table.h"
#include "platform/dshow/media_types.h"
#include "platform/win/codepage.h"
#include "platform/win/messages.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <vector>

PEL_TRACE_CHANNEL(tvgraph);

namespace pelsetup2 {

namespace {

using pel::reg::kRendererKey;
constexpr COLORREF kColorKey = 0x00646F71;
constexpr int kTrackingMs = 300;

std::u16string Wide(const std::string& text) {
  std::u16string w;
  pel::Utf8ToUtf16(text, w);
  return w;
}

CComPtr<IBaseFilter> FilterNamed(IFilterGraph* graph, const std::string& name) {
  CComPtr<IBaseFilter> f;
  if (graph && !name.empty()) graph->FindFilterByName(Wide(name).c_str(), &f);
  return f;
}

// Takes a pin's connection apart at both ends.
void DisconnectPin(IFilterGraph* graph, IPin* pin) {
  if (!pin) return;
  CComPtr<IPin> other;
  if (SUCCEEDED(pin->ConnectedTo(&other)) && other) graph->Disconnect(other);
  graph->Disconnect(pin);
}

// Connects out to in through a filter of the graph that is still free (out to its input,
// its first output to in); false when none of them joins the two.
bool ConnectThroughFree(IGraphBuilder* graph, IPin* out, IPin* in) {
  CComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(&e)) || !e) return false;
  std::vector<CComPtr<IBaseFilter>> filters;
  for (IBaseFilter* f = nullptr; e->Next(1, &f, nullptr) == S_OK;) {
    CComPtr<IBaseFilter> held;
    held.Attach(f);
    filters.push_back(held);
  }
  for (auto& f : filters) {
    IPin* fin = GetInPin(f, 0);
    IPin* fout = GetOutPin(f, 0);
    CComPtr<IPin> a, b;
    if (!fin || !fout || fin->ConnectedTo(&a) == S_OK || fout->ConnectedTo(&b) == S_OK) continue;
    if (FAILED(graph->ConnectDirect(out, fin, nullptr))) continue;
    if (SUCCEEDED(graph->ConnectDirect(fout, in, nullptr))) return true;
    graph->Disconnect(out);
    graph->Disconnect(fin);
  }
  return false;
}

// The graph's render of a pin may leave the picture short of the renderer (a splitter's
// video output free): the free outputs downstream of the pin, nearest first, are tried
// on the renderer's input, through a free filter of the graph before any other.
void FinishVideo(IGraphBuilder* graph, IPin* videoPin, IPin* rendererIn) {
  CComPtr<IPin> peer;
  if (!rendererIn || rendererIn->ConnectedTo(&peer) == S_OK) return;
  std::vector<CComPtr<IBaseFilter>> level;
  CComPtr<IPin> next;
  PIN_INFO info{};
  if (videoPin->ConnectedTo(&next) != S_OK || FAILED(next->QueryPinInfo(&info)) || !info.pFilter) return;
  CComPtr<IBaseFilter> first;
  first.Attach(info.pFilter);
  level.push_back(first);
  for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
    std::vector<CComPtr<IBaseFilter>> below;
    for (auto& f : level) {
      for (int i = 0; IPin* out = GetOutPin(f, i); ++i) {
        CComPtr<IPin> taken;
        if (out->ConnectedTo(&taken) == S_OK) {
          PIN_INFO d{};
          if (SUCCEEDED(taken->QueryPinInfo(&d)) && d.pFilter) {
            CComPtr<IBaseFilter> down;
            down.Attach(d.pFilter);
            below.push_back(down);
          }
          continue;
        }
        if (ConnectThroughFree(graph, out, rendererIn) || SUCCEEDED(graph->Connect(out, rendererIn))) return;
      }
    }
    level = std::move(below);
  }
  PEL_TRACE(tvgraph, "the picture does not reach the renderer");
}

bool VisibleWithAncestors(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (p->isHidden()) return false;
  return w != nullptr;
}

RECT ScreenRect(QWidget* w) {
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return RECT{at.x(), at.y(), at.x() + w->width(), at.y() + w->height()};
}

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

CEngineVideoDisplay::CEngineVideoDisplay(CAppEngine& engine) : engine_(engine) {}

CEngineVideoDisplay::~CEngineVideoDisplay() {
  ClearOwnerWindow();
}

QWidget* CEngineVideoDisplay::OwnerWidget() const {
  if (!owner_) return nullptr;
  return QWidget::find(static_cast<WId>(static_cast<ULONG>(owner_)));
}

void CEngineVideoDisplay::RecordRect() {
  if (QWidget* w = OwnerWidget()) rect_ = ScreenRect(w);
}

bool CEngineVideoDisplay::HoldsLiveSource(IGraphBuilder* graph) const {
  return FilterNamed(graph, liveSource_) != nullptr;
}

HRESULT CEngineVideoDisplay::FindRenderer(IGraphBuilder* graph, IVideoRendererControl** control) {
  if (!control) return E_POINTER;
  *control = nullptr;
  CComPtr<IBaseFilter> renderer = FilterNamed(graph, kVideoRendererName);
  if (!renderer) return E_NOINTERFACE;
  return renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(control));
}

HRESULT CEngineVideoDisplay::Render(ICaptureGraphBuilder2* builder, IGraphBuilder* graph,
                                    IBaseFilter* source, const GUID* pinCategory, IPin* videoPin,
                                    IPin* audioPin, IBaseFilter* audioRenderer) {
  if (!builder || !graph || (!source && !videoPin)) return 7;
  graphs_.insert(graph);

  CComPtr<IBaseFilter> renderer = FilterNamed(graph, kVideoRendererName);
  if (renderer) {
    // A graph rendered before keeps its renderer and its settings; only the pins are freed.
    DisconnectPin(graph, GetInPin(renderer, 0));
    DisconnectPin(graph, GetOutPin(renderer, 0));
  } else {
    HRESULT hr = renderer.CoCreateInstance(CLSID_VelmoraVideoRenderer2, nullptr, CLSCTX_ALL);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(renderer, Wide(kVideoRendererName).c_str());
    if (FAILED(hr)) {
      PEL_TRACE(tvgraph, "renderer not added (%08x)", static_cast<unsigned>(hr));
      return hr;
    }
    CComPtr<IVideoRendererControl> control;
    if (SUCCEEDED(renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control))) &&
        control) {
      control->SetRegistryKey(HKEY_CURRENT_USER, kRendererKey);
      control->ReloadSettings();
    }
  }
  IPin* rendererIn = GetInPin(renderer, 0);

  if (videoPin) {
    const HRESULT hr = graph->Render(videoPin);
    if (FAILED(hr)) return hr;
    FinishVideo(graph, videoPin, rendererIn);
  } else {
    ULONG inputs = 0, outputs = 0;
    CountFilterPins(source, &inputs, &outputs);
    if (outputs <= 1) {
      graph->Connect(GetOutPin(source, 0), rendererIn);
    } else if (pinCategory) {
      const HRESULT hr = builder->RenderStream(pinCategory, nullptr, source, nullptr, renderer);
      if (FAILED(hr)) return hr;
    } else {
      bool connected = false;
      for (int n = 0; !connected && n < static_cast<int>(outputs); ++n) {
        IPin* out = GetOutPin(source, n);
        connected = out && SUCCEEDED(graph->Connect(out, rendererIn));
      }
      if (!connected) builder->RenderStream(nullptr, nullptr, source, nullptr, renderer);
    }
  }

  if (audioPin) {
    graph->Render(audioPin);
  } else if (audioRenderer) {
    const HRESULT hr = builder->RenderStream(nullptr, &MEDIATYPE_Audio, source, nullptr, audioRenderer);
    if (FAILED(hr)) PEL_TRACE(tvgraph, "sound not rendered (%08x)", static_cast<unsigned>(hr));
  }

  CComPtr<IVideoRendererControl> control;
  if (SUCCEEDED(renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control))) &&
      control) {
    control->SetVideoWindow(reinterpret_cast<HWND>(OwnerWidget()));
    control->SetColorKey(kColorKey);
  }
  CComPtr<IMediaEventEx> events;
  if (SUCCEEDED(graph->QueryInterface(IMediaEventEx::kIid, reinterpret_cast<void**>(&events))) && events)
    events->SetNotifyWindow(static_cast<OAHWND>(owner_), static_cast<LONG>(WM_APP + 1),
                            reinterpret_cast<LONG_PTR>(graph));
  return S_OK;
}

void CEngineVideoDisplay::Detach(IGraphBuilder* graph) {
  CComPtr<IVideoRendererControl> control;
  if (FAILED(FindRenderer(graph, &control)) || !control) return;
  control->SetDisplayEnabled(FALSE);
  control->SetVideoWindow(nullptr);
  graphs_.erase(graph);
}

void CEngineVideoDisplay::SetOwnerWindow(LONG hwnd) {
  // A second window replaces the first one, timer and all.
  ClearOwnerWindow();
  if (!hwnd) return;
  owner_ = hwnd;
  RecordRect();
  if (QCoreApplication::instance()) {
    timer_ = std::make_unique<QTimer>();
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
    timer_->start(kTrackingMs);
  } else {
    PEL_TRACE(tvgraph, "no event loop: the owner window is not tracked");
  }
}

void CEngineVideoDisplay::ClearOwnerWindow() {
  timer_.reset();
  owner_ = 0;
}

void CEngineVideoDisplay::SetLiveSourceName(const std::string& name) {
  liveSource_ = name;
}

void CEngineVideoDisplay::ShowVideo(bool show) {
  show_ = show;
  for (IGraphBuilder* graph : graphs_) {
    CComPtr<IVideoRendererControl> control;
    if (FAILED(FindRenderer(graph, &control)) || !control || !HoldsLiveSource(graph)) continue;
    if (show)
      if (QWidget* w = OwnerWidget()) w->show();
    control->SetDisplayEnabled(show ? TRUE : FALSE);
    control->SetShowFirstFrameOnly(FALSE);
    break;
  }
  // The live picture's sound goes with it: the mixer output and the selected line.
  CSelectedDeviceEngine& mixer = engine_.Mixer();
  if (CMixerControlObj* out = mixer.MasterVolumeControl()) out->SetMute(!show);
  if (CMixerControlObj* line = mixer.SelectedSpeaker()) line->SetMute(!show);
  rect_ = RECT{};
}

void CEngineVideoDisplay::Repaint() {
  QWidget* w = OwnerWidget();
  if (!w) return;
  for (IGraphBuilder* graph : graphs_) {
    CComPtr<IVideoRendererControl> control;
    if (SUCCEEDED(FindRenderer(graph, &control)) && control)
      control->OnWindowMessage(reinterpret_cast<HWND>(w), WM_PAINT, 0, 0);
  }
}

void CEngineVideoDisplay::UpdateOverlays() {
  QWidget* w = OwnerWidget();
  const BOOL visible = w && w->isVisible() ? TRUE : FALSE;
  for (IGraphBuilder* graph : graphs_) {
    CComPtr<IVideoRendererControl> control;
    if (SUCCEEDED(FindRenderer(graph, &control)) && control) control->UpdateOverlay(visible);
  }
  RecordRect();
}

void CEngineVideoDisplay::Tick() {
  QWidget* w = OwnerWidget();
  if (w && VisibleWithAncestors(w)) {
    const RECT now = ScreenRect(w);
    if (!(now == rect_)) UpdateOverlays();
  } else {
    rect_ = RECT{};
  }
}

void CEngineVideoDisplay::ReloadColorSettings() {
  for (IGraphBuilder* graph : graphs_) {
    CComPtr<IVideoRendererControl> control;
    if (SUCCEEDED(FindRenderer(graph, &control)) && control) control->ReloadColorSettings(nullptr);
  }
}

void CEngineVideoDisplay::StartSnapshotSeries(const std::string& path, LONG count,
                                              DWORD intervalMs) {
  CComPtr<IVideoRendererControl> chosen;
  for (IGraphBuilder* graph : graphs_) {
    CComPtr<IVideoRendererControl> control;
    if (FAILED(FindRenderer(graph, &control)) || !control) continue;
    if (HoldsLiveSource(graph) == show_) chosen = control;
  }
  if (!chosen) {
    PEL_TRACE(tvgraph, "no picture to take a still from");
    return;
  }
  const std::u16string wide = Wide(path);
  chosen->StartSnapshotSeries(reinterpret_cast<const WCHAR*>(wide.c_str()), count, intervalMs);
}

// ---- the application engine's calls ----

void CEngineVideoDisplay::Start() {
  show_ = true;
}

void CEngineVideoDisplay::Finalize() {
  ClearOwnerWindow();
}

void CEngineVideoDisplay::StartSnapshots(const std::string& path, LONG count, DWORD intervalMs) {
  StartSnapshotSeries(path, count, intervalMs);
}

void CEngineVideoDisplay::ApplyColours(DWORD hue, DWORD saturation, DWORD brightness,
                                       DWORD contrast) {
  // The renderer takes hue, contrast, brightness and saturation, in that order.
  const LONG values[4] = {static_cast<LONG>(hue), static_cast<LONG>(contrast), static_cast<LONG>(brightness),
                          static_cast<LONG>(saturation)};
  for (IGraphBuilder* graph : graphs_) {
    CComPtr<IVideoRendererControl> control;
    if (SUCCEEDED(FindRenderer(graph, &control)) && control) control->ReloadColorSettings(values);
  }
}

HRESULT CEngineVideoDisplay::ShowLive() {
  for (IGraphBuilder* graph : graphs_) {
    if (!HoldsLiveSource(graph)) continue;
    CComPtr<IVideoRendererControl> control;
    if (FAILED(FindRenderer(graph, &control)) || !control) continue;
    control->SetVideoWindow(reinterpret_cast<HWND>(OwnerWidget()));
    ShowVideo(true);
    return S_OK;
  }
  return S_FALSE;
}

void CEngineVideoDisplay::ShowPlayback(bool on) {
  show_ = !on;
  if (!on) return;
  // The playback picture takes the window: the live one stops drawing (its sound is the
  // play graph's business).
  for (IGraphBuilder* graph : graphs_) {
    CComPtr<IVideoRendererControl> control;
    if (HoldsLiveSource(graph) && SUCCEEDED(FindRenderer(graph, &control)) && control)
      control->SetDisplayEnabled(FALSE);
  }
}

}  // namespace pelsetup2
