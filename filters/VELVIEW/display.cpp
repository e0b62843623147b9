// Where the renderers draw: the target window (the host's widget, else the hidden own
// window), its events, the placement of the picture, the surface path's surfaces and
// the "Input2" picture laid over the video through the colour key.
#include "filters/VELVIEW/gl_view.h"
#include "filters/VELVIEW/module_state.h"
#include "filters/VELVIEW/renderer.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/messages.h"
#include "platform/win/mm_timer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <optional>
#include <cstring>

namespace velview {

namespace {

constexpr DWORD kOverlayShow = 0x4;  // the placed picture shows
constexpr DWORD kOverlayBob = 0x200000;

UINT ColorMessage() {
  static const UINT m = RegisterWindowMessageA(kColorControlMessage);
  return m;
}

// Runs f on the widget's thread and waits for it.
template <typename F>
void OnWidgetThread(QObject* w, F f) {
  if (!w) return;
  if (QThread::currentThread() == w->thread()) {
    f();
  } else {
    QMetaObject::invokeMethod(w, f, Qt::BlockingQueuedConnection);
  }
}

// An OpenGL widget is composed into the native window it lies in. A top-level window
// becomes one that composes it; a native child window made for raster drawing cannot,
// and with the widget in it every later paint of its whole top-level window fails
// (black or stale). Such a window gets the CPU path.
bool GlComposable(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    if (p->isWindow()) return true;
    if (p->internalWinId() || p->testAttribute(Qt::WA_NativeWindow)) return false;
  }
  return true;
}

}  // namespace

// Turns the target widget's events into the renderer's window messages.
class CWindowHook final : public QObject {
 public:
  explicit CWindowHook(CDeinterlaceRenderer* r) : r_(r) {}
  void Detach() { r_ = nullptr; }

  bool eventFilter(QObject* obj, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(obj);
    if (!r_ || !w) return false;
    const HWND hwnd = reinterpret_cast<HWND>(w);
    switch (e->type()) {
      case QEvent::Paint:
        inPaint_ = true;
        r_->OnWindowMessage(hwnd, WM_PAINT, 0, 0);
        inPaint_ = false;
        return true;
      case QEvent::Show:
      case QEvent::Hide:
        r_->RefreshWindowState();
        r_->OnWindowMessage(hwnd, WM_SHOWWINDOW, e->type() == QEvent::Show, 0);
        return false;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        r_->RefreshWindowState();
        r_->OnWindowMessage(hwnd, WM_WINDOWPOSCHANGED, 0, 0);
        return false;
      case QEvent::Close:
        return r_->OnWindowMessage(hwnd, WM_CLOSE, 0, 0) == 0;
      default:
        return false;
    }
  }
  bool InPaint() const { return inPaint_; }

 private:
  CDeinterlaceRenderer* r_;
  bool inPaint_ = false;
};

// ---- windows ----

QWidget* CDeinterlaceRenderer::TargetWindow() {
  std::lock_guard d(display_);
  return host_ ? host_.data() : own_;
}

void CDeinterlaceRenderer::SetTarget(QWidget* w) {
  QWidget* old = hooked_.data();
  if (old == w && hook_) return;
  auto unhook = [this, old] {
    if (hook_) {
      if (old) old->removeEventFilter(hook_);
      hook_->Detach();
      hook_->deleteLater();
      hook_ = nullptr;
    }
    SyncGlView(nullptr);
  };
  if (old)
    OnWidgetThread(old, unhook);
  else
    unhook();
  hooked_ = w;
  if (!w) return;
  OnWidgetThread(w, [this, w] {
    hook_ = new CWindowHook(this);
    hook_->moveToThread(w->thread());
    w->installEventFilter(hook_);
    SyncGlView(w);
    RefreshWindowState();
  });
}

void CDeinterlaceRenderer::SyncGlView(QWidget* w) {
  const bool want = w && gpuAllowed_ && GlAvailable() && GlComposable(w);
  QWidget* view = gl_.data();
  if (view && (!want || view->parentWidget() != w)) {
    {
      std::lock_guard d(display_);
      gl_ = nullptr;
    }
    glFeed_->Clear();
    delete view;
    view = nullptr;
  }
  if (!want || view) return;
  view = new CGlVideoView(glFeed_, w);
  view->setGeometry(w->rect());
  std::lock_guard d(display_);
  gl_ = view;
  // Shown once the surface path presents through it.
  if (surface_ && (settings_.flags & kFlagOverlay) && ownsOverlay_) view->show();
}

void CDeinterlaceRenderer::SetGpuAllowed(bool allowed) {
  gpuAllowed_ = allowed;
  QPointer<QWidget> w = hooked_;
  if (w) OnWidgetThread(w.data(), [this, w] { SyncGlView(w.data()); });
}

