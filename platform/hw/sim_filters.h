// The DirectShow devices of a simulated card: the capture filter (video YUY2 and PCM
// audio, paced by the graph clock, with the picture controls and the analog video
// decoder; the hardware-encoder models' "MPEG Stream", and on the models with a separate
// encoder a preview pin and the bus to the encoder at a fixed index, sim_encoder.h), the
// TV tuner, the TV audio and the crossbar. The tuner, TV audio and crossbar
// are filters of their own, upstream of the capture filter on analog pins as a card's
// driver exposes them; when the capture filter joins a graph it brings the three along
// and connects them, so that a search upstream from the capture filter finds IAMTVTuner,
// IAMTVAudio and IAMCrossbar. They stay in the graph until removed (removing every
// filter, as a device teardown does, takes them too).
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/media_types.h"
#include "platform/hw/sim_card.h"

#include <memory>

namespace pel::hw {

inline constexpr GUID MEDIATYPE_AnalogVideo = pel::MakeGuid("{0482DDE1-7817-11CF-8A03-00AA006ECB65}");
inline constexpr GUID MEDIATYPE_AnalogAudio = pel::MakeGuid("{0482DEE1-7817-11CF-8A03-00AA006ECB65}");

// Class ids the simulated devices report (GetClassID, the "CLSID" of their monikers).
inline constexpr CLSID CLSID_SimCaptureFilter = pel::MakeGuid("{B1E20C10-5A3E-4C71-9D2A-6E0F1A2B3C40}");
inline constexpr CLSID CLSID_SimTvTuner = pel::MakeGuid("{B1E20C11-5A3E-4C71-9D2A-6E0F1A2B3C40}");
inline constexpr CLSID CLSID_SimCrossbar = pel::MakeGuid("{B1E20C12-5A3E-4C71-9D2A-6E0F1A2B3C40}");
inline constexpr CLSID CLSID_SimTvAudio = pel::MakeGuid("{B1E20C13-5A3E-4C71-9D2A-6E0F1A2B3C40}");
inline constexpr CLSID CLSID_SimSoundCapture = pel::MakeGuid("{B1E20C14-5A3E-4C71-9D2A-6E0F1A2B3C40}");

// The capability records of IAMStreamConfig::GetStreamCaps (128 and 52 bytes).
struct CapsSize {
  LONG cx, cy;
};
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  CapsSize InputSize, MinCroppingSize, MaxCroppingSize;
  int CropGranularityX, CropGranularityY, CropAlignX, CropAlignY;
  CapsSize MinOutputSize, MaxOutputSize;
  int OutputGranularityX, OutputGranularityY;
  int StretchTapsX, StretchTapsY, ShrinkTapsX, ShrinkTapsY;
  std::int64_t MinFrameInterval, MaxFrameInterval;
  LONG MinBitsPerSecond, MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);
struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels, MaximumChannels, ChannelsGranularity;
  ULONG MinimumBitsPerSample, MaximumBitsPerSample, BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency, MaximumSampleFrequency, SampleFrequencyGranularity;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

// 29.97 frames a second: frame n starts at n * 10^7 * 1001 / 30000 in 100-ns units.
inline constexpr REFERENCE_TIME kNtscFrameTime = 333667;
inline REFERENCE_TIME NtscFrameStart(std::int64_t frame) { return frame * 10'000'000 * 1001 / 30'000; }

// Friendly names of a card's devices.
std::u16string CaptureFriendlyName(const CardModel& model);
std::u16string TunerFriendlyName(const CardModel& model);
std::u16string CrossbarFriendlyName(const CardModel& model);
std::u16string TvAudioFriendlyName(const CardModel& model);
std::u16string SoundFriendlyName(const CardModel& model);

HRESULT CreateCaptureFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object);
HRESULT CreateTunerFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object);
HRESULT CreateCrossbarFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object);
HRESULT CreateTvAudioFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object);
// The separate sound capture device of the models that have one (the USB card).
HRESULT CreateSoundFilter(std::shared_ptr<CSimCard> card, REFIID iid, void** object);

}  // namespace pel::hw
