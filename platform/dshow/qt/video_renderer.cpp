#include "platform/dshow/qt/video_renderer.h"

#include "platform/dshow/filter_mapper.h"

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <cstring>

namespace {

constexpr LONG kMaxDimension = 8192;

// Paints the renderer's latest frame scaled into itself.
class CVideoWidget final : public QWidget {
 public:
  explicit CVideoWidget(CQtVideoRenderer* r) : renderer_(r) { setAttribute(Qt::WA_OpaquePaintEvent); }
  void Detach() { renderer_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QImage frame = renderer_ ? renderer_->CurrentFrame() : QImage();
    if (frame.isNull()) {
      p.fillRect(rect(), Qt::black);
      return;
    }
    p.drawImage(rect(), frame);
  }

 private:
  CQtVideoRenderer* renderer_;
};

}  // namespace

CQtVideoRenderer::CQtVideoRenderer(HRESULT* hr) : CBaseVideoRenderer(CLSID_VideoRenderer, "Video Renderer", nullptr, hr) {
  auto* app = QCoreApplication::instance();
  if (qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread()) {
    widget_ = new CVideoWidget(this);
    widget_->resize(320, 240);
  }
}

CQtVideoRenderer::~CQtVideoRenderer() {
  if (auto* w = static_cast<CVideoWidget*>(widget_)) {
    w->Detach();
    w->deleteLater();
  }
}

CUnknown* CQtVideoRenderer::CreateInstance(IUnknown*, HRESULT* hr) {
  auto* r = new CQtVideoRenderer(hr);
  return r;
}

HRESULT CQtVideoRenderer::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IVideoWindow::kIid) return GetInterface(static_cast<IVideoWindow*>(this), object);
  if (iid == IBasicVideo::kIid) return GetInterface(static_cast<IBasicVideo*>(this), object);
  return CBaseVideoRenderer::NonDelegatingQueryInterface(iid, object);
}

HRESULT CQtVideoRenderer::CheckMediaType(const CMediaType* mt) {
  if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_RGB32) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->formattype != FORMAT_VideoInfo || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& b = vih.bmiHeader;
  const LONG h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
  if (b.biBitCount != 32 || b.biWidth < 1 || b.biWidth > kMaxDimension || h < 1 || h > kMaxDimension)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CQtVideoRenderer::SetMediaType(const CMediaType* mt) {
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  std::lock_guard l(m_);
  bih_ = vih.bmiHeader;
  bottomUp_ = bih_.biHeight > 0;
  const LONG h = bottomUp_ ? bih_.biHeight : -bih_.biHeight;
  avgTime_ = vih.AvgTimePerFrame;
  if (defaultSource_) source_ = Rect{0, 0, bih_.biWidth, h};
  if (defaultDest_) dest_ = Rect{0, 0, bih_.biWidth, h};
  return S_OK;
}

HRESULT CQtVideoRenderer::DoRenderSample(IMediaSample* sample) {
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p) return E_POINTER;
  QImage next;
  {
    std::lock_guard l(m_);
    const LONG w = bih_.biWidth;
    const LONG h = bottomUp_ ? bih_.biHeight : -bih_.biHeight;
    const size_t stride = static_cast<size_t>(w) * 4;
    // A short sample is not drawn: its rows would be read past its end.
    if (sample->GetActualDataLength() < static_cast<LONG>(stride * static_cast<size_t>(h))) return S_OK;
    next = QImage(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    for (LONG y = 0; y < h; ++y) {
      const BYTE* row = p + stride * static_cast<size_t>(bottomUp_ ? h - 1 - y : y);
      std::memcpy(next.scanLine(static_cast<int>(y)), row, stride);
    }
    frame_ = next;
  }
  if (widget_) {
    QPointer<QWidget> w(widget_);
    QMetaObject::invokeMethod(widget_, [w] {
      if (w) w->update();
    }, Qt::QueuedConnection);
  }
  return S_OK;
}

QImage CQtVideoRenderer::CurrentFrame() {
  std::lock_guard l(m_);
  return frame_.copy();
}

