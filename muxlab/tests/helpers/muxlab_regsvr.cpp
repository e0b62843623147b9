// Registers or unregisters an in-process module from a process of its own:
//   muxlab_regsvr register|unregister MODULE
// After registering it creates the splitter by its class identifier and prints its class
// identifier and pin count.
// Exit status 0 on success, 1 on a failed call (the HRESULT goes to standard error),
// 2 on a bad command line.
#include "muxlab/muxlab_guids.h"
#include "platform/com/class_table.h"
#include "platform/dshow/streaming_interfaces.h"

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
    CComPtr<IBaseFilter> splitter;
    hr = splitter.CoCreateInstance(muxlab::CLSID_MpegSplitterFilter, nullptr, CLSCTX_INPROC_SERVER);
    CLSID clsid{};
    CComPtr<IEnumPins> pins;
    if (SUCCEEDED(hr)) hr = splitter->GetClassID(&clsid);
    if (SUCCEEDED(hr)) hr = splitter->EnumPins(&pins);
    if (FAILED(hr)) {
      std::fprintf(stderr, "splitter failed: 0x%08X\n", static_cast<unsigned>(hr));
      return 1;
    }
    int count = 0;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &pin, &got) == S_OK) {
      ++count;
      pin->Release();
    }
    std::printf("%s pins:%d\n", pel::GuidToString(clsid).c_str(), count);
  }
  return 0;
}
