// CVELRECLEVEL: the recording-level meter control, ten lamps (six green, three yellow, one
// red) showing the input level of the sound device the suite records from. It captures from
// creation to destruction and only measures; the host calls Redraw regularly, which repaints
// the bar and hands the processed buffers back to the device.
#pragma once

#include "platform/hw/wave_in.h"

#include <QRect>

#include <array>
#include <atomic>
#include <string>

class QPainter;

namespace peloptions {

constexpr CLSID CLSID_VELRECLEVEL = pel::MakeGuid("{F1271C56-0784-4217-9778-E8645584E61E}");
constexpr IID IID_IVELRECLEVEL = pel::MakeGuid("{69C7B3A4-6AFE-4A0F-B96A-2CBDFE2FE0ED}");

// The capture side: 64 buffers of 1024 bytes (mono, 44.1 kHz, 16 bits) circulating through
// the wave-in device, and the running peak the device's thread keeps.
class CLevelCapture {
 public:
  static constexpr int kBuffers = 64;
  static constexpr DWORD kBufferBytes = 1024;

  CLevelCapture() = default;
  CLevelCapture(const CLevelCapture&) = delete;
  CLevelCapture& operator=(const CLevelCapture&) = delete;
  ~CLevelCapture() { Stop(); }

  // The device whose product name equals name exactly, else device 0.
  static UINT DeviceIndexFor(const std::string& name);
  // Opens the device and queues every buffer; false (and nothing open) when the open fails.
  bool Start(UINT device);
  void Stop();
  // Queues every processed buffer again, unless stopping.
  void Requeue();
  LONG Peak() const { return peak_.load(std::memory_order_relaxed); }
  bool Open() const { return device_ != nullptr; }

  // The device callback's work on one recorded buffer (public for the tests' fixtures).
  void OnData(const BYTE* data, DWORD bytes);

 private:
  static void Callback(pel::hw::HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                       DWORD_PTR);

  pel::hw::HWAVEIN device_ = nullptr;
  std::array<pel::hw::WAVEHDR, kBuffers> headers_{};
  std::array<std::array<char, kBufferBytes>, kBuffers> buffers_{};
  std::atomic<LONG> peak_{0};
  std::atomic<bool> stopping_{true};
};

// Draws the ten lamps for a peak (0..32767) inside bounds.
void DrawLevelBar(QPainter& painter, const QRect& bounds, LONG peak);

// The value naming the sound device ("MixerAudioDevice" in the settings key), empty when
// missing, of another type or too long.
std::string ConfiguredAudioDevice();

HRESULT CreateLevelMeter(REFIID iid, void** out);

}  // namespace peloptions
