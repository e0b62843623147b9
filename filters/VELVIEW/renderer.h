// The deinterlacing video renderers "VELMORA Video Renderer" and "VELMORA Video
// Renderer2": a transform filter whose input "Input1" shows YUY2, planar 4:2:0 or RGB24
// video in a window the host gives it (a Qt widget), optionally deinterlaced, and whose
// hidden output "~Output" passes every frame on (halved when asked) to a recording
// branch; "Input2" lays an RGB picture over the video through the colour key.
//
// Two presentation paths: the surface path (flag 0x100, for the one instance that owns
// it) fills a back surface in the surface's own layout with the deinterlacing routines
// and flips it, twice per frame at field rate; the image path converts each frame to
// RGB and draws it scaled into the window. Both end in a paint that places the picture
// (aspect modes, crop) and writes the status line. The surface path shows its surfaces
// through OpenGL (gl_view.h: conversion, colour matrix and colour key in shaders) where
// a context can be made, else converts them on the CPU and paints them as images; the
// status line says which ("GL" or "CPU" after the rest). Owning the surface stays a
// flag between instances either way.
//
// Threads: samples arrive on the upstream thread; the windows live on the Qt thread,
// which paints from the picture last presented (under the display lock).
#pragma once

#include "filters/VELVIEW/frames.h"
#include "filters/VELVIEW/placement.h"
#include "filters/VELVIEW/settings.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/output_queue.h"
#include "platform/dshow/qt/video_window.h"
#include "platform/dshow/transform.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class QObject;

namespace velview {

class CDeinterlaceRenderer;
class CGlFeed;
class CWindowHook;
struct GlScene;

// "Input1".
class CVideoInputPin final : public CTransformInputPin {
 public:
  CVideoInputPin(CDeinterlaceRenderer* r, HRESULT* hr);
  HRESULT QueryId(WCHAR** id) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT Inactive() override;

 private:
  CDeinterlaceRenderer* r_;
};

// "~Output": delivers through an output queue of its own (one thread, batches of 1).
class CVideoOutputPin final : public CTransformOutputPin {
 public:
  CVideoOutputPin(CDeinterlaceRenderer* r, HRESULT* hr);
  ~CVideoOutputPin() override;
  HRESULT QueryId(WCHAR** id) override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT BreakConnect() override;
  HRESULT Deliver(IMediaSample* sample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  std::unique_ptr<COutputQueue> queue_;
};

// "Input2": the RGB picture laid over the video.
class CPictureInputPin final : public CBaseInputPin, public IMixerPinConfig {
 public:
  CPictureInputPin(CDeinterlaceRenderer* r, HRESULT* hr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  HRESULT QueryId(WCHAR** id) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }
  HRESULT BreakConnect() override;

  // IMixerPinConfig
  HRESULT SetRelativePosition(DWORD, DWORD, DWORD, DWORD) override { return S_OK; }
  HRESULT GetRelativePosition(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetZOrder(DWORD) override { return S_OK; }
  HRESULT GetZOrder(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetColorKey(COLORKEY* key) override;
  HRESULT GetColorKey(COLORKEY* key, DWORD* color) override;
  HRESULT SetBlendingParameter(DWORD) override { return S_OK; }
  HRESULT GetBlendingParameter(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) override;
  HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) override;
  HRESULT SetStreamTransparent(BOOL) override { return S_OK; }
  HRESULT GetStreamTransparent(BOOL*) override { return E_NOTIMPL; }

 private:
  CDeinterlaceRenderer* r_;
};

class CDeinterlaceRenderer : public CTransformFilter,
                             public IVideoRendererControl,
                             public IVideoRendererCrop,
                             public IVideoRendererStep {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  ~CDeinterlaceRenderer() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // Filter
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;
  HRESULT FindPin(const WCHAR* id, IPin** pin) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // A flush on a paused renderer (a seek) leaves it in between until the picture at the
  // new position is shown or the stream ends: VFW_S_STATE_INTERMEDIATE until then (never
  // for a live source, whose pictures come at their own pace).
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;

  // Transform filter
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pin) override;
  HRESULT BreakConnect(PIN_DIRECTION dir) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IVideoRendererControl
  HRESULT SetVideoWindow(HWND window) override;
  HRESULT SetShowFirstFrameOnly(BOOL only) override;
  HRESULT SaveSnapshot(const WCHAR* path) override;
  HRESULT SetColorKey(COLORREF key) override;
  HRESULT GetColorKey(COLORREF* key) override;
  HRESULT SetRenderFlags(DWORD flags) override;
  HRESULT UpdateOverlay(BOOL visible) override;
  HRESULT EnableOverlay(BOOL enable) override;
  HRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  HRESULT SetReducedSize(LONG cx, LONG cy) override;
  HRESULT SetDisplayEnabled(BOOL enabled) override;
  HRESULT ReloadColorSettings(const LONG* values) override;
  HRESULT GetCurrentImage(HBITMAP* bitmap) override;
  HRESULT ReloadSettings() override;
  HRESULT SetLiveMode() override;
  HRESULT StartSnapshotSeries(const WCHAR* prefix, LONG count, DWORD intervalMs) override;
  HRESULT SetRegistryKey(HKEY root, const char* path) override;
  HRESULT GetFrameCount(DWORD* count) override;
  HRESULT GetDisplayEnabled(BOOL* enabled) override;
  HRESULT AssignOverlay() override;

