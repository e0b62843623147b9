// Walking a graph: a filter's pins, a pin's filter and peer, the filters of a graph.
// Every pointer answered holds its own reference.
#pragma once

#include "platform/dshow/media_types.h"

#include <vector>

namespace pel {

// Everything an enumerator (IEnumPins, IEnumFilters) has left.
template <typename I, typename E>
std::vector<CComPtr<I>> Drain(E* e) {
  std::vector<CComPtr<I>> v;
  I* p = nullptr;
  ULONG got = 0;
  while (e && e->Next(1, &p, &got) == S_OK && p) {
    CComPtr<I> one;
    one.Attach(p);
    v.push_back(one);
  }
  return v;
}

inline std::vector<CComPtr<IPin>> AllPins(IBaseFilter* f) {
  CComPtr<IEnumPins> e;
  if (!f || FAILED(f->EnumPins(&e))) return {};
  return Drain<IPin>(e.Get());
}

// The connected pin, or null.
inline CComPtr<IPin> PeerOf(IPin* p) {
  CComPtr<IPin> other;
  if (!p || p->ConnectedTo(&other) != S_OK) other.Release();
  return other;
}

// The pins of one direction, only the unconnected ones when freeOnly.
inline std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* f, PIN_DIRECTION dir, bool freeOnly) {
  std::vector<CComPtr<IPin>> v;
  for (auto& pin : AllPins(f)) {
    PIN_DIRECTION d{};
    if (FAILED(pin->QueryDirection(&d)) || d != dir) continue;
    if (freeOnly && PeerOf(pin)) continue;
    v.push_back(pin);
  }
  return v;
}

inline CComPtr<IBaseFilter> FilterOf(IPin* pin) {
  CComPtr<IBaseFilter> f;
  PIN_INFO info{};
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) f.Attach(info.pFilter);
  return f;
}

inline std::vector<CComPtr<IBaseFilter>> FiltersIn(IFilterGraph* graph) {
  CComPtr<IEnumFilters> e;
  if (!graph || FAILED(graph->EnumFilters(&e))) return {};
  return Drain<IBaseFilter>(e.Get());
}

}  // namespace pel
