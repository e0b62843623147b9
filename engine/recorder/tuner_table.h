// The tuner table: the channel numbers the analogue tuner offers on antenna and on cable
// (FREQUENCY.INI beside the device table), the frequency of each, the frequencies the TV
// tuner driver keeps as overrides (HKLM "...\TVAutoTune\TS0-0" antenna, "TS0-1" cable),
// and the fine tunes made while the table lives. FinishFineTune(false) puts the driver's
// overrides back as they were when the table was built.
#pragma once

#include "engine/recorder/channel_plan.h"
#include "foundation/channel_table.h"
#include "interface/recorder_control.h"
#include "platform/win/types.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// GetCurrent's answers.
inline constexpr int kTunerOk = 0;
inline constexpr int kTunerNoInterface = 2;
inline constexpr int kTunerFailed = 6;
inline constexpr int kTunerNotListed = 7;
// The bounds of the file's values besides the channel plan (channel_plan.h), in Hz: what
// FREQUENCY.INI gives outside them is refused.
inline constexpr LONG kMaxOffsetRangeHz = 3000000;
inline constexpr LONG kMaxVideoFrequencyHz = 1000000000;
// The driver's override keys below HKEY_LOCAL_MACHINE.
inline constexpr const char* kAutoTuneAntennaKey = "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-0";
inline constexpr const char* kAutoTuneCableKey = "SOFTWARE\\Microsoft\\TV System Services\\TVAutoTune\\TS0-1";

class ITunerTable {
 public:
  virtual ~ITunerTable() = default;
  virtual void GetSettings(LONG& offsetRange, LONG& steppingDelta) = 0;
  virtual int GetCurrent(bool& isCable, LONG& channel, LONG& frequency) = 0;
  virtual void SetFineTune(LONG channel, bool isCable, LONG frequency) = 0;
  virtual void GetFrequencies(LONG channel, bool isCable, LONG& iniFrequency, LONG& driverFrequency) = 0;
  virtual int FinishFineTune(bool keep) = 0;
};

class CTunerTable : public ITunerTable {
 public:
  struct Entry {
    std::uint8_t band;  // 0 antenna, 1 cable
    LONG channel;
    LONG frequency;
  };

  // deviceTablePath: FREQUENCY.INI is read from its folder (an empty path: the defaults).
  CTunerTable(ITunerAccess* access, const std::string& deviceTablePath);

  void GetSettings(LONG& offsetRange, LONG& steppingDelta) override {
    offsetRange = offsetRange_;
    steppingDelta = steppingDelta_;
  }
  int GetCurrent(bool& isCable, LONG& channel, LONG& frequency) override;
  void SetFineTune(LONG channel, bool isCable, LONG frequency) override;
  void GetFrequencies(LONG channel, bool isCable, LONG& iniFrequency, LONG& driverFrequency) override;
  // keep false: the driver overrides back as read at construction, replaced as a whole: both
  // keys are opened for writing first and nothing changes when either cannot be (1).
  int FinishFineTune(bool keep) override;

  LONG AntennaMin() const { return antennaMin_; }
  LONG AntennaMax() const { return antennaMax_; }
  LONG CableMin() const { return cableMin_; }
  LONG CableMax() const { return cableMax_; }
  const std::vector<Entry>& IniList() const { return ini_; }
  const std::vector<Entry>& DriverList() const { return driver_; }
  // What the file gave that was refused, a sentence each (also in the log).
  const std::vector<std::string>& Rejected() const { return rejected_; }

 private:
  const Entry* Find(const std::vector<Entry>& list, bool cable, LONG channel) const;
  void Reject(const std::string& why);

  LONG cableMax_ = 63, cableMin_ = 13, antennaMax_ = 62, antennaMin_ = 1;
  LONG offsetRange_ = 30000, steppingDelta_ = 100;
  ITunerAccess* access_;
  std::vector<Entry> ini_;
  std::vector<Entry> driver_;
  std::vector<std::string> rejected_;
  std::map<LONG, LONG> fineAntenna_, fineCable_;
  bool currentCable_ = false;
  LONG currentChannel_ = 0;
};
