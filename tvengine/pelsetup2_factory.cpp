#include "tvengine/pelsetup2_factory.h"

#include "tvengine/app_engine.h"
#include "tvengine/cpu_class.h"
#include "tvengine/mixer_engine.h"
#include "tvengine/station_db.h"
#include "tvengine/tuner_reg.h"

namespace pelsetup2 {

namespace {

template <typename T>
HRESULT Make(REFIID iid, void** object) {
  return CreateObject<T>(iid, object);
}

constexpr CoclassEntry kCoclasses[] = {
    {&CLSID_CPelsetup2Factory, "CPelsetup2Factory", "CPelsetup2Factory.coclass.1", &Make<CPelsetup2Factory>},
    {&CLSID_CGetCapSetNumberObj, "CGetCapSetNumberObj", "CGetCapSetNumberObj.coclass.1", &Make<CGetCapSetNumberObj>},
    {&CLSID_CPELORINRegObj, "CPELORINRegObj", "CPELORINRegObj.coclass.1", &Make<CPELORINRegObj>},
    {&CLSID_CStation, "CStation", "CStation.CStation.1", &Make<CStation>},
    {&CLSID_CStationDB, "CStationDB", "CStationDB.CStationDB.1", &Make<CStationDB>},
    {&CLSID_CMixerDeviceObj, "CMixerDeviceObj", "CMixerDeviceObj.coclass.1", &Make<CMixerDeviceObj>},
    {&CLSID_CSelectedMixerDeviceObj, "CSelectedMixerDeviceObj", "CSelectedMixerDeviceObj.coclass.1",
     &Make<CSelectedMixerDeviceObj>},
    {&CLSID_CMixerControlObj, "CMixerControlObj", "CMixerControlObj.coclass.1", &Make<CMixerControlObj>},
    {&CLSID_CAppEngineObj, "CAppEngineObj", "CAppEngineObj.coclass.1", &Make<CAppEngineObj>},
};

// Factory methods: null out pointer E_POINTER and nothing made; otherwise *ppVal null
// until the new object answers the interface.
template <typename T, typename I>
HRESULT CreateFor(I** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = nullptr;
  return CreateObject<T>(I::kIid, reinterpret_cast<void**>(ppVal));
}

}  // namespace

std::span<const CoclassEntry> Coclasses() { return kCoclasses; }

const CoclassEntry* FindCoclass(REFCLSID clsid) {
  for (const CoclassEntry& e : kCoclasses)
    if (*e.clsid == clsid) return &e;
  return nullptr;
}

HRESULT CPelsetup2Factory::CreateMixerDevice(IMixerDevice** p) { return CreateFor<CMixerDeviceObj>(p); }
HRESULT CPelsetup2Factory::CreateSelectedMixerDevice(ISelectedMixerDevice** p) {
  return CreateFor<CSelectedMixerDeviceObj>(p);
}
HRESULT CPelsetup2Factory::CreateAppEngine(IAppEngine2** p) { return CreateFor<CAppEngineObj>(p); }
HRESULT CPelsetup2Factory::CreateStationDB(IStationDB** p) { return CreateFor<CStationDB>(p); }
HRESULT CPelsetup2Factory::CreateGetCapSetNumber(IGetCapSetNumber** p) { return CreateFor<CGetCapSetNumberObj>(p); }

}  // namespace pelsetup2
