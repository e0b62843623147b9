// CPelArbiter: the object that each client of the arbiter creates. All objects of the
// server process share one tuner table; an object's identity is the owner of the tuners
// it allocated. Its events (_IPelArbiterEvents) carry the release requests.
#pragma once

#include "coordination/PelArbiter/tuner_table.h"
#include "interface/pel_arbiter_ids.h"
#include "platform/com/connection_point.h"

namespace pel::arbiter {

// The server process's one table.
CTunerTable& ServerTable();

class CPelArbiter final : public pel::CComObjectBase<CPelArbiter, IPelArbiter, IConnectionPointContainer> {
 public:
  CPelArbiter();
  ~CPelArbiter() override;

  // IPelArbiter
  HRESULT GetCount(ULONG* pnCount) override;
  HRESULT GetDevicePath(ULONG nIndex, BSTR* pbstrDevicePath) override;
  HRESULT GetDeviceName(ULONG nIndex, BSTR* pbstrDeviceName) override;
  HRESULT IsAvailable(ULONG nIndex, ULONG nPriority, VARIANT_BOOL* pbAvailable) override;
  HRESULT AllocateDevice(ULONG nIndex, ULONG nPriority) override;
  HRESULT ReleaseDevice(ULONG nIndex) override;
  HRESULT Update() override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* n) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

 private:
  // The object as the tuner table sees it.
  class CClient final : public IArbiterClient {
   public:
    explicit CClient(CPelArbiter* o) : o_(o) {}
    // While the object is being destroyed (it still tells of the tuners it loses) the
    // table's holds must not count: its last reference is already gone.
    void AddRef() override {
      if (!o_->ending_) o_->AddRef();
    }
    void Release() override {
      if (!o_->ending_) o_->Release();
    }
    bool HasEventSink() override { return o_->events_->Count() > 0; }
    HRESULT FireReleaseRequest(ULONG index, bool* released) override;

   private:
    CPelArbiter* o_;
  };

  HRESULT TextOut(const pel::DispArgs& a, HRESULT (CPelArbiter::*get)(ULONG, BSTR*));

  pel::CDispatchTable table_;
  pel::CConnectionPoint* events_;
  CClient client_{this};
  bool ending_ = false;
};

}  // namespace pel::arbiter
