#include "engine/player/video_display.h"

#include "engine/graph/graph_helpers.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "foundation/log/log.h"
#include "interface/app_controller.h"
#include "interface/play_graph.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/dshow/media_types.h"
#include "platform/win/messages.h"
#include "platform/win/trace.h"

#include <QGuiApplication>
#include <QImage>
#include <QClipboard>
#include <QTimer>
#include <QWidget>

#include <vector>

PEL_TRACE_CHANNEL(player);

namespace {

constexpr DWORD kCatGraph = 0x80000000;
constexpr CLSID kSuiteRenderer = pel::MakeGuid("{799DB224-C347-4854-9FC5-5EB1BB4EE3B5}");
constexpr CLSID kVmr9 = pel::MakeGuid("{51B4ABF3-748F-4E3B-A276-C828330E926A}");
constexpr CLSID kCaptureFractal = pel::MakeGuid("{36A5E29D-3C3C-4562-8C21-CCFED89DE2CD}");
constexpr IID kIidAspectRatioControl9 = pel::MakeGuid("{00D96C29-BBDE-4EFC-9901-BB5036392146}");
constexpr const char16_t* kSuiteName = u"VELMORA Video Renderer";
constexpr const char16_t* kSystemName = u"Video Renderer";
// The flags IVideoWindow takes (OATRUE, OAFALSE): a window refuses any other value.
constexpr LONG kVisible = -1, kHidden = 0;

// The capture fractal's switches (meterframe).
struct ICaptureFractal : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{9B70FE36-76FB-4452-B646-9DBF2EBB5680}");
  using Base = IUnknown;
  virtual HRESULT SetPassThrough(BOOL on) = 0;
  virtual HRESULT SetSilent(BOOL on) = 0;
};

struct IVMRAspectRatioControl9 : IUnknown {
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
};

template <typename T>
CComPtr<T> Query(IUnknown* u) {
  CComPtr<T> p;
  if (u) u->QueryInterface(T::kIid, reinterpret_cast<void**>(&p));
  return p;
}

CComPtr<IBaseFilter> Find(IFilterGraph* graph, const char16_t* name) {
  CComPtr<IBaseFilter> f;
  if (graph) graph->FindFilterByName(reinterpret_cast<const WCHAR*>(name), &f);
  return f;
}

// The suite renderer's control in a graph (under its first identifier), or null.
CComPtr<IVideoRendererControl> RendererControl(IFilterGraph* graph) {
  CComPtr<IVideoRendererControl> control;
  if (auto f = Find(graph, kSuiteName)) f->QueryInterface(IID_IVideoRendererControl2, reinterpret_cast<void**>(&control));
  return control;
}

QWidget* Widget(HWND window) { return reinterpret_cast<QWidget*>(window); }

VideoRect ScreenRect(QWidget* w) {
  if (!w) return {};
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return {at.x(), at.y(), w->width(), w->height()};
}

bool VisibleWithAncestors(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (p->isHidden()) return false;
  return w != nullptr;
}

}  // namespace

VideoRect FourByThreeInside(LONG w, LONG h) {
  VideoRect r{0, 0, w, h};
  if (3 * w > 4 * h) {
    const LONG dx = (w - 4 * h / 3) / 2;
    r.left += dx;
    r.width -= 2 * dx;
  } else {
    const LONG dy = (h - 3 * w / 4) / 2;
    r.top += dy;
    r.height -= 2 * dy;
  }
  return r;
}

CVideoDisplay::CVideoDisplay(IAppController* controller) : m_controller(controller) {}

CVideoDisplay::~CVideoDisplay() { StopTimer(); }

bool CVideoDisplay::ViewModeOne() const { return m_controller && m_controller->GetViewMode() == 1; }

IFilterGraph* CVideoDisplay::PlayerGraph() const {
  IPlayGraph* player = m_controller ? m_controller->GetPlayGraph() : nullptr;
  return player ? player->GetFilterGraph() : nullptr;
}

void CVideoDisplay::AddGraph(IFilterGraph* graph) {
  if (graph) m_graphs.insert(graph);
}

