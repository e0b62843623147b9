/*
 * Keeps the module's lock count in one atomic counter and turns a list of names into a zero-based
 * BSTR array, which the caller then owns.
 */
#include "tvengine/automation_object.h"

namespace pelsetup2 {

namespace {
std::atomic<LONG> gLocks{0};
}

HRESULT MakeBstrArray(const std::vector<std::string>& names, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  if (!psa) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    BSTR b = pel::SysAllocString(names[i]);
    if (b) SafeArrayPutElement(psa, &i, b);
    // SafeArrayPutElement stores a copy, so this string is freed each round.
    SysFreeString(b);
  }
  *out = psa;
  return S_OK;
}

LONG ModuleLockCount() {
  return gLocks.load();
}
void ModuleLock() {
  ++gLocks;
}
void ModuleUnlock() {
  --gLocks;
}

}  // namespace pelsetup2
