// One cross-process COM call round trip to a local server, against the same call in
// process, a call to the bus daemon and a plain AF_UNIX round trip between the same two
// processes. Run under a session bus, for example:
//   dbus-run-session -- build/bench/bench_com_call
// The program is its own local server ("bench_com_call serve -Embedding"). After the
// benchmarks it times the COM call, a bus daemon call, a peer-to-peer QtDBus call and the
// plain socket round trip in turns (5 rounds of 2,000 each) and prints the medians and
// each one's ratio to the plain socket. The COM call travels on the private socket of the
// two processes; PELORIN_COM_CALLS_ON_BUS=1 in the environment times the same call over the
// bus instead.
#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"
#include "platform/com/local_server.h"
#include "platform/win/program_path.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusVirtualObject>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr IID IID_IBenchAdder = pel::MakeGuid("{5D0F61A2-3B4C-4D5E-8F70-81A2B3C4D5E6}");
constexpr CLSID CLSID_BenchAdder = pel::MakeGuid("{5D0F61A2-3B4C-4D5E-8F70-81A2B3C4D5E7}");

const pel::InterfaceInfo& AdderInfo() {
  static const pel::InterfaceInfo info{
      "IBenchAdder",
      IID_IBenchAdder,
      {{"Add", 1, DISPATCH_METHOD, {{VT_I4}, {VT_I4}, {VT_I4, pel::ParamDir::RetVal}}},
       {"ServeEcho", 2, DISPATCH_METHOD, {{VT_BSTR}}},
       {"ServePeer", 3, DISPATCH_METHOD, {{VT_BSTR, pel::ParamDir::RetVal}}}}};
  return info;
}

