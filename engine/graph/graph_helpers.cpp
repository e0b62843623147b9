#include "engine/graph/graph_helpers.h"

#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/dshow/media_types.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/threads.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <list>
#include <string>
#include <utility>
#include <vector>

CMediaTypeHolder::~CMediaTypeHolder() {
  if (!mediaType) return;
  if (mediaType->pUnk) mediaType->pUnk->Release();
  if (mediaType->pbFormat) CoTaskMemFree(mediaType->pbFormat);
  CoTaskMemFree(mediaType);
  mediaType = nullptr;
}

namespace {

// The filter's pin enumerator, optionally reset; null when EnumPins fails (hr says why).
CComPtr<IEnumPins> Pins(IBaseFilter* filter, bool reset, HRESULT* hr) {
  CComPtr<IEnumPins> e;
  *hr = filter->EnumPins(&e);
  if (FAILED(*hr) || !e) {
    if (SUCCEEDED(*hr)) *hr = E_FAIL;
    return nullptr;
  }
  if (reset) e->Reset();
  return e;
}

// The next pin of the enumeration (owned), or null at the end.
CComPtr<IPin> NextPin(IEnumPins* e) {
  CComPtr<IPin> pin;
  ULONG got = 0;
  if (e->Next(1, &pin, &got) != S_OK) return nullptr;
  return pin;
}

bool HasCategory(IPin* pin, const GUID& category) {
  auto props = CComPtr<IKsPropertySet>::From(pin);
  if (!props) return false;
  GUID value{};
  DWORD returned = 0;
  if (FAILED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &value, sizeof value, &returned)))
    return false;
  return std::memcmp(&value, &category, sizeof value) == 0;
}

// Whether the pin's stream format has the major type; a pin without IAMStreamConfig or
// whose GetFormat fails has none.
bool HasStreamMajorType(IPin* pin, const GUID& majorType) {
  auto config = CComPtr<IAMStreamConfig>::From(pin);
  if (!config) return false;
  CMediaTypeHolder holder;
  if (FAILED(config->GetFormat(&holder.mediaType)) || !holder.mediaType) return false;
  return holder.mediaType->majortype == majorType;
}

// The pin's name as UTF-8 text; false when QueryPinInfo fails.
bool PinName(IPin* pin, std::u16string& name) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return false;
  if (info.pFilter) info.pFilter->Release();
  info.achName[MAX_PIN_NAME - 1] = 0;
  name.assign(info.achName);
  return true;
}

std::string ToText(std::u16string_view wide) {
  std::string text;
  pel::Utf16ToUtf8(wide, text);
  return text;
}

// The picture header of a VIDEOINFOHEADER or VIDEOINFOHEADER2 block that has its full
// size, or null.
BITMAPINFOHEADER* PictureHeader(AM_MEDIA_TYPE* mt) {
  if (!mt->pbFormat) return nullptr;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
  return nullptr;
}

}  // namespace

// ---- pin counting and lookup -------------------------------------------------------------

HRESULT CountFilterPins(IBaseFilter* filter, ULONG* inputs, ULONG* outputs) {
  if (!filter || !inputs || !outputs) return E_POINTER;
  *inputs = *outputs = 0;
  HRESULT hr = S_OK;
  auto e = Pins(filter, true, &hr);
  if (!e) return hr;
  while (auto pin = NextPin(e)) {
    PIN_DIRECTION dir = static_cast<PIN_DIRECTION>(3);
    hr = pin->QueryDirection(&dir);
    if (dir == PINDIR_INPUT)
      ++*inputs;
    else
      ++*outputs;
  }
  return hr;
}

HRESULT CountAllPins(IBaseFilter* filter, ULONG* count) {
  if (!filter || !count) return E_POINTER;
  *count = 0;
  HRESULT hr = S_OK;
  auto e = Pins(filter, false, &hr);
  if (!e) return hr;
  while (NextPin(e)) ++*count;
  return hr;
}

