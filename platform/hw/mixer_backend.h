// The mixers of the machine's sound devices behind the waveform mixer functions
// (wave_mixer.h). A backend lists a device's simple mixer elements and reads and writes
// their volumes and switches; the waveform mixer turns them into destinations, source
// lines and controls:
//
//   speakers destination "Volume Control"  volume and mute of "Master" (else of the first
//                                          playback element with a volume)
//     sources                               the other playback elements with a volume
//                                          (volume, and mute when they have a switch)
//   recording destination "Recording Control"  when the device can record: the recording
//                                          source (MUX: the items of a capture-source
//                                          enumeration, else the elements with a capture
//                                          switch, one chosen) and the volume of "Capture"
//     sources                               one per MUX item, with its capture volume
//
// Volumes run 0..65535 over the element's own range. By default the backends are the ALSA
// cards of the machine (none where there is no sound device); tests give their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pel::hw {

struct MixerElement {
  std::string name;
  bool playbackVolume = false, playbackSwitch = false;
  bool captureVolume = false, captureSwitch = false;
  long playbackMin = 0, playbackMax = 0, captureMin = 0, captureMax = 0;
  int channels = 2;                 // 1 or 2
  std::vector<std::string> items;   // the items of an enumerated element (a capture source)
};

class IMixerBackend {
 public:
  virtual ~IMixerBackend() = default;
  virtual std::string DeviceName() = 0;
  virtual std::vector<MixerElement> Elements() = 0;
  // By element index (into Elements()) and channel; false when the device refuses.
  virtual bool GetVolume(size_t element, bool capture, int channel, long* value) = 0;
  virtual bool SetVolume(size_t element, bool capture, int channel, long value) = 0;
  virtual bool GetSwitch(size_t element, bool capture, int channel, bool* on) = 0;
  virtual bool SetSwitch(size_t element, bool capture, int channel, bool on) = 0;
  virtual bool GetItem(size_t element, unsigned* item) = 0;
  virtual bool SetItem(size_t element, unsigned item) = 0;
};

// The ALSA cards of the machine that have a mixer, in card order.
std::vector<std::unique_ptr<IMixerBackend>> AlsaMixerBackends();

// Replaces the sound devices' mixers (before or after the first mixer call); the
// simulated mixer stays after them. Handles of the replaced devices become invalid.
void UseMixerBackends(std::vector<std::unique_ptr<IMixerBackend>> backends);

}  // namespace pel::hw
