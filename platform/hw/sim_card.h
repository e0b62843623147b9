// One simulated capture card: its model, the channels that carry a station, and the
// state its tuner, crossbar, TV audio and picture controls share with the capture
// filter that draws the picture and the tone. Every device of one card holds the same
// CSimCard; its methods lock.
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/hw/card_models.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pel::hw {

// Japan's channel plan (country 81): TV channels 1..62, FM in 10 kHz units 7600..9500.
inline constexpr LONG kCountryJapan = 81;
inline constexpr LONG kMinTvChannel = 1, kMaxTvChannel = 62;
inline constexpr LONG kMinFmChannel = 7600, kMaxFmChannel = 9500;

// The video carrier of a TV channel in Hz (0 outside the plan).
LONG TvVideoFrequency(LONG channel);
// The tone that a tuned channel carries: TV channel n gives 300 + 20 n Hz, an FM
// station (10 kHz units) 200 + (n mod 100) * 10 Hz.
double ToneFrequency(LONG channel, bool fm);

// Crossbar inputs and outputs in pin order, with their physical types.
inline constexpr LONG kCrossbarInputTypes[] = {PhysConn_Video_Tuner, PhysConn_Video_Composite,
                                               PhysConn_Video_SVideo, PhysConn_Audio_Tuner, PhysConn_Audio_Line,
                                               PhysConn_Audio_Line};
inline constexpr LONG kCrossbarOutputTypes[] = {PhysConn_Video_VideoDecoder, PhysConn_Audio_AudioDecoder};
inline constexpr LONG kCrossbarInputs = 6, kCrossbarOutputs = 2;

struct ProcAmpRange {
  LONG min, max, step, def;
};
// Brightness, contrast, hue, saturation, sharpness (the rest are not offered).
inline constexpr std::array<ProcAmpRange, 5> kProcAmpRanges = {
    ProcAmpRange{0, 255, 1, 128}, {0, 255, 1, 128}, {-128, 127, 1, 0}, {0, 255, 1, 128}, {0, 15, 1, 8}};

class CSimCard {
 public:
  CSimCard(const CardModel& model, int index, int number) : model_(model), index_(index), number_(number) {
    for (size_t i = 0; i < kProcAmpRanges.size(); ++i) procAmp_[i] = kProcAmpRanges[i].def;
  }

  const CardModel& Model() const { return model_; }
  int Index() const { return index_; }    // among cards of the same model
  int Number() const { return number_; }  // among all configured cards

  // Configuration: the stations (UTF-8 names) on TV channels and FM frequencies.
  void AddTvStation(LONG channel, std::string name) { tv_[channel] = std::move(name); }
  void AddFmStation(LONG channel, std::string name) { fm_[channel] = std::move(name); }
  const std::map<LONG, std::string>& TvStations() const { return tv_; }
  const std::map<LONG, std::string>& FmStations() const { return fm_; }

  // What the picture and the sound show now.
  struct Signal {
    bool present = false;
    bool fm = false;
    LONG channel = 0;
    LONG videoInputType = PhysConn_Video_Tuner;  // routed to the decoder
    std::string station;
    double toneHz = 0;
    LONG tvAudioMode = AMTVAUDIO_MODE_STEREO;
    std::array<LONG, 5> procAmp{};
  };
  Signal Current() const;

  // Tuner. Channels in FM mode are in 10 kHz units; values given in Hz are converted.
  HRESULT PutChannel(LONG channel);
  LONG Channel() const;
  // How many times the tuner's put_Channel was called, accepted or not.
  int ChannelPuts() const { return channelPuts_.load(); }
  void CountChannelPut() { ++channelPuts_; }
  HRESULT PutMode(AMTunerModeType mode);
  AMTunerModeType Mode() const;
  void PutInputType(TunerInputType type);
  TunerInputType InputType() const;
  void PutCountry(LONG country);
  LONG Country() const;
  // Whether a station is on the channel in the mode given.
  bool CarriesStation(LONG channel, bool fm) const;

  // Crossbar.
  HRESULT Route(LONG output, LONG input);
  LONG RoutedTo(LONG output) const;

  // TV audio.
  void PutTvAudioMode(LONG mode);
  LONG TvAudioMode() const;

  // Proc-amp.
  HRESULT PutProcAmp(LONG property, LONG value);
  HRESULT GetProcAmp(LONG property, LONG* value) const;

  // Tunes to a frequency in Hz: a TV channel's video carrier, or in FM mode any
  // frequency of the band. E_INVALIDARG when no channel has it.
  HRESULT TuneFrequency(LONG hz);

  // What the card maker's helper library set on the card, by name, and the calls it got.
  void SetDriverValue(const std::string& name, LONG value);
  bool GetDriverValue(const std::string& name, LONG* value) const;
  // The same with the order in which values were set (a later setting has a larger
  // stamp), so that of two ways of programming one thing the later one counts.
  bool GetDriverValue(const std::string& name, LONG* value, std::uint64_t* stamp) const;
  void RecordDriverCall(std::string call);
  std::vector<std::string> DriverCalls() const;

  // With padding on, the card's MPEG encoder fills every group of pictures up to the
  // programmed video and sound bit rates (padding packets), as a constant-rate encoder
  // does; off (the default) it writes only what the test picture needs, about 100 KiB a
  // second. Read when a stream starts.
  void SetPadToBitrate(bool on) { padToBitrate_.store(on); }
  bool PadToBitrate() const { return padToBitrate_.load(); }
  // With closed groups on, the card's encoder closes every group of pictures whatever its
  // driver programmed (as a card whose encoder is set so); off (the default) the driver's
  // setting holds. Read when a stream starts.
  void SetClosedGroups(bool on) { closedGroups_.store(on); }
  bool ClosedGroups() const { return closedGroups_.load(); }

 private:
  const CardModel& model_;
  const int index_, number_;
  std::map<LONG, std::string> tv_, fm_;
  mutable std::mutex m_;
  LONG channel_ = 1;
  AMTunerModeType mode_ = AMTUNER_MODE_TV;
  TunerInputType input_ = TunerInputAntenna;
  LONG country_ = kCountryJapan;
  std::array<LONG, kCrossbarOutputs> routes_{0, 3};
  LONG tvAudio_ = AMTVAUDIO_MODE_STEREO;
  std::array<LONG, 5> procAmp_{};
  struct Stamped {
    LONG value;
    std::uint64_t stamp;
  };
  std::map<std::string, Stamped> driverValues_;
  std::uint64_t nextStamp_ = 1;
  std::vector<std::string> driverCalls_;
  std::atomic<bool> padToBitrate_{false};
  std::atomic<bool> closedGroups_{false};
  std::atomic<int> channelPuts_{0};
};

}  // namespace pel::hw
