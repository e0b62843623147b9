// The card maker's helper library as the TV graph uses it. The model's device-table section
// names the file in "HelperDll"; it is looked for beside the device table and loaded only
// from the install folder (a value with a folder part, or a device table elsewhere, loads
// nothing). Functions are looked up by name and only those found are called.
//
//   CCardDriverTable  the mini model's driver-call table: AVER_Free, then AVER_HWInit (a
//                     non-zero answer fails the load); the tuning calls of CardDriverCalls.
//   CCardHelper       any other model's library, loaded directly; for the 1700TV its
//                     initialisation and preview entry points.
#pragma once

#include "platform/hw/helper_library.h"
#include "tvengine/engine_links.h"

#include <filesystem>
#include <string>

namespace pelsetup2 {

// The path of a HelperDll value beside the device table; empty for an empty value or one
// with a folder part.
std::filesystem::path HelperDllPath(const std::string& deviceTablePath, const std::string& value);

class CCardDriverTable {
 public:
  CCardDriverTable() = default;
  ~CCardDriverTable() { Unload(); }
  CCardDriverTable(const CCardDriverTable&) = delete;
  CCardDriverTable& operator=(const CCardDriverTable&) = delete;

  // Loads the library, frees the driver's earlier state and initialises it. E_FAIL when
  // AVER_Free throws or AVER_HWInit answers non-zero (the library is unloaded again); the
  // loader's error when the file does not load.
  HRESULT Load(const std::filesystem::path& path);
  // AVER_Free (when present), then unloads. Nothing when not loaded.
  void Unload();
  bool Loaded() const { return lib_.Loaded(); }
  const CardDriverCalls& Calls() const { return calls_; }

 private:
  pel::hw::CHelperLibrary lib_;
  CardDriverCalls calls_;
  int (*free_)() = nullptr;
  // Looked up with the others; nothing here calls them.
  void* getRemoteData_ = nullptr;
  void* setAudioMode_ = nullptr;
  void* getAudioMode_ = nullptr;
};

class CCardHelper {
 public:
  CCardHelper() = default;
  ~CCardHelper() { Unload(); }
  CCardHelper(const CCardHelper&) = delete;
  CCardHelper& operator=(const CCardHelper&) = delete;

  // Loads the library; with with1700 the five entry points of the 1700TV are looked up.
  HRESULT Load(const std::filesystem::path& path, bool with1700);
  void Unload();
  bool Loaded() const { return lib_.Loaded(); }

  // AVER_Free when the library has it (a throwing driver is caught); clears initialised.
  void Free();

  int (*hwInit)(IUnknown* const* captureRef) = nullptr;
  int (*free)() = nullptr;
  int (*setVideoResolution)(int width, int height) = nullptr;
  int (*setVideoBitRate)(int kbps) = nullptr;
  int (*setStreamType)(int type) = nullptr;
  bool initialised = false;

 private:
  pel::hw::CHelperLibrary lib_;
};

}  // namespace pelsetup2
