// A client of the arbiter for the tests: "arbiter_client <server program>" creates one
// arbiter object through the typed IPelArbiter (starting the server when none runs),
// connects an event sink, prints "ready <bus name> <object path>" and then takes commands from stdin, one a line:
//   alloc <i> <p>    AllocateDevice          -> "hr <hex>"
//   release <i>      ReleaseDevice           -> "hr <hex>"
//   avail <i> <p>    IsAvailable             -> "hr <hex> <0|1>"
//   count            GetCount                -> "hr <hex> <n>"
//   name <i>         GetDeviceName           -> "hr <hex> <name>"
//   path <i>         GetDevicePath           -> "hr <hex> <path>"
//   nullcount        GetCount (null)         -> "hr <hex>"
//   update           Update                  -> "hr <hex>"
//   answer <mode>    how the sink answers a release request: "yes", "no",
//                    "release" (calls ReleaseDevice on the server first, then yes), or
//                    "hold" (releases as "release" does, then waits for a line "go" on
//                    stdin before it answers yes)
// Every release request is printed as "request <i>" when it arrives (probes are not).
#include "testkit/arbiter_peer.h"

#include <unistd.h>

#include <string>

namespace {

using namespace pel::arbiter;
using pel::testkit::HexResult;
using pel::testkit::PrintLine;

class CSink final : public pel::testkit::CTestReleaseSink<CSink> {
 public:
  // The liveness probe never comes here: any answer would do for it.
  HRESULT OnRequest(LONG index, const pel::DispArgs& args) {
    PrintLine("request " + std::to_string(index));
    if ((mode == "release" || mode == "hold") && server != nullptr) {
      PrintLine("inner " + HexResult(server->ReleaseDevice(static_cast<ULONG>(index))));
    }
    if (mode == "hold") {
      // The answer stays out until the test says so; the server serves others meanwhile.
      std::string line;
      char c = 0;
      while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line += c;
      if (line != "go") return E_FAIL;
    }
    if (mode == "no") return S_OK;  // leaves the answer VARIANT_FALSE
    return args.SetOut(1, CComVariant(true));
  }
  std::string mode = "yes";
  IPelArbiter* server = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 64;
  RegisterPelArbiterClass(std::string("\"") + argv[1] + "\"");
  if (FAILED(pel::InitializeLocalServers())) return 2;
  CComPtr<IDispatch> generic;
  HRESULT hr = generic.CoCreateInstance(CLSID_PelArbiter, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    PrintLine("failed " + HexResult(hr));
    return 1;
  }
  std::string bus, path;
  pel::GetProxyLocation(generic, &bus, &path);
  CComPtr<IPelArbiter> arbiter;  // the typed proxy; the sink connects through it too
  hr = generic->QueryInterface(IID_IPelArbiter, reinterpret_cast<void**>(&arbiter));
  if (FAILED(hr)) {
    PrintLine("typed " + HexResult(hr));
    return 1;
  }
  CComPtr<CSink> sink;
  sink.Attach(new CSink());
  sink->server = arbiter;
  DWORD cookie = 0;
  hr = pel::AtlAdvise(arbiter, sink->GetUnknown(), DIID__IPelArbiterEvents, &cookie);
  if (FAILED(hr)) {
    PrintLine("advise " + HexResult(hr));
    return 1;
  }
  PrintLine("ready " + bus + " " + path);

  const int rc = pel::testkit::RunStdinLines(app, [&](const std::string& line) {
    std::istringstream in(line);
    std::string op;
    ULONG a = 0, b = 0;
    in >> op;
    if (op == "answer") {
      in >> sink->mode;
      PrintLine("ok");
      return;
    }
    in >> a >> b;
    if (op == "alloc") {
      PrintLine("hr " + HexResult(arbiter->AllocateDevice(a, b)));
    } else if (op == "release") {
      PrintLine("hr " + HexResult(arbiter->ReleaseDevice(a)));
    } else if (op == "avail") {
      VARIANT_BOOL available = 2;
      const HRESULT r = arbiter->IsAvailable(a, b, &available);
      PrintLine("hr " + HexResult(r) + " " + (available == VARIANT_TRUE ? "1" : available == VARIANT_FALSE ? "0" : "?"));
    } else if (op == "count") {
      ULONG n = 0;
      const HRESULT r = arbiter->GetCount(&n);
      PrintLine("hr " + HexResult(r) + " " + std::to_string(n));
    } else if (op == "name" || op == "path") {
      BSTR text = nullptr;
      const HRESULT r = op == "name" ? arbiter->GetDeviceName(a, &text) : arbiter->GetDevicePath(a, &text);
      PrintLine("hr " + HexResult(r) + " " + std::string(pel::BstrView(text)));
      SysFreeString(text);
    } else if (op == "nullcount") {
      PrintLine("hr " + HexResult(arbiter->GetCount(nullptr)));
    } else if (op == "update") {
      PrintLine("hr " + HexResult(arbiter->Update()));
    } else {
      PrintLine("unknown " + op);
    }
  });
  pel::AtlUnadvise(arbiter, DIID__IPelArbiterEvents, cookie);
  sink->server = nullptr;
  return rc;
}
