#include "tvengine/card_helper.h"

#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(tvgraph);

namespace pelsetup2 {

namespace {

// A driver that throws out of AVER_Free counts as a failed call, not as the end of the program.
bool CallFree(int (*free)()) {
  if (!free) return true;
  try {
    free();
    return true;
  } catch (...) {
    PEL_TRACE(tvgraph, "the card driver failed in AVER_Free");
    return false;
  }
}

}  // namespace

std::filesystem::path HelperDllPath(const std::string& deviceTablePath, const std::string& value) {
  return pel::hw::HelperLibraryPath(value, std::filesystem::path(deviceTablePath).parent_path());
}

HRESULT CCardDriverTable::Load(const std::filesystem::path& path) {
  Unload();
  HRESULT hr = lib_.Load(path);
  if (FAILED(hr)) return hr;
  free_ = lib_.Function<int()>("AVER_Free");
  auto init = lib_.Function<int()>("AVER_HWInit");
  calls_.setFrequency =
      lib_.Function<int(IUnknown*, IUnknown*, unsigned long, int*)>("AVER_SetFrequency");
  calls_.setFMFrequency = lib_.Function<int(IUnknown*, unsigned long, int*)>("AVER_SetFMFrequency");
  getRemoteData_ = lib_.Find("AVER_GetRemoteData");
  setAudioMode_ = lib_.Find("AVER_SetAudioMode");
  getAudioMode_ = lib_.Find("AVER_GetAudioMode");
  // The driver may hold state of an earlier user: free it before initialising.
  if (!CallFree(free_) || (init && init() != 0)) {
    PEL_TRACE(tvgraph, "card driver %s did not initialise", path.string().c_str());
    free_ = nullptr;
    calls_ = {};
    lib_.Free();
    return E_FAIL;
  }
  return S_OK;
}

void CCardDriverTable::Unload() {
  if (!lib_.Loaded()) return;
  CallFree(free_);
  free_ = nullptr;
  calls_ = {};
  getRemoteData_ = setAudioMode_ = getAudioMode_ = nullptr;
  lib_.Free();
}

HRESULT CCardHelper::Load(const std::filesystem::path& path, bool with1700) {
  Unload();
  const HRESULT hr = lib_.Load(path);
  if (FAILED(hr)) return hr;
  free = lib_.Function<int()>("AVER_Free");
  if (with1700) {
    hwInit = lib_.Function<int(IUnknown* const*)>("AVER_HWInit");
    setVideoResolution = lib_.Function<int(int, int)>("AVER_SetVideoResolution");
    setVideoBitRate = lib_.Function<int(int)>("AVER_SetVideoBitRate");
    setStreamType = lib_.Function<int(int)>("AVER_SetStreamType");
  }
  return S_OK;
}

void CCardHelper::Free() {
  CallFree(free);
  initialised = false;
}

void CCardHelper::Unload() {
  hwInit = nullptr;
  free = nullptr;
  setVideoResolution = nullptr;
  setVideoBitRate = nullptr;
  setStreamType = nullptr;
  initialised = false;
  lib_.Free();
}

}  // namespace pelsetup2