HRESULT CQtVideoRenderer::get_AvgTimePerFrame(double* time) {
  if (!time) return E_POINTER;
  std::lock_guard l(m_);
  *time = static_cast<double>(avgTime_) / 10'000'000.0;
  return S_OK;
}
HRESULT CQtVideoRenderer::get_BitRate(LONG* rate) {
  if (!rate) return E_POINTER;
  *rate = 0;
  return S_OK;
}
HRESULT CQtVideoRenderer::get_BitErrorRate(LONG* rate) {
  if (!rate) return E_POINTER;
  *rate = 0;
  return S_OK;
}
HRESULT CQtVideoRenderer::GetVideoSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  if (!m_pInputPin || !m_pInputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
  std::lock_guard l(m_);
  *width = bih_.biWidth;
  *height = bottomUp_ ? bih_.biHeight : -bih_.biHeight;
  return S_OK;
}
HRESULT CQtVideoRenderer::get_VideoWidth(LONG* width) {
  LONG h = 0;
  return GetVideoSize(width, width ? &h : nullptr);
}
HRESULT CQtVideoRenderer::get_VideoHeight(LONG* height) {
  LONG w = 0;
  return GetVideoSize(height ? &w : nullptr, height);
}

HRESULT CQtVideoRenderer::PutPart(Rect& r, LONG Rect::*field, LONG v, bool size) {
  if (size ? v <= 0 : v < 0) return E_INVALIDARG;
  std::lock_guard l(m_);
  r.*field = v;
  (&r == &source_ ? defaultSource_ : defaultDest_) = false;
  return S_OK;
}
HRESULT CQtVideoRenderer::GetPart(const Rect& r, LONG Rect::*field, LONG* v) {
  if (!v) return E_POINTER;
  std::lock_guard l(m_);
  *v = r.*field;
  return S_OK;
}
HRESULT CQtVideoRenderer::put_SourceLeft(LONG v) { return PutPart(source_, &Rect::left, v, false); }
HRESULT CQtVideoRenderer::get_SourceLeft(LONG* v) { return GetPart(source_, &Rect::left, v); }
HRESULT CQtVideoRenderer::put_SourceWidth(LONG v) { return PutPart(source_, &Rect::width, v, true); }
HRESULT CQtVideoRenderer::get_SourceWidth(LONG* v) { return GetPart(source_, &Rect::width, v); }
HRESULT CQtVideoRenderer::put_SourceTop(LONG v) { return PutPart(source_, &Rect::top, v, false); }
HRESULT CQtVideoRenderer::get_SourceTop(LONG* v) { return GetPart(source_, &Rect::top, v); }
HRESULT CQtVideoRenderer::put_SourceHeight(LONG v) { return PutPart(source_, &Rect::height, v, true); }
HRESULT CQtVideoRenderer::get_SourceHeight(LONG* v) { return GetPart(source_, &Rect::height, v); }
HRESULT CQtVideoRenderer::put_DestinationLeft(LONG v) { return PutPart(dest_, &Rect::left, v, false); }
HRESULT CQtVideoRenderer::get_DestinationLeft(LONG* v) { return GetPart(dest_, &Rect::left, v); }
HRESULT CQtVideoRenderer::put_DestinationWidth(LONG v) { return PutPart(dest_, &Rect::width, v, true); }
HRESULT CQtVideoRenderer::get_DestinationWidth(LONG* v) { return GetPart(dest_, &Rect::width, v); }
HRESULT CQtVideoRenderer::put_DestinationTop(LONG v) { return PutPart(dest_, &Rect::top, v, false); }
HRESULT CQtVideoRenderer::get_DestinationTop(LONG* v) { return GetPart(dest_, &Rect::top, v); }
HRESULT CQtVideoRenderer::put_DestinationHeight(LONG v) { return PutPart(dest_, &Rect::height, v, true); }
HRESULT CQtVideoRenderer::get_DestinationHeight(LONG* v) { return GetPart(dest_, &Rect::height, v); }