bool CVideoDisplay::HasGraph(IFilterGraph* graph) const { return m_graphs.count(graph) != 0; }

HRESULT CVideoDisplay::AddRenderer(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* source, IPin* pin,
                                   bool useVelmora) {
  if (!builder || !graph || (!source && !pin)) {
    Utlo::Log::LogHResult(E_NOINTERFACE, kCatGraph, 10000288, "AddRenderer");
    return E_NOINTERFACE;
  }
  m_graphs.insert(graph);
  HRESULT hr = S_OK;
  // A renderer already in the graph goes first.
  CComPtr<IBaseFilter> old = Find(graph, kSuiteName);
  if (!old) old = Find(graph, kSystemName);
  if (old) {
    if (IPin* in = GetInPin(old, 0)) graph->Disconnect(in);
    if (IPin* out = GetOutPin(old, 0)) graph->Disconnect(out);
    graph->RemoveFilter(old);
  }
  CComPtr<IBaseFilter> renderer;
  hr = renderer.CoCreateInstance(useVelmora ? kSuiteRenderer : kVmr9, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = graph->AddFilter(renderer, reinterpret_cast<const WCHAR*>(useVelmora ? kSuiteName : kSystemName));
  if (SUCCEEDED(hr)) {
    if (useVelmora) {
      CComPtr<IVideoRendererControl> control;
      renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control));
      if (control) ApplyRendererRegistrySettings(control.Get());
    } else {
      CComPtr<IVMRAspectRatioControl9> aspect;
      if (SUCCEEDED(renderer->QueryInterface(kIidAspectRatioControl9, reinterpret_cast<void**>(&aspect))) && aspect)
        aspect->SetAspectRatioMode(0);
    }
  }
  IPin* rendererIn = SUCCEEDED(hr) ? GetInPin(renderer, 0) : nullptr;
  if (SUCCEEDED(hr) && pin) {
    hr = graph->Render(pin);
    // The render stops short of the suite's renderer (its own output stays free), and a
    // splitter may offer some streams only once its input is connected: the outputs still
    // free are connected to the renderer's input (through a decoder), else rendered. A
    // file of pictures only renders nothing by itself: once the splitter has its input,
    // the picture reaching the renderer decides.
    CComPtr<IPin> next;
    PIN_INFO info{};
    const bool rendered = SUCCEEDED(hr);
    if (!rendered) {
      CComPtr<IEnumFilters> filters;
      if (SUCCEEDED(graph->EnumFilters(&filters)) && filters)
        for (CComPtr<IBaseFilter> f; !next && filters->Next(1, &f, nullptr) == S_OK; f.Release()) {
          IPin* in = f.Get() != renderer.Get() ? GetInPin(f, 0) : nullptr;
          CComPtr<IPin> taken;
          if (in && in->ConnectedTo(&taken) != S_OK && SUCCEEDED(graph->ConnectDirect(pin, in, nullptr)))
            pin->ConnectedTo(&next);
        }
      if (next) hr = S_OK;
    }
    next.Release();
    if (SUCCEEDED(hr) && pin->ConnectedTo(&next) == S_OK && SUCCEEDED(next->QueryPinInfo(&info)) && info.pFilter) {
      for (int i = 0;; ++i) {
        IPin* out = GetOutPin(info.pFilter, i);
        if (!out) break;
        CComPtr<IPin> peer;
        if (out->ConnectedTo(&peer) == S_OK) continue;
        CComPtr<IPin> rendererPeer;
        HRESULT r = E_FAIL;
        if (rendererIn && rendererIn->ConnectedTo(&rendererPeer) != S_OK) {
          r = ConnectThroughGraph(graph, out, rendererIn, info.pFilter, renderer);
          if (FAILED(r)) r = graph->Connect(out, rendererIn);
        }
        if (FAILED(r)) r = graph->Render(out);
        if (FAILED(r)) PEL_TRACE(player, "output %d of the splitter not rendered [%08x]", i, static_cast<unsigned>(r));
      }
      info.pFilter->Release();
    }
    CComPtr<IPin> shown;
    if (!rendered && SUCCEEDED(hr) && (!rendererIn || rendererIn->ConnectedTo(&shown) != S_OK)) hr = VFW_E_CANNOT_RENDER;
  } else if (SUCCEEDED(hr)) {
    HRESULT c = E_FAIL;
    if (!GetOutPin(source, 1)) {
      CComPtr<IBaseFilter> fractal;
      if (SUCCEEDED(fractal.CoCreateInstance(kCaptureFractal, nullptr, CLSCTX_INPROC_SERVER)) &&
          SUCCEEDED(graph->AddFilter(fractal, u"VELMORA Capture Fractal"))) {
        // Only pictures the source delivers itself go through the fractal: a file's byte
        // stream would reach it through a splitter and a decoder, and the fractal's own
        // frames and drawing belong to live sources, not to a played file.
        c = graph->ConnectDirect(GetOutPin(source, 0), GetInPin(fractal, 0), nullptr);
        if (SUCCEEDED(c)) {
          c = graph->Connect(GetOutPin(fractal, 0), rendererIn);
        } else {
          // A stream the fractal does not take goes to the renderer through the splitter and
          // decoders the graph finds, without it.
          graph->RemoveFilter(fractal);
          c = graph->Connect(GetOutPin(source, 0), rendererIn);
        }
      } else {
        c = graph->Connect(GetOutPin(source, 0), rendererIn);
      }
    } else {
      for (int i = 0; FAILED(c); ++i) {
        IPin* out = GetOutPin(source, i);
        if (!out) break;
        c = graph->Connect(out, rendererIn);
      }
      if (FAILED(c)) c = builder->RenderStream(nullptr, nullptr, source, nullptr, renderer);
    }
    Utlo::Log::LogHResult(c, kCatGraph, 10000289, "video");
    c = builder->RenderStream(nullptr, &MEDIATYPE_Audio, source, nullptr, nullptr);
    Utlo::Log::LogHResult(c, kCatGraph, 10000290, "audio");
  }
  if (SUCCEEDED(hr)) {
    if (useVelmora) {
      CComPtr<IVideoRendererControl> control;
      renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control));
      if (control) control->SetVideoWindow(m_owner);
    } else {
      auto window = Query<IVideoWindow>(graph);
      if (!window) {
        hr = E_NOINTERFACE;
      } else {
        window->put_WindowStyle(static_cast<LONG>(WS_CHILD));
        window->put_Owner(reinterpret_cast<OAHWND>(m_owner));
        window->put_MessageDrain(reinterpret_cast<OAHWND>(m_owner));
      }
    }
  }
  if (SUCCEEDED(hr)) {
    auto events = Query<IMediaEventEx>(graph);
    hr = events ? events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_owner), static_cast<LONG>(WM_PLAYGRAPH_EVENT),
                                          reinterpret_cast<LONG_PTR>(graph))
                : E_NOINTERFACE;
  }
  if (FAILED(hr)) {
    PEL_TRACE(player, "renderer not inserted [%08x]", static_cast<unsigned>(hr));
    m_graphs.erase(graph);
  }
  return hr;
}

