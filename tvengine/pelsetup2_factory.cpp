#include "tvengine/pelsetup2_factory.h"

#include "tvengine/app_engine.h"
#include "tvengine/cpu_class.h"
#include "tvengine/dispatch_helpers.h"
#include "tvengine/mixer_engine.h"
#include "tvengine/play_graph_obj.h"
#include "tvengine/station_db.h"
#include "tvengine/tune_objects.h"
#include "tvengine/tuner_reg.h"
#include "tvengine/tv_graph_obj.h"

namespace pelsetup2 {

namespace {

template <typename T>
HRESULT Make(IUnknown* outer, REFIID iid, void** object) {
  return CreateAggregate<T>(outer, iid, object);
}

constexpr CoclassEntry kCoclasses[] = {
    {&CLSID_CPelsetup2Factory, "CPelsetup2Factory", "CPelsetup2Factory.coclass.1",
     &Make<CPelsetup2Factory>},
    {&CLSID_CGetCapSetNumberObj, "CGetCapSetNumberObj", "CGetCapSetNumberObj.coclass.1",
     &Make<CGetCapSetNumberObj>},
    {&CLSID_CPELORINRegObj, "CPELORINRegObj", "CPELORINRegObj.coclass.1", &Make<CPELORINRegObj>},
    {&CLSID_CStation, "CStation", "CStation.CStation.1", &Make<CStation>},
    {&CLSID_CStationDB, "CStationDB", "CStationDB.CStationDB.1", &Make<CStationDB>},
    {&CLSID_CMixerDeviceObj, "CMixerDeviceObj", "CMixerDeviceObj.coclass.1",
     &Make<CMixerDeviceObj>},
    {&CLSID_CSelectedMixerDeviceObj, "CSelectedMixerDeviceObj", "CSelectedMixerDeviceObj.coclass.1",
     &Make<CSelectedMixerDeviceObj>},
    {&CLSID_CMixerControlObj, "CMixerControlObj", "CMixerControlObj.coclass.1",
     &Make<CMixerControlObj>},
    {&CLSID_CAppEngineObj, "CAppEngineObj", "CAppEngineObj.coclass.1", &Make<CAppEngineObj>},
    // Made on their own, the engine facades bring their own application engine (the TV
    // and play graphs) or work on no live TV graph until one is given.
    {&CLSID_CTVGraphObj, "CTVGraphObj", "CTVGraphObj.coclass.1", &Make<CTVGraphObj>},
    {&CLSID_CPlayGraphObj, "CPlayGraphObj", "CPlayGraphObj.coclass.1", &Make<CPlayGraphObj>},
    {&CLSID_CTVFrequencyObj, "CTVFrequencyObj", "CTVFrequencyObj.coclass.1",
     &Make<CTVFrequencyObj>},
    {&CLSID_CTVAutoTuneObj, "CTVAutoTuneObj", "CTVAutoTuneObj.coclass.1", &Make<CTVAutoTuneObj>},
    {&CLSID_CChManagerObj, "CChManagerObj", "CChManagerObj.coclass.1", &Make<CChManagerObj>},
};

// Factory methods: null out pointer E_POINTER and nothing made; otherwise *ppVal null
// until the new object answers the interface.
template <typename T, typename I>
HRESULT CreateFor(I** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = nullptr;
  return CreateObject<T>(I::kIid, reinterpret_cast<void**>(ppVal));
}

// A Create method called for dispatch: the new object as its IDispatch.
template <typename I>
HRESULT CallCreate(CPelsetup2Factory* f, HRESULT (CPelsetup2Factory::*create)(I**),
                   IDispatch** out) {
  I* p = nullptr;
  const HRESULT hr = (f->*create)(&p);
  *out = p;
  return hr;
}

}  // namespace

std::span<const CoclassEntry> Coclasses() {
  return kCoclasses;
}

const CoclassEntry* FindCoclass(REFCLSID clsid) {
  for (const CoclassEntry& e : kCoclasses)
    if (*e.clsid == clsid) return &e;
  return nullptr;
}

CPelsetup2Factory::CPelsetup2Factory() {
  auto entry = [this](const char* name, DISPID id, auto create) {
    table_.Add({name, id, DISPATCH_METHOD, [this, create](const pel::DispArgs&, VARIANT* r) {
                  IDispatch* p = nullptr;
                  const HRESULT hr = CallCreate(this, create, &p);
                  return disp::SetDispatch(hr, p, r);
                }});
  };
  entry("CreateMixerDevice", disp::kFirst, &CPelsetup2Factory::CreateMixerDevice);
  entry("CreateSelectedMixerDevice", disp::kFirst + 1,
        &CPelsetup2Factory::CreateSelectedMixerDevice);
  entry("CreateAppEngine", disp::kFirst + 2, &CPelsetup2Factory::CreateAppEngine);
  entry("CreateStationDB", disp::kFirst + 3, &CPelsetup2Factory::CreateStationDB);
  entry("CreateGetCapSetNumber", disp::kFirst + 4, &CPelsetup2Factory::CreateGetCapSetNumber);
}

HRESULT CPelsetup2Factory::CreateMixerDevice(IMixerDevice** p) {
  return CreateFor<CMixerDeviceObj>(p);
}
HRESULT CPelsetup2Factory::CreateSelectedMixerDevice(ISelectedMixerDevice** p) {
  return CreateFor<CSelectedMixerDeviceObj>(p);
}
HRESULT CPelsetup2Factory::CreateAppEngine(IAppEngine2** p) {
  return CreateFor<CAppEngineObj>(p);
}
HRESULT CPelsetup2Factory::CreateStationDB(IStationDB** p) {
  return CreateFor<CStationDB>(p);
}
HRESULT CPelsetup2Factory::CreateGetCapSetNumber(IGetCapSetNumber** p) {
  return CreateFor<CGetCapSetNumberObj>(p);
}

}  // namespace pelsetup2
