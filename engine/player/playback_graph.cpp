#include "engine/player/playback_graph.h"

#include "foundation/log/log.h"
#include "platform/com/class_table.h"

namespace {

constexpr CLSID kSuiteRenderer = pel::MakeGuid("{799DB224-C347-4854-9FC5-5EB1BB4EE3B5}");
constexpr CLSID kVmr9 = pel::MakeGuid("{51B4ABF3-748F-4E3B-A276-C828330E926A}");
constexpr CLSID kSystemRenderer = pel::MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");
constexpr IID kIidAspectRatioControl9 = pel::MakeGuid("{00D96C29-BBDE-4EFC-9901-BB5036392146}");

// IVMRAspectRatioControl9: get and set of the aspect-ratio mode.
struct IVMRAspectRatioControl9 : IUnknown {
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
};
constexpr DWORD kVmr9ARModeNone = 0;

}  // namespace

IBaseFilter* CreateVideoRenderer(bool useVelmora, bool useVmr9) {
  const CLSID& clsid = useVelmora ? kSuiteRenderer : useVmr9 ? kVmr9 : kSystemRenderer;
  IBaseFilter* filter = nullptr;
  const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IBaseFilter::kIid, reinterpret_cast<void**>(&filter));
  Utlo::Log::LogHResult(hr, 0x20000000, 10000264, "%d", useVelmora ? 1 : 0);
  if (FAILED(hr)) return nullptr;
  if (!useVelmora && useVmr9) {
    IVMRAspectRatioControl9* aspect = nullptr;
    if (SUCCEEDED(filter->QueryInterface(kIidAspectRatioControl9, reinterpret_cast<void**>(&aspect))) && aspect) {
      aspect->SetAspectRatioMode(kVmr9ARModeNone);
      aspect->Release();
    }
  }
  return filter;
}

IBaseFilter* FindRenderer(IFilterGraph* graph, bool isVelmora) {
  if (!graph) return nullptr;
  IBaseFilter* filter = nullptr;
  if (FAILED(graph->FindFilterByName(isVelmora ? kSuiteRendererName : kSystemRendererName, &filter))) return nullptr;
  return filter;
}
