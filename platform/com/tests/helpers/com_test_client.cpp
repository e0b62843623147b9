// A client for the tests: creates one calculator object of the multiple-use server,
// says "ready <bus> <path>" and waits to be killed. With "sink" the object gets a sink
// that answers every event; with "hang" one that never answers (it blocks its thread).
#include "../calc_objects.h"
#include "platform/com/connection_point.h"
#include "platform/com/local_server.h"
#include "platform/win/program_path.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// A sink that answers every event with "released".
class CSink final : public pel::CComObjectBase<CSink, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    while (hang) ::pause();
    return pel::DispArgs(p).SetOut(1, CComVariant(true));
  }
  bool hang = false;
};
}  // namespace

// "com_test_client [sink|hang|quiet]": with "sink", the object also gets an event sink;
// "quiet" only says "ready" and waits.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  calc::RegisterAll((pel::ProgramFolder() / "com_test_server").string());
  if (FAILED(pel::InitializeLocalServers())) return 2;
  CComPtr<IDispatch> calcObject;
  HRESULT hr = calcObject.CoCreateInstance(calc::CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::printf("failed %08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  const bool hang = argc > 1 && std::strcmp(argv[1], "hang") == 0;
  if (argc > 1 && (std::strcmp(argv[1], "sink") == 0 || hang)) {
    auto* sink = new CSink();
    sink->hang = hang;
    DWORD cookie = 0;
    hr = pel::AtlAdvise(calcObject, sink->GetUnknown(), calc::IID_ICalcEvents, &cookie);
    sink->Release();
    if (FAILED(hr)) {
      std::printf("advise failed %08X\n", static_cast<unsigned>(hr));
      return 1;
    }
  }
  std::string bus, path;
  pel::GetProxyLocation(calcObject, &bus, &path);
  std::printf("ready %s %s\n", bus.c_str(), path.c_str());
  std::fflush(stdout);
  return app.exec();
}