  // IVideoRendererStep
  HRESULT StepOnePicture() override;
  HRESULT WaitForStep(DWORD timeoutMs) override;
  // IVideoRendererCrop
  HRESULT SetSourceRect(const RECT* rect) override;

  // For the tests and the module's own windows.
  bool OwnsOverlay() const { return ownsOverlay_; }
  DWORD RenderFlags() const { return settings_.flags; }
  const RendererSettings& Settings() const { return settings_; }
  LONG PicturesPresented() const { return pictures_; }
  LONG FramesDropped() const { return dropped_; }
  // How often a state change gave up waiting for the sample inside Receive to leave.
  LONG ReceiveWaitsGivenUp() const { return waitsGivenUp_; }
  bool HasPicture() {
    std::lock_guard d(display_);
    return !picture_.isNull();
  }
  std::string LastStatusLine();
  QWidget* TargetWindow();
  QWidget* OwnWindow() const { return own_; }
  void SetImageTimeout(DWORD ms) { imageTimeoutMs_ = ms; }
  // The layouts the surface can take (all four unless told), as a display device's.
  void SetSurfaceFormats(std::vector<DWORD> formats) {
    std::lock_guard d(display_);
    surfaceFormats_ = std::move(formats);
  }
  DWORD SurfaceFourcc() {
    std::lock_guard d(display_);
    return surface_ ? surfaceFourcc_ : 0;
  }
  // The picture last presented by the CPU paths, as the window shows it (null before
  // the first).
  QImage ShownImage();
  // The GPU path: allowed unless told (it still needs a context, see GlAvailable).
  // Takes effect on the target window at once; call it on any thread but the Qt one
  // while holding no renderer lock.
  void SetGpuAllowed(bool allowed);
  // The OpenGL widget over the target window while the GPU path can run (else null),
  // and how many presented surfaces it has painted.
  QWidget* GpuView();
  LONG GpuPaints() const;

 protected:
  CDeinterlaceRenderer(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* hr);
  HRESULT CreatePins() override;
  // Paints the target window (its Qt paint event).
  void Paint(QWidget* w);

 private:
  friend class CVideoInputPin;
  friend class CVideoOutputPin;
  friend class CPictureInputPin;
  friend class CWindowHook;

  struct InputFormat {
    GUID subtype{};
    LONG width = 0, height = 0;  // absolute height
    LONG stride = 0;
    WORD bitCount = 0;
    DWORD fourcc = 0;  // 0 for RGB
    BITMAPINFOHEADER header{};
  };

  // ---- settings and instance list ----
  void ApplySettings();
  bool IsRecording();
  void UpdateRecording();
  // ---- display ----
  void ReleaseDisplay();
  HRESULT CreateOverlay();
  bool UpdateOverlayDisplay(bool visible);
  bool Place(const RECT* explicitSource, Placement* out);
  void InvalidateTarget();
  void SetTarget(QWidget* w);
  void RefreshWindowState();
  void SuppressFieldRate(DWORD ms = 300);
  // Qt thread: creates or removes the OpenGL widget over w as the GPU path allows.
  void SyncGlView(QWidget* w);
  // Qt thread, from the widget's paint: everything but the surface.
  bool FillGlScene(GlScene* out);
  void ShowGlView(bool shown);
  // Whether the surface path draws through the OpenGL widget (display lock held).
  bool GlDraws() const;
  // ---- presentation ----
  HRESULT Present(IMediaSample* sample, const BYTE* data);
  LONG WaitForPresentation(IMediaSample* sample);
  void DrawFrame(const BYTE* frame, DWORD fourcc, bool converted);
  void FillSurface(const BYTE* frame, DWORD fourcc, LONG stride, int parity);
  void Flip();
  void ShowSurface(const BYTE* surface);
  void TakeSnapshot(const BYTE* frame, DWORD fourcc, LONG stride, RendererBitmap* into);
  void WriteSeriesImage(const BYTE* frame, DWORD fourcc, LONG stride);
  const BYTE* ConvertForSurface(const BYTE* frame, DWORD* fourcc, LONG* stride);
  void WakeReceive();

