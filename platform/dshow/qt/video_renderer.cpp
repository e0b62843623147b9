#include "platform/dshow/qt/video_renderer.h"

#include "platform/dshow/filter_mapper.h"

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <iterator>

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

CQtVideoRenderer::CQtVideoRenderer(HRESULT* hr)
    : CBaseVideoRenderer(CLSID_VideoRenderer, "Video Renderer", nullptr, hr),
      CQtVideoWindow({1, 1, kMaxDimension, kMaxDimension}) {
  auto* app = QCoreApplication::instance();
  if (qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread()) {
    widget_ = new CVideoWidget(this);
    widget_->resize(320, 240);
    SetWindowWidget(widget_);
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

namespace {

bool IsYuv(const GUID& s) {
  return s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY || s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_I420 ||
         s == MEDIASUBTYPE_IYUV;
}

// The bytes of one picture of that type (0 for a type the renderer does not take).
size_t PictureBytes(const GUID& s, LONG w, LONG h) {
  const auto W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  if (s == MEDIASUBTYPE_RGB32) return W * 4 * H;
  if (s == MEDIASUBTYPE_RGB24) return ((W * 3 + 3) & ~size_t{3}) * H;
  if (s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY) return W * 2 * H;
  if (s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV) return W * H + 2 * ((W / 2) * (H / 2));
  return 0;
}

unsigned char Clip(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ITU-R BT.601, studio range.
QRgb YuvToRgb(int y, int u, int v) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  return qRgb(Clip((c + 409 * e + 128) >> 8), Clip((c - 100 * d - 208 * e + 128) >> 8), Clip((c + 516 * d + 128) >> 8));
}

// One picture of the type as RGB32, top row first.
void ToRgb32(const GUID& s, const BYTE* p, LONG w, LONG h, bool bottomUp, QImage& out) {
  const auto W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  for (LONG y = 0; y < h; ++y) {
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(static_cast<int>(y)));
    const size_t row = static_cast<size_t>(bottomUp ? h - 1 - y : y);
    if (s == MEDIASUBTYPE_RGB32) {
      std::memcpy(dst, p + W * 4 * row, W * 4);
    } else if (s == MEDIASUBTYPE_RGB24) {
      const BYTE* src = p + ((W * 3 + 3) & ~size_t{3}) * row;
      for (size_t x = 0; x < W; ++x) dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    } else if (s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY) {
      const BYTE* src = p + W * 2 * static_cast<size_t>(y);
      const bool yuy2 = s == MEDIASUBTYPE_YUY2;
      for (size_t x = 0; x < W; x += 2) {
        const BYTE* q = src + 2 * x;
        const int y0 = yuy2 ? q[0] : q[1], u = yuy2 ? q[1] : q[0], y1 = yuy2 ? q[2] : q[3], v = yuy2 ? q[3] : q[2];
        dst[x] = YuvToRgb(y0, u, v);
        if (x + 1 < W) dst[x + 1] = YuvToRgb(y1, u, v);
      }
    } else {
      const BYTE* ys = p + W * static_cast<size_t>(y);
      const size_t cw = W / 2, plane = cw * (H / 2);
      const BYTE* first = p + W * H + cw * (static_cast<size_t>(y) / 2);
      const BYTE* second = first + plane;
      const BYTE* us = s == MEDIASUBTYPE_YV12 ? second : first;
      const BYTE* vs = s == MEDIASUBTYPE_YV12 ? first : second;
      for (size_t x = 0; x < W; ++x) {
        const size_t cx = std::min(x / 2, cw ? cw - 1 : 0);
        dst[x] = YuvToRgb(ys[x], us[cx], vs[cx]);
      }
    }
  }
}

}  // namespace

HRESULT CQtVideoRenderer::CheckMediaType(const CMediaType* mt) {
  if (mt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->formattype != FORMAT_VideoInfo || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& b = vih.bmiHeader;
  const LONG h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
  if (b.biWidth < 1 || b.biWidth > kMaxDimension || h < 1 || h > kMaxDimension) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->subtype == MEDIASUBTYPE_RGB32) return b.biBitCount == 32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->subtype == MEDIASUBTYPE_RGB24) return b.biBitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  // Planar pictures of an odd size have no whole chroma sample at their edge.
  if (IsYuv(mt->subtype)) return b.biWidth % 2 == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CQtVideoRenderer::SetMediaType(const CMediaType* mt) {
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  std::lock_guard l(m_);
  bih_ = vih.bmiHeader;
  subtype_ = mt->subtype;
  // YUV pictures are top-down whatever the sign of their height.
  bottomUp_ = bih_.biHeight > 0 && !IsYuv(subtype_);
  const LONG h = bih_.biHeight < 0 ? -bih_.biHeight : bih_.biHeight;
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
    const LONG h = bih_.biHeight < 0 ? -bih_.biHeight : bih_.biHeight;
    const size_t bytes = PictureBytes(subtype_, w, h);
    // A short sample is not drawn: its rows would be read past its end.
    if (bytes == 0 || sample->GetActualDataLength() < static_cast<LONG>(bytes)) return S_OK;
    next = QImage(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    ToRgb32(subtype_, p, w, h, bottomUp_, next);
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

namespace {
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}, {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},  {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},  {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV}};
const AMOVIESETUP_PIN kVideoPins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr,
                                       static_cast<UINT>(std::size(kVideoTypes)), kVideoTypes}};
const AMOVIESETUP_FILTER kVideoSetup{&CLSID_VideoRenderer, u"Video Renderer", MERIT_PREFERRED, 1, kVideoPins};
// The mixing renderer is not picked by the graph on its own (no merit): programs ask for it.
const AMOVIESETUP_FILTER kVmr9Setup{&CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9", MERIT_DO_NOT_USE, 1,
                                    kVideoPins};
CUnknown* NewVideoRenderer(IUnknown* outer, HRESULT* hr) { return CQtVideoRenderer::CreateInstance(outer, hr); }
const CFactoryTemplate kVideoTemplates[] = {
    {u"Video Renderer", &CLSID_VideoRenderer, NewVideoRenderer, nullptr, &kVideoSetup},
    {u"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9, NewVideoRenderer, nullptr, &kVmr9Setup}};
}  // namespace

namespace pel {
HRESULT RegisterQtVideoRenderer() {
  static const HRESULT hr = RegisterFilterTemplates(kVideoTemplates);
  return hr;
}
}  // namespace pel
