// PelArbiter: the tuner arbitration server.
//
//   PelArbiter -RegServer     registers the AppID, the class and the type library
//   PelArbiter -Service       registers as above, records the service ("LocalService"),
//                             writes its systemd user unit and has the user's manager
//                             enable and start it
//   PelArbiter -UnregServer   stops the service, removes the unit, "LocalService" and
//                             the registration
//   PelArbiter [-Embedding]   serves the class (as the service does when started by it)
//
// SIGTERM (how the service manager stops a service) and SIGINT end the server the way
// the end of its loop does: every owner is told that its tuner is released, all at once
// and each within kEndReleaseMs, well inside the unit's stop time-out.
#include "coordination/PelArbiter/pel_arbiter_object.h"
#include "coordination/PelArbiter/registration.h"
#include "interface/pel_arbiter_ids.h"
#include "platform/com/local_server.h"
#include "platform/win/loop/stop_signals.h"
#include "platform/win/program_path.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace pel::arbiter;

// At the end every former owner is told at once: each request starts while the ones before
// it wait for their answers (a wait serves the thread's events), and each waits at most
// kEndReleaseMs, so an owner that never answers holds up the end by that much only, and the
// others hear of it all the same. A request refused for too many nested waits is sent
// again once one of them has returned.
void TellEveryOwnerAtOnce() {
  const CTunerTable::Freed freed = ServerTable().TakeDevicesOf(nullptr);
  if (freed.empty()) return;
  std::size_t pending = freed.size();
  QEventLoop all;
  std::function<void(std::size_t)> ask = [&](std::size_t i) {
    QTimer::singleShot(0, &all, [&, i] {
      bool ignored = false;
      HRESULT hr;
      {
        pel::CCallTimeout bound(kEndReleaseMs);
        hr = freed[i].second->FireReleaseRequest(freed[i].first, &ignored);
      }
      if (hr == RPC_E_CALL_REJECTED) return ask(i);
      if (--pending == 0) all.quit();
    });
  };
  for (std::size_t i = 0; i < freed.size(); ++i) ask(i);
  all.exec();
  ServerTable().EndRelease(freed);
}

int Serve(QCoreApplication& app, bool asService) {
  RegisterPelArbiterClass("\"" + pel::ProgramPath().string() + "\"");
  if (FAILED(pel::InitializeLocalServers())) {
    std::fprintf(stderr, "PelArbiter: no session bus\n");
    return 2;
  }
  // A service keeps serving when its last client has gone.
  if (asService) pel::SetLastObjectHandler([] {});
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CPelArbiter>());
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_PelArbiter, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  factory->Release();
  if (FAILED(hr)) return 3;
  ServerTable().Load();
  if (FAILED(CoResumeClassObjects())) {  // another arbiter holds the name
    CoRevokeClassObject(cookie);
    return 4;
  }
  if (asService) std::fprintf(stderr, "PelArbiter: Service started\n");
  // The end of the loop is taken at its top level, once no call waits for an answer.
  pel::CStopSignals endSignals;
  const int rc = app.exec();
  endSignals.Ignore();
  TellEveryOwnerAtOnce();
  CoRevokeClassObject(cookie);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const pel::ServerSwitch sw = pel::ParseServerSwitch(
      pel::CommandLineOf(argc, argv),
      {pel::ServerSwitch::UnregServer, pel::ServerSwitch::RegServer, pel::ServerSwitch::Service,
       pel::ServerSwitch::Embedding, pel::ServerSwitch::Automation});
  switch (sw) {
    case pel::ServerSwitch::RegServer:
      return SUCCEEDED(RegisterServer(pel::ProgramPath().string())) ? 0 : 1;
    case pel::ServerSwitch::Service:
      return SUCCEEDED(InstallService(pel::ProgramPath().string())) ? 0 : 1;
    case pel::ServerSwitch::UnregServer:
      return SUCCEEDED(UnregisterServer()) ? 0 : 1;
    case pel::ServerSwitch::Embedding:
    case pel::ServerSwitch::Automation:
      return Serve(app, false);
    default:
      // Without a switch: as the recorded service when there is one, else as a local
      // server; both serve the same class.
      return Serve(app, !LocalServiceValue().empty());
  }
}
