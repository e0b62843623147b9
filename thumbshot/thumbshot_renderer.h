// CThumbshotRenderer: the renderer at the end of the grabber's graph. It takes
// uncompressed video of 40 to 720 x 30 to 480 pixels (RGB565, RGB555, RGB24, RGB32 or
// YUY2, which it converts to RGB24 as it keeps it), keeps one frame and tells its owner
// thread by posting WM_QUIT; when it goes, it writes the kept frame as the thumbnail.
//
// Which frame: the capture thread pauses the graph, seeks and runs it. Once it has armed
// the renderer for the seek, the first frame that reaches the renderer after the seek's
// flush is kept, whether the graph is running or paused at that moment; a frame drawn
// while running is kept too, and so is the frame the renderer holds when the graph runs
// (a graph that cannot seek delivers no new frame after the seek).
#pragma once

#include "thumbshot/frame_picture.h"

#include "platform/dshow/renderer.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace thumbshot {

inline constexpr CLSID CLSID_ThumbshotRenderer = pel::MakeGuid("{55E2DF9A-8710-414E-AC5E-CE299549DC2D}");

// The frame a media type describes when the renderer takes it: size from the format's
// bitmap header, pixel code from the subtype. Nothing for a type it refuses.
std::optional<FrameLayout> LayoutForType(const AM_MEDIA_TYPE& mt);
// The pixel code (and 5-6-5 flag) a subtype selects; false for other subtypes.
bool PixelCodeForSubtype(const GUID& subtype, PixelCode* code, bool* rgb565);
// How a sample of that type lays out its rows (its stride comes from the type's own width).
SourceRows RowsForType(const AM_MEDIA_TYPE& mt);

class CThumbshotRenderer final : public CBaseRenderer {
 public:
  // Counted once for the caller. ownerThread gets WM_QUIT when a frame has been kept;
  // *written (when given) is set when the renderer goes, true when it wrote the picture.
  static CThumbshotRenderer* Create(const std::string& picturePath, DWORD ownerThread,
                                    std::atomic<bool>* written = nullptr);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  void OnReceiveFirstSample(IMediaSample* sample) override;
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndFlush() override;
  HRESULT Run(REFERENCE_TIME start) override;

  // The capture thread is about to seek: the first frame after the seek's flush is kept.
  void ArmForSeek();
  // The seek failed: the next frame that arrives is kept.
  void ArmNow();
  bool Captured() const { return captured_.load(); }

 private:
  CThumbshotRenderer(const std::string& picturePath, DWORD ownerThread, std::atomic<bool>* written, HRESULT* hr);
  ~CThumbshotRenderer() override;
  void KeepLocked(IMediaSample* sample);

  const std::string picturePath_;
  const DWORD ownerThread_;
  std::atomic<bool>* const written_;
  std::mutex keep_;  // guards everything below
  FrameLayout layout_;
  SourceRows rows_;
  std::vector<std::uint8_t> buffer_;  // empty until a type is accepted
  IMediaSample* held_ = nullptr;      // the sample inside Receive, not counted
  enum class Arm { Off, AtFlush, On } arm_ = Arm::Off;
  std::atomic<bool> captured_{false};
};

}  // namespace thumbshot
