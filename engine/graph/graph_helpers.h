// The graph helpers every graph builder of the engines shares: counting and finding pins,
// changing the format of a capture pin (directly, or on the first pin up a chain that can
// change it), changing the run state of a graph and waiting for it, and removing what
// lies downstream or upstream of a filter. They keep no state and run on the caller's
// thread.
//
// Pins come back in one of two ways, and each function says which:
//   owned     the pointer carries one reference, which the caller releases;
//   borrowed  no reference of its own: valid only while the owning filter keeps the pin
//             (a caller that holds it longer adds a reference).
//
// A graph argument may be any interface of the filter graph manager. Media types are
// freed with the platform's FreeMediaType / DeleteMediaType (platform/dshow/media_types.h).
#pragma once

#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

// Owner of one media type that IAMStreamConfig::GetFormat returned; frees it (pUnk, format
// block and structure) when it goes away.
class CMediaTypeHolder {
 public:
  CMediaTypeHolder() = default;
  virtual ~CMediaTypeHolder();
  CMediaTypeHolder(const CMediaTypeHolder&) = delete;
  CMediaTypeHolder& operator=(const CMediaTypeHolder&) = delete;

  AM_MEDIA_TYPE* mediaType = nullptr;
};

// ---- pin counting and lookup -------------------------------------------------------------

// Pins by direction; a pin whose direction query fails counts as an output.
HRESULT CountFilterPins(IBaseFilter* filter, ULONG* inputs, ULONG* outputs);
HRESULT CountAllPins(IBaseFilter* filter, ULONG* count);
// The index-th pin of that direction, owned. E_FAIL with *pin null when there are fewer.
HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION direction, int index, IPin** pin);
// Borrowed; null when absent.
IPin* GetInPin(IBaseFilter* filter, int index);
IPin* GetOutPin(IBaseFilter* filter, int index);
// The first pin of that pin category, borrowed, or null.
IPin* GetPinByCategory(IBaseFilter* filter, const GUID* category);
// Owned in *pin; E_FAIL with *pin untouched when nothing matches.
HRESULT GetPinByDirectionAndCategory(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category, IPin** pin);
// The first pin of the category whose stream format (IAMStreamConfig::GetFormat) has the
// major type; borrowed, or null.
IPin* FindPinByCategoryAndMajorType(IBaseFilter* filter, const GUID* category, const GUID* majorType);
IPin* FindPinByDirectionAndMajorType(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* majorType);
// By pin name, ignoring case; borrowed, or null.
IPin* FindPinByName(IBaseFilter* filter, const WCHAR* name);
// By pin name as text, compared exactly (case-sensitive); borrowed, or null.
IPin* FindPinByNameA(IBaseFilter* filter, const char* name);

// ---- formats --------------------------------------------------------------------------

// Sets picture size, bit count and subtype on a video capture pin. The pin's format block
// must be a VIDEOINFOHEADER or VIDEOINFOHEADER2 of its full size (else
// VFW_E_INVALIDMEDIATYPE, nothing set).
HRESULT SetVideoCaptureFormat(IPin* pin, LONG width, LONG height, WORD bitCount, const GUID* subtype);
// Sets PCM channels, rate and bits on an audio capture pin. The format block must be a
// WAVEFORMATEX (else VFW_E_INVALIDMEDIATYPE); a block align or byte rate that does not fit
// its field gives E_INVALIDARG.
HRESULT SetAudioCaptureFormat(IPin* pin, WORD channels, DWORD samplesPerSec, WORD bitsPerSample);
// Walk from the pin upstream to the first pin with IAMStreamConfig, breaking the
// connections on the way, change the frame duration (or the picture size) there and
// restore the connections, upstream first.
void SetFrameRateUpstream(IFilterGraph* graph, IPin* pin, REFERENCE_TIME avgTimePerFrame);
void SetFrameSizeUpstream(IFilterGraph* graph, IPin* pin, LONG width, LONG height);
// Scales a bit rate or image size by newWidth / oldWidth in 64 bits: the value unchanged
// when oldWidth is not positive, at most 0xFFFFFFFF.
DWORD ScaleByWidth(DWORD value, LONG newWidth, LONG oldWidth);

// ---- states -----------------------------------------------------------------------------

// How long SetGraphState waits for an asynchronous change, in milliseconds.
inline constexpr DWORD kGraphStateWaitMs = 10000;

// The graph's state: up to 10 GetState calls of 100 ms; the first that does not fail is
// returned (VFW_S_STATE_INTERMEDIATE included); E_FAIL after 10 failures.
HRESULT GetGraphState(IUnknown* graph, OAFilterState* state);
// Changes the graph's state. S_OK at once when it is there already. When the change
// completes asynchronously (S_FALSE) it waits up to maxWaitMs for the state; S_OK once
// reached, VFW_E_TIMEOUT (or the last failure of GetState) when the wait ends first.
HRESULT SetGraphState(IUnknown* graph, OAFilterState state, DWORD maxWaitMs = kGraphStateWaitMs);

// ---- pruning ----------------------------------------------------------------------------

// Removes every filter downstream (upstream) of the filter, farthest first, disconnecting
// on the way; the filter itself stays. With a null graph nothing is changed.
void RemoveDownstream(IBaseFilter* filter, IFilterGraph* graph);
void RemoveUpstream(IBaseFilter* filter, IFilterGraph* graph);

// ---- connecting -------------------------------------------------------------------------

// Connects out to in through a filter already in the graph other than from and to (the
// decoders the graph was built with come before any registered one): out directly to the
// filter's free first input, the filter's first output directly to in. A filter that takes
// out but not in is disconnected again. E_FAIL when no filter joins them.
HRESULT ConnectThroughGraph(IGraphBuilder* graph, IPin* out, IPin* in, IBaseFilter* from, IBaseFilter* to);
