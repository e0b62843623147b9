// A local server for the tests: "com_test_server multi|single|bare|twin|locked|fail -Embedding"
// serves the calculator class for multiple use, for single use, under a class known by
// its CLSID only, under a second class whose ProgID shares the calculator's first part,
// for multiple use with a lock of its own that it never gives back (as an open window
// holds a program), or ends at once.
#include "../calc_objects.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"
#include "platform/win/program_path.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

int gLive = 0;
// What the event that the last object to go sent to its sinks answered.
HRESULT gLastFarewell = S_OK;

class CCalc final : public pel::CDispatchObject<CCalc, IDispatch, IConnectionPointContainer> {
 public:
  CCalc() : events_(new pel::CConnectionPoint(this, calc::IID_ICalcEvents)) {
    ++gLive;
    using pel::DispArgs;
    table_ = {
        {"Add", calc::kAdd, DISPATCH_METHOD,
         [this](const DispArgs& a, VARIANT* r) {
           LONG x = 0, y = 0;
           if (FAILED(a.GetI4(0, x)) || FAILED(a.GetI4(1, y))) return DISP_E_TYPEMISMATCH;
           total_ += x + y;
           r->vt = VT_I4;
           r->lVal = x + y;
           return S_OK;
         }},
        {"Total", calc::kTotal, DISPATCH_PROPERTYGET,
         [this](const DispArgs&, VARIANT* r) {
           r->vt = VT_I4;
           r->lVal = total_;
           return S_OK;
         }},
        {"Pid", calc::kPid, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) { return a.SetOut(0, CComVariant(static_cast<ULONG>(::getpid()))); }},
        {"Echo", calc::kEcho, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT* r) {
           CComVariant v;
           HRESULT hr = a.Get(0, VT_BSTR, v);
           if (FAILED(hr)) return hr;
           if (v.bstrVal && std::string(pel::BstrView(v.bstrVal)) == "fail") return E_ACCESSDENIED;
           return v.Detach(r);
         }},
        {"FireEvent", calc::kFireEvent, DISPATCH_METHOD,
         [this](const DispArgs& a, VARIANT*) {
           CComVariant n;
           HRESULT hr = a.Get(0, VT_I4, n);
           if (FAILED(hr)) return hr;
           VARIANT_BOOL released = VARIANT_FALSE;
           VARIANT ref = pel::MakeByRef(VT_BOOL, &released);
           hr = events_->FireDispatch(1, {&n, &ref});
           if (FAILED(hr)) return hr;
           a.SetOut(1, CComVariant(released == VARIANT_TRUE));
           return a.SetOut(2, CComVariant(total_));
         }},
        {"LiveObjects", calc::kLiveObjects, DISPATCH_METHOD,
         [](const DispArgs&, VARIANT* r) {
           r->vt = VT_I4;
           r->lVal = gLive;
           return S_OK;
         }},
        {"Name", calc::kName, DISPATCH_PROPERTYGET,
         [this](const DispArgs&, VARIANT* r) {
           r->vt = VT_BSTR;
           r->bstrVal = pel::SysAllocString(name_);
           return S_OK;
         }},
        {"Name", calc::kName, DISPATCH_PROPERTYPUT,
         [this](const DispArgs& a, VARIANT*) { return a.GetBstr(0, name_); }},
        {"EchoVariant", calc::kEchoVariant, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT* r) { return VariantCopyInd(r, a.Raw(0)); }},
        {"Sum", calc::kSum, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT* r) {
           VARIANT* v = a.Raw(0);
           if (!v || v->vt != (VT_ARRAY | VT_I4)) return DISP_E_TYPEMISMATCH;
           LONG sum = 0;
           for (ULONG i = 0; i < v->parray->rgsabound[0].cElements; ++i) sum += static_cast<LONG*>(v->parray->pvData)[i];
           r->vt = VT_I4;
           r->lVal = sum;
           return S_OK;
         }},
        {"CallerUid", calc::kCallerUid, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) {
           DWORD uid = 0;
           HRESULT hr = pel::CoGetCallerUserId(&uid);
           if (FAILED(hr)) return hr;
           return a.SetOut(0, CComVariant(static_cast<ULONG>(uid)));
         }},
        {"LastFarewell", calc::kLastFarewell, DISPATCH_METHOD,
         [](const DispArgs&, VARIANT* r) {
           r->vt = VT_I4;
           r->lVal = gLastFarewell;
           return S_OK;
         }},
        {"ByteCount", calc::kByteCount, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT* r) {
           VARIANT* v = a.Raw(0);
           if (!v || v->vt != (VT_ARRAY | VT_UI1)) return DISP_E_TYPEMISMATCH;
           r->vt = VT_I4;
           r->lVal = static_cast<LONG>(v->parray->rgsabound[0].cElements);
           return S_OK;
         }},
        {"Sleep", calc::kSleep, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) {
           LONG ms = 0;
           HRESULT hr = a.GetI4(0, ms);
           if (SUCCEEDED(hr)) ::usleep(static_cast<useconds_t>(ms) * 1000);
           return hr;
         }},
        {"SuspendFor", calc::kSuspendFor, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) {
           LONG ms = 0;
           HRESULT hr = a.GetI4(0, ms);
           if (SUCCEEDED(hr)) hr = CoSuspendClassObjects();
           if (SUCCEEDED(hr)) QTimer::singleShot(ms, [] { CoResumeClassObjects(); });
           return hr;
         }},
        {"CallerPid", calc::kCallerPid, DISPATCH_METHOD,
         [](const DispArgs& a, VARIANT*) {
           DWORD pid = 0;
           HRESULT hr = pel::CoGetCallerProcessId(&pid);
           if (FAILED(hr)) return hr;
           return a.SetOut(0, CComVariant(static_cast<ULONG>(pid)));
         }},
    };
  }
  ~CCalc() override {
    // Tell the sinks goodbye, as a server releasing a gone client's resources does. The
    // object counts as live until its goodbye is answered: calls served while it waits
    // must not see it gone with its goodbye still unknown.
    if (events_->Count()) {
      CComVariant n(LONG(-1));
      VARIANT_BOOL released = VARIANT_FALSE;
      VARIANT ref = pel::MakeByRef(VT_BOOL, &released);
      gLastFarewell = events_->FireDispatch(1, {&n, &ref});
    }
    --gLive;
    events_->UnadviseAll();
    events_->Detach();
    events_->Release();
  }
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != calc::IID_ICalc) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    if (iid != calc::IID_ICalcEvents) return CONNECT_E_NOCONNECTION;
    *p = events_;
    events_->AddRef();
    return S_OK;
  }

 private:
  pel::CConnectionPoint* events_;
  LONG total_ = 0;
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fail") return 3;
  calc::RegisterAll((pel::ProgramFolder() / "com_test_server").string());
  if (FAILED(pel::InitializeLocalServers())) return 2;
  const pel::ServerSwitch sw = pel::ParseServerSwitch(
      pel::CommandLineOf(argc, argv), {pel::ServerSwitch::UnregServer, pel::ServerSwitch::RegServer,
                                       pel::ServerSwitch::Automation, pel::ServerSwitch::Embedding});
  if (sw != pel::ServerSwitch::Embedding) return 1;
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CCalc>());
  DWORD cookie = 0;
  const bool single = mode == "single";
  const CLSID clsid = single           ? calc::CLSID_SoloCalc
                      : mode == "bare" ? calc::CLSID_BareCalc
                      : mode == "twin" ? calc::CLSID_TwinCalc
                                       : calc::CLSID_Calc;
  HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER,
                                     (single ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE) | REGCLS_SUSPENDED, &cookie);
  factory->Release();
  if (FAILED(hr)) return 4;
  if (FAILED(CoResumeClassObjects())) return 5;  // another server of the class may hold the name
  if (mode == "locked") pel::ObjectCountIncrement();
  const int rc = app.exec();
  CoRevokeClassObject(cookie);
  return rc;
}
