// What the tests' clients of the tuner arbiter share, each a helper program of its own:
// their output lines, the command lines they read from stdin, and the rival program that
// gives a tuner up whenever it is asked. Header-only, for the helper programs link their
// folder's libraries (with the arbiter's client library) and not the testkit.
#pragma once

#include "interface/pel_arbiter_ids.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace pel::testkit {

// One line on stdout, flushed at once: the test waits for it.
inline void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// An HRESULT as eight upper-case hex digits, as the tests compare it.
inline std::string HexResult(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
  return buf;
}

// Runs the application's loop and hands each line of stdin (without its '\n') to run;
// the loop ends when stdin closes. The loop's exit code.
inline int RunStdinLines(QCoreApplication& app, const std::function<void(const std::string&)>& run) {
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      run(line);
    }
  });
  return app.exec();
}

// A test client's sink of the arbiter's events: a release request other than the
// liveness probe (index -1, answered S_OK at once) goes to Derived::OnRequest(index, args),
// whose answer the sink returns; anything else is DISP_E_MEMBERNOTFOUND.
template <typename Derived>
class CTestReleaseSink : public pel::CComObjectBase<Derived, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    pel::DispArgs args(p);
    LONG index = 0;
    if (id != pel::arbiter::DISPID_OnReleaseRequest || FAILED(args.GetI4(0, index)))
      return DISP_E_MEMBERNOTFOUND;
    if (index == -1) return S_OK;
    return static_cast<Derived*>(this)->OnRequest(index, args);
  }
};

// The rival's sink: a release request gives the tuner up on the server and answers yes.
class CGivingUpSink final : public CTestReleaseSink<CGivingUpSink> {
 public:
  HRESULT OnRequest(LONG index, const pel::DispArgs& args) {
    if (server) server->ReleaseDevice(static_cast<ULONG>(index));
    return args.SetOut(1, CComVariant(true));
  }
  IPelArbiter* server = nullptr;
};

// Another program of the suite that wants tuners, run as "<program> <PelArbiter program>":
// creates an arbiter object (starting the server when none runs), prints "ready" (or
// "failed <hex>" and ends with 1) and takes commands from stdin, one a line:
//   alloc <i> <p>   AllocateDevice   -> "hr <hex>"
//   avail <i> <p>   IsAvailable      -> "hr <hex> <0|1>"
//   release <i>     ReleaseDevice    -> "hr <hex>"
// It answers release requests by giving the tuner up (CGivingUpSink), and ends when its
// input closes.
inline int RunArbiterRival(int argc, char** argv) {
  using namespace pel::arbiter;
  QCoreApplication app(argc, argv);
  if (argc != 2) return 64;
  RegisterPelArbiterClass(std::string("\"") + argv[1] + "\"");
  if (FAILED(pel::InitializeLocalServers())) return 2;
  CComPtr<IPelArbiter> arbiter;
  HRESULT hr = CoCreateInstance(CLSID_PelArbiter, nullptr, CLSCTX_LOCAL_SERVER, IID_IPelArbiter,
                                reinterpret_cast<void**>(&arbiter));
  if (FAILED(hr)) {
    PrintLine("failed " + HexResult(hr));
    return 1;
  }
  CComPtr<CGivingUpSink> sink;
  sink.Attach(new CGivingUpSink());
  sink->server = arbiter;
  DWORD cookie = 0;
  pel::AtlAdvise(arbiter, sink->GetUnknown(), DIID__IPelArbiterEvents, &cookie);
  PrintLine("ready");
  const int rc = RunStdinLines(app, [&](const std::string& line) {
    std::istringstream in(line);
    std::string op;
    ULONG a = 0, b = 0;
    in >> op >> a >> b;
    if (op == "alloc") {
      PrintLine("hr " + HexResult(arbiter->AllocateDevice(a, b)));
    } else if (op == "release") {
      PrintLine("hr " + HexResult(arbiter->ReleaseDevice(a)));
    } else if (op == "avail") {
      VARIANT_BOOL available = VARIANT_FALSE;
      const HRESULT r = arbiter->IsAvailable(a, b, &available);
      PrintLine("hr " + HexResult(r) + (available == VARIANT_TRUE ? " 1" : " 0"));
    } else {
      PrintLine("unknown " + op);
    }
  });
  pel::AtlUnadvise(arbiter, DIID__IPelArbiterEvents, cookie);
  sink->server = nullptr;
  return rc;
}

}  // namespace pel::testkit
