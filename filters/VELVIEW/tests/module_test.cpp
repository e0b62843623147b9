// The VELVIEW module: registered, both renderers made by their class identifiers, and
// unregistered.
#include "filters/VELVIEW/velview_interfaces.h"
#include "filters/testing/module_host.h"

#include <QApplication>

namespace {

TEST(VelviewModule, RegistersAndMakesBothRenderers) {
  int argc = 1;
  char name[] = "module_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);  // the renderers make their windows
  modulehost::CheckModule(PEL_VELVIEW_MODULE, CLSID_VelmoraVideoRenderer, "VELMORA Video Renderer", 3);
  modulehost::CheckModule(PEL_VELVIEW_MODULE, CLSID_VelmoraVideoRenderer2, "VELMORA Video Renderer2", 3);
}

}  // namespace