  // pins
  CPictureInputPin* picturePin_ = nullptr;
  // settings
  RendererSettings settings_;
  // input and output format
  InputFormat in_;
  CMediaType inputType_;
  LONG outWidth_ = 0, outHeight_ = 0, outStride_ = 0;
  DWORD outFourcc_ = 0;
  // conversion buffers: two for converted frames, a third for drawing and pause copies
  std::vector<BYTE> convert_[2];
  std::vector<BYTE> third_;
  int current_ = 0;
  // timing
  double rate_ = 1.0;
  REFERENCE_TIME segmentStart_ = 0;
  DWORD segmentTick_ = 0;
  std::atomic<DWORD> framesReceived_{0};
  std::atomic<uint64_t> frameCounter_{0};  // reset by Run and StartStreaming
  REFERENCE_TIME frameClockBase_ = 0;
  std::atomic<LONG> clockCorrection_{0};
  LONG droppedSeen_ = 0;
  bool liveDropToggle_ = false;
  DWORD lastDropTick_ = 0;
  bool lastDropValid_ = false;
  std::atomic<DWORD> fieldRateDeadline_{0};
  // flags
  std::atomic<bool> displayEnabled_{true};
  bool showFirstOnly_ = false;
  std::atomic<bool> firstShown_{false};
  bool formatChange_ = false;
  std::atomic<bool> live_{false};
  std::atomic<bool> liveClock_{false};
  std::atomic<bool> ownsOverlay_{true};
  std::atomic<bool> flushing_{false};
  std::atomic<bool> inside_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<LONG> pausedSamples_{0};  // Run and Stop reset it while samples arrive
  std::atomic<LONG> waitsGivenUp_{0};
  // single-picture step: armed until the next Pause or Stop; shown once its picture is out
  std::atomic<bool> stepping_{false};
  std::atomic<bool> stepShown_{false};
  bool eosPending_ = false;
  // events
  CAMEvent presentEvent_{false};
  CAMEvent wake_{true};
  // A sample's exit from Receive: each one counts, so that a waiter sees the exit of the
  // sample it woke even when the next one has come in behind it.
  std::mutex receiveMutex_;
  std::condition_variable receiveLeft_;
  std::uint64_t receiveExits_ = 0;
  CAMEvent stepDone_{true};
  CAMEvent ready_{true};  // set while a paused renderer has its picture
  IAMDroppedFrames* droppedFrames_ = nullptr;  // referenced
  // snapshots
  std::mutex snapMutex_;
  int snapState_ = 0;  // 0 idle, 1 requested, 2 done, 3 series
  RendererBitmap* snapTarget_ = nullptr;
  std::string seriesPrefix_;
  LONG seriesCounter_ = 1, seriesRemaining_ = 0;
  DWORD seriesInterval_ = 0, seriesLast_ = 0;
  std::atomic<DWORD> imageTimeoutMs_{10000};
  // position
  CRendererPosPassThru* position_ = nullptr;
  std::atomic<bool> recording_{false};  // "~Output" connected and not stopped

  // display (display lock)
  std::recursive_mutex display_;
  QPointer<QWidget> host_;
  QWidget* own_ = nullptr;
  CWindowHook* hook_ = nullptr;   // lives on the Qt thread, filters the target's events
  QPointer<QWidget> hooked_;
  RECT client_{};                 // target's client area in screen coordinates
  RECT monitor_{0, 0, 1920, 1080};
  std::atomic<bool> visible_{false};
  COLORREF colorKey_ = 0x0F0F0F;
  bool surface_ = false;          // the surface path's back and front surfaces exist
  DWORD surfaceFourcc_ = 0;
  std::vector<DWORD> surfaceFormats_{kYUY2, kI420, kIYUV, kYV12};
  bool yuy2Surface_ = false;
  bool chromaSwap_ = false;
  DWORD lastOverlayFlags_ = 0;
  std::vector<BYTE> back_, front_;
  bool cropSet_ = false;
  RECT crop_{};
  QImage picture_;                // "Input2", RGB32
  QImage pictureRgba_;            // the same as RGBA8888 for the GPU path
  qint64 pictureRgbaOf_ = 0;      // cache key of the picture it was made from
  std::shared_ptr<CGlFeed> glFeed_;
  QPointer<QWidget> gl_;          // the OpenGL widget; written on the Qt thread under the lock
  std::atomic<bool> gpuAllowed_{true};
  QImage shown_;                  // what the window paints, input size, RGB32
  std::string status_;
  std::atomic<LONG> pictures_{0};
  std::atomic<bool> presentedPaint_{false};  // the next paint shows a surface just presented
  std::atomic<LONG> dropped_{0};
};

// The second renderer: adds a control window of its own, answered through IVideoWindow,
// which becomes the host window at construction.
class CDeinterlaceRenderer2 final : public CDeinterlaceRenderer, public CQtVideoWindow {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  ~CDeinterlaceRenderer2() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  QWidget* ControlWindow() const { return control_; }

 private:
  CDeinterlaceRenderer2(IUnknown* outer, HRESULT* hr);
  QWidget* control_ = nullptr;
};

// The module's factory table (both renderers).
std::span<const CFactoryTemplate> FactoryTemplates();
// Registers both renderers in the class table and the filter mapper, once per process.
HRESULT RegisterRenderers();

}  // namespace velview