// Answers every call on a peer-to-peer connection at once (in the main thread, as QtDBus
// delivers to an object of that thread).
class CPeerAnswer final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection(connection).send(message.createReply(QVariant::fromValue<qint32>(3)));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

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
    // A private D-Bus server; its address is the answer.
    table_.Add({"ServePeer", 3, DISPATCH_METHOD, [](const pel::DispArgs&, VARIANT* r) {
                  static auto* answer = new CPeerAnswer();
                  static auto* server = [] {
                    auto* s = new QDBusServer(QStringLiteral("unix:tmpdir=/tmp"));
                    QObject::connect(s, &QDBusServer::newConnection, [](const QDBusConnection& c) {
                      QDBusConnection(c).registerVirtualObject(QStringLiteral("/"), answer, QDBusConnection::SubPath);
                    });
                    return s;
                  }();
                  r->vt = VT_BSTR;
                  r->bstrVal = pel::SysAllocString(server->address().toStdString());
                  return S_OK;
                }});
    // Connects to the abstract AF_UNIX address and echoes what comes, on a thread.
    table_.Add({"ServeEcho", 2, DISPATCH_METHOD, [](const pel::DispArgs& a, VARIANT*) {
                  std::string address;
                  HRESULT hr = a.GetBstr(0, address);
                  if (FAILED(hr)) return hr;
                  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  sockaddr_un sa{};
                  sa.sun_family = AF_UNIX;
                  std::memcpy(sa.sun_path + 1, address.data(), std::min(address.size(), sizeof sa.sun_path - 2));
                  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
                  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) return E_FAIL;
                  std::thread([fd] {
                    char buf[64];
                    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                      if (::write(fd, buf, static_cast<size_t>(n)) != n) break;
                    ::close(fd);
                  }).detach();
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

void Register() {
  pel::RegisterInterfaceInfo(&AdderInfo());
  pel::ClassRegistration reg;
  reg.clsid = CLSID_BenchAdder;
  reg.progId = "PelComBench.Adder.1";
  reg.localServer = "\"" + pel::ProgramPath().string() + "\" serve";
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

// A connected AF_UNIX socket whose other end echoes in the local server's process.
int EchoSocketTo(IDispatch* server) {
  const std::string address = "pel-com-bench-" + std::to_string(::getpid());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path + 1, address.data(), address.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(listener, 1) != 0) return -1;
  CComVariant a(address.c_str());
  HRESULT hr = pel::InvokeDispatch(server, 2, DISPATCH_METHOD, {&a}, nullptr);
  const int fd = SUCCEEDED(hr) ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(listener);
  return fd;
}

bool SocketRoundTrip(int fd) {
  char buf[16] = "ping";
  if (::write(fd, buf, sizeof buf) != sizeof buf) return false;
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The plain floor between the same two processes.
void BM_PlainSocketRoundTrip(benchmark::State& state) {
  CComPtr<IDispatch> d;
  if (FAILED(d.CoCreateInstance(CLSID_BenchAdder, nullptr, CLSCTX_LOCAL_SERVER))) {
    state.SkipWithError("cannot start the local server");
    return;
  }
  const int fd = EchoSocketTo(d);
  if (fd < 0) {
    state.SkipWithError("no echo socket");
    return;
  }
  for (auto _ : state)
    if (!SocketRoundTrip(fd)) {
      state.SkipWithError("socket round trip failed");
      break;
    }
  ::close(fd);
}
BENCHMARK(BM_PlainSocketRoundTrip)->UseRealTime();

// A QtDBus call over a peer-to-peer connection to the same process, without the bus
// daemon: what calls cost on such a connection.
void BM_PeerToPeerRoundTrip(benchmark::State& state) {
  CComPtr<IDispatch> d;
  CComVariant address;
  if (FAILED(d.CoCreateInstance(CLSID_BenchAdder, nullptr, CLSCTX_LOCAL_SERVER)) ||
      FAILED(pel::InvokeDispatch(d, 3, DISPATCH_METHOD, {}, &address))) {
    state.SkipWithError("cannot start the local server's peer server");
    return;
  }
  QDBusConnection peer = QDBusConnection::connectToPeer(QString::fromStdString(std::string(pel::BstrView(address.bstrVal))),
                                                        QStringLiteral("bench-peer"));
  const QDBusMessage m = QDBusMessage::createMethodCall(QString(), QStringLiteral("/"), QStringLiteral("jp.velmora.Bench"),
                                                        QStringLiteral("Ping"));
  for (auto _ : state) {
    const QDBusMessage reply = peer.call(m);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      state.SkipWithError("peer call failed");
      break;
    }
  }
  QDBusConnection::disconnectFromPeer(QStringLiteral("bench-peer"));
}
BENCHMARK(BM_PeerToPeerRoundTrip)->UseRealTime();

// The round trips in turns, in one run: medians of 5 rounds of 2,000 each, and each one's
// ratio to the plain socket's.
int CompareWithPlainSocket() {
  CComPtr<IDispatch> d;
  CComVariant address;
  if (FAILED(d.CoCreateInstance(CLSID_BenchAdder, nullptr, CLSCTX_LOCAL_SERVER)) ||
      FAILED(pel::InvokeDispatch(d, 3, DISPATCH_METHOD, {}, &address)))
    return 1;
  const int fd = EchoSocketTo(d);
  if (fd < 0) return 1;
  QDBusConnection peer = QDBusConnection::connectToPeer(QString::fromStdString(std::string(pel::BstrView(address.bstrVal))),
                                                        QStringLiteral("bench-compare"));
  const QDBusMessage ping = QDBusMessage::createMethodCall(QString(), QStringLiteral("/"), QStringLiteral("jp.velmora.Bench"),
                                                           QStringLiteral("Ping"));
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QDBusMessage getId = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
  CComVariant a(LONG(1)), b(LONG(2));
  const std::vector<std::pair<const char*, std::function<bool()>>> kinds = {
      {"COM call to the local server", [&] {
         CComVariant r;
         return SUCCEEDED(pel::InvokeDispatch(d, 1, DISPATCH_METHOD, {&a, &b}, &r));
       }},
      {"QtDBus call to the bus daemon", [&] { return bus.call(getId).type() == QDBusMessage::ReplyMessage; }},
      {"QtDBus call, peer to peer", [&] { return peer.call(ping).type() == QDBusMessage::ReplyMessage; }},
      {"plain AF_UNIX round trip", [&] { return SocketRoundTrip(fd); }},
  };
  constexpr int kRounds = 5, kCalls = 2000;
  std::vector<std::vector<double>> times(kinds.size());
  for (int round = 0; round < kRounds; ++round)
    for (size_t k = 0; k < kinds.size(); ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kCalls; ++i)
        if (!kinds[k].second()) return 1;
      times[k].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                         kCalls);
    }
  ::close(fd);
  std::vector<double> medians;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[kRounds / 2]);
  }
  std::printf("Round trips between the same two processes (medians of %d rounds of %d):\n", kRounds, kCalls);
  for (size_t k = 0; k < kinds.size(); ++k)
    std::printf("  %-32s %8.1f us  %6.2f x plain socket\n", kinds[k].first, medians[k], medians[k] / medians.back());
  return 0;
}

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
  return CompareWithPlainSocket();
}
