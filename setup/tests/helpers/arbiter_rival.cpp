// Another program of the suite that wants tuners: "arbiter_rival <PelArbiter program>"
// creates an arbiter object, prints "ready" and takes "alloc <index> <priority>" lines
// from stdin, answering "hr <hex>" for each; it ends when its input closes. It gives a
// tuner up when asked.
#include "coordination/PelArbiter/pel_arbiter_ids.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

using namespace pel::arbiter;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
  return buf;
}

class CSink final : public pel::CComObjectBase<CSink, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    pel::DispArgs args(p);
    LONG index = 0;
    if (id != DISPID_OnReleaseRequest || FAILED(args.GetI4(0, index))) return DISP_E_MEMBERNOTFOUND;
    if (index == -1) return S_OK;
    if (server) server->ReleaseDevice(static_cast<ULONG>(index));
    return args.SetOut(1, CComVariant(true));
  }
  IPelArbiter* server = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 64;
  RegisterPelArbiterClass(std::string("\"") + argv[1] + "\"");
  if (FAILED(pel::InitializeLocalServers())) return 2;
  CComPtr<IPelArbiter> arbiter;
  HRESULT hr = CoCreateInstance(CLSID_PelArbiter, nullptr, CLSCTX_LOCAL_SERVER, IID_IPelArbiter,
                                reinterpret_cast<void**>(&arbiter));
  if (FAILED(hr)) {
    Print("failed " + Hex(hr));
    return 1;
  }
  CComPtr<CSink> sink;
  sink.Attach(new CSink());
  sink->server = arbiter;
  DWORD cookie = 0;
  pel::AtlAdvise(arbiter, sink->GetUnknown(), DIID__IPelArbiterEvents, &cookie);
  Print("ready");
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::istringstream in(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::string op;
      ULONG a = 0, b = 0;
      in >> op >> a >> b;
      Print(op == "alloc" ? "hr " + Hex(arbiter->AllocateDevice(a, b)) : "unknown " + op);
    }
  });
  const int rc = app.exec();
  pel::AtlUnadvise(arbiter, DIID__IPelArbiterEvents, cookie);
  sink->server = nullptr;
  return rc;
}
