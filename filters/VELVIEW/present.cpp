// The presentation of one frame: snapshots, format changes, lateness and drops, the
// status line, conversion for the surface, and either the image path or the surface
// path with its fills and flips (twice per frame at field rate).
#include "filters/VELVIEW/gl_view.h"
#include "filters/VELVIEW/module_state.h"
#include "filters/VELVIEW/renderer.h"

#include "platform/win/kernel_objects.h"
#include "platform/win/mm_timer.h"
#include "platform/win/trace.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Carries one frame from the input buffer to the window. Present runs on the streaming thread with
// the receive lock held and decides whether the frame is captured, dropped, delayed or shown.
// Without the overlay, DrawFrame turns it straight into shown_. With the overlay, FillSurface
// writes back_, and Flip swaps the buffers and hands the new front_ to ShowSurface, which pushes
// it to the OpenGL feed or renders it into shown_. The display_ lock guards the surfaces and
// shown_, and is released only while a frame waits for its time.
PEL_TRACE_CHANNEL(dshow);

namespace velview {

namespace {

// A bit of lastOverlayFlags_. While it is set, FillSurface copies the frame unchanged, and Present
// asks for parity 0 for both fields and doesn't write directly to the front buffer.
constexpr DWORD kOverlayBob = 0x200000;

// A frame as 32-bit RGB, top row first. scratch holds a YUY2 conversion when needed.
QImage FrameToImage(const BYTE* frame, DWORD fourcc, LONG width, LONG height, LONG stride, bool bottomUp,
                    bool interpolate, std::vector<BYTE>& scratch) {
  QImage img(width, height, QImage::Format_RGB32);
  if (fourcc == kYUY2) {
    YUY2ToRgb32(frame, stride, reinterpret_cast<uint32_t*>(img.bits()), static_cast<LONG>(img.bytesPerLine()), width,
                height);
  } else if (IsPlanar(fourcc)) {
    // This sets the exact size, so a caller's larger buffer shrinks. DrawFrame passes third_,
    // which is why ShowSurface grows that buffer again before using it.
    scratch.resize(static_cast<std::size_t>(width) * height * 2);
    if (interpolate)
      PlanarToYUY2Interpolated(scratch.data(), frame, width, height, stride, width * 2, fourcc);
    else
      PlanarToYUY2(scratch.data(), frame, width, height, stride, width * 2, fourcc);
    YUY2ToRgb32(scratch.data(), width * 2, reinterpret_cast<uint32_t*>(img.bits()),
                static_cast<LONG>(img.bytesPerLine()), width, height);
  } else {
    for (LONG y = 0; y < height; ++y) {
      // With a bottom-up frame of 480 lines, output row 0 reads source row 479. Only RGB gets
      // here, so bottomUp has no effect on the YUV formats.
      const BYTE* row = frame + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride;
      auto* out = reinterpret_cast<uint32_t*>(img.scanLine(y));
      for (LONG x = 0; x < width; ++x) out[x] = 0xFF000000u | row[x * 3 + 2] << 16 | row[x * 3 + 1] << 8 | row[x * 3];
    }
  }
  return img;
}

// Brightness (0..10000, 750 neutral), contrast and saturation (10000 = 1.0) and hue
// (degrees) as one matrix on the studio-range YUV of a YUY2 picture.
void ApplyColorControl(BYTE* yuy2, std::size_t bytes, const ColorControl& c) {
  const double contrast = c.contrast / 10000.0, sat = c.saturation / 10000.0;
  // The neutral 750 gives an offset of 0, and 1750 gives +25.5 luma steps.
  const double bright = (c.brightness - 750) * 255.0 / 10000.0;
  const double hue = c.hue * 3.14159265358979 / 180.0;
  const double cu = std::cos(hue) * sat, su = std::sin(hue) * sat;
  // Luma depends only on its own value, so 256 results are worked out once and looked up per
  // pixel. Contrast pivots on black: at contrast 20000 and neutral brightness, 16 stays 16 and 100
  // becomes 184.
  BYTE ylut[256];
  for (int y = 0; y < 256; ++y) {
    const double v = (y - 16) * contrast + 16 + bright;
    ylut[y] = static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
  }
  // Four bytes hold two pixels as Y, U, Y, V. The i + 3 bound leaves an incomplete last group
  // untouched.
  for (std::size_t i = 0; i + 3 < bytes; i += 4) {
    yuy2[i] = ylut[yuy2[i]];
    yuy2[i + 2] = ylut[yuy2[i + 2]];
    // Chroma is rotated around 128, the colourless point, so greys keep their colour at any hue.
    // At 90 degrees and saturation 1.0, U 148 and V 128 become U 128 and V 148.
    const double u = yuy2[i + 1] - 128.0, v = yuy2[i + 3] - 128.0;
    const double u2 = u * cu - v * su + 128, v2 = u * su + v * cu + 128;
    yuy2[i + 1] = static_cast<BYTE>(u2 < 0 ? 0 : u2 > 255 ? 255 : std::lround(u2));
    yuy2[i + 3] = static_cast<BYTE>(v2 < 0 ? 0 : v2 > 255 ? 255 : std::lround(v2));
  }
}

bool SameFormat(const AM_MEDIA_TYPE* mt, LONG width, LONG height, LONG stride, WORD bitCount, DWORD fourcc) {
  const BITMAPINFOHEADER* h = nullptr;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
    h = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  else if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    h = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
  // A type without a readable header counts as the same format, so the current one stays in force.
  if (!h) return true;
  const LONG ah = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const DWORD fc = h->biCompression;
  const WORD bits = h->biBitCount ? h->biBitCount : bitCount;
  return h->biWidth == width && ah == height && FrameStride(fc == 3 ? 0 : fc, h->biWidth, bits) == stride &&
         fc == fourcc;
}

}  // namespace

std::string CDeinterlaceRenderer::LastStatusLine() {
  std::lock_guard d(display_);
  return status_;
}

QImage CDeinterlaceRenderer::ShownImage() {
  std::lock_guard d(display_);
  // copy() detaches the pixels, so the caller can use the image after display_ is released.
  return shown_.copy();
}

// Returns the frame itself, with fourcc and stride untouched, when it needs no conversion.
// Otherwise both are overwritten to describe the YUY2 copy. The copy lies in convert_[current_]
// and lasts until that buffer's turn comes again, two frames later.
const BYTE* CDeinterlaceRenderer::ConvertForSurface(const BYTE* frame, DWORD* fourcc, LONG* stride) {
  std::vector<BYTE>& buf = convert_[current_];
  if (in_.fourcc == 0) {
    RgbToYUY2(frame, buf.data(), in_.stride, in_.width * 2, in_.width, in_.height, in_.bitCount,
              in_.header.biHeight > 0);
  } else if (IsPlanar(in_.fourcc)) {
    PlanarToYUY2(buf.data(), frame, in_.width, in_.height, in_.stride, in_.width * 2, in_.fourcc);
  } else {
    return frame;
  }
  *fourcc = kYUY2;
  *stride = in_.width * 2;
  return buf.data();
}

// Each path returns S_OK, so a dropped frame never stops the stream; drops show only in dropped_
// and the trace.
HRESULT CDeinterlaceRenderer::Present(IMediaSample* sample, const BYTE* data) {
  const BYTE* frame = data;
  DWORD fourcc = in_.fourcc;
  LONG stride = in_.stride;
  bool converted = false;
  // 1. snapshots, taken before the display checks
  {
    // The lock is held through the copy and the file write, so Run and Stop, which reset this
    // state under it, wait for a picture in progress. State 1 is a request, 2 a filled snapshot
    // and 3 a running series.
    std::lock_guard s(snapMutex_);
    if (snapState_ == 1 && snapTarget_) {
      TakeSnapshot(frame, fourcc, stride, snapTarget_);
      snapState_ = 2;
    } else if (snapState_ == 3) {
      const DWORD now = GetTickCount();
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFFB to 5 is 10
      // ms.
      if (now - seriesLast_ > seriesInterval_) {
        seriesLast_ = now;
        WriteSeriesImage(frame, fourcc, stride);
        if (--seriesRemaining_ < 1) snapState_ = 0;
      }
    }
  }
  if (!displayEnabled_ || ModuleBusy()) return S_OK;
  // 2. format change
  if (formatChange_ || sample->IsDiscontinuity() == S_OK) {
    AM_MEDIA_TYPE* mt = nullptr;
    bool changed = formatChange_;
    // A sample carries a type only when the format changes with it; otherwise the call doesn't
    // return S_OK and mt stays null.
    if (sample->GetMediaType(&mt) == S_OK && mt) {
      if (!SameFormat(mt, in_.width, in_.height, in_.stride, in_.bitCount, in_.fourcc)) {
        CMediaType type(*mt);
        if (SUCCEEDED(CheckInputType(&type)) && SUCCEEDED(SetMediaType(PINDIR_INPUT, &type))) changed = true;
      }
      DeleteMediaType(mt);
    }
    if (changed) {
      std::lock_guard d(display_);
      ReleaseDisplay();
      // Without ownership the overlay test below fails, and frames take the image path.
      if (FAILED(CreateOverlay())) ownsOverlay_ = false;
      UpdateOverlayDisplay(true);
      formatChange_ = false;
    }
  }
  // 3. nothing to show in an invisible window
  if (!visible_) {
    // The wait keeps a file playing at its own pace while hidden; without it, frames would be
    // consumed as fast as they are decoded.
    if (!live_) WaitForPresentation(sample);
    return S_OK;
  }
  // 4. (The OpenGL widget, when it draws, first gets room for both fields of a frame.)
  glFeed_->AwaitRoom(2);
  // The two conversion buffers take turns, so converting this frame leaves the previous frame's
  // copy intact.
  current_ ^= 1;
  std::unique_lock d(display_);
  // Waiting for a frame's time lets the display go: the user-interface thread that sets a
  // colour key or moves the window (and may then run or stop the graph) must not wait for it.
  auto waitUnlocked = [&]() -> LONG {
    // One unlock must free display_ completely, so Present must not be entered with it already
    // held. Anything it guards, surface_ above all, may have changed once it is locked again.
    d.unlock();
    const LONG r = WaitForPresentation(sample);
    d.lock();
    return r;
  };
  const DWORD f = settings_.flags;
  const bool overlay = (f & kFlagOverlay) && ownsOverlay_;
  // 5. field rate
  const DWORD mode = f & kModeMask;
  // Mode 1 asks for field rate at all times, mode 2 only while no renderer records.
  bool fieldRate = overlay && (mode == 1 || (mode == 2 && !IsRecording())) && in_.height >= 480;
  // The signed difference is negative until the deadline is reached, and it also works across a
  // wrap of the tick count.
  if (static_cast<LONG>(GetTickCount() - fieldRateDeadline_.load()) < 0 || rate_ > 1.0) fieldRate = false;
  // 6. lateness in ms; a graph without a clock has every frame on time
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  LONG lateness = 0;
  if (m_pClock && timed) {
    REFERENCE_TIME now = 0;
    m_pClock->GetTime(&now);
    // Times are in 100 ns units, and a negative result means late. With start 1000000, m_tStart
    // 50000000, now 51200000 and segment 0, this is 100 + 5000 - 5120 = -20, so 20 ms late. The
    // segment start appears on both sides and cancels out.
    lateness = static_cast<LONG>((start + segmentStart_) / 10000 + m_tStart / 10000 - (now + segmentStart_) / 10000);
  }
  if (lateness < 0) {
    if (live_ && !liveClock_) {
      if (lateness <= -17) {
        // The toggle moves only on late frames, so every second late frame is dropped and the
        // picture keeps moving under constant delay.
        liveDropToggle_ = !liveDropToggle_;
        if (liveDropToggle_) {
          ++dropped_;
          PEL_TRACE(dshow, "VELVIEW: live frame %ld ms late dropped", static_cast<long>(-lateness));
          return S_OK;
        }
      }
    } else if (!live_ && State() == State_Running && lateness < -16) {
      // Of a run of late frames every second one is dropped (the first never).
      const DWORD now = GetTickCount();
      // Late frames at ticks 1000, 1033 and 1066 are shown, dropped and shown. A late frame 500 ms
      // or more after the last one let through starts a new run.
      if (lastDropValid_ && now - lastDropTick_ < 500) {
        lastDropValid_ = false;
        ++dropped_;
        PEL_TRACE(dshow, "VELVIEW: frame %ld ms late dropped", static_cast<long>(-lateness));
        return S_OK;
      }
      lastDropValid_ = true;
      lastDropTick_ = now;
    }
  }
  // 7. status line and the conversion for a YUY2 surface
  if (f & kFlagStatusLine) {
    StatusInfo si;
    si.sampleTime = timed ? start + segmentStart_ : 0;
    si.latenessMs = lateness;
    si.fieldRate = fieldRate;
    si.width = in_.width;
    si.height = in_.height;
    si.flags = f;
    si.ownsOverlay = ownsOverlay_;
    si.recording = IsRecording();
    si.live = live_;
    si.liveCount = liveClock_ ? clockCorrection_.load() : droppedSeen_;
    if (overlay) si.path = GlDraws() ? "GL" : "CPU";
    status_ = StatusLine(si);
  }
  if (yuy2Surface_ && overlay) {
    frame = ConvertForSurface(frame, &fourcc, &stride);
    converted = frame != data;
  }
  // 8. preroll and show-first-frame-only
  if (sample->IsPreroll() == S_OK) return S_OK;
  // StartStreaming clears firstShown_, so each start from stopped shows one frame again.
  if (showFirstOnly_ && firstShown_) return S_OK;
  firstShown_ = true;
  // 9. the image path
  if (!overlay) {
    if (liveClock_ || State() == State_Paused) {
      DrawFrame(frame, fourcc, converted);
      return S_OK;
    }
    // 0 means due and a positive value means late. A negative value means the wait was broken off
    // by a stop, flush or state change, and the frame is then neither drawn nor counted.
    const LONG wait = waitUnlocked();
    if (wait == 0) {
      DrawFrame(frame, fourcc, converted);
    } else if (wait > 0) {
      // Its time had passed before the wait began: not drawn, and counted as dropped.
      ++dropped_;
      PEL_TRACE(dshow, "VELVIEW: frame past its time dropped");
    }
    return S_OK;
  }
  // 10. the surface path
  if (!surface_) return S_OK;
  const bool bob = lastOverlayFlags_ & kOverlayBob;
  // After the wait the surface may have gone with a format change: nothing more to show.
  auto await = [&]() -> LONG { return live_ ? 0 : (waitUnlocked() < 0 || !surface_) ? -1 : 0; };
  // One picture per frame. Recording by itself doesn't stop FillSurface from deinterlacing; it
  // then uses parity 0.
  if (!(f & kFlagDeinterlace) || IsRecording() || in_.height < 480) {
    if (!bob && (f & kFlagDirectWrite)) {
      if (await() < 0) return S_OK;
      // FillSurface writes to back_, so the swap makes it write to the buffer on show, and the
      // second swap restores the roles. The wait comes first because the write changes the shown
      // picture.
      std::swap(back_, front_);
      FillSurface(frame, fourcc, stride, 0);
      std::swap(back_, front_);
      ShowSurface(front_.data());
      return S_OK;
    }
    // The slow fill is done before the wait, so only the flip is left when the frame's time comes.
    FillSurface(frame, fourcc, stride, 0);
    if (await() < 0) return S_OK;
    Flip();
    return S_OK;
  }
  const int parity = fieldRate && live_ && in_.fourcc == 0 ? 1 : 0;
  FillSurface(frame, fourcc, stride, bob ? 0 : parity);
  if (await() < 0) return S_OK;
  Flip();
  if (fieldRate) {
    // The other field of the same frame: parity 0 is followed by 1, and 1 by 0.
    FillSurface(frame, fourcc, stride, bob ? 0 : parity ^ 1);
    Flip();
  }
  return S_OK;
}

// Returns 0 when the frame may be shown, 1 when it is too late, and a negative code when the wait
// was broken off. A live source is never waited for: 1 then reports that the drop count has grown
// since the last call.
LONG CDeinterlaceRenderer::WaitForPresentation(IMediaSample* sample) {
  if (live_) {
    LONG dropped = 0;
    if (droppedFrames_)
      droppedFrames_->GetNumDropped(&dropped);
    else if (liveClock_)
      dropped = clockCorrection_.load();
    if (dropped > droppedSeen_) {
      droppedSeen_ = dropped;
      return 1;
    }
    return 0;
  }
  REFERENCE_TIME start = 0, stop = 0;
  if (!m_pClock || FAILED(sample->GetTime(&start, &stop))) return 0;
  if (State() != State_Running) return 0;
  // The event must be cleared before AdviseTime, or a signal left from an earlier frame would end
  // this wait at once.
  presentEvent_.Reset();
  DWORD_PTR cookie = 0;
  if (FAILED(m_pClock->AdviseTime(m_tStart, start, presentEvent_.Handle(), &cookie))) return 0;
  if (presentEvent_.Check()) return 1;
  // wake_ comes first because the lowest signalled index is reported, so a stop or flush wins over
  // a frame that falls due at the same moment.
  const HANDLE handles[2] = {reinterpret_cast<HANDLE>(wake_.Handle()), reinterpret_cast<HANDLE>(presentEvent_.Handle())};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, 34000);
    if (r == WAIT_OBJECT_0) {
      wake_.Reset();
      // The request is cancelled so that the clock doesn't signal presentEvent_ later on behalf of
      // this abandoned frame.
      m_pClock->Unadvise(cookie);
      return VFW_E_STATE_CHANGED;
    }
    if (r == WAIT_OBJECT_0 + 1) return 0;
    if (r != WAIT_TIMEOUT) {
      m_pClock->Unadvise(cookie);
      return 0;
    }
  }
}

