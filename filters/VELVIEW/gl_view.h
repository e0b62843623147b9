// The surface path on the GPU: an OpenGL widget laid over the target window that takes
// each presented surface (YUY2, I420/IYUV or YV12, in the surface's own layout) as
// textures, turns it into RGB in a fragment shader (the colour controls as one matrix,
// then the YUV to RGB conversion), lays the "Input2" picture over it through the colour
// key, and draws the result placed into the window with the status line. Every
// presented surface is painted once, in order, so field rate gives two paints a frame.
//
// Threads: the renderer queues surfaces from the streaming thread (CGlFeed, its own
// lock); the widget lives and paints on the Qt thread and asks the renderer for the rest
// of the scene (placement, matrix, picture, key, status line) through the feed's source.
#pragma once

#include "filters/VELVIEW/settings.h"
#include "platform/win/types.h"

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRect>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QPainter;

namespace velview {

// Whether OpenGL can draw here: not on the offscreen or minimal platforms (nothing
// reaches a screen there), and only when a context can be created and made current.
// Probed once per process; call it on the Qt thread.
bool GlAvailable();

// The colour controls as one matrix on (Y, U, V, 1) in 0..255, column-major; the
// identity without color. The shader clamps and rounds its result to bytes before the
// conversion to RGB, as the CPU path does.
void ColorControlMatrix(const ColorControl* color, float out[16]);

// The status line: white on black at (4, 4) in the fixed system font.
void PaintStatusLine(QPainter& p, const std::string& status);

// What the widget paints besides the surface; filled by the renderer under its lock.
struct GlScene {
  bool surfacePath = false;  // false: the widget stays out of the way (hidden)
  bool show = false;         // the placed picture shows (else only the key colour)
  QRect dest;                // widget coordinates
  QRect source;              // input pixels
  float colorControl[16] = {};  // ColorControlMatrix
  uint32_t key = 0;          // the colour key as 0xRRGGBB
  QImage picture;            // "Input2" as RGBA8888, or null
  std::string status;        // empty: no status line
};

// The queue between the renderer and its widget.
class CGlFeed {
 public:
  struct Surface {
    std::vector<BYTE> bits;
    DWORD fourcc = 0;
    LONG width = 0, height = 0;
  };
  using Source = std::function<bool(GlScene*)>;

  explicit CGlFeed(Source source) : source_(std::move(source)) {}
  // Streaming thread, before it takes the renderer's lock for a frame: like a flip that
  // waits for the display to take the previous picture, waits (up to kWaitMs) until
  // count more surfaces fit.
  void AwaitRoom(std::size_t count);
  // Streaming thread: one presentation of the surface; when kDepth are still unpainted
  // the oldest is dropped.
  void Push(const BYTE* bits, DWORD fourcc, LONG width, LONG height);
  // Qt thread: the next surface to paint, false when none waits.
  bool Pop(Surface* into);
  bool Waiting();
  bool Scene(GlScene* out);
  // The renderer goes away: no scene any more, nothing waiting.
  void Detach();
  void Clear();
  // The widget could not build its shaders: the renderer draws on the CPU instead.
  void SetFailed() { failed_ = true; }
  bool Failed() const { return failed_; }
  LONG Painted() const { return painted_; }
  LONG Skipped() const { return skipped_; }
  void CountPainted() { ++painted_; }

  static constexpr std::size_t kDepth = 4;
  static constexpr int kWaitMs = 100;

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  Source source_;
  std::deque<Surface> waiting_;
  std::vector<std::vector<BYTE>> spare_;
  std::atomic<LONG> painted_{0}, skipped_{0};
  std::atomic<bool> failed_{false};
};

class CGlVideoView final : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  CGlVideoView(std::shared_ptr<CGlFeed> feed, QWidget* parent);
  ~CGlVideoView() override;

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void Upload(const CGlFeed::Surface& s);
  void UploadPlane(unsigned tex, int width, int height, const BYTE* bits, unsigned format);
  void Release();

  std::shared_ptr<CGlFeed> feed_;
  CGlFeed::Surface surface_;  // the last one taken (its buffer goes back to the feed)
  QOpenGLShaderProgram* convert_ = nullptr;  // surface + picture -> RGB at input size
  QOpenGLShaderProgram* place_ = nullptr;    // RGB -> the placed destination
  QOpenGLFramebufferObject* rgb_ = nullptr;
  unsigned tex_[4] = {};  // Y or packed YUY2, first chroma, second chroma, picture
  DWORD fourcc_ = 0;
  LONG width_ = 0, height_ = 0;
  qint64 pictureKey_ = 0;
  bool havePicture_ = false;
  bool ready_ = false;
};

}  // namespace velview
