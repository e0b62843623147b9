// The COM face of the play graph (IPlayGraph2). Each method passes its arguments to the
// play graph's operation of the same name and returns that operation's result number
// unchanged (0 done, 1 a failed move to another file, 5 nothing to play, 6 a failed
// DirectShow step; E_INVALIDARG for a position outside the file); a null out-pointer
// gives E_POINTER before the engine is called.
#pragma once
#include <memory>

#include "interface/pelsetup2_lib.h"
#include "tvengine/automation_object.h"
#include "tvengine/play_graph.h"

namespace pelsetup2 {

class CPlayGraphObj final : public CAutomationObject<CPlayGraphObj, IPlayGraph2> {
 public:
  // clock: null for the thread timers of the owning thread.
  explicit CPlayGraphObj(CAppEngine& engine, IPlayClock* clock = nullptr);
  // Made on its own (by class identifier): with an application engine of its own.
  CPlayGraphObj();
  ~CPlayGraphObj() override;
  CPlayGraph& Engine() { return *play_; }
  // The application engine goes away while a client still holds this object: the play
  // graph closes and goes on with an engine of its own.
  void Orphan();

  HRESULT Start2() override;
  HRESULT Stop2() override;
  HRESULT Pause2() override;
  HRESULT Step2() override;
  HRESULT FF2() override;
  HRESULT REW2() override;
  HRESULT FastPlay2() override;
  HRESULT Skip2() override;
  HRESULT SkipBack2() override;
  HRESULT Top2() override;
  HRESULT Tail2() override;
  HRESULT get_Duration(LONGLONG* ptDur) override;
  HRESULT put_Position(LONGLONG newVal) override;
  HRESULT RestoreLastPosition2() override;
  HRESULT get_Position(LONGLONG* ptPos) override;
  HRESULT get_EnableFlags(ENABLE_FLAGS_PLAY* pVal) override;
  HRESULT SetFilePosition(ULONG dwPos, ULONG dwTotal) override;
  // *pdwTotal is the caller's scale (a slider's range, say): read, passed on, left as it is.
  HRESULT GetFilePosition(ULONG* pdwPos, ULONG* pdwTotal) override;
  HRESULT get_State(PlayGraphState* pVal) override;

 private:
  IPlayClock* clock_;
  std::unique_ptr<CAppEngine> own_;
  std::unique_ptr<CPlayGraph> play_;
};

}  // namespace pelsetup2
