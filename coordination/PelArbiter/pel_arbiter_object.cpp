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
  CTunerTable& t = ServerTable();
  // An out argument that was not given is the null pointer of the interface.
  auto missing = [](const DispArgs& a, UINT i) { return a.Raw(i) == nullptr; };
  table_ = {
      {"GetCount", DISPID_GetCount, DISPATCH_METHOD,
       [&t, missing](const DispArgs& a, VARIANT*) {
         if (missing(a, 0)) return E_POINTER;
         return a.SetOut(0, CComVariant(t.GetCount()));
       }},
      {"GetDevicePath", DISPID_GetDevicePath, DISPATCH_METHOD,
       [&t, missing](const DispArgs& a, VARIANT*) {
         ULONG index = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         std::string path;
         if (HRESULT hr = t.GetDevicePath(index, missing(a, 1) ? nullptr : &path); FAILED(hr)) return hr;
         return a.SetOut(1, CComVariant(path));
       }},
      {"GetDeviceName", DISPID_GetDeviceName, DISPATCH_METHOD,
       [&t, missing](const DispArgs& a, VARIANT*) {
         ULONG index = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         std::string name;
         if (HRESULT hr = t.GetDeviceName(index, missing(a, 1) ? nullptr : &name); FAILED(hr)) return hr;
         return a.SetOut(1, CComVariant(name));
       }},
      {"IsAvailable", DISPID_IsAvailable, DISPATCH_METHOD,
       [&t, missing](const DispArgs& a, VARIANT*) {
         if (missing(a, 2)) return E_POINTER;
         ULONG index = 0, priority = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetUI4(1, priority); FAILED(hr)) return hr;
         bool available = false;
         const HRESULT hr = t.IsAvailable(index, priority, &available);
         a.SetOut(2, CComVariant(available));
         return hr;
       }},
      {"AllocateDevice", DISPID_AllocateDevice, DISPATCH_METHOD,
       [this, &t](const DispArgs& a, VARIANT*) {
         ULONG index = 0, priority = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetUI4(1, priority); FAILED(hr)) return hr;
         CComPtr<IDispatch> self(this);  // the object lives through the release request
         return t.AllocateDevice(&client_, index, priority);
       }},
      {"ReleaseDevice", DISPID_ReleaseDevice, DISPATCH_METHOD,
       [this, &t](const DispArgs& a, VARIANT*) {
         ULONG index = 0;
         if (HRESULT hr = a.GetUI4(0, index); FAILED(hr)) return hr;
         return t.ReleaseDevice(&client_, index);
       }},
      {"Update", DISPID_Update, DISPATCH_METHOD, [&t](const DispArgs&, VARIANT*) { return t.Update(); }},
  };
}

CPelArbiter::~CPelArbiter() {
  // The former owner still hears of each tuner it loses, while its sinks are connected.
  ServerTable().ReleaseDevicesOf(&client_);
  events_->UnadviseAll();
  events_->Detach();
  events_->Release();
}

HRESULT CPelArbiter::QueryExtra(REFIID iid, void** object) {
  if (iid != IID_IPelArbiter) return E_NOINTERFACE;
  *object = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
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
