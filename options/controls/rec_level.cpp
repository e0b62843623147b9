/*
 * Records mono 16-bit sound, keeps a decaying peak and paints it as a bar of ten lamps. The
 * control opens the configured device when it is built; from then on the device's thread runs
 * Callback, which updates the peak and marks the buffer free. Redraw, on the host's side,
 * schedules a repaint and queues the free buffers again. The two sides share the atomic peak and a
 * mark in each header's dwUser, 1 while queued and 0 once processed. If Redraw stops coming, the
 * device runs out of buffers and the peak freezes.
 */
#include "options/controls/rec_level.h"

#include "platform/com/dispatch.h"
#include "platform/ui/control_window.h"
#include "platform/win/ascii.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include "options/com_object.h"

namespace peloptions {

using namespace pel::hw;

namespace {

using pel::reg::kSettingKey;
constexpr DWORD kNameChars = 511;

QColor Colour(DWORD c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

}  // namespace

// A key that cannot be opened gives the default text, while a value that cannot be read or is not
// a string gives an empty name.
std::string ConfiguredAudioDevice() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kMixerDevice.key, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
    return pel::reg::kMixerDevice.textDefault;
  char buffer[kNameChars + 1] = {};
  DWORD size = kNameChars, type = 0;
  const LSTATUS rc = RegQueryValueExA(key, pel::reg::kMixerDevice.name, nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // Registry strings may be stored without a closing zero, so the search for one stops at the
  // number of bytes read.
  return std::string(buffer, strnlen(buffer, std::min<DWORD>(size, kNameChars)));
}

// Asks for device 0, 1, 2 and so on until the query fails. szPname holds at most 31 characters, so
// a longer configured name matches nothing and falls back to device 0.
UINT CLevelCapture::DeviceIndexFor(const std::string& name) {
  for (UINT i = 0;; ++i) {
    WAVEINCAPSA caps{};
    if (waveInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) break;
    if (name == caps.szPname) return i;
  }
  return 0;
}

bool CLevelCapture::Start(UINT device) {
  Stop();
  stopping_ = false;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  // One sample takes 2 bytes, and 44100 * 2 gives 88200 bytes a second. A 1024-byte buffer
  // therefore lasts about 11.6 ms and all 64 about 0.74 s, which is the longest gap between Redraw
  // calls before recording starves.
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = 88200;
  if (waveInOpen(&device_, device, &format, reinterpret_cast<DWORD_PTR>(&Callback),
                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    device_ = nullptr;
    return false;
  }
  for (int i = 0; i < kBuffers; ++i) {
    WAVEHDR& h = headers_[static_cast<std::size_t>(i)];
    h = WAVEHDR{};
    h.lpData = buffers_[static_cast<std::size_t>(i)].data();
    h.dwBufferLength = kBufferBytes;
    h.dwUser = 1;  // queued
    waveInPrepareHeader(device_, &h, sizeof h);
    waveInAddBuffer(device_, &h, sizeof h);
  }
  waveInStart(device_);
  return true;
}

void CLevelCapture::Stop() {
  stopping_ = true;
  peak_ = 0;
  if (!device_) return;
  waveInStop(device_);
  // The reset returns the pending buffers through the callback. It has to come before the
  // unprepare calls, because a header that is still queued cannot be unprepared.
  waveInReset(device_);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (WAVEHDR& h : headers_) waveInUnprepareHeader(device_, &h, sizeof h);
  waveInClose(device_);
  device_ = nullptr;
}

void CLevelCapture::Requeue() {
  if (stopping_ || !device_) return;
  for (WAVEHDR& h : headers_) {
    std::atomic_ref<DWORD_PTR> mark(h.dwUser);
    if (mark.load(std::memory_order_acquire) != 0) continue;
    // The mark is set before the buffer is handed over. Set afterwards, it could overwrite the 0
    // of a callback that had already finished, and the buffer would never be queued again.
    mark.store(1, std::memory_order_relaxed);
    h.dwBytesRecorded = 0;
    waveInAddBuffer(device_, &h, sizeof h);
  }
}

void CLevelCapture::OnData(const BYTE* data, DWORD bytes) {
  LONG peak = peak_.load(std::memory_order_relaxed);
  // Each buffer lowers the old peak by 1024 before its own samples can raise it, so in silence a
  // full-scale 32767 falls to 0 in 32 buffers, about 0.37 s.
  peak = peak > 1024 ? peak - 1024 : 0;
  for (DWORD i = 0; i + 1 < bytes; i += 2) {
    int16_t sample;
    std::memcpy(&sample, data + i, sizeof sample);
    if (sample == -32768) continue;  // not louder than full scale
    peak = std::max<LONG>(peak, std::abs(static_cast<int>(sample)));
  }
  peak_.store(peak, std::memory_order_relaxed);
}

void CLevelCapture::Callback(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR) {
  if (message != WIM_DATA) return;
  auto* self = reinterpret_cast<CLevelCapture*>(instance);
  auto* h = reinterpret_cast<WAVEHDR*>(param1);
  self->OnData(reinterpret_cast<const BYTE*>(h->lpData), h->dwBytesRecorded);
  // Freeing comes last: once Requeue sees the 0 it may clear dwBytesRecorded and give the memory
  // back to the device. The release store pairs with the acquire load there.
  std::atomic_ref<DWORD_PTR>(h->dwUser).store(0, std::memory_order_release);  // processed and free
}

void DrawLevelBar(QPainter& painter, const QRect& b, LONG peak) {
  painter.save();
  painter.setClipRect(b);
  const int left = b.left(), top = b.top(), right = b.left() + b.width(),
            bottom = b.top() + b.height();
  painter.fillRect(b, Qt::black);
  const int il = left + 2, it = top + 2, ir = right - 2, ib = bottom - 2;
  const int W = ir - il;
  const int len = static_cast<int>(static_cast<long long>(peak) * W / 32767);
  const double step = W / 10.0;
  const int lit = static_cast<int>(std::floor((len + step / 2) / step) * step);
  // Rounds the length to the nearest whole lamp. With W = 200 a lamp is 20 wide; a peak of 16384
  // gives len 100, then floor(110 / 20) * 20 = 100, so five lamps are lit.
  const int x = il + lit;
  // Yellow starts at 60 percent of the inner width and red at 90 percent: il = 2 and ir = 202 give
  // 122 and 182.
  const int y1 = (il * 4 + ir * 6) / 10, r1 = (il + ir * 9) / 10;
  constexpr DWORD green = 0x00FF00, darkGreen = 0x008000, yellow = 0x00FFFF, darkYellow = 0x008080,
                  red = 0x0000FF, darkRed = 0x000080;
  auto band = [&](int from, int to, DWORD colour) {
    if (to > from) painter.fillRect(QRect(from, it, to - from, ib - it), Colour(colour));
  };
  if (x < y1) {
    band(il, x, green), band(x, y1, darkGreen), band(y1, r1, darkYellow), band(r1, ir, darkRed);
  } else if (x < r1) {
    band(il, y1, green), band(y1, x, yellow), band(x, r1, darkYellow), band(r1, ir, darkRed);
  } else {
    band(il, y1, green), band(y1, r1, yellow), band(r1, x, red), band(x, ir, darkRed);
  }
  // Eleven black strips, 2 pixels wide, cut the bands into ten lamps; the first and last fall on
  // the left and right borders.
  for (int k = 0; k <= 10; ++k)
    painter.fillRect(QRect(left + (right - left - 2) * k / 10, it, 2, ib - it), Qt::black);
  painter.restore();
}

namespace {

struct IVELRECLEVEL : IDispatch {
  static constexpr IID kIid = IID_IVELRECLEVEL;
  using Base = IDispatch;
  virtual HRESULT Redraw() = 0;
};

class CMeterWindow final : public QWidget {
 public:
  CMeterWindow(const CLevelCapture* capture, QWidget* parent) : QWidget(parent), capture_(capture) {
    // DrawLevelBar fills the whole rectangle, so Qt need not erase the background first, which
    // avoids flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void Forget() { capture_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    DrawLevelBar(painter, rect(), capture_ ? capture_->Peak() : 0);
  }

 private:
  const CLevelCapture* capture_;
};

class CVELRECLEVELObject final
    : public pel::CComObjectBase<CVELRECLEVELObject, IVELRECLEVEL, IControlWindow> {
 public:
  // A failed Start is not reported: the control still exists and its bar shows a peak of 0.
  CVELRECLEVELObject() { capture_.Start(CLevelCapture::DeviceIndexFor(ConfiguredAudioDevice())); }
  ~CVELRECLEVELObject() override {
    capture_.Stop();
    // The parent may have destroyed the window already, in which case the QPointer is null and
    // nothing is deleted twice.
    if (window_) {
      static_cast<CMeterWindow*>(window_.data())->Forget();
      delete window_.data();
    }
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return TYPE_E_LIBNOTREGISTERED; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      // Just the first name can be a member; later entries would name its arguments, and those are
      // reported as unknown.
      ids[i] = i == 0 && names[i] && pel::AsciiEqualNoCase(names[i], "Redraw") ? 1 : DISPID_UNKNOWN;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    return Redraw();
  }

  HRESULT Redraw() override {
    if (window_) window_->update();
    capture_.Requeue();
    return S_OK;
  }

  HRESULT CreateControlWindow(QWidget* parent, QWidget** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!parent) return E_INVALIDARG;
    if (!window_) {
      // Built once, at the parent's current size. Later calls return the same window, even for
      // another parent, until that window is destroyed.
      window_ = new CMeterWindow(&capture_, parent);
      window_->setGeometry(parent->rect());
      window_->show();
    }
    *window = window_.data();
    return S_OK;
  }

 private:
  CLevelCapture capture_;
  QPointer<QWidget> window_;
};

}  // namespace

HRESULT CreateLevelMeter(REFIID iid, void** out) {
  return NewComObject<CVELRECLEVELObject>(iid, out);
}

}  // namespace peloptions