void CVideoDisplay::AttachRenderer(IFilterGraph* graph, bool useVelmora) {
  if (!graph) return;
  if (useVelmora) {
    auto filter = Find(graph, kSuiteName);
    CComPtr<IVideoRendererControl> control;
    if (filter) filter->QueryInterface(IID_IVideoRendererControl2, reinterpret_cast<void**>(&control));
    if (!control) return;
    control->SetVideoWindow(m_owner);
    control->SetColorKey(0x0F0F0F);
    IPin* in = GetInPin(filter, 0);
    AM_MEDIA_TYPE mt{};
    if (in && SUCCEEDED(in->ConnectionMediaType(&mt))) {
      const BITMAPINFOHEADER* bmi = nullptr;
      if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
      else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
      if (bmi && bmi->biWidth == 720 && bmi->biHeight != 0) {
        if (auto crop = Query<IVideoRendererCrop>(filter)) {
          const RECT r{8, 0, 712, bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight};
          crop->SetSourceRect(&r);
        }
      }
      FreeMediaType(mt);
    }
  } else if (auto window = Query<IVideoWindow>(graph)) {
    window->put_WindowStyle(static_cast<LONG>(WS_CHILD));
    window->put_Owner(reinterpret_cast<OAHWND>(m_owner));
    window->put_MessageDrain(reinterpret_cast<OAHWND>(m_owner));
    window->put_AutoShow(0);
  }
}

