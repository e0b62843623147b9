// A client of TaskScheduler that listens: "task_events <server program> [hang]" creates
// an object, connects an ITaskSchedulerEvents sink, prints "ready" and then
// "update <code>" for every Update. With "hang" its sink never answers the first Update
// (it stops reading its bus until it is killed).
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"
#include "scheduler/task_scheduler_client.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool g_hang = false;

class CSink final : public pel::CComObjectBase<CSink, IDispatch> {
 public:
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != pel::scheduler::DIID_ITaskSchedulerEvents) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    ULONG code = 0;
    if (id != pel::scheduler::DISPID_Update || FAILED(pel::DispArgs(p).GetUI4(0, code))) return DISP_E_MEMBERNOTFOUND;
    std::printf("update %lu\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    while (g_hang) ::pause();
    return S_OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 64;
  g_hang = argc > 2 && std::strcmp(argv[2], "hang") == 0;
  quillon::RegisterTaskSchedulerClass(std::string("\"") + argv[1] + "\"");
  if (FAILED(pel::InitializeLocalServers())) return 2;
  CComPtr<ITaskScheduler> ts;
  if (FAILED(ts.CoCreateInstance(pel::scheduler::CLSID_TaskScheduler, nullptr, CLSCTX_LOCAL_SERVER))) return 1;
  CComPtr<CSink> sink;
  sink.Attach(new CSink());
  DWORD cookie = 0;
  if (FAILED(pel::AtlAdvise(ts, sink->GetUnknown(), pel::scheduler::DIID_ITaskSchedulerEvents, &cookie))) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
