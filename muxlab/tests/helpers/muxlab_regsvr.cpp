// Registers or unregisters an in-process module from a process of its own:
//   muxlab_regsvr register|unregister MODULE
// After registering it creates a Mpeg2PES by its class identifier and prints its text.
// Exit status 0 on success, 1 on a failed call (the HRESULT goes to standard error),
// 2 on a bad command line.
#include "muxlab/muxlab_guids.h"
#include "platform/com/class_table.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string verb = argv[1];
  const std::string module = argv[2];
  HRESULT hr = E_INVALIDARG;
  if (verb == "register") hr = pel::RegisterModule(module);
  else if (verb == "unregister") hr = pel::UnregisterModule(module);
  else return 2;
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s failed: 0x%08X\n", verb.c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  if (verb == "register") {
    CComPtr<IDispatch> pes;
    hr = pes.CoCreateInstance(muxlab::CLSID_Mpeg2PES, nullptr, CLSCTX_INPROC_SERVER);
    CComVariant text;
    if (SUCCEEDED(hr)) hr = pel::InvokeByName(pes, "ToString", DISPATCH_METHOD, {}, &text);
    if (FAILED(hr) || text.vt != VT_BSTR) {
      std::fprintf(stderr, "Mpeg2PES failed: 0x%08X\n", static_cast<unsigned>(hr));
      return 1;
    }
    std::fwrite(text.bstrVal, 1, pel::BstrView(text.bstrVal).size(), stdout);
  }
  return 0;
}
