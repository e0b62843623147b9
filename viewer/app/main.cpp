// pelorin: the viewer program (see viewer/app/startup.h for its command line).
#include "viewer/app/program_engines.h"
#include "viewer/app/startup.h"

#include "platform/com/class_table.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/noise_filter.h"
#include "platform/hw/sim_devices.h"
#include "platform/media/media_filters.h"
#include "platform/win/trace.h"
#include "viewer/tvview/osd_host.h"

#include <QApplication>

#include <unistd.h>

PEL_TRACE_CHANNEL(viewer);

namespace {
// What the system supplies before a program builds graphs: its own filters, the filter
// graph manager, the capture graph builder, the cards' drivers (the noise filter of their
// maker and the cards of hwsim.ini on a machine without a real one) and the container types
// of the recordings the player opens (AVI, MP4, Windows Media). The suite's own filters
// (the renderer, the decoders, the pass-through filters) are not among them: they come from
// the modules the installer registered.
void RegisterPlatform() {
  HRESULT hr = pel::RegisterSystemFilters();
  if (SUCCEEDED(hr))
    hr = pel::RegisterOwnClassObject(CLSID_FilterGraph, [](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
      if (outer) return CLASS_E_NOAGGREGATION;
      return CFilterGraph::Create(iid, object);
    });
  if (SUCCEEDED(hr)) hr = pel::RegisterCaptureGraphBuilder();
  if (SUCCEEDED(hr)) hr = pel::hw::RegisterNoiseReductionFilter();
  if (SUCCEEDED(hr)) hr = pel::RegisterMediaFileTypes();
  if (FAILED(hr)) PEL_TRACE(viewer, "the system's filters are not all there [%08X]", static_cast<unsigned>(hr));
  const HRESULT cards = pel::hw::RegisterConfiguredCardsOnce();
  if (FAILED(cards)) PEL_TRACE(viewer, "simulated cards not registered [%08X]", static_cast<unsigned>(cards));
}

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
}  // namespace

int main(int argc, char** argv) {
  // The on-screen display's web engine wants its flags and schemes before the application.
  COSDHost::PrepareWebEngine();
  QApplication app(argc, argv);
  RegisterPlatform();
  const auto engines = MakeProgramEngines();
  ViewerHost host;
  host.engines = engines.get();
  host.mainWindow = MakeProgramMainWindow();
  host.programPath = SelfPath();
  // SW_SHOWNORMAL: the show command a desktop start gives.
  return RunViewer(pel::CommandLineOf(argc, argv), 1, host);
}
