// The surface path's OpenGL widget: textures of the presented surface, the conversion
// into an RGB framebuffer of the input size (colour matrix, "Input2" through the colour
// key), and the placed draw of that framebuffer into the window with the status line.
#include "filters/VELVIEW/gl_view.h"

#include "filters/VELVIEW/frames.h"
#include "platform/win/trace.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMatrix4x4>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

PEL_TRACE_CHANNEL(dshow);

namespace velview {

namespace {

// Both passes draw one quad over the viewport; texRect maps it onto the texture
// (origin and extent, so a negative extent turns the picture upside down).
constexpr const char* kVertex = R"(
attribute vec2 pos;
uniform vec4 texRect;
varying vec2 tc;
void main() {
  tc = texRect.xy + (pos * 0.5 + 0.5) * texRect.zw;
  gl_Position = vec4(pos, 0.0, 1.0);
}
)";

// One fragment per input pixel: the surface sampled texel for texel (chroma shared by
// each pair of pixels, and for planar layouts by each pair of rows), the matrix, then
// the picture wherever it is not the key.
constexpr const char* kConvert = R"(
varying vec2 tc;
uniform sampler2D plane0;
uniform sampler2D plane1;
uniform sampler2D plane2;
uniform sampler2D picture;
uniform float packedLayout;
uniform float hasPicture;
uniform vec2 size;
uniform vec3 key;
uniform mat4 colorControl;
uniform mat4 yuvToRgb;
void main() {
  vec2 px = floor(tc * size);
  float y;
  float u;
  float v;
  if (packedLayout > 0.5) {
    vec2 pairs = vec2(floor(size.x / 2.0), size.y);
    vec4 t = texture2D(plane0, (vec2(floor(px.x / 2.0), px.y) + 0.5) / pairs);
    y = mod(px.x, 2.0) < 0.5 ? t.r : t.b;
    u = t.g;
    v = t.a;
  } else {
    vec2 halfSize = floor(size / 2.0);
    vec2 c = (floor(px / 2.0) + 0.5) / halfSize;
    y = texture2D(plane0, (px + 0.5) / size).r;
    u = texture2D(plane1, c).r;
    v = texture2D(plane2, c).r;
  }
  vec4 yuv = colorControl * vec4(y * 255.0, u * 255.0, v * 255.0, 1.0);
  yuv.xyz = floor(clamp(yuv.xyz, 0.0, 255.0) + 0.5);
  vec4 rgb = yuvToRgb * vec4(yuv.xyz, 1.0);
  vec3 col = clamp(rgb.rgb / 255.0, 0.0, 1.0);
  if (hasPicture > 0.5) {
    vec3 p = texture2D(picture, tc).rgb;
    if (any(greaterThan(abs(p * 255.0 - key), vec3(0.5)))) col = p;
  }
  gl_FragColor = vec4(col, 1.0);
}
)";

constexpr const char* kPlace = R"(
varying vec2 tc;
uniform sampler2D rgb;
void main() {
  gl_FragColor = vec4(texture2D(rgb, tc).rgb, 1.0);
}
)";

constexpr GLfloat kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};

// The drawing conversion of YUY2ToRgb32 (BT.601 studio range, its integer coefficients
// / 256), (Y, U, V, 1) to (R, G, B, 1) in 0..255, row by row.
QMatrix4x4 YuvToRgb() {
  const float a = 298 / 256.0f, rv = 409 / 256.0f, gu = 100 / 256.0f, gv = 208 / 256.0f, bu = 516 / 256.0f;
  return QMatrix4x4(a, 0, rv, -16 * a - 128 * rv,            //
                    a, -gu, -gv, -16 * a + 128 * gu + 128 * gv,  //
                    a, bu, 0, -16 * a - 128 * bu,             //
                    0, 0, 0, 1);
}

}  // namespace

bool GlAvailable() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty() || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QOpenGLContext context;
    if (!context.create()) return;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    available = surface.isValid() && context.makeCurrent(&surface);
    if (available) context.doneCurrent();
  });
  return available;
}

