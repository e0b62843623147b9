// The streaming interfaces: samples, allocators, pins, filters, clocks, the graph and its
// control, event and seeking interfaces, pull readers and quality messages.
#pragma once

#include "platform/dshow/media_types.h"

#include <cstdint>

// Declared ahead because structs refer to each other in a circle: PIN_INFO points to IBaseFilter
// and FILTER_INFO to IFilterGraph, both defined further down.
struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IEnumFilters;

// IMediaControl::GetState reports the same numbers through a plain LONG (OAFilterState), so the
// values must stay as they are.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Counted in WCHARs with the terminator, so a name has at most 127 characters and its NUL.
inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// Whoever calls QueryPinInfo must release pFilter when it is not null, even if only the name or
// direction was wanted.
struct PIN_INFO {
  IBaseFilter* pFilter;  // holds a reference
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
// pGraph is null while the filter is in no graph, so test it before releasing it.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // holds a reference when set
};

// cbBuffer does not include the prefix: with cbBuffer 1000 and cbPrefix 16, each buffer needs at
// least 1016 bytes.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// Each interface here declares its own kIid and Base. Without its own kIid, a derived interface
// would silently inherit its parent's, so IBaseFilter::kIid would name IMediaFilter. Base has to
// match the struct inherited from. The order of the virtual methods is the COM vtable layout, so a
// method added in the middle shifts those after it.
struct IPersist : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{0000010C-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IMemAllocator;

// The last Release hands a sample back to its allocator. Holding on to samples therefore uses up
// the pool and can leave the upstream GetBuffer waiting.
struct IMediaSample : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // The capacity of the buffer; GetActualDataLength tells how many of those bytes hold data.
  virtual LONG GetSize() = 0;
  // Times are in 100 ns units and count from the segment start: 1.5 s is 15000000. A sample may
  // carry no time, in which case the call fails.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // Null pointers clear the times rather than leaving the old ones in place.
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // The answer is S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so compare with S_OK;
  // IsPreroll and IsDiscontinuity work the same way.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // Gives a type only when the format changes with this sample; otherwise it answers S_FALSE and a
  // null pointer. The caller frees a returned type.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

// Bits for the flags of IMemAllocator::GetBuffer. With AM_GBF_NOWAIT the call fails at once when
// no buffer is free; CSourceStream passes 0, so its worker waits.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;

// The order of use is SetProperties, Commit, GetBuffer, Decommit. Properties cannot change while
// the allocator is committed.
struct IMemAllocator : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // The allocator may settle on other values than those requested, so check actual before relying
  // on a buffer size.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Wakes threads blocked in GetBuffer, whose calls then fail. Samples still held elsewhere stay
  // valid until they are released.
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  // Called by the sample on its final Release; users of a sample call Release instead.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IEnumMediaTypes : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{89C31040-846B-11CE-97D3-00AA0055595A}");
  using Base = IUnknown;
  // S_OK means that count items came back, S_FALSE that there were fewer: asking for 4 with 3 left
  // gives fetched 3 and S_FALSE. The caller frees each type.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
};

struct IPin : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // Called on the output pin, which then calls ReceiveConnection on the input pin. mt may be null
  // or partly GUID_NULL to leave the choice to the pins.
  virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  // Breaks one side only; the peer pin needs its own Disconnect.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Fills the caller's struct with a copy, whose format block the caller must free.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  virtual HRESULT QueryId(WCHAR** id) = 0;  // CoTaskMemAlloc'ed, NUL-terminated
  // A refusal is S_FALSE, which passes SUCCEEDED, so compare with S_OK.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** e) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // Comes in order with the samples, after the last Receive. CSourceStream sends it when
  // FillBuffer returns S_FALSE or fails.
  virtual HRESULT EndOfStream() = 0;
  // Overtakes queued data: a blocked Receive must come back, and samples are refused until
  // EndFlush.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Sample times that follow are relative to start. At rate 1.0, with start 50000000, a sample at
  // 10000000 lies at media time 60000000, or 6 s.
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** out) = 0;
};

struct IMemInputPin : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // The input pin only offers an allocator; the output pin decides and reports its choice through
  // NotifyAllocator.
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  // readOnly TRUE forbids the receiver to change the sample data in place.
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  // Any answer but S_OK tells the sender to stop; DoBufferProcessingLoop leaves its loop on it. A
  // receiver that keeps the sample after returning needs its own reference.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  // S_FALSE promises that Receive does not block; S_OK means that it might.
  virtual HRESULT ReceiveCanBlock() = 0;
};

using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

struct IReferenceClock : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A86897-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // Counts in 100 ns units and does not run backwards. The zero point is arbitrary, so only
  // differences have a meaning.
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // event: an event handle (CreateEvent, CAMEvent::Handle) set once the time is reached.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) = 0;
  // semaphore: a semaphore handle (CreateSemaphore, CAMSemaphore::Handle) released once per period.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                 DWORD_PTR* cookie) = 0;
  // A periodic advise goes on until it is cancelled here; a single AdviseTime ends by itself once
  // it has fired.
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IMediaFilter : IPersist {
  static constexpr IID kIid = pel::MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IPersist;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // start is the clock time at which stream time is zero. With start 100000000, a sample stamped
  // 15000000 is due when the clock reads 115000000.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // A change still in progress is reported with a success code, VFW_S_STATE_INTERMEDIATE, so look
  // at the exact result.
  virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
  // A null clock is allowed: renderers then draw samples as they arrive, without waiting.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
  static constexpr IID kIid = pel::MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IMediaFilter;
  virtual HRESULT EnumPins(IEnumPins** e) = 0;
  // id is the string that IPin::QueryId gives, which need not equal the pin's name.
  virtual HRESULT FindPin(const WCHAR* id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // A null graph means that the filter is leaving. The filter keeps the graph pointer without a
  // reference, since the graph already holds one on the filter and the two would keep each other
  // alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const WCHAR* name) = 0;
  virtual HRESULT QueryVendorInfo(WCHAR** info) = 0;
};

struct IEnumFilters : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // Adding or removing filters makes the enumerator stale; Next then fails with
  // VFW_E_ENUM_OUT_OF_SYNC until Reset.
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** out) = 0;
};