HRESULT GetPin(IBaseFilter* filter, PIN_DIRECTION direction, int index, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!filter) return E_POINTER;
  HRESULT hr = S_OK;
  auto e = Pins(filter, false, &hr);
  if (!e) return hr;
  while (auto p = NextPin(e)) {
    PIN_DIRECTION dir = static_cast<PIN_DIRECTION>(3);
    p->QueryDirection(&dir);
    if (dir != direction) continue;
    if (index-- == 0) {
      *pin = p.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

IPin* GetInPin(IBaseFilter* filter, int index) {
  CComPtr<IPin> pin;
  if (FAILED(GetPin(filter, PINDIR_INPUT, index, &pin))) return nullptr;
  return pin.Get();  // borrowed: the filter keeps its pin
}

IPin* GetOutPin(IBaseFilter* filter, int index) {
  CComPtr<IPin> pin;
  if (FAILED(GetPin(filter, PINDIR_OUTPUT, index, &pin))) return nullptr;
  return pin.Get();
}

IPin* GetPinByCategory(IBaseFilter* filter, const GUID* category) {
  if (!filter || !category) return nullptr;
  HRESULT hr = S_OK;
  auto e = Pins(filter, true, &hr);
  if (!e) return nullptr;
  while (auto pin = NextPin(e))
    if (HasCategory(pin, *category)) return pin.Get();
  return nullptr;
}

HRESULT GetPinByDirectionAndCategory(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category, IPin** pin) {
  if (!filter || !pin || !category) return E_POINTER;
  HRESULT hr = S_OK;
  auto e = Pins(filter, true, &hr);
  if (!e) return hr;
  while (auto p = NextPin(e)) {
    PIN_DIRECTION dir = static_cast<PIN_DIRECTION>(3);
    if (FAILED(p->QueryDirection(&dir)) || dir != direction) continue;
    if (HasCategory(p, *category)) {
      *pin = p.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

IPin* FindPinByCategoryAndMajorType(IBaseFilter* filter, const GUID* category, const GUID* majorType) {
  if (!filter || !category || !majorType) return nullptr;
  HRESULT hr = S_OK;
  auto e = Pins(filter, true, &hr);
  if (!e) return nullptr;
  while (auto pin = NextPin(e))
    if (HasCategory(pin, *category) && HasStreamMajorType(pin, *majorType)) return pin.Get();
  return nullptr;
}

IPin* FindPinByDirectionAndMajorType(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* majorType) {
  if (!filter || !majorType) return nullptr;
  HRESULT hr = S_OK;
  auto e = Pins(filter, true, &hr);
  if (!e) return nullptr;
  while (auto pin = NextPin(e)) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    if (info.pFilter) info.pFilter->Release();
    if (info.dir == direction && HasStreamMajorType(pin, *majorType)) return pin.Get();
  }
  return nullptr;
}

IPin* FindPinByName(IBaseFilter* filter, const WCHAR* name) {
  if (!filter || !name) return nullptr;
  const std::string wanted = ToText(name);
  HRESULT hr = S_OK;
  auto e = Pins(filter, false, &hr);
  if (!e) return nullptr;
  std::u16string pinName;
  while (auto pin = NextPin(e))
    if (PinName(pin, pinName) && pel::AsciiEqualNoCase(ToText(pinName), wanted)) return pin.Get();
  return nullptr;
}

IPin* FindPinByNameA(IBaseFilter* filter, const char* name) {
  if (!filter || !name) return nullptr;
  HRESULT hr = S_OK;
  auto e = Pins(filter, false, &hr);
  if (!e) return nullptr;
  std::u16string pinName;
  while (auto pin = NextPin(e))
    if (PinName(pin, pinName) && ToText(pinName) == name) return pin.Get();
  return nullptr;
}

// ---- formats --------------------------------------------------------------------------

HRESULT SetVideoCaptureFormat(IPin* pin, LONG width, LONG height, WORD bitCount, const GUID* subtype) {
  if (!pin) return E_INVALIDARG;
  auto config = CComPtr<IAMStreamConfig>::From(pin);
  if (!config) return E_NOINTERFACE;
  CMediaTypeHolder holder;
  HRESULT hr = config->GetFormat(&holder.mediaType);
  if (FAILED(hr)) return hr;
  if (!holder.mediaType) return E_FAIL;
  BITMAPINFOHEADER* bmi = PictureHeader(holder.mediaType);
  if (!bmi) return VFW_E_INVALIDMEDIATYPE;
  holder.mediaType->majortype = MEDIATYPE_Video;
  if (subtype) holder.mediaType->subtype = *subtype;
  bmi->biWidth = width;
  bmi->biHeight = height;
  bmi->biBitCount = bitCount;
  return config->SetFormat(holder.mediaType);
}

HRESULT SetAudioCaptureFormat(IPin* pin, WORD channels, DWORD samplesPerSec, WORD bitsPerSample) {
  if (!pin) return E_INVALIDARG;
  auto config = CComPtr<IAMStreamConfig>::From(pin);
  if (!config) return E_NOINTERFACE;
  CMediaTypeHolder holder;
  if (FAILED(config->GetFormat(&holder.mediaType)) || !holder.mediaType) return E_FAIL;
  AM_MEDIA_TYPE* mt = holder.mediaType;
  if (mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX))
    return VFW_E_INVALIDMEDIATYPE;
  const std::uint64_t blockAlign = std::uint64_t{channels} * bitsPerSample / 8;
  const std::uint64_t bytesPerSec = std::uint64_t{channels} * bitsPerSample * samplesPerSec / 8;
  if (blockAlign > std::numeric_limits<WORD>::max() || bytesPerSec > std::numeric_limits<DWORD>::max())
    return E_INVALIDARG;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
  wave->nChannels = channels;
  wave->nSamplesPerSec = samplesPerSec;
  wave->wBitsPerSample = bitsPerSample;
  wave->nBlockAlign = static_cast<WORD>(blockAlign);
  wave->nAvgBytesPerSec = static_cast<DWORD>(bytesPerSec);
  return config->SetFormat(mt);
}

DWORD ScaleByWidth(DWORD value, LONG newWidth, LONG oldWidth) {
  if (oldWidth <= 0 || newWidth < 0) return value;
  const std::uint64_t scaled = std::uint64_t{value} * static_cast<std::uint64_t>(newWidth) / static_cast<std::uint64_t>(oldWidth);
  return scaled > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : static_cast<DWORD>(scaled);
}

namespace {

// Walks up from pin to the first pin with IAMStreamConfig, breaking the connections on
// the way, lets change() edit the format there and restores the connections, upstream
// first. A walk that finds no such pin restores every connection it broke.
template <typename Change>
void ChangeFormatUpstream(IFilterGraph* graph, IPin* pin, Change change) {
  if (!pin) return;
  std::list<std::pair<CComPtr<IPin>, CComPtr<IPin>>> broken;  // (upstream output, input), front = most upstream
  CComPtr<IPin> current(pin);
  while (current) {
    if (auto config = CComPtr<IAMStreamConfig>::From(current.Get())) {
      AM_MEDIA_TYPE* mt = nullptr;
      if (SUCCEEDED(config->GetFormat(&mt)) && mt) {
        change(mt);
        config->SetFormat(mt);
        DeleteMediaType(mt);
        break;
      }
    }
    PIN_INFO info{};
    if (FAILED(current->QueryPinInfo(&info)) || !info.pFilter) break;
    CComPtr<IBaseFilter> owner;
    owner.Attach(info.pFilter);
    IPin* input = GetInPin(owner, 0);  // borrowed
    if (!input) break;
    CComPtr<IPin> upstream;
    if (FAILED(input->ConnectedTo(&upstream)) || !upstream) break;
    broken.emplace_front(upstream, CComPtr<IPin>(input));
    if (graph) {
      graph->Disconnect(upstream);
      graph->Disconnect(input);
    }
    current = upstream;
  }
  for (auto& [out, in] : broken)
    if (graph) graph->ConnectDirect(out, in, nullptr);
}

}  // namespace

void SetFrameRateUpstream(IFilterGraph* graph, IPin* pin, REFERENCE_TIME avgTimePerFrame) {
  ChangeFormatUpstream(graph, pin, [&](AM_MEDIA_TYPE* mt) {
    if (!mt->pbFormat) return;
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
      reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = avgTimePerFrame;
    else if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
      reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat)->AvgTimePerFrame = avgTimePerFrame;
  });
}

void SetFrameSizeUpstream(IFilterGraph* graph, IPin* pin, LONG width, LONG height) {
  ChangeFormatUpstream(graph, pin, [&](AM_MEDIA_TYPE* mt) {
    DWORD* bitRate = nullptr;
    if (!mt->pbFormat) return;
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
      bitRate = &reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->dwBitRate;
    else if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
      bitRate = &reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat)->dwBitRate;
    BITMAPINFOHEADER* bmi = PictureHeader(mt);
    if (!bitRate || !bmi) return;
    const LONG old = bmi->biWidth;
    *bitRate = ScaleByWidth(*bitRate, width, old);
    bmi->biSizeImage = ScaleByWidth(bmi->biSizeImage, width, old);
    bmi->biWidth = width;
    bmi->biHeight = height;
  });
}

// ---- states -----------------------------------------------------------------------------

HRESULT GetGraphState(IUnknown* graph, OAFilterState* state) {
  try {
    auto control = CComPtr<IMediaControl>::From(graph);
    if (!control) return E_NOINTERFACE;
    for (int i = 0; i < 10; ++i) {
      const HRESULT hr = control->GetState(100, state);
      if (SUCCEEDED(hr)) return hr;
    }
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT SetGraphState(IUnknown* graph, OAFilterState target, DWORD maxWaitMs) {
  try {
    auto control = CComPtr<IMediaControl>::From(graph);
    if (!control) return E_NOINTERFACE;
    OAFilterState now = -1;
    HRESULT hr = control->GetState(100, &now);
    if (SUCCEEDED(hr) && now == target) return S_OK;
    switch (target) {
      case State_Running: hr = control->Run(); break;
      case State_Stopped: hr = control->Stop(); break;
      case State_Paused: hr = control->Pause(); break;
      default: break;
    }
    if (hr != S_FALSE) return hr;
    // The change completes asynchronously: wait for the state, within the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    HRESULT last = S_OK;
    do {
      now = -1;
      last = control->GetState(100, &now);
      if (SUCCEEDED(last) && now == target) return S_OK;
      if (last != VFW_S_STATE_INTERMEDIATE && SUCCEEDED(last)) ::Sleep(10);  // an answer without a wait
    } while (std::chrono::steady_clock::now() < deadline);
    return FAILED(last) ? last : VFW_E_TIMEOUT;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- pruning ----------------------------------------------------------------------------

namespace {

void RemoveAlong(IBaseFilter* filter, IFilterGraph* graph, PIN_DIRECTION peerDirection) {
  if (!filter) return;
  HRESULT hr = S_OK;
  auto e = Pins(filter, true, &hr);
  if (!e) return;
  while (auto pin = NextPin(e)) {
    CComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) continue;
    PIN_INFO info{};
    if (peer->QueryPinInfo(&info) != S_OK) {
      if (info.pFilter) info.pFilter->Release();
      break;
    }
    CComPtr<IBaseFilter> peerFilter;
    peerFilter.Attach(info.pFilter);
    if (info.dir != peerDirection) continue;
    RemoveAlong(peerFilter, graph, peerDirection);
    if (graph) {
      graph->Disconnect(peer);
      graph->Disconnect(pin);
      graph->RemoveFilter(peerFilter);
    }
  }
}

}  // namespace

void RemoveDownstream(IBaseFilter* filter, IFilterGraph* graph) { RemoveAlong(filter, graph, PINDIR_INPUT); }
void RemoveUpstream(IBaseFilter* filter, IFilterGraph* graph) { RemoveAlong(filter, graph, PINDIR_OUTPUT); }

// ---- connecting -------------------------------------------------------------------------

HRESULT ConnectThroughGraph(IGraphBuilder* graph, IPin* out, IPin* in, IBaseFilter* from, IBaseFilter* to) {
  CComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(&e)) || !e) return E_FAIL;
  std::vector<CComPtr<IBaseFilter>> filters;
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK) {
    CComPtr<IBaseFilter> held;
    held.Attach(f);
    if (f != from && f != to) filters.push_back(held);
  }
  for (auto& filter : filters) {
    IPin* fin = GetInPin(filter, 0);
    IPin* fout = GetOutPin(filter, 0);
    CComPtr<IPin> busy;
    if (!fin || !fout || fin->ConnectedTo(&busy) == S_OK) continue;
    if (FAILED(graph->ConnectDirect(out, fin, nullptr))) continue;
    if (SUCCEEDED(graph->ConnectDirect(fout, in, nullptr))) return S_OK;
    graph->Disconnect(out);
    graph->Disconnect(fin);
  }
  return E_FAIL;
}