HRESULT CQtVideoRenderer::SetPosition(Rect& r, bool& isDefault, LONG left, LONG top, LONG width, LONG height) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0) return E_INVALIDARG;
  std::lock_guard l(m_);
  r = Rect{left, top, width, height};
  isDefault = false;
  return S_OK;
}
HRESULT CQtVideoRenderer::GetPosition(const Rect& r, LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  std::lock_guard l(m_);
  *left = r.left;
  *top = r.top;
  *width = r.width;
  *height = r.height;
  return S_OK;
}
HRESULT CQtVideoRenderer::SetDefaultPosition(Rect& r, bool& isDefault) {
  std::lock_guard l(m_);
  r = Rect{0, 0, bih_.biWidth, bottomUp_ ? bih_.biHeight : -bih_.biHeight};
  isDefault = true;
  return S_OK;
}
HRESULT CQtVideoRenderer::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
  return SetPosition(source_, defaultSource_, left, top, width, height);
}
HRESULT CQtVideoRenderer::GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  return GetPosition(source_, left, top, width, height);
}
HRESULT CQtVideoRenderer::SetDefaultSourcePosition() { return SetDefaultPosition(source_, defaultSource_); }
HRESULT CQtVideoRenderer::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
  return SetPosition(dest_, defaultDest_, left, top, width, height);
}
HRESULT CQtVideoRenderer::GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  return GetPosition(dest_, left, top, width, height);
}
HRESULT CQtVideoRenderer::SetDefaultDestinationPosition() { return SetDefaultPosition(dest_, defaultDest_); }
HRESULT CQtVideoRenderer::IsUsingDefaultSource() {
  std::lock_guard l(m_);
  return defaultSource_ ? S_OK : S_FALSE;
}
HRESULT CQtVideoRenderer::IsUsingDefaultDestination() {
  std::lock_guard l(m_);
  return defaultDest_ ? S_OK : S_FALSE;
}

HRESULT CQtVideoRenderer::GetCurrentImage(LONG* size, LONG* image) {
  if (!size) return E_POINTER;
  std::lock_guard l(m_);
  if (frame_.isNull()) return E_UNEXPECTED;
  const LONG w = frame_.width(), h = frame_.height();
  const LONG bits = w * h * 4;
  const LONG need = static_cast<LONG>(sizeof(BITMAPINFOHEADER)) + bits;
  if (!image) {
    *size = need;
    return S_OK;
  }
  if (*size < need) return E_OUTOFMEMORY;
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;  // bottom-up, as bitmaps are
  b.biPlanes = 1;
  b.biBitCount = 32;
  b.biSizeImage = static_cast<DWORD>(bits);
  auto* out = reinterpret_cast<BYTE*>(image);
  std::memcpy(out, &b, sizeof b);
  for (LONG y = 0; y < h; ++y)
    std::memcpy(out + sizeof b + static_cast<size_t>(y) * w * 4, frame_.constScanLine(static_cast<int>(h - 1 - y)),
                static_cast<size_t>(w) * 4);
  *size = need;
  return S_OK;
}

// ---- IVideoWindow ----

template <typename F>
HRESULT CQtVideoRenderer::OnWidget(F f) {
  if (!widget_) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  if (QThread::currentThread() == widget_->thread()) {
    hr = f(widget_);
  } else {
    QWidget* w = widget_;
    QMetaObject::invokeMethod(widget_, [&] { hr = f(w); }, Qt::BlockingQueuedConnection);
  }
  return hr;
}

CQtVideoRenderer::Rect CQtVideoRenderer::WidgetRect() {
  Rect r;
  OnWidget([&](QWidget* w) {
    const QRect g = w->geometry();
    r = Rect{g.x(), g.y(), g.width(), g.height()};
    return S_OK;
  });
  return r;
}

HRESULT CQtVideoRenderer::PlaceWidget(const Rect& r) {
  if (r.width <= 0 || r.height <= 0 || r.width > kMaxDimension || r.height > kMaxDimension) return E_INVALIDARG;
  return OnWidget([&](QWidget* w) {
    w->setGeometry(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.width),
                   static_cast<int>(r.height));
    return S_OK;
  });
}