void CDeinterlaceRenderer::DrawFrame(const BYTE* frame, DWORD fourcc, bool converted) {
  // Present already holds display_ when it calls this, so the mutex must let one thread lock it
  // twice.
  std::lock_guard d(display_);
  const bool bottomUp = fourcc == 0 && in_.header.biHeight > 0;
  const LONG stride = converted ? in_.width * 2 : in_.stride;
  shown_ = FrameToImage(frame, fourcc, in_.width, in_.height, stride, bottomUp, true, third_);
  ++pictures_;
  InvalidateTarget();
}

void CDeinterlaceRenderer::FillSurface(const BYTE* frame, DWORD fourcc, LONG stride, int parity) {
  if (!surface_ || back_.empty()) return;
  // The pitch is one byte per pixel for the luma plane of a planar surface and two for packed
  // YUY2.
  Surface s{back_.data(), IsPlanar(surfaceFourcc_) ? in_.width : in_.width * 2};
  Frame fr{frame, fourcc, in_.width, in_.height, stride};
  const DWORD f = settings_.flags;
  if ((lastOverlayFlags_ & kOverlayBob) || in_.height < 480 || !(f & kFlagDeinterlace))
    CopyPlain(s, fr);
  else if (f & kFlagIpConversion)
    ConvertProgressive(s, fr, parity, settings_.progressiveMethod);
  else
    InterpolateLines(s, fr, parity);
}

