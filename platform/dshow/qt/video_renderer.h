// The video renderer: takes RGB32 and RGB24 frames (VIDEOINFOHEADER, bottom-up or
// top-down) and the YUV frames capture devices and decoders deliver (YUY2, UYVY, YV12,
// I420/IYUV), keeps the latest one on the clock as RGB32 and draws it into a Qt widget
// scaled to the widget (also offscreen). The same renderer is the system's Video Mixing
// Renderer 9 (registered under that class too). IBasicVideo answers the video size and the current image as a packed
// bitmap (header and bits); IVideoWindow places the widget (CQtVideoWindow).
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/qt/video_window.h"
#include "platform/dshow/renderer.h"

#include <QImage>

#include <atomic>
#include <mutex>

class QWidget;

inline constexpr CLSID CLSID_VideoRenderer = pel::MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");
inline constexpr CLSID CLSID_VideoMixingRenderer9 = pel::MakeGuid("{51B4ABF3-748F-4E3B-A276-C828330E926A}");

class CQtVideoRenderer final : public CBaseVideoRenderer, public IBasicVideo, public CQtVideoWindow {
 public:
  // Made on the thread of the QApplication (the widget lives there); without one, frames
  // are still kept and answered, only not drawn.
  explicit CQtVideoRenderer(HRESULT* hr);
  ~CQtVideoRenderer() override;
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;

  QWidget* Widget() const { return widget_; }
  // A copy of the latest frame, top row first (null before the first).
  QImage CurrentFrame();

  // IBasicVideo
  HRESULT get_AvgTimePerFrame(double* time) override;
  HRESULT get_BitRate(LONG* rate) override;
  HRESULT get_BitErrorRate(LONG* rate) override;
  HRESULT get_VideoWidth(LONG* width) override;
  HRESULT get_VideoHeight(LONG* height) override;
  HRESULT put_SourceLeft(LONG v) override;
  HRESULT get_SourceLeft(LONG* v) override;
  HRESULT put_SourceWidth(LONG v) override;
  HRESULT get_SourceWidth(LONG* v) override;
  HRESULT put_SourceTop(LONG v) override;
  HRESULT get_SourceTop(LONG* v) override;
  HRESULT put_SourceHeight(LONG v) override;
  HRESULT get_SourceHeight(LONG* v) override;
  HRESULT put_DestinationLeft(LONG v) override;
  HRESULT get_DestinationLeft(LONG* v) override;
  HRESULT put_DestinationWidth(LONG v) override;
  HRESULT get_DestinationWidth(LONG* v) override;
  HRESULT put_DestinationTop(LONG v) override;
  HRESULT get_DestinationTop(LONG* v) override;
  HRESULT put_DestinationHeight(LONG v) override;
  HRESULT get_DestinationHeight(LONG* v) override;
  HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultSourcePosition() override;
  HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultDestinationPosition() override;
  HRESULT GetVideoSize(LONG* width, LONG* height) override;
  HRESULT GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }  // RGB32 has no palette
  // image null: *size gets the bytes needed; E_OUTOFMEMORY when *size is too small.
  HRESULT GetCurrentImage(LONG* size, LONG* image) override;
  HRESULT IsUsingDefaultSource() override;
  HRESULT IsUsingDefaultDestination() override;

 private:
  struct Rect {
    LONG left = 0, top = 0, width = 0, height = 0;
  };
  HRESULT PutPart(Rect& r, LONG Rect::*field, LONG v, bool size);
  HRESULT GetPart(const Rect& r, LONG Rect::*field, LONG* v);
  HRESULT SetPosition(Rect& r, bool& isDefault, LONG left, LONG top, LONG width, LONG height);
  HRESULT GetPosition(const Rect& r, LONG* left, LONG* top, LONG* width, LONG* height);
  HRESULT SetDefaultPosition(Rect& r, bool& isDefault);

  std::mutex m_;
  BITMAPINFOHEADER bih_{};
  REFERENCE_TIME avgTime_ = 0;
  bool bottomUp_ = true;
  GUID subtype_{};
  QImage frame_;  // top row first
  Rect source_, dest_;
  bool defaultSource_ = true, defaultDest_ = true;
  QWidget* widget_ = nullptr;
};

namespace pel {
// Registers the video renderer ("Video Renderer", RGB32 input) in the class table and the
// filter mapper, once per process; call it on the QApplication's thread.
HRESULT RegisterQtVideoRenderer();
}  // namespace pel