QWidget* CDeinterlaceRenderer::GpuView() {
  std::lock_guard d(display_);
  return gl_.data();
}

bool CDeinterlaceRenderer::GlDraws() const { return gl_ && !glFeed_->Failed(); }

LONG CDeinterlaceRenderer::GpuPaints() const { return glFeed_->Painted(); }

void CDeinterlaceRenderer::ShowGlView(bool shown) {
  QPointer<QWidget> v = gl_;  // the display lock is held
  if (!v) return;
  QMetaObject::invokeMethod(
      v.data(),
      [v, shown] {
        if (!v) return;
        if (!shown) {
          v->hide();
          return;
        }
        if (v->isHidden()) v->show();
        v->update();
      },
      Qt::QueuedConnection);
}

bool CDeinterlaceRenderer::FillGlScene(GlScene* out) {
  std::lock_guard d(display_);
  out->key = (colorKey_ & 0xFF) << 16 | (colorKey_ & 0xFF00) | (colorKey_ >> 16 & 0xFF);
  out->surfacePath = (settings_.flags & kFlagOverlay) && ownsOverlay_ && surface_;
  if (!out->surfacePath || !displayEnabled_) return true;
  Placement pl;
  if (!Place(nullptr, &pl)) return true;
  out->show = (lastOverlayFlags_ & kOverlayShow) != 0;
  out->dest = QRect(pl.dest.left - client_.left, pl.dest.top - client_.top, pl.dest.right - pl.dest.left,
                    pl.dest.bottom - pl.dest.top);
  out->source =
      QRect(pl.source.left, pl.source.top, pl.source.right - pl.source.left, pl.source.bottom - pl.source.top);
  ColorControlMatrix(settings_.useColorControl ? &settings_.color : nullptr, out->colorControl);
  if (picture_.isNull()) {
    pictureRgba_ = QImage();
    pictureRgbaOf_ = 0;
  } else if (picture_.cacheKey() != pictureRgbaOf_) {
    pictureRgba_ = picture_.convertToFormat(QImage::Format_RGBA8888);
    pictureRgbaOf_ = picture_.cacheKey();
  }
  out->picture = pictureRgba_;
  if ((settings_.flags & kFlagStatusLine) && !status_.empty()) out->status = status_;
  return true;
}

void CDeinterlaceRenderer::RefreshWindowState() {
  QWidget* w = hooked_.data();
  if (!w) {
    visible_ = false;
    return;
  }
  const QPoint origin = w->mapToGlobal(QPoint(0, 0));
  RECT client{origin.x(), origin.y(), origin.x() + w->width(), origin.y() + w->height()};
  RECT monitor{0, 0, 1920, 1080};
  if (QScreen* s = w->screen()) {
    const QRect g = s->geometry();
    monitor = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  }
  const bool visible = w->isVisible() && !w->window()->isMinimized();
  // The window (or one above it) became a native child: its OpenGL widget goes.
  if (gl_ && !GlComposable(w)) SyncGlView(w);
  if (gl_ && gl_->parentWidget() == w) gl_->setGeometry(w->rect());
  std::lock_guard d(display_);
  client_ = client;
  monitor_ = monitor;
  visible_ = visible;
}

void CDeinterlaceRenderer::InvalidateTarget() {
  // The OpenGL widget, while it shows, paints again too (placement, picture, key).
  QPointer<QWidget> v;
  {
    // The streaming thread holds the display lock while a picture waits for its time; a
    // state change of the graph on this thread must not wait for it (that picture paints
    // the view itself when it is shown).
    std::unique_lock d(display_, std::try_to_lock);
    if (d.owns_lock()) v = gl_;
  }
  if (v)
    QMetaObject::invokeMethod(
        v.data(), [v] {
          if (v && v->isVisible()) v->update();
        },
        Qt::QueuedConnection);
  QPointer<QWidget> w = hooked_;
  if (!w) return;
  QMetaObject::invokeMethod(
      w.data(), [w] {
        if (w) w->update();
      },
      Qt::QueuedConnection);
}

void CDeinterlaceRenderer::SuppressFieldRate(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  DWORD cur = fieldRateDeadline_;
  if (static_cast<LONG>(until - cur) > 0) fieldRateDeadline_ = until;
}

bool CDeinterlaceRenderer::Place(const RECT* explicitSource, Placement* out) {
  RECT source{0, 0, in_.width, in_.height};
  if (explicitSource)
    source = *explicitSource;
  else if (cropSet_)
    source = crop_;
  return PlaceVideo(client_, monitor_, settings_.aspectMode, settings_.aspectX, settings_.aspectY, source, out);
}

// ---- the surface path's objects ----

