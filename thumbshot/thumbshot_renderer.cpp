#include "thumbshot/thumbshot_renderer.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"

#include <cstring>

PEL_TRACE_CHANNEL(thumbshot);

namespace thumbshot {
namespace {

const BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

int InputBits(PixelCode code) { return code == kPixelRgb32 ? 32 : code == kPixelRgb24 ? 24 : 16; }

}  // namespace

bool PixelCodeForSubtype(const GUID& subtype, PixelCode* code, bool* rgb565) {
  struct Entry {
    const GUID* subtype;
    PixelCode code;
    bool rgb565;
  };
  static const Entry kOrder[] = {
      {&MEDIASUBTYPE_RGB565, kPixelRgb16, true}, {&MEDIASUBTYPE_RGB555, kPixelRgb16, false},
      {&MEDIASUBTYPE_RGB24, kPixelRgb24, false}, {&MEDIASUBTYPE_RGB32, kPixelRgb32, false},
      {&MEDIASUBTYPE_YUY2, kPixelYuy2, false},
  };
  for (const Entry& e : kOrder)
    if (subtype == *e.subtype) {
      *code = e.code;
      *rgb565 = e.rgb565;
      return true;
    }
  return false;
}

std::optional<FrameLayout> LayoutForType(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video) return std::nullopt;
  const BITMAPINFOHEADER* bih = HeaderOf(mt);
  if (!bih) return std::nullopt;
  const LONG w = bih->biWidth, h = bih->biHeight;
  if (w < 40 || w > 720 || h < 30 || h > 480) return std::nullopt;
  FrameLayout f;
  if (!PixelCodeForSubtype(mt.subtype, &f.code, &f.rgb565)) return std::nullopt;
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  return f;
}

SourceRows RowsForType(const AM_MEDIA_TYPE& mt) {
  SourceRows rows;
  PixelCode code{};
  bool rgb565 = false;
  const BITMAPINFOHEADER* bih = HeaderOf(mt);
  if (!bih || !PixelCodeForSubtype(mt.subtype, &code, &rgb565) || bih->biWidth <= 0) return rows;
  rows.stride = DibStride(static_cast<int>(bih->biWidth), InputBits(code));
  rows.topDown = code == kPixelYuy2 || bih->biHeight < 0;
  return rows;
}

CThumbshotRenderer* CThumbshotRenderer::Create(const std::string& picturePath, DWORD ownerThread,
                                               std::atomic<bool>* written) {
  HRESULT hr = S_OK;
  auto* r = new CThumbshotRenderer(picturePath, ownerThread, written, &hr);
  r->NonDelegatingAddRef();
  return r;
}

CThumbshotRenderer::CThumbshotRenderer(const std::string& picturePath, DWORD ownerThread,
                                       std::atomic<bool>* written, HRESULT* hr)
    : CBaseRenderer(CLSID_ThumbshotRenderer, "Thumb Shot", nullptr, hr),
      picturePath_(picturePath),
      ownerThread_(ownerThread),
      written_(written) {}

CThumbshotRenderer::~CThumbshotRenderer() {
  // The graph has stopped and let go of the renderer: nothing else touches the frame now.
  bool saved = false;
  if (captured_.load() && !buffer_.empty()) {
    saved = SavePicture(layout_, buffer_.data(), picturePath_);
    if (!saved) PEL_TRACE(thumbshot, "no picture written to %s", picturePath_.c_str());
  }
  buffer_.clear();
  if (written_) written_->store(saved);
}

HRESULT CThumbshotRenderer::CheckMediaType(const CMediaType* mt) {
  return mt && LayoutForType(*mt) ? S_OK : S_FALSE;
}

// The type of the connection describes the frame: its size, its pixel code and a new
// frame buffer (the old one goes).
HRESULT CThumbshotRenderer::SetMediaType(const CMediaType* mt) {
  const auto layout = mt ? LayoutForType(*mt) : std::nullopt;
  if (!layout) return VFW_E_TYPE_NOT_ACCEPTED;
  std::lock_guard l(keep_);
  layout_ = *layout;
  rows_ = RowsForType(*mt);
  buffer_.assign(layout_.BufferSize(), 0);
  return S_OK;
}