void PaintStatusLine(QPainter& p, const std::string& status) {
  if (status.empty()) return;
  const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  p.setFont(font);
  const QString text = QString::fromLatin1(status.data(), static_cast<int>(status.size()));
  const QFontMetrics m(font);
  const QRect box(4, 4, m.horizontalAdvance(text), m.height());
  p.fillRect(box, Qt::black);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void ColorControlMatrix(const ColorControl* color, float out[16]) {
  // Luma scaled about 16 by the contrast and lifted by the brightness, chroma turned by
  // the hue and scaled by the saturation about 128.
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  if (color) {
    const double contrast = color->contrast / 10000.0, sat = color->saturation / 10000.0;
    const double bright = (color->brightness - 750) * 255.0 / 10000.0;
    const double hue = color->hue * 3.14159265358979 / 180.0;
    const double cu = std::cos(hue) * sat, su = std::sin(hue) * sat;
    const double rows[4][4] = {{contrast, 0, 0, 16 - 16 * contrast + bright},
                               {0, cu, -su, 128 - 128 * cu + 128 * su},
                               {0, su, cu, 128 - 128 * su - 128 * cu},
                               {0, 0, 0, 1}};
    std::memcpy(m, rows, sizeof m);
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = static_cast<float>(m[r][c]);
}

// ---- the feed ----

void CGlFeed::Push(const BYTE* bits, DWORD fourcc, LONG width, LONG height) {
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t size = IsPlanar(fourcc) ? luma * 3 / 2 : luma * 2;
  std::lock_guard l(mutex_);
  Surface s;
  if (!spare_.empty()) {
    s.bits = std::move(spare_.back());
    spare_.pop_back();
  }
  s.bits.assign(bits, bits + size);
  s.fourcc = fourcc;
  s.width = width;
  s.height = height;
  if (waiting_.size() >= kDepth) {
    spare_.push_back(std::move(waiting_.front().bits));
    waiting_.pop_front();
    ++skipped_;
    PEL_TRACE(dshow, "VELVIEW: the GL view fell behind, a picture skipped");
  }
  waiting_.push_back(std::move(s));
}

void CGlFeed::AwaitRoom(std::size_t count) {
  std::unique_lock l(mutex_);
  room_.wait_for(l, std::chrono::milliseconds(kWaitMs),
                 [&] { return waiting_.size() + count <= kDepth || !source_; });
}

bool CGlFeed::Pop(Surface* into) {
  std::lock_guard l(mutex_);
  if (waiting_.empty()) return false;
  if (!into->bits.empty()) spare_.push_back(std::move(into->bits));
  *into = std::move(waiting_.front());
  waiting_.pop_front();
  room_.notify_all();
  return true;
}

bool CGlFeed::Waiting() {
  std::lock_guard l(mutex_);
  return !waiting_.empty();
}

bool CGlFeed::Scene(GlScene* out) {
  Source source;
  {
    std::lock_guard l(mutex_);
    source = source_;
  }
  return source && source(out);
}

void CGlFeed::Detach() {
  std::lock_guard l(mutex_);
  source_ = nullptr;
  waiting_.clear();
  room_.notify_all();
}

void CGlFeed::Clear() {
  std::lock_guard l(mutex_);
  waiting_.clear();
  room_.notify_all();
}

// ---- the widget ----

CGlVideoView::CGlVideoView(std::shared_ptr<CGlFeed> feed, QWidget* parent)
    : QOpenGLWidget(parent), feed_(std::move(feed)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Every pixel is painted: the window beneath is not repainted with each picture (its
  // paint would hold field rate back).
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

CGlVideoView::~CGlVideoView() {
  Release();
  // The base class destroys the context, which must no longer call back into this widget.
  if (QOpenGLContext* c = context()) disconnect(c, nullptr, this, nullptr);
}

void CGlVideoView::Release() {
  if (!convert_) return;
  makeCurrent();
  delete convert_;
  delete place_;
  delete rgb_;
  convert_ = place_ = nullptr;
  rgb_ = nullptr;
  if (tex_[0]) glDeleteTextures(4, tex_);
  std::memset(tex_, 0, sizeof tex_);
  ready_ = false;
  doneCurrent();
}

void CGlVideoView::initializeGL() {
  // A new context (the widget moved to another window): the old one's objects go with it.
  Release();
  initializeOpenGLFunctions();
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &CGlVideoView::Release, Qt::UniqueConnection);
  convert_ = new QOpenGLShaderProgram;
  place_ = new QOpenGLShaderProgram;
  bool ok = convert_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex) &&
            convert_->addShaderFromSourceCode(QOpenGLShader::Fragment, kConvert) && convert_->link();
  ok = ok && place_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex) &&
       place_->addShaderFromSourceCode(QOpenGLShader::Fragment, kPlace) && place_->link();
  if (!ok) {
    PEL_TRACE(dshow, "VELVIEW: GL shaders refused, surfaces drawn on the CPU: %s %s", qPrintable(convert_->log()),
              qPrintable(place_->log()));
    feed_->SetFailed();
    Release();
    QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);  // the window beneath draws
    return;
  }
  glGenTextures(4, tex_);
  for (unsigned t : tex_) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  fourcc_ = 0;
  width_ = height_ = 0;
  pictureKey_ = 0;
  havePicture_ = false;
  ready_ = true;
}

void CGlVideoView::UploadPlane(unsigned tex, int width, int height, const BYTE* bits, unsigned format) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE, bits);
}

