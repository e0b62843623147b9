// One cross-process COM call round trip over the session bus, against the same call in
// process. Run under a session bus, for example:
//   dbus-run-session -- build/bench/bench_com_call
// The program is its own local server ("bench_com_call serve -Embedding").
#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr IID IID_IBenchAdder = pel::MakeGuid("{5D0F61A2-3B4C-4D5E-8F70-81A2B3C4D5E6}");
constexpr CLSID CLSID_BenchAdder = pel::MakeGuid("{5D0F61A2-3B4C-4D5E-8F70-81A2B3C4D5E7}");

const pel::InterfaceInfo& AdderInfo() {
  static const pel::InterfaceInfo info{
      "IBenchAdder",
      IID_IBenchAdder,
      {{"Add", 1, DISPATCH_METHOD, {{VT_I4}, {VT_I4}, {VT_I4, pel::ParamDir::RetVal}}}}};
  return info;
}

class CAdder final : public pel::CDispatchObject<CAdder, IDispatch> {
 public:
  CAdder() {
    table_.Add({"Add", 1, DISPATCH_METHOD, [](const pel::DispArgs& a, VARIANT* r) {
                  LONG x = 0, y = 0;
                  a.GetI4(0, x);
                  a.GetI4(1, y);
                  r->vt = VT_I4;
                  r->lVal = x + y;
                  return S_OK;
                }});
  }
  HRESULT QueryExtra(REFIID iid, void** object) {
    if (iid != IID_IBenchAdder) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
};

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void Register() {
  pel::RegisterInterfaceInfo(&AdderInfo());
  pel::ClassRegistration reg;
  reg.clsid = CLSID_BenchAdder;
  reg.progId = "PelComBench.Adder.1";
  reg.localServer = "\"" + SelfPath() + "\" serve";
  pel::RegisterClass(reg);
}

void Call(benchmark::State& state, IDispatch* d) {
  CComVariant a(LONG(1)), b(LONG(2));
  for (auto _ : state) {
    CComVariant r;
    HRESULT hr = pel::InvokeDispatch(d, 1, DISPATCH_METHOD, {&a, &b}, &r);
    if (FAILED(hr) || r.lVal != 3) {
      state.SkipWithError("call failed");
      return;
    }
  }
}

void BM_InProcessInvoke(benchmark::State& state) {
  CComPtr<IDispatch> d;
  d.Attach(new CAdder());
  Call(state, d);
}
BENCHMARK(BM_InProcessInvoke);

void BM_CrossProcessRoundTrip(benchmark::State& state) {
  CComPtr<IDispatch> d;
  HRESULT hr = d.CoCreateInstance(CLSID_BenchAdder, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "cannot start the local server: %08X", static_cast<unsigned>(hr));
    state.SkipWithError(text);
    return;
  }
  Call(state, d);
}
BENCHMARK(BM_CrossProcessRoundTrip)->UseRealTime();

// The floor: one plain call to the bus daemon itself, as QtDBus makes it.
void BM_BusDaemonRoundTrip(benchmark::State& state) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
  for (auto _ : state) {
    const QDBusMessage reply = bus.call(m);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      state.SkipWithError("bus call failed");
      return;
    }
  }
}
BENCHMARK(BM_BusDaemonRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Register();
  if (FAILED(pel::InitializeLocalServers())) {
    std::fprintf(stderr, "no session bus: run under dbus-run-session\n");
    return 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
    auto* factory = new pel::CClassFactory(pel::CreatorOf<CAdder>());
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_BenchAdder, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    if (FAILED(hr)) return 2;
    return app.exec();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