void CVideoDisplay::SetGraphNotifyWindow(IFilterGraph* graph) {
  if (!graph) return;
  if (auto events = Query<IMediaEventEx>(graph))
    events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_owner), static_cast<LONG>(WM_PLAYGRAPH_EVENT),
                            reinterpret_cast<LONG_PTR>(graph));
}

void CVideoDisplay::RemoveGraph(IFilterGraph* graph, bool velmoraOnly) {
  if (!graph) return;
  if (!velmoraOnly)
    if (auto window = Query<IVideoWindow>(graph)) window->put_Owner(0);
  if (auto control = RendererControl(graph)) {
    control->SetDisplayEnabled(FALSE);
    control->SetVideoWindow(nullptr);
  }
  m_graphs.erase(graph);
}

void CVideoDisplay::SetOwnerWindow(HWND window) {
  StopTimer();
  const bool one = ViewModeOne();
  for (IFilterGraph* graph : m_graphs) {
    if (one) {
      if (auto control = RendererControl(graph)) control->SetVideoWindow(window);
      continue;
    }
    auto vw = Query<IVideoWindow>(graph);
    if (!vw) {
      Utlo::Log::LogHResult(E_NOINTERFACE, kCatGraph, 10000293, "IVideoWindow");
      continue;
    }
    if (!window) {
      vw->put_Visible(kHidden);
      vw->SetWindowPosition(0, 0, 0, 0);
    }
    vw->put_Owner(reinterpret_cast<OAHWND>(window));
  }
  if (!window) return;
  m_owner = window;
  m_lastScreenRect = ScreenRect(Widget(window));
  auto* timer = new QTimer();
  timer->setInterval(300);
  QObject::connect(timer, &QTimer::timeout, [this] { TrackOwnerWindow(); });
  timer->start();
  m_timer = timer;
}

void CVideoDisplay::StopTimer() {
  if (auto* timer = static_cast<QTimer*>(m_timer)) {
    timer->stop();
    delete timer;
  }
  m_timer = nullptr;
  m_owner = nullptr;
}

void CVideoDisplay::TrackOwnerWindow() {
  QWidget* w = Widget(m_owner);
  if (!w || !VisibleWithAncestors(w)) {
    m_lastScreenRect = {};
    return;
  }
  const VideoRect now = ScreenRect(w);
  if (now == m_lastScreenRect) return;
  LayoutVideo();
  m_lastScreenRect = now;
}

void CVideoDisplay::LayoutVideo() {
  QWidget* w = Widget(m_owner);
  if (!w) return;
  m_lastScreenRect = ScreenRect(w);
  const bool one = ViewModeOne();
  for (IFilterGraph* graph : m_graphs) {
    if (one) {
      if (auto control = RendererControl(graph)) control->UpdateOverlay(w->isVisible() ? TRUE : FALSE);
    } else if (auto vw = Query<IVideoWindow>(graph)) {
      const VideoRect r = FourByThreeInside(w->width(), w->height());
      vw->SetWindowPosition(r.left, r.top, r.width, r.height);
    }
  }
}

void CVideoDisplay::RefreshVideoPositions() {
  for (IFilterGraph* graph : m_graphs)
    if (auto vw = Query<IVideoWindow>(graph)) {
      LONG l = 0, t = 0, wd = 0, ht = 0;
      if (SUCCEEDED(vw->GetWindowPosition(&l, &t, &wd, &ht))) vw->SetWindowPosition(l, t, wd, ht);
    }
}

