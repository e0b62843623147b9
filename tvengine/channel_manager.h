// The channel manager: the engine behind IChannelManager2. It holds the presets of the
// preset table, steps through them, and tunes the application engine's live TV graph to
// a preset or to an input and number given directly. The current index survives a
// restart in the product key's "ChannelTableIndex".
//
// Results are small numbers the COM methods pass on unchanged.
#pragma once

#include "tvengine/app_engine.h"
#include "tvengine/engine_links.h"

#include <vector>

namespace pelsetup2 {

inline constexpr HRESULT kChannelDone = 0;
inline constexpr HRESULT kChannelIndexOutOfRange = 3;
inline constexpr HRESULT kChannelTuneFailed = 6;

class CChannelManager : public IChannelManagerEngine, public IChannelManagerLink {
 public:
  // The owner gives the TV graph (Links().tv), the selected mixer line and the
  // notifications; without one nothing can be tuned.
  explicit CChannelManager(CAppEngine* owner = nullptr) : owner_(owner) {}
  ~CChannelManager() override = default;
  void SetOwner(CAppEngine* owner) { owner_ = owner; }

  const std::vector<PresetEntry>& Presets() const { return presets_; }
  // The next preset forward or back, wrapping at the ends; the index moves even when the
  // list is empty (to 0 forward, -1 back), and that tuning answers 3.
  HRESULT Next(bool forward);
  // 3 for an index outside the list (nothing changes); else the preset is tuned as Set
  // does, and once tuned that preset is current (not an earlier one of the same pair).
  HRESULT SetPresetIndex(LONG index);
  // Tunes the input and number with the line muted meanwhile; 6 when the TV graph
  // refused (nothing changes). Otherwise the first preset of that pair becomes current
  // (a pair of no preset keeps the index), the pair becomes current and the engine
  // hears the channel change.
  HRESULT Set(INPUT_TYPE type, ULONG number);
  HRESULT GetPresetIndex(LONG* index) const;
  HRESULT GetCurrent(INPUT_TYPE* type, ULONG* number) const;
  LONG PresetIndex() const { return index_; }

  // The preset list and "ChannelTableIndex" (an index not below the count gives 0); the
  // current pair starts as antenna channel 1.
  void LoadLastIndex();
  // Writes "ChannelTableIndex"; errors are not reported.
  void SaveLastIndex() const;

  // IChannelManagerEngine
  void LoadPresets() override { LoadLastIndex(); }
  void SaveIndex() override { SaveLastIndex(); }
  // IChannelManagerLink: the preset of the current pair (the current index's when it
  // holds that pair), or an entry of the bare pair when no preset has it.
  PresetEntry CurrentEntry() const override;

 private:
  // Set's work; presetIndex is the preset asked for, -1 for a pair given directly.
  HRESULT Tune(INPUT_TYPE type, ULONG number, LONG presetIndex);
  // The index of the first preset of the pair, -1 when none has it.
  LONG FindPreset(INPUT_TYPE type, ULONG number) const;

  CAppEngine* owner_;
  std::vector<PresetEntry> presets_;
  LONG index_ = 0;
  INPUT_TYPE type_ = Input_Antenna;
  ULONG number_ = 1;
};

}  // namespace pelsetup2
