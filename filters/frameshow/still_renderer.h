// "VELMORA Still Renderer": a video renderer that keeps the last frame in a bitmap and
// paints it, stretched, into a top-level window of its own. The picture stays when the
// stream pauses or ends; the window shows when the filter pauses from stopped and hides
// when it stops or the user closes it (which tells the graph EC_USERABORT). Mouse and
// keyboard input on the window goes to the message drain set through IVideoWindow.
//
// The window is a QWidget made on the thread of the QApplication; without one frames are
// still kept, only not shown.
#pragma once

#include "filters/frameshow/still_bitmap.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/renderer.h"

#include <atomic>
#include <span>

class QWidget;

inline constexpr CLSID CLSID_StillRenderer = pel::MakeGuid("{4B2976AB-B9F2-40E9-B65B-A3A888A388F6}");

class CLastFrameWindow;

class CLastFrameRenderer final : public CBaseVideoRenderer, public IVideoWindow {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  ~CLastFrameRenderer() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  int Kind() const { return kind_; }
  frameshow::CStillBitmap& Bitmap() { return bitmap_; }
  QWidget* Window();
  // The window was closed by the user.
  void OnWindowClosed();

  // IVideoWindow: what a host of this window uses; the rest answers E_NOTIMPL.
  HRESULT put_Caption(BSTR caption) override;
  HRESULT get_Caption(BSTR* caption) override;
  HRESULT put_WindowStyle(LONG) override { return E_NOTIMPL; }
  HRESULT get_WindowStyle(LONG* style) override;
  HRESULT put_WindowStyleEx(LONG) override { return E_NOTIMPL; }
  HRESULT get_WindowStyleEx(LONG* style) override;
  HRESULT put_AutoShow(LONG) override { return E_NOTIMPL; }
  HRESULT get_AutoShow(LONG*) override { return E_NOTIMPL; }
  HRESULT put_WindowState(LONG) override { return E_NOTIMPL; }
  HRESULT get_WindowState(LONG*) override { return E_NOTIMPL; }
  HRESULT put_BackgroundPalette(LONG) override { return E_NOTIMPL; }
  HRESULT get_BackgroundPalette(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Visible(LONG visible) override;
  HRESULT get_Visible(LONG* visible) override;
  HRESULT put_Left(LONG) override { return E_NOTIMPL; }
  HRESULT get_Left(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Width(LONG) override { return E_NOTIMPL; }
  HRESULT get_Width(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Top(LONG) override { return E_NOTIMPL; }
  HRESULT get_Top(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Height(LONG) override { return E_NOTIMPL; }
  HRESULT get_Height(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Owner(OAHWND) override { return E_NOTIMPL; }
  HRESULT get_Owner(OAHWND*) override { return E_NOTIMPL; }
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT get_MessageDrain(OAHWND* drain) override;
  HRESULT get_BorderColor(LONG*) override { return E_NOTIMPL; }
  HRESULT put_BorderColor(LONG) override { return E_NOTIMPL; }
  HRESULT get_FullScreenMode(LONG*) override { return E_NOTIMPL; }
  HRESULT put_FullScreenMode(LONG) override { return E_NOTIMPL; }
  HRESULT SetWindowForeground(LONG) override { return E_NOTIMPL; }
  HRESULT NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT GetMinIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMaxIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetRestorePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT HideCursor(LONG) override { return E_NOTIMPL; }
  HRESULT IsCursorHidden(LONG*) override { return E_NOTIMPL; }

  // The window styles the window is made with (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN).
  static constexpr LONG kWindowStyle = 0x02CF0000;

 private:
  explicit CLastFrameRenderer(HRESULT* hr);
  // f on the window's thread: at once there, queued from any other.
  template <typename F>
  void OnWindow(F f);

  std::atomic<int> kind_{-1};
  frameshow::CStillBitmap bitmap_;
  CLastFrameWindow* window_ = nullptr;
};

namespace frameshow {
std::span<const CFactoryTemplate> Templates();
}  // namespace frameshow
