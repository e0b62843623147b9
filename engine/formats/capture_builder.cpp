#include "engine/formats/capture_builder.h"

#include "platform/com/class_table.h"

CComPtr<ICaptureGraphBuilder2> CaptureBuilderFor(IGraphBuilder* graph, HRESULT* hr) {
  CComPtr<ICaptureGraphBuilder2> builder;
  HRESULT r = graph ? builder.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL) : E_UNEXPECTED;
  if (SUCCEEDED(r) && !builder) r = E_NOINTERFACE;
  if (SUCCEEDED(r)) r = builder->SetFiltergraph(graph);
  if (FAILED(r)) builder.Release();
  if (hr) *hr = r;
  return builder;
}
