/*
 * Registers the system filters and then, only if that succeeded, a filter graph class that refuses
 * aggregation; a static initialiser keeps the result, even when several threads call together.
 */
#include "platform/dshow/graph_runtime.h"

#include "platform/dshow/factory.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"

namespace pel {

HRESULT RegisterGraphRuntime() {
  static const HRESULT hr = [] {
    const HRESULT r = RegisterSystemFilters();
    if (FAILED(r)) return r;
    return RegisterOwnClassObject(CLSID_FilterGraph, [](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
      if (outer) return CLASS_E_NOAGGREGATION;
      return CFilterGraph::Create(iid, object);
    });
  }();
  return hr;
}

}  // namespace pel