void CVideoDisplay::RepaintVideo() {
  if (!m_owner) return;
  for (IFilterGraph* graph : m_graphs)
    if (auto control = RendererControl(graph)) control->OnWindowMessage(m_owner, WM_PAINT, 0, 0);
}

void CVideoDisplay::ShowVideo(bool show) {
  show = show && m_owner;
  m_liveShown = show;
  if (ViewModeOne()) {
    for (IFilterGraph* graph : m_graphs) {
      auto control = RendererControl(graph);
      if (!control || m_liveFilterName.empty()) continue;
      std::u16string name(m_liveFilterName.begin(), m_liveFilterName.end());
      if (!Find(graph, name.c_str())) continue;
      if (show) Widget(m_owner)->show();
      control->SetDisplayEnabled(show ? TRUE : FALSE);
      control->SetShowFirstFrameOnly(FALSE);
      control->AssignOverlay();
      break;
    }
  } else {
    IFilterGraph* player = PlayerGraph();
    for (IFilterGraph* graph : m_graphs)
      if (auto vw = Query<IVideoWindow>(graph)) vw->put_Visible((graph == player ? !show : show) ? kVisible : kHidden);
  }
  if (m_owner) m_lastScreenRect = ScreenRect(Widget(m_owner));
}

void CVideoDisplay::HideVideo(bool hide) {
  if (ViewModeOne()) {
    if (!hide && m_owner) Widget(m_owner)->show();
    for (IFilterGraph* graph : m_graphs) {
      auto control = RendererControl(graph);
      if (!control || m_liveFilterName.empty()) continue;
      std::u16string name(m_liveFilterName.begin(), m_liveFilterName.end());
      if (!Find(graph, name.c_str())) continue;
      control->SetDisplayEnabled(hide ? FALSE : TRUE);
      control->SetShowFirstFrameOnly(FALSE);
      control->AssignOverlay();
      break;
    }
  } else {
    for (IFilterGraph* graph : m_graphs)
      if (auto vw = Query<IVideoWindow>(graph)) vw->put_Visible(hide ? kHidden : kVisible);
  }
}

HRESULT CVideoDisplay::StartSnapshotSeries(const char* prefix, LONG count, DWORD intervalMs) {
  if (!prefix) return E_POINTER;
  std::u16string wide(prefix, prefix + std::char_traits<char>::length(prefix));
  HRESULT hr = E_NOINTERFACE;
  for (IFilterGraph* graph : m_graphs)
    if (auto control = RendererControl(graph)) {
      hr = control->StartSnapshotSeries(reinterpret_cast<const WCHAR*>(wide.c_str()), count, intervalMs);
      if (SUCCEEDED(hr)) break;
    }
  return hr;
}

