// The ten picture settings a capture filter offers through its video processing amplifier
// (IAMVideoProcAmp): loaded from the tuner's registry key, applied to the filter when the
// graph runs and saved back from what the filter holds. A capture device makes one for
// its capture filter, with its model's pause after each change.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win/types.h"

#include <array>

struct IBaseFilter;

class CVideoQuality {
 public:
  static constexpr int kCount = 10;
  static constexpr LONG kNotStored = static_cast<LONG>(0x80000001);
  struct Entry {
    bool valid = false;
    LONG minimum = 0, maximum = 0, step = 0, defaultValue = 0, value = 0;
  };

  // pauseMs: the sleep after each change (0 none); deviceNumber names this viewer's tuner.
  explicit CVideoQuality(DWORD pauseMs = 0, DWORD deviceNumber = 0);
  virtual ~CVideoQuality();
  CVideoQuality(const CVideoQuality&) = delete;
  CVideoQuality& operator=(const CVideoQuality&) = delete;

  virtual const Entry* GetEntries() const { return entries_.data(); }
  virtual bool Set(int property, LONG value);
  virtual bool Get(int property, LONG* value);
  // save false: every valid stored value to the filter; true: the filter's values to the registry.
  virtual void Apply(bool save);

  // Binds the filter (null unbinds), reads the stored values and asks the filter's ranges.
  void Load(IBaseFilter* filter);
  void ApplyAll();
  IBaseFilter* Filter() const { return filter_; }
  DWORD Pause() const { return pauseMs_; }
  static const char* PropertyName(int property);

 private:
  IBaseFilter* filter_ = nullptr;  // referenced
  std::array<Entry, kCount> entries_{};
  std::array<LONG, kCount> stored_{};
  DWORD pauseMs_;
  DWORD deviceNumber_;
};

// HKLM key of this viewer's tuner: the product key + "\tuner\" + the device key, + suffix.
std::string TunerKeyPath(const char* suffix);
