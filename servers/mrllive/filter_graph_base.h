// The groundwork under every live capture graph: the filter graph with its capture graph
// builder and device enumerator, graph events delivered through the server window (the
// window gets WM_APP with the graph object as lParam and calls HandleEvents), the run
// state, the reference clock, the devices of one card found by device path, and the
// emptying of the graph. Used on the server's window thread only.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/types.h"

#include <string>

// Receives a graph's events (code and both parameters, after the parameters were freed).
class IGraphEventSink {
 public:
  virtual void OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IGraphEventSink() = default;
};

// Graph states of SetState and GetState.
inline constexpr int kGraphStopped = 0, kGraphPaused = 1, kGraphRunning = 2;
// Reference clock choices of SetClock.
inline constexpr int kClockNone = 0, kClockDefault = 1, kClockSystem = 2, kClockReferenceFilter = 3;

class CFilterGraphBase : public IGraphEventSink {
 public:
  CFilterGraphBase() = default;
  virtual ~CFilterGraphBase();
  CFilterGraphBase(const CFilterGraphBase&) = delete;
  CFilterGraphBase& operator=(const CFilterGraphBase&) = delete;

  // The base does nothing with events it receives itself.
  void OnGraphEvent(LONG, LONG_PTR, LONG_PTR) override {}

  // E_UNEXPECTED when a graph exists. With a window the graph's events are posted to it
  // as WM_APP (lParam: this object) and go to sink (this object when none is given).
  virtual HRESULT Create(HWND window, IGraphEventSink* sink);
  // Stopped, unregistered, every filter removed, the interfaces released. Safe on a
  // half-built or empty object.
  virtual HRESULT Destroy();
  // The first device of the category whose "DevicePath" starts (ASCII case ignored) with
  // the device path up to and including its last '#'; added under its friendly name.
  // CreateClassEnumerator's answer when it is not S_OK, E_FAIL when no device matches.
  virtual HRESULT AddCaptureDevice(const std::string& devicePath, REFCLSID category,
                                   IBaseFilter** filter);
  // Stops the graph and removes every filter.
  virtual HRESULT RemoveAllFilters();

  HRESULT SetState(int state);
  HRESULT GetState(int* state);
  HRESULT SetClock(int mode);
  // Takes the waiting events in turn and hands each to the sink.
  void HandleEvents();
  // Creates the filter (every class context) and adds it under name; the creation's
  // result (a failed add is not reported).
  HRESULT AddFilterByClsid(REFCLSID clsid, const WCHAR* name, IBaseFilter** filter);
  // Graph inspection registration. This system has no running object table: both keep
  // the cookie at 0.
  HRESULT AddToRot();
  HRESULT RemoveFromRot();

  IGraphBuilder* Graph() const { return graph_; }
  ICaptureGraphBuilder2* CaptureBuilder() const { return builder_; }
  bool HasGraph() const { return graph_ != nullptr; }

 protected:
  CComPtr<IGraphBuilder> graph_;
  CComPtr<ICaptureGraphBuilder2> builder_;
  CComPtr<IMediaEventEx> events_;
  CComPtr<ICreateDevEnum> devices_;
  CComPtr<IBaseFilter> referenceFilter_;
  DWORD rotCookie_ = 0;
  IGraphEventSink* sink_ = nullptr;
};

// The device path as the prefix rule compares it: a moniker's display-name form
// ("@device:pnp:\\?\...") is taken as the path after "@device:pnp:".
std::string PlainDevicePath(const std::string& devicePath);

// The index-th pin of that direction (0 input, 1 output) in enumeration order, without a
// reference of its own (the filter keeps it); E_FAIL with *pin null when there are fewer.
HRESULT GetPinByIndex(IBaseFilter* filter, int direction, int index, IPin** pin);
IPin* GetPinByIndex(IBaseFilter* filter, int direction, int index);

// Sets on the pin the first video capability whose MinCroppingSize is width x height and
// whose subtype is the one given. E_INVALIDARG without a pin, E_NOINTERFACE without
// IAMStreamConfig, E_UNEXPECTED for capability records that are not video ones, E_FAIL
// when none matches.
HRESULT SetStreamFormat(IPin* pin, LONG width, LONG height, const GUID& subtype);
