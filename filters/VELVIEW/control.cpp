// The control interfaces of the renderers (IVideoRendererControl, IVideoRendererCrop),
// the second renderer's control window with IVideoWindow, and the factory table.
#include "filters/VELVIEW/module_state.h"
#include "filters/VELVIEW/renderer.h"

#include "platform/com/automation.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win/codepage.h"
#include "platform/win/mm_timer.h"
#include "platform/win/trace.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <thread>

PEL_TRACE_CHANNEL(dshow);

namespace velview {

namespace {

// A wide path as the ANSI code page's bytes; false when it is too long or does not convert.
bool ToAnsi(const WCHAR* text, std::string* out) {
  if (!text) return false;
  std::u16string s(text);
  if (s.size() > kMaxRegistryPath) return false;
  out->clear();
  for (char16_t c : s) {
    if (c >= 0x80) {
      // Outside ASCII: through UTF-8, as the suite's file names are.
      return pel::Utf16ToUtf8(s, *out) && out->size() <= kMaxRegistryPath;
    }
    out->push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

HRESULT CDeinterlaceRenderer::SetVideoWindow(HWND window) {
  auto* w = reinterpret_cast<QWidget*>(window);
  if (w == host_.data() && (w || !host_)) return S_OK;
  CBusy busy;
  {
    std::lock_guard d(display_);
    host_ = w;
  }
  SetTarget(w ? w : own_);
  std::lock_guard d(display_);
  if (m_pInput && m_pInput->IsConnected()) {
    ReleaseDisplay();
    if (w && State() != State_Stopped) {
      if (FAILED(CreateOverlay())) ownsOverlay_ = false;
      UpdateOverlayDisplay(visible_);
    }
  }
  InvalidateTarget();
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetShowFirstFrameOnly(BOOL only) {
  showFirstOnly_ = only != FALSE;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SaveSnapshot(const WCHAR* path) {
  std::string name;
  if (!ToAnsi(path, &name)) return E_INVALIDARG;
  HBITMAP bmp = nullptr;
  HRESULT hr = GetCurrentImage(&bmp);
  if (FAILED(hr)) return hr;
  const std::vector<BYTE> file = BmpFile(bmp->header.biWidth, bmp->header.biHeight, bmp->bits.data());
  DeleteRendererBitmap(bmp);
  FILE* out = std::fopen(name.c_str(), "wb");
  if (!out) return E_FAIL;
  const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !ok) {
    std::remove(name.c_str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetColorKey(COLORREF key) {
  std::lock_guard d(display_);
  colorKey_ = key;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::GetColorKey(COLORREF* key) {
  if (!key) return E_POINTER;
  std::lock_guard d(display_);
  *key = colorKey_;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetRenderFlags(DWORD flags) {
  std::lock_guard d(display_);
  settings_.flags = flags;
  if (m_pInput && m_pInput->IsConnected() && State() != State_Stopped) {
    const bool want = (flags & kFlagOverlay) && ownsOverlay_;
    if (want && !surface_) {
      if (FAILED(CreateOverlay())) ownsOverlay_ = false;
      UpdateOverlayDisplay(visible_);
      InvalidateTarget();
    } else if (!want && surface_) {
      ReleaseDisplay();
      InvalidateTarget();
    }
  }
  return S_OK;
}

HRESULT CDeinterlaceRenderer::UpdateOverlay(BOOL visible) {
  SuppressFieldRate();
  CBusy busy;
  std::lock_guard d(display_);
  if (!UpdateOverlayDisplay(visible != FALSE)) {
    ownsOverlay_ = false;
    ReleaseDisplay();
  }
  return S_OK;
}

HRESULT CDeinterlaceRenderer::EnableOverlay(BOOL enable) {
  DWORD flags = settings_.flags;
  flags = enable ? (flags | kFlagOverlay) : (flags & ~kFlagOverlay);
  return SetRenderFlags(flags);
}

HRESULT CDeinterlaceRenderer::SetReducedSize(LONG cx, LONG cy) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_FAIL;
  if (!ReductionFactor(in_.fourcc, in_.width, in_.height, cx, cy, nullptr)) return VFW_E_TYPE_NOT_ACCEPTED;
  outWidth_ = cx;
  outHeight_ = cy;
  if (m_pOutput->IsConnected() && m_pGraph) return m_pGraph->Reconnect(m_pOutput);
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetDisplayEnabled(BOOL enabled) {
  const bool on = enabled != FALSE;
  if (on == displayEnabled_) return S_OK;
  if (!on) firstShown_ = false;
  CBusy busy;
  std::lock_guard d(display_);
  displayEnabled_ = on;
  if (m_pInput && m_pInput->IsConnected()) {
    if (on && State() != State_Stopped) {
      if (FAILED(CreateOverlay())) ownsOverlay_ = false;
      UpdateOverlayDisplay(visible_);
    } else if (!on) {
      ReleaseDisplay();
    }
  }
  InvalidateTarget();
  return S_OK;
}

HRESULT CDeinterlaceRenderer::ReloadColorSettings(const LONG* values) {
  std::vector<CDeinterlaceRenderer*> all;
  std::lock_guard l(Module().listLock);
  for (CDeinterlaceRenderer* r : Module().instances) {
    std::lock_guard d(r->display_);
    if (!r->surface_) continue;
    if (values) {
      r->settings_.color.hue = values[0];
      r->settings_.color.contrast = values[1];
      r->settings_.color.brightness = values[2];
      r->settings_.color.saturation = values[3];
      r->settings_.useColorControl = 1;
    } else {
      RendererSettings scratch = r->settings_;
      std::lock_guard k(Module().keyLock);
      if (ReadSettings(Module().root, Module().path.c_str(), &scratch) && scratch.useColorControl)
        r->settings_.color = scratch.color;
    }
  }
  return S_OK;
}

HRESULT CDeinterlaceRenderer::GetCurrentImage(HBITMAP* bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = nullptr;
  if (!displayEnabled_ || State() != State_Running || !in_.width) return E_FAIL;
  auto* bmp = new RendererBitmap;
  bmp->header.biSize = 40;
  bmp->header.biWidth = in_.width;
  bmp->header.biHeight = in_.header.biHeight < 0 ? -in_.height : in_.height;
  bmp->header.biPlanes = 1;
  bmp->header.biBitCount = 24;
  bmp->header.biSizeImage = ((static_cast<DWORD>(in_.width) * 3 + 3) & ~3u) * static_cast<DWORD>(in_.height);
  bmp->bits.assign(bmp->header.biSizeImage, 0);
  {
    std::lock_guard s(snapMutex_);
    if (snapState_ == 3) {
      delete bmp;
      return E_FAIL;
    }
    snapTarget_ = bmp;
    snapState_ = 1;
  }
  // The next presented frame is drawn into it on the streaming thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(imageTimeoutMs_.load());
  bool done = false, timedOut = false;
  for (;;) {
    {
      std::lock_guard s(snapMutex_);
      done = snapState_ == 2;
    }
    if (done || State() != State_Running) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard s(snapMutex_);
    snapTarget_ = nullptr;
    if (snapState_ == 1 || snapState_ == 2) snapState_ = 0;
  }
  if (timedOut) {
    delete bmp;
    return VFW_E_TIMEOUT;
  }
  *bitmap = bmp;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::ReloadSettings() {
  std::lock_guard l(Module().listLock);
  for (CDeinterlaceRenderer* r : Module().instances) {
    {
      std::lock_guard k(Module().keyLock);
      ReadSettings(Module().root, Module().path.c_str(), &r->settings_);
    }
    r->SetRenderFlags(r->settings_.flags);
    r->UpdateOverlay(TRUE);
  }
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetLiveMode() {
  live_ = true;
  liveClock_ = true;
  SuppressFieldRate();
  return S_OK;
}

HRESULT CDeinterlaceRenderer::StartSnapshotSeries(const WCHAR* prefix, LONG count, DWORD intervalMs) {
  std::string name;
  if (!ToAnsi(prefix, &name)) return E_INVALIDARG;
  std::lock_guard s(snapMutex_);
  if (name != seriesPrefix_) {
    seriesPrefix_ = name;
    seriesCounter_ = 1;
  }
  seriesRemaining_ = count;
  seriesInterval_ = intervalMs;
  seriesLast_ = GetTickCount() - intervalMs - 1;
  snapState_ = 3;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetRegistryKey(HKEY root, const char* path) {
  if (!root || !path) return E_POINTER;
  if (std::strlen(path) > kMaxRegistryPath) return E_INVALIDARG;
  std::lock_guard k(Module().keyLock);
  Module().root = root;
  Module().path = path;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::GetFrameCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = framesReceived_;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::StepOnePicture() {
  stepShown_ = false;
  stepDone_.Reset();
  stepping_ = true;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::WaitForStep(DWORD timeoutMs) { return stepDone_.Wait(timeoutMs) ? S_OK : S_FALSE; }

HRESULT CDeinterlaceRenderer::GetDisplayEnabled(BOOL* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = displayEnabled_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT CDeinterlaceRenderer::AssignOverlay() {
  std::lock_guard l(Module().listLock);
  CDeinterlaceRenderer* chosen = nullptr;
  long long best = 0;
  for (CDeinterlaceRenderer* r : Module().instances) {
    if (!r->displayEnabled_ || !(r->settings_.flags & kFlagOverlay)) continue;
    std::lock_guard d(r->display_);
    const long long area = static_cast<long long>(r->client_.right - r->client_.left) * (r->client_.bottom - r->client_.top);
    if (area > best) {
      best = area;
      chosen = r;
    }
  }
  if (!chosen && !Module().instances.empty()) chosen = Module().instances.front();
  for (CDeinterlaceRenderer* r : Module().instances) {
    if (!(r->settings_.flags & kFlagOverlay)) continue;
    r->ownsOverlay_ = r == chosen;
    r->EnableOverlay(TRUE);
  }
  return S_OK;
}

HRESULT CDeinterlaceRenderer::SetSourceRect(const RECT* rect) {
  {
    std::lock_guard d(display_);
    if (!rect) {
      cropSet_ = false;
    } else {
      if (rect->left < 0 || rect->left > in_.width || rect->right < 0 || rect->right > in_.width || rect->top < 0 ||
          rect->top > in_.height || rect->bottom < 0 || rect->bottom > in_.height)
        return E_FAIL;
      crop_ = *rect;
      cropSet_ = true;
    }
  }
  UpdateOverlay(TRUE);
  InvalidateTarget();
  return S_OK;
}

// ---- the second renderer ----

CDeinterlaceRenderer2::CDeinterlaceRenderer2(IUnknown* outer, HRESULT* hr)
    : CDeinterlaceRenderer("VELMORA Video Renderer2", outer, CLSID_VelmoraVideoRenderer2, hr),
      CQtVideoWindow({49, 65, 4096, 4096}) {
  auto* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    control_ = new QWidget();
    control_->setWindowTitle(QStringLiteral("VELMORA Video Renderer"));
    control_->resize(640, 480);
    SetWindowWidget(control_);
    SetVideoWindow(reinterpret_cast<HWND>(control_));
  }
}

CDeinterlaceRenderer2::~CDeinterlaceRenderer2() {
  SetVideoWindow(nullptr);
  if (control_) {
    if (QThread::currentThread() == control_->thread())
      delete control_;
    else
      control_->deleteLater();
  }
}

CUnknown* CDeinterlaceRenderer2::CreateInstance(IUnknown* outer, HRESULT* hr) {
  return NewReferenced<CDeinterlaceRenderer2>(hr, [&](HRESULT* h) { return new CDeinterlaceRenderer2(outer, h); });
}

HRESULT CDeinterlaceRenderer2::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IVideoWindow::kIid) return GetInterface(static_cast<IVideoWindow*>(this), object);
  return CDeinterlaceRenderer::NonDelegatingQueryInterface(iid, object);
}

// ---- the factory table ----

namespace {
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV}};
const AMOVIESETUP_MEDIATYPE kPictureTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                               {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input1", FALSE, FALSE, FALSE, FALSE, nullptr, u"Output", 2, kVideoTypes},
    {u"~Output", FALSE, TRUE, FALSE, FALSE, nullptr, u"Input", 2, kVideoTypes},
    {u"Input2", FALSE, FALSE, TRUE, FALSE, nullptr, u"Output", 2, kPictureTypes},
};
const AMOVIESETUP_FILTER kSetup1{&CLSID_VelmoraVideoRenderer, u"VELMORA Video Renderer", MERIT_DO_NOT_USE, 3, kPins};
const AMOVIESETUP_FILTER kSetup2{&CLSID_VelmoraVideoRenderer2, u"VELMORA Video Renderer2", MERIT_DO_NOT_USE, 3, kPins};
const CFactoryTemplate kTemplates[] = {
    {u"VELMORA Video Renderer", &CLSID_VelmoraVideoRenderer, CDeinterlaceRenderer::CreateInstance, nullptr, &kSetup1},
    {u"VELMORA Video Renderer2", &CLSID_VelmoraVideoRenderer2, CDeinterlaceRenderer2::CreateInstance, nullptr,
     &kSetup2},
};
}  // namespace

std::span<const CFactoryTemplate> FactoryTemplates() { return kTemplates; }

HRESULT RegisterRenderers() {
  static const HRESULT hr = pel::RegisterFilterTemplates(kTemplates);
  return hr;
}

}  // namespace velview
