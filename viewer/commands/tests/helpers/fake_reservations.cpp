// A stand-in for the reservation manager on the session bus that answers what the
// viewer's reservation commands call: GetProcessID, Reserve and Search. Each Reserve and
// Search appends a line with its arguments to the file named by PELORIN_FAKE_SCHEDULER_LOG.
#include "interface/task_scheduler_ids.h"
#include "platform/com/class_table.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void Note(const std::string& line) {
  if (FILE* f = std::fopen(std::getenv("PELORIN_FAKE_SCHEDULER_LOG"), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

class CFakeReservations final : public pel::CDispatchObject<CFakeReservations, ITaskScheduler> {
 public:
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
  HRESULT GetProcessID(ULONG*) override { return E_NOTIMPL; }
  HRESULT RunTV(LONG) override { return E_NOTIMPL; }

  CFakeReservations() {
    using pel::DispArgs;
    namespace s = pel::scheduler;
    table_ = {
        {"GetProcessID", s::DISPID_GetProcessID, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) { return a.SetOut(0, CComVariant(static_cast<ULONG>(::getpid()))); }},
        {"Reserve", s::DISPID_Reserve, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) {
           std::string title, genre;
           CComVariant start, stop;
           LONG server = -1, channel = -1;
           HRESULT hr = a.GetBstr(0, title);
           if (SUCCEEDED(hr)) hr = a.GetBstr(1, genre);
           if (SUCCEEDED(hr)) hr = a.Get(2, VT_DATE, start);
           if (SUCCEEDED(hr)) hr = a.Get(3, VT_DATE, stop);
           if (SUCCEEDED(hr)) hr = a.GetI4(4, server);
           if (SUCCEEDED(hr)) hr = a.GetI4(5, channel);
           if (FAILED(hr)) return hr;
           Note("Reserve [" + title + "] [" + genre + "] " + std::to_string(start.date) + " " +
                std::to_string(stop.date) + " " + std::to_string(server) + " " + std::to_string(channel));
           return S_OK;
         }},
        {"Search", s::DISPID_Search, DISPATCH_METHOD,
         [](const DispArgs&, VARIANT*) {
           Note("Search");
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
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CFakeReservations>());
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(pel::scheduler::CLSID_TaskScheduler, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  if (FAILED(hr)) return 3;
  return app.exec();
}
