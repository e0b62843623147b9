// The factory object of the library and its class table: every coclass this build serves,
// with its registered name and ProgIDs and the function that makes a new object.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "tvengine/automation_object.h"

#include <span>

namespace pelsetup2 {

struct CoclassEntry {
  const CLSID* clsid;
  const char* name;    // "CStationDB": registered as "CStationDB Object"
  const char* progId;  // "CStationDB.CStationDB.1"; the version-independent one drops ".1"
  // outer: the object the new one becomes part of (null for an object of its own).
  HRESULT (*create)(IUnknown* outer, REFIID iid, void** object);
};

// The coclasses served by this build, in type-library order.
std::span<const CoclassEntry> Coclasses();
const CoclassEntry* FindCoclass(REFCLSID clsid);

class CPelsetup2Factory final : public CAutomationObject<CPelsetup2Factory, IPelsetup2Factory> {
 public:
  CPelsetup2Factory();
  HRESULT CreateMixerDevice(IMixerDevice** ppVal) override;
  HRESULT CreateSelectedMixerDevice(ISelectedMixerDevice** ppVal) override;
  HRESULT CreateAppEngine(IAppEngine2** ppVal) override;
  HRESULT CreateStationDB(IStationDB** ppVal) override;
  HRESULT CreateGetCapSetNumber(IGetCapSetNumber** ppVal) override;
};

}  // namespace pelsetup2
