// One tuner's slot: it takes the tuner from the arbitration server, owns at most one
// viewer object for it, drives the viewer through IVELMORATV and hears its events.
//
// Every outgoing call may let incoming calls run on this thread while it waits (the
// viewer's events, the arbitration server's release request, clients of the
// reservation manager), so an operation holds its own reference to the viewer for the
// length of a call and looks at the slot's state again afterwards.
#pragma once

#include "interface/pel_arbiter_ids.h"
#include "interface/velmora_tv_ids.h"
#include "scheduler/reservation.h"

#include <functional>

namespace quillon {

// Makes a viewer object (a viewer process of its own).
using ViewerFactory = std::function<HRESULT(IVELMORATV** viewer)>;
// The viewer of the real suite: its class by CLSID, OleRun, then IVELMORATV.
HRESULT CreateViewerObject(IVELMORATV** viewer);
// Makes the viewer's interfaces known to this process (with a typed proxy).
void RegisterViewerInterfaces();

// What the slots share with their scheduler.
struct SlotContext {
  IPelArbiter* arbiter = nullptr;  // may be missing: the tuners are then not arbitrated
  ViewerFactory makeViewer;
  std::function<Time()> now;
};

// True for an answer that says the viewer's process has gone.
inline bool IsDeadViewer(HRESULT hr) { return (static_cast<unsigned>(hr) & 0xFFFF) == 1722; }

class CTunerSlot {
 public:
  CTunerSlot(int tuner, SlotContext& context);
  ~CTunerSlot();
  CTunerSlot(const CTunerSlot&) = delete;
  CTunerSlot& operator=(const CTunerSlot&) = delete;

  bool EnsureViewer();
  HRESULT Show(DWORD nCmdShow);
  // Asks the viewer to place its window in the layout of several viewers (S_FALSE without one).
  HRESULT TileWindow();
  bool Lock(const ReservationPtr& r);
  bool StartRecording();
  void Stop();
  void StopOrFinish(bool stop);
  void ResetCurrent();
  bool CheckEnd();
  // Drops the current reservation, and the viewer when its window is not shown; true
  // when the viewer was let go.
  bool Release();

  bool HasViewer() const { return viewer_ != nullptr; }
  bool IsWindowShown() const { return windowShown_; }
  bool IsRecording() const { return recording_; }
  const ReservationPtr& Current() const { return current_; }
  int Tuner() const { return tuner_; }

  // The viewer's events.
  HRESULT OnStartCapture();
  HRESULT OnStopCapture();
  HRESULT OnWindowClosed();

 private:
  class CSink;
  void DropViewer();
  void Unlock();

  int tuner_;
  SlotContext& context_;
  CSink* sink_;
  DWORD cookie_ = 0;
  ReservationPtr current_;
  bool recording_ = false;
  bool windowShown_ = false;
  CComPtr<IVELMORATV> viewer_;
};

}  // namespace quillon