void CDeinterlaceRenderer::ReleaseDisplay() {
  std::lock_guard d(display_);
  surface_ = false;
  back_.clear();
  front_.clear();
  yuy2Surface_ = chromaSwap_ = false;
  lastOverlayFlags_ = 0;
  glFeed_->Clear();
  ShowGlView(false);
}

HRESULT CDeinterlaceRenderer::CreateOverlay() {
  std::lock_guard d(display_);
  if (!displayEnabled_ || !(settings_.flags & kFlagOverlay) || !ownsOverlay_) return S_FALSE;
  if (!in_.width) return E_FAIL;
  // The first layout the surface can take: the input's own, then its planar kin, then
  // YUY2 (which RGB frames always get, converted).
  std::vector<DWORD> order;
  if (in_.fourcc == kYV12 || in_.fourcc == kIYUV)
    order = {in_.fourcc, kI420, kIYUV, kYV12, kYUY2};
  else if (in_.fourcc == kI420)
    order = {kI420, kIYUV, kYV12, kYUY2};
  else
    order = {kYUY2};
  surfaceFourcc_ = 0;
  for (DWORD f : order)
    if (std::find(surfaceFormats_.begin(), surfaceFormats_.end(), f) != surfaceFormats_.end()) {
      surfaceFourcc_ = f;
      break;
    }
  if (!surfaceFourcc_) return E_FAIL;
  yuy2Surface_ = (in_.fourcc == 0 || IsPlanar(in_.fourcc)) && surfaceFourcc_ == kYUY2;
  chromaSwap_ = IsPlanar(in_.fourcc) && IsPlanar(surfaceFourcc_) &&
                ((in_.fourcc == kYV12) != (surfaceFourcc_ == kYV12));
  const std::size_t luma = static_cast<std::size_t>(in_.width) * in_.height;
  const std::size_t size = IsPlanar(surfaceFourcc_) ? luma * 3 / 2 : luma * 2;
  for (auto* s : {&back_, &front_}) {
    s->assign(size, 0);
    if (IsPlanar(surfaceFourcc_)) {
      std::memset(s->data() + luma, 128, size - luma);
    } else {
      for (std::size_t i = 1; i < size; i += 2) (*s)[i] = 128;
    }
  }
  surface_ = true;
  return S_OK;
}

bool CDeinterlaceRenderer::UpdateOverlayDisplay(bool visible) {
  std::lock_guard d(display_);
  if (!surface_) return true;
  Placement p;
  if (!visible || !Place(nullptr, &p) || !p.large) {
    lastOverlayFlags_ = 0;  // hidden
    return true;
  }
  DWORD flags = kOverlayShow;
  const DWORD f = settings_.flags;
  if ((f & kModeMask) == 1 && !(f & kFlagIpConversion) && (f & kFlagDeinterlace) && in_.height >= 480)
    flags |= kOverlayBob;
  lastOverlayFlags_ = flags;
  return true;
}

// ---- window messages and painting ----

HRESULT CDeinterlaceRenderer::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == ColorMessage()) {
    if (m_pInput && m_pInput->IsConnected()) {
      RendererSettings scratch = settings_;
      std::lock_guard k(Module().keyLock);
      if (ReadSettings(Module().root, Module().path.c_str(), &scratch) && scratch.useColorControl) {
        std::lock_guard d(display_);
        settings_.color = scratch.color;
      }
    }
    return 0;
  }
  switch (message) {
    case WM_PAINT: {
      // The paint the surface path asked for with the picture it just presented is no
      // repaint of the window: it neither holds field rate back nor makes the module busy.
      const bool presented = presentedPaint_.exchange(false);
      std::optional<CBusy> busy;
      if (!presented) busy.emplace();
      if (displayEnabled_ && !presented) SuppressFieldRate();
      auto* w = reinterpret_cast<QWidget*>(window);
      if (hook_ && hook_->InPaint() && w == hooked_.data())
        Paint(w);
      else
        InvalidateTarget();
      return 0;
    }
    case WM_CLOSE:
      if (own_ && reinterpret_cast<QWidget*>(window) == own_) {
        own_->hide();
        return 0;
      }
      return 1;
    case WM_SHOWWINDOW:
      if (m_pInput && m_pInput->IsConnected()) UpdateOverlay(wParam != 0);
      return 0;
    case WM_WINDOWPOSCHANGED:
      if (m_pInput && m_pInput->IsConnected()) UpdateOverlay(TRUE);
      return 0;
    default:
      return 1;
  }
}

