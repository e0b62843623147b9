#include "tvengine/tune_objects.h"

#include "platform/win/trace.h"
#include "tvengine/dispatch_helpers.h"

PEL_TRACE_CHANNEL(tuning);

namespace pelsetup2 {

using namespace disp;

namespace {

using Table = pel::CDispatchTable;

// Writes a LONG through the i-th by-reference argument.
HRESULT OutI4(const pel::DispArgs& a, UINT i, LONG v) {
  CComVariant value;
  value.vt = VT_I4;
  value.lVal = v;
  return a.SetOut(i, value);
}

// A method whose out arguments are LONGs: call(longs) fills them, then they go back.
template <size_t N, typename Call>
void OutMethod(Table& t, const char* name, DISPID id, Call call) {
  t.Add({name, id, DISPATCH_METHOD, [call](const pel::DispArgs& a, VARIANT*) {
           LONG out[N] = {};
           const HRESULT hr = call(a, out);
           if (FAILED(hr)) return hr;
           for (UINT i = 0; i < N; ++i)
             if (const HRESULT w = OutI4(a, static_cast<UINT>(a.Count() - N + i), out[i]); FAILED(w)) return w;
           return hr;
         }});
}

void AddChannelManagerDispatch(Table& t, IChannelManager2* m) {
  t.Add({"Next2", kFirst, DISPATCH_METHOD, [m](const pel::DispArgs& a, VARIANT*) {
           LONG d = 0;
           const HRESULT hr = a.GetI4(0, d);
           return FAILED(hr) ? hr : m->Next2(d);
         }});
  t.Add({"Set2", kFirst + 1, DISPATCH_METHOD, [m](const pel::DispArgs& a, VARIANT*) {
           LONG type = 0;
           ULONG id = 0;
           HRESULT hr = a.GetI4(0, type);
           if (SUCCEEDED(hr)) hr = a.GetUI4(1, id);
           return FAILED(hr) ? hr : m->Set2(static_cast<INPUT_TYPE>(type), id);
         }});
  t.Add({"PresetIndex", kFirst + 2, DISPATCH_PROPERTYPUT, [m](const pel::DispArgs& a, VARIANT*) {
           LONG v = 0;
           const HRESULT hr = a.GetI4(0, v);
           return FAILED(hr) ? hr : m->put_PresetIndex(v);
         }});
  t.Add({"PresetIndex", kFirst + 2, DISPATCH_PROPERTYGET, [m](const pel::DispArgs&, VARIANT* r) {
           LONG v = 0;
           const HRESULT hr = m->get_PresetIndex(&v);
           return SetI4(hr, v, r);
         }});
}

void AddFrequencyDispatch(Table& t, ITVFrequency2* f) {
  OutMethod<2>(t, "GetRange2", kFirst, [f](const pel::DispArgs&, LONG* o) { return f->GetRange2(&o[0], &o[1]); });
  OutMethod<3>(t, "GetFMRange2", kFirst + 1,
               [f](const pel::DispArgs&, LONG* o) { return f->GetFMRange2(&o[0], &o[1], &o[2]); });
  OutMethod<3>(t, "GetFrequency2", kFirst + 2,
               [f](const pel::DispArgs&, LONG* o) { return f->GetFrequency2(&o[0], &o[1], &o[2]); });
  t.Add({"SetFrequency2", kFirst + 3, DISPATCH_METHOD, [f](const pel::DispArgs& a, VARIANT*) {
           LONG v[3] = {};
           for (UINT i = 0; i < 3; ++i)
             if (const HRESULT hr = a.GetI4(i, v[i]); FAILED(hr)) return hr;
           return f->SetFrequency2(v[0], v[1], v[2]);
         }});
  OutMethod<2>(t, "QueryFrequency2", kFirst + 4, [f](const pel::DispArgs& a, LONG* o) {
    LONG channel = 0, catv = 0;
    HRESULT hr = a.GetI4(0, channel);
    if (SUCCEEDED(hr)) hr = a.GetI4(1, catv);
    return FAILED(hr) ? hr : f->QueryFrequency2(channel, catv, &o[0], &o[1]);
  });
  t.Add({"Apply2", kFirst + 5, DISPATCH_METHOD, [f](const pel::DispArgs& a, VARIANT*) {
           LONG apply = 0;
           const HRESULT hr = a.GetI4(0, apply);
           return FAILED(hr) ? hr : f->Apply2(apply);
         }});
}

void AddAutoTuneDispatch(Table& t, ITVAutoTune2* s) {
  OutMethod<5>(t, "Initialize2", kFirst,
               [s](const pel::DispArgs&, LONG* o) { return s->Initialize2(&o[0], &o[1], &o[2], &o[3], &o[4]); });
  t.Add({"Start2", kFirst + 1, DISPATCH_METHOD, [s](const pel::DispArgs& a, VARIANT*) {
           LONG wait = 0;
           const HRESULT hr = a.GetI4(0, wait);
           return FAILED(hr) ? hr : s->Start2(wait);
         }});
  t.Add({"Stop2", kFirst + 2, DISPATCH_METHOD, [s](const pel::DispArgs&, VARIANT*) { return s->Stop2(); }});
  t.Add({"Finalize2", kFirst + 3, DISPATCH_METHOD, [s](const pel::DispArgs&, VARIANT*) { return s->Finalize2(); }});
}

}  // namespace

// ---- CChManagerObj ----

CChManagerObj::CChManagerObj(CAppEngine* owner) : engine_(owner) {
  AddChannelManagerDispatch(table_, this);
}

void CChManagerObj::Attach(CAppEngine* owner) {
  engine_.SetOwner(owner);
  if (!owner) return;
  owner->SetChannelManager(&engine_);
  owner->Links().channels = &engine_;
}

HRESULT CChManagerObj::Next2(LONG fDirection) {
  return engine_.Next((fDirection & 0xFF) != 0);
}
HRESULT CChManagerObj::Set2(INPUT_TYPE type, ULONG nID) {
  return engine_.Set(type, nID);
}
HRESULT CChManagerObj::put_PresetIndex(LONG newVal) {
  return engine_.SetPresetIndex(newVal);
}
HRESULT CChManagerObj::get_PresetIndex(LONG* pVal) {
  if (!pVal) return E_POINTER;
  engine_.GetPresetIndex(pVal);
  return S_OK;
}

// ---- CTVFrequencyObj ----

CTVFrequencyObj::CTVFrequencyObj(ILiveTVGraph* tv) : engine_(tv) {
  AddFrequencyDispatch(table_, this);
}

HRESULT CTVFrequencyObj::GetRange2(LONG* plOffsetRange, LONG* plSteppingDelta) {
  if (!plOffsetRange || !plSteppingDelta) return E_POINTER;
  engine_.GetRange2(plOffsetRange, plSteppingDelta);
  return S_OK;
}
HRESULT CTVFrequencyObj::GetFMRange2(LONG* plMinRange, LONG* plMaxRange, LONG* plSteppingDelta) {
  if (!plMinRange || !plMaxRange || !plSteppingDelta) return E_POINTER;
  engine_.GetFMRange2(plMinRange, plMaxRange, plSteppingDelta);
  return S_OK;
}
HRESULT CTVFrequencyObj::GetFrequency2(LONG* plChannel, LONG* pfCATV, LONG* plFrequency) {
  if (!plChannel || !pfCATV || !plFrequency) return E_POINTER;
  LONG catv = 0;
  const HRESULT hr = engine_.GetFrequency2(plChannel, &catv, plFrequency);
  *pfCATV = catv ? 1 : 0;
  return hr;
}
HRESULT CTVFrequencyObj::SetFrequency2(LONG lChannel, LONG fCATV, LONG lFrequency) {
  return engine_.SetFrequency2(lChannel, fCATV != 0, lFrequency);
}
HRESULT CTVFrequencyObj::QueryFrequency2(LONG lChannel, LONG fCATV, LONG* plDefaultFrequency,
                                         LONG* plUserFrequency) {
  if (!plDefaultFrequency || !plUserFrequency) return E_POINTER;
  engine_.QueryFrequency2(lChannel, fCATV != 0, plDefaultFrequency, plUserFrequency);
  return S_OK;
}
HRESULT CTVFrequencyObj::Apply2(LONG fIsApply) {
  const HRESULT hr = engine_.Apply2(fIsApply != 0);
  if (hr != 0) PEL_TRACE(tuning, "the tuner override keys were not all put back (%ld)", static_cast<long>(hr));
  return S_OK;
}

// ---- CTVAutoTuneObj ----

CTVAutoTuneObj::CTVAutoTuneObj(ILiveTVGraph* tv)
    : events_(new pel::CConnectionPoint(this, IAutoTuneEvents::kIid)),
      propertyNotify_(new pel::CConnectionPoint(this, IID_IPropertyNotifySink)),
      engine_(this, tv) {
  AddAutoTuneDispatch(table_, this);
}

CTVAutoTuneObj::~CTVAutoTuneObj() {
  engine_.Finalize2();
  for (pel::CConnectionPoint* p : {events_, propertyNotify_}) {
    p->UnadviseAll();
    p->Detach();
    p->Release();
  }
}

HRESULT CTVAutoTuneObj::Initialize2(LONG* aMin, LONG* aMax, LONG* cMin, LONG* cMax, LONG* nTotal) {
  if (!aMin || !aMax || !cMin || !cMax || !nTotal) return E_POINTER;
  engine_.Initialize2(nullptr, aMin, aMax, cMin, cMax, nTotal);
  return S_OK;
}
HRESULT CTVAutoTuneObj::Start2(LONG lWait) {
  return engine_.Start2(lWait);
}
HRESULT CTVAutoTuneObj::Stop2() {
  engine_.Stop2();
  return S_OK;
}
HRESULT CTVAutoTuneObj::Finalize2() {
  engine_.Finalize2();
  return S_OK;
}

HRESULT CTVAutoTuneObj::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  std::vector<CComPtr<IConnectionPoint>> all;
  for (pel::CConnectionPoint* p : {events_, propertyNotify_})
    if (p) all.emplace_back(static_cast<IConnectionPoint*>(p));
  return pel::MakeConnectionPointEnum(std::move(all), points);
}

