// The software sound of a card whose encoder makes only video: the capture filter's PCM
// through an Infinite Pin Tee into the outside "VELMORA MPEG Audio Layer-2 Encoder", its
// MPEG audio and the card's MPEG-2 video into the suite's "VELMORA MPEG-1/2
// Multiplexer2", whose program stream goes to the network writer (the tee's second
// output to the Null Renderer). And the mixer line that is muted while such a stream
// runs, so that the card's sound does not also play through the machine's speakers.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/hw/wave_mixer.h"
#include "platform/win/guid.h"
#include "platform/win/product_registry.h"
#include "servers/mrllive/live_preset.h"

#include <string>

class CTVCore;

inline constexpr CLSID CLSID_LiveMpegAudioEncoder =
    pel::MakeGuid("{BBF2923D-E095-4465-82BA-3BBC60554EA3}");
inline constexpr CLSID CLSID_LiveMultiplexer2 =
    pel::MakeGuid("{39E485AA-A7F9-42AD-A0D8-A7AB8113D6EB}");
inline constexpr IID IID_LiveEncoderSettings =
    pel::MakeGuid("{8953B013-2A9A-4668-92D8-1BFF74810120}");

// The encoder's settings interface: one method, a record of four 32-bit values (bit rate,
// 1, 0, 0).
struct ILiveEncoderSettings : IUnknown {
  static constexpr IID kIid = IID_LiveEncoderSettings;
  using Base = IUnknown;
  virtual HRESULT SetSettings(const DWORD* values) = 0;
};

class CCodecMPEGAudio {
 public:
  explicit CCodecMPEGAudio(CTVCore* owner) : owner_(owner) {}
  virtual ~CCodecMPEGAudio() { ReleaseFilters(); }
  CCodecMPEGAudio(const CCodecMPEGAudio&) = delete;
  CCodecMPEGAudio& operator=(const CCodecMPEGAudio&) = delete;

  virtual void ReleaseFilters();
  // Encoder, multiplexer and tee into the owner's graph, stopping at the first failure.
  virtual HRESULT AddFilters();
  // The preset's AudioBitrate to the encoder; E_NOINTERFACE without its settings interface.
  virtual HRESULT SetAudioBitrate(const CLivePreset& preset);
  // Video to multiplexer input 0, sound to the tee, tee to encoder, encoder to
  // multiplexer input 1.
  virtual HRESULT ConnectCodec();
  // Borrowed pins: the tee's output 1 (made by the tee once its first output connects)
  // and the multiplexer's output 0.
  virtual IPin* GetTeeSparePin();
  virtual IPin* GetMuxOutPin();

 private:
  CTVCore* owner_;
  CComPtr<IBaseFilter> encoder_, mux_, tee_;
};

inline constexpr const char* kMixerDeviceValue = pel::reg::kMixerDevice.name;
inline constexpr const char* kMixerSourceValue = pel::reg::kMixerLine.name;

// Mutes the playback mixer's source line named by MixerAudioSelectControl on the mixer
// named by MixerAudioDevice (both compared exactly) and, at Close, unmutes it again when
// this object muted it. A line muted before stays muted.
class CLineMuteMixer {
 public:
  CLineMuteMixer() = default;
  ~CLineMuteMixer() { Close(); }
  CLineMuteMixer(const CLineMuteMixer&) = delete;
  CLineMuteMixer& operator=(const CLineMuteMixer&) = delete;

  // False when the device, the destination or the line is not there, or muting failed.
  bool Setup();
  bool Close();
  bool IsOpen() const { return mixer_ != nullptr; }

 private:
  bool ReadMute(LONG* value);
  bool WriteMute(LONG value);

  pel::hw::HMIXER mixer_ = nullptr;
  pel::hw::MIXERCAPSA caps_{};
  pel::hw::MIXERLINEA destination_{}, source_{};
  pel::hw::MIXERCONTROLA mute_{};
  bool restored_ = true;
};
