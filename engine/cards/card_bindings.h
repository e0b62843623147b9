// The card maker's helper library, one binding per card family. A device object embeds
// the binding of its family and loads the library named by its device-table "HelperDll"
// entry, only from the install folder and only by absolute path; each function is taken
// by its exported name and checked before every call: a function the library lacks makes
// its step count as skipped or failed, never a call through null.
//
//   family            binding               card handle      initialisation
//   1000TV            CAverBinding1000TV    none (the library finds its card)  AVER_HWInit()
//   1500TV, miniHW    CAverBinding1500TV    the capture filter   AVER_HWInit() until 0 or 6
//   1700TV            CAverBinding1700TV    the capture-filter field's address  AVER_HWInit(&field)
//   mini              CAverBindingMini      the capture filter   AVER_HWInit()
//   M111              CAverBindingM111      the (encoder) filter AVER_HWInit(&4)
//   M775              CAverBindingM775      the capture filter   AVER_HWInit(&9), names looked up once
//
// The wrappers of the 1500TV/miniHW and M111 families answer 4 for a null card handle, 1
// for a missing function and otherwise the function's own result (0 is success).
#pragma once

#include "platform/com/unknown.h"
#include "platform/hw/helper_library.h"
#include "platform/win/types.h"

#include <cstdint>
#include <map>
#include <string>

struct IBaseFilter;

// The thirteen 32-bit values of the encoder's MPEG parameters (AVER_SetMPEGParam), passed
// by value. What each position holds depends on the card's driver.
struct MpegEncoderParams {
  std::int32_t value[13];
};
static_assert(sizeof(MpegEncoderParams) == 52);

// What the wrappers answer besides the function's own result.
inline constexpr int kAverNoCard = 4;
inline constexpr int kAverNoFunction = 1;
// What SetMpegParams logs when the call could not be made.
inline constexpr int kAverNotCalled = -3;

// A device that takes the encoder's parameters from a recording format (the 1000TV and
// 1500TV/miniHW device classes): true when the card accepted them.
class IMpegParamDevice {
 public:
  virtual ~IMpegParamDevice() = default;
  virtual bool SetMpegParams(const MpegEncoderParams& params) = 0;
};

// The loaded library shared by every family: the module and the lookup by name.
class CAverLibrary {
 public:
  bool IsLoaded() const { return library_.Loaded(); }

 protected:
  // The install folder's file of that name; false when it is not a plain file name or
  // cannot be loaded (traced).
  bool Open(const std::string& fileName);
  void Close() { library_.Free(); }
  template <typename F>
  void Bind(F*& pointer, const char* name) {
    pointer = library_.Function<F>(name);
  }
  void* Find(const char* name) const { return library_.Find(name); }

 private:
  pel::hw::CHelperLibrary library_;
};

// ---- 1000TV ----------------------------------------------------------------------------

class CAverBinding1000TV : public CAverLibrary {
 public:
  ~CAverBinding1000TV() { Unload(); }
  // Loads the library (when not loaded yet), takes the names and initialises the card at
  // once; the result of AVER_HWInit is kept (-1 when the library lacks it). True when the
  // library is loaded and initialised.
  bool Load(const std::string& fileName);
  void Unload();
  int InitResult() const { return initResult_; }
  bool Ready() const { return IsLoaded() && initResult_ == 0; }

  // The encoder parameters, by value: the library's answer, or kAverNotCalled when the
  // library is not ready or lacks the function. Logged as "%d" when not 0.
  int SetMPEGParam(const MpegEncoderParams& params);
  // The picture settings (issued only while ready): the library's answer, or kAverNotCalled.
  int SetYCSeparation(int mode);
  int SetGhostReducer(int on);

  int (*HWInit)() = nullptr;
  int (*Free)() = nullptr;
  int (*SetMPEGParamFn)(MpegEncoderParams) = nullptr;
  int (*SetYCSeparationFn)(int) = nullptr;
  int (*SetGhostReducerFn)(int) = nullptr;

 private:
  int initResult_ = -1;
};

// CDevice1000TV::SetMpegParams: true when the ready library took the parameters.
bool SetMpegParams1000TV(CAverBinding1000TV& binding, const MpegEncoderParams& params);

// ---- 1500TV and miniHW -----------------------------------------------------------------

class CAverBinding1500TV : public CAverLibrary {
 public:
  // AVER_ReSetCardBusBridgeReg and the library's release, as the device's destructor does.
  ~CAverBinding1500TV() { Release(); }
  // Loads, takes the names, AVER_SetCardBusBridgeReg when present, then AVER_HWInit up to
  // `attempts` times `intervalMs` apart until it answers 0 or 6. True when loaded and
  // initialised; already loaded: true at once.
  bool Load(const std::string& fileName, int attempts = 100, DWORD intervalMs = 100);
  void Release();

  int SetMPEGParam(IUnknown* card, const MpegEncoderParams& params);
  int IsFWComplete(IUnknown* card, int* complete);
  int SetVolume(IUnknown* card, int volume);
  int SetAudioCaptureBitPerSample(IUnknown* card, int bits);
  int SetAudioCaptureSampleRate(IUnknown* card, int rate);
  int SetGhostReducer(IUnknown* card, int on);
  int GetGhostReducer(IUnknown* card, int* on);
  int Set3DYC(IUnknown* card, int mode);
  int Get3DYC(IUnknown* card, int* mode);