HRESULT CQtVideoRenderer::put_Caption(BSTR caption) {
  const QString text = QString::fromUtf8(pel::BstrView(caption).data(), static_cast<int>(pel::BstrView(caption).size()));
  return OnWidget([&](QWidget* w) {
    w->setWindowTitle(text);
    return S_OK;
  });
}
HRESULT CQtVideoRenderer::get_Caption(BSTR* caption) {
  if (!caption) return E_POINTER;
  *caption = nullptr;
  std::string text;
  HRESULT hr = OnWidget([&](QWidget* w) {
    text = w->windowTitle().toStdString();
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  *caption = SysAllocString(text.c_str());
  return *caption ? S_OK : E_OUTOFMEMORY;
}
HRESULT CQtVideoRenderer::put_WindowState(LONG state) {
  windowState_ = state;
  // SW_HIDE hides; the others show.
  return put_Visible(state == 0 ? 0 : -1);
}
HRESULT CQtVideoRenderer::put_Visible(LONG visible) {
  if (visible != 0 && visible != -1) return E_INVALIDARG;  // OAFALSE / OATRUE
  return OnWidget([&](QWidget* w) {
    w->setVisible(visible != 0);
    return S_OK;
  });
}
HRESULT CQtVideoRenderer::get_Visible(LONG* visible) {
  if (!visible) return E_POINTER;
  return OnWidget([&](QWidget* w) {
    *visible = w->isVisible() ? -1 : 0;
    return S_OK;
  });
}
HRESULT CQtVideoRenderer::PutEdge(LONG Rect::*field, LONG v) {
  if (!widget_) return E_UNEXPECTED;
  Rect r = WidgetRect();
  r.*field = v;
  return PlaceWidget(r);
}
HRESULT CQtVideoRenderer::GetEdge(LONG Rect::*field, LONG* v) {
  if (!v) return E_POINTER;
  if (!widget_) return E_UNEXPECTED;
  *v = WidgetRect().*field;
  return S_OK;
}
HRESULT CQtVideoRenderer::put_Left(LONG v) { return PutEdge(&Rect::left, v); }
HRESULT CQtVideoRenderer::get_Left(LONG* v) { return GetEdge(&Rect::left, v); }
HRESULT CQtVideoRenderer::put_Width(LONG v) { return PutEdge(&Rect::width, v); }
HRESULT CQtVideoRenderer::get_Width(LONG* v) { return GetEdge(&Rect::width, v); }
HRESULT CQtVideoRenderer::put_Top(LONG v) { return PutEdge(&Rect::top, v); }
HRESULT CQtVideoRenderer::get_Top(LONG* v) { return GetEdge(&Rect::top, v); }
HRESULT CQtVideoRenderer::put_Height(LONG v) { return PutEdge(&Rect::height, v); }
HRESULT CQtVideoRenderer::get_Height(LONG* v) { return GetEdge(&Rect::height, v); }
HRESULT CQtVideoRenderer::put_Owner(OAHWND owner) {
  return OnWidget([&](QWidget* w) {
    const bool shown = w->isVisible();
    w->setParent(reinterpret_cast<QWidget*>(owner));
    w->setVisible(shown);
    return S_OK;
  });
}
HRESULT CQtVideoRenderer::get_Owner(OAHWND* owner) {
  if (!owner) return E_POINTER;
  return OnWidget([&](QWidget* w) {
    *owner = reinterpret_cast<OAHWND>(w->parentWidget());
    return S_OK;
  });
}
HRESULT CQtVideoRenderer::put_MessageDrain(OAHWND drain) {
  drain_ = drain;  // input events are not forwarded in this build
  return S_OK;
}
HRESULT CQtVideoRenderer::get_MessageDrain(OAHWND* drain) {
  if (!drain) return E_POINTER;
  *drain = drain_;
  return S_OK;
}
HRESULT CQtVideoRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  return PlaceWidget(Rect{left, top, width, height});
}
HRESULT CQtVideoRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!widget_) return E_UNEXPECTED;
  const Rect r = WidgetRect();
  return GetPosition(r, left, top, width, height);
}
HRESULT CQtVideoRenderer::GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  return GetWindowPosition(left, top, width, height);
}
HRESULT CQtVideoRenderer::GetMinIdealImageSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  *width = 1;
  *height = 1;
  return S_OK;
}
HRESULT CQtVideoRenderer::GetMaxIdealImageSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  *width = kMaxDimension;
  *height = kMaxDimension;
  return S_OK;
}
HRESULT CQtVideoRenderer::HideCursor(LONG hide) {
  cursorHidden_ = hide ? -1 : 0;
  return OnWidget([&](QWidget* w) {
    if (hide)
      w->setCursor(Qt::BlankCursor);
    else
      w->unsetCursor();
    return S_OK;
  });
}

namespace {
const AMOVIESETUP_MEDIATYPE kRgb32Type{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const AMOVIESETUP_PIN kVideoPins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32Type}};
const AMOVIESETUP_FILTER kVideoSetup{&CLSID_VideoRenderer, u"Video Renderer", MERIT_PREFERRED, 1, kVideoPins};
CUnknown* NewVideoRenderer(IUnknown* outer, HRESULT* hr) { return CQtVideoRenderer::CreateInstance(outer, hr); }
const CFactoryTemplate kVideoTemplates[] = {
    {u"Video Renderer", &CLSID_VideoRenderer, NewVideoRenderer, nullptr, &kVideoSetup}};
}  // namespace

namespace pel {
HRESULT RegisterQtVideoRenderer() {
  static const HRESULT hr = RegisterFilterTemplates(kVideoTemplates);
  return hr;
}
}  // namespace pel
