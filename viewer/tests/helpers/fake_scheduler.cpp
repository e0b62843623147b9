// A stand-in for the reservation manager's TaskScheduler on the session bus: RunTV and
// GetProcessID only. Each RunTV appends "RunTV <show command>" to the file named by
// PELORIN_FAKE_SCHEDULER_LOG.
#include "interface/task_scheduler_ids.h"
#include "platform/com/class_table.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

class CFakeScheduler final : public pel::CDispatchObject<CFakeScheduler, ITaskScheduler> {
 public:
  // Only what the viewer's start calls; the table answers it by DISPID.
  HRESULT Add(BSTR, BSTR, DATE, DATE, LONG, LONG, LONG, LONG, LONG, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT Remove(LONG) override { return E_NOTIMPL; }
  HRESULT GetNumOfTask(LONG*) override { return E_NOTIMPL; }
  HRESULT GetTask(LONG, BSTR*, BSTR*, DATE*, DATE*, LONG*, LONG*, LONG*, LONG*, LONG*, LONG*, LONG*,
                  LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT Replace(LONG, BSTR, BSTR, DATE, DATE, LONG, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Reserve(BSTR, BSTR, DATE, DATE, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Select(LONG) override { return E_NOTIMPL; }
  HRESULT Search() override { return E_NOTIMPL; }
  HRESULT Reload() override { return E_NOTIMPL; }
  HRESULT GetProcessID(ULONG* pid) override {
    *pid = static_cast<ULONG>(::getpid());
    return S_OK;
  }
  HRESULT RunTV(LONG) override { return E_NOTIMPL; }

  CFakeScheduler() {
    using pel::DispArgs;
    table_ = {
        {"GetProcessID", pel::scheduler::DISPID_GetProcessID, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) { return a.SetOut(0, CComVariant(static_cast<ULONG>(::getpid()))); }},
        {"RunTV", pel::scheduler::DISPID_RunTV, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) {
           LONG show = 0;
           if (HRESULT hr = a.GetI4(0, show); FAILED(hr)) return hr;
           if (FILE* f = std::fopen(std::getenv("PELORIN_FAKE_SCHEDULER_LOG"), "a")) {
             std::fprintf(f, "RunTV %d\n", static_cast<LONG>(show));
             std::fclose(f);
           }
           return S_OK;
         }},
    };
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  pel::RegisterInterfaceInfo(&pel::scheduler::TaskSchedulerInfo());
  if (FAILED(pel::InitializeLocalServers())) return 2;
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CFakeScheduler>());
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(pel::scheduler::CLSID_TaskScheduler, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  if (FAILED(hr)) return 3;
  return app.exec();
}