void CDeinterlaceRenderer::Flip() {
  std::swap(back_, front_);
  ShowSurface(front_.data());
}

void CDeinterlaceRenderer::ShowSurface(const BYTE* surface) {
  if (GlDraws()) {
    // The GPU path: the surface goes to the OpenGL widget as it is, one paint each.
    glFeed_->Push(surface, surfaceFourcc_, in_.width, in_.height);
    ++pictures_;
    ShowGlView(true);
    return;
  }
  // The surface as YUY2, with the colour controls, then as RGB.
  std::vector<BYTE>& yuy2 = third_;
  const std::size_t bytes = static_cast<std::size_t>(in_.width) * in_.height * 2;
  // Grows only, since DrawFrame may have left the buffer smaller than this frame needs.
  yuy2.resize(std::max(yuy2.size(), bytes));
  if (IsPlanar(surfaceFourcc_))
    PlanarToYUY2(yuy2.data(), surface, in_.width, in_.height, in_.width, in_.width * 2, surfaceFourcc_);
  else
    BlockCopy(yuy2.data(), surface, bytes);
  if (settings_.useColorControl) ApplyColorControl(yuy2.data(), bytes, settings_.color);
  QImage img(in_.width, in_.height, QImage::Format_RGB32);
  YUY2ToRgb32(yuy2.data(), in_.width * 2, reinterpret_cast<uint32_t*>(img.bits()),
              static_cast<LONG>(img.bytesPerLine()), in_.width, in_.height);
  // "Input2": the picture over the video; where it holds the colour key the video shows.
  if (!picture_.isNull()) {
    const QImage pic = picture_.scaled(in_.width, in_.height);
    // The key has red in its low byte, while image pixels have blue there. A key of 0x00102030
    // becomes 0xFF302010.
    const uint32_t key = 0xFF000000u | (colorKey_ & 0xFF) << 16 | (colorKey_ & 0xFF00) | (colorKey_ >> 16 & 0xFF);
    for (int y = 0; y < img.height(); ++y) {
      auto* out = reinterpret_cast<uint32_t*>(img.scanLine(y));
      const auto* in = reinterpret_cast<const uint32_t*>(pic.constScanLine(y));
      // Alpha is forced on for the comparison, so only the colour decides. Rows are read as 32-bit
      // pixels, so picture_ must be in a 32-bit format.
      for (int x = 0; x < img.width(); ++x)
        if ((in[x] | 0xFF000000u) != key) out[x] = in[x];
    }
  }
  shown_ = std::move(img);
  ++pictures_;
  presentedPaint_ = true;
  InvalidateTarget();
}

