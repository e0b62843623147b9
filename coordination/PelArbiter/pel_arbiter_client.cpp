#include "interface/pel_arbiter_ids.h"

#include "platform/com/local_server.h"

namespace pel::arbiter {
namespace {

// IPelArbiter over the dispatch proxy of an arbiter object in the server process.
class CPelArbiterProxy final : public pel::CComObjectBase<CPelArbiterProxy, IPelArbiter> {
 public:
  explicit CPelArbiterProxy(IDispatch* generic) : generic_(generic) {}
  // The remote object's other interfaces (its connection points) come from the dispatch
  // proxy, so that a client can connect its sink through the typed pointer.
  HRESULT QueryExtra(REFIID iid, void** object) { return generic_->QueryInterface(iid, object); }
  HRESULT GetTypeInfoCount(UINT* n) override { return generic_->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return generic_->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPCSTR* n, UINT c, LCID l, DISPID* d) override {
    return generic_->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    return generic_->Invoke(id, r, l, f, p, v, e, a);
  }
  HRESULT GetCount(ULONG* pnCount) override {
    if (!pnCount) return E_POINTER;
    VARIANT out = pel::MakeByRef(VT_UI4, pnCount);
    return Call(DISPID_GetCount, {&out});
  }
  HRESULT GetDevicePath(ULONG nIndex, BSTR* pbstr) override { return GetText(DISPID_GetDevicePath, nIndex, pbstr); }
  HRESULT GetDeviceName(ULONG nIndex, BSTR* pbstr) override { return GetText(DISPID_GetDeviceName, nIndex, pbstr); }
  HRESULT IsAvailable(ULONG nIndex, ULONG nPriority, VARIANT_BOOL* pbAvailable) override {
    if (!pbAvailable) return E_POINTER;
    *pbAvailable = VARIANT_FALSE;
    CComVariant i(nIndex), p(nPriority);
    VARIANT out = pel::MakeByRef(VT_BOOL, pbAvailable);
    return Call(DISPID_IsAvailable, {&i, &p, &out});
  }
  HRESULT AllocateDevice(ULONG nIndex, ULONG nPriority) override {
    CComVariant i(nIndex), p(nPriority);
    return Call(DISPID_AllocateDevice, {&i, &p});
  }
  HRESULT ReleaseDevice(ULONG nIndex) override {
    CComVariant i(nIndex);
    return Call(DISPID_ReleaseDevice, {&i});
  }
  HRESULT Update() override { return Call(DISPID_Update, {}); }

 private:
  HRESULT Call(DISPID id, std::vector<VARIANT*> args) {
    CComVariant ignored;
    return pel::InvokeDispatch(generic_, id, DISPATCH_METHOD, std::move(args), &ignored);
  }
  HRESULT GetText(DISPID id, ULONG nIndex, BSTR* pbstr) {
    if (!pbstr) return E_POINTER;
    *pbstr = nullptr;
    CComVariant i(nIndex);
    VARIANT out = pel::MakeByRef(VT_BSTR, pbstr);
    return Call(id, {&i, &out});
  }

  CComPtr<IDispatch> generic_;
};

}  // namespace

void RegisterPelArbiterClass(const std::string& serverCommand) {
  pel::RegisterInterfaceInfo(&PelArbiterInfo());
  pel::RegisterInterfaceInfo(&PelArbiterEventsInfo());
  pel::RegisterProxyFactory(IID_IPelArbiter, [](IDispatch* generic, void** object) {
    *object = static_cast<IPelArbiter*>(new CPelArbiterProxy(generic));
    return S_OK;
  });
  pel::ClassRegistration reg;
  reg.clsid = CLSID_PelArbiter;
  reg.description = kClassDescription;
  reg.progId = kProgId;
  reg.versionIndependentProgId = kVersionIndependentProgId;
  reg.localServer = serverCommand;
  reg.appId = APPID_PelArbiter;
  pel::RegisterClass(reg);
}

bool RegisterPelArbiterForClients() {
  if (auto reg = pel::LookupClass(CLSID_PelArbiter)) {
    RegisterPelArbiterClass(reg->localServer);
    return true;
  }
  pel::RegisterInterfaceInfo(&PelArbiterInfo());
  pel::RegisterInterfaceInfo(&PelArbiterEventsInfo());
  return false;
}

}  // namespace pel::arbiter
