// IVideoWindow over a Qt widget, for the renderers that draw into a widget of their own:
// the widget is the video window (owner = the QWidget* of the owner window, positions in
// its coordinates, OATRUE/OAFALSE for the flags). Every call that touches the widget runs
// on the widget's thread and waits for it; without a widget those calls answer
// E_UNEXPECTED. The window styles, the auto-show flag, the palette, the border colour and
// the message drain are kept and answered only: a Qt widget has no use for them.
#pragma once

#include "platform/dshow/device_interfaces.h"

#include <atomic>

class QWidget;

class CQtVideoWindow : public IVideoWindow {
 public:
  // What GetMinIdealImageSize and GetMaxIdealImageSize answer; the window's width and
  // height are kept within 1..max.
  struct IdealSizes {
    LONG minWidth, minHeight, maxWidth, maxHeight;
  };

  HRESULT put_Caption(BSTR caption) override;
  HRESULT get_Caption(BSTR* caption) override;
  HRESULT put_WindowStyle(LONG style) override { return Store(style_, style); }
  HRESULT get_WindowStyle(LONG* style) override { return Load(style_, style); }
  HRESULT put_WindowStyleEx(LONG style) override { return Store(styleEx_, style); }
  HRESULT get_WindowStyleEx(LONG* style) override { return Load(styleEx_, style); }
  HRESULT put_AutoShow(LONG v) override { return Store(autoShow_, v); }
  HRESULT get_AutoShow(LONG* v) override { return Load(autoShow_, v); }
  // SW_HIDE hides, SW_MINIMIZE and SW_MAXIMIZE minimize and maximize, the others show the
  // window normally; the state read back is the widget's.
  HRESULT put_WindowState(LONG state) override;
  HRESULT get_WindowState(LONG* state) override;
  HRESULT put_BackgroundPalette(LONG v) override { return Store(palette_, v); }
  HRESULT get_BackgroundPalette(LONG* v) override { return Load(palette_, v); }
  HRESULT put_Visible(LONG visible) override;
  HRESULT get_Visible(LONG* visible) override;
  HRESULT put_Left(LONG v) override { return PutEdge(kLeft, v); }
  HRESULT get_Left(LONG* v) override { return GetEdge(kLeft, v); }
  HRESULT put_Width(LONG v) override { return PutEdge(kWidth, v); }
  HRESULT get_Width(LONG* v) override { return GetEdge(kWidth, v); }
  HRESULT put_Top(LONG v) override { return PutEdge(kTop, v); }
  HRESULT get_Top(LONG* v) override { return GetEdge(kTop, v); }
  HRESULT put_Height(LONG v) override { return PutEdge(kHeight, v); }
  HRESULT get_Height(LONG* v) override { return GetEdge(kHeight, v); }
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_MessageDrain(OAHWND drain) override { return Store(drain_, drain); }
  HRESULT get_MessageDrain(OAHWND* drain) override { return Load(drain_, drain); }
  HRESULT get_BorderColor(LONG* color) override { return Load(border_, color); }
  HRESULT put_BorderColor(LONG color) override { return Store(border_, color); }
  // The window never covers the screen on its own (its owner does that).
  HRESULT get_FullScreenMode(LONG* mode) override;
  HRESULT put_FullScreenMode(LONG) override { return E_NOTIMPL; }
  HRESULT SetWindowForeground(LONG) override;
  HRESULT NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT GetMinIdealImageSize(LONG* width, LONG* height) override;
  HRESULT GetMaxIdealImageSize(LONG* width, LONG* height) override;
  HRESULT GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT HideCursor(LONG hide) override;
  HRESULT IsCursorHidden(LONG* hidden) override { return Load(cursorHidden_, hidden); }

 protected:
  explicit CQtVideoWindow(IdealSizes ideal) : ideal_(ideal) {}
  ~CQtVideoWindow() = default;

  // The widget the interface places (null: none); set it on the widget's thread before
  // the interface is handed out.
  void SetWindowWidget(QWidget* w) { window_ = w; }
  QWidget* WindowWidget() const { return window_; }

 private:
  // Runs f(widget) on the widget's thread and waits for it; E_UNEXPECTED without one.
  template <typename F>
  HRESULT OnWindow(F f);

  enum Edge { kLeft, kTop, kWidth, kHeight };
  struct Rect {
    LONG v[4] = {};
  };
  template <typename T>
  static HRESULT Store(std::atomic<T>& field, T v) {
    field = v;
    return S_OK;
  }
  template <typename T>
  static HRESULT Load(const std::atomic<T>& field, T* v) {
    if (!v) return E_POINTER;
    *v = field;
    return S_OK;
  }
  HRESULT Place(const Rect& r);
  HRESULT Geometry(Rect* r);
  HRESULT PutEdge(Edge e, LONG v);
  HRESULT GetEdge(Edge e, LONG* v);

  const IdealSizes ideal_;
  QWidget* window_ = nullptr;
  std::atomic<LONG> style_{0}, styleEx_{0}, autoShow_{-1}, palette_{0}, border_{0}, cursorHidden_{0};
  std::atomic<OAHWND> drain_{0};
};
