// The frequency engine behind ITVFrequency2: the factory table "FREQUENCY.INI" beside the
// device table, the tuner override keys of the system's TV tuner
// (HKLM "SOFTWARE\Microsoft\TV System Services\TVAutoTune\TS0-0" for antenna, "TS0-1" for
// cable; one REG_DWORD per channel named by its number, the frequency in Hz), fine tuning
// of one channel, and keeping or undoing every change since start-up.
//
// Results are plain numbers: 0 done, 1 not stored or not tuned, 2 no tuner, 6 a tuner
// call failed. Frequencies are whole Hz.
#pragma once

#include "platform/hw/helper_library.h"
#include "tvengine/engine_links.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelsetup2 {

inline constexpr char kTunerOverrideKeyFormat[] =
    "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS%d-%d";

class CTVFrequency {
 public:
  explicit CTVFrequency(ILiveTVGraph* tv = nullptr) : tv_(tv) {}
  virtual ~CTVFrequency() = default;
  CTVFrequency(const CTVFrequency&) = delete;
  CTVFrequency& operator=(const CTVFrequency&) = delete;
  // The TV graph gives the tuner, the country code, the capture device's name and the
  // card's driver-call table.
  void SetTVGraph(ILiveTVGraph* tv) { tv_ = tv; }

  HRESULT GetRange2(LONG* offsetRange, LONG* steppingDelta) const;
  HRESULT GetFMRange2(LONG* min, LONG* max, LONG* step) const;
  // The tuner's channel, whether its input 0 is cable (1) or not (0), and its video
  // frequency: 0; 2 without a tuner; 6 when a read fails.
  HRESULT GetFrequency2(LONG* channel, LONG* catv, LONG* frequency);
  // Stores the channel's frequency in its override key and tunes it: through the tuner's
  // frequency property, else the card's driver calls or helper library, else by
  // retuning the channel so that the tuner reads the override. 0, 1 or 6.
  HRESULT SetFrequency2(LONG channel, bool catv, LONG frequency);
  // The factory and the current frequency of the channel (0 for a channel a map lacks).
  HRESULT QueryFrequency2(LONG channel, bool catv, LONG* factory, LONG* current) const;
  // Keeps the changes (0), or puts both override keys back as they were at start-up:
  // 0 when both were restored, else 1.
  HRESULT Apply2(bool apply);

  // Start-up with the device table's path (HWSET.INI); false when a step failed (the
  // steps done stay done), among them a factory table whose channel ranges go beyond the
  // channel plan (antenna 1-62, cable 13-63: only the plan's channels are used).
  bool Initialize(const std::string& deviceTablePath);

  // For tests: whether the library's frequency call of the model was found.
  bool HasHelperSetFrequency() const { return setFrequency1500_ != nullptr; }
  bool HasHelperSetFreq() const { return setFreq1700_ != nullptr; }

 private:
  struct Replaced {
    std::string name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  struct Snapshot {
    std::map<LONG, DWORD> channels;
    std::optional<std::vector<BYTE>> autoTune, savedAutoTune;
    // Channel values of another type that start-up replaced with a frequency.
    std::vector<Replaced> replaced;
  };
  using FrequencyMap = std::map<LONG, LONG>;

  void TakeSnapshot(int kind, Snapshot& snapshot) const;
  bool FillGaps(int kind);
  void LoadCurrent(int kind);
  bool Restore(int kind);
  void LoadHelperLibrary(const std::string& deviceTablePath);
  void ReadTable(const std::string& deviceTablePath);
  // The tuner interface of the TV graph (released by the caller), or null.
  IAMTVTuner* Tuner() const;
  // Tunes through the tuner's frequency property; true when the set succeeded.
  bool SetByProperty(IAMTVTuner* tuner, LONG channel, LONG frequency) const;

  LONG MinOf(int kind) const { return kind ? cableMin_ : antennaMin_; }
  LONG MaxOf(int kind) const { return kind ? cableMax_ : antennaMax_; }

  ILiveTVGraph* tv_;
  static constexpr int kTuningSpace = 0;
  FrequencyMap current_[2], factory_[2];  // [0] antenna, [1] cable
  Snapshot snapshot_[2];
  LONG antennaMin_ = 1, antennaMax_ = 62, cableMin_ = 13, cableMax_ = 63;
  bool tableInPlan_ = true;  // the factory table's ranges lay within the channel plan
  LONG offsetRange_ = 30000, steppingDelta_ = 100;
  LONG fmMin_ = 76100000, fmMax_ = 89900000, fmStep_ = 100000;
  pel::hw::CHelperLibrary library_;
  int (*setFrequency1500_)(IUnknown* tuner, unsigned long hz, int* tuned) = nullptr;
  int (*setFreq1700_)(unsigned long khz, int* signal) = nullptr;
};

}  // namespace pelsetup2
