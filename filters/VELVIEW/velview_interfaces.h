// What hosts of the two deinterlacing renderers see: their class identifiers and the
// control interfaces IVideoRendererControl, IVideoRendererCrop and (on "Input2")
// IMixerPinConfig. Windows are Qt widgets here: an HWND given to the renderer is the
// QWidget* of the window.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/win/registry.h"

#include <vector>

inline constexpr CLSID CLSID_VelmoraVideoRenderer = pel::MakeGuid("{799DB224-C347-4854-9FC5-5EB1BB4EE3B5}");
inline constexpr CLSID CLSID_VelmoraVideoRenderer2 = pel::MakeGuid("{C85DA825-A0E4-4B9E-8FA7-464A10180D94}");

using COLORREF = DWORD;  // 0x00BBGGRR

// A 24-bit device-independent bitmap as GetCurrentImage hands it out: the header as
// the input's (signed height: positive is bottom-up) and the rows, each width x 3
// rounded up to 4 bytes. The caller owns it and frees it with DeleteRendererBitmap.
struct RendererBitmap {
  BITMAPINFOHEADER header{};
  std::vector<BYTE> bits;
};
using HBITMAP = RendererBitmap*;
inline void DeleteRendererBitmap(HBITMAP b) { delete b; }

struct IVideoRendererControl : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{E5428000-9138-4654-8B8B-3A3D8D2A6194}");
  using Base = IUnknown;
  virtual HRESULT SetVideoWindow(HWND window) = 0;
  virtual HRESULT SetShowFirstFrameOnly(BOOL only) = 0;
  virtual HRESULT SaveSnapshot(const WCHAR* path) = 0;
  virtual HRESULT SetColorKey(COLORREF key) = 0;
  virtual HRESULT GetColorKey(COLORREF* key) = 0;
  virtual HRESULT SetRenderFlags(DWORD flags) = 0;
  virtual HRESULT UpdateOverlay(BOOL visible) = 0;
  virtual HRESULT EnableOverlay(BOOL enable) = 0;
  // 0 when handled, 1 otherwise.
  virtual HRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual HRESULT SetReducedSize(LONG cx, LONG cy) = 0;
  virtual HRESULT SetDisplayEnabled(BOOL enabled) = 0;
  // Four values (hue, contrast, brightness, saturation) or null for the registry's.
  virtual HRESULT ReloadColorSettings(const LONG* values) = 0;
  virtual HRESULT GetCurrentImage(HBITMAP* bitmap) = 0;
  virtual HRESULT ReloadSettings() = 0;
  virtual HRESULT SetLiveMode() = 0;
  virtual HRESULT StartSnapshotSeries(const WCHAR* prefix, LONG count, DWORD intervalMs) = 0;
  virtual HRESULT SetRegistryKey(HKEY root, const char* path) = 0;
  virtual HRESULT GetFrameCount(DWORD* count) = 0;
  virtual HRESULT GetDisplayEnabled(BOOL* enabled) = 0;
  virtual HRESULT AssignOverlay() = 0;
};
// The second identifier the same interface answers to.
inline constexpr IID IID_IVideoRendererControl2 = pel::MakeGuid("{B9BEC1A6-D343-40B5-8130-2C3B260F2FFE}");

struct IVideoRendererCrop : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{936F8BB9-F95A-460B-BB43-2647F0E5DD29}");
  using Base = IUnknown;
  // Input pixels; null shows the whole picture again.
  virtual HRESULT SetSourceRect(const RECT* rect) = 0;
};

inline constexpr DWORD CK_NOCOLORKEY = 0;
inline constexpr DWORD CK_INDEX = 1;
inline constexpr DWORD CK_RGB = 2;
struct COLORKEY {
  DWORD KeyType;
  DWORD PaletteIndex;
  COLORREF LowColorValue;
  COLORREF HighColorValue;
};
using AM_ASPECT_RATIO_MODE = DWORD;  // 0 stretched, 1 letter box (fit), 2 crop (fill)

struct IMixerPinConfig : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{593CDDE1-0759-11D1-9E69-00C04FD7C15B}");
  using Base = IUnknown;
  virtual HRESULT SetRelativePosition(DWORD left, DWORD top, DWORD right, DWORD bottom) = 0;
  virtual HRESULT GetRelativePosition(DWORD* left, DWORD* top, DWORD* right, DWORD* bottom) = 0;
  virtual HRESULT SetZOrder(DWORD z) = 0;
  virtual HRESULT GetZOrder(DWORD* z) = 0;
  virtual HRESULT SetColorKey(COLORKEY* key) = 0;
  virtual HRESULT GetColorKey(COLORKEY* key, DWORD* color) = 0;
  virtual HRESULT SetBlendingParameter(DWORD value) = 0;
  virtual HRESULT GetBlendingParameter(DWORD* value) = 0;
  virtual HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) = 0;
  virtual HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) = 0;
  virtual HRESULT SetStreamTransparent(BOOL transparent) = 0;
  virtual HRESULT GetStreamTransparent(BOOL* transparent) = 0;
};

// The frame-stepping interface; the renderers do not step frames and refuse it.
inline constexpr IID IID_IVideoFrameStep = pel::MakeGuid("{E46A9787-2B71-444D-A4B5-1FAB7B708D6A}");

// Single-picture stepping for a paused graph, used by the player's frame step.
// StepOnePicture arms the renderer: once the graph runs it presents one picture and holds
// every later one, and the next Pause keeps the held picture off the screen. WaitForStep
// blocks until that picture has been presented (S_OK) or the time has run out (S_FALSE).
struct IVideoRendererStep : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{3F0B6C52-8E1D-4A7B-9C2E-5D4A61B7E913}");
  using Base = IUnknown;
  virtual HRESULT StepOnePicture() = 0;
  virtual HRESULT WaitForStep(DWORD timeoutMs) = 0;
};

// Window message that makes every renderer window re-apply its colour controls.
inline constexpr const char* kColorControlMessage = "PELORIN Renderer Color Control";