HRESULT CThumbshotRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) {
  return S_OK;  // a grabber has no presentation time to wait for
}

HRESULT CThumbshotRenderer::Receive(IMediaSample* sample) {
  {
    std::lock_guard l(keep_);
    held_ = sample;
  }
  const HRESULT hr = CBaseRenderer::Receive(sample);
  std::lock_guard l(keep_);
  held_ = nullptr;
  return hr;
}

void CThumbshotRenderer::OnReceiveFirstSample(IMediaSample* sample) {
  std::lock_guard l(keep_);
  if (arm_ == Arm::On) KeepLocked(sample);
}

HRESULT CThumbshotRenderer::DoRenderSample(IMediaSample* sample) {
  std::lock_guard l(keep_);
  KeepLocked(sample);
  return S_OK;
}

HRESULT CThumbshotRenderer::EndFlush() {
  {
    std::lock_guard l(keep_);
    if (arm_ == Arm::AtFlush) arm_ = Arm::On;
  }
  return CBaseRenderer::EndFlush();
}

HRESULT CThumbshotRenderer::Run(REFERENCE_TIME start) {
  const HRESULT hr = CBaseRenderer::Run(start);
  std::lock_guard l(keep_);
  if (SUCCEEDED(hr) && held_ && arm_ != Arm::Off) KeepLocked(held_);
  return hr;
}

void CThumbshotRenderer::ArmForSeek() {
  std::lock_guard l(keep_);
  if (arm_ == Arm::Off) arm_ = Arm::AtFlush;
}

void CThumbshotRenderer::ArmNow() {
  std::lock_guard l(keep_);
  arm_ = Arm::On;
}

void CThumbshotRenderer::KeepLocked(IMediaSample* sample) {
  if (captured_.load() || !sample) return;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  PEL_TRACE(thumbshot, "keeping the sample of %lld (%s)", timed ? static_cast<long long>(start) : -1LL,
            timed ? "timed" : "no time");
  // A sample that carries a type of its own: its subtype picks the pixel code again and
  // its width gives the rows' stride; the frame keeps its size (a buffer of the new pixel
  // size replaces the old one when that differs).
  SourceRows rows = rows_;
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    PixelCode code{};
    bool rgb565 = false;
    if (PixelCodeForSubtype(changed->subtype, &code, &rgb565)) {
      const int bitsBefore = layout_.BitCount();
      layout_.code = code;
      layout_.rgb565 = rgb565;
      if (layout_.BitCount() != bitsBefore && !buffer_.empty()) buffer_.assign(layout_.BufferSize(), 0);
      const SourceRows next = RowsForType(*changed);
      if (next.stride != 0) rows_ = next;
      rows = rows_;
    } else {
      PEL_TRACE(thumbshot, "a sample's new type is no type the renderer takes; its data is read as before");
    }
    DeleteMediaType(changed);
  }
  BYTE* data = nullptr;
  if (!buffer_.empty() && SUCCEEDED(sample->GetPointer(&data)) && data) {
    const LONG actual = sample->GetActualDataLength();
    const std::size_t length = actual > 0 ? static_cast<std::size_t>(actual) : 0;
    int rowsDone = layout_.code == kPixelYuy2 ? ConvertYuy2ToRgb24(data, length, rows, layout_, buffer_.data())
                                              : CopyRgbRows(data, length, rows, layout_, buffer_.data());
    if (rowsDone > 0) {
      captured_.store(true);
    } else {
      PEL_TRACE(thumbshot, "a sample of %ld bytes holds no whole row; waiting for the next", static_cast<long>(actual));
    }
  } else {
    PEL_TRACE(thumbshot, "a sample without data; waiting for the next");
  }
  if (captured_.load()) PostThreadMessageA(ownerThread_, WM_QUIT, 0, 0);
}

}  // namespace thumbshot