void CGlVideoView::Upload(const CGlFeed::Surface& s) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int w = s.width, h = s.height;
  if (s.fourcc == kYUY2) {
    UploadPlane(tex_[0], w / 2, h, s.bits.data(), GL_RGBA);
  } else {
    // The planes in memory order; YV12 keeps V before U.
    const BYTE* y = s.bits.data();
    const BYTE* first = y + static_cast<std::size_t>(w) * h;
    const BYTE* second = first + static_cast<std::size_t>(w / 2) * (h / 2);
    const bool yv12 = s.fourcc == kYV12;
    UploadPlane(tex_[0], w, h, y, GL_LUMINANCE);
    UploadPlane(tex_[1], w / 2, h / 2, yv12 ? second : first, GL_LUMINANCE);
    UploadPlane(tex_[2], w / 2, h / 2, yv12 ? first : second, GL_LUMINANCE);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // what the painter's own uploads expect
  if (!rgb_ || width_ != w || height_ != h) {
    delete rgb_;
    rgb_ = new QOpenGLFramebufferObject(w, h);
    glBindTexture(GL_TEXTURE_2D, rgb_->texture());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  fourcc_ = s.fourcc;
  width_ = w;
  height_ = h;
}

void CGlVideoView::paintGL() {
  if (!ready_) {
    feed_->Clear();
    return;
  }
  const bool fresh = feed_->Pop(&surface_);
  GlScene scene;
  if (!feed_->Scene(&scene)) scene = GlScene();
  QPainter p(this);
  p.beginNativePainting();
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (fresh) {
    Upload(surface_);
    feed_->CountPainted();
  }
  const qreal dpr = devicePixelRatioF();
  const int fbw = static_cast<int>(width() * dpr), fbh = static_cast<int>(height() * dpr);
  glViewport(0, 0, fbw, fbh);
  glClearColor(static_cast<float>(scene.key >> 16 & 0xFF) / 255.0f, static_cast<float>(scene.key >> 8 & 0xFF) / 255.0f,
               static_cast<float>(scene.key & 0xFF) / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (scene.show && rgb_ && width_ > 0 && !scene.dest.isEmpty() && !scene.source.isEmpty()) {
    // The picture of "Input2" as a texture, uploaded again only when it changed.
    const qint64 pk = scene.picture.isNull() ? 0 : scene.picture.cacheKey();
    if (pk != pictureKey_) {
      pictureKey_ = pk;
      havePicture_ = pk != 0;
      if (havePicture_) {
        UploadPlane(tex_[3], scene.picture.width(), scene.picture.height(), scene.picture.constBits(), GL_RGBA);
      }
    }
    // Pass 1: the surface as RGB at the input size.
    rgb_->bind();
    glViewport(0, 0, width_, height_);
    convert_->bind();
    for (int i = 0; i < 4; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, tex_[i]);
    }
    convert_->setUniformValue("plane0", 0);
    convert_->setUniformValue("plane1", 1);
    convert_->setUniformValue("plane2", 2);
    convert_->setUniformValue("picture", 3);
    convert_->setUniformValue("packedLayout", fourcc_ == kYUY2 ? 1.0f : 0.0f);
    convert_->setUniformValue("hasPicture", havePicture_ ? 1.0f : 0.0f);
    convert_->setUniformValue("size", QVector2D(static_cast<float>(width_), static_cast<float>(height_)));  // not a registry value
    convert_->setUniformValue("key", QVector3D(static_cast<float>(scene.key >> 16 & 0xFF),
                                               static_cast<float>(scene.key >> 8 & 0xFF),
                                               static_cast<float>(scene.key & 0xFF)));
    convert_->setUniformValue("colorControl", QMatrix4x4(scene.colorControl).transposed());
    convert_->setUniformValue("yuvToRgb", YuvToRgb());
    convert_->setUniformValue("texRect", QVector4D(0, 0, 1, 1));
    const int pos = convert_->attributeLocation("pos");
    convert_->enableAttributeArray(pos);
    convert_->setAttributeArray(pos, GL_FLOAT, kQuad, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    convert_->disableAttributeArray(pos);
    // Pass 2: the source rectangle of it onto the destination, filtered.
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    const QRect d(static_cast<int>(scene.dest.x() * dpr), static_cast<int>(scene.dest.y() * dpr),
                  static_cast<int>(scene.dest.width() * dpr), static_cast<int>(scene.dest.height() * dpr));
    glViewport(d.x(), fbh - d.y() - d.height(), d.width(), d.height());
    place_->bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, rgb_->texture());
    place_->setUniformValue("rgb", 0);
    const float W = static_cast<float>(width_), H = static_cast<float>(height_);
    const QRect& src = scene.source;
    place_->setUniformValue("texRect", QVector4D(static_cast<float>(src.x()) / W,
                                                 static_cast<float>(src.y() + src.height()) / H,
                                                 static_cast<float>(src.width()) / W,
                                                 -static_cast<float>(src.height()) / H));
    const int ppos = place_->attributeLocation("pos");
    place_->enableAttributeArray(ppos);
    place_->setAttributeArray(ppos, GL_FLOAT, kQuad, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    place_->disableAttributeArray(ppos);
    place_->release();
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(0, 0, fbw, fbh);
  }
  p.endNativePainting();
  PaintStatusLine(p, scene.status);
  // The next waiting surface gets a paint of its own (the next frame of the window).
  if (feed_->Waiting()) update();
}

}  // namespace velview
