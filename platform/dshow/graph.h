// The filter graph: its filters by name, direct connections, state changes (downstream
// filters first), the sync source (a clock of a filter, else the system clock; none when
// set to null), the event queue with its default handling of EC_COMPLETE (one event once
// every renderer of the graph has finished; SetNotifyWindow posts its message to the
// window for every queued event, through the platform's window messages), and seeking
// passed to the renderers.
#pragma once

#include "platform/dshow/clock.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/graph_builder.h"
#include "platform/dshow/streaming_interfaces.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The operations of IVideoWindow: X(name, (parameters), (arguments)).
#define PEL_VIDEO_WINDOW_OPERATIONS(X) \
  X(put_Caption, (BSTR a), (a)) \
  X(get_Caption, (BSTR* a), (a)) \
  X(put_WindowStyle, (LONG a), (a)) \
  X(get_WindowStyle, (LONG* a), (a)) \
  X(put_WindowStyleEx, (LONG a), (a)) \
  X(get_WindowStyleEx, (LONG* a), (a)) \
  X(put_AutoShow, (LONG a), (a)) \
  X(get_AutoShow, (LONG* a), (a)) \
  X(put_WindowState, (LONG a), (a)) \
  X(get_WindowState, (LONG* a), (a)) \
  X(put_BackgroundPalette, (LONG a), (a)) \
  X(get_BackgroundPalette, (LONG* a), (a)) \
  X(put_Visible, (LONG a), (a)) \
  X(get_Visible, (LONG* a), (a)) \
  X(put_Left, (LONG a), (a)) \
  X(get_Left, (LONG* a), (a)) \
  X(put_Width, (LONG a), (a)) \
  X(get_Width, (LONG* a), (a)) \
  X(put_Top, (LONG a), (a)) \
  X(get_Top, (LONG* a), (a)) \
  X(put_Height, (LONG a), (a)) \
  X(get_Height, (LONG* a), (a)) \
  X(put_Owner, (OAHWND a), (a)) \
  X(get_Owner, (OAHWND* a), (a)) \
  X(put_MessageDrain, (OAHWND a), (a)) \
  X(get_MessageDrain, (OAHWND* a), (a)) \
  X(get_BorderColor, (LONG* a), (a)) \
  X(put_BorderColor, (LONG a), (a)) \
  X(get_FullScreenMode, (LONG* a), (a)) \
  X(put_FullScreenMode, (LONG a), (a)) \
  X(SetWindowForeground, (LONG a), (a)) \
  X(NotifyOwnerMessage, (OAHWND a, LONG b, LONG_PTR c, LONG_PTR d), (a, b, c, d)) \
  X(SetWindowPosition, (LONG a, LONG b, LONG c, LONG d), (a, b, c, d)) \
  X(GetWindowPosition, (LONG* a, LONG* b, LONG* c, LONG* d), (a, b, c, d)) \
  X(GetMinIdealImageSize, (LONG* a, LONG* b), (a, b)) \
  X(GetMaxIdealImageSize, (LONG* a, LONG* b), (a, b)) \
  X(GetRestorePosition, (LONG* a, LONG* b, LONG* c, LONG* d), (a, b, c, d)) \
  X(HideCursor, (LONG a), (a)) \
  X(IsCursorHidden, (LONG* a), (a))

class CFilterGraph final
    : public pel::CComObjectBase<CFilterGraph, IGraphBuilder, IMediaControl, IMediaEventEx, IMediaEventSink,
                                 IMediaSeeking, IMediaFilter, IBasicAudio, IVideoWindow> {
 public:
  CFilterGraph();
  ~CFilterGraph() override;
  // A new graph with one reference.
  static HRESULT Create(REFIID iid, void** object);

  // IFilterGraph / IGraphBuilder
  HRESULT AddFilter(IBaseFilter* filter, const WCHAR* name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** e) override;
  HRESULT FindFilterByName(const WCHAR* name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  // Directly, else through registered filters (graph_builder.h).
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override { return pel::GraphRender(this, out); }
  HRESULT RenderFile(const WCHAR* file, const WCHAR*) override { return pel::GraphRenderFile(this, file); }
  HRESULT AddSourceFilter(const WCHAR* file, const WCHAR* name, IBaseFilter** filter) override {
    return pel::GraphAddSourceFilter(this, file, name, filter);
  }
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override;
  HRESULT ShouldOperationContinue() override;

  // IMediaControl (and IMediaFilter). Run and Pause answer S_FALSE while a filter has
  // not completed its pause (a renderer waits for its first sample): GetState waits.
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG msTimeout, OAFilterState* state) override;
  HRESULT StopWhenReady() override;
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IMediaEventEx
  HRESULT GetEventHandle(OAEVENT* event) override;
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
  HRESULT WaitForCompletion(LONG msTimeout, LONG* code) override;
  HRESULT CancelDefaultHandling(LONG code) override;
  HRESULT RestoreDefaultHandling(LONG code) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;

  // IMediaEventSink
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT CheckCapabilities(DWORD* caps) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  // IBasicAudio: passed on to every filter of the graph that has one (its audio
  // renderers); read from the first. E_NOTIMPL while the graph has none.
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

  // IVideoWindow: passed on to the first filter of the graph that has one (its video
  // renderer). E_NOINTERFACE while the graph has none.
#define PEL_DECLARE_OPERATION(name, parameters, arguments) HRESULT name parameters override;
  PEL_VIDEO_WINDOW_OPERATIONS(PEL_DECLARE_OPERATION)
#undef PEL_DECLARE_OPERATION

 private:
  struct Entry {
    IBaseFilter* filter;  // referenced
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };

  // The filters, every one before the filters upstream of it.
  std::vector<IBaseFilter*> DownstreamFirstLocked();
  // Filters with input pins and no output pins: the ones that end streams.
  std::vector<IBaseFilter*> RenderersLocked();
  std::vector<CComPtr<IMediaSeeking>> SeekersLocked();
  std::vector<CComPtr<IBasicAudio>> Audios();
  CComPtr<IVideoWindow> VideoWindowLocked();
  HRESULT ChangeStateLocked(FILTER_STATE target);
  // S_FALSE when the pause step is still intermediate.
  HRESULT RunLocked();
  // Whether a filter still completes its pause (VFW_S_STATE_INTERMEDIATE).
  bool AnyIntermediateLocked();
  void ResetCompletionLocked();
  void QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
  bool IsInGraphLocked(IBaseFilter* filter);
  HRESULT DisconnectPinsLocked(IBaseFilter* filter);

  std::recursive_mutex lock_;  // graph operations and states
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;  // referenced
  bool clockChosen_ = false;          // false: choose at the first Pause
  REFERENCE_TIME start_ = 0;          // base time of the run
  REFERENCE_TIME pausedAt_ = 0;       // stream time when paused from running
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;

  std::mutex events_m_;
  std::condition_variable events_cv_;
  std::deque<Event> events_;
  CAMEvent eventHandle_{true};  // set while events wait; GetEventHandle answers its handle
  std::set<LONG> noDefault_;
  std::set<LONG_PTR> completed_;
  size_t renderers_ = 0;
  bool completeSent_ = false;
  LONG completionCode_ = 0;  // EC_COMPLETE / EC_ERRORABORT / EC_USERABORT when met
  HWND notifyWindow_ = nullptr;
  UINT notifyMessage_ = 0;
  LONG_PTR notifyData_ = 0;
  LONG notifyFlags_ = 0;
};
