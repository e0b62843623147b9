/*
 * Shows the last video frame in a Qt window that applications steer through IVideoWindow.
 * Accepting a media type sets up the bitmap, DoRenderSample fills it and requests a repaint, and
 * the window's paint handler reads it back under the bitmap's lock. Window changes go through
 * OnWindow, which moves them to the widget's own thread. Pausing from the stopped state shows the
 * window and stopping hides it. Window and renderer point at each other, so the renderer detaches
 * itself before the window goes.
 */
#include "filters/frameshow/still_renderer.h"

#include "platform/com/automation.h"
#include "platform/win/trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWidget>

PEL_TRACE_CHANNEL(frameshow);

// The window: paints the renderer's bitmap over its whole client area.
class CLastFrameWindow final : public QWidget {
 public:
  // WA_OpaquePaintEvent tells Qt not to erase the background before painting, which avoids flicker
  // because a frame covers the whole client area.
  explicit CLastFrameWindow(CLastFrameRenderer* renderer) : renderer_(renderer) {
    setWindowTitle(QStringLiteral("VELMORA Still Renderer"));
    setObjectName(QStringLiteral("TextRendererBaseClass"));
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void Detach() { renderer_ = nullptr; }
  // Receives copies of mouse and key events; the QPointer turns null by itself when the target is
  // destroyed.
  QPointer<QObject> drain;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!renderer_) return;
    QPainter painter(this);
    // The QImage wraps the pixels without copying them, so it may only be used inside this
    // callback, while the lock is held.
    renderer_->Bitmap().Read([&](const frameshow::StillFormat& f, const std::vector<BYTE>& pixels) {
      const int w = f.header.biWidth, h = f.header.biHeight;
      // Has to match the row size SetFormat allocates with: 41 pixels at 16 bits are 82 bytes,
      // padded to 84.
      const int pitch = (w * f.header.biBitCount / 8 + 3) / 4 * 4;
      QImage::Format format = QImage::Format_RGB32;
      if (f.header.biBitCount == 24) format = QImage::Format_BGR888;
      if (f.header.biBitCount == 16)
        format = f.header.biCompression == frameshow::BI_BITFIELDS ? QImage::Format_RGB16 : QImage::Format_RGB555;
      // Bottom-up rows: the image is drawn mirrored back.
      const QImage image(pixels.data(), w, h, pitch, format);
      painter.drawImage(rect(), image.mirrored(false, true));
    });
  }
  void closeEvent(QCloseEvent* e) override {
    // The close is refused and the window only hidden, so the widget survives and a later Pause
    // can show it again.
    e->ignore();
    hide();
    if (renderer_) renderer_->OnWindowClosed();
  }
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
        // postEvent takes ownership and deletes the event after delivery, so it needs a clone; the
        // original still goes to QWidget below.
        if (drain) QCoreApplication::postEvent(drain, e->clone());
        break;
      default:
        break;
    }
    return QWidget::event(e);
  }

 private:
  CLastFrameRenderer* renderer_;
};

CLastFrameRenderer::CLastFrameRenderer(HRESULT* hr) : CBaseVideoRenderer(CLSID_StillRenderer, nullptr, nullptr, hr) {
  // Qt allows widgets only on the application's thread, so a renderer created elsewhere, or
  // without a QApplication, makes no window here.
  if (QApplication::instance() && QThread::currentThread() == QApplication::instance()->thread())
    window_ = new CLastFrameWindow(this);  // hidden until the filter pauses
}

CLastFrameRenderer::~CLastFrameRenderer() {
  bitmap_.Clear();
  if (window_) {
    window_->Detach();
    // A widget must be deleted on its own thread; from another one the deletion is left to that
    // thread's event loop.
    if (QThread::currentThread() == window_->thread()) delete window_;
    else window_->deleteLater();
  }
}

// An exception during construction becomes E_OUTOFMEMORY and a null result instead of passing
// through to the caller. The outer unknown is ignored.
CUnknown* CLastFrameRenderer::CreateInstance(IUnknown*, HRESULT* hr) {
  CLastFrameRenderer* r = nullptr;
  HRESULT local = S_OK;
  try {
    r = new CLastFrameRenderer(&local);
  } catch (...) {
    if (hr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return r;
}

HRESULT CLastFrameRenderer::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IVideoWindow::kIid) return GetInterface(static_cast<IVideoWindow*>(this), object);
  return CBaseVideoRenderer::NonDelegatingQueryInterface(iid, object);
}

QWidget* CLastFrameRenderer::Window() { return window_; }

// Runs f at once on the window's thread, otherwise queues it there and returns before it has run.
// Callers therefore capture by value, since references to their locals would dangle. Qt drops the
// queued call if the window is destroyed first. Without a window nothing happens.
template <typename F>
void CLastFrameRenderer::OnWindow(F f) {
  if (!window_) return;
  if (QThread::currentThread() == window_->thread()) f(window_);
  else QMetaObject::invokeMethod(window_, [w = window_, f] { f(w); }, Qt::QueuedConnection);
}

// Not a pure query: accepting a type replaces the format and blanks the picture. A refused type
// leaves both as they were.
HRESULT CLastFrameRenderer::CheckMediaType(const CMediaType* mt) {
  const auto f = frameshow::CheckStillType(*mt);
  if (!f) {
    PEL_TRACE(frameshow, "type refused");
    return S_FALSE;
  }
  kind_ = f->kind;
  bitmap_.SetFormat(*f);  // every accepted check rebuilds the bitmap
  return S_OK;
}

