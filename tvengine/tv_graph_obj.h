// The COM face of the live TV graph (ITVGraph2): argument checks and conversions, the
// graph's own small results passed on, and the scan and frequency objects the TV graph
// made with itself. Made by the application engine object for its engine; made on its own
// (by class identifier) it brings an application engine of its own.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "tvengine/automation_object.h"
#include "tvengine/tv_graph.h"

#include <memory>

namespace pelsetup2 {

class CTVGraphObj final : public CAutomationObject<CTVGraphObj, ITVGraph2> {
 public:
  // engine null: the object keeps an application engine of its own.
  explicit CTVGraphObj(CAppEngine* engine = nullptr);
  ~CTVGraphObj() override;
  CLiveTVGraph& Engine() { return *tv_; }
  // The application engine that made this object goes: the TV graph is taken down and
  // made again on an engine of this object's own, so that a client holding the object
  // reaches nothing that has gone.
  void Orphan();

  HRESULT Start2() override;
  HRESULT Stop2() override;
  HRESULT ReBuildGraph2() override;
  HRESULT put_TVLang(TVLang_Mode newVal) override;
  HRESULT get_TVLang(TVLang_Mode* pVal) override;
  HRESULT GetCurrentTVLangMode(LONG* bSup) override;
  HRESULT RecLock2() override;
  HRESULT RecUnlock2() override;
  HRESULT get_EnableFlags(ENABLE_FLAGS_TV* pVal) override;
  HRESULT get_TVAutoTune(ITVAutoTune2** ppVal) override;
  HRESULT get_TVFrequency(ITVFrequency2** ppVal) override;
  HRESULT put_AudioRenderer(BSTR newVal) override;
  HRESULT get_AudioRenderer(BSTR* pVal) override;
  HRESULT put_VideoCaptureDevice(BSTR newVal) override;
  HRESULT get_VideoCaptureDevice(BSTR* pVal) override;
  HRESULT put_VideoCaptureDeviceID(BSTR newVal) override;
  HRESULT get_VideoCaptureDeviceID(BSTR* pVal) override;
  HRESULT get_DirectSound(LONG* bUse) override;

 private:
  std::unique_ptr<CAppEngine> own_;
  std::unique_ptr<CLiveTVGraph> tv_;
};

}  // namespace pelsetup2