// ---- snapshots ----

void CDeinterlaceRenderer::TakeSnapshot(const BYTE* frame, DWORD fourcc, LONG stride, RendererBitmap* into) {
  const LONG w = in_.width, h = in_.height;
  // Bitmap rows are padded to a multiple of four bytes: 721 pixels take 2163 bytes, padded to
  // 2164.
  const DWORD rowBytes = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  into->bits.assign(static_cast<std::size_t>(rowBytes) * h, 0);
  // The caller must have filled in the header, because its height sign picks the row order.
  const bool bottomUp = into->header.biHeight > 0;
  if (fourcc == 0) {
    // RGB24 keeps its own orientation, which the bitmap's header repeats.
    for (LONG y = 0; y < h; ++y)
      std::memcpy(into->bits.data() + static_cast<std::size_t>(y) * rowBytes,
                  frame + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 3);
    return;
  }
  // A scratch buffer of its own, because snapshots run before display_ is taken and third_ belongs
  // to the display path.
  std::vector<BYTE> scratch;
  const QImage img = FrameToImage(frame, fourcc, w, h, stride, false, false, scratch);
  for (LONG y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(img.constScanLine(bottomUp ? h - 1 - y : y));
    BYTE* out = into->bits.data() + static_cast<std::size_t>(y) * rowBytes;
    for (LONG x = 0; x < w; ++x) {
      out[x * 3] = static_cast<BYTE>(in[x]);
      out[x * 3 + 1] = static_cast<BYTE>(in[x] >> 8);
      out[x * 3 + 2] = static_cast<BYTE>(in[x] >> 16);
    }
  }
}

void CDeinterlaceRenderer::WriteSeriesImage(const BYTE* frame, DWORD fourcc, LONG stride) {
  char number[16];
  // Counter 7 gives 007.BMP and 1000 gives 1000.BMP. Sixteen characters hold the longest int with
  // the suffix.
  std::snprintf(number, sizeof number, "%03d.BMP", static_cast<int>(seriesCounter_++));
  const std::string name = seriesPrefix_ + number;
  RendererBitmap bmp;
  bmp.header = in_.header;
  TakeSnapshot(frame, fourcc, stride, &bmp);
  const std::vector<BYTE> file = BmpFile(in_.width, in_.header.biHeight < 0 ? -in_.height : in_.height, bmp.bits.data());
  if (FILE* out = std::fopen(name.c_str(), "wb")) {
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose is tested first, so the file is closed even after a short write, and errors that
    // appear only on flushing are caught too.
    if (std::fclose(out) != 0 || !ok) PEL_TRACE(dshow, "VELVIEW: snapshot %s not written", name.c_str());
  } else {
    PEL_TRACE(dshow, "VELVIEW: snapshot %s cannot be created", name.c_str());
  }
}

}  // namespace velview
