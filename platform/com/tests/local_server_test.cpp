// Local servers with real processes on the test's private session bus: activation of
// multiple- and single-use classes, events that call back, peer death both ways, the
// caller's identity, the marshalled types, and gdbus driving an object by hand.
#include "local_server_fixture.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace comtest;

TEST_F(LocalServer, MultiUseServerIsStartedOnDemandAndReachedTwice) {
  // SetUp waited until the name was free, so the server reached below must have been started by
  // the activation itself.
  ASSERT_FALSE(Owned(kCalcBus));
  CComPtr<IDispatch> a, b;
  ASSERT_EQ(a.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_TRUE(Owned(kCalcBus));
  // CLSCTX_ALL includes local servers, so this activation reaches the process that already owns
  // the bus name.
  ASSERT_EQ(b.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_ALL), S_OK);
  const ULONG pid = PidOf(a);
  EXPECT_NE(pid, 0u);
  EXPECT_NE(pid, static_cast<ULONG>(::getpid()));
  EXPECT_EQ(PidOf(b), pid);  // one process, two objects of their own
  EXPECT_EQ(Add(a, 2, 3), 5);
  // The two objects get different sums on purpose: the total read through a is 5, where a total
  // shared by the process would be 15.
  EXPECT_EQ(Add(b, 10, 0), 10);
  CComVariant total;
  ASSERT_EQ(Call(a, calc::kTotal, {}, &total, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(total.lVal, 5);
  CComVariant live;
  // The count covers the whole server process: asked through b, it includes the object behind a.
  ASSERT_EQ(Call(b, calc::kLiveObjects, {}, &live), S_OK);
  EXPECT_EQ(live.lVal, 2);
  // Names are looked up locally without regard to case.
  LPCSTR names[] = {"ADD"};
  DISPID id = 0;
  ASSERT_EQ(a->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, calc::kAdd);
  // The server ends when its last object is released.
  a.Release();
  b.Release();
  // Release cleared both pointers, so no reference is left to keep the server up; pid was copied
  // into the lambda because the objects can no longer be asked for it.
  EXPECT_TRUE(Until([pid] { return Ended(pid); }));
  EXPECT_FALSE(Owned(kCalcBus));
}

TEST_F(LocalServer, SingleUseClassGivesEveryObjectAProcessOfItsOwn) {
  CComPtr<IDispatch> a, b;
  ASSERT_EQ(a.CoCreateInstance(calc::CLSID_SoloCalc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ASSERT_EQ(b.CoCreateInstance(calc::CLSID_SoloCalc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pa = PidOf(a), pb = PidOf(b);
  // PidOf leaves 0 when its call fails, so both values are checked before their difference means
  // anything.
  EXPECT_NE(pa, 0u);
  EXPECT_NE(pb, 0u);
  EXPECT_NE(pa, pb);
  // Each gave up its name after its one object.
  EXPECT_FALSE(Owned(NameOf(calc::CLSID_SoloCalc) + QStringLiteral(".p%1").arg(pa)));
  // The name asked for is the class's bus name with ".p" and the process id added, so a server
  // with pid 4321 would end in ".p4321".
  EXPECT_FALSE(Owned(NameOf(calc::CLSID_SoloCalc) + QStringLiteral(".p%1").arg(pb)));
  a.Release();
  b.Release();
  EXPECT_TRUE(Until([&] { return Ended(pa) && Ended(pb); }));
}

// A sink that calls back into the server before it answers.
class CPingSink final : public pel::CComObjectBase<CPingSink, IDispatch> {
 public:
  // Names and type information are refused: the sink is reached by DISPID alone, through Invoke.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  // Handles event 1 with two arguments: a number to record and a by-reference flag that carries
  // the sink's answer back. Any other id, or a first argument that does not convert to a LONG,
  // gets DISP_E_MEMBERNOTFOUND and is not recorded.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    pel::DispArgs args(p);
    LONG n = 0;
    if (id != 1 || FAILED(args.GetI4(0, n))) return DISP_E_MEMBERNOTFOUND;
    seen.push_back(n);
    // This runs nested inside the test's own kFireEvent call, which is still waiting for its
    // reply. Both processes must therefore serve incoming calls while they wait, or neither would
    // get its answer.
    if (server) callbackSum = Add(server, n, 100);  // re-enters the server while it waits for us
    return args.SetOut(1, CComVariant(release));
  }
  std::vector<LONG> seen;
  // Borrowed, not counted: the test's own pointer keeps the proxy alive. A counted one would make
  // a circle, as the server holds this sink. When it is null the sink only records and answers.
  IDispatch* server = nullptr;
  LONG callbackSum = 0;
  bool release = true;
};

TEST_F(LocalServer, EventSinkCallsBackIntoTheServerBeforeAnswering) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CComPtr<CPingSink> sink;
  // Attach takes the pointer over without an AddRef, so the sink's reference count is not raised
  // here.
  sink.Attach(new CPingSink());
  sink->server = c;
  DWORD cookie = 0;
  ASSERT_EQ(pel::AtlAdvise(c, sink->GetUnknown(), calc::IID_ICalcEvents, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(pel::ExportedObjectCount(), 1u);  // the sink, held by the server

  struct Case {
    LONG n;
    bool release;
  } cases[] = {{5, true}, {7, false}};
  // The server adds up every Add, so the total grows over the rounds: 5 + 100 gives 105, then 7 +
  // 100 makes it 212.
  LONG expectedTotal = 0;
  for (const Case& k : cases) {
    sink->release = k.release;
    CComVariant n(k.n);
    // Neither start value is a possible answer: 2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE
    // (0), and the total is never negative here. A reference that was not written back fails the
    // checks below.
    VARIANT_BOOL released = 2;
    LONG total = -1;
    VARIANT r1 = pel::MakeByRef(VT_BOOL, &released), r2 = pel::MakeByRef(VT_I4, &total);
    ASSERT_EQ(Call(c, calc::kFireEvent, {&n, &r1, &r2}), S_OK);
    expectedTotal += k.n + 100;
    EXPECT_EQ(released, k.release ? VARIANT_TRUE : VARIANT_FALSE);  // the by-reference answer came back
    EXPECT_EQ(total, expectedTotal);  // the callback ran before the event returned
    EXPECT_EQ(sink->callbackSum, k.n + 100);
  }
  EXPECT_EQ(sink->seen, (std::vector<LONG>{5, 7}));

  ASSERT_EQ(pel::AtlUnadvise(c, calc::IID_ICalcEvents, cookie), S_OK);
  // A cookie is good for one Unadvise; the second finds no connection under it.
  EXPECT_EQ(pel::AtlUnadvise(c, calc::IID_ICalcEvents, cookie), CONNECT_E_NOCONNECTION);
  // The object has no connection point for this interface, so the refusal has the same code as an
  // unknown cookie.
  EXPECT_EQ(pel::AtlAdvise(c, sink->GetUnknown(), IID_NULL, &cookie), CONNECT_E_NOCONNECTION);
  CComVariant n(LONG(1));
  // Preset to the opposite of the expected answer, so that VARIANT_FALSE can only have been
  // written by the call.
  VARIANT_BOOL released = VARIANT_TRUE;
  LONG total = 0;
  VARIANT r1 = pel::MakeByRef(VT_BOOL, &released), r2 = pel::MakeByRef(VT_I4, &total);
  ASSERT_EQ(Call(c, calc::kFireEvent, {&n, &r1, &r2}), S_OK);
  EXPECT_EQ(released, VARIANT_FALSE);  // nobody connected
  EXPECT_EQ(sink->seen.size(), 2u);
  // The server released its proxy of the sink, and so the sink's path.
  EXPECT_TRUE(Until([] { return pel::ExportedObjectCount() == 0; }));
  // The pointer is uncounted, so it is cleared while c still holds the proxy.
  sink->server = nullptr;
}

TEST_F(LocalServer, ServerReleasesTheObjectsOfAKilledClient) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  QProcess client;
  client.start(QString::fromStdString(kHelpers + "/com_test_client"), {"sink"});
  ASSERT_TRUE(client.waitForStarted());
  // Also stops when the client exits, so a client that fails to start its work is reported by the
  // next line and not after the full time limit. The bus is served meanwhile.
  ASSERT_TRUE(Until([&] { return client.canReadLine() || client.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(client.readLine().startsWith("ready "));
  // Asks the server through the test's own object, so the count never falls below 1 while c is
  // held.
  auto live = [&] {
    CComVariant v;
    EXPECT_EQ(Call(c, calc::kLiveObjects, {}, &v), S_OK);
    return v.lVal;
  };
  // One object belongs to this test and one to the client process.
  EXPECT_EQ(live(), 2);
  client.kill();  // SIGKILL: the client cannot release anything itself
  client.waitForFinished();
  // The server learns of the death through the bus some time after the kill, so the count is asked
  // again until it has dropped from 2 to 1.
  EXPECT_TRUE(Until([&] { return live() == 1; }));
  // The released object's goodbye event to the gone client's sink failed at once.
  CComVariant farewell;
  // The server keeps the result of the last goodbye event, which is how the test can see a failure
  // that happened between the server and the dead client.
  ASSERT_EQ(Call(c, calc::kLastFarewell, {}, &farewell), S_OK);
  EXPECT_EQ(farewell.lVal, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
}

TEST_F(LocalServer, AServerAClientStartedHoldsNoneOfTheClientsStreams) {
  // The client's output goes into a pipe; the server it starts stays on after it (this
  // test holds an object of it), and yet the pipe ends with the client.
  int fds[2];
  // With O_CLOEXEC neither end of the pipe passes to the client by itself; the client gets only
  // the copies that the file actions make as its descriptors 1 and 2, since dup2 leaves that flag
  // off the copy.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_adddup2(&io, fds[1], 1);
  posix_spawn_file_actions_adddup2(&io, fds[1], 2);
  const std::string program = kHelpers + "/com_test_client";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("quiet"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &io, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&io);
  ::close(fds[1]);
  std::string out;
  // A time-out or a failed poll counts as "not ended yet" and returns true; only a read that
  // yields nothing returns false. What was read is added to out.
  auto readSome = [&](int ms) {  // false at the end of the pipe
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    return n > 0;
  };
  // Waits up to 300 rounds of 100 ms, about 30 seconds, and stops early at a full line or at the
  // end of the pipe.
  for (int i = 0; i < 300 && out.find('\n') == std::string::npos && readSome(100);) ++i;
  ASSERT_TRUE(out.starts_with("ready ")) << out;
  CComPtr<IDispatch> c;
  // Taken before the client is ended: this object keeps the shared server running once the
  // client's own is gone.
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ::kill(pid, SIGTERM);
  int status = 0;
  // The client is this process's own child, so it is reaped here.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  bool ended = false;
  // A pipe reports its end only when every write end is closed. This process closed its own and
  // the client is gone, so a server that had inherited one would keep the loop going for all 50
  // rounds, about 5 seconds.
  for (int i = 0; i < 50 && !ended; ++i) ended = !readSome(100);
  ::close(fds[0]);
  EXPECT_TRUE(ended) << "the server still holds the client's output";
  // Shows that the pipe did not end merely because the server had ended too.
  EXPECT_EQ(Add(c, 2, 3), 5);  // and it is still there
}

TEST_F(LocalServer, CallToAKilledServerAnswersServerUnavailable) {
  CComPtr<IDispatch> c;
  // The single-use class has a process of its own, so the kill below hits no server that another
  // object shares.
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_SoloCalc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  const ULONG pid = PidOf(c);
  ASSERT_NE(pid, 0u);
  CComPtr<CPingSink> sink;
  sink.Attach(new CPingSink());
  DWORD cookie = 0;
  ASSERT_EQ(pel::AtlAdvise(c, sink->GetUnknown(), calc::IID_ICalcEvents, &cookie), S_OK);
  EXPECT_EQ(pel::ExportedObjectCount(), 1u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(Until([pid] { return Ended(pid); }));
  // The sink that the dead server held is given up here too.
  EXPECT_TRUE(Until([] { return pel::ExportedObjectCount() == 0; }));
  // The answer tells of the lost server, not of an unknown cookie: CONNECT_E_NOCONNECTION would
  // need a live server to look it up.
  EXPECT_EQ(pel::AtlUnadvise(c, calc::IID_ICalcEvents, cookie), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  CComVariant x(LONG(1)), y(LONG(2)), r;
  const HRESULT hr = Call(c, calc::kAdd, {&x, &y}, &r);
  // The same code spelled out: 0x80070000 marks a Win32 error and the low word 0x06BA is 1722. The
  // cast is needed because HRESULT is signed.
  EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x800706BAu);
  EXPECT_EQ(HRESULT_CODE(hr), 1722u);
  ULONG out = 0;
  VARIANT ref = pel::MakeByRef(VT_UI4, &out);
  EXPECT_EQ(Call(c, calc::kPid, {&ref}), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
}

TEST_F(LocalServer, ActivationFailuresAreServerExecFailures) {
  CComPtr<IDispatch> c;
  // A server that ends without taking its name.
  EXPECT_EQ(c.CoCreateInstance(calc::CLSID_Broken, nullptr, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);
  pel::ClassRegistration missing;
  missing.clsid = pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F09}");
  missing.progId = "PelComMissing.Calc.1";
  missing.localServer = "/nonexistent/server";
  // Registering does not look for the program, so a wrong path shows only at activation.
  ASSERT_EQ(pel::RegisterClass(missing), S_OK);
  EXPECT_EQ(c.CoCreateInstance(missing.clsid, nullptr, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);
  // Nothing is registered under this id, so the lookup fails before any process could be started,
  // and with a code of its own.
  EXPECT_EQ(c.CoCreateInstance(pel::MakeGuid("{0B7C43D1-5E2F-4A60-9D11-3C5E7A9B2F0A}"), nullptr, CLSCTX_LOCAL_SERVER),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(pel::BusNameForProgId("PelArbiter.PelArbiter.1"), "jp.velmora.PelArbiter");
  // An element of a well-known bus name may not begin with a digit, nor contain a space as in the
  // next case; such a ProgID gives an empty name.
  EXPECT_EQ(pel::BusNameForProgId("1x.y"), "");
  EXPECT_EQ(pel::BusNameForProgId("a b.c"), "");
}

TEST_F(LocalServer, ValuesTravelWithTheirTypesAndTheCallerIsKnown) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ULONG caller = 0;
  VARIANT ref = pel::MakeByRef(VT_UI4, &caller);
  ASSERT_EQ(Call(c, calc::kCallerPid, {&ref}), S_OK);
  EXPECT_EQ(caller, static_cast<ULONG>(::getpid()));
  // Starts at a value that is no ordinary user id, because 0 is a valid answer when the tests run
  // as root.
  ULONG uid = 0xFFFFFFFFu;
  VARIANT uref = pel::MakeByRef(VT_UI4, &uid);
  ASSERT_EQ(Call(c, calc::kCallerUid, {&uref}), S_OK);
  EXPECT_EQ(uid, static_cast<ULONG>(::getuid()));

  // Japanese text and a dash given as UTF-8 bytes show that characters outside ASCII survive the
  // way there and back.
  CComVariant text("地上デジタル\xE2\x80\x94 ok"), echoed;
  ASSERT_EQ(Call(c, calc::kEcho, {&text}, &echoed), S_OK);
  ASSERT_EQ(echoed.vt, VT_BSTR);
  EXPECT_EQ(pel::BstrView(echoed.bstrVal), pel::BstrView(text.bstrVal));
  CComVariant fail("fail");
  EXPECT_EQ(Call(c, calc::kEcho, {&fail}, &echoed), E_ACCESSDENIED);  // failures come back as HRESULTs

  // Arguments are converted to the declared type before they travel.
  CComVariant s7("7"), d2(2.0), sum;
  // The string "7" becomes 7 and the double 2.0 becomes 2, so the sum is 9.
  ASSERT_EQ(Call(c, calc::kAdd, {&s7, &d2}, &sum), S_OK);
  EXPECT_EQ(sum.lVal, 9);
  CComVariant bad("seven");
  EXPECT_EQ(Call(c, calc::kAdd, {&bad, &d2}, &sum), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Call(c, calc::kAdd, {&d2}, &sum), DISP_E_BADPARAMCOUNT);

  CComVariant name("録画予約");
  ASSERT_EQ(Call(c, calc::kName, {&name}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  CComVariant got;
  ASSERT_EQ(Call(c, calc::kName, {}, &got, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(pel::BstrView(got.bstrVal), "録画予約");

  // 1 << 40 does not fit in 32 bits, so a value narrowed on the way would come back changed.
  CComVariant empty, nul, i8(LONGLONG(1) << 40), b(true);
  nul.vt = VT_NULL;
  for (CComVariant* v : {&empty, &nul, &i8, &b, &text}) {
    CComVariant back;
    ASSERT_EQ(Call(c, calc::kEchoVariant, {v}, &back), S_OK);
    EXPECT_EQ(back.vt, v->vt);
    CComVariant a1, a2;
    // Empty and null have no value beyond their type, and a null does not convert to a string. The
    // others are compared as text, so one comparison serves every type.
    if (v->vt != VT_EMPTY && v->vt != VT_NULL) {
      ASSERT_EQ(VariantChangeType(&a1, v, 0, VT_BSTR), S_OK);
      ASSERT_EQ(VariantChangeType(&a2, &back, 0, VT_BSTR), S_OK);
      EXPECT_EQ(pel::BstrView(a1.bstrVal), pel::BstrView(a2.bstrVal));
    }
  }

  CComVariant arr;
  // The type and the array are set by hand; from then on the variant owns the array and destroys
  // it with itself.
  arr.vt = VT_ARRAY | VT_I4;
  arr.parray = SafeArrayCreateVector(VT_I4, 0, 4);
  // Fills in 10, 20, 30 and 40, which add up to 100.
  for (LONG i = 0; i < 4; ++i) static_cast<LONG*>(arr.parray->pvData)[i] = (i + 1) * 10;
  CComVariant total;
  ASSERT_EQ(Call(c, calc::kSum, {&arr}, &total), S_OK);
  EXPECT_EQ(total.lVal, 100);
}

// A typed view of the remote calculator, as a Part's client code would call it.
struct ICalcTyped : IDispatch {
  // The view goes by the calculator's own interface id, the one its proxy factory is registered
  // for below.
  static constexpr IID kIid = calc::IID_ICalc;
  using Base = IDispatch;
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT GetPid(ULONG* pid) = 0;
};

// Wraps the generic proxy: the IDispatch methods pass straight through, while the typed ones pack
// their arguments into variants and call by DISPID. It holds no state of the calculator itself.
class CCalcTypedProxy final : public pel::CComObjectBase<CCalcTypedProxy, ICalcTyped> {
 public:
  explicit CCalcTypedProxy(IDispatch* generic) : generic_(generic) {}
  HRESULT GetTypeInfoCount(UINT* n) override { return generic_->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return generic_->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPCSTR* n, UINT c, LCID l, DISPID* d) override {
    return generic_->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    return generic_->Invoke(id, r, l, f, p, v, e, a);
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    CComVariant x(a), y(b), r;
    HRESULT hr = pel::InvokeDispatch(generic_, calc::kAdd, DISPATCH_METHOD, {&x, &y}, &r);
    // On failure the caller's sum stays as it was.
    if (SUCCEEDED(hr)) *sum = r.lVal;
    return hr;
  }
  HRESULT GetPid(ULONG* pid) override {
    if (!pid) return E_POINTER;
    // The variant points at the caller's own variable, so the answer is written there without a
    // copy step here.
    VARIANT ref = pel::MakeByRef(VT_UI4, pid);
    return pel::InvokeDispatch(generic_, calc::kPid, DISPATCH_METHOD, {&ref}, nullptr);
  }

 private:
  // A counted reference, so the generic proxy lives at least as long as this typed one.
  CComPtr<IDispatch> generic_;
};

TEST_F(LocalServer, TypedProxiesStandInForInterfacesTheRemoteObjectHas) {
  // Must come before the activation below, which asks for ICalc and gets its typed object from
  // this factory.
  pel::RegisterProxyFactory(calc::IID_ICalc, [](IDispatch* generic, void** object) {
    *object = static_cast<ICalcTyped*>(new CCalcTypedProxy(generic));
    return S_OK;
  });
  CComPtr<ICalcTyped> typed;
  ASSERT_EQ(typed.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  LONG sum = 0;
  ASSERT_EQ(typed->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  ULONG pid = 0;
  ASSERT_EQ(typed->GetPid(&pid), S_OK);
  EXPECT_NE(pid, 0u);
  // An interface the remote object lacks is refused there, even with a proxy factory.
  pel::RegisterProxyFactory(calc::IID_ICalcEvents, [](IDispatch*, void** object) {
    *object = nullptr;
    // The code differs from the expected E_NOINTERFACE, so the check below would show it if this
    // factory decided the answer.
    return E_UNEXPECTED;
  });
  CComPtr<IUnknown> none;
  EXPECT_EQ(typed->QueryInterface(calc::IID_ICalcEvents, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  CComPtr<IConnectionPointContainer> cpc;
  // Connection points are not offered through QueryInterface on the proxy, although AtlAdvise
  // connects sinks to such an object.
  EXPECT_EQ(typed->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), E_NOINTERFACE);
}

// Runs gdbus to its end and returns its trimmed output, errors included because the channels are
// merged. If gdbus cannot be started, a marker text comes back and rc is left untouched.
std::string RunGdbus(const QStringList& args, int* rc = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("gdbus"), args);
  if (!p.waitForStarted()) return "<gdbus missing>";
  // Serve our own bus traffic while gdbus runs (it may call objects of this process).
  Until([&] { return p.state() == QProcess::NotRunning; });
  if (rc) *rc = p.exitCode();
  return p.readAll().trimmed().toStdString();
}

TEST_F(LocalServer, GdbusDrivesAnObjectByHand) {
  CComPtr<IDispatch> c;
  ASSERT_EQ(c.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  std::string bus, path;
  ASSERT_EQ(pel::GetProxyLocation(c, &bus, &path), S_OK);
  auto call = [&](const QString& objectPath, const QString& method, const QStringList& args) {
    return RunGdbus(QStringList{"call", "--session", "--dest", kCalcBus, "--object-path", objectPath, "--method", method} +
               args);
  };
  const QString p = QString::fromStdString(path);
  // gdbus prints the reply as a tuple: the HRESULT first, then the out values. Here 0 is S_OK and
  // 42 is the sum.
  EXPECT_EQ(call(p, "jp.velmora.ICalc.Add", {"20", "22"}), "(0, 42)");
  EXPECT_EQ(call(p, "jp.velmora.ICalc.Total", {}), "(0, 42)");
  EXPECT_EQ(call(p, "jp.velmora.ICalc.put_Name", {"'tuner'"}), "(0,)");
  // The number is 0x80070005 read as a signed value. A failed call is still an ordinary reply, so
  // its out string is present but empty.
  EXPECT_EQ(call(p, "jp.velmora.ICalc.Echo", {"'fail'"}), "(-2147024891, '')");  // E_ACCESSDENIED
  CComVariant name;
  ASSERT_EQ(Call(c, calc::kName, {}, &name, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(pel::BstrView(name.bstrVal), "tuner");  // the same object the test holds
  // The factory makes an object for gdbus itself (released when gdbus leaves the bus).
  const std::string created = call("/", "jp.velmora.IClassFactory.CreateInstance", {"''"});
  // The search from position 0 is a test of the beginning only, since the rest of the path differs
  // from object to object.
  EXPECT_EQ(created.rfind("(0, objectpath '/obj/", 0), 0u) << created;
  EXPECT_NE(created.find("'ICalc')"), std::string::npos) << created;
  const std::string unknown =
      call("/", "jp.velmora.IClassFactory.CreateInstance", {"'{00000000-0000-0000-0000-000000000001}'"});
  // The number is 0x80040111 as a signed value. The path is "/" because an object path on D-Bus
  // cannot be empty.
  EXPECT_EQ(unknown, "(-2147221231, objectpath '/', '')");  // CLASS_E_CLASSNOTAVAILABLE
  // Introspection lists the object's interfaces; a wrong argument is refused by the bus.
  const std::string xml = RunGdbus({"introspect", "--session", "--dest", kCalcBus, "--object-path", p});
  EXPECT_NE(xml.find("interface jp.velmora.ICalc"), std::string::npos) << xml;
  // A LONG travels as the D-Bus type i, a 32-bit signed integer.
  EXPECT_NE(xml.find("Add(in  i a0,"), std::string::npos) << xml;
  int rc = 0;
  // This gdbus process has its own bus connection and holds no reference to the object, so its
  // Release must not use up the one held by c.
  RunGdbus({"call", "--session", "--dest", kCalcBus, "--object-path", p, "--method", "jp.velmora.IUnknown.Release"}, &rc);
  EXPECT_EQ(Add(c, 1, 1), 2);  // only the holder of a reference can give it back
}

}  // namespace
