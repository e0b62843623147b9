// The shared-state header names a field "slots", which Qt's headers make a keyword: it
// comes before them.
#include "coordination/StateBoard/state_board.h"
#include "foundation/content/content_host.h"

#include "viewer/lists/clipshelf_host.h"

#include "clipshelf/ui/clipshelf_module.h"
#include "foundation/guide_host.h"
#include "foundation/log/log.h"
#include "interface/play_graph.h"
#include "platform/com/automation.h"
#include "platform/com/connection_point.h"
#include "platform/ui/control_window.h"
#include "platform/win/trace.h"
#include "viewer/lists/lists_context.h"

#include <QVBoxLayout>

PEL_TRACE_CHANNEL(cliphost);

namespace {
constexpr DWORD kLogTrace = 0x20000000;
}  // namespace

// The sink of _DClipShelfEvents: Invoke routes DISPID 1 (Notify: long, VARIANT, VARIANT)
// to the host and ignores every other DISPID.
class CClipShelfHost::CEventSink final : public pel::CComObjectBase<CClipShelfHost::CEventSink, IDispatch> {
 public:
  explicit CEventSink(CClipShelfHost* host) : host_(host) {}
  void Detach() { host_ = nullptr; }

  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != DIID__DClipShelfEvents) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != kDispidClipNotify || host_ == nullptr) return S_OK;
    pel::DispArgs args(params);
    LONG code = 0;
    if (FAILED(args.GetI4(0, code))) return DISP_E_TYPEMISMATCH;
    return host_->OnNotify(code, args.Raw(1), args.Raw(2));
  }

 private:
  CClipShelfHost* host_;
};

HRESULT PlayRequestIds(const VARIANT* selection, std::vector<DWORD>& ids) {
  ids.clear();
  if (selection == nullptr) return E_INVALIDARG;
  const VARIANT* v = selection;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt != (VT_ARRAY | VT_VARIANT) || v->parray == nullptr) return E_INVALIDARG;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayCopy(v->parray, &copy);
  if (FAILED(hr)) return hr;
  if (SafeArrayGetDim(copy) != 1) {
    SafeArrayDestroy(copy);
    return E_INVALIDARG;
  }
  if (FAILED(hr = SafeArrayLock(copy))) {
    SafeArrayDestroy(copy);
    return hr;
  }
  LONG lo = 0, hi = -1;
  if (SUCCEEDED(hr = SafeArrayGetLBound(copy, 1, &lo)) && SUCCEEDED(hr = SafeArrayGetUBound(copy, 1, &hi))) {
    for (LONG i = lo; i <= hi; ++i) {
      VARIANT* element = nullptr;
      if (FAILED(hr = SafeArrayPtrOfIndex(copy, &i, reinterpret_cast<void**>(&element))) || element == nullptr) break;
      if (element->vt != VT_I4) {
        hr = E_INVALIDARG;
        break;
      }
      ids.push_back(static_cast<DWORD>(element->lVal));
    }
  }
  SafeArrayUnlock(copy);
  SafeArrayDestroy(copy);
  if (FAILED(hr)) ids.clear();
  return hr;
}

CClipShelfHost::CClipShelfHost(IListsContext* context, QWidget* parent) : QWidget(parent), context_(context) {
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  // The control by the text form of its class identifier.
  std::u16string text;
  GuidToStringW(text, CLSID_ClipShelf);
  CLSID clsid{};
  if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid)) ||
      FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&control_)))) {
    PEL_TRACE(cliphost, "the video list control cannot be created");
    control_.Release();
  }
  CComPtr<IControlWindow> window;
  if (control_ && SUCCEEDED(control_->QueryInterface(IID_IControlWindow, reinterpret_cast<void**>(&window))) &&
      window) {
    QWidget* child = nullptr;
    if (SUCCEEDED(window->CreateControlWindow(this, &child)) && child != nullptr) {
      controlWindow_ = child;
      fill->addWidget(child);
    }
  }
  if (control_ && SUCCEEDED(control_->QueryInterface(IID__DClipShelf, reinterpret_cast<void**>(&dispatch_))) &&
      dispatch_) {
    sink_ = new CEventSink(this);
    if (FAILED(pel::AtlAdvise(control_.Get(), sink_->GetUnknown(), DIID__DClipShelfEvents, &cookie_))) {
      PEL_TRACE(cliphost, "the video list control takes no event sink");
      cookie_ = 0;
    }
    CComVariant tuner(static_cast<LONG>(context_ ? context_->GetDeviceNumber() : 0));
    Call(kDispidClipInit, &tuner);
  } else {
    dispatch_.Release();
  }
  SetPalette();
  if (context_ && (listening_ = context_->GetEventSource()) != nullptr) listening_->AddListener(this);
}

CClipShelfHost::~CClipShelfHost() {
  if (listening_) listening_->RemoveListener(this);
  if (cookie_ != 0 && control_) pel::AtlUnadvise(control_.Get(), DIID__DClipShelfEvents, cookie_);
  if (sink_) {
    sink_->Detach();
    sink_->Release();
  }
  dispatch_.Release();
  control_.Release();
}

bool CClipShelfHost::OnEvent(DWORD, IEventSource*) { return true; }

HRESULT CClipShelfHost::Call(DISPID id, VARIANT* argument) {
  if (!dispatch_) return E_NOINTERFACE;
  std::vector<VARIANT*> args;
  if (argument != nullptr) args.push_back(argument);
  return pel::InvokeDispatch(dispatch_.Get(), id, DISPATCH_METHOD, args, nullptr);
}

void CClipShelfHost::SetPalette() {
  if (!dispatch_) {
    Utlo::Log::LogPrintf(kLogTrace, 10000084, "failed. hr[%#x]\r\n", static_cast<unsigned>(E_NOINTERFACE));
    return;
  }
  Call(kDispidClipSetPalette);
}

void CClipShelfHost::UpdateContents() {
  if (!dispatch_) {
    Utlo::Log::LogPrintf(kLogTrace, 10000715, "failed. hr[%#x]\r\n", static_cast<unsigned>(E_NOINTERFACE));
    return;
  }
  Call(kDispidClipUpdateContents);
}

HRESULT CClipShelfHost::OnNotify(long code, const VARIANT* param1, const VARIANT* param2) {
  if (code == NOTIFY_CONTENTS_CHANGED) {
    GetStateBoard().BroadcastMessage(DllSh::NC_ContentChanged, 0);
    return S_OK;
  }
  std::vector<DWORD> ids;
  const HRESULT hr = PlayRequestIds(param1, ids);
  if (FAILED(hr)) {
    PEL_TRACE(cliphost, "a play request that is no list of contents (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  bool fromStart = false;
  if (param2) {
    const VARIANT* flag = param2->vt == (VT_BYREF | VT_VARIANT) && param2->pvarVal ? param2->pvarVal : param2;
    fromStart = flag->vt == VT_BOOL && flag->boolVal != VARIANT_FALSE;
  }
  IPlayGraph* player = context_ ? context_->GetPlayGraph() : nullptr;
  if (player == nullptr || ids.empty()) return S_OK;
  if (SUCCEEDED(player->OpenContents(ids, fromStart))) player->Start(0);
  return S_OK;
}
