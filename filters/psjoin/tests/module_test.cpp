// The psjoin module: registered, the Multiplexer2 made by its class identifier, and
// unregistered.
#include "filters/testing/module_host.h"
#include "filters/psjoin/mux2_filter.h"

TEST(PsjoinModule, RegistersAndMakesTheMultiplexer) {
  modulehost::CheckModule(PEL_PSJOIN_MODULE, CLSID_MpegMux2Filter, "VELMORA MPEG-1/2 Multiplexer2", 3);
}