HRESULT CTVAutoTuneObj::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  pel::CConnectionPoint* p = iid == IAutoTuneEvents::kIid       ? events_
                             : iid == IID_IPropertyNotifySink ? propertyNotify_
                                                              : nullptr;
  if (!p) return CONNECT_E_NOCONNECTION;
  p->AddRef();
  *point = p;
  return S_OK;
}

HRESULT CTVAutoTuneObj::FireResult(LONG lChannel, LONG fCATV, LONG lFoundSignal) {
  // Keep this object alive while a sink's handler runs (it may release us).
  CComPtr<ITVAutoTune2> self(this);
  for (const CComPtr<IUnknown>& sink : events_->Sinks()) {
    CComPtr<IDispatch> disp;
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp) continue;
    VARIANTARG args[3];
    for (VARIANTARG& v : args) {
      VariantInit(&v);
      v.vt = VT_I4;
    }
    // Arguments stand in reverse order.
    args[2].lVal = lChannel;
    args[1].lVal = fCATV;
    args[0].lVal = lFoundSignal;
    DISPPARAMS params{args, nullptr, 3, 0};
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr = disp->Invoke(DISPID_AutoTuneEvents_Result, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                    &params, nullptr, &info, &argErr);
    if (FAILED(hr)) {
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      PEL_TRACE(tuning, "scan event refused by a sink (%#x): %s", static_cast<unsigned>(hr),
                std::string(pel::BstrView(info.bstrDescription)).c_str());
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrHelpFile);
      return hr;
    }
  }
  return S_OK;
}

}  // namespace pelsetup2