void CDeinterlaceRenderer::Paint(QWidget* w) {
  QPainter p(w);
  std::lock_guard d(display_);
  const bool surfacePath = (settings_.flags & kFlagOverlay) && ownsOverlay_ && surface_;
  const QColor key(colorKey_ & 0xFF, (colorKey_ >> 8) & 0xFF, (colorKey_ >> 16) & 0xFF);
  p.fillRect(w->rect(), surfacePath ? key : QColor(Qt::black));
  if (surfacePath && GlDraws()) return;  // the OpenGL widget over the window draws the rest
  if (!displayEnabled_ || shown_.isNull()) return;
  Placement pl;
  if (!Place(nullptr, &pl)) return;
  if (surfacePath && !(lastOverlayFlags_ & kOverlayShow)) return;
  const QRect dest(pl.dest.left - client_.left, pl.dest.top - client_.top, pl.dest.right - pl.dest.left,
                   pl.dest.bottom - pl.dest.top);
  const QRect src(pl.source.left, pl.source.top, pl.source.right - pl.source.left, pl.source.bottom - pl.source.top);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(dest, shown_, src);
  if (settings_.flags & kFlagStatusLine) PaintStatusLine(p, status_);
}

// ---- "Input2" ----

CPictureInputPin::CPictureInputPin(CDeinterlaceRenderer* r, HRESULT* hr)
    : CBaseInputPin("picture input", r, &r->m_csFilter, hr, u"Input2"), r_(r) {}

HRESULT CPictureInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMixerPinConfig::kIid) return GetInterface(static_cast<IMixerPinConfig*>(this), object);
  return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CPictureInputPin::QueryId(WCHAR** id) {
  if (!id) return E_POINTER;
  *id = CopyToTaskMem(u"Input2");
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPictureInputPin::CheckConnect(IPin* pin) {
  if (!r_->m_pInput->IsConnected()) return E_FAIL;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CPictureInputPin::CheckMediaType(const CMediaType* mt) {
  if (!r_->m_pInput->IsConnected()) return E_FAIL;
  if (mt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->subtype != MEDIASUBTYPE_RGB24 && mt->subtype != MEDIASUBTYPE_RGB32) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->formattype != FORMAT_VideoInfo && mt->formattype != FORMAT_VideoInfo2) return VFW_E_TYPE_NOT_ACCEPTED;
  const std::size_t need = mt->formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
  if (!mt->pbFormat || mt->cbFormat < need || mt->cbFormat > 1024) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CPictureInputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(position == 0 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
  return S_OK;
}

HRESULT CPictureInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  const CMediaType& mt = m_mt;
  const BITMAPINFOHEADER* h = mt.formattype == FORMAT_VideoInfo
                                  ? &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader
                                  : &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  const int bpp = mt.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
  const LONG w = h->biWidth, ht = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  if (w <= 0 || ht <= 0 || w > 4096 || ht > 4096) return S_OK;
  const LONG stride = (w * bpp + 3) & ~3;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (!data || sample->GetActualDataLength() < stride * ht) return S_OK;
  QImage img(w, ht, QImage::Format_RGB32);
  for (LONG y = 0; y < ht; ++y) {
    const BYTE* row = data + static_cast<std::ptrdiff_t>(h->biHeight > 0 ? ht - 1 - y : y) * stride;
    auto* out = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (LONG x = 0; x < w; ++x)
      out[x] = 0xFF000000u | row[x * bpp + 2] << 16 | row[x * bpp + 1] << 8 | row[x * bpp];
  }
  std::lock_guard d(r_->display_);
  r_->picture_ = std::move(img);
  r_->InvalidateTarget();
  return S_OK;
}

HRESULT CPictureInputPin::BreakConnect() {
  {
    std::lock_guard d(r_->display_);
    r_->picture_ = QImage();
  }
  return CBaseInputPin::BreakConnect();
}

HRESULT CPictureInputPin::SetColorKey(COLORKEY* key) {
  if (!key || key->KeyType != CK_RGB) return E_FAIL;
  return r_->SetColorKey(key->HighColorValue);
}

HRESULT CPictureInputPin::GetColorKey(COLORKEY* key, DWORD* color) {
  if (!key) return E_FAIL;
  COLORREF k = 0;
  r_->GetColorKey(&k);
  key->KeyType = CK_RGB;
  key->PaletteIndex = 0;
  key->LowColorValue = key->HighColorValue = k;
  if (color) *color = k;
  return S_OK;
}

HRESULT CPictureInputPin::SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) {
  {
    std::lock_guard d(r_->display_);
    r_->settings_.aspectMode = mode <= 2 ? mode : 0;
    r_->UpdateOverlayDisplay(true);
  }
  r_->InvalidateTarget();
  return S_OK;
}

HRESULT CPictureInputPin::GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) {
  if (mode) *mode = r_->settings_.aspectMode;
  return E_NOTIMPL;
}

}  // namespace velview
