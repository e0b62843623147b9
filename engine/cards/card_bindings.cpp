#include "engine/cards/card_bindings.h"

#include "foundation/log/log.h"
#include "platform/win/paths.h"
#include "platform/win/threads.h"
#include "platform/win/trace.h"

#include <exception>

PEL_TRACE_CHANNEL(cards);

namespace {

constexpr DWORD kTrace = 0x20000000;
constexpr DWORD kFailure = 0x80000000;

// Runs a release or initialisation call of the library; an exception it raises counts as
// the answer `onThrow`.
template <typename F>
int Guarded(F call, int onThrow) {
  try {
    return call();
  } catch (...) {
    PEL_TRACE(cards, "the helper library raised an exception");
    return onThrow;
  }
}

// The 1500TV/miniHW and M111 wrappers: 4 without a card, 1 without the function.
template <typename Fn, typename... Args>
int CardCall(Fn* fn, IUnknown* card, Args... args) {
  if (!card) return kAverNoCard;
  if (!fn) return kAverNoFunction;
  return fn(card, args...);
}

// The 1500TV/miniHW wrappers also log the call and its answer.
template <typename Fn, typename... Args>
int LoggedCardCall(const char* name, Fn* fn, IUnknown* card, Args... args) {
  Utlo::Log::LogPrintf(kTrace, 10000780, "%s", name);
  const int r = CardCall(fn, card, args...);
  Utlo::Log::LogPrintf(kTrace, 10000781, "return %d", r);
  return r;
}

template <typename Fn, typename... Args>
int DirectCall(Fn* fn, Args... args) {
  return fn ? fn(args...) : kAverNoFunction;
}

}  // namespace

