// A reservation manager in a process of its own for the guide's tests: "fake_quillon
// -Embedding" serves TaskScheduler over the session bus with two reservations (a tuner
// lock of quality -1 first, then a weekly one). Reserve stands for a page the user
// confirms at once: it adds the reservation and announces it with Update(1).
#include "interface/task_scheduler_ids.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace pel::scheduler;

struct Task {
  std::string title, genre;
  DATE start, stop;
  LONG week, quality, server, channel, state;
};

class CFakeQuillon final : public pel::CDispatchObject<CFakeQuillon, IDispatch, IConnectionPointContainer> {
 public:
  CFakeQuillon() : events_(new pel::CConnectionPoint(this, DIID_ITaskSchedulerEvents)) {
    tasks_.push_back({"EPG", "", 46100.25, 46100.30, 0, -1, 0, 5, 0});
    tasks_.push_back({"朝ドラ", "ドラマ", 46100.3125, 46100.3229, 31, 1, 0, (4 << 16) | 2, 0});
    using pel::DispArgs;
    table_.Add({"GetNumOfTask", DISPID_GetNumOfTask, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT*) {
                  return a.SetOut(0, CComVariant(static_cast<LONG>(tasks_.size())));
                }});
    table_.Add({"GetTask", DISPID_GetTask, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT*) {
                  LONG i = 0;
                  if (FAILED(a.GetI4(0, i))) return DISP_E_TYPEMISMATCH;
                  if (i < 0 || i >= static_cast<LONG>(tasks_.size())) return S_FALSE;
                  const Task& t = tasks_[i];
                  CComVariant start(t.start), stop(t.stop);
                  start.vt = VT_DATE;
                  stop.vt = VT_DATE;
                  a.SetOut(1, CComVariant(t.title));
                  a.SetOut(2, CComVariant(t.genre));
                  a.SetOut(3, start);
                  a.SetOut(4, stop);
                  const LONG values[] = {t.week, t.quality, t.server, t.channel, 0, 0, t.state, i + 1};
                  for (int k = 0; k < 8; ++k) a.SetOut(5 + k, CComVariant(values[k]));
                  return S_OK;
                }});
    table_.Add({"Remove", DISPID_Remove, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT*) {
                  LONG i = 0;
                  if (FAILED(a.GetI4(0, i))) return DISP_E_TYPEMISMATCH;
                  if (i < 0 || i >= static_cast<LONG>(tasks_.size())) return S_FALSE;
                  tasks_.erase(tasks_.begin() + i);
                  Announce(kTaskRemoved);
                  return S_OK;
                }});
    table_.Add({"Reserve", DISPID_Reserve, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT*) {
                  Task t{};
                  CComVariant start, stop;
                  a.GetBstr(0, t.title);
                  a.GetBstr(1, t.genre);
                  if (FAILED(a.Get(2, VT_DATE, start)) || FAILED(a.Get(3, VT_DATE, stop))) return DISP_E_TYPEMISMATCH;
                  t.start = start.date;
                  t.stop = stop.date;
                  a.GetI4(4, t.server);
                  a.GetI4(5, t.channel);
                  t.quality = 1;
                  tasks_.push_back(t);
                  Announce(kTaskListChanged);
                  return S_OK;
                }});
    table_.Add({"Select", DISPID_Select, DISPATCH_METHOD, [this](const DispArgs& a, VARIANT*) {
                  LONG i = 0;
                  a.GetI4(0, i);
                  return i >= 0 && i < static_cast<LONG>(tasks_.size()) ? S_OK : S_FALSE;
                }});
    table_.Add({"Search", DISPID_Search, DISPATCH_METHOD, [](const DispArgs&, VARIANT*) { return S_OK; }});
    table_.Add({"Reload", DISPID_Reload, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) {
                  Announce(kGuideUpdated);
                  return S_OK;
                }});
    table_.Add({"GetProcessID", DISPID_GetProcessID, DISPATCH_METHOD, [](const DispArgs& a, VARIANT*) {
                  return a.SetOut(0, CComVariant(static_cast<ULONG>(::getpid())));
                }});
  }
  ~CFakeQuillon() override {
    events_->UnadviseAll();
    events_->Detach();
    events_->Release();
  }
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != IID_ITaskScheduler) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    if (iid != DIID_ITaskSchedulerEvents) return CONNECT_E_NOCONNECTION;
    *p = events_;
    events_->AddRef();
    return S_OK;
  }

 private:
  void Announce(UINT code) {
    CComVariant v(static_cast<ULONG>(code));
    events_->FireDispatch(DISPID_Update, {&v});
  }
  pel::CConnectionPoint* events_;
  std::vector<Task> tasks_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  pel::RegisterInterfaceInfo(&TaskSchedulerInfo());
  pel::RegisterInterfaceInfo(&TaskSchedulerEventsInfo());
  if (FAILED(pel::InitializeLocalServers())) return 2;
  if (pel::ParseServerSwitch(pel::CommandLineOf(argc, argv), {pel::ServerSwitch::Embedding}) !=
      pel::ServerSwitch::Embedding)
    return 1;
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CFakeQuillon>());
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_TaskScheduler, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
    return 4;
  factory->Release();
  const int rc = app.exec();
  CoRevokeClassObject(cookie);
  return rc;
}
