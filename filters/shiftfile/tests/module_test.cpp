// The shiftfile module: registered, each filter made by its class identifier with its one
// pin, and unregistered; the filter mapper lists both under their names.
#include "filters/multipin/tests/module_host.h"
#include "filters/shiftfile/shiftfile_ids.h"

TEST(ShiftfileModule, RegistersAndMakesTheWriter) {
  modulehost::CheckModule(PEL_SHIFTFILE_MODULE, CLSID_ShiftFileWriter, "VELMORA File Writer", 1);
}

TEST(ShiftfileModule, RegistersAndMakesTheSource) {
  modulehost::CheckModule(PEL_SHIFTFILE_MODULE, CLSID_ShiftFileSource, "VELMORA File Source", 1);
}
