// The meterframe module: registered, the capture fractal made by its class identifier,
// and unregistered.
#include "filters/meterframe/capture_fractal.h"
#include "filters/testing/module_host.h"

TEST(MeterframeModule, RegistersAndMakesTheCaptureFractal) {
  modulehost::CheckModule(PEL_METERFRAME_MODULE, CLSID_CaptureFractal, "VELMORA Capture Fractal", 4);
}