HRESULT CLastFrameRenderer::DoRenderSample(IMediaSample* sample) {
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    // Copied first, because the type the sample returned is the caller's to free and is released
    // on the next line.
    const CMediaType mt(*changed);
    DeleteMediaType(changed);
    if (CheckMediaType(&mt) != S_OK) {
      // CheckMediaType kept the old format, which no longer fits the data. Clearing it makes
      // Render drop the following frames until a type is accepted again, while S_OK keeps the
      // stream going.
      bitmap_.Clear();
      return S_OK;
    }
  }
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  const LONG n = sample->GetActualDataLength();
  // The sign is tested before the cast, as a negative length would turn into a huge size_t.
  if (n <= 0 || !bitmap_.Render(data, static_cast<size_t>(n))) return S_OK;
  OnWindow([](QWidget* w) { w->update(); });
  return S_OK;
}

HRESULT CLastFrameRenderer::Pause() {
  // Read before the base class changes the state. Pausing a running graph must not resize or
  // reshow a window the user has since moved or hidden.
  const bool wasStopped = State() == State_Stopped;
  const HRESULT hr = CBaseVideoRenderer::Pause();
  if (SUCCEEDED(hr) && wasStopped) {
    // Activated at the video's size, then shown.
    int width = 320, height = 240;
    // The defaults above stay in force when there is no bitmap to read a size from.
    bitmap_.Read([&](const frameshow::StillFormat& f, const std::vector<BYTE>&) {
      width = f.header.biWidth;
      height = f.header.biHeight;
    });
    OnWindow([width, height](QWidget* w) {
      w->resize(width, height);
      w->showNormal();
    });
  }
  return hr;
}

// Hides the window but leaves the bitmap alone, so the last picture is still there to paint if the
// next Pause comes without a new type.
HRESULT CLastFrameRenderer::Stop() {
  OnWindow([](QWidget* w) { w->hide(); });
  return CBaseVideoRenderer::Stop();
}

// Reports the close to the graph as a user abort and doesn't stop the stream itself. With the
// format gone, Render rejects further frames until CheckMediaType accepts a type.
void CLastFrameRenderer::OnWindowClosed() {
  bitmap_.Clear();
  NotifyEvent(EC_USERABORT, 0, 0);
}

// ---- IVideoWindow ----

HRESULT CLastFrameRenderer::put_Caption(BSTR caption) {
  if (!window_) return E_UNEXPECTED;
  // Converted to a QString right away because the title may be set later on another thread, when
  // the caller's string could be gone. Null gives an empty title.
  const QString text = QString::fromUtf8(caption ? caption : "");
  OnWindow([text](QWidget* w) { w->setWindowTitle(text); });
  return S_OK;
}

// The string is newly allocated and the caller frees it with SysFreeString.
HRESULT CLastFrameRenderer::get_Caption(BSTR* caption) {
  if (!caption) return E_POINTER;
  if (!window_) return E_UNEXPECTED;
  *caption = SysAllocString(window_->windowTitle().toUtf8().constData());
  return *caption ? S_OK : E_OUTOFMEMORY;
}

HRESULT CLastFrameRenderer::get_WindowStyle(LONG* style) {
  if (!style) return E_POINTER;
  *style = kWindowStyle;
  return S_OK;
}

HRESULT CLastFrameRenderer::get_WindowStyleEx(LONG* style) {
  if (!style) return E_POINTER;
  *style = 0;
  return S_OK;
}

HRESULT CLastFrameRenderer::put_Visible(LONG visible) {
  if (!window_) return E_UNEXPECTED;
  // Any nonzero value shows the window, not just the -1 that get_Visible reports.
  OnWindow([visible](QWidget* w) { w->setVisible(visible != 0); });
  return S_OK;
}

HRESULT CLastFrameRenderer::get_Visible(LONG* visible) {
  if (!visible) return E_POINTER;
  if (!window_) return E_UNEXPECTED;
  *visible = window_->isVisible() ? -1 : 0;  // OATRUE
  return S_OK;
}

HRESULT CLastFrameRenderer::put_MessageDrain(OAHWND drain) {
  if (!window_) return E_UNEXPECTED;
  // The handle is really a QObject pointer and must point to a live object when set; zero ends the
  // forwarding.
  window_->drain = reinterpret_cast<QObject*>(drain);
  return S_OK;
}

HRESULT CLastFrameRenderer::get_MessageDrain(OAHWND* drain) {
  if (!drain) return E_POINTER;
  if (!window_) return E_UNEXPECTED;
  *drain = reinterpret_cast<OAHWND>(window_->drain.data());
  return S_OK;
}

HRESULT CLastFrameRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  if (!window_) return E_UNEXPECTED;
  OnWindow([=](QWidget* w) { w->setGeometry(left, top, width, height); });
  return S_OK;
}

// Uses the same frameless geometry as SetWindowPosition, so values round-trip. After a set from
// another thread it may still return the old rectangle, as that change is only queued.
HRESULT CLastFrameRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  if (!window_) return E_UNEXPECTED;
  const QRect r = window_->geometry();
  *left = r.x();
  *top = r.y();
  *width = r.width();
  *height = r.height();
  return S_OK;
}

namespace frameshow {

namespace {
// Registration names YUY2 alone, though CheckStillType also takes the RGB types on a connection.
const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kTypes}};
// MERIT_DO_NOT_USE keeps the graph builder from picking this filter on its own; an application has
// to add it explicitly.
const AMOVIESETUP_FILTER kSetup{&CLSID_StillRenderer, u"VELMORA Still Renderer", MERIT_DO_NOT_USE, 1, kPins};
const CFactoryTemplate kTemplates[] = {
    {u"VELMORA Still Renderer", &CLSID_StillRenderer, CLastFrameRenderer::CreateInstance, nullptr, &kSetup},
};
}  // namespace

// The span refers to a static table, so it stays valid for as long as the module is loaded.
std::span<const CFactoryTemplate> Templates() { return kTemplates; }

}  // namespace frameshow
