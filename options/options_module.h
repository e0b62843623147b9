// The classes of the settings library PELOPTIONS.so: how each is made and registered.
#pragma once

#include "platform/com/unknown.h"

#include <string>

namespace peloptions {

struct OptionsClass {
  const CLSID* clsid;
  const char* description;
  const char* progId;
  const char* versionIndependentProgId;
  HRESULT (*create)(REFIID iid, void** out);
};

// The classes the module serves, in registration order.
const OptionsClass* FindOptionsClass(REFCLSID clsid);
// Every class under HKLM\SOFTWARE\Classes with its ProgIDs and the apartment threading
// model; all or none (a failure takes back what was registered before it).
HRESULT RegisterOptionsClasses(const std::string& modulePath);
HRESULT UnregisterOptionsClasses();

}  // namespace peloptions