bool CAverLibrary::Open(const std::string& fileName) {
  const HRESULT hr = library_.Load(pel::FolderPath(pel::Folder::Install), fileName);
  if (FAILED(hr))
    PEL_TRACE(cards, "helper library \"%s\" not loaded (%#x)", fileName.c_str(),
              static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

// ---- 1000TV ----------------------------------------------------------------------------

bool CAverBinding1000TV::Load(const std::string& fileName) {
  if (IsLoaded()) return Ready();
  if (!Open(fileName)) return false;
  Bind(HWInit, "AVER_HWInit");
  Bind(Free, "AVER_Free");
  Bind(SetMPEGParamFn, "AVER_SetMPEGParam");
  Bind(SetYCSeparationFn, "AVER_SetYCSeparation");
  Bind(SetGhostReducerFn, "AVER_SetGhostReducer");
  initResult_ = HWInit ? HWInit() : -1;
  if (initResult_ != 0) Utlo::Log::LogPrintf(kFailure, 10000782, "AVER_HWInit %d", initResult_);
  return Ready();
}

void CAverBinding1000TV::Unload() {
  if (Free) Guarded([&] { return Free(); }, 0);
  HWInit = nullptr, Free = nullptr, SetMPEGParamFn = nullptr, SetYCSeparationFn = nullptr, SetGhostReducerFn = nullptr;
  initResult_ = -1;
  Close();
}

int CAverBinding1000TV::SetMPEGParam(const MpegEncoderParams& params) {
  const int r = Ready() && SetMPEGParamFn ? SetMPEGParamFn(params) : kAverNotCalled;
  if (r != 0) Utlo::Log::LogPrintf(kFailure, 10000783, "%d", r);
  return r;
}

int CAverBinding1000TV::SetYCSeparation(int mode) {
  return Ready() && SetYCSeparationFn ? SetYCSeparationFn(mode) : kAverNotCalled;
}

int CAverBinding1000TV::SetGhostReducer(int on) {
  return Ready() && SetGhostReducerFn ? SetGhostReducerFn(on) : kAverNotCalled;
}

bool SetMpegParams1000TV(CAverBinding1000TV& binding, const MpegEncoderParams& params) {
  return binding.SetMPEGParam(params) == 0;
}

// ---- 1500TV and miniHW -----------------------------------------------------------------

bool CAverBinding1500TV::Load(const std::string& fileName, int attempts, DWORD intervalMs) {
  if (IsLoaded()) return true;
  if (!Open(fileName)) return false;
  Bind(HWInit, "AVER_HWInit");
  Bind(SetCardBusBridgeReg, "AVER_SetCardBusBridgeReg");
  Bind(ReSetCardBusBridgeReg, "AVER_ReSetCardBusBridgeReg");
  Bind(SetMPEGParamFn, "AVER_SetMPEGParam");
  Bind(IsFWCompleteFn, "AVER_IsFWComplete");
  Bind(SetVolumeFn, "AVER_SetVolume");
  Bind(SetAudioCaptureBitPerSampleFn, "AVER_SetAudioCaptureBitPerSample");
  Bind(SetAudioCaptureSampleRateFn, "AVER_SetAudioCaptureSampleRate");
  Bind(SetGhostReducerFn, "AVER_SetGhostReducer");
  Bind(GetGhostReducerFn, "AVER_GetGhostReducer");
  Bind(Set3DYCFn, "AVER_Set3DYC");
  Bind(Get3DYCFn, "AVER_Get3DYC");
  if (SetCardBusBridgeReg) SetCardBusBridgeReg();
  if (!HWInit) {
    Utlo::Log::LogPrintf(kFailure, 10000784, "AVER_HWInit missing");
    return false;
  }
  for (int i = 0; i < attempts; ++i) {
    if (i) ::Sleep(intervalMs);
    const int r = HWInit();
    if (r == 0 || r == 6) return true;
  }
  Utlo::Log::LogPrintf(kFailure, 10000785, "AVER_HWInit failed");
  return false;
}

void CAverBinding1500TV::Release() {
  if (!IsLoaded()) return;
  if (ReSetCardBusBridgeReg) ReSetCardBusBridgeReg();
  HWInit = nullptr, SetCardBusBridgeReg = nullptr, ReSetCardBusBridgeReg = nullptr, SetMPEGParamFn = nullptr;
  IsFWCompleteFn = nullptr, SetVolumeFn = nullptr, SetAudioCaptureBitPerSampleFn = nullptr;
  SetAudioCaptureSampleRateFn = nullptr, SetGhostReducerFn = nullptr, GetGhostReducerFn = nullptr;
  Set3DYCFn = nullptr, Get3DYCFn = nullptr;
  Close();
}

int CAverBinding1500TV::SetMPEGParam(IUnknown* card, const MpegEncoderParams& params) {
  return LoggedCardCall("AVER_SetMPEGParam", SetMPEGParamFn, card, params);
}
int CAverBinding1500TV::IsFWComplete(IUnknown* card, int* complete) {
  return LoggedCardCall("AVER_IsFWComplete", IsFWCompleteFn, card, complete);
}
int CAverBinding1500TV::SetVolume(IUnknown* card, int volume) {
  return LoggedCardCall("AVER_SetVolume", SetVolumeFn, card, volume);
}
int CAverBinding1500TV::SetAudioCaptureBitPerSample(IUnknown* card, int bits) {
  return LoggedCardCall("AVER_SetAudioCaptureBitPerSample", SetAudioCaptureBitPerSampleFn, card, bits);
}
int CAverBinding1500TV::SetAudioCaptureSampleRate(IUnknown* card, int rate) {
  return LoggedCardCall("AVER_SetAudioCaptureSampleRate", SetAudioCaptureSampleRateFn, card, rate);
}
int CAverBinding1500TV::SetGhostReducer(IUnknown* card, int on) {
  return LoggedCardCall("AVER_SetGhostReducer", SetGhostReducerFn, card, on);
}
int CAverBinding1500TV::GetGhostReducer(IUnknown* card, int* on) {
  return LoggedCardCall("AVER_GetGhostReducer", GetGhostReducerFn, card, on);
}
int CAverBinding1500TV::Set3DYC(IUnknown* card, int mode) { return LoggedCardCall("AVER_Set3DYC", Set3DYCFn, card, mode); }
int CAverBinding1500TV::Get3DYC(IUnknown* card, int* mode) { return LoggedCardCall("AVER_Get3DYC", Get3DYCFn, card, mode); }

bool SetMpegParams1500TV(CAverBinding1500TV& binding, IUnknown* card, const MpegEncoderParams& params) {
  int complete = 0;
  const int fw = binding.IsFWComplete(card, &complete);
  if (fw == 0 && complete == 0) return false;  // the encoder's firmware is still loading
  const int r = binding.SetMPEGParam(card, params);
  if (r != 0) Utlo::Log::LogPrintf(kFailure, 10000786, "%d", r);
  return r == 0;
}

// ---- 1700TV ----------------------------------------------------------------------------

bool CAverBinding1700TV::Load(const std::string& fileName, IBaseFilter* const* captureField) {
  if (!IsLoaded()) {
    if (!Open(fileName)) {
      Utlo::Log::LogPrintf(kFailure, 10000787, "helper library %s not loaded", fileName.c_str());
      return false;
    }
    Bind(HWInit, "AVER_HWInit");
    Bind(Free, "AVER_Free");
    Bind(SetStreamTypeFn, "AVER_SetStreamType");
    Bind(SetVideoResolutionFn, "AVER_SetVideoResolution");
    Bind(SetVideoBitRateFn, "AVER_SetVideoBitRate");
    Bind(SetAudioModeFn, "AVER_SetAudioMode");
    Bind(SetYCSeparationFn, "AVER_SetYCSeparation");
    Bind(SetGhostReducerFn, "AVER_SetGhostReducer");
  }
  if (Free) Guarded([&] { return Free(); }, 0);
  const int r = HWInit ? Guarded([&] { return HWInit(captureField); }, -1) : -1;
  if (r != 0) Utlo::Log::LogPrintf(kFailure, 10000788, "AVER_HWInit %d", r);
  return r == 0;
}

void CAverBinding1700TV::Unload() {
  if (Free) Guarded([&] { return Free(); }, 0);
  HWInit = nullptr, Free = nullptr, SetStreamTypeFn = nullptr, SetVideoResolutionFn = nullptr;
  SetVideoBitRateFn = nullptr, SetAudioModeFn = nullptr, SetYCSeparationFn = nullptr, SetGhostReducerFn = nullptr;
  Close();
}

int CAverBinding1700TV::SetStreamType(int type) { return DirectCall(SetStreamTypeFn, type); }
int CAverBinding1700TV::SetVideoResolution(int width, int height) {
  return DirectCall(SetVideoResolutionFn, width, height);
}
int CAverBinding1700TV::SetVideoBitRate(int kbps) {
  return DirectCall(SetVideoBitRateFn, kbps < 0 ? 0 : kbps > 0xFFFF ? 0xFFFF : kbps);
}
int CAverBinding1700TV::SetAudioMode(int mode) { return DirectCall(SetAudioModeFn, mode); }
int CAverBinding1700TV::SetYCSeparation(int mode) { return DirectCall(SetYCSeparationFn, mode); }
int CAverBinding1700TV::SetGhostReducer(int on) { return DirectCall(SetGhostReducerFn, on); }

// ---- mini ------------------------------------------------------------------------------

bool CAverBindingMini::Load(const std::string& fileName) {
  if (IsLoaded()) return true;
  if (!Open(fileName)) return false;
  Bind(HWInit, "AVER_HWInit");
  Bind(Free, "AVER_Free");
  Bind(SetCardBusBridgeReg, "AVER_SetCardBusBridgeReg");
  Bind(ReSetCardBusBridgeReg, "AVER_ReSetCardBusBridgeReg");
  Bind(SetAudioModeFn, "AVER_SetAudioMode");
  Bind(GetRemoteDataFn, "AVER_GetRemoteData");
  if (SetCardBusBridgeReg) Guarded([&] { return SetCardBusBridgeReg(); }, 0);
  return HWInit && Guarded([&] { return HWInit(); }, -1) == 0;
}

void CAverBindingMini::Unload() {
  if (!IsLoaded()) return;
  if (ReSetCardBusBridgeReg) Guarded([&] { return ReSetCardBusBridgeReg(); }, 0);
  if (Free) Guarded([&] { return Free(); }, 0);
  HWInit = nullptr, Free = nullptr, SetCardBusBridgeReg = nullptr, ReSetCardBusBridgeReg = nullptr;
  SetAudioModeFn = nullptr, GetRemoteDataFn = nullptr;
  Close();
}

int CAverBindingMini::SetAudioMode(IUnknown* card, int mode) { return CardCall(SetAudioModeFn, card, mode); }
int CAverBindingMini::GetRemoteData(unsigned char* key) { return GetRemoteDataFn ? GetRemoteDataFn(key) : -1; }

// ---- M111 ------------------------------------------------------------------------------

bool CAverBindingM111::Load(const std::string& fileName) {
  if (IsLoaded()) return true;
  if (!Open(fileName)) return false;
  Bind(HWInit, "AVER_HWInit");
  Bind(HWFree, "AVER_HWFree");
  Bind(GetMPEGParamFn, "AVER_GetMPEGParam");
  Bind(SetMPEGParamFn, "AVER_SetMPEGParam");
  Bind(SetYCSeparationFn, "AVER_SetYCSeparation");
  Bind(GetYCSeparationFn, "AVER_GetYCSeparation");
  Bind(GetGhostReducerFn, "AVER_GetGhostReducer");
  Bind(SetAudioSyncWithMPEGVideoFn, "AVER_SetAudioSyncWithMPEGVideo");
  static const int kBoard = 4;
  const int r = HWInit ? Guarded([&] { return HWInit(&kBoard); }, -1) : -1;
  if (r != 0) Utlo::Log::LogPrintf(kFailure, 10000789, "AVER_HWInit %d", r);
  return r == 0;
}

void CAverBindingM111::Unload() {
  if (!IsLoaded()) return;
  if (HWFree) Guarded([&] { return HWFree(); }, 0);
  HWInit = nullptr, HWFree = nullptr, GetMPEGParamFn = nullptr, SetMPEGParamFn = nullptr;
  SetYCSeparationFn = nullptr, GetYCSeparationFn = nullptr, GetGhostReducerFn = nullptr;
  SetAudioSyncWithMPEGVideoFn = nullptr;
  Close();
}

int CAverBindingM111::GetMPEGParam(IUnknown* card, MpegEncoderParams* params) {
  return CardCall(GetMPEGParamFn, card, params);
}
int CAverBindingM111::SetMPEGParam(IUnknown* card, const MpegEncoderParams& params) {
  return CardCall(SetMPEGParamFn, card, params);
}
int CAverBindingM111::SetYCSeparation(IUnknown* card, int mode) { return CardCall(SetYCSeparationFn, card, mode); }
int CAverBindingM111::GetYCSeparation(IUnknown* card, int* mode) { return CardCall(GetYCSeparationFn, card, mode); }
int CAverBindingM111::GetGhostReducer(IUnknown* card, int* on) { return CardCall(GetGhostReducerFn, card, on); }
int CAverBindingM111::SetAudioSyncWithMPEGVideo(IUnknown* card, int on) {
  return CardCall(SetAudioSyncWithMPEGVideoFn, card, on);
}

// ---- M775 ------------------------------------------------------------------------------

void* CAverBindingM775::Lookup(const char* name) {
  if (!name) return nullptr;
  if (const auto it = cache_.find(name); it != cache_.end()) return it->second;
  if (!IsLoaded() && !tried_) {
    tried_ = true;
    Open(fileName_);
  }
  void* fn = IsLoaded() ? Find(name) : nullptr;
  cache_[name] = fn;
  return fn;
}

bool CAverBindingM775::Init() {
  static const int kBoard = 9;
  auto* init = Function<int(const int*)>("AVER_HWInit");
  const int r = init ? Guarded([&] { return init(&kBoard); }, -1) : -1;
  if (r != 0) Utlo::Log::LogPrintf(kFailure, 10000790, "AVER_HWInit %d", r);
  return r == 0;
}

int CAverBindingM775::GetMPEGParam(IUnknown* card, MpegEncoderParams* params) {
  return CardCall(Function<int(IUnknown*, MpegEncoderParams*)>("AVER_GetMPEGParam"), card, params);
}

int CAverBindingM775::SetMPEGParam(IUnknown* card, const MpegEncoderParams& params) {
  return CardCall(Function<int(IUnknown*, MpegEncoderParams)>("AVER_SetMPEGParam"), card, params);
}

void CAverBindingM775::Unload() {
  if (!IsLoaded()) return;
  if (auto* free = Function<int()>("AVER_Free")) Guarded([&] { return free(); }, 0);
  cache_.clear();
  tried_ = false;
  Close();
}
