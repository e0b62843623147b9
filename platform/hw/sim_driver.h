// The private interface through which the card maker's helper library (our AVER_
// plug-in) reaches a simulated card: the capture filter and the tuner of a card answer
// it. Plain virtual calls, so the plug-in needs no code of the suite.
#pragma once

#include "platform/com/unknown.h"

namespace pel::hw {

struct ISimCardDriver : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{B1E20C20-5A3E-4C71-9D2A-6E0F1A2B3C40}");
  using Base = IUnknown;
  // Records one call as text ("AVER_SetVolume(-500)") on the card.
  virtual void RecordCall(const char* call) = 0;
  // Tunes to a frequency in Hz; S_OK when a channel has it.
  virtual HRESULT TuneFrequency(LONG hz) = 0;
  // Whether the tuned channel carries a station.
  virtual BOOL SignalPresent() = 0;
  // Values the library keeps on the card, by name ("Volume", "3DYC", "MPEG4", ...).
  virtual HRESULT SetValue(const char* name, LONG value) = 0;
  virtual HRESULT GetValue(const char* name, LONG* value) = 0;
};

}  // namespace pel::hw
