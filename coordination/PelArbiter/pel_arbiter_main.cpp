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
#include "platform/win/program_path.h"
#include "platform/win/unique_fd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace pel::arbiter;

// SIGTERM and SIGINT become the end of the server's loop. The handler only writes a byte
// into a pipe; the loop reads it and quits once no call waits for an answer (a nested
// wait would otherwise be cut short).
class CEndSignals {
 public:
  CEndSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
    writeFd_ = write_.Get();
    notifier_ = std::make_unique<QSocketNotifier>(read_.Get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnSignal(); });
    struct sigaction sa = {};
    sa.sa_handler = &CEndSignals::Handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT}) ::sigaction(sig, &sa, nullptr);
  }
  ~CEndSignals() {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT}) ::sigaction(sig, &sa, nullptr);
    writeFd_ = -1;
  }
  CEndSignals(const CEndSignals&) = delete;
  CEndSignals& operator=(const CEndSignals&) = delete;
  // After the loop: further signals are taken in but do nothing, so that the end steps
  // (whose calls wait in loops of their own) run to their end.
  void Ignore() { notifier_.reset(); }

 private:
  static void Handler(int) {
    const int saved = errno;
    if (writeFd_ >= 0) {
      const char c = 1;
      [[maybe_unused]] const ssize_t n = ::write(writeFd_, &c, 1);
    }
    errno = saved;
  }
  void OnSignal() {
    char buf[64];
    while (::read(read_.Get(), buf, sizeof buf) > 0) {
    }
    QuitAtTopLevel();
  }
  static void QuitAtTopLevel() {
    if (QThread::currentThread()->loopLevel() > 1) {
      QTimer::singleShot(20, [] { QuitAtTopLevel(); });
      return;
    }
    QCoreApplication::quit();
  }

  static inline volatile sig_atomic_t writeFd_ = -1;
  pel::CUniqueFd read_, write_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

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
  CEndSignals endSignals;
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
