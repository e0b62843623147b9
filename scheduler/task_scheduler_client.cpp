// The client side of TaskScheduler: the typed ITaskScheduler over the dispatch proxy
// and the class registration that activation uses.
#include "scheduler/task_scheduler_client.h"
#include "platform/com/local_server.h"

#include <string>

namespace quillon {
namespace {

using namespace pel::scheduler;

class CTaskSchedulerProxy final : public pel::CComObjectBase<CTaskSchedulerProxy, ITaskScheduler> {
 public:
  explicit CTaskSchedulerProxy(IDispatch* generic) : generic_(generic) {}
  HRESULT QueryExtra(REFIID iid, void** object) { return generic_->QueryInterface(iid, object); }
  HRESULT GetTypeInfoCount(UINT* n) override { return generic_->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return generic_->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPCSTR* n, UINT c, LCID l, DISPID* d) override {
    return generic_->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    return generic_->Invoke(id, r, l, f, p, v, e, a);
  }

  HRESULT Add(BSTR title, BSTR genre, DATE start, DATE stop, LONG week, LONG quality, LONG server, LONG channel,
              LONG sound, LONG extend, LONG* pnID) override {
    CComVariant t(pel::BstrView(title)), g(pel::BstrView(genre)), s = Date(start), e = Date(stop);
    CComVariant w(L4(week)), q(L4(quality)), sv(L4(server)), c(L4(channel)), so(L4(sound)), x(L4(extend));
    LONG id = 0;
    VARIANT out = pel::MakeByRef(VT_I4, &id);
    const HRESULT hr = Call(DISPID_Add, {&t, &g, &s, &e, &w, &q, &sv, &c, &so, &x, &out});
    if (pnID) *pnID = id;
    return hr;
  }
  HRESULT Remove(LONG index) override {
    CComVariant i(L4(index));
    return Call(DISPID_Remove, {&i});
  }
  HRESULT GetNumOfTask(LONG* n) override {
    if (!n) return E_POINTER;
    LONG v = 0;
    VARIANT out = pel::MakeByRef(VT_I4, &v);
    const HRESULT hr = Call(DISPID_GetNumOfTask, {&out});
    *n = v;
    return hr;
  }
  HRESULT GetTask(LONG index, BSTR* title, BSTR* genre, DATE* start, DATE* stop, LONG* week, LONG* quality,
                  LONG* server, LONG* channel, LONG* sound, LONG* extend, LONG* state, LONG* id) override {
    CComVariant i(L4(index));
    BSTR t = nullptr, g = nullptr;
    DATE s = 0, e = 0;
    LONG v[8] = {};
    VARIANT ot = pel::MakeByRef(VT_BSTR, &t), og = pel::MakeByRef(VT_BSTR, &g);
    VARIANT os = pel::MakeByRef(VT_DATE, &s), oe = pel::MakeByRef(VT_DATE, &e);
    std::vector<VARIANT> ov;
    for (LONG& x : v) ov.push_back(pel::MakeByRef(VT_I4, &x));
    std::vector<VARIANT*> args{&i, &ot, &og, &os, &oe};
    for (VARIANT& x : ov) args.push_back(&x);
    const HRESULT hr = Call(DISPID_GetTask, std::move(args));
    if (title) *title = t; else SysFreeString(t);
    if (genre) *genre = g; else SysFreeString(g);
    if (start) *start = s;
    if (stop) *stop = e;
    LONG* outs[8] = {week, quality, server, channel, sound, extend, state, id};
    for (int k = 0; k < 8; ++k) {
      if (outs[k]) *outs[k] = v[k];
    }
    return hr;
  }
  HRESULT Replace(LONG index, BSTR title, BSTR genre, DATE start, DATE stop, LONG week, LONG quality, LONG server,
                  LONG channel, LONG sound, LONG extend) override {
    CComVariant i(L4(index)), t(pel::BstrView(title)), g(pel::BstrView(genre)), s = Date(start), e = Date(stop);
    CComVariant w(L4(week)), q(L4(quality)), sv(L4(server)), c(L4(channel)), so(L4(sound)), x(L4(extend));
    return Call(DISPID_Replace, {&i, &t, &g, &s, &e, &w, &q, &sv, &c, &so, &x});
  }
  HRESULT Reserve(BSTR title, BSTR genre, DATE start, DATE stop, LONG server, LONG channel) override {
    CComVariant t(pel::BstrView(title)), g(pel::BstrView(genre)), s = Date(start), e = Date(stop);
    CComVariant sv(L4(server)), c(L4(channel));
    return Call(DISPID_Reserve, {&t, &g, &s, &e, &sv, &c});
  }
  HRESULT Select(LONG index) override {
    CComVariant i(L4(index));
    return Call(DISPID_Select, {&i});
  }
  HRESULT Search() override { return Call(DISPID_Search, {}); }
  HRESULT Reload() override { return Call(DISPID_Reload, {}); }
  HRESULT GetProcessID(ULONG* pid) override {
    if (!pid) return E_POINTER;
    VARIANT out = pel::MakeByRef(VT_UI4, pid);
    return Call(DISPID_GetProcessID, {&out});
  }
  HRESULT RunTV(LONG show) override {
    CComVariant s(L4(show));
    return Call(DISPID_RunTV, {&s});
  }

 private:
  static LONG L4(LONG v) { return static_cast<LONG>(v); }
  static CComVariant Date(DATE d) {
    CComVariant v(d);
    v.vt = VT_DATE;
    return v;
  }
  HRESULT Call(DISPID id, std::vector<VARIANT*> args) {
    CComVariant ignored;
    return pel::InvokeDispatch(generic_, id, DISPATCH_METHOD, std::move(args), &ignored);
  }
  CComPtr<IDispatch> generic_;
};

}  // namespace

void RegisterTaskSchedulerClass(const std::string& serverCommand) {
  static const bool once = [] {
    pel::RegisterInterfaceInfo(&TaskSchedulerInfo());
    pel::RegisterInterfaceInfo(&TaskSchedulerEventsInfo());
    pel::RegisterProxyFactory(IID_ITaskScheduler, [](IDispatch* generic, void** object) {
      *object = static_cast<ITaskScheduler*>(new CTaskSchedulerProxy(generic));
      return S_OK;
    });
    return true;
  }();
  (void)once;
  if (serverCommand.empty()) return;
  pel::ClassRegistration reg;
  reg.clsid = CLSID_TaskScheduler;
  reg.description = "TaskScheduler Class";
  reg.progId = "QUILLON.TaskScheduler.1";
  reg.versionIndependentProgId = "QUILLON.TaskScheduler";
  reg.localServer = serverCommand;
  pel::RegisterClass(reg);
}

}  // namespace quillon
