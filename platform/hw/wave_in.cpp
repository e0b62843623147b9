/*
 * Simulates a recording device behind the winmm waveIn calls. waveInOpen checks the format, makes
 * a CWaveIn and files it under a new handle; the other calls on a device look that handle up and
 * pass the work on. Queued headers stay the caller's memory: the device's thread waits until a
 * header's recording time has passed, fills it with the tone and returns it through its flags and
 * WIM_DATA. A header must be prepared before it is added, and waveInClose refuses while headers
 * are queued. Callbacks run with no mutex of this code held.
 */
#include "platform/hw/wave_in.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace pel::hw {
namespace {

constexpr char kProductName[] = "PELORIN Simulated Line In";
constexpr double kToneHz = 1000.0;

class CWaveIn {
 public:
  // The format must have passed waveInOpen's checks, because Loop divides by nBlockAlign and
  // nSamplesPerSec.
  CWaveIn(const WAVEFORMATEX& format, WaveInProc proc, DWORD_PTR instance, HWAVEIN self)
      : format_(format), proc_(proc), instance_(instance), self_(self) {}
  ~CWaveIn() {
    {
      // Set under the mutex so that Loop cannot test quit_, miss the notification and then sleep.
      std::lock_guard l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // closed from its own callback: the loop ends on its own
    else
      thread_.join();
  }
  // Must run without m_ held, since the callback may call waveInAddBuffer, which locks it. With
  // CALLBACK_NULL proc_ is null and only the header flags report a finished buffer.
  void Notify(UINT message, DWORD_PTR p1) {
    if (proc_) proc_(self_, message, instance_, p1, 0);
  }
  MMRESULT Add(WAVEHDR* h) {
    std::lock_guard l(m_);
    if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    h->dwFlags = (h->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    h->dwBytesRecorded = 0;
    queue_.push_back(h);
    cv_.notify_all();
    return MMSYSERR_NOERROR;
  }
  void Start() {
    std::lock_guard l(m_);
    running_ = true;
    next_ = std::chrono::steady_clock::now();
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    cv_.notify_all();
  }
  // Queued buffers stay queued and marked WHDR_INQUEUE, so waveInClose keeps returning
  // WAVERR_STILLPLAYING until they are recorded or Reset returns them.
  void Stop() {
    std::lock_guard l(m_);
    running_ = false;
  }
  // The queue is swapped out under the lock, so Loop cannot fill a buffer that is being returned.
  // The callbacks then run on the caller's thread, oldest buffer first, with dwBytesRecorded still
  // 0 from Add.
  void Reset() {
    std::deque<WAVEHDR*> back;
    {
      std::lock_guard l(m_);
      running_ = false;
      back.swap(queue_);
      for (WAVEHDR* h : back) h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    }
    for (WAVEHDR* h : back) Notify(WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
  }
  bool Busy() {
    std::lock_guard l(m_);
    return !queue_.empty();
  }

 private:
  // Fills the oldest queued buffer once its time has come, and hands it back.
  void Loop() {
    std::unique_lock l(m_);
    while (!quit_) {
      if (!running_ || queue_.empty()) {
        cv_.wait(l);
        // A lag of up to 100 ms is kept, so late buffers catch up and the average rate holds.
        // Without the restart, a queue left empty for 5 s would make the next fifty 100 ms buffers
        // due at once.
        if (running_ && next_ < std::chrono::steady_clock::now() - std::chrono::milliseconds(100))
          next_ = std::chrono::steady_clock::now();  // after a pause the stream starts anew
        continue;
      }
      WAVEHDR* h = queue_.front();
      // Only whole frames count: 1001 bytes at a block size of 4 give 250 frames, and the last
      // byte is left alone.
      const DWORD frames = h->dwBufferLength / format_.nBlockAlign;
      const auto due = next_ + std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 /
                                                        format_.nSamplesPerSec);
      // The wait releases m_, so Reset may take h meanwhile. A true predicate means the state
      // changed and everything is tested again; false means the time came with h still at the
      // front.
      if (cv_.wait_until(l, due, [&] { return quit_ || !running_ || queue_.empty() || queue_.front() != h; })) continue;
      queue_.pop_front();
      // Counting from the due time, not from now, keeps wake-up and callback delays from adding
      // up.
      next_ = due;
      // The gain call locks the mixers' mutex while m_ is held, so mixer code must not call into a
      // CWaveIn under its own lock.
      Fill(h, frames, SimulatedRecordingGainUnlocked());
      h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      l.unlock();
      Notify(WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
      l.lock();
    }
  }
  static double SimulatedRecordingGainUnlocked() { return SimulatedRecordingGain(); }
  // One gain holds for the whole buffer, while frame_ runs on between buffers so the tone joins
  // without a click. Full gain peaks at half scale: about 16384 in 16 bits, and 192 around the
  // midpoint 128 in 8 bits.
  void Fill(WAVEHDR* h, DWORD frames, double gain) {
    const double step = 2.0 * M_PI * kToneHz / format_.nSamplesPerSec;
    auto* p = reinterpret_cast<unsigned char*>(h->lpData);
    for (DWORD i = 0; i < frames; ++i, ++frame_) {
      const double v = 0.5 * gain * std::sin(std::fmod(static_cast<double>(frame_) * step, 2.0 * M_PI));
      for (WORD c = 0; c < format_.nChannels; ++c) {
        if (format_.wBitsPerSample == 16) {
          const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
          // Copied bytewise because lpData need not be aligned for 16-bit access.
          std::memcpy(p, &s, 2);
          p += 2;
        } else {
          *p++ = static_cast<unsigned char>(128 + std::lround(v * 127));
        }
      }
    }
    h->dwBytesRecorded = frames * format_.nBlockAlign;
  }

  WAVEFORMATEX format_;
  WaveInProc proc_;
  DWORD_PTR instance_;
  HWAVEIN self_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<WAVEHDR*> queue_;
  bool running_ = false, quit_ = false;
  std::chrono::steady_clock::time_point next_{};
  std::int64_t frame_ = 0;
  std::thread thread_;
};

// Shared ownership lets a call that has found a device finish with it even if waveInClose removes
// it from the map meanwhile.
struct Devices {
  std::mutex m;
  std::map<UINT_PTR, std::shared_ptr<CWaveIn>> open;
  UINT_PTR next = 0x200;
};
Devices& TheDevices() {
  static Devices* d = new Devices;
  return *d;
}
std::shared_ptr<CWaveIn> Find(HWAVEIN h) {
  Devices& d = TheDevices();
  std::lock_guard l(d.m);
  auto it = d.open.find(reinterpret_cast<UINT_PTR>(h));
  return it == d.open.end() ? nullptr : it->second;
}

}  // namespace

UINT waveInGetNumDevs() { return 1; }

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT size) {
  if (!caps || size < sizeof(WAVEINCAPSA)) return MMSYSERR_INVALPARAM;
  if (deviceId != 0 && !Find(reinterpret_cast<HWAVEIN>(deviceId))) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = 0xFFFF;
  caps->wPid = 2;
  caps->vDriverVersion = 0x0100;
  std::strncpy(caps->szPname, kProductName, sizeof caps->szPname - 1);
  caps->dwFormats = 0xFFF;  // 11.025, 22.05 and 44.1 kHz, mono and stereo, 8 and 16 bits
  caps->wChannels = 2;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* f, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
  if (!f) return MMSYSERR_INVALPARAM;
  if (deviceId != 0 && deviceId != 0xFFFFFFFF) return MMSYSERR_BADDEVICEID;  // WAVE_MAPPER is this device too
  // Loop and Fill rely on the exact block size, for example 4 for 16-bit stereo; a larger value
  // would make the two disagree about the buffer's length.
  if (f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels < 1 || f->nChannels > 2 ||
      (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nSamplesPerSec < 8000 || f->nSamplesPerSec > 48000 ||
      f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8)
    return WAVERR_BADFORMAT;
  // A query ends here, so it needs neither a callback nor a place for the handle.
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if (kind == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
  if (!device) return MMSYSERR_INVALPARAM;
  Devices& d = TheDevices();
  std::shared_ptr<CWaveIn> w;
  {
    std::lock_guard l(d.m);
    const UINT_PTR h = d.next++;
    *device = reinterpret_cast<HWAVEIN>(h);
    w = std::make_shared<CWaveIn>(*f, kind == CALLBACK_FUNCTION ? reinterpret_cast<WaveInProc>(callback) : nullptr,
                                  instance, *device);
    d.open[h] = w;
  }
  w->Notify(WIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* h, UINT size) {
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  // Checked here because Add looks only at the flags, and Fill writes through lpData.
  if (!h || size < sizeof(WAVEHDR) || !h->lpData || h->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  h->dwFlags = WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* h, UINT size) {
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* h, UINT size) {
  auto w = Find(device);
  if (!w) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return w->Add(h);
}

MMRESULT waveInStart(HWAVEIN device) {
  auto w = Find(device);
  if (!w) return MMSYSERR_INVALHANDLE;
  w->Start();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN device) {
  auto w = Find(device);
  if (!w) return MMSYSERR_INVALHANDLE;
  w->Stop();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN device) {
  auto w = Find(device);
  if (!w) return MMSYSERR_INVALHANDLE;
  w->Reset();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN device) {
  std::shared_ptr<CWaveIn> w = Find(device);
  if (!w) return MMSYSERR_INVALHANDLE;
  if (w->Busy()) return WAVERR_STILLPLAYING;
  {
    // The handle goes first, so it no longer resolves by the time WIM_CLOSE arrives.
    Devices& d = TheDevices();
    std::lock_guard l(d.m);
    d.open.erase(reinterpret_cast<UINT_PTR>(device));
  }
  w->Notify(WIM_CLOSE, 0);
  return MMSYSERR_NOERROR;
}

}  // namespace pel::hw
