// "Null Renderer": takes any type and draws nothing.
#include "platform/dshow/system_filter_makers.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/system_filters.h"

namespace {

// Only the type check and the drawing step are overridden, both answering S_OK without looking at
// their argument; all other behaviour is CBaseRenderer's.
class CNullRenderer final : public CBaseRenderer {
 public:
  explicit CNullRenderer(HRESULT* hr) : CBaseRenderer(CLSID_NullRenderer, "Null Renderer", nullptr, hr) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

}  // namespace

// The outer unknown is ignored.
CUnknown* pel::sysfilters::NewNullRenderer(IUnknown*, HRESULT* hr) { return Made(new CNullRenderer(hr), hr); }