struct IFilterGraph : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  virtual HRESULT AddFilter(IBaseFilter* filter, const WCHAR* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** e) = 0;
  virtual HRESULT FindFilterByName(const WCHAR* name, IBaseFilter** filter) = 0;
  // Joins exactly these two pins, whereas IGraphBuilder::Connect may put other filters between
  // them.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr IID kIid = pel::MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IFilterGraph;
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT RenderFile(const WCHAR* file, const WCHAR* playList) = 0;
  virtual HRESULT AddSourceFilter(const WCHAR* file, const WCHAR* name, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  // Answers S_FALSE once Abort has been called, so that long graph building can give up.
  virtual HRESULT ShouldOperationContinue() = 0;
};

using OAFilterState = LONG;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;

// The automation interfaces' dispatch part is left out: these are called directly.
struct IMediaControl : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // S_FALSE means that the change has begun but some filter is not ready yet; GetState waits for
  // it.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
  // Pauses first, so that renderers get data for the current position, and then stops.
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  // *event: a manual-reset event handle, set while events wait in the queue; wait on it with
  // WaitForSingleObject. It belongs to the graph: do not close it.
  virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
  // Each event obtained must go to FreeEventParams with the same code and parameters, since they
  // may own strings or references.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* code) = 0;
  virtual HRESULT CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  static constexpr IID kIid = pel::MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IMediaEvent;
  // The message only says that events are waiting, so the handler should call GetEvent with a zero
  // timeout until it fails.
  virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) = 0;
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

struct IMediaEventSink : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 1;

// Event codes.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
// The first parameter is the failing HRESULT, as DoBufferProcessingLoop passes it.
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_PALETTE_CHANGED = 0x09;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_OPENING_FILE = 0x10;
inline constexpr LONG EC_BUFFERING_DATA = 0x11;
inline constexpr LONG EC_FULLSCREEN_LOST = 0x12;
inline constexpr LONG EC_ACTIVATE = 0x13;
inline constexpr LONG EC_NEED_RESTART = 0x14;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_DISPLAY_CHANGED = 0x16;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
inline constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_STEP_COMPLETE = 0x24;
// Codes from here upwards are free for applications; lower ones belong to the system.
inline constexpr LONG EC_USER = 0x8000;

// Seeking.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = pel::MakeGuid("{7B785570-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_FIELD = pel::MakeGuid("{7B785571-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_BYTE = pel::MakeGuid("{7B785572-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_SAMPLE = pel::MakeGuid("{7B785573-8C82-11CF-BC0C-00AA00AC74F6}");
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = pel::MakeGuid("{7B785574-8C82-11CF-BC0C-00AA00AC74F6}");

// Capabilities combine as bits. The default of CSourceSeeking is 0x1 + 0x2 + 0x4 + 0x10 + 0x20 =
// 0x37, which leaves out CanGetCurrentPos (0x8).
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
inline constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
inline constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
inline constexpr DWORD AM_SEEKING_Source = 0x100;

// The low two bits are a number, not separate flags: 0x3 is incremental, not absolute plus
// relative. Mask before comparing: 0x5 & 0x3 = 0x1, absolute, with SeekToKeyFrame as the extra
// bit.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
inline constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
inline constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
inline constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
inline constexpr DWORD AM_SEEKING_Segment = 0x10;
inline constexpr DWORD AM_SEEKING_NoFlush = 0x20;

struct IMediaSeeking : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{36B73880-C2C8-11CF-8B46-00805F6CEF60}");
  using Base = IUnknown;
  virtual HRESULT GetCapabilities(DWORD* caps) = 0;
  // Narrows *caps to the bits that are supported. Asking for 0x9 where 0x37 is offered leaves 0x1
  // and gives S_FALSE, as only part was met.
  virtual HRESULT CheckCapabilities(DWORD* caps) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  // Each position follows its own flags. An incremental stop counts from the new current position:
  // current 20 s and stop 5 s end at 25 s.
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  LONG Proportion;  // 1000 = as fast as wanted
  // Negative when the sample came early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

struct IQualityControl : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868A5-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

struct IAsyncReader : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{56A868AA-0AD4-11CE-B03A-0020AF0BA770}");
  using Base = IUnknown;
  virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) = 0;
  // The sample's times carry the byte range, multiplied by 10000000: bytes 4096 to 8192 are set as
  // 40960000000 to 81920000000. The finished read is collected with WaitForNext.
  virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
  virtual HRESULT WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) = 0;
  virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
  // Needs no alignment, unlike SyncReadAligned, and blocks until the data is there.
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
};

inline constexpr CLSID CLSID_FilterGraph = pel::MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_SystemClock = pel::MakeGuid("{E436EBB1-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_MemoryAllocator = pel::MakeGuid("{1E651CC0-B199-11D0-8212-00C04FC32C45}");

