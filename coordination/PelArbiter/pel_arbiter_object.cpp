#include "coordination/PelArbiter/pel_arbiter_object.h"

namespace pel::arbiter {

CTunerTable& ServerTable() {
  static CTunerTable table;
  return table;
}

HRESULT CPelArbiter::CClient::FireReleaseRequest(ULONG index, bool* released) {
  CComVariant n(static_cast<LONG>(index));  // the probe's -1 travels as VT_I4 -1
  VARIANT_BOOL answer = *released ? VARIANT_TRUE : VARIANT_FALSE;
  VARIANT ref = pel::MakeByRef(VT_BOOL, &answer);
  const HRESULT hr = o_->events_->FireDispatch(DISPID_OnReleaseRequest, {&n, &ref});
  *released = answer != VARIANT_FALSE;
  return hr;
}

CPelArbiter::CPelArbiter() : events_(new pel::CConnectionPoint(this, DIID__IPelArbiterEvents)) {
  using pel::DispArgs;
  // An out argument that was not given is the interface's null pointer.
  table_ = {
      {"GetCount", DISPID_GetCount, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         ULONG n = 0;
         const HRESULT hr = GetCount(a.Raw(0) ? &n : nullptr);
         return FAILED(hr) ? hr : a.SetOut(0, CComVariant(n));
       }},
      {"GetDevicePath", DISPID_GetDevicePath, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) { return TextOut(a, &CPelArbiter::GetDevicePath); }},
      {"GetDeviceName", DISPID_GetDeviceName, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) { return TextOut(a, &CPelArbiter::GetDeviceName); }},
      {"IsAvailable", DISPID_IsAvailable, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         ULONG index = 0, priority = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetUI4(1, priority); FAILED(hr)) return hr;
         VARIANT_BOOL available = VARIANT_FALSE;
         const HRESULT hr = IsAvailable(index, priority, a.Raw(2) ? &available : nullptr);
         if (a.Raw(2)) a.SetOut(2, CComVariant(available != VARIANT_FALSE));
         return hr;
       }},
      {"AllocateDevice", DISPID_AllocateDevice, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         ULONG index = 0, priority = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetUI4(1, priority); FAILED(hr)) return hr;
         return AllocateDevice(index, priority);
       }},
      {"ReleaseDevice", DISPID_ReleaseDevice, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         ULONG index = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         return ReleaseDevice(index);
       }},
      {"Update", DISPID_Update, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return Update(); }},
  };
}

HRESULT CPelArbiter::TextOut(const pel::DispArgs& a, HRESULT (CPelArbiter::*get)(ULONG, BSTR*)) {
  ULONG index = 0;
  if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
  BSTR text = nullptr;
  HRESULT hr = (this->*get)(index, a.Raw(1) ? &text : nullptr);
  if (SUCCEEDED(hr)) hr = a.SetOut(1, CComVariant(pel::BstrView(text)));
  SysFreeString(text);
  return hr;
}

HRESULT CPelArbiter::GetCount(ULONG* pnCount) {
  if (!pnCount) return E_POINTER;
  *pnCount = ServerTable().GetCount();
  return S_OK;
}

HRESULT CPelArbiter::GetDevicePath(ULONG nIndex, BSTR* pbstrDevicePath) {
  std::string path;
  const HRESULT hr = ServerTable().GetDevicePath(nIndex, pbstrDevicePath ? &path : nullptr);
  if (SUCCEEDED(hr)) *pbstrDevicePath = pel::SysAllocString(std::string_view(path));
  return hr;
}

HRESULT CPelArbiter::GetDeviceName(ULONG nIndex, BSTR* pbstrDeviceName) {
  std::string name;
  const HRESULT hr = ServerTable().GetDeviceName(nIndex, pbstrDeviceName ? &name : nullptr);
  if (SUCCEEDED(hr)) *pbstrDeviceName = pel::SysAllocString(std::string_view(name));
  return hr;
}

HRESULT CPelArbiter::IsAvailable(ULONG nIndex, ULONG nPriority, VARIANT_BOOL* pbAvailable) {
  if (!pbAvailable) return E_POINTER;
  bool available = false;
  const HRESULT hr = ServerTable().IsAvailable(nIndex, nPriority, &available);
  *pbAvailable = available ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

HRESULT CPelArbiter::AllocateDevice(ULONG nIndex, ULONG nPriority) {
  CComPtr<IPelArbiter> self(this);  // the object lives through the release request
  return ServerTable().AllocateDevice(&client_, nIndex, nPriority);
}

HRESULT CPelArbiter::ReleaseDevice(ULONG nIndex) { return ServerTable().ReleaseDevice(&client_, nIndex); }

HRESULT CPelArbiter::Update() { return ServerTable().Update(); }

CPelArbiter::~CPelArbiter() {
  // The former owner still hears of each tuner it loses, while its sinks are connected.
  ending_ = true;
  ServerTable().ReleaseDevicesOf(&client_);
  events_->UnadviseAll();
  events_->Detach();
  events_->Release();
}

HRESULT CPelArbiter::GetTypeInfoCount(UINT* n) {
  if (n) *n = 0;
  return S_OK;
}

HRESULT CPelArbiter::GetIDsOfNames(REFIID, LPCSTR* names, UINT count, LCID, DISPID* ids) {
  return table_.GetIDsOfNames(names, count, ids);
}

HRESULT CPelArbiter::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                            UINT*) {
  return table_.Invoke(id, flags, params, result);
}

HRESULT CPelArbiter::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != DIID__IPelArbiterEvents) return CONNECT_E_NOCONNECTION;
  *point = events_;
  events_->AddRef();
  return S_OK;
}

}  // namespace pel::arbiter