HRESULT CVideoDisplay::CopySnapshotToClipboard() {
  for (IFilterGraph* graph : m_graphs) {
    auto control = RendererControl(graph);
    HBITMAP bitmap = nullptr;
    if (!control || FAILED(control->GetCurrentImage(&bitmap)) || !bitmap) continue;
    const LONG w = bitmap->header.biWidth;
    const LONG h = bitmap->header.biHeight < 0 ? -bitmap->header.biHeight : bitmap->header.biHeight;
    const int stride = static_cast<int>((w * 3 + 3) & ~3);
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB888);
    for (LONG y = 0; y < h; ++y) {
      const LONG row = bitmap->header.biHeight > 0 ? h - 1 - y : y;
      const BYTE* src = bitmap->bits.data() + row * stride;
      uchar* dst = image.scanLine(static_cast<int>(y));
      for (LONG x = 0; x < w; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
    DeleteRendererBitmap(bitmap);
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setImage(image);
    return S_OK;
  }
  return E_FAIL;
}

void CVideoDisplay::ApplyColorValues(DWORD hue, DWORD saturation, DWORD brightness, DWORD contrast) {
  const LONG values[4] = {static_cast<LONG>(hue), static_cast<LONG>(contrast), static_cast<LONG>(brightness),
                          static_cast<LONG>(saturation)};
  for (IFilterGraph* graph : m_graphs)
    if (auto control = RendererControl(graph)) control->ReloadColorSettings(values);
}

void CVideoDisplay::ReloadRendererSettings() {
  for (IFilterGraph* graph : m_graphs)
    if (auto control = RendererControl(graph)) ApplyRendererRegistrySettings(control.Get());
}

namespace {

// A DWORD that is missing, or not a 4-byte REG_DWORD, is written with its default; a value
// that reads is left as it stands.
void WriteDwordWhereMissing(const pel::reg::RegSetting& setting, int value) {
  if (pel::reg::ReadDword(setting)) return;
  if (const LSTATUS rc = pel::reg::WriteDword(setting, static_cast<DWORD>(value)); rc != ERROR_SUCCESS)
    PEL_TRACE(player, "renderer setting %s\\%s not written: %ld", setting.key, setting.name, static_cast<long>(rc));
}

// The renderer's values and the three picture profiles below its key get the defaults of
// PELORIN.ini [Renderer] (each key's own default when the file does not name it), so that
// a renderer started before the configuration program ever ran shows the product's
// settings rather than its own fallbacks.
void WriteMissingRendererSettings() {
  namespace reg = pel::reg;
  const CSettings& ini = GetSettings();
  const std::pair<const reg::RegSetting&, int> values[] = {
      {reg::kUseSoftwareIpConversion, ini.defaultUseSoftwareIPConversion},
      {reg::kUseHardwareOverlay, ini.defaultUseHardwareOverlay},
      {reg::kAspectRatioMode, ini.defaultAspectRatioMode},
      {reg::kAspectRatio, ini.defaultAspectRatio},
      {reg::kProgressiveMethod, ini.defaultProgressiveMethod},
      {reg::kDeinterlaceMode, ini.defaultDeinterlaceMode},
      {reg::kUseDeinterlace, ini.defaultUseDeinterlace},
      {reg::kUseColorControl, ini.defaultUseColorControl},
      // The colour control in use is the picture of "Display01".
      {reg::kRendererContrast, ini.defaultContrast[1]},
      {reg::kRendererBrightness, ini.defaultBrightness[1]},
      {reg::kRendererHue, ini.defaultHue[1]},
      {reg::kRendererSaturation, ini.defaultSaturation[1]},
  };
  for (const auto& [setting, value] : values) WriteDwordWhereMissing(setting, value);

  if (!reg::ReadText(reg::kDisplaySetting)) {
    if (const LSTATUS rc = reg::WriteText(reg::kDisplaySetting, reg::kDisplaySetting.textDefault);
        rc != ERROR_SUCCESS)
      PEL_TRACE(player, "renderer setting DisplaySetting not written: %ld", static_cast<long>(rc));
  }

  // The picture profiles, in the order of the ini's defaults (OSD, 01, 02).
  const char* const profiles[] = {"DisplayOSD", "Display01", "Display02"};
  for (size_t i = 0; i < std::size(profiles); ++i) {
    const std::string key = reg::Subkey(reg::kRendererKey, profiles[i]);
    auto below = [&](const reg::RegSetting& s) {
      return reg::RegSetting{s.hive, key.c_str(), s.name, s.type, s.numberDefault, s.textDefault};
    };
    WriteDwordWhereMissing(below(reg::kRendererContrast), ini.defaultContrast[i]);
    WriteDwordWhereMissing(below(reg::kRendererBrightness), ini.defaultBrightness[i]);
    WriteDwordWhereMissing(below(reg::kRendererHue), ini.defaultHue[i]);
    WriteDwordWhereMissing(below(reg::kRendererSaturation), ini.defaultSaturation[i]);
  }
}

}  // namespace

void CVideoDisplay::ApplyRendererRegistrySettings(IVideoRendererControl* control) {
  if (!control) return;
  WriteMissingRendererSettings();
  control->SetRegistryKey(HKEY_CURRENT_USER, pel::reg::kRendererKey);
  control->ReloadSettings();
}

void CVideoDisplay::ApplyRendererRegistrySettings(IUnknown* renderer) {
  CComPtr<IVideoRendererControl> control;
  if (renderer) renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control));
  ApplyRendererRegistrySettings(control.Get());
}
