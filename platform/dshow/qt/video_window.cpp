#include "platform/dshow/qt/video_window.h"

#include "platform/com/automation.h"

#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <string>

namespace {
constexpr LONG kHide = 0, kMinimize = 6, kMaximize = 3, kNormal = 1;  // SW_*
constexpr LONG kTrue = -1, kFalse = 0;                                 // OATRUE, OAFALSE
}  // namespace

template <typename F>
HRESULT CQtVideoWindow::OnWindow(F f) {
  QWidget* w = window_;
  if (!w) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  if (QThread::currentThread() == w->thread())
    hr = f(w);
  else
    QMetaObject::invokeMethod(w, [&] { hr = f(w); }, Qt::BlockingQueuedConnection);
  return hr;
}

HRESULT CQtVideoWindow::put_Caption(BSTR caption) {
  const std::string_view text = pel::BstrView(caption);
  const QString title = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return OnWindow([&](QWidget* w) {
    w->setWindowTitle(title);
    return S_OK;
  });
}

HRESULT CQtVideoWindow::get_Caption(BSTR* caption) {
  if (!caption) return E_POINTER;
  *caption = nullptr;
  std::string text;
  const HRESULT hr = OnWindow([&](QWidget* w) {
    text = w->windowTitle().toStdString();
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  *caption = pel::SysAllocString(text);
  return *caption ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQtVideoWindow::put_WindowState(LONG state) {
  return OnWindow([&](QWidget* w) {
    if (state == kHide)
      w->hide();
    else if (state == kMinimize)
      w->showMinimized();
    else if (state == kMaximize)
      w->showMaximized();
    else
      w->showNormal();
    return S_OK;
  });
}

HRESULT CQtVideoWindow::get_WindowState(LONG* state) {
  if (!state) return E_POINTER;
  return OnWindow([&](QWidget* w) {
    *state = !w->isVisible() ? kHide : w->isMinimized() ? kMinimize : w->isMaximized() ? kMaximize : kNormal;
    return S_OK;
  });
}

HRESULT CQtVideoWindow::put_Visible(LONG visible) {
  if (visible != kTrue && visible != kFalse) return E_INVALIDARG;
  return OnWindow([&](QWidget* w) {
    w->setVisible(visible != kFalse);
    return S_OK;
  });
}

HRESULT CQtVideoWindow::get_Visible(LONG* visible) {
  if (!visible) return E_POINTER;
  return OnWindow([&](QWidget* w) {
    *visible = w->isVisible() ? kTrue : kFalse;
    return S_OK;
  });
}

HRESULT CQtVideoWindow::Geometry(Rect* r) {
  return OnWindow([&](QWidget* w) {
    const QRect g = w->geometry();
    *r = Rect{{g.x(), g.y(), g.width(), g.height()}};
    return S_OK;
  });
}

HRESULT CQtVideoWindow::Place(const Rect& r) {
  const LONG width = r.v[kWidth], height = r.v[kHeight];
  if (width <= 0 || height <= 0 || width > ideal_.maxWidth || height > ideal_.maxHeight) return E_INVALIDARG;
  return OnWindow([&](QWidget* w) {
    w->setGeometry(static_cast<int>(r.v[kLeft]), static_cast<int>(r.v[kTop]), static_cast<int>(width),
                   static_cast<int>(height));
    return S_OK;
  });
}

HRESULT CQtVideoWindow::PutEdge(Edge e, LONG v) {
  Rect r;
  const HRESULT hr = Geometry(&r);
  if (FAILED(hr)) return hr;
  r.v[e] = v;
  return Place(r);
}

HRESULT CQtVideoWindow::GetEdge(Edge e, LONG* v) {
  if (!v) return E_POINTER;
  Rect r;
  const HRESULT hr = Geometry(&r);
  if (SUCCEEDED(hr)) *v = r.v[e];
  return hr;
}

HRESULT CQtVideoWindow::put_Owner(OAHWND owner) {
  return OnWindow([&](QWidget* w) {
    const bool shown = w->isVisible();
    w->setParent(reinterpret_cast<QWidget*>(owner));
    w->setVisible(shown);
    return S_OK;
  });
}

HRESULT CQtVideoWindow::get_Owner(OAHWND* owner) {
  if (!owner) return E_POINTER;
  return OnWindow([&](QWidget* w) {
    *owner = reinterpret_cast<OAHWND>(w->parentWidget());
    return S_OK;
  });
}

HRESULT CQtVideoWindow::get_FullScreenMode(LONG* mode) {
  if (!mode) return E_POINTER;
  *mode = kFalse;
  return S_OK;
}

HRESULT CQtVideoWindow::SetWindowForeground(LONG) {
  return OnWindow([](QWidget* w) {
    w->raise();
    return S_OK;
  });
}

HRESULT CQtVideoWindow::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  return Place(Rect{{left, top, width, height}});
}

HRESULT CQtVideoWindow::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  Rect r;
  const HRESULT hr = Geometry(&r);
  if (FAILED(hr)) return hr;
  *left = r.v[kLeft];
  *top = r.v[kTop];
  *width = r.v[kWidth];
  *height = r.v[kHeight];
  return S_OK;
}

HRESULT CQtVideoWindow::GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  return GetWindowPosition(left, top, width, height);
}

HRESULT CQtVideoWindow::GetMinIdealImageSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  *width = ideal_.minWidth;
  *height = ideal_.minHeight;
  return S_OK;
}

HRESULT CQtVideoWindow::GetMaxIdealImageSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  *width = ideal_.maxWidth;
  *height = ideal_.maxHeight;
  return S_OK;
}

HRESULT CQtVideoWindow::HideCursor(LONG hide) {
  const HRESULT hr = OnWindow([&](QWidget* w) {
    if (hide)
      w->setCursor(Qt::BlankCursor);
    else
      w->unsetCursor();
    return S_OK;
  });
  if (SUCCEEDED(hr)) cursorHidden_ = hide ? kTrue : kFalse;
  return hr;
}
