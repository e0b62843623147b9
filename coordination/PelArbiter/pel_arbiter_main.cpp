// PelArbiter: the tuner arbitration server.
//
//   PelArbiter -RegServer     registers the AppID, the class and the type library
//   PelArbiter -Service       registers as above, records the service ("LocalService")
//                             and writes its user unit
//   PelArbiter -UnregServer   removes the unit, "LocalService" and the registration
//   PelArbiter [-Embedding]   serves the class (as the service does when started by it)
#include "coordination/PelArbiter/pel_arbiter_ids.h"
#include "coordination/PelArbiter/pel_arbiter_object.h"
#include "coordination/PelArbiter/registration.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using namespace pel::arbiter;

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int Serve(QCoreApplication& app, bool asService) {
  RegisterPelArbiterClass("\"" + SelfPath() + "\"");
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
  const int rc = app.exec();
  ServerTable().ReleaseDevicesOf(nullptr);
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
      return SUCCEEDED(RegisterServer(SelfPath())) ? 0 : 1;
    case pel::ServerSwitch::Service:
      return SUCCEEDED(InstallService(SelfPath())) ? 0 : 1;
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