  int (*HWInit)() = nullptr;
  int (*SetCardBusBridgeReg)() = nullptr;
  int (*ReSetCardBusBridgeReg)() = nullptr;
  int (*SetMPEGParamFn)(IUnknown*, MpegEncoderParams) = nullptr;
  int (*IsFWCompleteFn)(IUnknown*, int*) = nullptr;
  int (*SetVolumeFn)(IUnknown*, int) = nullptr;
  int (*SetAudioCaptureBitPerSampleFn)(IUnknown*, int) = nullptr;
  int (*SetAudioCaptureSampleRateFn)(IUnknown*, int) = nullptr;
  int (*SetGhostReducerFn)(IUnknown*, int) = nullptr;
  int (*GetGhostReducerFn)(IUnknown*, int*) = nullptr;
  int (*Set3DYCFn)(IUnknown*, int) = nullptr;
  int (*Get3DYCFn)(IUnknown*, int*) = nullptr;
};

// CDevice1500TV::SetMpegParams: false when the firmware reports it is not loaded yet;
// otherwise true when AVER_SetMPEGParam on the card answers 0.
bool SetMpegParams1500TV(CAverBinding1500TV& binding, IUnknown* card, const MpegEncoderParams& params);

// ---- 1700TV ----------------------------------------------------------------------------

class CAverBinding1700TV : public CAverLibrary {
 public:
  ~CAverBinding1700TV() { Unload(); }
  // Loads (a loaded binding stays loaded), takes the names, AVER_Free (exceptions
  // swallowed), then AVER_HWInit(captureField): true only when it answers 0.
  bool Load(const std::string& fileName, IBaseFilter* const* captureField);
  void Unload();

  // The library's answer, or kAverNoFunction when it lacks the function.
  int SetStreamType(int type);
  int SetVideoResolution(int width, int height);
  int SetVideoBitRate(int kbps);  // kbit/s, at most 0xFFFF
  int SetAudioMode(int mode);
  int SetYCSeparation(int mode);
  int SetGhostReducer(int on);

  int (*HWInit)(IBaseFilter* const*) = nullptr;
  int (*Free)() = nullptr;
  int (*SetStreamTypeFn)(int) = nullptr;
  int (*SetVideoResolutionFn)(int, int) = nullptr;
  int (*SetVideoBitRateFn)(int) = nullptr;
  int (*SetAudioModeFn)(int) = nullptr;
  int (*SetYCSeparationFn)(int) = nullptr;
  int (*SetGhostReducerFn)(int) = nullptr;
};

// ---- mini ------------------------------------------------------------------------------

class CAverBindingMini : public CAverLibrary {
 public:
  virtual ~CAverBindingMini() { Unload(); }
  bool Load(const std::string& fileName);
  // AVER_ReSetCardBusBridgeReg, the release function, and the library.
  void Unload();

  int SetAudioMode(IUnknown* card, int mode);
  // The remote control's key: negative when no data, else the key code (0 = none).
  int GetRemoteData(unsigned char* key);

  int (*HWInit)() = nullptr;
  int (*Free)() = nullptr;
  int (*SetCardBusBridgeReg)() = nullptr;
  int (*ReSetCardBusBridgeReg)() = nullptr;
  int (*SetAudioModeFn)(IUnknown*, int) = nullptr;
  int (*GetRemoteDataFn)(unsigned char*) = nullptr;
};

// ---- M111 ------------------------------------------------------------------------------

class CAverBindingM111 : public CAverLibrary {
 public:
  virtual ~CAverBindingM111() { Unload(); }
  bool Load(const std::string& fileName);
  void Unload();

  int GetMPEGParam(IUnknown* card, MpegEncoderParams* params);
  int SetMPEGParam(IUnknown* card, const MpegEncoderParams& params);
  int SetYCSeparation(IUnknown* card, int mode);
  int GetYCSeparation(IUnknown* card, int* mode);
  int GetGhostReducer(IUnknown* card, int* on);
  int SetAudioSyncWithMPEGVideo(IUnknown* card, int on);

  int (*HWInit)(const int*) = nullptr;
  int (*HWFree)() = nullptr;
  int (*GetMPEGParamFn)(IUnknown*, MpegEncoderParams*) = nullptr;
  int (*SetMPEGParamFn)(IUnknown*, MpegEncoderParams) = nullptr;
  int (*SetYCSeparationFn)(IUnknown*, int) = nullptr;
  int (*GetYCSeparationFn)(IUnknown*, int*) = nullptr;
  int (*GetGhostReducerFn)(IUnknown*, int*) = nullptr;
  int (*SetAudioSyncWithMPEGVideoFn)(IUnknown*, int) = nullptr;
};

// ---- M775 ------------------------------------------------------------------------------

// A cache of looked-up names: the library is loaded on the first lookup and every name is
// fetched once and kept (null when the library lacks it).
class CAverBindingM775 : public CAverLibrary {
 public:
  explicit CAverBindingM775(std::string fileName = {}) : fileName_(std::move(fileName)) {}
  ~CAverBindingM775() { Unload(); }
  void SetLibrary(std::string fileName) { fileName_ = std::move(fileName); }
  void* Lookup(const char* name);
  template <typename F>
  F* Function(const char* name) {
    return reinterpret_cast<F*>(Lookup(name));
  }
  // AVER_HWInit with the board code 9: true when it answers 0.
  bool Init();
  int GetMPEGParam(IUnknown* card, MpegEncoderParams* params);
  int SetMPEGParam(IUnknown* card, const MpegEncoderParams& params);
  void Unload();

 private:
  std::string fileName_;
  bool tried_ = false;
  std::map<std::string, void*> cache_;
};
