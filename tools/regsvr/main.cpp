// regsvr [-u] MODULE...: calls each module's DllRegisterServer (DllUnregisterServer with
// -u); exits 1 when any of them fails, naming it and its HRESULT.
#include "platform/com/class_table.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  bool unregister = false;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "-u") {
    unregister = true;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: regsvr [-u] MODULE...\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int code = 0;
  for (int i = first; i < argc; ++i) {
    const HRESULT hr = unregister ? pel::UnregisterModule(argv[i]) : pel::RegisterModule(argv[i]);
    if (FAILED(hr)) {
      std::fprintf(stderr, "regsvr: %s: 0x%08X\n", argv[i], static_cast<unsigned>(hr));
      code = 1;
    }
  }
  CoUninitialize();
  return code;
}
