// The COM faces of the tuning engines: CChManagerObj (IChannelManager2) over the channel
// manager, CTVFrequencyObj (ITVFrequency2) over the frequency engine and CTVAutoTuneObj
// (ITVAutoTune2, with connection points for IAutoTuneEvents and IPropertyNotifySink)
// over the scan engine. Each embeds its engine and forwards to it; the engine's result
// passes through unchanged except where a method answers S_OK whatever happened.
//
// Wiring: the application engine object attaches its channel manager with
// CChManagerObj::Attach(&engine); the TV graph hands its ILiveTVGraph to the frequency
// and scan objects (constructor or SetTVGraph) and starts the frequency engine with
// Engine().Initialize(deviceTablePath).
#pragma once

#include "interface/pelsetup2_lib.h"
#include "platform/com/connection_point.h"
#include "tvengine/automation_object.h"
#include "tvengine/channel_manager.h"
#include "tvengine/tv_autotune.h"
#include "tvengine/tv_frequency.h"

namespace pelsetup2 {

class CChManagerObj final : public CAutomationObject<CChManagerObj, IChannelManager2> {
 public:
  explicit CChManagerObj(CAppEngine* owner = nullptr);
  // Gives the channel manager its application engine and makes it that engine's channel
  // manager (loaded at Initialize2, saved at Finalize2, the play graph's link).
  void Attach(CAppEngine* owner);
  CChannelManager& Engine() { return engine_; }

  // Forward when the low 8 bits of fDirection are not all zero.
  HRESULT Next2(LONG fDirection) override;
  HRESULT Set2(INPUT_TYPE type, ULONG nID) override;
  HRESULT put_PresetIndex(LONG newVal) override;
  HRESULT get_PresetIndex(LONG* pVal) override;

 private:
  CChannelManager engine_;
};

class CTVFrequencyObj final : public CAutomationObject<CTVFrequencyObj, ITVFrequency2> {
 public:
  explicit CTVFrequencyObj(ILiveTVGraph* tv = nullptr);
  void SetTVGraph(ILiveTVGraph* tv) { engine_.SetTVGraph(tv); }
  CTVFrequency& Engine() { return engine_; }

  HRESULT GetRange2(LONG* plOffsetRange, LONG* plSteppingDelta) override;
  HRESULT GetFMRange2(LONG* plMinRange, LONG* plMaxRange, LONG* plSteppingDelta) override;
  HRESULT GetFrequency2(LONG* plChannel, LONG* pfCATV, LONG* plFrequency) override;
  HRESULT SetFrequency2(LONG lChannel, LONG fCATV, LONG lFrequency) override;
  HRESULT QueryFrequency2(LONG lChannel, LONG fCATV, LONG* plDefaultFrequency, LONG* plUserFrequency) override;
  HRESULT Apply2(LONG fIsApply) override;

 private:
  CTVFrequency engine_;
};

class CTVAutoTuneObj final
    : public CAutomationObject<CTVAutoTuneObj, ITVAutoTune2, IConnectionPointContainer> {
 public:
  explicit CTVAutoTuneObj(ILiveTVGraph* tv = nullptr);
  ~CTVAutoTuneObj() override;
  void SetTVGraph(ILiveTVGraph* tv) { engine_.SetTVGraph(tv); }
  CTVAutoTune& Engine() { return engine_; }

  HRESULT Initialize2(LONG* aMin, LONG* aMax, LONG* cMin, LONG* cMax, LONG* nTotal) override;
  HRESULT Start2(LONG lWait) override;
  HRESULT Stop2() override;
  HRESULT Finalize2() override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // Raises Result(lChannel, fCATV, lFoundSignal) to every connected sink in connection
  // order; the first sink whose Invoke fails ends the walk and its failure is answered.
  HRESULT FireResult(LONG lChannel, LONG fCATV, LONG lFoundSignal);

 private:
  // The scan engine whose reports become the event.
  class CScan final : public CTVAutoTune {
   public:
    CScan(CTVAutoTuneObj* owner, ILiveTVGraph* tv) : CTVAutoTune(tv), owner_(owner) {}
    HRESULT Report(LONG value, LONG type, LONG found) override { return owner_->FireResult(value, type, found); }

   private:
    CTVAutoTuneObj* owner_;
  };

  pel::CConnectionPoint* events_;
  pel::CConnectionPoint* propertyNotify_;
  CScan engine_;
};

}  // namespace pelsetup2
